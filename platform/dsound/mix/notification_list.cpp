/*
 * Keeps a buffer's notification points sorted by offset, with stop points apart, and flags those
 * the cursor reaches. Marking only sets flags and counts; drainInto later hands the flagged events
 * to a sink, so the two steps can happen at different times.
 */
#include "platform/dsound/mix/notification_list.h"

#include <algorithm>

namespace dsound {

NotificationList::NotificationList(const DSBPOSITIONNOTIFY* positions, DWORD count,
                                   DWORD playableBytes) {
  for (DWORD i = 0; i < count; ++i) {
    const DSBPOSITIONNOTIFY& position = positions[i];
    if (position.dwOffset == DSBPN_OFFSETSTOP) {
      stops_.push_back({position.dwOffset, position.hEventNotify, false});
    } else {
      // With 1000 playable bytes, an offset of 1001 becomes 1000, so a cursor reaching the end
      // still crosses it.
      const DWORD offset = position.dwOffset == 0 ? 0 : std::min(position.dwOffset, playableBytes);
      points_.push_back({offset, position.hEventNotify, false});
    }
  }
  if (!stops_.empty()) {
    std::vector<HANDLE> stopEvents;
    for (const auto& point : stops_) stopEvents.push_back(point.event);
    stopEvents_ = std::make_shared<const std::vector<HANDLE>>(std::move(stopEvents));
  }
  // markCrossed's binary searches and markWrap's early break rely on this order; equal offsets
  // keep the caller's order.
  std::stable_sort(points_.begin(), points_.end(),
                   [](const Point& a, const Point& b) { return a.offset < b.offset; });
}

void NotificationList::mark(Point& point) {
  // A point reached again before it is drained stays one pending event, keeping pendingCount_
  // equal to the flags set.
  if (point.pending) return;
  point.pending = true;
  ++pendingCount_;
}

void NotificationList::markCrossed(DWORD from, DWORD to) {
  auto byOffset = [](DWORD value, const Point& point) { return value < point.offset; };
  // Both bounds are upper, giving (from, to]: moving 100 to 200 marks 200 but not 100.
  auto first = std::upper_bound(points_.begin(), points_.end(), from, byOffset);
  auto last = std::upper_bound(first, points_.end(), to, byOffset);
  for (auto it = first; it != last; ++it) {
    if (it->offset != 0) {
      mark(*it);
      ++positionsReached_;
      latestReached_ = it->offset;
    }
  }
}

void NotificationList::markWrap() {
  for (auto& point : points_) {
    if (point.offset != 0) break;
    mark(point);
    ++positionsReached_;
    latestReached_ = 0;
  }
}

std::optional<uint32_t> NotificationList::nearestPositionWithin(uint32_t first, uint64_t count,
                                                                uint32_t frames,
                                                                DWORD blockAlign) const {
  std::optional<uint32_t> nearest;
  for (const Point& point : points_) {
    const uint32_t frame = point.offset / blockAlign % frames;
    // Adding frames first keeps the subtraction from going negative: frame 10 seen from 240 in a
    // ring of 250 is 20 away.
    const auto distance = static_cast<uint32_t>((uint64_t{frame} + frames - first) % frames);
    if (distance < count && (!nearest || distance < *nearest)) nearest = distance;
  }
  return nearest;
}

void NotificationList::markStop() {
  for (auto& point : stops_) mark(point);
}

void NotificationList::drainInto(SignalSink& sink) {
  if (pendingCount_ == 0) return;
  for (auto* list : {&points_, &stops_}) {
    for (auto& point : *list) {
      if (!point.pending) continue;
      // Whatever does not fit stays pending for the next call.
      if (sink.full()) return;
      sink.push(point.event);
      point.pending = false;
      --pendingCount_;
    }
  }
}

}  // namespace dsound
