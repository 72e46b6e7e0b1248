#pragma once
// The Get* and Set* calls of a buffer control (volume, pan, frequency).

#include "platform/dsound/dsound.h"

namespace dsound {

// A null destination is an invalid parameter, a control the buffer was not
// created with is unavailable, otherwise the value is stored.
template <class T>
HRESULT ReadControl(T* destination, bool available, T value) {
  if (destination == nullptr) return DSERR_INVALIDPARAM;
  if (!available) return DSERR_CONTROLUNAVAIL;
  *destination = value;
  return DS_OK;
}

// A control the buffer was not created with is unavailable, a value outside
// [lowest, highest] is an invalid parameter; otherwise `apply` takes it.
template <class T, class Apply>
HRESULT WriteControl(bool available, T value, T lowest, T highest, Apply apply) {
  if (!available) return DSERR_CONTROLUNAVAIL;
  if (value < lowest || value > highest) return DSERR_INVALIDPARAM;
  apply(value);
  return DS_OK;
}

}  // namespace dsound
