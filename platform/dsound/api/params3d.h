#pragma once
// The 3D records' defaults and the checks SetAllParameters makes, so that the
// mixer only ever renders records that passed them.

#include "platform/dsound/dsound.h"

namespace dsound {

DS3DBUFFER Default3DBuffer();
DS3DLISTENER DefaultListener();

// DS_OK or DSERR_INVALIDPARAM: dwSize, cone angles 0..360 with the inside
// angle not above the outside one, cone volume DSBVOLUME_MIN..MAX, distances
// above 0 with the minimum not above the maximum, a known mode, finite
// vectors.
HRESULT Check3DBuffer(const DS3DBUFFER& parameters);

// DS_OK or DSERR_INVALIDPARAM: dwSize, finite vectors, front and top neither
// zero nor parallel, factors within their DS3D_ ranges.
HRESULT CheckListener(const DS3DLISTENER& parameters);

// DS3D_IMMEDIATE or DS3D_DEFERRED.
HRESULT CheckApply(DWORD apply);

}  // namespace dsound
