// The stream feeder on its own: what a pass stages for every kind of stream
// end, the decoder's failures, channel layouts, and its lock at the close.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output_selection.h"
#include "tests/player/feeder/feeder_fixture.h"
#include "tests/support/ogg_rewrite.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/scripted_tells.h"
#include "tests/support/tone_analysis.h"

namespace feeder_test {
namespace {

bool AllZero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The passes as plainly as they can be written: every end of the stream
// repositions the decoder, and decoding goes on in the same half.
class PlainPasses {
 public:
  PlainPasses(const std::vector<uint8_t>& ogg, bool loopPlay, double loopStart)
      : FDecoder(ogg), FLoopPlay(loopPlay), FLoopStart(loopStart) {}

  std::vector<uint8_t> Pass(uint32_t size) {
    enum class Rewound { No, ToLoopStart, ToStart } rewound = Rewound::No;
    std::vector<uint8_t> out;
    while (out.size() < size) {
      const std::vector<uint8_t> got = FDecoder.Read(size - out.size());
      out.insert(out.end(), got.begin(), got.end());
      if (out.size() == size) break;
      if (got.empty() && rewound == Rewound::ToStart) {
        out.resize(size, 0);
        break;
      }
      const double target =
          got.empty() && rewound == Rewound::ToLoopStart ? 0.0 : (FLoopPlay ? FLoopStart : 0.0);
      OggVorbisUnit::ov_time_seek(FDecoder.File(), target);
      rewound = target == 0.0 ? Rewound::ToStart : Rewound::ToLoopStart;
    }
    return out;
  }
  int64_t Sample() { return OggVorbisUnit::ov_pcm_tell(FDecoder.File()); }
  double Time() { return OggVorbisUnit::ov_time_tell(FDecoder.File()); }
  int32_t Raw() { return static_cast<int32_t>(OggVorbisUnit::ov_raw_tell(FDecoder.File())); }

 private:
  OwnDecoder FDecoder;
  bool FLoopPlay;
  double FLoopStart;
};

class Feeder : public FeederTest {
 protected:
  int64_t FeederSample() {
    return FFeeder.WithDecoder([](OggVorbis_File& vf) { return OggVorbisUnit::ov_pcm_tell(&vf); });
  }
};

// Every way a stream can end inside a half, in play and in loop play, pass
// after pass: the staged bytes, the decoder's position and the last position
// reported are those of the plain passes.
TEST_F(Feeder, EveryEndOfTheStreamContinuesSampleExactlyInTheSameHalf) {
  struct Stream {
    const char* name;
    test_support::FixtureOptions options;
  };
  const Stream streams[] = {
      {"one frame", {.channels = 2, .rate = 44100, .frames = 1}},
      {"six frames", {.channels = 2, .rate = 44100, .frames = 6}},
      {"six mono frames", {.channels = 1, .rate = 44100, .frames = 6}},
      {"shorter than a half", {.channels = 2, .rate = 44100, .frames = 10000}},
      {"longer than a half", {.channels = 2, .rate = 44100, .frames = 30000}},
      {"three seconds", {.channels = 2, .rate = 44100, .frames = 44100 * 3}},
  };
  struct Mode {
    const char* name;
    bool loopPlay;
    double loopStartShare;  // of the stream's length
  };
  const Mode modes[] = {
      {"play", false, 0.0},
      {"loop play from the middle", true, 0.5},
      {"loop play from past the end", true, 2.0},
  };
  for (const Stream& stream : streams) {
    const std::vector<uint8_t> ogg = MakeOgg(stream.options);
    const double seconds =
        static_cast<double>(stream.options.frames) / static_cast<double>(stream.options.rate);
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(stream.name) + ", " + mode.name);
      ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
      const double loopStart = seconds * mode.loopStartShare;
      FFeeder.SetLoopPlay(mode.loopPlay);
      FFeeder.SetLoopStart(loopStart);
      PlainPasses plain(ogg, mode.loopPlay, loopStart);
      for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        FFeeder.Refill(pass % 2 == 0 ? 0 : kHalf, kHalf);
        const std::vector<uint8_t> expected = plain.Pass(kHalf);
        ASSERT_EQ(FirstDifference(Staged(kHalf), expected), std::nullopt);
        ASSERT_EQ(FeederSample(), plain.Sample());
        const std::vector<FeederDisplay> shown = FDisplay.Take();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back().time, plain.Time());
        EXPECT_EQ(shown.back().position, plain.Raw());
      }
    }
  }
}

