/*
 * Adds a run of input samples to the mix, either interpolated through a sinc kernel or copied one
 * to one. Positions and steps are 32.32 fixed point: the high half picks the input frame, the low
 * half the kernel coefficients. Results are added to what the mix already holds, so the caller
 * clears it when a new block starts.
 */
#include "platform/dsound/resample_block.h"

// The dot products dominate the mixer's cost. They are written so that the
// compiler vectorises them (OpenMP simd reductions), and on x86-64 they are
// also built for AVX2/FMA and chosen at load time by the CPU's features.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZELK_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZELK_VECTOR_CLONES
#endif

namespace dsound {
namespace {

// The fraction's top kPhaseBits choose a kernel row; these remaining bits tell how far to blend
// beyond it.
constexpr int kFractionBits = 32 - SincKernel::kPhaseBits;
constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;
constexpr float kFractionScale = 1.0f / static_cast<float>(1u << kFractionBits);

struct Tap {
  const float* base;
  const float* delta;
  float blend;
};

// A row's coefficients are followed directly by as many differences, hence row + taps. A fraction
// of 0x80000000 selects the middle row with a blend of 0.
inline Tap TapAt(const SincKernel& kernel, uint64_t position) {
  const auto fraction = static_cast<uint32_t>(position);
  const float* row = kernel.row(fraction >> kFractionBits);
  return {row, row + kernel.taps, static_cast<float>(fraction & kFractionMask) * kFractionScale};
}

ZELK_VECTOR_CLONES
void ResampleStereoAdd(const SincKernel& kernel, PlanarInput input, uint64_t position,
                       uint64_t step, uint32_t count, StereoGain gain, PlanarMix mix) {
  const int taps = kernel.taps;
  for (uint32_t i = 0; i < count; ++i, position += step) {
    const Tap tap = TapAt(kernel, position);
    // The first tap lies kernel.before frames ahead of the centre, so the input must have that
    // many frames before the position. With before at 3, position 10.5 starts at frame 7.
    const int64_t first = static_cast<int64_t>(position >> 32) - kernel.before;
    const float* left = input.left + first;
    const float* right = input.right + first;
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
#pragma omp simd reduction(+ : sumLeft, sumRight)
    for (int j = 0; j < taps; ++j) {
      const float c = tap.base[j] + tap.blend * tap.delta[j];
      sumLeft += c * left[j];
      sumRight += c * right[j];
    }
    mix.left[i] += gain.left * sumLeft;
    mix.right[i] += gain.right * sumRight;
  }
}

ZELK_VECTOR_CLONES
void ResampleMonoAdd(const SincKernel& kernel, const float* input, uint64_t position, uint64_t step,
                     uint32_t count, StereoGain gain, PlanarMix mix) {
  const int taps = kernel.taps;
  for (uint32_t i = 0; i < count; ++i, position += step) {
    const Tap tap = TapAt(kernel, position);
    const float* samples = input + (static_cast<int64_t>(position >> 32) - kernel.before);
    float sum = 0.0f;
#pragma omp simd reduction(+ : sum)
    for (int j = 0; j < taps; ++j) sum += (tap.base[j] + tap.blend * tap.delta[j]) * samples[j];
    mix.left[i] += gain.left * sum;
    mix.right[i] += gain.right * sum;
  }
}

}  // namespace

void ResampleAdd(const SincKernel& kernel, PlanarInput input, uint64_t position, uint64_t step,
                 uint32_t count, StereoGain gain, PlanarMix mix) {
  // A null right channel means mono input: one sum is computed and panned by the two gains.
  if (input.right != nullptr) {
    ResampleStereoAdd(kernel, input, position, step, count, gain, mix);
  } else {
    ResampleMonoAdd(kernel, input.left, position, step, count, gain, mix);
  }
}

// Serves only a step of exactly one frame with no fraction, where each output falls on an input
// frame. Mono input feeds both sides from the left channel.
void CopyAdd(PlanarInput input, uint32_t first, uint32_t count, StereoGain gain, PlanarMix mix) {
  const float* left = input.left + first;
  const float* right = (input.right != nullptr ? input.right : input.left) + first;
  for (uint32_t i = 0; i < count; ++i) {
    mix.left[i] += gain.left * left[i];
    mix.right[i] += gain.right * right[i];
  }
}

}  // namespace dsound
