/*
 * Builds windowed-sinc resampling kernels on request and caches them for the rest of the process.
 * The first lookup turns a ratio into a band, and the band into a kernel made here; the second
 * takes a pair of rates and leaves both key and kernel to the dsound design code, on a coarser
 * grid. Each lookup has its own mutex and cache. Entries are never removed and sit behind
 * unique_ptr, so a returned reference stays valid while other kernels are added.
 */
#include "bench/mixer_bench_previous_kernel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

namespace mixer_bench {
namespace {

constexpr int kPhaseBits = 8;
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kBaseTaps = 48;
constexpr double kKaiserBeta = 12.0;
constexpr double kCutoff = 0.46;
constexpr double kBandStep = 1.05;
// Higher ratios were filtered as this one.
constexpr double kMaxFilteredRatio = 8.0;

// Scales the width with the ratio and rounds up to a multiple of 8: ratio 1.05 gives 51, hence 56
// taps.
int KernelTaps(double ratio) {
  return (static_cast<int>(std::ceil(kBaseTaps * ratio)) + 7) / 8 * 8;
}

// Sums the power series, each term made from the one before, until a term no longer matters in
// double precision.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

int BandCount() {
  return static_cast<int>(std::ceil(std::log(kMaxFilteredRatio) / std::log(kBandStep))) + 1;
}

int BandOf(double ratio) {
  if (ratio <= 1.0) return 0;
  // The 1e-9 keeps a ratio that is an exact power of the step in its own band despite rounding.
  // Ratio 1.1 gives 1.95, hence band 2.
  const int band = static_cast<int>(std::ceil(std::log(ratio) / std::log(kBandStep) - 1e-9));
  return std::clamp(band, 1, BandCount() - 1);
}

std::unique_ptr<dsound::SincKernel> BuildKernel(double ratio) {
  auto kernel = std::make_unique<dsound::SincKernel>();
  const int taps = KernelTaps(ratio);
  kernel->phaseBits = kPhaseBits;
  kernel->taps = taps;
  kernel->before = taps / 2 - 1;
  const double cutoff = kCutoff / ratio;
  const double halfWidth = taps / 2.0;
  const double windowNorm = BesselI0(kKaiserBeta);

  // One phase more than the table holds, so that the last row has a successor to take differences
  // from.
  std::vector<double> phase(static_cast<size_t>(kPhases + 1) * taps);
  for (int p = 0; p <= kPhases; ++p) {
    const double fraction = static_cast<double>(p) / kPhases;
    double sum = 0.0;
    for (int j = 0; j < taps; ++j) {
      const double distance = j - kernel->before - fraction;
      const double x = distance / halfWidth;
      double value = 0.0;
      if (std::abs(x) < 1.0) {
        const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / windowNorm;
        const double arg = std::numbers::pi * 2.0 * cutoff * distance;
        value = window * (arg == 0.0 ? 1.0 : std::sin(arg) / arg);
      }
      phase[static_cast<size_t>(p) * taps + j] = value;
      sum += value;
    }
    // Every phase sums to 1, so the gain at DC does not vary with the phase.
    for (int j = 0; j < taps; ++j) phase[static_cast<size_t>(p) * taps + j] /= sum;
  }

  kernel->rows.resize(static_cast<size_t>(kPhases) * 2 * taps);
  for (int p = 0; p < kPhases; ++p) {
    // A row is the phase's taps followed by their differences to the next phase, ready for linear
    // interpolation.
    float* row = kernel->rows.data() + static_cast<size_t>(p) * 2 * taps;
    for (int j = 0; j < taps; ++j) {
      const double here = phase[static_cast<size_t>(p) * taps + j];
      const double next = phase[static_cast<size_t>(p + 1) * taps + j];
      row[j] = static_cast<float>(here);
      row[taps + j] = static_cast<float>(next - here);
    }
  }
  return kernel;
}

}  // namespace

const dsound::SincKernel& PreviousKernelForRatio(double ratio) {
  static std::mutex mutex;
  static std::vector<std::unique_ptr<dsound::SincKernel>> kernels(static_cast<size_t>(BandCount()));
  const int band = BandOf(ratio);
  std::lock_guard lock(mutex);
  auto& slot = kernels[static_cast<size_t>(band)];
  // Designed for the band's upper edge, so the cutoff is low enough for every ratio in it; band 43
  // would reach 8.15 and is capped.
  if (!slot) slot = BuildKernel(band == 0 ? 1.0 : std::min(std::pow(kBandStep, band), 8.0));
  return *slot;
}

const dsound::SincKernel& CoarseBandKernelForRates(uint32_t sourceRate, uint32_t outputRate) {
  constexpr dsound::kernel_design::KernelGrid kCoarse{1.01, 0.005};
  static std::mutex mutex;
  static std::map<dsound::KernelKey, std::unique_ptr<dsound::SincKernel>> kernels;
  const dsound::KernelKey key = dsound::KernelKeyFor(sourceRate, outputRate, kCoarse);
  std::lock_guard lock(mutex);
  auto& slot = kernels[key];
  if (!slot) slot = dsound::BuildKernel(key, kCoarse);
  return *slot;
}

}  // namespace mixer_bench
