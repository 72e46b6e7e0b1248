// The stream feeder's passes: seeks from the position bar, its own moves of
// the bar, and the decoder's failures.

#include <gtest/gtest.h>

#include <QSlider>
#include <QTest>

#include "tests/player/player_fixture.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/tone_analysis.h"

namespace {

constexpr size_t kHalf = TForm1::kBufferBytes / 2;

// An independent decoder state over the same bytes, for expectations.
class OwnDecoder {
 public:
  explicit OwnDecoder(const std::vector<uint8_t>& ogg) : FStream(new rtl::TMemoryStream) {
    static_cast<rtl::TMemoryStream*>(FStream)->Assign(ogg.data(), static_cast<int64_t>(ogg.size()));
    EXPECT_EQ(OggVorbisUnit::ov_open_callbacks(&FStream, &FFile, nullptr, 0,
                                               OggVorbisUnit::OggVorbisCallbacks),
              0);
  }
  ~OwnDecoder() { OggVorbisUnit::ov_clear(&FFile); }
  // The decoder was given the address of the FStream member, and FFile would be cleared twice, so
  // a copy must not exist.
  OwnDecoder(const OwnDecoder&) = delete;
  OwnDecoder& operator=(const OwnDecoder&) = delete;

  OggVorbis_File* File() { return &FFile; }
  // Returns up to `bytes` bytes of little-endian signed 16-bit PCM (the 0, 2, 1 passed to
  // ov_read). One call may give less than asked, hence the loop; the end of the stream or an error
  // cuts the result short.
  std::vector<uint8_t> Read(size_t bytes) {
    std::vector<uint8_t> out(bytes);
    size_t got = 0;
    int link = 0;
    while (got < bytes) {
      const long r = OggVorbisUnit::ov_read(&FFile, reinterpret_cast<char*>(out.data() + got),
                                            static_cast<int>(bytes - got), 0, 2, 1, &link);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

 private:
  rtl::TStream* FStream;  // the decoder state owns it once opened
  OggVorbis_File FFile{};
};

class Feeder : public PlayerTest {
 protected:
  void OpenAndPlay(const std::vector<uint8_t>& ogg) {
    OpenThroughMenu(WriteFile(ogg));
    CountPasses();
    form().N2.Click();
  }
  // A stereo 16-bit frame takes 4 bytes, so kHalf / 4 frames make one half, and three halves come
  // back as 3 * kHalf bytes.
  std::vector<uint8_t> RenderHalves(int halves) { return Render(kHalf / 4 * halves); }
};

TEST_F(Feeder, ThePositionBarSeeksAndTheNextRefillStartsThere) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4});
  OpenAndPlay(ogg);
  RenderHalves(2);
  Settle();
  // The bar counts bytes of the file, not time: the same number goes to ov_raw_seek below.
  const int target = static_cast<int>(ogg.size() / 2);
  form().TrackBar4.SetPosition(target);  // as a user's move would

  OwnDecoder expected(ogg);
  OggVorbisUnit::ov_raw_seek(expected.File(), target);
  const std::vector<uint8_t> fromSeek = expected.Read(kHalf);

  // The two halves already written play first; then the refill after the seek.
  const std::vector<uint8_t> heard = RenderHalves(3);
  // Drops the 2 * kHalf bytes written before the seek and keeps the third half, which must match
  // the reference decoder from its first byte.
  const std::vector<uint8_t> refill(heard.begin() + 2 * kHalf, heard.end());
  EXPECT_FALSE(FirstDifference(refill, fromSeek).has_value());
}

// Stands in for ov_raw_seek, counts the calls and passes them on. The state is static because a
// plain function pointer can carry none; `real` must be set before the first seek, or Seek would
// call through null.
struct SeekCount {
  static inline std::remove_reference_t<decltype(OggVorbisUnit::ov_raw_seek)> real = nullptr;
  static inline int seeks = 0;
  static int Seek(OggVorbis_File* vf, ogg_int64_t position) {
    ++seeks;
    return real(vf, position);
  }
};

