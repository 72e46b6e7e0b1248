// The built program's commands on files made to hurt it: links the decoder
// library cannot survive behind a first link of a real size, and a page
// that lies about the song's length after its end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/hostile_files.h"
#include "tests/support/ogg_craft.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"

namespace {

namespace fs = std::filesystem;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    FFolder = fs::path(testing::TempDir()) / ("hostile_files_test_" + std::to_string(getpid()));
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
  }
  void TearDown() override { fs::remove_all(FFolder); }

  std::string Place(const std::vector<uint8_t>& bytes, const std::string& name) const {
    const std::string path = (FFolder / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::vector<uint8_t> Contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A hang is ended, and fails the test as any status but the one expected.
  test_support::ShellRun Project1(const std::string& arguments) const {
    return test_support::RunShellCommand(
        std::string("timeout 60 ") + ZELK_PROJECT1 + " " + arguments, FFolder.string());
  }

  fs::path FFolder;
};

// The check before the open reads only the file's first 256 KiB; the link
// behind a first link of 600 KB is checked once the open has found it, and
// every command refuses the file in one line instead of dying or hanging.
TEST_F(HostileFiles, ALinkTheLibraryCannotSurviveBehindARealSongIsRefusedByEveryCommand) {
  const std::string refusal = "its setup header is one the decoder library cannot decode safely";
  for (const test_support::UnsurvivableShape& shape : test_support::unsurvivableShapes()) {
    SCOPED_TRACE(shape.name);
    const std::vector<uint8_t> bytes = test_support::afterARealLink(shape.make());
    const std::string input = Place(bytes, shape.name + ".ogg");
    const std::string output = (FFolder / "out.wav").string();
    for (const std::string& command :
         {"--render " + output, std::string("--find-loop"), std::string("--set-loop 0 1000"),
          std::string("--clear-loop")}) {
      SCOPED_TRACE(command);
      const test_support::ShellRun run = Project1(command + " " + input);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(refusal), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_FALSE(fs::exists(output));
      EXPECT_EQ(Contents(input), bytes);
    }
  }
}

// A granule position claims the song lasts 99,999,999 frames, on a page after
// its end-of-stream page or on that page itself: a render of one pass holds
// the song and nothing more.
TEST_F(HostileFiles, AClaimedLengthBeyondTheAudioDoesNotLengthenARender) {
  constexpr int64_t kFrames = 10 * 44100;
  constexpr int64_t kClaim = 99999999;
  const std::vector<uint8_t> song = test_support::makeOgg({.channels = 2, .frames = kFrames});
  // Without the end-of-stream page's length to cut it, the decoder's audio
  // ends with the last packet, a little past the song's end.
  const std::vector<uint8_t> lyingEnd = test_support::withEndGranule(song, kClaim);
  const int64_t lastPacketEnd = test_support::referenceDecode(lyingEnd).links.at(0).frames();
  ASSERT_LT(lastPacketEnd, kFrames + 2048);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int64_t frames;
  } cases[] = {
      {"a page after the end of stream", test_support::withStrayPageAfterTheEnd(song, kClaim),
       kFrames},
      {"the end-of-stream page's own", lyingEnd, lastPacketEnd},
  };
  for (const auto& [name, file, frames] : cases) {
    SCOPED_TRACE(name);
    const std::string input = Place(file, "claim.ogg");
    const std::string output = (FFolder / "out.wav").string();
    const test_support::ShellRun run = Project1("--render " + output + " --loops 1 " + input);
    ASSERT_EQ(run.status, 0) << run.err;
    // The samples' chunk size stands at byte 40; a loop chunk may follow them.
    const std::vector<uint8_t> wav = Contents(output);
    ASSERT_GE(wav.size(), 44u);
    const uint32_t dataBytes = wav[40] | wav[41] << 8 | wav[42] << 16 | uint32_t{wav[43]} << 24;
    EXPECT_EQ(dataBytes, frames * 4);
  }
}

// 300,000 tiny links would take the decoder library 4 GB and most of a
// minute to open; every command refuses the file at once and says why.
TEST_F(HostileFiles, AFileOfTooManyLinksIsRefusedByEveryCommand) {
  const std::vector<uint8_t> bytes = test_support::makeTinyChain(300000);
  const std::string input = Place(bytes, "links.ogg");
  const std::string output = (FFolder / "out.wav").string();
  for (const std::string& command :
       {"--render " + output, std::string("--find-loop"), std::string("--set-loop 0 100")}) {
    SCOPED_TRACE(command);
    const test_support::ShellRun run = Project1(command + " " + input);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(input + ": it has more than 50000 links, more than the decoder library "
                                   "opens in bounded memory and time\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_EQ(Contents(input), bytes);
}

}  // namespace
