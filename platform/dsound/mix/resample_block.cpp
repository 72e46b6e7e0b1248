#include "platform/dsound/mix/resample_block.h"

#include <cstring>

#include "platform/dsound/mix/vector_clones.h"

// The dot products dominate the mixer's cost. They are written with the
// compiler's vector types and built in vector clones.

namespace dsound {
namespace {

// Eight lanes; without AVX the compiler splits them into two SSE halves.
// Such vectors are passed differently with and without AVX, so the helpers
// are always inlined (also without optimisation): no vector ever crosses a
// call between the AVX clone and code built without it.
#pragma GCC diagnostic ignored "-Wpsabi"
#define ZELK_INLINE inline __attribute__((always_inline))
using Float8 = float __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

ZELK_INLINE Float8 Load8(const float* p) {
  Float8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

ZELK_INLINE float Sum8(Float8 v) {
  const Float4 half =
      __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
  const Float4 quarter = half + __builtin_shufflevector(half, half, 2, 3, 0, 1);
  return quarter[0] + quarter[1];
}

// One output's coefficients, between a phase's row and the next phase's.
struct Tap {
  const float* base;
  const float* second;  // the differences to the next phase's row, or (compact) that row
  float blend;

  // For the WithDifferences layout.
  ZELK_INLINE Float8 at(int j) const { return Load8(base + j) + blend * Load8(second + j); }
};

// How a position's fraction splits into a phase and the blend towards the
// next phase, for one kernel.
class PhaseSplit {
 public:
  explicit PhaseSplit(const SincKernel& kernel)
      : kernel_(kernel),
        shift_(32 - kernel.phaseBits),
        mask_((uint64_t{1} << shift_) - 1),
        scale_(1.0f / static_cast<float>(uint64_t{1} << shift_)) {}

  // A kernel with a single phase shifts the whole fraction out.
  ZELK_INLINE Tap at(uint64_t position) const {
    const uint64_t fraction = position & 0xFFFFFFFFu;
    const float* row = kernel_.row(static_cast<uint32_t>(fraction >> shift_));
    return {row, row + kernel_.taps, static_cast<float>(fraction & mask_) * scale_};
  }

 private:
  const SincKernel& kernel_;
  int shift_;
  uint64_t mask_;
  float scale_;
};

// One output's coefficients in an ExactPhases kernel: a row as it is.
struct ExactTap {
  const float* row;

  ZELK_INLINE Float8 at(int j) const { return Load8(row + j); }
};

// The nearest of an ExactPhases kernel's rows; the extra last row takes the
// fractions nearer to the next frame.
class ExactSplit {
 public:
  explicit ExactSplit(const SincKernel& kernel) : kernel_(kernel) {}

  ZELK_INLINE ExactTap at(uint64_t position) const {
    const uint64_t fraction = position & 0xFFFFFFFFu;
    const uint64_t nearest = (fraction * kernel_.exactPhases + 0x80000000u) >> 32;
    return {kernel_.row(static_cast<uint32_t>(nearest))};
  }

 private:
  const SincKernel& kernel_;
};

// Both channels through one output's coefficients. Two accumulators per
// channel halve the chain of dependent multiply-adds, which otherwise bounds
// the loop rather than the loads do.
template <class Split>
ZELK_INLINE void StereoLoop(const SincKernel& kernel, Split split, PlanarInput input,
                            uint64_t position, uint64_t step, uint32_t count, StereoGain gain,
                            PlanarMix mix) {
  const int taps = kernel.taps;
  for (uint32_t i = 0; i < count; ++i, position += step) {
    const auto tap = split.at(position);
    const int64_t first = static_cast<int64_t>(position >> 32) - kernel.before;
    const float* left = input.left + first;
    const float* right = input.right + first;
    Float8 left0{}, left1{}, right0{}, right1{};
    int j = 0;
    for (; j + 16 <= taps; j += 16) {
      const Float8 c0 = tap.at(j);
      const Float8 c1 = tap.at(j + 8);
      left0 += c0 * Load8(left + j);
      right0 += c0 * Load8(right + j);
      left1 += c1 * Load8(left + j + 8);
      right1 += c1 * Load8(right + j + 8);
    }
    if (j < taps) {
      const Float8 c = tap.at(j);
      left0 += c * Load8(left + j);
      right0 += c * Load8(right + j);
    }
    mix.left[i] += gain.left * Sum8(left0 + left1);
    mix.right[i] += gain.right * Sum8(right0 + right1);
  }
}

ZELK_VECTOR_CLONES
void ResampleStereoAdd(const SincKernel& kernel, PlanarInput input, uint64_t position,
                       uint64_t step, uint32_t count, StereoGain gain, PlanarMix mix) {
  StereoLoop(kernel, PhaseSplit(kernel), input, position, step, count, gain, mix);
}

ZELK_VECTOR_CLONES
void ResampleStereoExactAdd(const SincKernel& kernel, PlanarInput input, uint64_t position,
                            uint64_t step, uint32_t count, StereoGain gain, PlanarMix mix) {
  StereoLoop(kernel, ExactSplit(kernel), input, position, step, count, gain, mix);
}

// One channel through an exact row, with two accumulators; its one sum
// feeds both sides (or the left only when there is no right).
ZELK_VECTOR_CLONES
void ResampleMonoExactAdd(const SincKernel& kernel, const float* input, uint64_t position,
                          uint64_t step, uint32_t count, StereoGain gain, PlanarMix mix) {
  const int taps = kernel.taps;
  const ExactSplit split(kernel);
  for (uint32_t i = 0; i < count; ++i, position += step) {
    const ExactTap tap = split.at(position);
    const float* samples = input + (static_cast<int64_t>(position >> 32) - kernel.before);
    Float8 sum0{}, sum1{};
    int j = 0;
    for (; j + 16 <= taps; j += 16) {
      sum0 += tap.at(j) * Load8(samples + j);
      sum1 += tap.at(j + 8) * Load8(samples + j + 8);
    }
    if (j < taps) sum0 += tap.at(j) * Load8(samples + j);
    const float sum = Sum8(sum0 + sum1);
    mix.left[i] += gain.left * sum;
    if (mix.right != nullptr) mix.right[i] += gain.right * sum;
  }
}

// One channel against a phase's row and against the second row (the
// differences to the next phase's, or the next phase's own) on their own,
// blended once at the end: two multiply-adds for eight taps and no blend of
// the coefficients, with two accumulators for each. Its one sum feeds both
// sides (or the left only when there is no right).
ZELK_VECTOR_CLONES
void ResampleMonoAdd(const SincKernel& kernel, const float* input, uint64_t position, uint64_t step,
                     uint32_t count, StereoGain gain, PlanarMix mix) {
  const int taps = kernel.taps;
  const bool compact = kernel.layout == KernelLayout::Compact;
  const PhaseSplit split(kernel);
  for (uint32_t i = 0; i < count; ++i, position += step) {
    const Tap tap = split.at(position);
    const float* samples = input + (static_cast<int64_t>(position >> 32) - kernel.before);
    Float8 base0{}, second0{}, base1{}, second1{};
    int j = 0;
    for (; j + 16 <= taps; j += 16) {
      const Float8 x0 = Load8(samples + j);
      const Float8 x1 = Load8(samples + j + 8);
      base0 += Load8(tap.base + j) * x0;
      second0 += Load8(tap.second + j) * x0;
      base1 += Load8(tap.base + j + 8) * x1;
      second1 += Load8(tap.second + j + 8) * x1;
    }
    if (j < taps) {
      const Float8 x = Load8(samples + j);
      base0 += Load8(tap.base + j) * x;
      second0 += Load8(tap.second + j) * x;
    }
    const Float8 base = base0 + base1;
    const Float8 second = second0 + second1;
    const Float8 difference = compact ? second - base : second;
    const float sum = Sum8(base + tap.blend * difference);
    mix.left[i] += gain.left * sum;
    if (mix.right != nullptr) mix.right[i] += gain.right * sum;
  }
}

}  // namespace

void ResampleAdd(const SincKernel& kernel, PlanarInput input, uint64_t position, uint64_t step,
                 uint32_t count, StereoGain gain, PlanarMix mix) {
  if (kernel.layout == KernelLayout::ExactPhases) {
    if (input.right != nullptr) {
      ResampleStereoExactAdd(kernel, input, position, step, count, gain, mix);
    } else {
      ResampleMonoExactAdd(kernel, input.left, position, step, count, gain, mix);
    }
  } else if (input.right != nullptr) {
    ResampleStereoAdd(kernel, input, position, step, count, gain, mix);
  } else {
    ResampleMonoAdd(kernel, input.left, position, step, count, gain, mix);
  }
}

void CopyAdd(PlanarInput input, uint32_t first, uint32_t count, StereoGain gain, PlanarMix mix) {
  const float* left = input.left + first;
  if (mix.right == nullptr) {
#pragma omp simd
    for (uint32_t i = 0; i < count; ++i) mix.left[i] += gain.left * left[i];
    return;
  }
  const float* right = (input.right != nullptr ? input.right : input.left) + first;
#pragma omp simd
  for (uint32_t i = 0; i < count; ++i) {
    mix.left[i] += gain.left * left[i];
    mix.right[i] += gain.right * right[i];
  }
}

}  // namespace dsound
