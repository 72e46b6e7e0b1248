/*
 * Opens no device: the answer is DSERR_NODRIVER, with the result pointer untouched.
 */
#include "platform/dsound/output.h"

namespace dsound {

HRESULT OpenDeviceOutput(Mixer&, const WAVEFORMATEX&, std::unique_ptr<Output>*) {
  return DSERR_NODRIVER;
}

}  // namespace dsound
