// A chained stream whose links differ in rate: each link plays at its own
// speed, brought to the buffer's (link 0's) rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "player/feeder/link_resampler.h"
#include "tests/player/feeder/feeder_fixture.h"
#include "tests/support/decoder_libraries.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/tone_analysis.h"

namespace feeder_test {
namespace {

int16_t SampleOf(const std::vector<uint8_t>& pcm, int64_t frame, int channel) {
  const size_t at = static_cast<size_t>(frame * 4 + channel * 2);
  return static_cast<int16_t>(static_cast<uint16_t>(pcm[at] | (pcm[at + 1] << 8)));
}

TEST_F(FeederTest, EachLinkLastsItsOwnLengthAndKeepsItsTonesAtTheBuffersRate) {
  const test_support::FixtureOptions links[] = {
      {.channels = 2, .rate = 44100, .frames = 44100, .firstTone = 0},
      {.channels = 1, .rate = 8000, .frames = 8000, .firstTone = 3},
      {.channels = 2, .rate = 48000, .frames = 48000, .firstTone = 6},
  };
  test_support::ensureDecoderLibraries();
  const std::vector<uint8_t> ogg = test_support::makeChainedOgg(links);
  ASSERT_EQ(Open(ogg), StreamFeeder::OpenResult::Opened);
  ASSERT_EQ(FFeeder.Rate(), 44100);
  std::vector<uint8_t> played;
  for (int pass = 0; pass < 10; ++pass) {
    FFeeder.Refill(pass % 2 == 0 ? 0 : kHalf, kHalf);
    const std::vector<uint8_t> staged = Staged(kHalf);
    played.insert(played.end(), staged.begin(), staged.end());
  }
  const int64_t frames = static_cast<int64_t>(played.size()) / 4;

  // Link 0 is at the buffer's rate: its samples pass unchanged, and after
  // the last link the stream starts again with them.
  const std::vector<uint8_t> first = test_support::referenceDecode(ogg).pcmBytes();
  const std::vector<uint8_t> link0(first.begin(), first.begin() + 44100 * 4);
  ASSERT_TRUE(std::equal(link0.begin(), link0.end(), played.begin()));
  const auto restart =
      std::search(played.begin() + 44100 * 4, played.end(), link0.begin(), link0.begin() + 4096);
  ASSERT_NE(restart, played.end());
  const int64_t total = (restart - played.begin()) / 4;
  EXPECT_NEAR(total, 3 * 44100, 2);

  // The mono link is the stretch where both channels are equal.
  int64_t monoStart = 44100 - 8;
  while (monoStart < frames && SampleOf(played, monoStart, 0) != SampleOf(played, monoStart, 1)) {
    ++monoStart;
  }
  int64_t monoEnd = monoStart;
  while (monoEnd < frames && SampleOf(played, monoEnd, 0) == SampleOf(played, monoEnd, 1)) {
    ++monoEnd;
  }
  EXPECT_NEAR(monoStart, 44100, 1);
  EXPECT_NEAR(monoEnd, 2 * 44100, 1);

  // Each link's tone at the buffer's rate, in the middle of its stretch.
  const struct {
    int64_t middle;
    int tone;
  } middles[] = {{22050, 0}, {44100 + 22050, 3}, {88200 + 22050, 6}};
  for (const auto& m : middles) {
    SCOPED_TRACE(m.tone);
    const std::span<const uint8_t> window(played.data() + (m.middle - 2205) * 4, 4410 * 4);
    EXPECT_EQ(test_support::toneSecondOfBytes(window, 2, 44100), m.tone);
  }

  // No click anywhere in the resampled links, also where a refill ends
  // (frame 66150): a skipped or repeated sample would jump far more.
  int worst = 0;
  for (int64_t f = 44100 + 64; f < total - 64; ++f) {
    if (f > 2 * 44100 - 64 && f < 2 * 44100 + 64) continue;  // the links' seam
    const int second =
        SampleOf(played, f + 1, 0) - 2 * SampleOf(played, f, 0) + SampleOf(played, f - 1, 0);
    worst = std::max(worst, std::abs(second));
  }
  EXPECT_LT(worst, 400);
}

// A stereo sine of `frames` frames at `rate`, served in reads of at most
// `bytes` bytes, as one link.
class SineLink : public LinkPcmSource {
 public:
  SineLink(long rate, double frequency, int64_t frames)
      : FRate(rate), FFrequency(frequency), FFrames(frames) {}
  long ReadLinkPcm(uint8_t* destination, uint32_t bytes, int& link) override {
    link = 1;
    const int64_t frames = std::min<int64_t>(bytes / 4, FFrames - FAt);
    for (int64_t i = 0; i < frames; ++i, ++FAt) {
      const auto sample = static_cast<uint16_t>(Value(FAt, FRate));
      for (int c = 0; c < 2; ++c) {
        destination[4 * i + 2 * c] = static_cast<uint8_t>(sample & 0xFF);
        destination[4 * i + 2 * c + 1] = static_cast<uint8_t>(sample >> 8);
      }
    }
    return static_cast<long>(frames * 4);
  }
  long LinkRate(int) const override { return FRate; }
  int16_t Value(int64_t frame, long rate) const {
    return static_cast<int16_t>(
        std::lround(16000.0 * std::sin(2.0 * std::numbers::pi * FFrequency *
                                       static_cast<double>(frame) / static_cast<double>(rate))));
  }

 private:
  long FRate;
  double FFrequency;
  int64_t FFrames;
  int64_t FAt = 0;
};

TEST(LinkResamplerTest, AStretchComesOutAtItsRoundedLengthAndAsCleanAsSixteenBitsAllow) {
  struct Case {
    long rate;
    int64_t frames;
    uint32_t readFrames;  // what the caller has room for per read
  };
  const Case cases[] = {
      {8000, 16000, 4096}, {8000, 1, 4096},       {8000, 999, 7},     {22050, 44100, 1000},
      {11025, 12345, 333}, {48000, 96000, 22050}, {48000, 13, 22050}, {96000, 100001, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
    LinkResampler resampler(2, 44100);
    // 30% of the lower Nyquist frequency: inside every pass band.
    const double tone = 0.3 * static_cast<double>(std::min(c.rate, 44100L)) / 2.0;
    SineLink link(c.rate, tone, c.frames);
    std::vector<uint8_t> out;
    std::vector<uint8_t> room(size_t{c.readFrames} * 4);
    for (long got; (got = resampler.Read(link, room.data(), c.readFrames)) > 0;) {
      ASSERT_LE(got, static_cast<long>(c.readFrames));
      out.insert(out.end(), room.begin(), room.begin() + got * 4);
    }
    const int64_t frames = static_cast<int64_t>(out.size()) / 4;
    EXPECT_EQ(frames, (c.frames * 44100 + c.rate / 2) / c.rate);
    if (frames < 44100) continue;
    // Away from the edges, where the filter meets the silence around the link.
    double signal = 0.0;
    double error = 0.0;
    for (int64_t f = 1000; f < frames - 1000; ++f) {
      const double ideal =
          16000.0 * std::sin(2.0 * std::numbers::pi * tone * static_cast<double>(f) / 44100.0);
      const double got =
          static_cast<int16_t>(static_cast<uint16_t>(out[4 * f] | (out[4 * f + 1] << 8)));
      signal += ideal * ideal;
      error += (got - ideal) * (got - ideal);
    }
    EXPECT_GE(10.0 * std::log10(signal / error), 85.0);
  }
}

}  // namespace
}  // namespace feeder_test
