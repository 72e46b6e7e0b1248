#pragma once
// The 3D parameters of a device's listener and of each of its 3D buffers, as
// last set and as committed, and the consistent copy of both that the mixer
// reads once per block.
//
// A deferred change waits in the "as set" record until the listener's commit;
// an immediate one goes to both records, so it also replaces a deferred value
// of the same member. Every change is checked on each record it would leave
// behind: the mixer only ever sees records that passed the checks.
//
// Threads: any thread may call anything here. Each call holds a lock for the
// copy of one or two 64-byte records and nothing else, so the mixing thread
// never waits long. Lock order: the listener's lock before a buffer's (docs/threads.md).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/dsound/api/params3d.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/mix/spatial_source.h"

namespace dsound {

// A record as committed and as last set. Not thread-safe on its own.
template <class Record>
class DeferredRecord {
 public:
  explicit DeferredRecord(const Record& initial) : committed_(initial), set_(initial) {}

  const Record& committed() const { return committed_; }
  const Record& set() const { return set_; }
  bool hasDeferred() const { return deferred_; }

  // Applies edit to the records that `apply` names, when every result passes
  // check; otherwise changes nothing.
  template <class Edit, class Check>
  HRESULT update(DWORD apply, Edit edit, Check check) {
    if (CheckApply(apply) != DS_OK) return DSERR_INVALIDPARAM;
    Record set = set_;
    edit(set);
    if (check(set) != DS_OK) return DSERR_INVALIDPARAM;
    if (apply == DS3D_IMMEDIATE) {
      Record committed = committed_;
      edit(committed);
      if (check(committed) != DS_OK) return DSERR_INVALIDPARAM;
      committed_ = committed;
    } else {
      deferred_ = true;
    }
    set_ = set;
    return DS_OK;
  }

  void commit() {
    committed_ = set_;
    deferred_ = false;
  }

 private:
  Record committed_;
  Record set_;
  bool deferred_ = false;
};

class ListenerState {
 public:
  ListenerState() : record_(DefaultListener()) {}

  DS3DLISTENER parameters() const {
    std::lock_guard lock(mutex_);
    return record_.set();
  }

  template <class Edit>
  HRESULT update(DWORD apply, Edit edit) {
    std::lock_guard lock(mutex_);
    return record_.update(apply, edit, CheckListener);
  }

  // Commits the listener's deferred values and, through commits(), every
  // 3D buffer's.
  void commitDeferred();

  // How many commits there have been.
  uint64_t commits() const { return commits_.load(std::memory_order_acquire); }

 private:
  friend class Buffer3DState;

  mutable std::mutex mutex_;
  DeferredRecord<DS3DLISTENER> record_;
  std::atomic<uint64_t> commits_{0};
};

class Buffer3DState final : public SpatialSource {
 public:
  // `muteBeyondMaxDistance`: the buffer was made with DSBCAPS_MUTE3DATMAXDISTANCE.
  Buffer3DState(std::shared_ptr<ListenerState> listener, bool muteBeyondMaxDistance)
      : listener_(std::move(listener)),
        muteBeyondMaxDistance_(muteBeyondMaxDistance),
        record_(Default3DBuffer()) {}

  DS3DBUFFER parameters() const {
    std::lock_guard lock(mutex_);
    return record_.set();
  }

  template <class Edit>
  HRESULT update(DWORD apply, Edit edit) {
    std::lock_guard lock(mutex_);
    // One reading of the count, so that a commit racing with this call
    // counts either for all deferred values or for none of them.
    const uint64_t commits = listener_->commits();
    settle(commits);
    const HRESULT result = record_.update(apply, edit, Check3DBuffer);
    if (result == DS_OK && apply == DS3D_DEFERRED) deferredBefore_ = commits;
    return result;
  }

  // The committed listener and buffer, taken together. Allocates nothing.
  Spatial3DSnapshot snapshot();

  // The model's rendering of snapshot().
  SpatialRender placement() override;

 private:
  // With mutex_ held: takes in deferred values that a commit since they were
  // set has made current.
  void settle(uint64_t commits);

  const std::shared_ptr<ListenerState> listener_;
  const bool muteBeyondMaxDistance_;
  mutable std::mutex mutex_;
  DeferredRecord<DS3DBUFFER> record_;
  uint64_t deferredBefore_ = 0;  // commits() when the oldest deferred value was set
};

}  // namespace dsound
