// The resampler alone, without the 16-bit quantisation of source and output:
// a float sine in, float out. kernel_snr_db is its own THD+N; the int16
// figures of mixer_bench.cpp cannot exceed the quantisation floor however
// good this one is.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench/mixer_signal.h"
#include "platform/dsound/mix/resample_block.h"

namespace mixer_bench {
namespace {

// Arguments: tone in Hz (of the 44100 Hz source), scale in thousandths,
// output rate.
void BM_KernelToneSnr(benchmark::State& state) {
  const double tone = static_cast<double>(state.range(0));
  const double ratio = state.range(1) / 1000.0 * 44100.0 / static_cast<double>(state.range(2));
  constexpr uint32_t kOutput = 1 << 16;
  const auto inputFrames = static_cast<size_t>(kOutput * ratio) + 1024;
  std::vector<float> input(inputFrames);
  for (size_t i = 0; i < inputFrames; ++i) {
    input[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * tone * i / 44100.0));
  }
  const dsound::SincKernel& kernel = dsound::KernelForRatio(ratio);
  std::vector<float> left(kOutput, 0.0f);
  std::vector<float> right(kOutput, 0.0f);
  double snr = 0.0;
  for (auto _ : state) {
    const auto step = static_cast<uint64_t>(std::llround(ratio * 4294967296.0));
    dsound::ResampleAdd(kernel, {input.data(), nullptr}, uint64_t{300} << 32, step, kOutput,
                        {1.0f, 1.0f}, {left.data(), right.data()});
    const double exactRatio = static_cast<double>(step) / 4294967296.0;
    snr = ToneSnrDb(std::span<const float>(left), 1, 0, tone * exactRatio, 44100.0);
  }
  state.counters["kernel_snr_db"] = snr;
  state.counters["taps"] = kernel.taps;
}

void Cases(benchmark::internal::Benchmark* b) {
  for (const int64_t rate : {44100, 48000}) {
    for (const int64_t scale : {1500, 500, 1370, 1000, 2000}) {
      for (const int64_t tone : {1000, 8000}) b->Args({tone, scale, rate});
    }
  }
}

BENCHMARK(BM_KernelToneSnr)
    ->ArgNames({"tone", "scale_milli", "rate"})
    ->Apply(Cases)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mixer_bench
