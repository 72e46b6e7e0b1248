#pragma once
// How a caller follows and stops a long analysis.

#include <atomic>
#include <functional>
#include <stdexcept>

namespace Loops {

struct FindControl {
  // Hears the share done, 0 to 1, from the analysing thread; may be empty.
  std::function<void(double)> progress;
  // Another thread sets it to stop the analysis; may be null.
  const std::atomic<bool>* cancel = nullptr;
};

// Thrown out of an analysis whose cancel flag was set.
class LoopSearchCancelled : public std::runtime_error {
 public:
  LoopSearchCancelled() : std::runtime_error("the loop search was cancelled") {}
};

// Reports `share` and throws LoopSearchCancelled once the flag is set.
void Checkpoint(const FindControl& control, double share);

}  // namespace Loops