// The display of a pass that reached an end of the stream says so, so that
// the window can tell the desktop that the position jumped back.
TEST_F(Feeder, APassThatReachesAnEndOfTheStreamSaysItWentRound) {
  struct Case {
    const char* name;
    int64_t frames;  // a half holds 22050
    bool loopPlay;
    std::vector<bool> passes;
  };
  const Case cases[] = {
      {"1.2 seconds", 52920, false, {false, false, true, false, true}},
      {"1.2 seconds, loop play from 1 second", 52920, true, {false, false, true, true, true}},
      {"a tenth of a second", 4410, false, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = c.frames})),
              StreamFeeder::OpenResult::Opened);
    FFeeder.SetLoopPlay(c.loopPlay);
    FFeeder.SetLoopStart(1.0);
    for (size_t pass = 0; pass < c.passes.size(); ++pass) {
      SCOPED_TRACE(pass);
      FFeeder.Refill(pass % 2 == 0 ? 0 : kHalf, kHalf);
      const std::vector<FeederDisplay> shown = FDisplay.Take();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown.back().wentRound, c.passes[pass]);
    }
  }
}

struct SeekCount {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_time_seek)> real = nullptr;
  static inline int seeks = 0;
  static int Seek(OggVorbis_File* vf, double seconds) {
    ++seeks;
    return real(vf, seconds);
  }
};

// A stream far shorter than a half ends hundreds of times in one pass; the
// pass still costs what its bytes cost: one report, and the decoder is moved
// only for the first repetition and the last.
TEST_F(Feeder, AVeryShortStreamIsRepeatedWithOneReportAndAFewSeeksPerPass) {
  struct Case {
    const char* name;
    int64_t frames;
    bool loopPlay;
    double loopStart;
  };
  const Case cases[] = {
      {"one frame", 1, false, 0.0},
      {"six frames", 6, false, 0.0},
      {"six frames in loop play", 6, true, 2.0 / 44100},
      {"six frames, loop start past the end", 6, true, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = c.frames})),
              StreamFeeder::OpenResult::Opened);
    FFeeder.SetLoopPlay(c.loopPlay);
    FFeeder.SetLoopStart(c.loopStart);
    EntryOverride seek(OggVorbisUnit::ov_time_seek, &SeekCount::Seek);
    SeekCount::real = seek.Saved();
    for (int pass = 0; pass < 3; ++pass) {
      SeekCount::seeks = 0;
      FFeeder.Refill(pass % 2 == 0 ? 0 : kHalf, kHalf);
      EXPECT_EQ(FDisplay.Take().size(), 1u);
      // A refused loop start costs a second seek, back to 0, each time.
      EXPECT_LE(SeekCount::seeks, 6);
    }
  }
}

// The decoder's PCM offset as chosen by the test, and the time asked for.
// Granule positions that go backwards leave the decoder before the start of
// its stream, where asking it for the time would read outside its tables.
TEST_F(Feeder, TheTimeIsAskedOnlyAtAPositionTheDecoderCanTellElseZeroIsShown) {
  struct Case {
    ogg_int64_t pcm;
    bool asked;
  };
  const Case cases[] = {{-1, false}, {-4096, false}, {0, true}, {22050, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcm);
    ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 2})),
              StreamFeeder::OpenResult::Opened);
    const test_support::ScriptedTells tells;
    test_support::ScriptedTells::pcm = c.pcm;
    test_support::ScriptedTells::timeTells = 0;
    FFeeder.Refill(0, kHalf);
    const std::vector<FeederDisplay> shown = FDisplay.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(test_support::ScriptedTells::timeTells, c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(shown[0].time, 0.5) << "the decoder's own time after half a second";
    } else {
      EXPECT_EQ(shown[0].time, 0.0);
    }
  }
}

