/*
 * Makes a chosen call of the sound API fail, or a chosen Release report another count. FailCall
 * and OverrideRelease queue entries in two process-wide tables, and the Take functions count them
 * down as calls arrive. Call totals are kept apart from the tables: Reset leaves the totals alone,
 * and ResetCallCounts leaves pending entries alone.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dsound/faults/fault_checks.h"

namespace dsound::faults {
namespace {

template <class Key, class Value>
struct Pending {
  Key key;
  Value value;
  // Counts the call that takes the fault too, so it is at least 1 between calls.
  unsigned callsLeft;
};

// Every pending fault counts down on each call of its key; the call that
// brings it to zero takes it. The flag lets calls skip the lock while no
// fault is pending, which is always the case outside tests.
template <class Key, class Value>
class PendingTable {
 public:
  void add(Key key, Value value, unsigned nth) {
    std::lock_guard lock(mutex_);
    // nth is 1 for the next call. 0 is raised to 1, because counting down from an unsigned 0 would
    // wrap.
    entries_.push_back({key, value, std::max(nth, 1u)});
    any_.store(true, std::memory_order_release);
  }

  std::optional<Value> take(Key key) {
    if (!any_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<Value> taken;
    for (auto& entry : entries_) {
      // The key is tested first, so other keys' entries do not count down; !taken comes last, so
      // every matching entry does. Entries at 1 and 2 serve this call and the next; of two at 1,
      // the earlier added wins and the other is erased unused.
      if (entry.key == key && --entry.callsLeft == 0 && !taken) taken = entry.value;
    }
    std::erase_if(entries_, [](const auto& entry) { return entry.callsLeft == 0; });
    // Stored under the lock, so it cannot overwrite the true of a concurrent add.
    any_.store(!entries_.empty(), std::memory_order_release);
    return taken;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    any_.store(false, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::vector<Pending<Key, Value>> entries_;
  std::atomic<bool> any_{false};
};

PendingTable<Op, HRESULT>& CallFaults() {
  static PendingTable<Op, HRESULT> table;
  return table;
}

PendingTable<ReleaseOf, ULONG>& ReleaseOverrides() {
  static PendingTable<ReleaseOf, ULONG> table;
  return table;
}

std::array<std::atomic<unsigned>, kOpCount>& CallCounts() {
  static std::array<std::atomic<unsigned>, kOpCount> counts{};
  return counts;
}

}  // namespace

void FailCall(Op op, HRESULT code, unsigned nth) {
  CallFaults().add(op, code, nth);
}

void OverrideRelease(ReleaseOf which, ULONG count, unsigned nth) {
  ReleaseOverrides().add(which, count, nth);
}

void Reset() {
  CallFaults().clear();
  ReleaseOverrides().clear();
}

std::optional<HRESULT> TakeCallFault(Op op) {
  // Counted before the table is asked, so CallsMade includes the calls that were made to fail.
  CallCounts()[static_cast<unsigned>(op)].fetch_add(1, std::memory_order_relaxed);
  return CallFaults().take(op);
}

unsigned CallsMade(Op op) {
  return CallCounts()[static_cast<unsigned>(op)].load(std::memory_order_relaxed);
}

void ResetCallCounts() {
  for (std::atomic<unsigned>& count : CallCounts()) count.store(0, std::memory_order_relaxed);
}

std::optional<ULONG> TakeReleaseOverride(ReleaseOf which) {
  return ReleaseOverrides().take(which);
}

}  // namespace dsound::faults
