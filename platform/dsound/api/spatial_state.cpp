#include "platform/dsound/api/spatial_state.h"

namespace dsound {

void ListenerState::commitDeferred() {
  std::lock_guard lock(mutex_);
  record_.commit();
  commits_.fetch_add(1, std::memory_order_acq_rel);
}

Spatial3DSnapshot Buffer3DState::snapshot() {
  // The listener's lock keeps a commit from landing between the two copies.
  std::lock_guard listenerLock(listener_->mutex_);
  std::lock_guard lock(mutex_);
  settle(listener_->commits());
  return {listener_->record_.committed(), record_.committed(), muteBeyondMaxDistance_};
}

SpatialRender Buffer3DState::placement() {
  return RenderSpatial(snapshot());
}

void Buffer3DState::settle(uint64_t commits) {
  if (record_.hasDeferred() && commits > deferredBefore_) record_.commit();
}

}  // namespace dsound
