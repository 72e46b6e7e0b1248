#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"
#include "tests/support/ogg_fixture.h"
#include "tests/support/reference_decoder.h"
#include "tests/support/synth_music.h"
#include "tests/support/temp_file.h"

namespace {

using Loops::LoopCandidate;
using Loops::PcmAudio;

PcmAudio Decoded(const std::vector<float>& pcm, long rate, int channels) {
  return Loops::DecodeFirstLink(
      test_support::makeOggFromPcm({.channels = channels, .rate = rate, .quality = 0.3f}, pcm));
}

// The normalised RMS difference between what plays after the jump and what
// the stream plays after the loop end, over `width` frames.
double SeamDifference(const PcmAudio& audio, int64_t start, int64_t length, int64_t width) {
  double difference = 0;
  double level = 0;
  for (int64_t k = 0; k < width; ++k) {
    for (int c = 0; c < audio.channels; ++c) {
      const double played = audio.samples[(start + k) * audio.channels + c];
      const double stream = audio.samples[(start + length + k) * audio.channels + c];
      difference += (played - stream) * (played - stream);
      level += stream * stream;
    }
  }
  return std::sqrt(difference / level);
}

// Six slowly swelling partials at unrelated frequencies: material whose short
// spectra barely change, so that they repeat over a broad range of lags
// around the true one, while the waveform lines up at that one only.
std::vector<float> Drone(long rate, int channels, int64_t frames) {
  static constexpr double kHz[] = {97.0, 131.7, 173.3, 229.1, 263.9, 311.3};
  std::vector<float> pcm(static_cast<size_t>(frames * channels));
  for (int64_t t = 0; t < frames; ++t) {
    const double seconds = static_cast<double>(t) / rate;
    double value = 0;
    for (int i = 0; i < 6; ++i) {
      const double swell =
          0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * (0.07 + 0.031 * i) * seconds);
      value += 0.1 * swell * std::sin(2.0 * std::numbers::pi * kHz[i] * seconds);
    }
    for (int c = 0; c < channels; ++c) pcm[t * channels + c] = static_cast<float>(value);
  }
  return pcm;
}

std::vector<float> Music(long rate, int channels, int64_t frames) {
  return test_support::synthMusic({.rate = rate, .channels = channels, .seed = 7}, frames);
}

struct LoopedStream {
  const char* name;
  std::vector<float> (*material)(long rate, int channels, int64_t frames);
  long rate;
  int channels;
  double introSeconds;
  double bodySeconds;
  int bodies;          // whole passes of the body
  double tailSeconds;  // then this much of the next pass
  int64_t oddFrames;   // added to intro and body, so neither falls on a round number
  // Whether other lags may come after the body's: nearly periodic material
  // lines up nearly seamlessly at lags near the true one too.
  bool nearlyPeriodic = false;
};

class LoopedMusic : public testing::TestWithParam<LoopedStream> {};

