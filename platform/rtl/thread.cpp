#include "platform/rtl/thread.h"

#include <pthread.h>

#include <chrono>

#include "platform/rtl/halt.h"
#include "platform/rtl/main_thread.h"

namespace rtl {

void TThread::Start() {
  std::lock_guard lock(FMutex);
  FStarted = true;
  FThread = std::thread(&TThread::Run, this);
}

void TThread::Run() {
  if (!FName.empty()) {
    // The system refuses names longer than its limit rather than cut them.
    constexpr size_t kLongestName = 15;
    pthread_setname_np(pthread_self(), FName.substr(0, kLongestName).c_str());
  }
  std::exception_ptr fatal;
  try {
    Execute();
  } catch (...) {
    fatal = std::current_exception();
  }
  {
    std::lock_guard lock(FMutex);
    FFatalException = fatal;
    FFinished = true;
  }
  FFinishedChanged.notify_all();
}

void TThread::WaitFor() {
  std::unique_lock lock(FMutex);
  if (!FStarted) return;
  if (IsMainThread()) {
    // The body may be waiting for a call queued for this thread; keep
    // serving those while waiting, in short slices.
    const UiThreadJoin joining;
    while (!FFinished) {
      lock.unlock();
      RunQueuedCalls();
      lock.lock();
      FFinishedChanged.wait_for(lock, std::chrono::milliseconds(2), [this] { return FFinished; });
    }
  } else {
    FFinishedChanged.wait(lock, [this] { return FFinished; });
  }
}

bool TThread::Finished() const {
  std::lock_guard lock(FMutex);
  return FFinished;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard lock(FMutex);
  return FFatalException;
}

void TThread::Stop() {
  Terminate();
  WaitFor();
  if (FThread.joinable()) FThread.join();
}

TThread::~TThread() {
  Stop();
}

void TThreadDeleter::operator()(TThread* thread) const {
  thread->Stop();
  delete thread;
}

}  // namespace rtl
