#include "platform/dsound/output/wakeup_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace dsound {
namespace {

// The steady clock is CLOCK_MONOTONIC, the clock FUTEX_WAIT_BITSET measures
// an absolute time-out on.
static_assert(std::chrono::steady_clock::is_steady);

timespec MonotonicTime(WakeupWord::Clock::time_point at) {
  const auto since = at.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

void WakeupWord::raise() {
  word_.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

void WakeupWord::waitWhile(uint32_t seen, std::optional<Clock::time_point> deadline) {
  if (value() != seen) return;
  const timespec until = deadline ? MonotonicTime(*deadline) : timespec{};
  // EAGAIN (the word moved), EINTR and ETIMEDOUT all end the wait alike.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_BITSET_PRIVATE, seen,
          deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace dsound
