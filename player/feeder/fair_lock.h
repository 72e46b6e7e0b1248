#pragma once
// The lock over the stream feeder's decoder state. Waiters are served in the
// order they came, the holder may take it again, and a pass of the feeder
// can give up its wait once the stream is closing. What it guards against:
//
// 1. The feeder falls behind and runs pass after pass on the notification
//    thread. With a plain mutex it would take the lock back after each pass
//    while the user's stop command waits for seconds; here every waiter has
//    a ticket, and a pass also gives way to any waiter with one.
// 2. The UI thread's stop command holds the lock and its write to the wave
//    buffer fails; the engine's report halts the program, and the shutdown
//    runs on the UI thread, still inside that section.
// 3. The shutdown closes the stream: it takes the lock again (the holder may),
//    marks it as closing and frees the wave buffer, which joins the
//    notification thread.
// 4. That thread may be waiting for the lock the UI thread holds: the join in
//    3 would wait for ever. The closing mark is set under the lock's mutex
//    and wakes it, and its lockUnlessClosing returns without the lock.
//
// Allocates nothing.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class FairLock {
 public:
  void lock();
  void unlock();
  // Takes the lock once it is free and no one waits for it; false, without
  // the lock, once the closing mark is set (also while already waiting).
  bool lockUnlessClosing();
  // Sets or clears the closing mark, waking every lockUnlessClosing.
  void setClosing(bool closing);

 private:
  std::mutex FMutex;
  std::condition_variable FTurn;
  uint64_t FNextTicket = 0;
  uint64_t FServing = 0;
  std::thread::id FOwner;
  int FDepth = 0;
  bool FClosing = false;
};
