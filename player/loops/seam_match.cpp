/*
 * Scores how well the music after a loop's jump back to its start matches what the stream plays
 * past the loop's end, and refines a rough lag to the sample. The refinement correlates a window
 * with a wider span through FFTs, then normalises each offset by its energy. The score comes in
 * two steps that share mono mixes and band spectra: the constructor of SeamMeasure reads a short
 * head of both sides and sets a bound, and Complete reads on from there and adds the rhythm.
 * MeasureSeam runs both steps and stops early where there is no bound.
 */
#include "player/loops/seam_match.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "player/loops/fft_plan.h"

namespace Loops {
namespace {

constexpr double kWaveformSeconds = 0.050;
constexpr double kSpectrumSeconds = 0.250;
constexpr double kRhythmSeconds = 1.5;
// A mean band difference of this many dB or more scores 0; 5 dB scores 0.75.
constexpr double kSpectrumScaleDb = 20.0;
// A neighbourhood quieter than this mean square (-60 dBFS) is not judged.
constexpr double kQuietMeanSquare = 1e-6;
// Onset strength that varies less than this (dB summed over the bands) has
// no beat to compare.
constexpr double kMinOnsetSpread = 20.0;
constexpr int64_t kAlignWindow = 16384;

// At least 1, so that the mean over the width never divides by zero; 2400 samples at 48 kHz.
int64_t WaveformWidth(long rate) {
  return std::max<int64_t>(1, std::llround(kWaveformSeconds * static_cast<double>(rate)));
}

// Sum over every channel of the squares of the interleaved frames, from the first on.
std::vector<double> FrameEnergyPrefix(std::span<const float> samples, int channels) {
  // One entry more than there are frames, so the energy of frames [i, j) is prefix[j] - prefix[i],
  // whatever the window's length.
  const size_t count = samples.size() / static_cast<size_t>(channels);
  std::vector<double> prefix(count + 1, 0.0);
  for (size_t i = 0; i < count; ++i) {
    double energy = 0;
    for (int c = 0; c < channels; ++c) {
      const double x = samples[i * channels + c];
      energy += x * x;
    }
    prefix[i + 1] = prefix[i] + energy;
  }
  return prefix;
}

// The waveform match of the first `width` frames of two interleaved spans.
std::optional<double> WaveformMatchOf(std::span<const float> played,
                                      std::span<const float> original, int channels,
                                      int64_t width) {
  double difference = 0;
  double level = 0;
  const size_t samples = static_cast<size_t>(width * channels);
  for (size_t i = 0; i < samples; ++i) {
    const double p = played[i];
    const double o = original[i];
    difference += (p - o) * (p - o);
    // The mean of both sides' energies, so swapping the sides changes nothing. With o = 0.9 p the
    // ratio is 0.01 / 0.905, its root about 0.105 and the match about 0.895.
    level += 0.5 * (p * p + o * o);
  }
  // Must come before the division below: past it, level is above zero.
  if (level / static_cast<double>(samples) < kQuietMeanSquare) return std::nullopt;
  return std::clamp(1.0 - std::sqrt(difference / level), 0.0, 1.0);
}

// Pearson correlation; nullopt when both sides are flat.
std::optional<double> Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double meanA = 0, meanB = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    meanA += a[i] / n;
    meanB += b[i] / n;
  }
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - meanA) * (b[i] - meanB);
    aa += (a[i] - meanA) * (a[i] - meanA);
    bb += (b[i] - meanB) * (b[i] - meanB);
  }
  const double spread = kMinOnsetSpread * kMinOnsetSpread * n;
  // One flat side is not enough to give up: a beat against no beat is a mismatch, and an entirely
  // constant side scores 0 below.
  if (aa < spread && bb < spread) return std::nullopt;
  return aa == 0 || bb == 0 ? 0.0 : ab / std::sqrt(aa * bb);
}

