/*
 * A ticket lock: lock() draws a number and sleeps until FServing reaches it, and the outermost
 * unlock() moves FServing on and wakes all waiters to check theirs.
 */
#include "player/feeder/fair_lock.h"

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

bool FairLock::lockUnlessClosing() {
  std::unique_lock guard(FMutex);
  // Equal counters mean that no ticket is outstanding; a holder keeps FNextTicket at least one
  // ahead.
  FTurn.wait(guard, [&] { return FClosing || (FDepth == 0 && FServing == FNextTicket); });
  if (FClosing) return false;
  ++FNextTicket;
  FOwner = std::this_thread::get_id();
  FDepth = 1;
  return true;
}

void FairLock::setClosing(bool closing) {
  {
    std::lock_guard guard(FMutex);
    FClosing = closing;
  }
  FTurn.notify_all();
}