// The stream is intro + body + body + part of the body (or intro + body +
// part of it, as files made for looping are cut): a loop of the body's
// length, or of twice it, started anywhere after the intro, is seamless; any
// other lag is not, and no other loop may be offered (but after the body's,
// where the material is nearly periodic).
TEST_P(LoopedMusic, FindsTheBodySampleExactWithASeamlessSeam) {
  const LoopedStream& s = GetParam();
  const int64_t intro = std::llround(s.introSeconds * s.rate) + s.oddFrames;
  const int64_t body = std::llround(s.bodySeconds * s.rate) + 2 * s.oddFrames;
  const int64_t total = intro + s.bodies * body + std::llround(s.tailSeconds * s.rate);
  const PcmAudio audio =
      Decoded(test_support::repeatedLayout(s.material(s.rate, s.channels, intro + body), s.channels,
                                           intro, body, total),
              s.rate, s.channels);
  ASSERT_EQ(audio.Frames(), total);

  const std::vector<LoopCandidate> loops = Loops::FindLoops(audio);
  ASSERT_FALSE(loops.empty());
  for (const LoopCandidate& loop : std::span(loops).first(s.nearlyPeriodic ? 1 : loops.size())) {
    SCOPED_TRACE(Loops::FormatCandidate(loop));
    EXPECT_TRUE(loop.length == body || loop.length == 2 * body);
    EXPECT_GE(loop.start, intro);
    EXPECT_LE(loop.start + loop.length, total);
    EXPECT_GE(loop.score, 0.8);
    EXPECT_LE(loop.score, 1.0);
    // The decoded seam differs by the codec's noise only (about -30 dB at
    // this quality), and less than with a sample of drift either way.
    const int64_t width = s.rate / 20;
    const double seam = SeamDifference(audio, loop.start, loop.length, width);
    EXPECT_LT(seam, 0.1);
    EXPECT_GT(SeamDifference(audio, loop.start, loop.length - 1, width), seam);
    EXPECT_GT(SeamDifference(audio, loop.start, loop.length + 1, width), seam);
  }
  for (size_t i = 1; i < loops.size(); ++i) EXPECT_NE(loops[i].length, loops[0].length);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LoopedMusic,
    testing::Values(
        LoopedStream{"stereo44100", Music, 44100, 2, 5.0, 12.0, 2, 5.0, 123},
        LoopedStream{"mono48000", Music, 48000, 1, 3.0, 9.0, 2, 4.0, 501},
        LoopedStream{"stereo22050NoIntro", Music, 22050, 2, 0.0, 10.0, 2, 6.0, 0},
        LoopedStream{"stereo44100OnePassAndABit", Music, 44100, 2, 6.0, 14.0, 1, 2.0, 77},
        LoopedStream{"slowDroneStereo44100", Drone, 44100, 2, 3.0, 12.0, 2, 4.0, 5, true}),
    [](const testing::TestParamInfo<LoopedStream>& info) { return std::string(info.param.name); });

// An intro that repeats a two-second figure four times, then the body twice
// and a part: both repeats loop seamlessly, but the body's is the loop of
// the piece, long and ending late, and comes first.
TEST(LoopFinder, PrefersTheLongLoopOfThePieceToAShortOneInTheIntro) {
  const long rate = 44100;
  const int64_t figure = 2 * rate + 31;
  const int64_t body = 11 * rate + 2;
  const std::vector<float> intro = test_support::repeatedLayout(
      test_support::synthMusic({.seed = 12}, figure), 2, 0, figure, 4 * figure);
  const std::vector<float> piece =
      test_support::loopedMusic({.seed = 13}, 0, body, 2 * body + 3 * rate);
  std::vector<float> pcm = intro;
  pcm.insert(pcm.end(), piece.begin(), piece.end());
  const std::vector<LoopCandidate> loops = Loops::FindLoops(Decoded(pcm, rate, 2));
  ASSERT_FALSE(loops.empty());
  EXPECT_TRUE(loops[0].length == body || loops[0].length == 2 * body)
      << Loops::FormatCandidate(loops[0]);
}

// `frames` frames of `pcm` plus `level` times `overlay`, both interleaved.
std::vector<float> WithOverlay(std::vector<float> pcm, const std::vector<float>& overlay,
                               float level) {
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] += level * overlay[i];
  return pcm;
}

// Sparse notes: a short decaying tone every `spacing` frames, silence between,
// in two channels.
std::vector<float> SparseNotes(long rate, int64_t frames, int64_t spacing, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<float> pcm(static_cast<size_t>(2 * frames), 0.0f);
  for (int64_t at = 0; at < frames; at += spacing) {
    // Pitches from a continuum, so that no two notes are alike by chance.
    const double hz = 200.0 + 600.0 * static_cast<double>(engine()) / 4294967296.0;
    for (int64_t t = 0; t < rate / 4 && at + t < frames; ++t) {
      const double seconds = static_cast<double>(t) / rate;
      const double value =
          0.5 * std::exp(-12.0 * seconds) * std::sin(2.0 * std::numbers::pi * hz * seconds);
      pcm[2 * (at + t)] = static_cast<float>(value);
      pcm[2 * (at + t) + 1] = static_cast<float>(0.7 * value);
    }
  }
  return pcm;
}

