#pragma once
// The mixer's inner loops: one voice's frames, resampled or copied, scaled by
// its gains and added to the mix. Planar float in, planar float out.
//
// Positions are 32.32 fixed point in source frames, relative to the first
// element of the input arrays. The caller guarantees that every input
// element a kernel touches exists: from (position >> 32) - before up to
// (last position >> 32) + taps - before - 1.

#include <cstdint>

#include "platform/dsound/mix/gain_law.h"
#include "platform/dsound/mix/sinc_kernel.h"

namespace dsound {

struct PlanarInput {
  const float* left;
  const float* right;  // null for a mono source
};

struct PlanarMix {
  float* left;
  float* right;  // may be null for a mono source: its one channel goes to left only
};

// Output frame i takes the input at position + i * step, interpolated. A
// stereo input needs a kernel laid out WithDifferences or ExactPhases; an
// ExactPhases kernel filters each position as if it lay on the nearest of its
// fractions.
void ResampleAdd(const SincKernel& kernel, PlanarInput input, uint64_t position, uint64_t step,
                 uint32_t count, StereoGain gain, PlanarMix mix);

// Output frame i takes input frame first + i as it is.
void CopyAdd(PlanarInput input, uint32_t first, uint32_t count, StereoGain gain, PlanarMix mix);

}  // namespace dsound
