#pragma once
// The mixer's kernels before they were designed per pair of rates, kept as a
// candidate so that the cost of the sharper kernels is measured against them
// in the same run: 48 taps at ratio 1, a cutoff at 0.46 of the lower rate, a
// Kaiser window of beta 12, 256 phases, one kernel per 5 % band of ratios.

#include <cstdint>

#include "platform/dsound/mix/sinc_kernel.h"

namespace mixer_bench {

const dsound::SincKernel& PreviousKernelForRatio(double ratio);

// Today's kernel design cut to coarser bands, as the mixer used it before its
// kernels followed the ratio more closely: bands of ratios 1 % wide and
// pass-band edges on a grid of 0.005 (104 taps instead of 96 at ratio 1.5).
const dsound::SincKernel& CoarseBandKernelForRates(uint32_t sourceRate, uint32_t outputRate);

}  // namespace mixer_bench
