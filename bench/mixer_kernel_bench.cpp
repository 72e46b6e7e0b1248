// The resampler alone, without the 16-bit quantisation of source and output:
// a float sine in, float out. kernel_snr_db is its own THD+N; the int16
// figures of mixer_bench.cpp cannot exceed the quantisation floor however
// good this one is. BM_KernelResponseSweep measures the response at rate
// pairs 1.1 % apart over all that the kernels filter; BM_KernelCost puts today's kernels (design 1)
// beside earlier ones on the mixer's inner loop alone (ns_per_frame for all buffers of a block):
// design 0 from before the kernels were designed per pair of rates, design 2 today's design in the
// coarser bands it had first, design 3 today's design with the exact phases of a ratio p/q of small
// q, which a voice plays at such a ratio (1370 has none: design 1 stands in). The rest of the mix
// costs them all the same. mono 1 takes mono sources.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "bench/mixer_bench_previous_kernel.h"
#include "bench/mixer_response.h"
#include "bench/mixer_signal.h"
#include "platform/dsound/mix/kernel_bank.h"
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
  const auto outputRate = static_cast<uint32_t>(state.range(2));
  const dsound::SharedKernel owned =
      dsound::KernelForRates(static_cast<uint32_t>(std::lrint(ratio * outputRate)), outputRate);
  const dsound::SincKernel& kernel = *owned;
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

enum class Design { Previous, Current, CoarseBands, ExactPhases };

// Arguments: design, buffers, frequency scale in thousandths (of a 44100 Hz
// source), output rate, mono. Stereo sources, as in mixer_bench.cpp, unless
// mono.
void BM_KernelCost(benchmark::State& state) {
  const auto design = static_cast<Design>(state.range(0));
  const auto buffers = static_cast<size_t>(state.range(1));
  const double scale = state.range(2) / 1000.0;
  const auto outputRate = static_cast<uint32_t>(state.range(3));
  const bool mono = state.range(4) != 0;
  const auto sourceRate = static_cast<uint32_t>(std::lrint(44100.0 * scale));
  const double ratio = static_cast<double>(sourceRate) / outputRate;
  const dsound::SharedKernel exact =
      design == Design::ExactPhases ? dsound::ExactKernelForRates(sourceRate, outputRate) : nullptr;
  const dsound::SharedKernel current =
      exact ? exact : dsound::KernelForRates(sourceRate, outputRate);
  const dsound::SincKernel& kernel = design == Design::Previous ? PreviousKernelForRatio(ratio)
                                     : design == Design::CoarseBands
                                         ? CoarseBandKernelForRates(sourceRate, outputRate)
                                         : *current;
  constexpr uint32_t kBlock = 1024;
  // Exact phases are stepped through on their fractions, rounded up.
  const uint64_t step = ((uint64_t{sourceRate} << 32) + (exact ? outputRate - 1 : 0)) / outputRate;
  const auto frames = static_cast<size_t>(kBlock * ratio) + 2 * kernel.taps + 2;
  std::vector<std::vector<float>> inputs(2 * buffers);
  for (size_t b = 0; b < inputs.size(); ++b) {
    inputs[b].resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      inputs[b][i] = static_cast<float>(0.5 * std::sin(0.1 * static_cast<double>(i + 37 * b)));
    }
  }
  std::vector<float> left(kBlock, 0.0f);
  std::vector<float> right(kBlock, 0.0f);
  const uint64_t start = uint64_t(kernel.taps) << 32;
  uint32_t fraction = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (size_t b = 0; b < buffers; ++b) {
      dsound::ResampleAdd(kernel, {inputs[2 * b].data(), mono ? nullptr : inputs[2 * b + 1].data()},
                          start + fraction, step, kBlock, {0.4f, 0.6f},
                          {left.data(), right.data()});
    }
    spent += std::chrono::steady_clock::now() - begin;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    // Exact phases start on phase 0, where a voice starts.
    if (!exact) fraction += 0x9E3779B9u;
  }
  state.counters["ns_per_frame"] =
      static_cast<double>(spent.count()) / (static_cast<double>(state.iterations()) * kBlock);
  state.counters["taps"] = kernel.taps;
}

void CostCases(benchmark::internal::Benchmark* b) {
  for (const int64_t rate : {44100, 48000}) {
    for (const int64_t scale : {1500, 500, 1370}) {
      for (const auto design :
           {Design::Previous, Design::CoarseBands, Design::Current, Design::ExactPhases}) {
        for (const int64_t mono : {0, 1})
          b->Args({static_cast<int64_t>(design), 8, scale, rate, mono});
      }
    }
  }
}

// For the record: ratios 16 and 100 (a 176400 Hz source into 11025 and 1764
// Hz), where the kernels are 16 and 100 times as wide as at ratio 1.
void HighRatioCostCases(benchmark::internal::Benchmark* b) {
  for (const int64_t rate : {11025, 1764}) {
    b->Args({static_cast<int64_t>(Design::Current), 8, 4000, rate, 0});
  }
}

// The worst figures over source rates 100..200000 Hz into common and extreme
// output rates (ratios up to 25): pass-band deviation at 0.3,
// 0.9 and 1.0 of its edge, everything else beside those tones, images of
// tones near a stretched source's Nyquist frequency, and what is left of
// tones from a squeezed source above the output's Nyquist frequency.
// Argument: the KernelPath (0 interpolated, 1 exact, 2 compact); pairs
// without exact phases are left out of path 1's figures.
void BM_KernelResponseSweep(benchmark::State& state) {
  const auto path = static_cast<KernelPath>(state.range(0));
  double passDeviation = 0.0;
  double passRest = -300.0;
  double images = -300.0;
  double aliases = -300.0;
  for (auto _ : state) {
    for (const uint32_t output : {8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u, 192000u}) {
      for (double source = 100.0; source <= 200000.0; source *= 1.011) {
        const Rates rates{static_cast<uint32_t>(std::lrint(source)), output};
        if (!HasPath(rates, path)) continue;
        for (const double at : {0.3, 0.9, 1.0}) {
          const ToneResponse r = Resampled(rates, at * PassEdge(rates), path).response();
          passDeviation = std::max(passDeviation, std::abs(r.gainDb));
          passRest = std::max(passRest, r.restDb);
        }
        const double nyquist = LowerNyquist(rates);
        if (rates.source < output) {
          for (const double at : {0.95, 0.995}) {
            images = std::max(images, Resampled(rates, at * nyquist, path).response().restDb);
          }
        } else if (rates.source > output) {
          for (const double at : {0.0, 0.02, 0.3}) {
            const double tone = nyquist + at * (rates.source / 2.0 - nyquist);
            aliases = std::max(aliases, Resampled(rates, tone, path).levelDb());
          }
        }
      }
    }
  }
  state.counters["pass_deviation_db"] = passDeviation;
  state.counters["pass_rest_db"] = passRest;
  state.counters["image_db"] = images;
  state.counters["alias_db"] = aliases;
}

BENCHMARK(BM_KernelResponseSweep)
    ->ArgName("path")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_KernelCost)
    ->ArgNames({"design", "buffers", "scale_milli", "rate", "mono"})
    ->Apply(CostCases);
BENCHMARK(BM_KernelCost)
    ->Name("BM_KernelCostHighRatio")
    ->ArgNames({"design", "buffers", "scale_milli", "rate", "mono"})
    ->Apply(HighRatioCostCases);
BENCHMARK(BM_KernelToneSnr)
    ->ArgNames({"tone", "scale_milli", "rate"})
    ->Apply(Cases)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mixer_bench
