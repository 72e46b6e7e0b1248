#pragma once
// Events the mixer has to set once it has let go of its locks. Fixed
// capacity, so that collecting them never allocates; what does not fit
// waits in its notification list for the next block.

#include <array>
#include <cstddef>

#include "platform/kernel/win_types.h"

namespace dsound {

class SignalSink {
 public:
  static constexpr size_t kCapacity = 256;

  bool full() const { return count_ == kCapacity; }
  void push(HANDLE event) { events_[count_++] = event; }
  // Sets every collected event and empties the sink. Call with no lock held.
  void fire();

 private:
  std::array<HANDLE, kCapacity> events_{};
  size_t count_ = 0;
};

}  // namespace dsound