// The platform makes wave buffers only within its frequency range; a stream
// at another rate is refused before any buffer is made.
TEST_F(Feeder, AStreamIsOpenedOnlyAtARateAWaveBufferCanPlay) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 4410});
  struct Case {
    uint32_t rate;
    StreamFeeder::OpenResult result;
  };
  const Case cases[] = {
      {1, StreamFeeder::OpenResult::RateOutOfRange},
      {99, StreamFeeder::OpenResult::RateOutOfRange},
      {100, StreamFeeder::OpenResult::Opened},
      {200000, StreamFeeder::OpenResult::Opened},
      {200001, StreamFeeder::OpenResult::RateOutOfRange},
      {2147483647, StreamFeeder::OpenResult::RateOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    // The fixture's open makes the buffer when the feeder takes the stream.
    ASSERT_EQ(Open(test_support::withSampleRate(ogg, c.rate)), c.result);
    EXPECT_EQ(FFeeder.IsOpen(), c.result == StreamFeeder::OpenResult::Opened);
    if (c.result == StreamFeeder::OpenResult::Opened) {
      EXPECT_EQ(FWave->Format().nSamplesPerSec, c.rate);
      FFeeder.Refill(0, kHalf);
      EXPECT_EQ(FDisplay.Take().size(), 1u);
    }
  }
}

// The decoder library dies decoding some setup headers it accepts at open
// (a residue naming a book of dimension 0): the open refuses such a stream,
// in whichever link of a chain it is, before anything is decoded.
TEST_F(Feeder, AStreamTheDecoderWouldDieOnIsRefusedAtTheOpen) {
  using test_support::FlatBook;
  const std::vector<test_support::FixtureOptions> chain = {
      {.channels = 2, .rate = 44100, .frames = 4410},
      {.channels = 1, .rate = 22050, .frames = 4410}};
  struct Case {
    const char* name;
    size_t badLink;
    int residueType;
    FlatBook books;
  };
  const Case cases[] = {
      {"type 0, first link", 0, 0, FlatBook::EveryStage},
      {"type 0, second link", 1, 0, FlatBook::EveryStage},
      {"type 2 lattice, second link", 1, 2, FlatBook::EveryStageAsLattice},
  };
  const std::vector<uint8_t> good = MakeOgg(chain[0]);
  const std::vector<uint8_t> chained = test_support::makeChainedOgg(chain);
  ASSERT_EQ(Open(chained), StreamFeeder::OpenResult::Opened);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Open(test_support::withFlatResidueBooks(chained, c.badLink, c.residueType, c.books)),
              StreamFeeder::OpenResult::UnsurvivableSetup);
    EXPECT_FALSE(FFeeder.IsOpen());
  }
  EXPECT_EQ(Open(good), StreamFeeder::OpenResult::Opened);
}

// ov_read with chosen failures at chosen calls; the rest go to the decoder.
struct ReadScript {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_read)> real = nullptr;
  static inline int calls = 0;
  static inline int failFrom = 0;  // the first failing call (1-based)
  static inline int failCount = 0;
  static inline long failure = 0;
  static long Read(OggVorbis_File* vf, char* buffer, int length, int bigendian, int word, int sgned,
                   int* bitstream) {
    ++calls;
    if (calls >= failFrom && calls < failFrom + failCount) return failure;
    return real(vf, buffer, length, bigendian, word, sgned, bitstream);
  }
};

