// Cost per output frame and tone quality of our mixer. Figures are user
// counters: ns_per_frame (nanoseconds per output stereo frame for the whole
// mix) and snr_db (THD+N of a tone of amplitude 0.5 on the int16 output).

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/mixer_scene.h"
#include "bench/mixer_signal.h"

namespace mixer_bench {
namespace {

constexpr uint32_t kBlock = 1024;

// Arguments: buffers, frequency scale in thousandths, output rate.
void BM_MixerCost(benchmark::State& state) {
  const auto buffers = static_cast<int>(state.range(0));
  const double scale = state.range(1) / 1000.0;
  const auto outputRate = static_cast<DWORD>(state.range(2));
  MixerScene scene(outputRate, buffers, scale, -600, 300, 1000.0, 0.5);
  std::vector<int16_t> out(kBlock * 2);
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.render(kBlock, out.data());
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] =
      static_cast<double>(spent.count()) / (static_cast<double>(state.iterations()) * kBlock);
}

// The same while every buffer's volume changes before every block, so that a
// gain ramp runs through the start of each block: the ramps' worst case.
void BM_MixerCostWhileRamping(benchmark::State& state) {
  const auto buffers = static_cast<int>(state.range(0));
  const double scale = state.range(1) / 1000.0;
  const auto outputRate = static_cast<DWORD>(state.range(2));
  MixerScene scene(outputRate, buffers, scale, -600, 300, 1000.0, 0.5);
  std::vector<int16_t> out(kBlock * 2);
  std::chrono::nanoseconds spent{0};
  LONG volume = -600;
  for (auto _ : state) {
    volume = volume == -600 ? -700 : -600;
    scene.setVolume(volume);
    const auto start = std::chrono::steady_clock::now();
    scene.render(kBlock, out.data());
    spent += std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] =
      static_cast<double>(spent.count()) / (static_cast<double>(state.iterations()) * kBlock);
}

// Arguments: tone in Hz, frequency scale in thousandths, output rate.
void BM_MixerToneSnr(benchmark::State& state) {
  const double tone = static_cast<double>(state.range(0));
  const double scale = state.range(1) / 1000.0;
  const auto outputRate = static_cast<DWORD>(state.range(2));
  constexpr uint32_t kSettle = 4096;
  constexpr uint32_t kMeasured = 1 << 16;
  double snr = 0.0;
  for (auto _ : state) {
    MixerScene scene(outputRate, 1, scale, 0, 0, tone, 0.5);
    std::vector<int16_t> out((kSettle + kMeasured) * 2);
    scene.render(kSettle + kMeasured, out.data());
    const std::span<const int16_t> measured(out.data() + kSettle * 2, kMeasured * 2);
    snr = ToneSnrDb(measured, 2, 0, tone * kSourceRate * scale / kSourceRate, outputRate);
  }
  state.counters["snr_db"] = snr;
}

void CostCases(benchmark::internal::Benchmark* b) {
  for (const int64_t rate : {44100, 48000}) {
    for (const int64_t scale : {1000, 1500, 1370, 500}) {
      for (const int64_t buffers : {1, 8}) b->Args({buffers, scale, rate});
    }
  }
}

// For the record: 8 buffers at ratios 16 and 100 (176400 Hz into 11025 and
// 1764 Hz).
void HighRatioCostCases(benchmark::internal::Benchmark* b) {
  for (const int64_t rate : {11025, 1764}) b->Args({8, 4000, rate});
}

void SnrCases(benchmark::internal::Benchmark* b) {
  for (const int64_t rate : {44100, 48000}) {
    for (const int64_t scale : {1500, 500, 1370}) {
      for (const int64_t tone : {1000, 8000}) b->Args({tone, scale, rate});
    }
  }
}

BENCHMARK(BM_MixerCost)->ArgNames({"buffers", "scale_milli", "rate"})->Apply(CostCases);
BENCHMARK(BM_MixerCost)
    ->Name("BM_MixerCostHighRatio")
    ->ArgNames({"buffers", "scale_milli", "rate"})
    ->Apply(HighRatioCostCases);
BENCHMARK(BM_MixerCostWhileRamping)
    ->ArgNames({"buffers", "scale_milli", "rate"})
    ->Args({8, 1500, 44100})
    ->Args({8, 1000, 44100});
BENCHMARK(BM_MixerToneSnr)
    ->ArgNames({"tone", "scale_milli", "rate"})
    ->Apply(SnrCases)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mixer_bench

BENCHMARK_MAIN();
