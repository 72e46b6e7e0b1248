#include "platform/rtl/main_thread.h"

#include <deque>
#include <mutex>
#include <thread>

namespace rtl {
namespace {

// Initialised during static initialisation, which runs on the thread that
// then calls main.
const std::thread::id mainThreadId = std::this_thread::get_id();

struct CallQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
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
    Queue().calls.push_back(std::move(call));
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
      if (Queue().calls.empty()) return ran;
      call = std::move(Queue().calls.front());
      Queue().calls.pop_front();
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
