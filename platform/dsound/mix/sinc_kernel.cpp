#include "platform/dsound/mix/sinc_kernel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>

namespace dsound {
namespace {

using namespace kernel_design;

// With this window the side lobes and the pass-band ripple lie about 100 dB
// down. Together with kTapsTimesTransition and kStopOffset it gives the
// shortest kernels we found that keep the pass band within 0.06 dB and
// everything from the Nyquist frequency on at least 94 dB down, phase
// interpolation and float coefficients included, over all rate pairs; the
// ripple also keeps the difference between phases, which shows as spurs,
// below 110 dB.
constexpr double kKaiserBeta = 10.0;
// The cutoff lies this many cycles per frame of the lower rate, divided by
// the kernel's taps per frame of that rate, below the Nyquist frequency, so
// that the window's main lobe has fallen to the stop-band level there.
constexpr double kStopOffset = 3.25;
int BandCount(double bandStep) {
  return static_cast<int>(std::ceil(std::log(kMaxFilteredRatio) / std::log(bandStep))) + 1;
}

int BandOf(double ratio, double bandStep) {
  if (ratio <= 1.0) return 0;
  const int band = static_cast<int>(std::ceil(std::log(ratio) / std::log(bandStep) - 1e-9));
  return std::clamp(band, 1, BandCount(bandStep) - 1);
}

// The highest ratio of a band: the one its kernel is scaled for.
double BandRatio(int band, double bandStep) {
  return band == 0 ? 1.0 : std::min(std::pow(bandStep, band), kMaxFilteredRatio);
}

double PassEdgeOf(KernelKey key, KernelGrid grid) {
  return kWidestPassEdge - key.edgeClass * grid.passEdgeStep;
}

double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 200; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Fewer phases as the kernel widens: in source frames it is smoother by the
// stretch, so interpolating linearly between phases 1/stretch as far apart
// errs no more, and the table keeps about the same size. From stretch 256 on a
// single phase (interpolated towards itself one frame on) suffices.
int PhaseBitsFor(double stretch) {
  return 8 - std::clamp(static_cast<int>(std::floor(std::log2(stretch))), 0, 8);
}

// The windowed sinc for every phase, each scaled to unity gain at DC so that
// a constant signal carries no ripple; phase `phases` is phase 0 one frame on.
std::vector<double> PhaseTable(int taps, int before, int phases, double cutoff) {
  const double halfWidth = taps / 2.0;
  const double windowNorm = BesselI0(kKaiserBeta);
  std::vector<double> table(static_cast<size_t>(phases + 1) * taps);
  for (int p = 0; p <= phases; ++p) {
    double* row = table.data() + static_cast<size_t>(p) * taps;
    const double fraction = static_cast<double>(p) / phases;
    double sum = 0.0;
    for (int j = 0; j < taps; ++j) {
      const double distance = j - before - fraction;
      const double x = distance / halfWidth;
      double value = 0.0;
      if (std::abs(x) < 1.0) {
        const double window = BesselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / windowNorm;
        const double arg = std::numbers::pi * 2.0 * cutoff * distance;
        value = window * (arg == 0.0 ? 1.0 : std::sin(arg) / arg);
      }
      row[j] = value;
      sum += value;
    }
    for (int j = 0; j < taps; ++j) row[j] /= sum;
  }
  return table;
}

}  // namespace

KernelKey KernelKeyFor(uint32_t sourceRate, uint32_t outputRate, KernelGrid grid) {
  const double lowerRate = std::min(sourceRate, outputRate);
  const double edge = std::min(kWidestPassEdge, kPassEdgeLimitHz / lowerRate);
  const int edgeClass =
      std::max(0, static_cast<int>(std::floor((kWidestPassEdge - edge) / grid.passEdgeStep)));
  return {BandOf(static_cast<double>(sourceRate) / outputRate, grid.bandStep), edgeClass};
}

uint32_t ExactPhasesFor(uint32_t sourceRate, uint32_t outputRate) {
  const uint32_t q = outputRate / std::gcd(sourceRate, outputRate);
  const int band = KernelKeyFor(sourceRate, outputRate).band;
  const uint32_t phases = 1u << PhaseBitsFor(BandRatio(band, kKernelGrid.bandStep));
  return q + 1 <= 2 * phases ? q : 0;
}

KernelKey ExactKernelKeyFor(uint32_t sourceRate, uint32_t outputRate) {
  KernelKey key = KernelKeyFor(sourceRate, outputRate);
  key.layout = KernelLayout::ExactPhases;
  key.exactPhases = ExactPhasesFor(sourceRate, outputRate);
  return key;
}

int KernelReach(KernelKey key) {
  return KernelTaps(BandRatio(key.band, kKernelGrid.bandStep), PassEdgeOf(key, kKernelGrid)) / 2;
}

std::unique_ptr<SincKernel> BuildKernel(KernelKey key, KernelGrid grid) {
  const double stretch = BandRatio(key.band, grid.bandStep);
  const double passEdge = PassEdgeOf(key, grid);
  auto kernel = std::make_unique<SincKernel>();
  const int taps = KernelTaps(stretch, passEdge, grid.bandStep);
  kernel->phaseBits = PhaseBitsFor(stretch);
  kernel->taps = taps;
  kernel->before = taps / 2 - 1;
  const double tapsPerLowerFrame = taps / stretch;
  const double cutoff = (0.5 - kStopOffset / tapsPerLowerFrame) / stretch;  // per source frame

  kernel->layout = key.layout;
  if (key.layout == KernelLayout::ExactPhases) {
    kernel->exactPhases = key.exactPhases;
    const std::vector<double> table =
        PhaseTable(taps, kernel->before, static_cast<int>(key.exactPhases), cutoff);
    kernel->rows.assign(table.begin(), table.end());
    return kernel;
  }
  const int phases = 1 << kernel->phaseBits;
  const std::vector<double> table = PhaseTable(taps, kernel->before, phases, cutoff);
  if (key.layout == KernelLayout::Compact) {
    kernel->rows.assign(table.begin(), table.end());
    return kernel;
  }
  kernel->rows.resize(static_cast<size_t>(phases) * 2 * taps);
  for (int p = 0; p < phases; ++p) {
    float* row = kernel->rows.data() + static_cast<size_t>(p) * 2 * taps;
    const double* here = table.data() + static_cast<size_t>(p) * taps;
    const double* next = here + taps;
    for (int j = 0; j < taps; ++j) {
      row[j] = static_cast<float>(here[j]);
      row[taps + j] = static_cast<float>(next[j] - here[j]);
    }
  }
  return kernel;
}

}  // namespace dsound
