#pragma once
// The virtual outputs that are alive, for ActiveVirtualOutput().

#include "platform/dsound/output/output_selection.h"

namespace dsound {

void RegisterVirtualOutput(VirtualOutput* output);
void UnregisterVirtualOutput(VirtualOutput* output);

}  // namespace dsound
