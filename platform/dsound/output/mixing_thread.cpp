#include "platform/dsound/output/mixing_thread.h"

#include <pthread.h>

#include <cstring>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output/realtime_priority.h"

namespace dsound {

MixingThread::MixingThread(Mixer& mixer)
    : mixer_(mixer), thread_([this](std::stop_token stop) { loop(stop); }) {}

MixingThread::~MixingThread() {
  thread_.request_stop();
  wakeUp();
}

void MixingThread::reshape(uint32_t periodFrames, uint32_t bytesPerFrame) {
  std::lock_guard lock(renderMutex_);
  running_.store(false, std::memory_order_relaxed);
  queue_.reshape(periodFrames * kMixAheadPeriods, bytesPerFrame);
}

void MixingThread::run() {
  {
    std::lock_guard lock(renderMutex_);
    fill();
    running_.store(true, std::memory_order_relaxed);
  }
  wakeUp();
}

bool MixingThread::halt() {
  std::lock_guard lock(renderMutex_);
  const bool wasRunning = running_.exchange(false, std::memory_order_relaxed);
  queue_.clear();
  return wasRunning;
}

void MixingThread::deliver(uint8_t* destination, uint32_t frames, uint8_t silence) {
  if (!queue_.take(frames, destination)) {
    std::memset(destination, silence, size_t{frames} * queue_.bytesPerFrame());
  }
  wakeUp();
}

uint32_t MixingThread::queuedFrames() const {
  return running_.load(std::memory_order_relaxed) ? queue_.queuedFrames() : 0;
}

void MixingThread::wakeUp() {
  wakeups_.fetch_add(1, std::memory_order_release);
  wakeups_.notify_one();
}

void MixingThread::fill() {
  for (auto room = queue_.writable(); !room.empty(); room = queue_.writable()) {
    const uint32_t frames = static_cast<uint32_t>(room.size()) / queue_.bytesPerFrame();
    mixer_.render(frames, room.data());
    queue_.commit(frames);
  }
}

void MixingThread::loop(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "zelk-mix");
  RaiseAudioThreadPriority();
  while (!stop.stop_requested()) {
    // Read before the work: a wake-up that comes during it is not lost.
    const uint32_t seen = wakeups_.load(std::memory_order_acquire);
    if (running_.load(std::memory_order_relaxed)) {
      std::lock_guard lock(renderMutex_);
      if (running_.load(std::memory_order_relaxed)) fill();
    }
    wakeups_.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace dsound
