#pragma once
// The sound API's side of the fault-injection seam: each operation asks
// whether its call is the one that must fail.

#include <optional>

#include "platform/dsound/faults/fault_injection.h"

namespace dsound::faults {

// Counts this call of op; the code it must return when it is a chosen one.
std::optional<HRESULT> TakeCallFault(Op op);
// Counts this Release of such an object; the count it must report instead.
std::optional<ULONG> TakeReleaseOverride(ReleaseOf which);

}  // namespace dsound::faults
