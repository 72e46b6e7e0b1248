#include "platform/rtl/halt.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/rtl/main_thread.h"

namespace rtl {
namespace {

std::mutex shutdownMutex;
std::function<void()> shutdownHandler;
std::atomic<bool> shutdownStarted{false};
// Only the UI thread touches these.
int joinDepth = 0;
std::optional<int> haltAfterJoin;

void HaltQueuedByAnotherThread(int code) {
  if (joinDepth > 0) {
    if (!haltAfterJoin) haltAfterJoin = code;
    return;
  }
  Halt(code);
}

}  // namespace

UiThreadJoin::UiThreadJoin() {
  ++joinDepth;
}

UiThreadJoin::~UiThreadJoin() {
  if (--joinDepth > 0 || !haltAfterJoin) return;
  const int code = *std::exchange(haltAfterJoin, std::nullopt);
  QueueOnMainThread([code] { HaltQueuedByAnotherThread(code); });
}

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
    QueueOnMainThread([code] { HaltQueuedByAnotherThread(code); });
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
