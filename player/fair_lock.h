#pragma once
// A lock that serves its waiters in the order they came, and that the thread
// holding it may take again.
//
// In order: a feeder that falls behind runs pass after pass, and a plain
// mutex would let it take the lock again and again while a command of the
// user waits for seconds. Again: the shutdown can start inside a section of
// the UI thread that holds the lock (a failure the engine reports from the
// stop command's write), and it closes the file, taking the lock once more.
// The feeder takes it with lockUnless instead: it gives way to every waiter
// with a ticket and gives up once the close has begun, so a close that runs
// inside a section of the UI thread that holds the lock (and then waits for
// the notification thread to end) never waits for a feeder that waits for it.
// Allocates nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class FairLock {
 public:
  void lock();
  void unlock();
  // Takes the lock once it is free and no one waits for it; false, without
  // the lock, as soon as `abandon` is seen set.
  bool lockUnless(const std::atomic<bool>& abandon);

 private:
  std::mutex FMutex;
  std::condition_variable FTurn;
  uint64_t FNextTicket = 0;
  uint64_t FServing = 0;
  std::thread::id FOwner;
  int FDepth = 0;
};
