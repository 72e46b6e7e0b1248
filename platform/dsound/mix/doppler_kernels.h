#pragma once
// The resampling kernels a 3D voice may need when the Doppler factor moves its
// pitch: one ladder for each pair of a buffer frequency and an output rate,
// shared by every voice playing at that pair. 3D voices are mono, so their
// kernels have the compact layout.
//
// The factors from kLowestFactor to kHighestFactor are covered by rungs of
// steps of kFactorStep; a factor takes the kernel of the rung at or above it,
// which filters for a ratio at least as high as the one played: at worst the
// pass band ends a step early, but nothing aliases.
//
// Rungs are built when first asked for, never on the audio thread. A ladder
// starts with its top rung built. When the audio thread asks for a rung that
// is not built yet it takes the nearest built rung above it, which filters
// for a higher ratio still (so nothing aliases, the pass band ends earlier
// for the blocks it serves), and asks the ladders' builder thread for the
// rung; a later block takes it once it is there.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/dsound/mix/kernel_bank.h"
#include "platform/dsound/mix/sinc_kernel.h"

namespace dsound {

class DopplerKernels {
  struct Made {};  // only For() makes ladders

 public:
  // The Doppler model holds its factor within these.
  static constexpr double kLowestFactor = 1.0 / 3.0;
  static constexpr double kHighestFactor = 3.0;

  // Any thread but the audio thread: the ladder for a voice playing
  // `frequency` source frames per second into `outputRate`. Builds its top
  // rung when no voice has that ladder yet.
  static std::shared_ptr<DopplerKernels> For(uint32_t frequency, uint32_t outputRate);

  // Audio thread: the kernel for frequency * factor, factor held within the
  // range above. No lock, no allocation.
  const SincKernel& kernelFor(double factor);

  // The widest reach of all rungs, built or not.
  int widestReach() const { return widestReach_; }

  // How many rungs have their kernel; any thread.
  int builtRungs() const;

  // Waits until every rung asked for so far is built; false when `timeout`
  // passed first. For tests that need a ladder in a known state.
  static bool WaitUntilBuilt(std::chrono::milliseconds timeout);

  DopplerKernels(Made, uint32_t frequency, uint32_t outputRate);

 private:
  friend class LadderBuilder;

  static constexpr double kFactorStep = 1.02;
  // Rungs up to the first at or above kHighestFactor: 1/3 * 1.02^111 > 3.
  static constexpr int kRungs = 112;

  static double RungFactor(int rung);
  uint32_t shiftedFrequency(int rung) const;
  // Builder thread: builds the rungs asked for, each kernel once for all the
  // rungs it serves.
  void buildRequested();
  bool requestsPending() const;
  void install(int rung);

  const uint32_t frequency_;
  const uint32_t outputRate_;
  std::array<KernelKey, kRungs> keys_;
  int widestReach_ = 0;
  std::array<std::atomic<const SincKernel*>, kRungs> rungs_{};
  std::array<std::atomic<bool>, kRungs> requested_{};
  // Written by the constructor and then by the builder thread only.
  std::array<SharedKernel, kRungs> owned_;
};

}  // namespace dsound
