#include "platform/rtl/halt.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/rtl/main_thread.h"

namespace rtl {
namespace {

std::mutex shutdownMutex;
std::function<void()> shutdownHandler;
std::atomic<bool> shutdownStarted{false};

}  // namespace

void SetShutdownHandler(std::function<void()> shutdown) {
  std::lock_guard lock(shutdownMutex);
  shutdownHandler = std::move(shutdown);
}

bool ShutdownInProgress() {
  return shutdownStarted.load();
}

void Halt(int code) {
  if (!IsMainThread()) {
    // The shutdown joins the program's threads, this one possibly among
    // them, so it must run where no join can wait for itself.
    QueueOnMainThread([code] { Halt(code); });
    return;
  }
  if (shutdownStarted.exchange(true)) return;
  std::function<void()> shutdown;
  {
    std::lock_guard lock(shutdownMutex);
    shutdown = shutdownHandler;
  }
  if (shutdown) {
    try {
      shutdown();
    } catch (...) {
      // The process ends either way; a failing destructor must not keep
      // the remaining end steps from running.
    }
  }
  std::exit(code);
}

}  // namespace rtl
