/*
 * Hands calls from any thread to the UI thread through one mutex-guarded ring. QueueOnMainThread
 * pushes a call and then runs the wake-up hook; RunQueuedCalls pops and runs calls one at a time
 * until the ring is empty. Hooks are copied under the lock and run outside it, so calls and hooks
 * may queue more work without deadlock.
 */
#include "platform/rtl/main_thread.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace rtl {
namespace {

// Initialised during static initialisation, which runs on the thread that
// then calls main.
const std::thread::id mainThreadId = std::this_thread::get_id();

// A ring that grows only when it is full, so that a steady stream of calls
// (the feeder's display updates) allocates nothing once it has warmed up.
class CallRing {
 public:
  bool Empty() const { return FCount == 0; }

  void Push(std::function<void()> call) {
    // Growing first also keeps the modulo below from dividing by zero on the initial empty ring.
    if (FCount == FSlots.size()) Grow();
    // With 64 slots, FHead 62 and FCount 3, the call wraps round to slot 1.
    FSlots[(FHead + FCount) % FSlots.size()] = std::move(call);
    ++FCount;
  }

  std::function<void()> Pop() {
    std::function<void()> call = std::move(FSlots[FHead]);
    // Empties the slot explicitly, since a moved-from std::function may hold anything, including
    // captured objects.
    FSlots[FHead] = nullptr;
    FHead = (FHead + 1) % FSlots.size();
    --FCount;
    return call;
  }

 private:
  void Grow() {
    std::vector<std::function<void()>> slots(std::max<size_t>(64, FSlots.size() * 2));
    // Unrolls the ring from its oldest call, so the order survives the new modulus and FHead can
    // restart at 0.
    for (size_t i = 0; i < FCount; ++i) slots[i] = std::move(FSlots[(FHead + i) % FSlots.size()]);
    FSlots = std::move(slots);
    FHead = 0;
  }

  std::vector<std::function<void()>> FSlots;
  size_t FHead = 0;
  size_t FCount = 0;
};

struct CallQueue {
  std::mutex mutex;
  CallRing calls;
  std::function<void()> wakeUp;
  std::function<void(std::exception_ptr)> errorHandler;
};

CallQueue& Queue() {
  static CallQueue queue;
  return queue;
}

}  // namespace

bool IsMainThread() {
  return std::this_thread::get_id() == mainThreadId;
}

void QueueOnMainThread(std::function<void()> call) {
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(Queue().mutex);
    Queue().calls.Push(std::move(call));
    wakeUp = Queue().wakeUp;
  }
  if (wakeUp) wakeUp();
}

int RunQueuedCalls() {
  if (!IsMainThread()) return 0;
  int ran = 0;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(Queue().mutex);
      // Tested again after each call, so work queued by a running call is served in the same pass.
      if (Queue().calls.Empty()) return ran;
      call = Queue().calls.Pop();
    }
    ++ran;
    std::function<void(std::exception_ptr)> errorHandler;
    {
      std::lock_guard lock(Queue().mutex);
      errorHandler = Queue().errorHandler;
    }
    if (!errorHandler) {
      call();
      continue;
    }
    try {
      call();
    } catch (...) {
      errorHandler(std::current_exception());
    }
  }
}

void SetQueuedCallErrorHandler(std::function<void(std::exception_ptr)> handler) {
  std::lock_guard lock(Queue().mutex);
  Queue().errorHandler = std::move(handler);
}

void SetMainThreadWakeUp(std::function<void()> wakeUp) {
  std::lock_guard lock(Queue().mutex);
  Queue().wakeUp = std::move(wakeUp);
}

}  // namespace rtl
