#pragma once
// The kernels in use, shared by every voice whose rates they serve, and a few
// recently used ones kept for the next voice that needs them.
//
// A voice owns its kernel through a shared pointer; the bank keeps a kernel
// that no voice uses only while the most recently fetched kernels, used or
// not, fit kKernelBankKeptBytes. The least recently fetched beyond that are
// let go by the fetch that pushed them out, after the bank's lock is
// released: a kernel is freed with its last owner, and that is never the
// audio thread, which only reads kernels through the voices that own them.
//
// Threads: any thread but the audio thread. One lock, held while a kernel is
// looked up or built.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dsound/mix/sinc_kernel.h"

namespace dsound {

using SharedKernel = std::shared_ptr<const SincKernel>;

// What the bank keeps beyond the kernels that voices use: a kernel's table
// takes 0.1 to 1 MB (about 0.2 MB between common rates), so this keeps the
// last 4 to 40 kernels.
constexpr std::size_t kKernelBankKeptBytes = std::size_t{4} << 20;

// The kernel that resamples `sourceRate` frames per second to `outputRate`;
// builds it when no voice uses it and the bank no longer keeps it.
SharedKernel KernelForRates(uint32_t sourceRate, uint32_t outputRate,
                            KernelLayout layout = KernelLayout::WithDifferences);

// The pair's ExactPhases kernel, or null when ExactPhasesFor() gives it none.
SharedKernel ExactKernelForRates(uint32_t sourceRate, uint32_t outputRate);

struct KernelBankUsage {
  std::size_t keptBytes;  // held by the bank itself
  std::size_t liveBytes;  // of every kernel alive, kept or owned by voices
};

KernelBankUsage KernelBankUsageNow();

}  // namespace dsound
