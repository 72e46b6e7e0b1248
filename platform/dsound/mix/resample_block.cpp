#include "platform/dsound/mix/resample_block.h"

#include <algorithm>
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

// An aligned load that the compiler must not repeat: left to itself it loads a
// coefficient again for every output that shares it.
ZELK_INLINE Float8 LoadOnce8(const float* p) {
  return *reinterpret_cast<const volatile Float8*>(p);
}

ZELK_INLINE float Sum8(Float8 v) {
  const Float4 half =
      __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
  const Float4 quarter = half + __builtin_shufflevector(half, half, 2, 3, 0, 1);
  return quarter[0] + quarter[1];
}

// Pairs of halves summed: [quarter(0) quarter(2) | quarter(1) quarter(3)]
// of the four vectors whose halves a and b hold.
ZELK_INLINE Float8 QuarterSums(Float8 a, Float8 b) {
  return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13) +
         __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Sum8 of each of eight vectors at once, with the same additions in the same
// order: element k of the result is Sum8(v[k]), to the bit.
ZELK_INLINE Float8 Sum8Each(const Float8* v) {
  // Halves added: [half(2k) | half(2k + 1)].
  Float8 halves[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    halves[k] = __builtin_shufflevector(v[2 * k], v[2 * k + 1], 0, 1, 2, 3, 8, 9, 10, 11) +
                __builtin_shufflevector(v[2 * k], v[2 * k + 1], 4, 5, 6, 7, 12, 13, 14, 15);
  }
  const Float8 low = QuarterSums(halves[0], halves[1]);
  const Float8 high = QuarterSums(halves[2], halves[3]);
  // [sum0 sum2 sum4 sum6 | sum1 sum3 sum5 sum7], then in order.
  const Float8 sums = __builtin_shufflevector(low, high, 0, 2, 8, 10, 4, 6, 12, 14) +
                      __builtin_shufflevector(low, high, 1, 3, 9, 11, 5, 7, 13, 15);
  return __builtin_shufflevector(sums, sums, 0, 4, 1, 5, 2, 6, 3, 7);
}

// The first input frame a kernel looks at for an output at `position`.
ZELK_INLINE const float* WindowAt(const SincKernel& kernel, const float* input, uint64_t position) {
  return input + (static_cast<int64_t>(position >> 32) - kernel.before);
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
    const float* left = WindowAt(kernel, input.left, position);
    const float* right = WindowAt(kernel, input.right, position);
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

// One channel through an exact row, with two accumulators: the eight lanes
// of the output's sum.
ZELK_INLINE Float8 MonoExactPartial(int taps, const float* row, const float* samples) {
  Float8 sum0{}, sum1{};
  int j = 0;
  for (; j + 16 <= taps; j += 16) {
    sum0 += Load8(row + j) * Load8(samples + j);
    sum1 += Load8(row + j + 8) * Load8(samples + j + 8);
  }
  if (j < taps) sum0 += Load8(row + j) * Load8(samples + j);
  return sum0 + sum1;
}

// N outputs that fall on the same phase, through its one row: each coefficient
// is loaded once for all of them, and their 2N chains of multiply-adds run
// side by side, where one output's two chains would leave the core waiting
// on each multiply-add. Each output adds its terms as MonoExactPartial does.
template <int N>
ZELK_INLINE void SharedRowPartials(int taps, const float* row, const float* const* samples,
                                   Float8* partials) {
  Float8 sum0[N] = {};
  Float8 sum1[N] = {};
  int j = 0;
  for (; j + 16 <= taps; j += 16) {
    const Float8 c0 = LoadOnce8(row + j);
    const Float8 c1 = LoadOnce8(row + j + 8);
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      sum0[n] += c0 * Load8(samples[n] + j);
      sum1[n] += c1 * Load8(samples[n] + j + 8);
    }
  }
  if (j < taps) {
    const Float8 c = LoadOnce8(row + j);
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) sum0[n] += c * Load8(samples[n] + j);
  }
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) partials[n] = sum0[n] + sum1[n];
}

// Eight outputs from `position` on, for a ratio p/Q: outputs Q apart fall on
// the same phase, p frames apart, so each group of outputs k, k + Q, ...
// shares its row.
template <uint32_t Q>
ZELK_INLINE void MonoExactEight(const SincKernel& kernel, const ExactSplit& split,
                                const float* input, uint64_t position, uint64_t step,
                                Float8* partials) {
  static_assert(Q == 1 || Q == 2 || Q == 4);
  constexpr uint32_t kShared = std::min<uint32_t>(8 / Q, 4);
  const float* samples[8];
  const float* rows[8];
#pragma GCC unroll 8
  for (uint32_t k = 0; k < 8; ++k) {
    const uint64_t at = position + k * step;
    samples[k] = WindowAt(kernel, input, at);
    rows[k] = split.at(at).row;
  }
  // The first output of each group: 0 and 4 for Q = 1, 0 and 1 for Q = 2,
  // 0 to 3 for Q = 4.
#pragma GCC unroll 4
  for (uint32_t group = 0; group < 8 / kShared; ++group) {
    const uint32_t first = Q == 1 ? group * kShared : group;
    const float* groupSamples[kShared];
    Float8 groupPartials[kShared];
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kShared; ++n) groupSamples[n] = samples[first + n * Q];
    SharedRowPartials<kShared>(kernel.taps, rows[first], groupSamples, groupPartials);
#pragma GCC unroll 4
    for (uint32_t n = 0; n < kShared; ++n) partials[first + n * Q] = groupPartials[n];
  }
}

