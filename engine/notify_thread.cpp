#include "engine/zelk.h"
#include "platform/kernel/events.h"
#include "platform/rtl/exceptions.h"

void TZELKNotifyThread::Execute() {
  while (!Terminated()) {
    const DWORD result = WaitForMultipleObjects(3, FWave->FNotifyEvents.data(), FALSE, 100);
    switch (result) {
      case WAIT_OBJECT_0:
      case WAIT_OBJECT_0 + 1:
        FWave->DoNotify(result - WAIT_OBJECT_0);
        break;
      case WAIT_OBJECT_0 + 2:
      case WAIT_TIMEOUT:
        break;
      default:
        // A wait that fails ends the thread; the buffer goes on playing
        // what it holds.
        throw rtl::ERangeError();
    }
  }
}
