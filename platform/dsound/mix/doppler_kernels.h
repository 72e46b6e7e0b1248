#pragma once
// The resampling kernels a 3D voice may need when the Doppler factor moves its
// pitch, gathered beforehand so that the mixing thread never builds one.
//
// The factors from kLowestFactor to kHighestFactor are covered by a ladder of
// steps of kFactorStep; a factor takes the kernel of the rung at or above it,
// which filters for a ratio at least as high as the one played: at worst the
// passband ends a step early, but nothing aliases.

#include <array>
#include <cstdint>

#include "platform/dsound/mix/sinc_kernel.h"

namespace dsound {

class DopplerKernels {
 public:
  // The Doppler model holds its factor within these.
  static constexpr double kLowestFactor = 1.0 / 3.0;
  static constexpr double kHighestFactor = 3.0;

  // Any thread but the mixing one: takes (and may build) the kernels for a
  // voice playing `frequency` source frames per second into `outputRate`.
  void prepare(uint32_t frequency, uint32_t outputRate);

  // Mixing thread: the kernel for frequency * factor, factor held within the
  // range above. O(1), no lock. Only after prepare().
  const SincKernel& kernelFor(double factor) const;

  // The widest reach of the kernels prepared; 0 before prepare().
  int widestReach() const;

 private:
  static constexpr double kFactorStep = 1.02;
  // Rungs up to the first at or above kHighestFactor: 1/3 * 1.02^111 > 3.
  static constexpr int kRungs = 112;

  static double RungFactor(int rung);

  std::array<const SincKernel*, kRungs> kernels_{};
};

}  // namespace dsound
