#pragma once
// The virtual outputs that are alive, for ActiveVirtualOutput().

#include "platform/dsound/outputs.h"

namespace dsound {

void RegisterVirtualOutput(VirtualOutput* output);
void UnregisterVirtualOutput(VirtualOutput* output);

}  // namespace dsound
