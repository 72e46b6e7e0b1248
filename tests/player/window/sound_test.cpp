// What the listener hears, byte for byte where the path is an identity
// (a 44100 Hz stereo stream at full volume and centre pan).

#include <gtest/gtest.h>

#include "tests/player/window/player_fixture.h"
#include "tests/support/tone_analysis.h"

namespace {

constexpr size_t kBuffer = TForm1::kBufferBytes;
constexpr size_t kHalf = kBuffer / 2;
constexpr size_t kStereoFrame = 4;

// The stream from its start, then again and again from `restart` (a byte
// offset into the PCM), until `bytes` bytes.
std::vector<uint8_t> Repeated(const std::vector<uint8_t>& pcm, size_t restart, size_t bytes) {
  std::vector<uint8_t> out(pcm.begin(), pcm.end());
  while (out.size() < bytes)
    out.insert(out.end(), pcm.begin() + static_cast<ptrdiff_t>(restart), pcm.end());
  out.resize(bytes);
  return out;
}

class Sound : public PlayerTest {
 protected:
  // Opens a 44100 Hz stereo fixture, plays it (or loop-plays it from
  // `loopStart`) and renders the silence of the first buffer plus `bytes`.
  std::vector<uint8_t> PlayAndRender(const std::vector<uint8_t>& ogg, size_t bytes,
                                     const char* loopStart = nullptr) {
    OpenThroughMenu(WriteFile(ogg));
    CountPasses();
    if (loopStart != nullptr) {
      form().Edit1.SetText(loopStart);
      form().N3.Click();
    } else {
      form().N2.Click();
    }
    return Render((kBuffer + bytes) / kStereoFrame);
  }

  void ExpectStreamAfterSilence(const std::vector<uint8_t>& heard,
                                const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> expected = Silence(kBuffer);
    expected.insert(expected.end(), stream.begin(), stream.end());
    const std::optional<size_t> at = FirstDifference(heard, expected);
    EXPECT_FALSE(at.has_value()) << "first wrong byte " << *at << " ("
                                 << (*at - kBuffer) / kStereoFrame << " frames into the stream)";
  }
};

TEST_F(Sound, PlayGoesOnFromTheStartWithoutAMissingOrRepeatedSample) {
  struct Case {
    const char* name;
    int64_t frames;
  };
  const Case cases[] = {
      {"ends 1000 bytes into a half", (2 * kHalf + 1000) / kStereoFrame},
      {"ends exactly at a half", 2 * kHalf / kStereoFrame},
      {"shorter than a half", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = c.frames});
    const std::vector<uint8_t> pcm = ReferencePcm(ogg);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(c.frames) * kStereoFrame);
    const size_t bytes = std::max<size_t>(3 * pcm.size(), 3 * kHalf);
    ExpectStreamAfterSilence(PlayAndRender(ogg, bytes), Repeated(pcm, 0, bytes));
    form().Close1.Click();
  }
}

TEST_F(Sound, LoopPlayGoesOnFromTheLoopStart) {
  const std::vector<uint8_t> ogg =
      MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 2 + 250});
  const std::vector<uint8_t> pcm = ReferencePcm(ogg);
  const size_t bytes = 3 * pcm.size();
  ExpectStreamAfterSilence(PlayAndRender(ogg, bytes, "1.0"),
                           Repeated(pcm, 44100 * kStereoFrame, bytes));
}

TEST_F(Sound, ALoopStartTheDecoderRefusesGoesOnFromTheStart) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100});
  const std::vector<uint8_t> pcm = ReferencePcm(ogg);
  for (const char* loopStart : {"-1", "100", "1"}) {  // before, past and at the end (1 s long)
    SCOPED_TRACE(loopStart);
    const size_t bytes = 4 * pcm.size();
    ExpectStreamAfterSilence(PlayAndRender(ogg, bytes, loopStart), Repeated(pcm, 0, bytes));
    form().Close1.Click();
  }
}

TEST_F(Sound, StopThenPlayStartsAgainWithABufferOfSilence) {
  const std::vector<uint8_t> ogg = MakeOgg({.channels = 2, .rate = 44100, .frames = 44100 * 3});
  const std::vector<uint8_t> pcm = ReferencePcm(ogg);
  PlayAndRender(ogg, 3 * kHalf);
  Settle();
  form().N4.Click();
  EXPECT_EQ(channel().GetStatus(), 0u);
  RestartCursorCount();
  form().N2.Click();
  ExpectStreamAfterSilence(Render((kBuffer + 2 * kHalf) / kStereoFrame),
                           Repeated(pcm, 0, 2 * kHalf));
}

TEST_F(Sound, MonoAnd22050HzStreamsPlayAtTheirOwnSpeed) {
  struct Case {
    int channels;
    long rate;
  };
  for (const Case c : {Case{1, 44100}, Case{2, 22050}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
    OpenThroughMenu(
        WriteFile(MakeOgg({.channels = c.channels, .rate = c.rate, .frames = c.rate * 3})));
    EXPECT_EQ(TForm1Probe::WaveData(form())->Format().nChannels, c.channels);
    EXPECT_EQ(TForm1Probe::WaveData(form())->Format().nSamplesPerSec, static_cast<DWORD>(c.rate));
    CountPasses();
    form().N2.Click();
    // The buffer holds two seconds of these streams: two seconds of silence
    // first, then second k of the stream during second 2 + k.
    const std::vector<uint8_t> heard = Render(44100 * 5);
    const auto windowAt = [&](double seconds) {
      const size_t start = static_cast<size_t>(seconds * 44100) * kStereoFrame;
      return std::span<const uint8_t>(heard).subspan(start, 2205 * kStereoFrame);
    };
    EXPECT_EQ(test_support::toneSecondOfBytes(windowAt(1.5), 2, 44100), -1) << "silence";
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(test_support::toneSecondOfBytes(windowAt(2.5 + k), 2, 44100), k) << "second " << k;
    }
    form().Close1.Click();
  }
}

}  // namespace
