#pragma once
// The Get* calls of a buffer control (volume, pan, frequency): a null
// destination is an invalid parameter, a control the buffer was not created
// with is unavailable, otherwise the value is stored.

#include "platform/dsound/dsound.h"

namespace dsound {

template <class T>
HRESULT ReadControl(T* destination, bool available, T value) {
  if (destination == nullptr) return DSERR_INVALIDPARAM;
  if (!available) return DSERR_CONTROLUNAVAIL;
  *destination = value;
  return DS_OK;
}

}  // namespace dsound
