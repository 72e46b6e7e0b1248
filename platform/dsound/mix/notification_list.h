#pragma once
// A buffer's notification positions and which of them the play cursor has
// crossed but the mixer has not yet signalled.
//
// Offsets are bytes. A position is reached when the cursor moves from
// before it to it or past it; offset 0 is reached when the cursor wraps from
// the end to the start (not when playing starts there). Offsets inside a
// trailing partial frame count as the end of the buffer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/mix/signal_sink.h"

namespace dsound {

class NotificationList {
 public:
  NotificationList() = default;
  // The caller has checked every offset (below the buffer size, or
  // DSBPN_OFFSETSTOP). playableBytes: the bytes of whole frames.
  NotificationList(const DSBPOSITIONNOTIFY* positions, DWORD count, DWORD playableBytes);

  // The cursor moved from byte `from` to byte `to` within one pass (from < to).
  void markCrossed(DWORD from, DWORD to);
  // The cursor wrapped from the end to offset 0.
  void markWrap();
  // The buffer stopped.
  void markStop();

  bool hasPending() const { return pendingCount_ != 0; }
  // How many times a position has been reached so far (stops not counted),
  // and the offset of the latest one reached.
  uint64_t positionsReached() const { return positionsReached_; }
  DWORD latestReached() const { return latestReached_; }
  // The distance from frame `first` of a ring of `frames` frames, round its
  // end, to the nearest frame that holds a position's offset (frame 0 for
  // offset 0 and the end), when it is less than `count`.
  std::optional<uint32_t> nearestPositionWithin(uint32_t first, uint64_t count, uint32_t frames,
                                                DWORD blockAlign) const;
  // Moves pending events into the sink while it has room.
  void drainInto(SignalSink& sink);

  // Made with the list, so that a stop can take them without allocating.
  using StopEvents = std::shared_ptr<const std::vector<HANDLE>>;
  const StopEvents& stopEvents() const { return stopEvents_; }

 private:
  struct Point {
    DWORD offset;  // 0: reached on wrap only
    HANDLE event;
    bool pending;
  };
  void mark(Point& point);

  std::vector<Point> points_;  // by offset
  std::vector<Point> stops_;
  StopEvents stopEvents_;  // null when there are none
  size_t pendingCount_ = 0;
  uint64_t positionsReached_ = 0;
  DWORD latestReached_ = 0;
};

}  // namespace dsound
