// A chained stream whose links differ in rate: each link plays at its own
// speed, brought to the buffer's (link 0's) rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/player/feeder_fixture.h"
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

}  // namespace
}  // namespace feeder_test
