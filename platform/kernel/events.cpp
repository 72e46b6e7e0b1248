#include "platform/kernel/events.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct Event {
  bool manualReset;
  bool signalled;
};

// One lock and one condition for all events: a wait-any over several events
// needs a single place to sleep on, and the work under the lock is O(1) per
// event, so the audio thread's SetEvent never waits long.
class EventTable {
 public:
  HANDLE Create(bool manualReset, bool initialState) {
    std::lock_guard lock(FMutex);
    const uintptr_t id = ++FLastId;
    FEvents.emplace(id, Event{manualReset, initialState});
    return reinterpret_cast<HANDLE>(id);
  }

  bool Set(HANDLE handle) {
    {
      std::lock_guard lock(FMutex);
      Event* event = Find(handle);
      if (event == nullptr) return false;
      event->signalled = true;
    }
    FChanged.notify_all();
    return true;
  }

  bool Reset(HANDLE handle) {
    std::lock_guard lock(FMutex);
    Event* event = Find(handle);
    if (event == nullptr) return false;
    event->signalled = false;
    return true;
  }

  bool Close(HANDLE handle) {
    std::lock_guard lock(FMutex);
    return FEvents.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
  }

  DWORD WaitAny(DWORD count, const HANDLE* handles, DWORD milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(FMutex);
    for (;;) {
      if (const DWORD result = TakeLowestSignalled(count, handles); result != WAIT_TIMEOUT) {
        return result;
      }
      // A look without a wait takes no sleep on the condition either.
      if (milliseconds == 0) return WAIT_TIMEOUT;
      if (milliseconds == INFINITE) {
        FChanged.wait(lock);
      } else if (FChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
        // One last look: an event set right at the deadline still counts.
        return TakeLowestSignalled(count, handles);
      }
    }
  }

 private:
  // With FMutex held. WAIT_OBJECT_0 + the lowest signalled index (consuming
  // an auto-reset event), WAIT_FAILED for a bad handle, else WAIT_TIMEOUT.
  DWORD TakeLowestSignalled(DWORD count, const HANDLE* handles) {
    for (DWORD i = 0; i < count; ++i) {
      Event* event = Find(handles[i]);
      if (event == nullptr) return WAIT_FAILED;
      if (event->signalled) {
        if (!event->manualReset) event->signalled = false;
        return WAIT_OBJECT_0 + i;
      }
    }
    return WAIT_TIMEOUT;
  }

  Event* Find(HANDLE handle) {
    auto it = FEvents.find(reinterpret_cast<uintptr_t>(handle));
    return it == FEvents.end() ? nullptr : &it->second;
  }

  std::mutex FMutex;
  std::condition_variable FChanged;
  uintptr_t FLastId = 0;
  std::unordered_map<uintptr_t, Event> FEvents;
};

EventTable& Events() {
  static EventTable table;
  return table;
}

}  // namespace

HANDLE CreateEventA(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name != nullptr) return nullptr;
  return Events().Create(manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event) {
  return Events().Set(event) ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE event) {
  return Events().Reset(event) ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE object) {
  return Events().Close(object) ? TRUE : FALSE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (waitAll != FALSE || count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return WAIT_FAILED;
  }
  return Events().WaitAny(count, handles, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
