#include "platform/forms/queued_call_pump.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <mutex>
#include <system_error>

#include "platform/forms/default_handling.h"
#include "platform/rtl/main_thread.h"

namespace forms {
namespace {

// What the wake-up hook writes to. A queuing thread may still be calling the
// hook after the pump has gone; it then finds no counter and writes nothing.
struct WakeTarget {
  std::mutex mutex;
  int counter = -1;
};

WakeTarget& Target() {
  static WakeTarget target;
  return target;
}

void Wake() {
  WakeTarget& target = Target();
  std::lock_guard lock(target.mutex);
  if (target.counter >= 0) eventfd_write(target.counter, 1);
}

}  // namespace

QueuedCallPump::QueuedCallPump() : FCounter(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FCounter < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  FNotifier = std::make_unique<QSocketNotifier>(FCounter, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, FNotifier.get(),
                   [this] { RunCalls(); });
  {
    std::lock_guard lock(Target().mutex);
    Target().counter = FCounter;
  }
  rtl::SetQueuedCallErrorHandler([](std::exception_ptr error) { HandleException(error); });
  rtl::SetMainThreadWakeUp(&Wake);
  // Calls queued before the pump existed would otherwise wait for the next one.
  Wake();
}

QueuedCallPump::~QueuedCallPump() {
  rtl::SetMainThreadWakeUp({});
  rtl::SetQueuedCallErrorHandler({});
  {
    std::lock_guard lock(Target().mutex);
    Target().counter = -1;
  }
  FNotifier.reset();
  ::close(FCounter);
}

void QueuedCallPump::RunCalls() {
  eventfd_t wakeUps = 0;
  // Read first: a call queued from now on counts again.
  eventfd_read(FCounter, &wakeUps);
  rtl::RunQueuedCalls();
}

}  // namespace forms
