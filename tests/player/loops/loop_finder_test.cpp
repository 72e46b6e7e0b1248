#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/loops/first_link_pcm.h"
#include "player/loops/loop_finder.h"
#include "player/loops/repeat_lags.h"
#include "player/loops/seam_match.h"
#include "player/loops/spectral_frames.h"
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

std::vector<float> WhiteNoise(int64_t samples) {
  std::mt19937 engine(3);
  std::vector<float> noise(static_cast<size_t>(samples));
  for (float& x : noise) x = static_cast<float>(engine() / 4294967296.0 - 0.5);
  return noise;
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

// An intro of a one-second phrase played 56 times, each time under a
// different quiet layer (-25 dB), then a body of 24 s.
struct NearRepeats {
  int64_t phrase;
  std::vector<float> intro;
  std::vector<float> body;
};

NearRepeats NearlyRepeatingIntro() {
  constexpr long kRate = 44100;
  NearRepeats near{.phrase = kRate + 301, .intro = {}, .body = {}};
  const std::vector<float> figure = test_support::synthMusic({.seed = 21}, near.phrase);
  for (uint32_t pass = 0; pass < 56; ++pass) {
    const std::vector<float> varied =
        WithOverlay(figure, test_support::synthMusic({.seed = 100 + pass}, near.phrase), 0.056f);
    near.intro.insert(near.intro.end(), varied.begin(), varied.end());
  }
  near.body = test_support::synthMusic({.seed = 22}, 24 * kRate + 123);
  return near;
}

// The stream laid out as intro, the body twice and `tailFrames` of it again.
std::vector<float> IntroThenBodyTwice(const std::vector<float>& intro,
                                      const std::vector<float>& body, int64_t tailFrames) {
  std::vector<float> pcm = intro;
  for (int pass = 0; pass < 2; ++pass) pcm.insert(pcm.end(), body.begin(), body.end());
  pcm.insert(pcm.end(), body.begin(), body.begin() + 2 * tailFrames);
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
  const NearRepeats near = NearlyRepeatingIntro();
  const int64_t sparseBody = 20 * kRate + 917;
  LateLoop cases[] = {
      {"a nearly repeating phrase in the intro", near.intro, near.body, 4 * kRate},
      {"sparse notes", SparseNotes(kRate, 45 * kRate + 77, kRate * 3 / 2, 23),
       SparseNotes(kRate, sparseBody, kRate * 7 / 5, 24), 3 * kRate},
  };
  for (const LateLoop& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t intro = static_cast<int64_t>(c.intro.size() / 2);
    const int64_t body = static_cast<int64_t>(c.body.size() / 2);
    const PcmAudio audio = Decoded(IntroThenBodyTwice(c.intro, c.body, c.tailFrames), kRate, 2);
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

// What tells a loop from a near repeat as good at its seam: after the
// loop's start the stream goes on repeating at its length to the end, after
// a phrase of the intro only for as long as the intro lasts.
TEST(LoopFinder, MeasuresHowLongTheStreamGoesOnRepeatingFromAStart) {
  constexpr long kRate = 44100;
  const NearRepeats near = NearlyRepeatingIntro();
  const PcmAudio audio = Decoded(IntroThenBodyTwice(near.intro, near.body, 4 * kRate), kRate, 2);
  const Loops::SpectralFrames frames =
      Loops::MeasureFrames(audio.samples, audio.channels, audio.rate, {}, 0, 1);
  const auto repeats = [&](int64_t lagFrames) {
    return Loops::LagRepeats(frames, std::llround(static_cast<double>(lagFrames) / Loops::kHop),
                             Loops::FramesFor(1.0, kRate), 0.75);
  };
  const int64_t intro = static_cast<int64_t>(near.intro.size() / 2);
  const int64_t body = static_cast<int64_t>(near.body.size() / 2);
  const int64_t fromIntroEnd = intro / Loops::kHop + 4;
  EXPECT_GT(repeats(body).CoverageFrom(fromIntroEnd), 0.9);
  const int64_t lateInTheIntro = intro / Loops::kHop * 3 / 4;
  EXPECT_GT(repeats(8 * near.phrase).CoverageFrom(lateInTheIntro), 0.0);
  EXPECT_LT(repeats(8 * near.phrase).CoverageFrom(lateInTheIntro), 0.2);
  // Nothing follows the stream's last frames.
  EXPECT_EQ(repeats(body).CoverageFrom(frames.count), 0.0);
}

// A long section of the intro heard twice loops as well at its seam as the
// body does, and is five times as long, which the ranking otherwise
// prefers; but after its start the stream repeats at its length only while
// the intro lasts, after the body's to the end. The body's loop comes first.
TEST(LoopFinder, PrefersTheLoopTheStreamGoesOnRepeatingToARepeatInTheIntro) {
  constexpr long kRate = 44100;
  const std::vector<float> section = test_support::synthMusic({.seed = 41}, 40 * kRate + 211);
  std::vector<float> intro = section;
  intro.insert(intro.end(), section.begin(), section.end());
  const std::vector<float> body = test_support::synthMusic({.seed = 43}, 8 * kRate + 77);
  const PcmAudio audio = Decoded(IntroThenBodyTwice(intro, body, kRate), kRate, 2);
  const std::vector<LoopCandidate> loops = Loops::FindLoops(audio);
  ASSERT_FALSE(loops.empty());
  const int64_t bodyFrames = static_cast<int64_t>(body.size() / 2);
  EXPECT_TRUE(loops[0].length == bodyFrames || loops[0].length == 2 * bodyFrames)
      << Loops::FormatCandidate(loops[0]);
  EXPECT_GE(loops[0].start, static_cast<int64_t>(intro.size() / 2));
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

// What a search reads again by seeking is what the decode gave, sample for
// sample, wherever it is read and however much.
TEST(FirstLinkPcm, ReadsAnyPlaceAgainAsTheDecodeGaveIt) {
  const std::vector<uint8_t> bytes = test_support::makeOggFromPcm(
      {.channels = 2, .rate = 44100}, test_support::synthMusic({.seed = 8}, 20 * 44100 + 7));
  const test_support::TempFile file(bytes);
  const PcmAudio whole = Loops::DecodeFirstLink(bytes);
  const std::unique_ptr<Loops::FirstLinkStream> stream =
      Loops::FirstLinkStream::OfFile(file.path());
  std::vector<float> decoded;
  stream->DecodeAll([&](const float* const* planar, int64_t frames) {
    for (int64_t i = 0; i < frames; ++i) {
      for (int c = 0; c < 2; ++c) decoded.push_back(planar[c][i]);
    }
  });
  EXPECT_EQ(decoded, whole.samples);
  ASSERT_EQ(stream->Frames(), whole.Frames());
  const int64_t frames = whole.Frames();
  const struct {
    int64_t first;
    int64_t count;
  } reads[] = {{0, 1000},    {431117, 66000},     {497117, 3000},
               {5, 1},       {frames - 700, 700}, {frames - 100, 5000},
               {-300, 1000}, {123457, 0},         {frames / 2, 4096 * 3 + 17}};
  for (const auto& read : reads) {
    SCOPED_TRACE(read.first);
    const std::vector<float> samples = stream->Read(read.first, read.count);
    ASSERT_EQ(samples.size(), static_cast<size_t>(2 * read.count));
    for (int64_t k = 0; k < read.count; ++k) {
      const int64_t frame = read.first + k;
      for (int c = 0; c < 2; ++c) {
        const float expected = frame >= 0 && frame < frames ? whole.samples[2 * frame + c] : 0.0f;
        ASSERT_EQ(samples[2 * k + c], expected) << "frame " << frame;
      }
    }
  }
}

// The search of a file, which holds its frames and reads its seams again,
// finds what the search of the whole stream in memory finds.
TEST(LoopFinder, FindsInAFileWhatItFindsInTheWholeStream) {
  const std::vector<uint8_t> bytes = test_support::makeOggFromPcm(
      {.channels = 2, .rate = 44100},
      test_support::loopedMusic({.seed = 14}, 4 * 44100 + 9, 10 * 44100 + 3, 27 * 44100));
  const test_support::TempFile file(bytes);
  const std::vector<LoopCandidate> inMemory = Loops::FindLoops(Loops::DecodeFirstLink(bytes));
  const std::vector<LoopCandidate> inFile = Loops::FindLoopsInFile(file.path());
  ASSERT_FALSE(inMemory.empty());
  ASSERT_EQ(inFile.size(), inMemory.size());
  for (size_t i = 0; i < inFile.size(); ++i) {
    EXPECT_EQ(Loops::FormatCandidate(inFile[i]), Loops::FormatCandidate(inMemory[i]));
  }
}

// A stream in memory that counts the frames read from it.
class CountingPcm : public Loops::PcmSource {
 public:
  explicit CountingPcm(const PcmAudio& audio) : FMemory(audio) {}
  long Rate() const override { return FMemory.Rate(); }
  int Channels() const override { return FMemory.Channels(); }
  int64_t Frames() const override { return FMemory.Frames(); }
  void Read(int64_t first, int64_t count, std::span<float> out) override {
    FRead += count;
    FMemory.Read(first, count, out);
  }
  using PcmSource::Read;
  int64_t FramesRead() const { return FRead; }

 private:
  Loops::MemoryPcm FMemory;
  int64_t FRead = 0;
};

// A seam is judged first on the quarter second after both sides of the
// jump, whose waveform and spectrum matches bound its continuity from above;
// only completing it reads the 1.5 s its rhythm needs. The finder leaves
// the rhythm of a seam unread whose bound is below a loop of its length.
TEST(SeamMatch, ReadsTheRhythmOnlyWhenCompletedAndNeverExceedsItsBound) {
  constexpr long kRate = 44100;
  constexpr int64_t kIntro = 3 * kRate + 17;
  constexpr int64_t kBody = 6 * kRate + 5;
  const PcmAudio audio{kRate, 2,
                       test_support::loopedMusic({.seed = 21}, kIntro, kBody, kIntro + 3 * kBody)};
  const Loops::SpectralFrames frames =
      Loops::MeasureFrames(audio.samples, audio.channels, audio.rate, {}, 0, 1);
  const int64_t head = (Loops::FramesFor(0.25, kRate) - 1) * Loops::kHop + Loops::kFrameSize;
  const int64_t reach = Loops::SeamReachAfter(kRate);
  const struct {
    int64_t start;
    int64_t lag;
  } seams[] = {{kIntro, kBody},
               {kIntro + kBody / 3, kBody},
               {kIntro, kBody + 700},
               {kIntro + 9000, kBody / 2},
               {kRate, 2 * kBody}};
  Loops::BandMeter meter(kRate);
  for (const auto& seam : seams) {
    SCOPED_TRACE(testing::Message() << "start " << seam.start << ", lag " << seam.lag);
    CountingPcm source(audio);
    const Loops::SeamContext context{source, frames};
    Loops::SeamMeasure measure(context, meter, seam.start, seam.lag);
    EXPECT_EQ(source.FramesRead(), 2 * head);
    ASSERT_TRUE(measure.Bound().has_value());
    const Loops::SeamMatch match = measure.Complete();
    EXPECT_EQ(source.FramesRead(), 2 * reach);
    EXPECT_EQ(*measure.Bound(), match.waveform * match.spectrum);
    EXPECT_LE(match.Continuity(), *measure.Bound());
  }
}

// What a search holds of a stream besides the file: its frames, about a
// fiftieth of the stream's stereo floats, so that two hours at 44.1 kHz take
// less than 50 MiB; the frames built are as large as that says.
TEST(SpectralFrames, AreACompactCopyOfTheStream) {
  const int64_t twoHours = 2 * 3600 * 44100;
  const int64_t count = (twoHours - Loops::kFrameSize) / Loops::kHop + 1;
  EXPECT_LT(Loops::SpectralFrames::BytesFor(count), int64_t{50} << 20);
  EXPECT_LT(Loops::SpectralFrames::BytesFor(count) * 40, twoHours * 2 * int64_t{sizeof(float)});

  const std::vector<float> pcm = test_support::synthMusic({.seed = 2}, 3 * 44100);
  const Loops::SpectralFrames frames = Loops::MeasureFrames(pcm, 2, 44100, {}, 0, 1);
  EXPECT_EQ(frames.count, (3 * 44100 - Loops::kFrameSize) / Loops::kHop + 1);
  EXPECT_EQ(static_cast<int64_t>(frames.shapes.size() * sizeof(int16_t) +
                                 (frames.silent.size() + 7) / 8 + (frames.faint.size() + 7) / 8),
            Loops::SpectralFrames::BytesFor(frames.count));
}

TEST(FirstLinkPcm, RefusesWhatIsNotAStream) {
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'o', 'g', 'g'};
  EXPECT_THROW(Loops::DecodeFirstLink(text), std::runtime_error);
  EXPECT_THROW(Loops::DecodeFirstLinkOfFile("/nonexistent/loop.ogg"), std::runtime_error);
}

}  // namespace
