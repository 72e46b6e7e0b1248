/*
 * Sets the collected events in push order, then empties the sink for reuse.
 */
#include "platform/dsound/mix/signal_sink.h"

#include "platform/kernel/events.h"

namespace dsound {

void SignalSink::fire() {
  for (size_t i = 0; i < count_; ++i) SetEvent(events_[i]);
  count_ = 0;
}

}  // namespace dsound
