#include "platform/dsound/mix/doppler_kernels.h"

#include <algorithm>
#include <cmath>

namespace dsound {

double DopplerKernels::RungFactor(int rung) {
  return kLowestFactor * std::pow(kFactorStep, rung);
}

void DopplerKernels::prepare(double baseRatio) {
  for (int rung = 0; rung < kRungs; ++rung) {
    kernels_[static_cast<size_t>(rung)] = &KernelForRatio(baseRatio * RungFactor(rung));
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

}  // namespace dsound