TEST_F(Feeder, DecoderFailuresAreSkippedOrSilencedAndThePassEndsInTime) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 3});
  struct Case {
    const char* name;
    long failure;
    int count;
    bool silenced;  // false: the hole is skipped and the half is whole
  };
  const Case cases[] = {
      {"a hole", OV_HOLE, 1, false},
      {"a run of holes", OV_HOLE, 10, false},
      {"holes without end", OV_HOLE, 1 << 30, true},
      {"a damaged link", OV_EBADLINK, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
    OwnDecoder reference(ogg);
    const std::vector<uint8_t> head = reference.Read(kHalf);
    ReadScript::real = OggVorbisUnit::ov_read;
    ReadScript::calls = 0;
    ReadScript::failFrom = 3;
    ReadScript::failCount = c.count;
    ReadScript::failure = c.failure;
    EntryOverride read(OggVorbisUnit::ov_read, &ReadScript::Read);

    FFeeder.Refill(0, kHalf);
    const std::vector<uint8_t> half = Staged(kHalf);
    // The two reads before the failure always come through.
    if (!c.silenced) {
      EXPECT_EQ(half, head);
    } else {
      const std::optional<size_t> cut = FirstDifference(half, head);
      ASSERT_TRUE(cut.has_value());
      EXPECT_GT(*cut, 0u);
      EXPECT_TRUE(AllZero({half.begin() + static_cast<ptrdiff_t>(*cut), half.end()}))
          << "silence after the failure";
    }
    EXPECT_LT(ReadScript::calls, 1000) << "the pass gave up in time";
  }
}

TEST_F(Feeder, AStreamWithoutAudioFillsTheHalfWithSilenceAndEnds) {
  ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = 0})),
            StreamFeeder::OpenResult::Opened);
  FFeeder.SetLoopPlay(true);
  FFeeder.SetLoopStart(0.5);
  FFeeder.Refill(kHalf, kHalf);
  EXPECT_TRUE(AllZero(Staged(kHalf)));
}

TEST_F(Feeder, AnEmptyRangeDoesNothing) {
  ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = 4000})),
            StreamFeeder::OpenResult::Opened);
  static int reads;
  reads = 0;
  EntryOverride read(
      OggVorbisUnit::ov_read, +[](OggVorbis_File*, char*, int, int, int, int, int*) -> long {
        ++reads;
        return 0;
      });
  FFeeder.Refill(0, 0);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(FDisplay.Take().empty());
}

struct CommandCalls {
  const char* command;
  bool stop;  // the stop command; otherwise pause, which only halts the channel
  unsigned stops, locks, positions;
};

// What the stop and pause commands do to the playing buffer: stop halts it,
// writes silence over it and moves its play cursor back to the start; pause
// only halts it, its cursor staying where it stopped.
TEST_F(Feeder, StopRewindsThePlayCursorAndPauseLeavesIt) {
  using dsound::faults::CallsMade;
  using dsound::faults::Op;
  const CommandCalls cases[] = {
      {"stop", true, 1, 1, 1},
      {"pause", false, 1, 0, 0},
  };
  for (const CommandCalls& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100})),
              StreamFeeder::OpenResult::Opened);
    TZELKChannel& channel = *FZelk->GetChannel(0);
    channel.Play();
    dsound::ActiveVirtualOutput()->advance(4410);
    dsound::faults::ResetCallCounts();
    if (c.stop) {
      FFeeder.Stop(channel);
    } else {
      channel.Stop();
    }
    EXPECT_EQ(CallsMade(Op::Stop), c.stops);
    EXPECT_EQ(CallsMade(Op::Lock), c.locks);
    EXPECT_EQ(CallsMade(Op::Unlock), c.locks);
    EXPECT_EQ(CallsMade(Op::SetCurrentPosition), c.positions);
    EXPECT_EQ(channel.GetStatus(), 0u);
  }
}

