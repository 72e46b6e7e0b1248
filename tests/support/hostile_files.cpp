#include "tests/support/hostile_files.h"

#include <optional>
#include <stdexcept>

#include "decoder/OggVorbisUnit.h"
#include "decoder/ogg_pages.h"
#include "decoder/setup_header_check.h"
#include "decoder/vorbis_setup.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/ogg_rewrite.h"

namespace test_support {
namespace ov = OggVorbisUnit;

namespace {

void putLittleEndian(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int count) {
  for (int b = 0; b < count; ++b)
    bytes[at + static_cast<size_t>(b)] = static_cast<uint8_t>(value >> (8 * b));
}

ov::OggPageHeader lastPageOf(const std::vector<uint8_t>& song) {
  std::optional<ov::OggPageHeader> last;
  for (size_t at = 0;;) {
    const std::optional<ov::OggPageHeader> page = ov::oggPageAt(song, at);
    if (!page) break;
    last = page;
    at += page->size();
  }
  if (!last) throw std::runtime_error("the song has no pages");
  return *last;
}

const std::vector<uint8_t>& stereo() {
  static const std::vector<uint8_t> file = makeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  return file;
}

std::vector<uint8_t> flatSetup(int residueType, FlatBook books) {
  return splitVorbisFile(withFlatResidueBooks(stereo(), 0, residueType, books)).setup;
}

std::vector<uint8_t> hiddenSetup(const std::vector<uint8_t>& hidden) {
  const VorbisParts parts = splitVorbisFile(stereo());
  return withSetupHiddenInDamagedPage(parts, hidden, parts.setup);
}

std::vector<uint8_t> unflaggedSplit(const std::vector<uint8_t>& setup) {
  VorbisParts parts = splitVorbisFile(stereo());
  parts.setup = setup;
  return withSetupSplitUnflagged(parts, 255 * 4);
}

// Enough code words in one book to overflow twice the stack of any thread
// of this process: 12 bytes each on the stack of the library's set-up.
int tooManyCodeWordsBits() {
  int bits = 1;
  while ((size_t{1} << bits) <= 4 * ov::mostCodeWordsPerBook()) ++bits;
  return bits;
}

}  // namespace

std::vector<uint8_t> fakePageHeader() {
  std::vector<uint8_t> header = {'O', 'g', 'g', 'S', 0, 0};
  header.resize(27, 0);
  putLittleEndian(header, 14, 1, 4);
  putLittleEndian(header, 22, 0xdeadbeef, 4);
  header[26] = 255;
  header.resize(27 + 255, 255);
  return header;
}

std::vector<uint8_t> withFakePageTail(std::vector<uint8_t> song, size_t tailBytes) {
  const std::vector<uint8_t> header = fakePageHeader();
  const size_t end = song.size() + tailBytes;
  song.reserve(end);
  while (song.size() < end) {
    const size_t count = std::min(header.size(), end - song.size());
    song.insert(song.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return song;
}

std::vector<uint8_t> withStrayPageAfterTheEnd(std::vector<uint8_t> song, int64_t granule) {
  const ov::OggPageHeader last = lastPageOf(song);
  std::vector<uint8_t> stray(song.begin() + static_cast<std::ptrdiff_t>(last.offset),
                             song.begin() + static_cast<std::ptrdiff_t>(last.offset + last.size()));
  stray[5] = 0;
  putLittleEndian(stray, 6, static_cast<uint64_t>(granule), 8);
  putLittleEndian(stray, 18, last.sequence + 1u, 4);
  putLittleEndian(stray, 22, 0, 4);
  putLittleEndian(stray, 22, ov::oggPageChecksum(stray), 4);
  song.insert(song.end(), stray.begin(), stray.end());
  return song;
}

std::vector<uint8_t> withEndGranule(std::vector<uint8_t> song, int64_t granule) {
  const ov::OggPageHeader last = lastPageOf(song);
  putLittleEndian(song, last.offset + 6, static_cast<uint64_t>(granule), 8);
  putLittleEndian(song, last.offset + 22, 0, 4);
  const std::span<const uint8_t> page(song.data() + last.offset, last.size());
  putLittleEndian(song, last.offset + 22, ov::oggPageChecksum(page), 4);
  return song;
}

std::vector<uint8_t> songWithAHugeComment(size_t commentBytes) {
  return makeOgg(
      {.channels = 2, .frames = 44100, .tags = {{"FILLER", std::string(commentBytes, 'x')}}});
}

std::vector<uint8_t> afterARealLink(const std::vector<uint8_t>& link) {
  std::vector<uint8_t> file =
      lengthenedOgg(makeOgg({.channels = 2, .frames = 2 * 44100, .serial = 7001}), 600 * 1000);
  file.insert(file.end(), link.begin(), link.end());
  return file;
}

std::vector<UnsurvivableShape> unsurvivableShapes() {
  return {
      {"FlatStages", [] { return withFlatResidueBooks(stereo(), 0, 0, FlatBook::EveryStage); }},
      {"FlatLattice",
       [] { return withFlatResidueBooks(stereo(), 0, 2, FlatBook::EveryStageAsLattice); }},
      {"FlatStagesSplitWithoutContinuedFlag",
       [] { return unflaggedSplit(flatSetup(0, FlatBook::EveryStage)); }},
      {"FlatStagesHiddenInADamagedPage",
       [] { return hiddenSetup(flatSetup(0, FlatBook::EveryStage)); }},
      {"FlatLatticeHiddenInADamagedPage",
       [] { return hiddenSetup(flatSetup(2, FlatBook::EveryStageAsLattice)); }},
      {"CodeTreeBrokenBeforeTheClassbooks",
       [] {
         const VorbisParts parts = splitVorbisFile(stereo());
         return joinVorbisParts(parts, withCodeTreeBroken(parts.setup, 2, 0));
       }},
      {"Type0FloorOnABookLeftUnbuilt",
       [] {
         const VorbisParts parts = splitVorbisFile(stereo());
         const auto added =
             static_cast<int>(ov::readSetupLayout(parts.setup, 2).codebookDimensions.size());
         const std::vector<uint8_t> floors =
             withType0Floors(withExtraVectorCodebook(parts.setup, 2), 2, {added});
         return joinVorbisParts(parts, withCodeTreeBroken(floors, 2, added));
       }},
      {"CodebookTooLargeForTheStack",
       [] {
         const VorbisParts parts = splitVorbisFile(stereo());
         return joinVorbisParts(parts, withExtraCodebook(parts.setup, 2, tooManyCodeWordsBits()));
       }},
  };
}

}  // namespace test_support