ZELK_INLINE void AddMonoSum(float sum, StereoGain gain, PlanarMix mix, uint32_t i) {
  mix.left[i] += gain.left * sum;
  if (mix.right != nullptr) mix.right[i] += gain.right * sum;
}

ZELK_INLINE void AddMonoSums(Float8 sums, float gain, float* mix) {
  Float8 out = Load8(mix);
  out += gain * sums;
  std::memcpy(mix, &out, sizeof out);
}

// One channel through exact rows; its one sum feeds both sides (or the left
// only when there is no right). Ratios p/1, p/2 and p/4 take their outputs
// eight at a time, sharing rows; any other ratio one at a time.
template <uint32_t Q>
ZELK_INLINE void MonoExactLoop(const SincKernel& kernel, const float* input, uint64_t position,
                               uint64_t step, uint32_t count, StereoGain gain, PlanarMix mix) {
  const ExactSplit split(kernel);
  uint32_t i = 0;
  if constexpr (Q != 0) {
    for (; i + 8 <= count; i += 8, position += 8 * step) {
      Float8 partials[8];
      MonoExactEight<Q>(kernel, split, input, position, step, partials);
      const Float8 sums = Sum8Each(partials);
      AddMonoSums(sums, gain.left, mix.left + i);
      if (mix.right != nullptr) AddMonoSums(sums, gain.right, mix.right + i);
    }
  }
  for (; i < count; ++i, position += step) {
    const float* samples = WindowAt(kernel, input, position);
    AddMonoSum(Sum8(MonoExactPartial(kernel.taps, split.at(position).row, samples)), gain, mix, i);
  }
}

ZELK_VECTOR_CLONES
void ResampleMonoExactAdd(const SincKernel& kernel, const float* input, uint64_t position,
                          uint64_t step, uint32_t count, StereoGain gain, PlanarMix mix) {
  switch (kernel.exactPhases) {
    case 1:
      return MonoExactLoop<1>(kernel, input, position, step, count, gain, mix);
    case 2:
      return MonoExactLoop<2>(kernel, input, position, step, count, gain, mix);
    case 4:
      return MonoExactLoop<4>(kernel, input, position, step, count, gain, mix);
    default:
      return MonoExactLoop<0>(kernel, input, position, step, count, gain, mix);
  }
}

// One channel against a phase's row and against the second row (the
// differences to the next phase's, or the next phase's own) on their own,
// blended once at the end: two multiply-adds for eight taps and no blend of
// the coefficients, with two accumulators for each. N outputs run side by
// side, so that their chains of multiply-adds overlap; each adds its terms as
// it would alone.
template <int N>
ZELK_INLINE void BlendedPartials(int taps, bool compact, const Tap* tap,
                                 const float* const* samples, Float8* partials) {
  Float8 base0[N] = {};
  Float8 second0[N] = {};
  Float8 base1[N] = {};
  Float8 second1[N] = {};
  int j = 0;
  for (; j + 16 <= taps; j += 16) {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const Float8 x0 = Load8(samples[n] + j);
      const Float8 x1 = Load8(samples[n] + j + 8);
      base0[n] += Load8(tap[n].base + j) * x0;
      second0[n] += Load8(tap[n].second + j) * x0;
      base1[n] += Load8(tap[n].base + j + 8) * x1;
      second1[n] += Load8(tap[n].second + j + 8) * x1;
    }
  }
  if (j < taps) {
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      const Float8 x = Load8(samples[n] + j);
      base0[n] += Load8(tap[n].base + j) * x;
      second0[n] += Load8(tap[n].second + j) * x;
    }
  }
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    const Float8 base = base0[n] + base1[n];
    const Float8 second = second0[n] + second1[n];
    const Float8 difference = compact ? second - base : second;
    partials[n] = base + tap[n].blend * difference;
  }
}

// Its one sum feeds both sides (or the left only when there is no right).
ZELK_VECTOR_CLONES
void ResampleMonoAdd(const SincKernel& kernel, const float* input, uint64_t position, uint64_t step,
                     uint32_t count, StereoGain gain, PlanarMix mix) {
  const bool compact = kernel.layout == KernelLayout::Compact;
  const PhaseSplit split(kernel);
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8, position += 8 * step) {
    Float8 partials[8];
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 8; k += 2) {
      const uint64_t at = position + k * step;
      const Tap taps[2] = {split.at(at), split.at(at + step)};
      const float* samples[2] = {WindowAt(kernel, input, at), WindowAt(kernel, input, at + step)};
      BlendedPartials<2>(kernel.taps, compact, taps, samples, partials + k);
    }
    const Float8 sums = Sum8Each(partials);
    AddMonoSums(sums, gain.left, mix.left + i);
    if (mix.right != nullptr) AddMonoSums(sums, gain.right, mix.right + i);
  }
  for (; i < count; ++i, position += step) {
    const Tap tap = split.at(position);
    const float* samples = WindowAt(kernel, input, position);
    Float8 partial;
    BlendedPartials<1>(kernel.taps, compact, &tap, &samples, &partial);
    AddMonoSum(Sum8(partial), gain, mix, i);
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
