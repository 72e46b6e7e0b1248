#include "player/fair_lock.h"

#include <chrono>

void FairLock::lock() {
  std::unique_lock guard(FMutex);
  const std::thread::id self = std::this_thread::get_id();
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return;
  }
  const uint64_t ticket = FNextTicket++;
  FTurn.wait(guard, [&] { return FServing == ticket; });
  FOwner = self;
  FDepth = 1;
}

void FairLock::unlock() {
  std::lock_guard guard(FMutex);
  if (--FDepth > 0) return;
  FOwner = std::thread::id();
  ++FServing;
  FTurn.notify_all();
}

bool FairLock::lockUnless(const std::atomic<bool>& abandon) {
  std::unique_lock guard(FMutex);
  for (;;) {
    if (abandon.load()) return false;
    if (FDepth == 0 && FServing == FNextTicket) {
      ++FNextTicket;
      FOwner = std::this_thread::get_id();
      FDepth = 1;
      return true;
    }
    // The flag is set without this lock's mutex, so look at it again now
    // and then rather than only when the lock changes hands.
    FTurn.wait_for(guard, std::chrono::milliseconds(10));
  }
}