TEST_F(Feeder, ItsOwnMovesOfTheBarDoNotSeekButAUserMoveRightAfterOneDoes) {
  OpenAndPlay(MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 4}));
  RenderHalves(2);
  Settle();
  EntryOverride rawSeek(OggVorbisUnit::ov_raw_seek, &SeekCount::Seek);
  // Taken from the override, because the entry itself now points to Seek, which would then call
  // itself without end.
  SeekCount::real = rawSeek.Saved();
  auto* slider = static_cast<QSlider*>(form().TrackBar4.Widget());
  // A Qt slider reports no change when set to the value it already has. A mark that waited for
  // this report would stay set and swallow the user's next move, so both cases are tried.
  for (const bool samePosition : {true, false}) {
    SCOPED_TRACE(samePosition ? "to the bar's own position" : "to another position");
    SeekCount::seeks = 0;
    const int at = form().TrackBar4.Position();
    TForm1Probe::ShowFeederDisplay(form(), 1.0, samePosition ? at : at + 7);
    EXPECT_EQ(SeekCount::seeks, 0);
    EXPECT_FALSE(TForm1Probe::PositionByFeeder(form()));
    // The key goes through the widget, so the bar moves as it does for a user and not by a call
    // from the feeder. Exactly one seek must follow.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(SeekCount::seeks, 1) << "the user's move";
  }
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
    // Calls failFrom to failFrom + failCount - 1 fail: with 3 and 10, calls 3 to 12 fail and call
    // 13 decodes again. For the endless case 3 + (1 << 30) still fits an int.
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
    OpenThroughMenu(WriteFile(ogg));
    OwnDecoder reference(ogg);
    // Read before the override below, since OwnDecoder uses the same ov_read entry and would
    // otherwise use up scripted calls.
    const std::vector<uint8_t> head = reference.Read(kHalf);
    // Must come before the override; afterwards the entry would be ReadScript::Read itself.
    ReadScript::real = OggVorbisUnit::ov_read;
    ReadScript::calls = 0;
    ReadScript::failFrom = 3;
    ReadScript::failCount = c.count;
    ReadScript::failure = c.failure;
    EntryOverride read(OggVorbisUnit::ov_read, &ReadScript::Read);

    // Calls the notification directly, so exactly one pass over the first half runs, with no
    // playback needed.
    TForm1Probe::WaveNotify(form(), 0, kHalf);
    const auto& staged = TForm1Probe::DecodeBuffer(form());
    const std::vector<uint8_t> half(staged.begin(), staged.begin() + kHalf);
    // The two reads before the failure always come through.
    if (!c.silenced) {
      // A scripted failure does not move the decoder on, so skipping the hole loses no samples and
      // the whole half equals the reference.
      EXPECT_EQ(half, head);
    } else {
      // The first difference marks where sound gives way to silence. It must lie after byte 0, as
      // the two good reads are kept, and only zeros may follow.
      const std::optional<size_t> cut = FirstDifference(half, head);
      ASSERT_TRUE(cut.has_value());
      EXPECT_GT(*cut, 0u);
      EXPECT_TRUE(std::all_of(half.begin() + static_cast<ptrdiff_t>(*cut), half.end(),
                              [](uint8_t b) { return b == 0; }))
          << "silence after the failure";
    }
    // In the endless case over a billion calls would fail, so a pass that retried until data came
    // would not get back here in reasonable time.
    EXPECT_LT(ReadScript::calls, 1000) << "the pass gave up in time";
    form().Close1.Click();
  }
}

TEST_F(Feeder, AStreamWithoutAudioFillsTheHalfWithSilenceAndEnds) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 0})));
  ASSERT_TRUE(TForm1Probe::Opened(form()));
  form().Edit1.SetText("0.5");
  form().N3.Click();
  form().N5.Click();
  // Asks for the buffer's second half, yet the check below reads from the start of the decode
  // buffer, where each pass puts its bytes whatever the offset.
  TForm1Probe::WaveNotify(form(), kHalf, kHalf);
  const auto& staged = TForm1Probe::DecodeBuffer(form());
  EXPECT_TRUE(
      std::all_of(staged.begin(), staged.begin() + kHalf, [](uint8_t b) { return b == 0; }));
}