struct LateLoop {
  const char* name;
  std::vector<float> intro;  // stereo at 44.1 kHz
  std::vector<float> body;
  int64_t tailFrames;
};

// The shapes of real music whose loop the whole stream's likenesses hide:
// an intro two to three times as long as the body, made of a phrase that
// comes back again and again a little changed (each pass under a different
// quiet layer, so that it nearly loops at -25 dB), then the body twice and a
// short tail; and sparse notes with silence between them. The true loop is
// the body's, sample-exact, first.
TEST(LoopFinder, FindsTheLoopHeardOnlyLateAfterALongNearlyRepeatingIntro) {
  constexpr long kRate = 44100;
  const int64_t phrase = 2 * kRate + 3001;
  std::vector<float> nearRepeats;
  const std::vector<float> figure = test_support::synthMusic({.seed = 21}, phrase);
  for (uint32_t pass = 0; pass < 28; ++pass) {
    const std::vector<float> varied =
        WithOverlay(figure, test_support::synthMusic({.seed = 100 + pass}, phrase), 0.056f);
    nearRepeats.insert(nearRepeats.end(), varied.begin(), varied.end());
  }
  const int64_t sparseBody = 20 * kRate + 917;
  LateLoop cases[] = {
      {"a nearly repeating phrase in the intro", nearRepeats,
       test_support::synthMusic({.seed = 22}, 24 * kRate + 123), 4 * kRate},
      {"sparse notes", SparseNotes(kRate, 45 * kRate + 77, kRate * 3 / 2, 23),
       SparseNotes(kRate, sparseBody, kRate * 7 / 5, 24), 3 * kRate},
  };
  for (const LateLoop& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t intro = static_cast<int64_t>(c.intro.size() / 2);
    const int64_t body = static_cast<int64_t>(c.body.size() / 2);
    std::vector<float> pcm = c.intro;
    for (int pass = 0; pass < 2; ++pass) pcm.insert(pcm.end(), c.body.begin(), c.body.end());
    pcm.insert(pcm.end(), c.body.begin(), c.body.begin() + 2 * c.tailFrames);
    const PcmAudio audio = Decoded(pcm, kRate, 2);
    const std::vector<LoopCandidate> loops = Loops::FindLoops(audio);
    ASSERT_FALSE(loops.empty());
    SCOPED_TRACE(Loops::FormatCandidate(loops[0]));
    EXPECT_TRUE(loops[0].length == body || loops[0].length == 2 * body);
    EXPECT_GE(loops[0].start, intro);
    const int64_t width = kRate / 20;
    const double seam = SeamDifference(audio, loops[0].start, loops[0].length, width);
    EXPECT_LT(seam, 0.1);
  }
}

std::vector<float> WhiteNoise(int64_t samples) {
  std::mt19937 engine(3);
  std::vector<float> noise(static_cast<size_t>(samples));
  for (float& x : noise) x = static_cast<float>(engine() / 4294967296.0 - 0.5);
  return noise;
}

