#include "engine/zelk.h"
#include "platform/kernel/events.h"
#include "platform/rtl/exceptions.h"

void TZELKNotifyThread::Execute() {
  while (!Terminated()) {
    switch (WaitForMultipleObjects(3, FWave->FNotifyEvents.data(), FALSE, 100)) {
      case WAIT_OBJECT_0:
        FRefillSecondHalf = true;
        FWave->DoNotify();
        break;
      case WAIT_OBJECT_0 + 1:
        FRefillSecondHalf = false;
        FWave->DoNotify();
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
