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

// sums[L] = sum over f of Shape(f) . Shape(f + L), for L in [0, count).
std::vector<double> DiagonalSums(const SpectralFrames& frames);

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

// The stretches at least `minFrames` long over which the similarity of frame
// f and f + lag, averaged over `smoothFrames`, stays at or above `threshold`;
// longest first.
std::vector<RepeatRun> RepeatRuns(const SpectralFrames& frames, int64_t lag, int64_t smoothFrames,
                                  double threshold, int64_t minFrames);

}  // namespace Loops
