#include "platform/dsound/mix/doppler_kernels.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dsound/dsound.h"

namespace dsound {

// The ladders in use, and the thread that builds the rungs the audio thread
// asks for.
class LadderBuilder {
 public:
  static LadderBuilder& Instance() {
    static LadderBuilder builder;
    return builder;
  }

  std::shared_ptr<DopplerKernels> ladder(uint32_t frequency, uint32_t outputRate) {
    std::lock_guard lock(mutex_);
    std::erase_if(ladders_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = ladders_[{frequency, outputRate}];
    std::shared_ptr<DopplerKernels> ladder = slot.lock();
    if (!ladder) {
      ladder = std::make_shared<DopplerKernels>(DopplerKernels::Made{}, frequency, outputRate);
      slot = ladder;
    }
    return ladder;
  }

  // Audio thread: no lock, no allocation; a semaphore's release at most once
  // until the builder has woken.
  void wake() {
    if (!wakePending_.exchange(true)) wake_.release();
  }

  bool waitUntilBuilt(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return built_.wait_for(lock, timeout, [&] {
      return std::none_of(ladders_.begin(), ladders_.end(), [](const auto& entry) {
        const std::shared_ptr<DopplerKernels> ladder = entry.second.lock();
        return ladder && ladder->requestsPending();
      });
    });
  }

  ~LadderBuilder() {
    stop_ = true;
    wake_.release();
    thread_.join();
  }

  LadderBuilder(const LadderBuilder&) = delete;
  LadderBuilder& operator=(const LadderBuilder&) = delete;

 private:
  LadderBuilder() {
    // The bank must outlive this thread, which fetches from it: made first,
    // it is destroyed last.
    KernelBankUsageNow();
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    pthread_setname_np(pthread_self(), "zelk-kernels");
    for (;;) {
      wake_.acquire();
      if (stop_) return;
      wakePending_ = false;
      std::vector<std::shared_ptr<DopplerKernels>> ladders;
      {
        std::lock_guard lock(mutex_);
        for (const auto& entry : ladders_) {
          if (auto ladder = entry.second.lock()) ladders.push_back(std::move(ladder));
        }
      }
      for (const auto& ladder : ladders) ladder->buildRequested();
      {
        // Taken so that a waiter between its check and its sleep does not
        // miss the notification.
        std::lock_guard lock(mutex_);
      }
      built_.notify_all();
      // `ladders` may hold the last owner of one: it goes here, off the
      // audio thread and outside the lock.
    }
  }

  std::mutex mutex_;
  std::map<std::pair<uint32_t, uint32_t>, std::weak_ptr<DopplerKernels>> ladders_;
  std::condition_variable built_;
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> wakePending_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double DopplerKernels::RungFactor(int rung) {
  return kLowestFactor * std::pow(kFactorStep, rung);
}

uint32_t DopplerKernels::shiftedFrequency(int rung) const {
  // Rounded up, so that the kernel filters for a rate at least as high as
  // any factor up to this rung plays; the voice holds the shifted frequency
  // within what a buffer may be set to.
  return static_cast<uint32_t>(std::clamp(std::ceil(frequency_ * RungFactor(rung)),
                                          static_cast<double>(DSBFREQUENCY_MIN),
                                          static_cast<double>(DSBFREQUENCY_MAX)));
}

DopplerKernels::DopplerKernels(Made, uint32_t frequency, uint32_t outputRate)
    : frequency_(frequency), outputRate_(outputRate) {
  for (int rung = 0; rung < kRungs; ++rung) {
    KernelKey key = KernelKeyFor(shiftedFrequency(rung), outputRate);
    key.layout = KernelLayout::Compact;
    keys_[static_cast<size_t>(rung)] = key;
    widestReach_ = std::max(widestReach_, KernelReach(key));
  }
  install(kRungs - 1);
}

std::shared_ptr<DopplerKernels> DopplerKernels::For(uint32_t frequency, uint32_t outputRate) {
  return LadderBuilder::Instance().ladder(frequency, outputRate);
}

void DopplerKernels::install(int rung) {
  const KernelKey key = keys_[static_cast<size_t>(rung)];
  const SharedKernel kernel =
      KernelForRates(shiftedFrequency(rung), outputRate_, KernelLayout::Compact);
  // Every rung the same kernel serves takes it now.
  for (size_t r = 0; r < keys_.size(); ++r) {
    if (keys_[r] == key && rungs_[r].load() == nullptr) {
      owned_[r] = kernel;
      rungs_[r].store(kernel.get(), std::memory_order_release);
    }
  }
}

void DopplerKernels::buildRequested() {
  for (int rung = 0; rung < kRungs; ++rung) {
    const auto r = static_cast<size_t>(rung);
    if (requested_[r].load() && rungs_[r].load(std::memory_order_acquire) == nullptr) {
      install(rung);
    }
  }
}

bool DopplerKernels::requestsPending() const {
  for (size_t r = 0; r < rungs_.size(); ++r) {
    if (requested_[r].load() && rungs_[r].load(std::memory_order_acquire) == nullptr) return true;
  }
  return false;
}

const SincKernel& DopplerKernels::kernelFor(double factor) {
  const double held = std::clamp(factor, kLowestFactor, kHighestFactor);
  // A little slack below each rung, so that a factor computed as exactly a
  // rung's is not pushed to the next one by rounding.
  const double steps = std::log(held / kLowestFactor) / std::log(kFactorStep) - 1e-9;
  const int wanted = std::clamp(static_cast<int>(std::ceil(steps)), 0, kRungs - 1);
  int rung = wanted;
  // The top rung is built from the start.
  while (rungs_[static_cast<size_t>(rung)].load(std::memory_order_acquire) == nullptr) ++rung;
  if (rung != wanted && !requested_[static_cast<size_t>(wanted)].exchange(true)) {
    LadderBuilder::Instance().wake();
  }
  return *rungs_[static_cast<size_t>(rung)].load(std::memory_order_acquire);
}

int DopplerKernels::builtRungs() const {
  return static_cast<int>(std::count_if(rungs_.begin(), rungs_.end(),
                                        [](const auto& rung) { return rung.load() != nullptr; }));
}

bool DopplerKernels::WaitUntilBuilt(std::chrono::milliseconds timeout) {
  return LadderBuilder::Instance().waitUntilBuilt(timeout);
}

}  // namespace dsound
