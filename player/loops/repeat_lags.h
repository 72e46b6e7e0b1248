#pragma once
// Where a stream repeats itself, at the resolution of its spectral frames:
// a lag of L frames repeats where frame f sounds like frame f + L for a long
// stretch of f, which shows as a diagonal line in the frames' self-similarity.
// The sum along each diagonal comes from one autocorrelation of the frame
// shapes (through FFTs), so every lag is scored at once.

#include <cstdint>
#include <vector>

#include "player/loops/spectral_frames.h"

namespace Loops {

// sums[L] = sum over f of Shape(f) . Shape(f + L), for L in [0, end - first),
// f and f + L both in the frames [first, end): a part of the stream alone,
// so that a repeat heard only late in a long stream counts as much there as
// a repeat of the same length anywhere.
std::vector<double> DiagonalSums(const SpectralFrames& frames, int64_t first, int64_t end);

// Lags in [minLag, maxLag] whose diagonal stands out from the diagonals near
// it by at least `minProminence` (about that many frames of a close match),
// at most `count`, most prominent first.
std::vector<int64_t> ProminentLags(const std::vector<double>& sums, int64_t minLag, int64_t maxLag,
                                   double minProminence, size_t count);

// A stretch of frames [first, end) that each sound like the frame `lag` later.
struct RepeatRun {
  int64_t lag = 0;
  int64_t first = 0;
  int64_t end = 0;
  int64_t Frames() const { return end - first; }
};

// How frame f sounds against frame f + lag along the whole stream: f repeats
// where the similarity averaged over a second or so stays at or above a
// threshold. Pairs of faint frames are neither a match nor a mismatch:
// sparse music repeats across its gaps.
class LagRepeats {
 public:
  LagRepeats(const SpectralFrames& frames, int64_t lag, int64_t smoothFrames, double threshold);

  // The stretches at least `minFrames` long that repeat, longest first.
  std::vector<RepeatRun> Runs(int64_t minFrames) const;
  // The share of the frames from `frame` to the last with a frame `lag`
  // later that repeat: near 1 where the stream goes on repeating at this
  // lag to its end, as after a loop's start, small for a passing likeness.
  double CoverageFrom(int64_t frame) const;

 private:
  int64_t FLag;
  // repeatsAfter[f]: how many frames from f on repeat.
  std::vector<int32_t> FRepeatsAfter;
  std::vector<bool> FRepeats;
};

}  // namespace Loops
