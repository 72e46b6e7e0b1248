#include "platform/dsound/mix/doppler_kernels.h"

#include <algorithm>
#include <cmath>

#include "platform/dsound/dsound.h"

namespace dsound {

double DopplerKernels::RungFactor(int rung) {
  return kLowestFactor * std::pow(kFactorStep, rung);
}

void DopplerKernels::prepare(uint32_t frequency, uint32_t outputRate) {
  for (int rung = 0; rung < kRungs; ++rung) {
    // Rounded up, so that the kernel filters for a rate at least as high as
    // any factor up to this rung plays; the voice holds the shifted frequency
    // within what a buffer may be set to.
    const double shifted =
        std::clamp(std::ceil(frequency * RungFactor(rung)), static_cast<double>(DSBFREQUENCY_MIN),
                   static_cast<double>(DSBFREQUENCY_MAX));
    kernels_[static_cast<size_t>(rung)] =
        &KernelForRates(static_cast<uint32_t>(shifted), outputRate);
  }
}

const SincKernel& DopplerKernels::kernelFor(double factor) const {
  const double held = std::clamp(factor, kLowestFactor, kHighestFactor);
  // A little slack below each rung, so that a factor computed as exactly a
  // rung's is not pushed to the next one by rounding.
  const double steps = std::log(held / kLowestFactor) / std::log(kFactorStep) - 1e-9;
  const int rung = std::clamp(static_cast<int>(std::ceil(steps)), 0, kRungs - 1);
  return *kernels_[static_cast<size_t>(rung)];
}

int DopplerKernels::widestReach() const {
  int reach = 0;
  for (const SincKernel* kernel : kernels_) {
    if (kernel != nullptr) reach = std::max(reach, kernel->reach());
  }
  return reach;
}

}  // namespace dsound
