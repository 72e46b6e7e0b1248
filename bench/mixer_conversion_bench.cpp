// The conversion of the mix to the device's format, against the conversion
// it replaced (kept here for the comparison: its limits were float
// comparisons, which kept its loops scalar with a branch per sample). User
// counter: ns_per_frame, nanoseconds per output frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/dsound/mix/sample_conversion.h"

namespace mixer_bench {
namespace {

using dsound::RenderFormat;
using dsound::SampleType;

int32_t PreviousRoundToInt(float x) {
  constexpr float kMagic = 12582912.0f;
  return std::bit_cast<int32_t>(x + kMagic) - std::bit_cast<int32_t>(kMagic);
}

void PreviousEncodeS16(const float* left, const float* right, uint32_t count, uint16_t channels,
                       int16_t* out) {
  auto convert = [](float x) {
    return static_cast<int16_t>(PreviousRoundToInt(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
  };
  if (channels == 2) {
#pragma omp simd
    for (uint32_t i = 0; i < count; ++i) {
      out[2 * i] = convert(left[i]);
      out[2 * i + 1] = convert(right[i]);
    }
  } else {
#pragma omp simd
    for (uint32_t i = 0; i < count; ++i) out[i] = convert(0.5f * (left[i] + right[i]));
  }
}

constexpr uint32_t kBlock = 1024;

// A mix that now and then goes past full scale, as a loud one does.
std::vector<float> Mix(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-1.2f, 1.2f);
  std::vector<float> mix(kBlock);
  for (float& x : mix) x = level(random);
  return mix;
}

// Arguments: channels, 1 for the previous conversion.
void BM_EncodeS16(benchmark::State& state) {
  const auto channels = static_cast<uint16_t>(state.range(0));
  const bool previous = state.range(1) != 0;
  const std::vector<float> left = Mix(1);
  const std::vector<float> right = Mix(2);
  std::vector<int16_t> out(kBlock * 2);
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (previous) {
      PreviousEncodeS16(left.data(), right.data(), kBlock, channels, out.data());
    } else {
      dsound::EncodeFrames(left.data(), right.data(), kBlock,
                           RenderFormat{44100, channels, SampleType::S16}, out.data());
    }
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_frame"] =
      static_cast<double>(spent.count()) / (static_cast<double>(state.iterations()) * kBlock);
}

BENCHMARK(BM_EncodeS16)
    ->ArgNames({"channels", "previous"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({1, 1});

}  // namespace
}  // namespace mixer_bench
