#pragma once
// The mix that is ready for the device: a single-producer, single-consumer
// ring of whole frames in the device's format, sized once when the device
// opens.
//
// The mixing thread writes, the device's callback reads; neither waits for
// the other nor allocates. The counters only grow, so that fill and room are
// plain differences and a reader never mistakes a full ring for an empty one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dsound {

class FrameQueue {
 public:
  // Allocates: only while neither side runs.
  void reshape(uint32_t capacityFrames, uint32_t bytesPerFrame);
  // Forgets what is queued. Only while neither side runs.
  void clear();

  uint32_t bytesPerFrame() const { return bytesPerFrame_; }
  // Either side: what is queued and what the consumer took at its latest
  // take, which the device has not played yet. Every take counts what was
  // taken before it as played.
  uint32_t unplayedFrames() const;

  // Producer: the free frames that follow each other in memory from the
  // write position (empty when the ring is full), then commit() of as many
  // of them as were written.
  std::span<uint8_t> writable();
  void commit(uint32_t frames);

  // Consumer: copies `frames` frames into destination when that many are
  // queued and returns true; otherwise takes nothing and returns false, so
  // that a late mix leaves one gap rather than a torn period.
  bool take(uint32_t frames, uint8_t* destination);

 private:
  static_assert(std::atomic<uint64_t>::is_always_lock_free);

  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t capacity_ = 0;
  uint32_t bytesPerFrame_ = 1;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint64_t> played_{0};  // read_ as it was before the latest take
};

}  // namespace dsound
