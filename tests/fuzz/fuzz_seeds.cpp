// Writes the seed inputs of the fuzz targets into two folders: small
// generated files of each layout the player meets (with the eight bytes that
// choose the loop start, seek and frequency), and command lists for the
// platform target.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Loop start 0.1 s, seek to byte 3000, frequency bar at 10 (the stream's own).
Bytes WithTrailer(Bytes file) {
  const uint8_t trailer[] = {100, 0, 0xb8, 0x0b, 0, 0, 10, 0};
  file.insert(file.end(), std::begin(trailer), std::end(trailer));
  return file;
}

// Shapes the Ogg library reads otherwise than a walk over the pages would, and
// files the decoder library's open or set-up cannot survive unguarded.
void CraftedSeeds(const std::filesystem::path& folder) {
  using test_support::FlatBook;
  const Bytes stereo = test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  const test_support::VorbisParts parts = test_support::splitVorbisFile(stereo);
  const Bytes flat = test_support::splitVorbisFile(
                         test_support::withFlatResidueBooks(stereo, 0, 0, FlatBook::EveryStage))
                         .setup;
  test_support::VorbisParts flatParts = parts;
  flatParts.setup = flat;
  Bytes tailed = stereo;
  tailed.resize(stereo.size() + 20000, 0);
  const std::pair<const char*, Bytes> seeds[] = {
      {"setup-split-unflagged", test_support::withSetupSplitUnflagged(flatParts, 255 * 4)},
      {"setup-hidden-in-damaged-page",
       test_support::withSetupHiddenInDamagedPage(parts, flat, parts.setup)},
      {"codebook-of-a-million-words",
       test_support::joinVorbisParts(parts, test_support::withExtraCodebook(parts.setup, 2, 20))},
      {"flat-books-without-code-words",
       test_support::joinVorbisParts(parts,
                                     test_support::withStagesOnAnEmptyFlatBook(parts.setup, 2))},
      {"tiny-links", test_support::makeTinyChain(40)},
      {"tail-of-zeros", tailed},
  };
  for (const auto& [name, bytes] : seeds) Write(folder / name, WithTrailer(bytes));
}

void FileSeeds(const std::filesystem::path& folder) {
  using test_support::FixtureOptions;
  const FixtureOptions links[] = {
      {.channels = 2, .rate = 44100, .frames = 4410},
      {.channels = 1, .rate = 22050, .frames = 2205, .firstTone = 2},
  };
  const std::pair<const char*, Bytes> seeds[] = {
      {"stereo", test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 13230})},
      {"mono", test_support::makeOgg({.channels = 1, .rate = 22050, .frames = 6615})},
      {"three-channels", test_support::makeOgg({.channels = 3, .rate = 32000, .frames = 3200})},
      {"six-frames", test_support::makeOgg({.channels = 2, .rate = 44100, .frames = 6})},
      {"low-rate", test_support::makeOgg({.channels = 1, .rate = 8000, .frames = 800})},
      {"chained", test_support::makeChainedOgg(links)},
  };
  for (const auto& [name, bytes] : seeds) Write(folder / name, WithTrailer(bytes));
  CraftedSeeds(folder);
}

void PlatformSeeds(const std::filesystem::path& folder) {
  // Command lists as the platform target reads them: the first byte picks
  // the platform (not 0 modulo 4) or the engine (0 modulo 4).
  const std::pair<const char*, Bytes> seeds[] = {
      // Priority level; a 16-bit stereo buffer with every control in slot 0,
      // a lock of 100 bytes at 4000 that wraps, play looping, mix, release.
      {"buffer", {1,    2,    12, 1, 2, 3,    2, 0, 0xe0, 0x01, 0, 0, 4, 0,  0,    0,    0,  0,
                  0xa0, 0x0f, 0,  0, 0, 0x64, 0, 0, 0x11, 0,    1, 0, 0, 13, 0x00, 0x10, 15, 0}},
      // A buffer, notification positions on two events, play, mix.
      {"notify", {1, 2, 12, 1, 2, 3,    2, 0, 0xe0, 0x01, 0, 0, 4, 0, 7, 0,  3,    1,   0x10,
                  0, 0, 0,  0, 1, 0x20, 0, 0, 0,    1,    0, 1, 1, 0, 0, 13, 0x00, 0x40}},
      // The engine: a wave, on channel 0, played, written, mixed.
      {"engine",
       {0, 1, 0, 0, 3, 2, 0, 4, 0, 1, 0, 2, 0, 7, 0x10, 0, 0x55, 0, 0, 0, 0, 0, 8, 0x00, 0x20}},
  };
  for (const auto& [name, bytes] : seeds) Write(folder / name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE-SEEDS-FOLDER PLATFORM-SEEDS-FOLDER\n", argv[0]);
    return 2;
  }
  test_support::ensureDecoderLibraries();
  std::filesystem::create_directories(argv[1]);
  std::filesystem::create_directories(argv[2]);
  FileSeeds(argv[1]);
  PlatformSeeds(argv[2]);
  return 0;
}
