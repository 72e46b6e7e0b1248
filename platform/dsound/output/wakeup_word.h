#pragma once
// A word one thread sleeps on and others raise: the mixing thread's wake-up.
//
// Raising never blocks and takes no lock, so the device's callback may do
// it. The sleeper reads the word before its work and sleeps only while it
// still holds that value, so a raise during the work is not lost; it may
// sleep with a time limit on the steady clock. A futex of its own: atomic
// waits have no time limit, and the timed waits of this standard library's
// semaphores can sleep past theirs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace dsound {

class WakeupWord {
 public:
  using Clock = std::chrono::steady_clock;

  uint32_t value() const { return word_.load(std::memory_order_acquire); }
  void raise();
  // Returns once the word no longer holds `seen`, at `deadline` if one is
  // given, or spuriously.
  void waitWhile(uint32_t seen, std::optional<Clock::time_point> deadline);

 private:
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  std::atomic<uint32_t> word_{0};
};

}  // namespace dsound
