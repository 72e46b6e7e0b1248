/*
 * Tests the cancel flag before reporting, so a cancelled analysis reports no further progress.
 */
#include "player/loops/find_control.h"

namespace Loops {

void Checkpoint(const FindControl& control, double share) {
  if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed)) {
    throw LoopSearchCancelled();
  }
  if (control.progress) control.progress(share);
}

}  // namespace Loops
