/*
 * Finds the distances (lags) at which a stream's spectral frames repeat, and where along the
 * stream each such repeat holds. DiagonalSums scores every lag of a range at once through an FFT,
 * and ProminentLags picks the lags whose scores stand out from those around them. LagRepeats then
 * compares the frames of one lag pair by pair and keeps a yes or no for each pair. Runs and
 * CoverageFrom read that stored result and compare nothing again.
 */
#include "player/loops/repeat_lags.h"

#include <algorithm>

#include "player/loops/fft_plan.h"

namespace Loops {
namespace {

// A lag's neighbourhood for its prominence: the diagonals from kNearFrames to
// kFarFrames away on either side; closer ones share its peak.
constexpr int64_t kNearFrames = 4;
constexpr int64_t kFarFrames = 40;

// The sums of DiagonalSums cover fewer pairs as the lag grows, so they are judged against nearby
// lags, not across the whole range. Up to 37 diagonals on either side are averaged; at lag 10 the
// lower side has only 7 (lags 0 to 6).
double Prominence(const std::vector<double>& sums, int64_t lag) {
  const int64_t size = static_cast<int64_t>(sums.size());
  double around = 0;
  int64_t count = 0;
  for (int64_t d = kNearFrames; d <= kFarFrames; ++d) {
    for (const int64_t at : {lag - d, lag + d}) {
      if (at < 0 || at >= size) continue;
      around += sums[at];
      ++count;
    }
  }
  return count == 0 ? sums[lag] : sums[lag] - around / count;
}

bool PeakOfItsNeighbourhood(const std::vector<double>& sums, int64_t lag) {
  const int64_t size = static_cast<int64_t>(sums.size());
  for (int64_t at = std::max<int64_t>(0, lag - kNearFrames);
       at <= std::min(size - 1, lag + kNearFrames); ++at) {
    // Of equal sums the earliest wins, so a flat top over lags 100 to 103 gives just lag 100.
    if (sums[at] > sums[lag] || (sums[at] == sums[lag] && at < lag)) return false;
  }
  return true;
}

}  // namespace

std::vector<double> DiagonalSums(const SpectralFrames& frames, int64_t first, int64_t end) {
  first = std::clamp<int64_t>(first, 0, frames.count);
  // Clamped from first up, so a reversed range becomes an empty one.
  end = std::clamp<int64_t>(end, first, frames.count);
  const size_t count = static_cast<size_t>(end - first);
  if (count == 0) return {};
  // The zeros after the frames keep the circular correlation from wrapping the end of the range
  // onto its start.
  const size_t size = FftSizeFor(2 * count);
  // Each band's power spectrum, summed; the forward transform goes before
  // the inverse is made, so that a long stream's two never take memory at once.
  std::vector<double> power(size / 2 + 1, 0.0);
  {
    RealFft forward(size);
    for (int b = 0; b < kBands; ++b) {
      const std::span<float> input = forward.Input();
      std::fill(input.begin(), input.end(), 0.0f);
      // The bands of a frame lie side by side, so one band is read in steps of kBands.
      const int16_t* shapes = frames.shapes.data() + static_cast<size_t>(first) * kBands + b;
#pragma omp simd
      for (size_t f = 0; f < count; ++f) input[f] = shapes[f * kBands] / kShapeScale;
      forward.Run();
      const std::span<const std::complex<float>> bins = forward.Output();
      double* __restrict sums = power.data();
      const std::complex<float>* __restrict bin = bins.data();
#pragma omp simd
      // The inverse of a power spectrum is the autocorrelation, and the transform is linear, so
      // adding the bands here lets a single inverse serve them all.
      for (size_t k = 0; k < bins.size(); ++k) sums[k] += Power(bin[k]);
    }
  }
  InverseRealFft inverse(size);
  const std::span<std::complex<float>> spectrum = inverse.Input();
  for (size_t k = 0; k < spectrum.size(); ++k) spectrum[k] = static_cast<float>(power[k]);
  power = {};
  inverse.Run();
  std::vector<double> sums(count);
  const std::span<const float> output = inverse.Output();
  for (size_t lag = 0; lag < count; ++lag) sums[lag] = output[lag] / static_cast<double>(size);
  return sums;
}

std::vector<int64_t> ProminentLags(const std::vector<double>& sums, int64_t minLag, int64_t maxLag,
                                   double minProminence, size_t count) {
  std::vector<std::pair<double, int64_t>> peaks;
  // With no sums this becomes -1 and the loop does not run.
  maxLag = std::min(maxLag, static_cast<int64_t>(sums.size()) - 1);
  for (int64_t lag = std::max<int64_t>(minLag, 0); lag <= maxLag; ++lag) {
    if (!PeakOfItsNeighbourhood(sums, lag)) continue;
    const double prominence = Prominence(sums, lag);
    if (prominence >= minProminence) peaks.emplace_back(prominence, lag);
  }
  std::sort(peaks.begin(), peaks.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<int64_t> lags;
  for (size_t i = 0; i < peaks.size() && i < count; ++i) lags.push_back(peaks[i].second);
  return lags;
}

LagRepeats::LagRepeats(const SpectralFrames& frames, int64_t lag, int64_t smoothFrames,
                       double threshold)
    : FLag(lag) {
  // Pair f is frames f and f + lag, so a lag of frames.count or more leaves no pairs.
  const int64_t pairs = lag <= 0 ? 0 : std::max<int64_t>(0, frames.count - lag);
  // Prefix sums of the similarity of the pairs that are judged, and of their
  // number, for the moving average.
  std::vector<double> similarity(static_cast<size_t>(pairs) + 1, 0.0);
  std::vector<int32_t> judged(static_cast<size_t>(pairs) + 1, 0);
  for (int64_t f = 0; f < pairs; ++f) {
    // A pair is left out only when both frames are faint; sound against silence still counts as a
    // mismatch or match.
    const bool silence = frames.faint[f] && frames.faint[f + lag];
    similarity[f + 1] =
        similarity[f] + (silence ? 0.0 : Similarity(frames.Shape(f), frames.Shape(f + lag)));
    judged[f + 1] = judged[f] + (silence ? 0 : 1);
  }
  // The window is centred on the pair: smoothFrames 4 or 5 both give half 2 and five pairs, cut to
  // three at pair 0.
  const int64_t half = smoothFrames / 2;
  FRepeats.assign(static_cast<size_t>(pairs), false);
  for (int64_t f = 0; f < pairs; ++f) {
    const int64_t from = std::max<int64_t>(0, f - half);
    const int64_t to = std::min(pairs, f + half + 1);
    const int32_t count = judged[to] - judged[from];
    // Silence throughout goes on with the repeat it lies in, or with none.
    FRepeats[f] = count == 0 ? f > 0 && FRepeats[f - 1]
                             : (similarity[to] - similarity[from]) / count >= threshold;
  }
  // Counts the repeating pairs from f to the end; the extra last entry stays 0 and starts the sum.
  FRepeatsAfter.assign(static_cast<size_t>(pairs) + 1, 0);
  for (int64_t f = pairs - 1; f >= 0; --f) {
    FRepeatsAfter[f] = FRepeatsAfter[f + 1] + (FRepeats[f] ? 1 : 0);
  }
}

std::vector<RepeatRun> LagRepeats::Runs(int64_t minFrames) const {
  const int64_t pairs = static_cast<int64_t>(FRepeats.size());
  std::vector<RepeatRun> runs;
  int64_t runFirst = -1;
  // The step at f == pairs closes a run that reaches the end: with pairs 3 to 5 of 6 repeating, it
  // is stored there as [3, 6).
  for (int64_t f = 0; f <= pairs; ++f) {
    const bool matches = f < pairs && FRepeats[f];
    if (matches && runFirst < 0) runFirst = f;
    if (!matches && runFirst >= 0) {
      if (f - runFirst >= minFrames) runs.push_back({FLag, runFirst, f});
      runFirst = -1;
    }
  }
  std::sort(runs.begin(), runs.end(),
            [](const RepeatRun& a, const RepeatRun& b) { return a.Frames() > b.Frames(); });
  return runs;
}

double LagRepeats::CoverageFrom(int64_t frame) const {
  const int64_t pairs = static_cast<int64_t>(FRepeats.size());
  frame = std::clamp<int64_t>(frame, 0, pairs);
  // Nothing is left to cover, and the division below would be by zero. Otherwise, 3 repeats among
  // the last 4 pairs give 0.75.
  if (frame == pairs) return 0.0;
  return static_cast<double>(FRepeatsAfter[frame]) / static_cast<double>(pairs - frame);
}

}  // namespace Loops
