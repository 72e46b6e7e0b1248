/*
 * Hands out shared resampling kernels and builds one only when it can't be found alive. live_
 * refers weakly to kernels whoever owns them, while kept_ owns the recently fetched ones up to a
 * byte limit. A fetch looks in both, builds if needed, then moves the kernel to the front of kept_
 * and evicts from its back, all under one lock.
 */
#include "platform/dsound/mix/kernel_bank.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace dsound {
namespace {

class KernelBank {
 public:
  SharedKernel get(KernelKey key) {
    // Declared ahead of the guard because locals are destroyed in reverse order; the other way
    // round, evicted kernels would be freed with the mutex still held.
    std::vector<SharedKernel> released;
    std::lock_guard lock(mutex_);
    SharedKernel kernel = find(key);
    if (!kernel) {
      kernel = BuildKernel(key);
      // Assigning also replaces an expired entry left under the same key.
      live_[key] = kernel;
    }
    keep(key, kernel, released);
    // `released` goes after the lock.
    return kernel;
  }

  KernelBankUsage usage() {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    for (const auto& [key, weak] : live_) {
      if (const SharedKernel kernel = weak.lock()) live += KernelBytes(*kernel);
    }
    return {keptBytes_, live};
  }

 private:
  using Recent = std::list<std::pair<KernelKey, SharedKernel>>;

  // With the lock held.
  SharedKernel find(KernelKey key) {
    const auto recent = std::find_if(kept_.begin(), kept_.end(),
                                     [&](const auto& entry) { return entry.first == key; });
    if (recent != kept_.end()) return recent->second;
    const auto found = live_.find(key);
    // Finds a kernel evicted from kept_ that a voice still owns; an expired entry yields null, so
    // get() builds it anew.
    return found != live_.end() ? found->second.lock() : nullptr;
  }

  // With the lock held: makes `kernel` the most recently fetched and lets go
  // of the least recent ones beyond the limit into `released`.
  void keep(KernelKey key, const SharedKernel& kernel, std::vector<SharedKernel>& released) {
    const auto recent = std::find_if(kept_.begin(), kept_.end(),
                                     [&](const auto& entry) { return entry.first == key; });
    if (recent != kept_.end()) {
      // Relinks the node in place, so keptBytes_ stays as it is.
      kept_.splice(kept_.begin(), kept_, recent);
      return;
    }
    kept_.emplace_front(key, kernel);
    keptBytes_ += KernelBytes(*kernel);
    // Stops at the latest when the list is empty, as the sum is then 0. Even the kernel just added
    // can be evicted; the caller's own pointer keeps it alive.
    while (keptBytes_ > kKernelBankKeptBytes) {
      keptBytes_ -= KernelBytes(*kept_.back().second);
      released.push_back(std::move(kept_.back().second));
      kept_.pop_back();
    }
    // Kernels just moved to `released` have not expired yet, so their entries wait for a later
    // sweep.
    std::erase_if(live_, [](const auto& entry) { return entry.second.expired(); });
  }

  std::mutex mutex_;
  // Every kernel alive, so that voices share them.
  std::map<KernelKey, std::weak_ptr<const SincKernel>> live_;
  // Most recently fetched first.
  Recent kept_;
  std::size_t keptBytes_ = 0;
};

KernelBank& Bank() {
  // Constructed on first use, so whoever calls in earlier than finishing its own static is
  // destroyed before the bank.
  static KernelBank bank;
  return bank;
}

}  // namespace

SharedKernel KernelForRates(uint32_t sourceRate, uint32_t outputRate, KernelLayout layout) {
  KernelKey key = KernelKeyFor(sourceRate, outputRate);
  key.layout = layout;
  return Bank().get(key);
}

SharedKernel ExactKernelForRates(uint32_t sourceRate, uint32_t outputRate) {
  if (ExactPhasesFor(sourceRate, outputRate) == 0) return nullptr;
  return Bank().get(ExactKernelKeyFor(sourceRate, outputRate));
}

KernelBankUsage KernelBankUsageNow() {
  return Bank().usage();
}

}  // namespace dsound
