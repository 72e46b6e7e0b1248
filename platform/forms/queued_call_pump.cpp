#include "platform/forms/queued_call_pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <mutex>

#include "platform/forms/default_handling.h"
#include "platform/rtl/main_thread.h"

namespace forms {
namespace {

const QEvent::Type kRunQueuedCalls = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Shared with the wake-up hook, which a queuing thread may still be calling
// after the pump has gone: the hook then finds no pump and posts nothing.
struct QueuedCallPump::Target {
  std::mutex mutex;
  QObject* pump = nullptr;
  std::atomic<bool> pending{false};
};

QueuedCallPump::QueuedCallPump() : FTarget(std::make_shared<Target>()) {
  FTarget->pump = this;
  rtl::SetQueuedCallErrorHandler([](std::exception_ptr error) { HandleException(error); });
  rtl::SetMainThreadWakeUp([target = FTarget] {
    if (target->pending.exchange(true)) return;
    std::lock_guard lock(target->mutex);
    if (target->pump != nullptr) {
      // Qt takes ownership of the posted event.
      QCoreApplication::postEvent(target->pump, new QEvent(kRunQueuedCalls));
    }
  });
  // Calls queued before the pump existed would otherwise wait for the next one.
  FTarget->pending.store(true);
  QCoreApplication::postEvent(this, new QEvent(kRunQueuedCalls));
}

QueuedCallPump::~QueuedCallPump() {
  rtl::SetMainThreadWakeUp({});
  rtl::SetQueuedCallErrorHandler({});
  std::lock_guard lock(FTarget->mutex);
  FTarget->pump = nullptr;
}

bool QueuedCallPump::event(QEvent* event) {
  if (event->type() != kRunQueuedCalls) return QObject::event(event);
  // Cleared first: a call queued from now on posts a new event.
  FTarget->pending.store(false);
  rtl::RunQueuedCalls();
  return true;
}

}  // namespace forms