// Needs at least one frame, and gives one value fewer than there are frames. Falling bands add
// nothing: one band up 6 dB and another down 10 dB make a rise of 6, so a decaying note is no
// onset.
std::vector<double> OnsetStrength(const std::vector<float>& decibels) {
  const size_t frames = decibels.size() / kBands;
  std::vector<double> onsets(frames - 1);
  for (size_t f = 1; f < frames; ++f) {
    double rise = 0;
    for (int b = 0; b < kBands; ++b) {
      rise += std::max(0.0f, decibels[f * kBands + b] - decibels[(f - 1) * kBands + b]);
    }
    onsets[f - 1] = rise;
  }
  return onsets;
}

}  // namespace

// Onsets compare neighbours, so the rhythm takes one frame more than its hops, and the last starts
// at FramesFor * kHop and needs kFrameSize samples. At 48 kHz that is 141 * 512 + 2048 = 74240.
int64_t SeamReachAfter(long rate) {
  return std::max(WaveformWidth(rate), FramesFor(kRhythmSeconds, rate) * kHop + kFrameSize);
}

std::optional<int64_t> AlignLag(PcmSource& source, int64_t at, int64_t roughLag, int64_t reach) {
  const int64_t window = kAlignWindow;
  const int64_t span = window + 2 * reach;
  const int64_t other = at + roughLag - reach;
  // The far span's end also covers the near window, as long as roughLag + reach is not negative.
  if (at < 0 || other < 0 || other + span > source.Frames()) return std::nullopt;
  const int channels = source.Channels();
  const std::vector<float> near = source.Read(at, window);
  const std::vector<float> far = source.Read(other, span);
  const size_t size = FftSizeFor(static_cast<size_t>(span));
  RealFft forwardA(size);
  RealFft forwardB(size);
  InverseRealFft inverse(size);
  const std::span<std::complex<float>> products = inverse.Input();
  std::fill(products.begin(), products.end(), std::complex<float>());
  for (int c = 0; c < channels; ++c) {
    const std::span<float> a = forwardA.Input();
    const std::span<float> b = forwardB.Input();
    // Zeros fill what the window and the span leave of the transform. As k + r stays below span
    // for every offset r tried, no product wraps round.
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    for (int64_t k = 0; k < window; ++k) a[k] = near[k * channels + c];
    for (int64_t k = 0; k < span; ++k) b[k] = far[k * channels + c];
    forwardA.Run();
    forwardB.Run();
    for (size_t k = 0; k < products.size(); ++k) {
      // The conjugate on the near side makes output r the sum of near[k] * far[k + r]. Adding the
      // channels up here lets one inverse transform serve them all.
      products[k] += std::conj(forwardA.Output()[k]) * forwardB.Output()[k];
    }
  }
  inverse.Run();
  const std::vector<double> energyA = FrameEnergyPrefix(near, channels);
  const std::vector<double> energyB = FrameEnergyPrefix(far, channels);
  if (energyA.back() <= 0) return std::nullopt;
  int64_t best = -1;
  double bestMatch = 0;
  for (int64_t r = 0; r <= 2 * reach; ++r) {
    // Without this the loudest stretch of the far span would win rather than the most alike.
    const double energy = energyB[r + window] - energyB[r];
    if (energy <= 0) continue;
    const double match = inverse.Output()[r] / std::sqrt(energyA.back() * energy);
    // The test for best < 0 accepts a first match that is negative; on a tie the smaller lag
    // stays.
    if (best < 0 || match > bestMatch) {
      best = r;
      bestMatch = match;
    }
  }
  if (best < 0) return std::nullopt;
  // Offset reach is roughLag itself: with reach 512, a best of 500 means 12 samples less.
  return roughLag - reach + best;
}

std::optional<double> WaveformMatch(PcmSource& source, int64_t start, int64_t lag) {
  const int64_t width = WaveformWidth(source.Rate());
  if (start < 0 || start + lag + width > source.Frames()) return std::nullopt;
  return WaveformMatchOf(source.Read(start, width), source.Read(start + lag, width),
                         source.Channels(), width);
}

