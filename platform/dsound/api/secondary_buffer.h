#pragma once
// The interface objects of a secondary buffer. Each call returns a new
// object with a count of 1 that shares `core`.

#include <memory>

#include "platform/dsound/api/secondary_buffer_state.h"

namespace dsound {

IDirectSoundBuffer* NewSecondaryBufferInterface(std::shared_ptr<SecondaryCore> core);
IDirectSoundNotify* NewNotifyInterface(std::shared_ptr<SecondaryCore> core);
IDirectSound3DBuffer* New3DBufferInterface(std::shared_ptr<SecondaryCore> core);

// The core behind one of our secondary buffer interfaces; null for anything
// else (the primary buffer, a foreign object).
std::shared_ptr<SecondaryCore> SecondaryCoreOf(IDirectSoundBuffer* buffer);

}  // namespace dsound
