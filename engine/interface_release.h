#pragma once

#include <cstdint>

namespace zelk {

// Releases an owned interface and forgets it before anyone can report the
// result, so that a report that raises never leaves a dangling reference.
// Returns the remaining count as the signed code the reporting takes.
template <class Interface>
int32_t ReleaseInterface(Interface*& object) {
  Interface* released = object;
  object = nullptr;
  return static_cast<int32_t>(released->Release());
}

}  // namespace zelk
