#pragma once
// Runs the calls queued for the UI thread (rtl/main_thread.h) on Qt's event
// loop. While a pump exists it is the run-time layer's wake-up hook: a queue
// from any thread posts one event to the loop (wake-ups that come while one
// is pending are folded into it), and that event runs every queued call.
// Made and destroyed on the UI thread.

#include <QObject>
#include <memory>

namespace forms {

class QueuedCallPump : public QObject {
 public:
  QueuedCallPump();
  ~QueuedCallPump() override;
  QueuedCallPump(const QueuedCallPump&) = delete;
  QueuedCallPump& operator=(const QueuedCallPump&) = delete;

 protected:
  bool event(QEvent* event) override;

 private:
  struct Target;
  std::shared_ptr<Target> FTarget;
};

}  // namespace forms
