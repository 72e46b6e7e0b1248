// The loop workshop's commands through the built program: each finds its
// file, keeps it whole when it refuses, and says why in one line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "decoder/OggVorbisUnit.h"
#include "platform/rtl/stream.h"
#include "player/feeder/loop_tags.h"
#include "tests/player/loops/decoded_loop.h"
#include "tests/support/child_process.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/synth_music.h"

namespace {

namespace fs = std::filesystem;
namespace ov = OggVorbisUnit;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives empty bytes, not an error, so a comparison with the expected
// contents is what reveals it.
Bytes Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Gives each test a fresh folder holding one looped song, and keeps the song's bytes in FOriginal
// so that a test can show a refused command changed nothing. Commands run as child processes and
// are judged by status, messages and the file left behind.
class LoopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ensureDecoderLibraries();
    // The process id keeps test processes running at the same time out of each other's folders.
    FFolder = fs::path(testing::TempDir()) / ("loop_commands_" + std::to_string(getpid()));
    fs::remove_all(FFolder);
    fs::create_directories(FFolder);
    FSong = FFolder / "song.ogg";
    // The intro is 88200 frames and the body 6 * 44100 + 5 = 264605, the very numbers the tests
    // pass to --set-loop; the whole song is 705600 frames.
    FOriginal = test_support::makeOggFromPcm(
        {.channels = 2, .rate = 44100},
        test_support::loopedMusic({.seed = 7}, 2 * 44100, 6 * 44100 + 5, 16 * 44100));
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // command opens it.
    std::ofstream(FSong, std::ios::binary)
        .write(reinterpret_cast<const char*>(FOriginal.data()),
               static_cast<std::streamsize>(FOriginal.size()));
  }
  void TearDown() override { fs::remove_all(FFolder); }

  test_support::ShellRun Project1(const std::string& arguments) {
    // The shell splits the arguments, so a path containing a space would need quoting by the
    // caller.
    return test_support::RunShellCommand(std::string(ZELK_PROJECT1) + " " + arguments,
                                         FFolder.string());
  }

  fs::path FFolder;
  fs::path FSong;
  Bytes FOriginal;
};

TEST_F(LoopCommands, SetAndClearRewriteTheTagsInPlace) {
  const test_support::ShellRun set = Project1("--set-loop 88200 264605 " + FSong.string());
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");
  // The command takes a start and a length, but SampleLoop holds a start and an end: 88200 +
  // 264605 = 352805.
  EXPECT_EQ(DecodedLoop(Read(FSong)), (SampleLoop{88200, 88200 + 264605}));
  // Only the song may remain in the folder; a leftover temporary file would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(FFolder), fs::directory_iterator()), 1)
      << "nothing beside the file";

  const test_support::ShellRun clear = Project1("--clear-loop " + FSong.string());
  EXPECT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(DecodedLoop(Read(FSong)), std::nullopt);
}

TEST_F(LoopCommands, ARefusedLoopLeavesTheFileAsItWas) {
  const struct {
    std::string arguments;
    std::string why;
  } cases[] = {
      {"--set-loop 0 99999999 " + FSong.string(), "lies outside the"},
      {"--set-loop 1 2 " + (FFolder / "missing.ogg").string(), "cannot open"},
      {"--set-loop 1 2 " + FFolder.string(), "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const test_support::ShellRun run = Project1(c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The song is compared in every case, including those whose command names another path.
    EXPECT_EQ(Read(FSong), FOriginal);
  }
}

// The user may write the file but not its folder, where the new file is
// made: the message names the folder.
TEST_F(LoopCommands, AFolderTheUserMayNotWriteIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the test needs the superuser to run as another user";
  // The file changes owner but the folder does not, and mode 0755 lets only the folder's owner
  // create entries in it.
  ASSERT_EQ(::chown(FSong.c_str(), 65534, 65534), 0);
  fs::permissions(FFolder, fs::perms(0755));
  // Where the child, who may write nothing else, puts its message.
  const fs::path errorFolder =
      FFolder.parent_path() / ("loop_commands_errors_" + std::to_string(getpid()));
  fs::create_directories(errorFolder);
  // Set explicitly because the umask may have removed write permission when the folder was
  // created.
  fs::permissions(errorFolder, fs::perms::all);
  const fs::path errors = errorFolder / "errors";
  test_support::ChildProcess::Options options;
  options.user = 65534;
  // The shell itself opens the redirected error file, as the other user, which is why that folder
  // has to be open to everyone.
  test_support::ChildProcess child({"/bin/sh", "-c",
                                    std::string(ZELK_PROJECT1) + " --set-loop 88200 264605 " +
                                        FSong.string() + " 2>" + errors.string()},
                                   options);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // The message is read before its folder is removed.
  const Bytes message = Read(errors);
  fs::remove_all(errorFolder);
  EXPECT_EQ(std::string(message.begin(), message.end()),
            "Project1: " + FSong.string() + ": cannot write " + FSong.string() + ": its folder " +
                FFolder.string() +
                "/ may not be written (Permission denied), and the file is replaced by a new one "
                "made there\n");
  EXPECT_EQ(Read(FSong), FOriginal);
}

TEST_F(LoopCommands, FindLoopPrintsCandidatesInTheTagsOwnTerms) {
  const test_support::ShellRun run = Project1("--find-loop " + FSong.string());
  EXPECT_EQ(run.status, 0) << run.err;
  // The pattern includes the newline, and regex_match must consume the whole piece, so extra text
  // on a line fails.
  const std::regex line(R"(LOOPSTART=\d+ LOOPLENGTH=\d+ score=[01]\.\d{3}\n)");
  ASSERT_FALSE(run.out.empty());
  for (size_t at = 0; at < run.out.size();) {
    // One past the newline, so that each piece keeps its line end and the next begins right after
    // it.
    const size_t end = run.out.find('\n', at) + 1;
    EXPECT_TRUE(std::regex_match(run.out.substr(at, end - at), line)) << run.out;
    at = end;
  }
}

}  // namespace
