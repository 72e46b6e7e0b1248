#pragma once
// Runs the calls queued for the UI thread (rtl/main_thread.h) on Qt's event
// loop. While a pump exists it is the run-time layer's wake-up hook: a queue
// from any thread adds one to an event counter that the loop watches, and
// the loop then runs every queued call. Waking allocates nothing and calls
// nothing of Qt, so the stream feeder can queue from its thread; wake-ups
// that come before the loop has looked are folded into one.
// Made and destroyed on the UI thread.

#include <memory>

class QSocketNotifier;

namespace forms {

class QueuedCallPump {
 public:
  QueuedCallPump();
  ~QueuedCallPump();
  QueuedCallPump(const QueuedCallPump&) = delete;
  QueuedCallPump& operator=(const QueuedCallPump&) = delete;

 private:
  void RunCalls();

  int FCounter;  // the event counter's descriptor
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace forms