TEST_F(Feeder, AnEmptyRangeDoesNothing) {
  OpenThroughMenu(WriteFile(MakeOgg({.channels = 2, .rate = 44100, .frames = 4000})));
  // Static, because a lambda that captures nothing is needed for the conversion to a function
  // pointer.
  static int reads;
  reads = 0;
  EntryOverride read(
      OggVorbisUnit::ov_read, +[](OggVorbis_File*, char*, int, int, int, int, int*) -> long {
        ++reads;
        return 0;
      });
  TForm1Probe::WaveNotify(form(), 0, 0);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(form().Label2.Caption(), "再生時間の表示");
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
    test_support::ensureDecoderLibraries();
    const std::vector<uint8_t> ogg = c.links.size() == 1 ? test_support::makeOgg(c.links[0])
                                                         : test_support::makeChainedOgg(c.links);
    OpenThroughMenu(WriteFile(ogg));
    // The first link fixes the layout: mono gives one channel, stereo and five channels give two.
    // Later links are fitted to it.
    ASSERT_EQ(TForm1Probe::WaveData(form())->Format().nChannels, c.bufferChannels);
    const auto& staged = TForm1Probe::DecodeBuffer(form());
    // Second 0 and second 1 of the stream, a half each (a mono half is one
    // second, a stereo half half a second).
    const int halvesPerSecond = c.bufferChannels == 2 ? 2 : 1;
    for (int second = 0; second < 2; ++second) {
      for (int h = 0; h < halvesPerSecond; ++h) TForm1Probe::WaveNotify(form(), 0, kHalf);
      // The last 8820 bytes of the second: 2205 stereo frames (50 ms) or 4410 mono frames (100
      // ms), well clear of the change between links.
      const std::span<const uint8_t> tail(staged.data() + kHalf - 8820, 8820);
      for (int ch = 0; ch < c.bufferChannels; ++ch) {
        // The tone changes with each second of a link, and a second link starts at firstTone 1, so
        // second 1 has tone 1 in single and chained streams alike.
        EXPECT_EQ(test_support::toneSecondOfBytes(tail, c.bufferChannels, 44100, ch), second)
            << "channel " << ch;
      }
    }
    form().Close1.Click();
  }
}

TEST_F(Feeder, AMonoLinkIsDuplicatedIntoAStereoBufferSampleForSample) {
  // 22050 frames of 4 bytes are 88200 bytes, exactly one half, so the mono link begins at the
  // start of the second pass.
  const test_support::FixtureOptions links[] = {{.channels = 2, .rate = 44100, .frames = 22050},
                                                {.channels = 1, .rate = 44100, .frames = 44100}};
  test_support::ensureDecoderLibraries();
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(links);
  const test_support::DecodedOgg reference = test_support::referenceDecode(ogg);
  OpenThroughMenu(WriteFile(ogg));
  TForm1Probe::WaveNotify(form(), 0, kHalf);  // the whole stereo link
  TForm1Probe::WaveNotify(form(), 0, kHalf);  // half a second of the mono link
  const auto& staged = TForm1Probe::DecodeBuffer(form());
  // The second pass has overwritten the first in the decode buffer, so staged frame 0 is mono
  // frame 0 and the indexes need no offset.
  const std::vector<int16_t>& mono = reference.links[1].samples;
  for (size_t frame = 0; frame < kHalf / 4; frame += 97) {
    const auto sample = [&](size_t ch) {
      // Joins two little-endian bytes; the cast restores the sign, so 0xFF 0xFF becomes -1. For
      // frame 97, channel 1 the low byte is at 97 * 4 + 2 = 390.
      return static_cast<int16_t>(staged[frame * 4 + ch * 2] |
                                  (staged[frame * 4 + ch * 2 + 1] << 8));
    };
    ASSERT_EQ(sample(0), mono[frame]) << frame;
    ASSERT_EQ(sample(1), mono[frame]) << frame;
  }
}

}  // namespace
