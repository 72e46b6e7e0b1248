#pragma once
// The primary buffer: the device's output format, its master volume and pan,
// and the 3D listener.

#include <memory>

#include "platform/dsound/api/device_state.h"

namespace dsound {

// The caller has checked the flags.
IDirectSoundBuffer* NewPrimaryBufferInterface(const std::shared_ptr<DeviceCore>& device,
                                              DWORD flags);

}  // namespace dsound
