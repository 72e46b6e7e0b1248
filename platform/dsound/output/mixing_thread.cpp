#include "platform/dsound/output/mixing_thread.h"

#include <pthread.h>

#include <algorithm>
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
  // A block that is not due yet is left to the thread.
  std::optional<Voice::Clock::time_point> resumeAt;
  for (bool more = true; more;) {
    std::lock_guard lock(renderMutex_);
    more = mixPiece(&resumeAt);
  }
  running_.store(true, std::memory_order_relaxed);
  wakeUp();
}

void MixingThread::halt() {
  std::lock_guard lock(renderMutex_);
  running_.store(false, std::memory_order_relaxed);
  queue_.clear();
}

void MixingThread::deliver(uint8_t* destination, uint32_t frames, uint8_t silence) {
  if (!queue_.take(frames, destination)) {
    std::memset(destination, silence, size_t{frames} * queue_.bytesPerFrame());
  }
  wakeUp();
}

uint32_t MixingThread::unheardFrames() const {
  // Also while run() fills the queue before the device starts: the voices
  // have moved past what is queued, none of which is heard yet.
  return queue_.unplayedFrames();
}

void MixingThread::wakeUp() {
  wakeups_.raise();
}

bool MixingThread::mixPiece(std::optional<Voice::Clock::time_point>* resumeAt) {
  // A block at a time, each queued as soon as it is mixed: the play cursor
  // is the voices' position less what is queued, and the voices move as
  // each block is mixed, so a whole period mixed before it is queued would
  // show the cursor up to a period ahead of what is heard.
  const std::span<uint8_t> room = queue_.writable();
  if (room.empty()) return false;
  const uint32_t frames =
      std::min(static_cast<uint32_t>(room.size()) / queue_.bytesPerFrame(), Voice::kMaxBlockFrames);
  Voice::Clock::time_point due;
  const uint32_t mixed = mixer_.renderPaced(frames, room.data(), Voice::Clock::now(), &due);
  queue_.commit(mixed);
  if (mixed < frames) {
    *resumeAt = due;
    return false;
  }
  return true;
}

void MixingThread::loop(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "zelk-mix");
  RaiseAudioThreadPriority();
  while (!stop.stop_requested()) {
    // Read before the work: a wake-up that comes during it is not lost.
    const uint32_t seen = wakeups_.value();
    // The lock is let go between pieces, so a halt or a reshape waits for
    // one block at most.
    std::optional<Voice::Clock::time_point> resumeAt;
    for (bool more = true; more;) {
      std::lock_guard lock(renderMutex_);
      more = running_.load(std::memory_order_relaxed) && mixPiece(&resumeAt);
    }
    wakeups_.waitWhile(seen, resumeAt);
  }
}

}  // namespace dsound
