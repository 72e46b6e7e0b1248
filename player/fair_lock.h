#pragma once
// A lock that serves its waiters in the order they came, and that the thread
// holding it may take again.
//
// In order: a feeder that falls behind runs pass after pass, and a plain
// mutex would let it take the lock again and again while a command of the
// user waits for seconds. Again: the shutdown can start inside a section of
// the UI thread that holds the lock (a failure the engine reports from the
// stop command's write), and it closes the file, taking the lock once more.
// Allocates nothing.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class FairLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex FMutex;
  std::condition_variable FTurn;
  uint64_t FNextTicket = 0;
  uint64_t FServing = 0;
  std::thread::id FOwner;
  int FDepth = 0;
};
