/*
 * Compares what follows a loop's start with what follows its end, and refines a rough lag to the
 * sample. AlignLag searches the shifts around the rough lag with one cross-correlation over all
 * channels. MeasureSeam takes WaveformMatch first, then measures both sides with the caller's
 * BandMeter and derives the spectrum and rhythm matches from the same frames. An empty result
 * means that the place cannot be judged, which differs from a match of 0.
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
constexpr double kSpectrumScaleDb = 20.0;
// A neighbourhood quieter than this mean square (-60 dBFS) is not judged.
constexpr double kQuietMeanSquare = 1e-6;
// Onset strength that varies less than this (dB summed over the bands) has
// no beat to compare.
constexpr double kMinOnsetSpread = 20.0;
constexpr int64_t kAlignWindow = 16384;

int64_t WaveformWidth(long rate) {
  return std::max<int64_t>(1, std::llround(kWaveformSeconds * static_cast<double>(rate)));
}

// Sum over every channel of the squares of frames [first, first + count).
std::vector<double> FrameEnergyPrefix(const PcmAudio& audio, int64_t first, int64_t count) {
  std::vector<double> prefix(static_cast<size_t>(count) + 1, 0.0);
  for (int64_t i = 0; i < count; ++i) {
    double energy = 0;
    for (int c = 0; c < audio.channels; ++c) {
      const double x = audio.samples[(first + i) * audio.channels + c];
      energy += x * x;
    }
    prefix[i + 1] = prefix[i] + energy;
  }
  return prefix;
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
  // aa and bb are n times the variance, so the limit is squared and multiplied by n as well. Both
  // sides must vary less than the limit to count as flat; one flat side against a lively one is
  // still compared.
  const double spread = kMinOnsetSpread * kMinOnsetSpread * n;
  if (aa < spread && bb < spread) return std::nullopt;
  // A constant side has no correlation to compute and would divide by zero; it counts as no match.
  return aa == 0 || bb == 0 ? 0.0 : ab / std::sqrt(aa * bb);
}

std::vector<double> OnsetStrength(const std::vector<float>& decibels) {
  const size_t frames = decibels.size() / kBands;
  // The first frame has no predecessor, so n frames give n - 1 onsets. At least one frame is
  // required, or the unsigned size wraps; MeasureSeam passes two or more.
  std::vector<double> onsets(frames - 1);
  for (size_t f = 1; f < frames; ++f) {
    double rise = 0;
    for (int b = 0; b < kBands; ++b) {
      // Only rises count, since a band that fades marks no onset.
      rise += std::max(0.0f, decibels[f * kBands + b] - decibels[(f - 1) * kBands + b]);
    }
    onsets[f - 1] = rise;
  }
  return onsets;
}

}  // namespace

int64_t SeamReachAfter(long rate) {
  // The last frame measured starts the full number of rhythm hops after the seam and still reads
  // kFrameSize samples. At 44.1 kHz the 1.5 s round to 129 hops.
  return std::max(WaveformWidth(rate), FramesFor(kRhythmSeconds, rate) * kHop + kFrameSize);
}

std::optional<int64_t> AlignLag(const PcmAudio& audio, int64_t at, int64_t roughLag,
                                int64_t reach) {
  const int64_t window = kAlignWindow;
  // Long enough to hold the window at each of the 2 * reach + 1 shifts; shift 0 stands for the lag
  // roughLag - reach.
  const int64_t span = window + 2 * reach;
  const int64_t other = at + roughLag - reach;
  if (at < 0 || other < 0 || other + span > audio.Frames()) return std::nullopt;
  // Padding to span is enough: for shifts up to 2 * reach the window ends within span, so the
  // shifts read below do not wrap.
  const size_t size = FftSizeFor(static_cast<size_t>(span));
  RealFft forwardA(size);
  RealFft forwardB(size);
  InverseRealFft inverse(size);
  const std::span<std::complex<float>> products = inverse.Input();
  std::fill(products.begin(), products.end(), std::complex<float>());
  for (int c = 0; c < audio.channels; ++c) {
    const std::span<float> a = forwardA.Input();
    const std::span<float> b = forwardB.Input();
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(b.begin(), b.end(), 0.0f);
    for (int64_t k = 0; k < window; ++k) a[k] = audio.samples[(at + k) * audio.channels + c];
    for (int64_t k = 0; k < span; ++k) b[k] = audio.samples[(other + k) * audio.channels + c];
    forwardA.Run();
    forwardB.Run();
    for (size_t k = 0; k < products.size(); ++k) {
      // The conjugate on A makes output r the sum of a[k] * b[k + r]. Adding the channels here
      // lets one inverse transform serve them all.
      products[k] += std::conj(forwardA.Output()[k]) * forwardB.Output()[k];
    }
  }
  inverse.Run();
  const std::vector<double> energyA = FrameEnergyPrefix(audio, at, window);
  const std::vector<double> energyB = FrameEnergyPrefix(audio, other, span);
  if (energyA.back() <= 0) return std::nullopt;
  int64_t best = -1;
  double bestMatch = 0;
  for (int64_t r = 0; r <= 2 * reach; ++r) {
    const double energy = energyB[r + window] - energyB[r];
    if (energy <= 0) continue;
    // Dividing by the energy under the window keeps a loud passage from winning by level alone.
    // The transform's constant scale stays in the value, which does not alter the ranking.
    const double match = inverse.Output()[r] / std::sqrt(energyA.back() * energy);
    // The first shift with any energy is taken even when its match is negative; on a tie the
    // smaller lag stays.
    if (best < 0 || match > bestMatch) {
      best = r;
      bestMatch = match;
    }
  }
  if (best < 0) return std::nullopt;
  // With roughLag 10000 and reach 600, a best shift of 650 gives the lag 10050.
  return roughLag - reach + best;
}

std::optional<double> WaveformMatch(const PcmAudio& audio, int64_t start, int64_t lag) {
  const int64_t width = WaveformWidth(audio.rate);
  if (start < 0 || start + lag + width > audio.Frames()) return std::nullopt;
  double difference = 0;
  double level = 0;
  const int channels = audio.channels;
  for (int64_t k = 0; k < width; ++k) {
    for (int c = 0; c < channels; ++c) {
      const double played = audio.samples[(start + k) * channels + c];
      const double original = audio.samples[(start + lag + k) * channels + c];
      difference += (played - original) * (played - original);
      // The mean energy of both sides, so swapping them gives the same result.
      level += 0.5 * (played * played + original * original);
    }
  }
  const double samples = static_cast<double>(width * channels);
  if (level / samples < kQuietMeanSquare) return std::nullopt;
  // A copy at half amplitude has a difference of 0.25 and a level of 0.625 per unit of energy, so
  // it scores 1 - sqrt(0.4), about 0.37. The quiet check above also keeps the level from being
  // zero.
  return std::clamp(1.0 - std::sqrt(difference / level), 0.0, 1.0);
}

std::optional<SeamMatch> MeasureSeam(const SeamContext& context, BandMeter& meter, int64_t start,
                                     int64_t lag) {
  const long rate = context.audio.rate;
  if (start < 0 || start + lag + SeamReachAfter(rate) > context.audio.Frames()) {
    return std::nullopt;
  }
  // Comes first because it needs no transform: a place too quiet to judge returns before the
  // costly frames.
  const std::optional<double> waveform = WaveformMatch(context.audio, start, lag);
  if (!waveform) return std::nullopt;
  const int64_t rhythmFrames = FramesFor(kRhythmSeconds, rate);
  const int64_t spectrumFrames = FramesFor(kSpectrumSeconds, rate);
  // One more frame than hops, as onsets are differences between neighbours. It also keeps the
  // shorter spectrum stretch within the arrays.
  const int64_t frames = rhythmFrames + 1;
  std::vector<float> played(static_cast<size_t>(frames) * kBands);
  std::vector<float> original(played.size());
  for (int64_t j = 0; j < frames; ++j) {
    const int64_t first = start + j * kHop;
    // Both sides use the floor of the whole stream, so their decibels compare directly and faint
    // noise does not show as a large difference.
    meter.Measure(context.mono, first, context.frames.floor, {played.data() + j * kBands, kBands});
    meter.Measure(context.mono, first + lag, context.frames.floor,
                  {original.data() + j * kBands, kBands});
  }
  double difference = 0;
  int64_t cells = 0;
  for (int64_t j = 0; j < spectrumFrames; ++j) {
    for (int b = 0; b < kBands; ++b, ++cells) {
      difference += std::abs(played[j * kBands + b] - original[j * kBands + b]);
    }
  }
  SeamMatch match;
  match.waveform = *waveform;
  // A mean difference of 5 dB gives 0.75, and 20 dB or more gives 0.
  match.spectrum = std::clamp(1.0 - difference / cells / kSpectrumScaleDb, 0.0, 1.0);
  const std::optional<double> rhythm = Correlation(OnsetStrength(played), OnsetStrength(original));
  match.rhythm = rhythm ? std::clamp(*rhythm, 0.0, 1.0) : 1.0;
  return match;
}

}  // namespace Loops