namespace {

// The samples after each side of the jump that the waveform and spectrum
// matches read.
int64_t SeamHead(long rate) {
  // The last spectrum frame starts one hop short of FramesFor hops, so at 48 kHz the head is 22 *
  // 512 + 2048 = 13312 samples.
  return std::max(WaveformWidth(rate), (FramesFor(kSpectrumSeconds, rate) - 1) * kHop + kFrameSize);
}

void Append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

// Holds the context and the meter by reference, so both must outlive it. Every early return leaves
// FBound empty.
SeamMeasure::SeamMeasure(const SeamContext& context, BandMeter& meter, int64_t start, int64_t lag)
    : FContext(context), FMeter(meter), FStart(start), FLag(lag) {
  PcmSource& source = context.source;
  const long rate = source.Rate();
  // Asks for the whole rhythm reach though only the head is read now, so Complete can read on
  // without a check of its own.
  if (start < 0 || start + lag + SeamReachAfter(rate) > source.Frames()) return;
  const int channels = source.Channels();
  const int64_t head = SeamHead(rate);
  const std::vector<float> played = source.Read(start, head);
  const std::vector<float> original = source.Read(start + lag, head);
  const std::optional<double> waveform =
      WaveformMatchOf(played, original, channels, WaveformWidth(rate));
  if (!waveform) return;
  FPlayedMono = MonoMix(played, channels);
  FOriginalMono = MonoMix(original, channels);
  const int64_t spectrumFrames = FramesFor(kSpectrumSeconds, rate);
  MeasureFrames(0, spectrumFrames);
  double difference = 0;
  int64_t cells = 0;
  for (int64_t j = 0; j < spectrumFrames; ++j) {
    for (int b = 0; b < kBands; ++b, ++cells) {
      difference += std::abs(FPlayedBands[j * kBands + b] - FOriginalBands[j * kBands + b]);
    }
  }
  FMatch.waveform = *waveform;
  FMatch.spectrum = std::clamp(1.0 - difference / cells / kSpectrumScaleDb, 0.0, 1.0);
  FBound = FMatch.waveform * FMatch.spectrum;
}

void SeamMeasure::MeasureFrames(int64_t first, int64_t end) {
  const double floor = FContext.frames.floor;
  // Growing keeps the frames before `first`, so Complete adds to the spectra the constructor
  // measured.
  FPlayedBands.resize(static_cast<size_t>(end) * kBands);
  FOriginalBands.resize(FPlayedBands.size());
  for (int64_t j = first; j < end; ++j) {
    FMeter.Measure(FPlayedMono, j * kHop, floor, {FPlayedBands.data() + j * kBands, kBands});
    FMeter.Measure(FOriginalMono, j * kHop, floor, {FOriginalBands.data() + j * kBands, kBands});
  }
}

// Relies on the mixes holding exactly the head: the rest is appended at the sample where it ends,
// which keeps frame j at j * kHop.
SeamMatch SeamMeasure::Complete() {
  PcmSource& source = FContext.source;
  const long rate = source.Rate();
  const int channels = source.Channels();
  const int64_t head = SeamHead(rate);
  const int64_t rest = SeamReachAfter(rate) - head;
  // The original side first: the source stands at its head's end.
  const std::vector<float> originalRest = source.Read(FStart + FLag + head, rest);
  const std::vector<float> playedRest = source.Read(FStart + head, rest);
  Append(FOriginalMono, MonoMix(originalRest, channels));
  Append(FPlayedMono, MonoMix(playedRest, channels));
  const int64_t rhythmFrames = FramesFor(kRhythmSeconds, rate);
  // Frames the constructor measured lay wholly inside the head, so the longer mixes would not
  // change them.
  MeasureFrames(FramesFor(kSpectrumSeconds, rate), rhythmFrames + 1);
  const std::optional<double> rhythm =
      Correlation(OnsetStrength(FPlayedBands), OnsetStrength(FOriginalBands));
  // A negative correlation counts as no match. Staying within 0 and 1 keeps the continuity at or
  // below the bound.
  FMatch.rhythm = rhythm ? std::clamp(*rhythm, 0.0, 1.0) : 1.0;
  return FMatch;
}

std::optional<SeamMatch> MeasureSeam(const SeamContext& context, BandMeter& meter, int64_t start,
                                     int64_t lag) {
  SeamMeasure seam(context, meter, start, lag);
  if (!seam.Bound()) return std::nullopt;
  return seam.Complete();
}

}  // namespace Loops
