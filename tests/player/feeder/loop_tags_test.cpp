// Loops from a stream's comments: which comments make a loop, and loop play
// of a tagged stream across its seams, sample by sample against a full
// decode of the same file.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "player/feeder/loop_tags.h"
#include "tests/player/feeder/feeder_fixture.h"
#include "tests/support/reference_decoder.h"

namespace feeder_test {
namespace {

// The tests here pin down how loop tags become a half-open range of sample frames and how playback
// follows it. The first test feeds comment lists straight to LoopFromComments; the others write
// tags into a generated stream, open it and look at the loop the feeder read. The playback tests
// join the staged halves of several Refill passes and compare them byte for byte with a sequence
// built by ExpectedLoopPlay from a separate full decode. A stream has to be open before its tagged
// loop is read or a pass is run.
TEST(LoopTags, CommentsGiveALoopOnlyWhenEveryValueFitsTheStream) {
  constexpr int64_t kStream = 1000;
  struct Case {
    const char* name;
    std::vector<std::string_view> comments;
    // Holds start and end in frames, the end being the first frame not played; nullopt means the
    // comments give no loop at all.
    std::optional<SampleLoop> loop;
  };
  // The limits are worked against 1000 frames: start 10 with length 990 ends at 1000 and is
  // accepted, while start 100 with length 901 ends at 1001 and is refused. When length and end are
  // both given, start 1 with length 9 yields 10, not the tagged 5. One bad value drops the whole
  // loop instead of being clamped or ignored.
  const Case cases[] = {
      {"start and length", {"LOOPSTART=100", "LOOPLENGTH=200"}, SampleLoop{100, 300}},
      {"start and end", {"LOOPSTART=100", "LOOPEND=300"}, SampleLoop{100, 300}},
      {"underscored names", {"LOOP_START=100", "LOOP_END=300"}, SampleLoop{100, 300}},
      {"any letter case", {"LoopStart=100", "looplength=200"}, SampleLoop{100, 300}},
      {"among other comments", {"TITLE=a=b", "LOOPEND=300", "LOOPSTART=100"}, SampleLoop{100, 300}},
      {"a start at 0", {"LOOPSTART=0", "LOOPLENGTH=10"}, SampleLoop{0, 10}},
      {"an end at the end of the stream", {"LOOPSTART=10", "LOOPEND=1000"}, SampleLoop{10, 1000}},
      {"a length to the end of the stream",
       {"LOOPSTART=10", "LOOPLENGTH=990"},
       SampleLoop{10, 1000}},
      {"a start alone loops to the end", {"LOOPSTART=999"}, SampleLoop{999, 1000}},
      {"a length wins over an end",
       {"LOOPSTART=1", "LOOPEND=5", "LOOPLENGTH=9"},
       SampleLoop{1, 10}},
      {"the first of two starts counts",
       {"LOOPSTART=1", "LOOPSTART=7", "LOOPEND=9"},
       SampleLoop{1, 9}},
      {"blanks around a value", {"LOOPSTART= 100 ", "LOOPLENGTH=\t200"}, SampleLoop{100, 300}},
      {"no start", {"LOOPLENGTH=200", "LOOPEND=300"}, std::nullopt},
      {"no tags", {"TITLE=x"}, std::nullopt},
      {"a start that is not a number", {"LOOPSTART=abc", "LOOPEND=300"}, std::nullopt},
      {"a start with a fraction", {"LOOPSTART=1.5", "LOOPEND=300"}, std::nullopt},
      {"a negative start", {"LOOPSTART=-1", "LOOPEND=300"}, std::nullopt},
      {"a signed start", {"LOOPSTART=+1", "LOOPEND=300"}, std::nullopt},
      {"an empty start", {"LOOPSTART=", "LOOPEND=300"}, std::nullopt},
      {"a start beyond the 64-bit range", {"LOOPSTART=99999999999999999999"}, std::nullopt},
      {"a start at the end of the stream", {"LOOPSTART=1000"}, std::nullopt},
      {"a length that is not a number", {"LOOPSTART=1", "LOOPLENGTH=2x"}, std::nullopt},
      {"a length of 0", {"LOOPSTART=100", "LOOPLENGTH=0"}, std::nullopt},
      {"a length beyond the stream", {"LOOPSTART=100", "LOOPLENGTH=901"}, std::nullopt},
      {"an end beyond the stream", {"LOOPSTART=100", "LOOPEND=1001"}, std::nullopt},
      {"an end at the start", {"LOOPSTART=100", "LOOPEND=100"}, std::nullopt},
      {"an end before the start", {"LOOPSTART=100", "LOOPEND=50"}, std::nullopt},
      {"a negative end", {"LOOPSTART=100", "LOOPEND=-300"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoopFromComments(c.comments, kStream), c.loop);
  }
}

class LoopPlay : public FeederTest {
 protected:
  // The passes of loop play from a stopped start, as the window would set it
  // up for a tagged stream, one after another.
  std::vector<uint8_t> LoopPlayPasses(int passes) {
    // Only the start is set here; the loop end comes from the tags read at the open. The caller
    // must have checked that TaggedLoop holds a value, since it is dereferenced on the next line.
    FFeeder.SetLoopPlay(true);
    FFeeder.SetLoopStartSample(FFeeder.TaggedLoop()->start);
    std::vector<uint8_t> played;
    for (int pass = 0; pass < passes; ++pass) {
      // Passes alternate between the two halves of the buffer, and each staged half is collected
      // before the next pass, so the joined bytes are in playing order.
      FFeeder.Refill(pass % 2 == 0 ? 0 : kHalf, kHalf);
      const std::vector<uint8_t> staged = Staged(kHalf);
      played.insert(played.end(), staged.begin(), staged.end());
    }
    return played;
  }
};

// The stream to the loop end, then the loop again and again: the sample at
// the loop end - 1 is followed by the one at the loop start.
std::vector<uint8_t> ExpectedLoopPlay(const std::vector<uint8_t>& pcm, int frameBytes,
                                      SampleLoop loop, size_t bytes) {
  // Turns a frame number into a position in the bytes, so a cut never falls inside a frame.
  const auto at = [&](int64_t frame) { return pcm.begin() + frame * frameBytes; };
  // The loop must not be empty, or the filling below would never reach the wanted size. For the
  // loop 5001 to 15000 in stereo, 60000 bytes come first and each repetition adds 39996.
  std::vector<uint8_t> expected(pcm.begin(), at(loop.end));
  while (expected.size() < bytes) expected.insert(expected.end(), at(loop.start), at(loop.end));
  // The last repetition usually overshoots; this cuts it to the played length, and also shortens
  // the opening part if that alone is longer.
  expected.resize(bytes);
  return expected;
}

TEST_F(LoopPlay, TheLoopEndIsFollowedByTheLoopStartSampleExactly) {
  struct Case {
    const char* name;
    int channels;
    long rate;
    int64_t frames;
    std::vector<std::pair<std::string, std::string>> tags;
    SampleLoop loop;
  };
  // The rows vary frame size, rate and tag spelling, and include the two edges: a loop from frame
  // 0, and one whose end coincides with the end of the decoded stream.
  const Case cases[] = {
      {"stereo 44100, start and length",
       2,
       44100,
       30000,
       {{"LOOPSTART", "5001"}, {"LOOPLENGTH", "9999"}},
       {5001, 15000}},
      {"mono 44100, start and end",
       1,
       44100,
       30000,
       {{"LoopStart", "12345"}, {"LoopEnd", "23456"}},
       {12345, 23456}},
      {"stereo 22050, a start at 0",
       2,
       22050,
       20000,
       {{"LOOP_START", "0"}, {"LOOP_END", "7777"}},
       {0, 7777}},
      {"mono 22050, an end at the stream's end",
       1,
       22050,
       20000,
       {{"LOOPSTART", "3333"}, {"LOOPEND", "20000"}},
       {3333, 20000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> ogg =
        MakeOgg({.channels = c.channels, .rate = c.rate, .frames = c.frames, .tags = c.tags});
    ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
    // Stops the test before LoopPlayPasses would dereference a missing loop.
    ASSERT_EQ(FFeeder.TaggedLoop(), c.loop);
    const int frameBytes = c.channels * 2;
    // At least three seams in every case.
    const int passes = 4;
    // Counts frames, not bytes: the first row needs 15000 + 3 * 9999 = 44997 frames, and four
    // stereo halves of 22050 frames give 88200.
    ASSERT_GE(passes * kHalf / frameBytes, c.loop.end + 3 * (c.loop.end - c.loop.start));
    const std::vector<uint8_t> played = LoopPlayPasses(passes);
    const std::vector<uint8_t> expected = ExpectedLoopPlay(
        test_support::referenceDecode(ogg).pcmBytes(), frameBytes, c.loop, played.size());
    // A failure shows the offset of the first differing byte rather than two whole buffers.
    ASSERT_EQ(FirstDifference(played, expected), std::nullopt);
  }
}

// Play ignores the loop: the whole stream, then its start again.
TEST_F(LoopPlay, PlayStillPlaysTheWholeStreamAndReturnsToItsStart) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2,
                                            .rate = 44100,
                                            .frames = 30000,
                                            .tags = {{"LOOPSTART", "100"}, {"LOOPEND", "200"}}});
  ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
  // Loop play stays off, so neither this start nor the tagged end at 200 may affect the passes.
  FFeeder.SetLoopStartSample(100);
  std::vector<uint8_t> played;
  for (int pass = 0; pass < 3; ++pass) {
    FFeeder.Refill(pass % 2 == 0 ? 0 : kHalf, kHalf);
    const std::vector<uint8_t> staged = Staged(kHalf);
    played.insert(played.end(), staged.begin(), staged.end());
  }
  // Whole-stream play is expressed as a loop from 0 to 30000. Three stereo halves hold 66150
  // frames, so the stream's end is crossed twice, at frames 30000 and 60000.
  const std::vector<uint8_t> expected =
      ExpectedLoopPlay(test_support::referenceDecode(ogg).pcmBytes(), 4, {0, 30000}, played.size());
  EXPECT_EQ(FirstDifference(played, expected), std::nullopt);
}

// Each kind of invalid value, read from a real stream's comments: the stream
// then has no loop, and its passes are those of a stream without tags.
TEST_F(LoopPlay, AnInvalidLoopInTheStreamsCommentsIsNoLoop) {
  // The third row's end is one frame past the 30000 frames of the stream.
  const std::vector<std::vector<std::pair<std::string, std::string>>> invalid = {
      {{"LOOPSTART", "1.5"}, {"LOOPLENGTH", "100"}},
      {{"LOOPSTART", "-4"}, {"LOOPEND", "100"}},
      {{"LOOPSTART", "100"}, {"LOOPEND", "30001"}},
      {{"LOOPSTART", "200"}, {"LOOPEND", "100"}},
  };
  for (const auto& tags : invalid) {
    SCOPED_TRACE(tags.front().second + " " + tags.back().second);
    const std::vector<uint8_t> ogg =
        MakeOgg({.channels = 2, .rate = 44100, .frames = 30000, .tags = tags});
    // Bad loop values do not make the open fail; only the loop is dropped.
    ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
    EXPECT_EQ(FFeeder.TaggedLoop(), std::nullopt);
  }
}

}  // namespace
}  // namespace feeder_test
