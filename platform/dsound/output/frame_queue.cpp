/*
 * Moves mixed frames through a ring tracked by three running totals. The producer fills the span
 * from writable() and publishes it with commit(); the consumer copies out with take(), which frees
 * the space. A total modulo the capacity gives the position in memory.
 */
#include "platform/dsound/output/frame_queue.h"

#include <algorithm>
#include <cstring>

namespace dsound {

void FrameQueue::reshape(uint32_t capacityFrames, uint32_t bytesPerFrame) {
  if (capacityFrames != capacity_ || bytesPerFrame != bytesPerFrame_) {
    bytes_ = std::make_unique<uint8_t[]>(size_t{capacityFrames} * bytesPerFrame);
    capacity_ = capacityFrames;
    bytesPerFrame_ = bytesPerFrame;
  }
  clear();
}

void FrameQueue::clear() {
  written_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
  played_.store(0, std::memory_order_relaxed);
}

uint32_t FrameQueue::unplayedFrames() const {
  // Loaded before written_: a commit in between only raises the result, while the other order
  // could pair an old written_ with a newer played_.
  const uint64_t played = played_.load(std::memory_order_acquire);
  const uint64_t written = written_.load(std::memory_order_acquire);
  // A clear() on another thread can reset the counts between the two loads.
  return written > played ? static_cast<uint32_t>(written - played) : 0;
}

std::span<uint8_t> FrameQueue::writable() {
  const uint64_t written = written_.load(std::memory_order_relaxed);
  const auto room =
      static_cast<uint32_t>(capacity_ - (written - read_.load(std::memory_order_acquire)));
  // With capacity 8, written 14 and read 10, room is 4 but at is 6: this span holds 2 frames, and
  // the next, after commit(2), the other 2.
  const auto at = static_cast<uint32_t>(written % std::max(capacity_, 1u));
  const uint32_t frames = std::min(room, capacity_ - at);
  return {bytes_.get() + size_t{at} * bytesPerFrame_, size_t{frames} * bytesPerFrame_};
}

void FrameQueue::commit(uint32_t frames) {
  written_.store(written_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

bool FrameQueue::take(uint32_t frames, uint8_t* destination) {
  const uint64_t read = read_.load(std::memory_order_relaxed);
  // Precedes the check, so a failed take also retires the previous period.
  played_.store(read, std::memory_order_release);
  if (written_.load(std::memory_order_acquire) - read < frames) return false;
  // Returns before the modulo, as capacity_ may still be zero.
  if (frames == 0) return true;
  const auto at = static_cast<uint32_t>(read % capacity_);
  const uint32_t first = std::min(frames, capacity_ - at);
  std::memcpy(destination, bytes_.get() + size_t{at} * bytesPerFrame_,
              size_t{first} * bytesPerFrame_);
  std::memcpy(destination + size_t{first} * bytesPerFrame_, bytes_.get(),
              size_t{frames - first} * bytesPerFrame_);
  // Release order: the producer sees this space as free only after both copies.
  read_.store(read + frames, std::memory_order_release);
  return true;
}

}  // namespace dsound
