#include "platform/dsound/mix/sinc_kernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace dsound {
namespace {

// With this window the stopband lies about 117 dB down, so that the resampler's own
// error stays some 30 dB below the 16-bit floor (mixer_bench measures it),
// and the passband is flat to about 0.38 of the lower sample rate.
constexpr double kKaiserBeta = 12.0;
// Cutoff in cycles per frame of the lower of the two rates: the transition
// band is centred a little below that rate's Nyquist frequency and ends
// shortly above it, where only the top of the audio band can fold back.
constexpr double kCutoff = 0.46;
// Width of one band of ratios above 1.
constexpr double kBandStep = 1.05;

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
  const int band = static_cast<int>(std::ceil(std::log(ratio) / std::log(kBandStep) - 1e-9));
  return std::clamp(band, 1, BandCount() - 1);
}

double BandRatio(int band) {
  return std::min(std::pow(kBandStep, band), kMaxFilteredRatio);
}

std::unique_ptr<SincKernel> BuildKernel(double ratio) {
  auto kernel = std::make_unique<SincKernel>();
  const int taps = KernelTaps(ratio);
  kernel->taps = taps;
  kernel->before = taps / 2 - 1;
  const double cutoff = kCutoff / ratio;  // in cycles per source frame
  const double halfWidth = taps / 2.0;
  const double windowNorm = BesselI0(kKaiserBeta);

  std::vector<double> phase(static_cast<size_t>(SincKernel::kPhases + 1) * taps);
  for (int p = 0; p <= SincKernel::kPhases; ++p) {
    const double fraction = static_cast<double>(p) / SincKernel::kPhases;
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
    // Unity gain at every phase: no ripple on a constant signal.
    for (int j = 0; j < taps; ++j) phase[static_cast<size_t>(p) * taps + j] /= sum;
  }

  kernel->rows.resize(static_cast<size_t>(SincKernel::kPhases) * 2 * taps);
  for (int p = 0; p < SincKernel::kPhases; ++p) {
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

class KernelBank {
 public:
  const SincKernel& get(double ratio) {
    const int band = BandOf(ratio);
    std::lock_guard lock(mutex_);
    auto& slot = kernels_[static_cast<size_t>(band)];
    if (!slot) slot = BuildKernel(band == 0 ? 1.0 : BandRatio(band));
    return *slot;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<SincKernel>> kernels_ =
      std::vector<std::unique_ptr<SincKernel>>(static_cast<size_t>(BandCount()));
};

}  // namespace

const SincKernel& KernelForRatio(double ratio) {
  static KernelBank bank;
  return bank.get(ratio);
}

}  // namespace dsound
