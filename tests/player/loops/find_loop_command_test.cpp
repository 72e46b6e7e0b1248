/*
 * Runs the find-loop command inside the test process, with temporary files or a pseudo-terminal
 * standing in for its output streams. Most tests encode synthetic music, write it to a temporary
 * file, run the command through FindLoop and compare status, output and error text. The progress
 * line appears only on a terminal, so that test reads it back from the other side of a
 * PseudoTerminal, whose Close must come before the text is examined.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/loops/find_loop_command.h"
#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/synth_music.h"
#include "tests/support/temp_file.h"

namespace {

struct CloseFile {
  // unique_ptr skips its deleter for a null pointer, so fclose is not called after a failed open.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::string Contents(std::FILE* file) {
  // The stream was just written to; C requires a reposition or flush before reading it, and the
  // rewind also starts at the first byte.
  std::rewind(file);
  std::string text;
  // c is an int so that a byte of 255 stays distinct from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

CommandRun FindLoop(const std::string& path) {
  const File out(std::tmpfile());
  const File err(std::tmpfile());
  const int status = Loops::RunFindLoopCommand(path, "Project1", out.get(), err.get());
  // The streams are read only after the command has returned, while both are still open; a tmpfile
  // is deleted once closed.
  return {status, Contents(out.get()), Contents(err.get())};
}

std::vector<uint8_t> Encoded(const std::vector<float>& pcm) {
  return test_support::makeOggFromPcm({.channels = 2, .rate = 44100}, pcm);
}

// The file with another granule position on its last page: a damaged length.
std::vector<uint8_t> WithLastGranule(std::vector<uint8_t> ogg, int64_t granule) {
  const std::string capture = "OggS";
  // find_end gives the last match, hence the last page; its granule position is the eight bytes
  // from offset 6, lowest first.
  const auto last = std::find_end(ogg.begin(), ogg.end(), capture.begin(), capture.end());
  for (int b = 0; b < 8; ++b) {
    last[6 + b] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * b));
  }
  // Without a matching checksum the decoder would drop the page, and the new length would not be
  // seen.
  test_support::repairOggPageChecksums(ogg);
  return ogg;
}

TEST(FindLoopCommand, PrintsTheCandidatesOneALine) {
  const std::vector<uint8_t> bytes =
      Encoded(test_support::loopedMusic({.seed = 5}, 3 * 44100, 9 * 44100 + 11, 24 * 44100));
  const test_support::TempFile file(bytes);
  std::string expected;
  // The expected lines come from the same finder, so this checks the printing and order, not
  // whether the loops are right.
  for (const Loops::LoopCandidate& loop : Loops::FindLoops(Loops::DecodeFirstLink(bytes))) {
    expected += Loops::FormatCandidate(loop) + "\n";
  }
  ASSERT_FALSE(expected.empty());
  const CommandRun run = FindLoop(file.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  // Not a terminal: no progress line.
  EXPECT_EQ(run.err, "");
}

// A terminal of our own: what the program writes to `Slave()` can be read
// from the other side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps this from becoming the test process's controlling terminal. The other side
    // can be opened only after grantpt and unlockpt.
    FMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (FMaster < 0 || grantpt(FMaster) != 0 || unlockpt(FMaster) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    FSlave.reset(std::fopen(ptsname(FMaster), "w"));
    if (!FSlave) throw std::runtime_error("cannot open the pseudo-terminal");
    // Read as it is written, so that the terminal's buffer never fills.
    FReader = std::jthread([this] {
      char buffer[256];
      // Once the last writer closes, Linux fails this read with EIO instead of returning 0; either
      // ends the loop.
      for (ssize_t got; (got = read(FMaster, buffer, sizeof buffer)) > 0;)
        FShown.append(buffer, got);
    });
  }
  ~PseudoTerminal() { close(FMaster); }

  std::FILE* Slave() { return FSlave.get(); }
  // Everything shown, once the program's side is closed.
  std::string Close() {
    // The order matters: closing the writing side ends the reader's loop, and the join makes
    // FShown complete and free of a data race before it is returned.
    FSlave.reset();
    FReader.join();
    return FShown;
  }

 private:
  // Members are destroyed in reverse order, so FReader, declared last, is joined before the string
  // it appends to goes away.
  int FMaster = -1;
  File FSlave;
  std::string FShown;
  std::jthread FReader;
};

TEST(FindLoopCommand, CountsUpToAHundredPercentOnATerminal) {
  const test_support::TempFile file(
      Encoded(test_support::loopedMusic({.seed = 5}, 2 * 44100, 6 * 44100 + 1, 15 * 44100)));
  PseudoTerminal terminal;
  const File out(std::tmpfile());
  EXPECT_EQ(Loops::RunFindLoopCommand(file.path(), "Project1", out.get(), terminal.Slave()), 0);
  std::fflush(terminal.Slave());
  const std::string shown = terminal.Close();
  // The terminal turns the line's end into "\r\n".
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
  const std::string line = "\rProject1: finding loops ";
  // Starting at -1 lets a first report of 0 pass, while the strict comparison below rejects a
  // percentage shown twice.
  int previous = -1;
  for (size_t at = shown.find(line); at != std::string::npos; at = shown.find(line, at + 1)) {
    // atoi stops at the first character that is not a digit, so what follows the number does not
    // matter.
    const int percent = std::atoi(shown.c_str() + at + line.size());
    EXPECT_GT(percent, previous);
    previous = percent;
  }
  EXPECT_EQ(previous, 100);
  EXPECT_NE(Contents(out.get()), "");
}

TEST(FindLoopCommand, SaysInOneLineWhenThereIsNoLoop) {
  const test_support::TempFile unlooped(Encoded(test_support::synthMusic({.seed = 6}, 20 * 44100)));
  const std::vector<uint8_t> text = {'n', 'o', 'p', 'e'};
  const test_support::TempFile notOgg(text);
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {unlooped.path(), "Project1: " + unlooped.path() + ": nothing repeats well enough to loop\n"},
      {notOgg.path(), "Project1: " + notOgg.path() + ": not an Ogg Vorbis stream\n"},
      {"/nonexistent/song.ogg",
       "Project1: /nonexistent/song.ogg: cannot open /nonexistent/song.ogg: No such file or "
       "directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CommandRun run = FindLoop(c.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.line);
  }
}

}  // namespace

namespace {

// A length the stream's last page gives that is far too large is no reason
// to run out of memory or to stop (the samples are what the decoder gives);
// one too small leaves samples that cannot be found again, and says so.
TEST(FindLoopCommand, ADamagedLengthIsSaidInOneLineOrDoesNotMatter) {
  const std::vector<uint8_t> ogg =
      Encoded(test_support::loopedMusic({.seed = 5}, 3 * 44100, 9 * 44100 + 11, 24 * 44100));
  // A buffer sized from the second value would need 2^44 frames of 8 bytes, 128 TiB, so success
  // shows that the length is not taken at its word.
  for (const int64_t granule : {int64_t{0x7000000000000000}, int64_t{1} << 44}) {
    SCOPED_TRACE(granule);
    const test_support::TempFile file(WithLastGranule(ogg, granule));
    const CommandRun run = FindLoop(file.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The body is 9 * 44100 + 11 = 396911 frames, which must be found despite the false length.
    EXPECT_NE(run.out.find("LOOPLENGTH=" + std::to_string(9 * 44100 + 11)), std::string::npos)
        << run.out;
  }
  const test_support::TempFile shortened(WithLastGranule(ogg, 1000));
  const CommandRun run = FindLoop(shortened.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string said = "Project1: " + shortened.path() +
                           ": its last page gives a length of 1000 samples, but it holds ";
  // rfind from position 0 can match only there, making this a test of the beginning; the number of
  // samples held is left open.
  EXPECT_EQ(run.err.rfind(said, 0), 0u) << run.err;
  // The first newline is also the last character, so the message is exactly one line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

}  // namespace
