#pragma once
// Windowed-sinc interpolation kernels, one per band of resampling ratios.
//
// A kernel holds the filter for kPhases fractional positions between two
// source frames; positions in between interpolate linearly between the two
// neighbouring phases. Below ratio 1 (the source is stretched) one kernel
// serves all ratios. Above 1 (the source is squeezed) the cutoff must fall
// with the output's Nyquist frequency, so each band of ratios has its own
// wider kernel whose cutoff suits the band's largest ratio: within a band
// the passband ends a few percent early, but nothing aliases.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsound {

struct SincKernel {
  static constexpr int kPhaseBits = 8;
  static constexpr int kPhases = 1 << kPhaseBits;

  int taps = 0;    // a multiple of 8
  int before = 0;  // source frames used before the frame the position falls in
  // For each phase: `taps` coefficients, then `taps` differences to the next
  // phase's coefficients.
  std::vector<float> rows;

  const float* row(uint32_t phase) const { return rows.data() + std::size_t{phase} * 2 * taps; }
};

// Ratios above this are filtered as this one (they alias a little); only an
// output rate far below the source's reaches it.
constexpr double kMaxFilteredRatio = 8.0;

// Taps at ratio 1; at ratio r a kernel has about r times as many, rounded up
// to whole vectors of 8.
constexpr int kBaseTaps = 48;
constexpr int KernelTaps(double ratio) {
  const double wanted = kBaseTaps * ratio;
  int taps = static_cast<int>(wanted);
  if (taps < wanted) ++taps;
  return (taps + 7) / 8 * 8;
}

// The widest kernel looks this many frames before and after a position.
constexpr int kMaxKernelReach = KernelTaps(kMaxFilteredRatio) / 2;

// The kernel for source frames per output frame `ratio`. Builds it on first
// use (which allocates: never call it on the audio thread); the result lives
// until the program ends.
const SincKernel& KernelForRatio(double ratio);

}  // namespace dsound