TEST(LoopFinder, OffersNothingWhereNothingRepeats) {
  const struct {
    const char* name;
    std::vector<float> pcm;
  } cases[] = {
      {"music that never repeats", test_support::synthMusic({.seed = 9}, 34 * 44100)},
      {"white noise", WhiteNoise(2 * 20 * 44100)},
      {"silence", std::vector<float>(2 * 10 * 44100, 0.0f)},
      {"a stream shorter than a loop", test_support::synthMusic({.seed = 9}, 44100 / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Loops::FindLoops(Decoded(c.pcm, 44100, 2)).empty());
  }
}

TEST(LoopFinder, ReadsOnlyTheFirstLinkOfAChainedFile) {
  const int64_t intro = 2 * 22050 + 5;
  const int64_t body = 8 * 22050 + 17;
  const int64_t total = intro + 2 * body + 3 * 22050;
  const std::vector<uint8_t> first = test_support::makeOggFromPcm(
      {.channels = 2, .rate = 22050},
      test_support::loopedMusic({.rate = 22050, .seed = 4}, intro, body, total));
  std::vector<uint8_t> chained = first;
  const std::vector<uint8_t> second =
      test_support::makeOgg({.channels = 1, .rate = 44100, .frames = 5 * 44100, .serial = 2});
  chained.insert(chained.end(), second.begin(), second.end());
  const test_support::TempFile file(chained);

  const PcmAudio audio = Loops::DecodeFirstLinkOfFile(file.path());
  EXPECT_EQ(audio.rate, 22050);
  EXPECT_EQ(audio.channels, 2);
  const test_support::DecodedLink reference = test_support::referenceDecode(chained).links[0];
  ASSERT_EQ(audio.samples.size(), reference.samples.size());
  for (size_t i = 0; i < reference.samples.size(); ++i) {
    ASSERT_NEAR(audio.samples[i] * 32768.0, reference.samples[i], 1.0) << "sample " << i;
  }
  const std::vector<LoopCandidate> loops = Loops::FindLoops(audio);
  ASSERT_FALSE(loops.empty());
  EXPECT_TRUE(loops[0].length == body || loops[0].length == 2 * body);
}

TEST(LoopFinder, ReportsProgressAndStopsWhenCancelled) {
  const std::vector<uint8_t> file = test_support::makeOggFromPcm(
      {.channels = 2, .rate = 44100}, test_support::synthMusic({.seed = 2}, 20 * 44100));
  const PcmAudio audio = Loops::DecodeFirstLink(file);
  std::vector<double> shares;
  Loops::FindLoops(audio, {.progress = [&](double share) { shares.push_back(share); }});
  ASSERT_GE(shares.size(), 3u);
  EXPECT_EQ(shares.front(), 0.0);
  EXPECT_EQ(shares.back(), 1.0);
  for (size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]);

  // Cancelled a third of the way through the decode, then through the search.
  std::atomic<bool> cancel = false;
  double last = 0;
  const Loops::FindControl control{.progress =
                                       [&](double share) {
                                         last = share;
                                         if (share > 0.3) cancel = true;
                                       },
                                   .cancel = &cancel};
  EXPECT_THROW(Loops::DecodeFirstLink(file, control), Loops::LoopSearchCancelled);
  EXPECT_LT(last, 0.5);
  cancel = false;
  EXPECT_THROW(Loops::FindLoops(audio, control), Loops::LoopSearchCancelled);
  EXPECT_LT(last, 1.0);
}

TEST(LoopFinder, FormatsACandidateAsTheTagsAndAScore) {
  const struct {
    LoopCandidate loop;
    const char* line;
  } cases[] = {
      {{0, 1, 1.0}, "LOOPSTART=0 LOOPLENGTH=1 score=1.000"},
      {{220500, 529537, 0.9374}, "LOOPSTART=220500 LOOPLENGTH=529537 score=0.937"},
      {{7, 8, 0.9996}, "LOOPSTART=7 LOOPLENGTH=8 score=1.000"},
      {{5000000000, 4000000000, 0.0004}, "LOOPSTART=5000000000 LOOPLENGTH=4000000000 score=0.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Loops::FormatCandidate(c.loop), c.line);
}

TEST(FirstLinkPcm, RefusesWhatIsNotAStream) {
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'o', 'g', 'g'};
  EXPECT_THROW(Loops::DecodeFirstLink(text), std::runtime_error);
  EXPECT_THROW(Loops::DecodeFirstLinkOfFile("/nonexistent/loop.ogg"), std::runtime_error);
}

}  // namespace