// Streams whose channels the buffer cannot hold as they are: the decoded
// PCM is fitted to the buffer instead of being written as garbled bytes.
TEST_F(Feeder, OtherChannelLayoutsAreFittedToTheBuffer) {
  struct Case {
    const char* name;
    std::vector<test_support::FixtureOptions> links;
    int bufferChannels;
  };
  const Case cases[] = {
      {"five channels", {{.channels = 5, .rate = 44100, .frames = 44100 * 2}}, 2},
      {"stereo, then a mono link",
       {{.channels = 2, .rate = 44100, .frames = 44100},
        {.channels = 1, .rate = 44100, .frames = 44100, .firstTone = 1}},
       2},
      {"mono, then a stereo link",
       {{.channels = 1, .rate = 44100, .frames = 44100},
        {.channels = 2, .rate = 44100, .frames = 44100, .firstTone = 1}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> ogg = c.links.size() == 1 ? test_support::makeOgg(c.links[0])
                                                         : test_support::makeChainedOgg(c.links);
    ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
    ASSERT_EQ(FWave->Format().nChannels, c.bufferChannels);
    // Second 0 and second 1 of the stream, a half each (a mono half is one
    // second, a stereo half half a second).
    const int halvesPerSecond = c.bufferChannels == 2 ? 2 : 1;
    for (int second = 0; second < 2; ++second) {
      for (int h = 0; h < halvesPerSecond; ++h) FFeeder.Refill(0, kHalf);
      const std::span<const uint8_t> tail = FFeeder.Staged().subspan(kHalf - 8820, 8820);
      for (int ch = 0; ch < c.bufferChannels; ++ch) {
        EXPECT_EQ(test_support::toneSecondOfBytes(tail, c.bufferChannels, 44100, ch), second)
            << "channel " << ch;
      }
    }
  }
}

TEST_F(Feeder, AMonoLinkIsDuplicatedIntoAStereoBufferSampleForSample) {
  const test_support::FixtureOptions links[] = {{.channels = 2, .rate = 44100, .frames = 22050},
                                                {.channels = 1, .rate = 44100, .frames = 44100}};
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(links);
  const test_support::DecodedOgg reference = test_support::referenceDecode(ogg);
  ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
  FFeeder.Refill(0, kHalf);  // the whole stereo link
  FFeeder.Refill(0, kHalf);  // half a second of the mono link
  const std::span<const uint8_t> staged = FFeeder.Staged();
  const std::vector<int16_t>& mono = reference.links[1].samples;
  for (size_t frame = 0; frame < kHalf / 4; frame += 97) {
    const auto sample = [&](size_t ch) {
      return static_cast<int16_t>(staged[frame * 4 + ch * 2] |
                                  (staged[frame * 4 + ch * 2 + 1] << 8));
    };
    ASSERT_EQ(sample(0), mono[frame]) << frame;
    ASSERT_EQ(sample(1), mono[frame]) << frame;
  }
}

// The close made inside a section that holds the lock (a shutdown from a
// failed write of the stop command): a pass that waits for the lock gives up,
// so the close can end the notification thread.
TEST_F(Feeder, TheCloseWakesAPassThatWaitsForTheLockAndNoPassRunsAfterIt) {
  ASSERT_EQ(Open(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100})),
            StreamFeeder::OpenResult::Opened);
  std::atomic<bool> passReturned{false};
  FFeeder.WithDecoder([&](OggVorbis_File&) {
    std::thread pass([&] {
      FFeeder.Refill(0, kHalf);
      passReturned.store(true);
    });
    FFeeder.Close();
    pass.join();  // would wait for ever if the pass kept waiting for the lock
    return 0;
  });
  EXPECT_TRUE(passReturned.load());
  EXPECT_FALSE(FFeeder.IsOpen());
  EXPECT_TRUE(FDisplay.Take().empty()) << "the pass gave up before decoding";
}

}  // namespace
}  // namespace feeder_test
