#pragma once
// The state of one device: its mixer, its output, its cooperative level and
// the primary format. Shared by the device's interface and, weakly, by its
// buffers, which fall silent when the device is gone.

#include <memory>
#include <mutex>

#include "platform/dsound/api/spatial_state.h"
#include "platform/dsound/mix/mixer.h"
#include "platform/dsound/output/output.h"

namespace dsound {

class DeviceCore {
 public:
  // Opens the selected output.
  static HRESULT Open(std::shared_ptr<DeviceCore>* device);
  ~DeviceCore();

  Mixer& mixer() { return mixer_; }
  // The one listener of the device, whichever primary buffer interface sets it.
  const std::shared_ptr<ListenerState>& listener() const { return listener_; }

  DWORD cooperativeLevel() const;
  void setCooperativeLevel(DWORD level);

  WAVEFORMATEX primaryFormat() const;
  // The caller has checked the format and the level.
  HRESULT setPrimaryFormat(const WAVEFORMATEX& format);

  // A buffer of this device started playing.
  void wake();
  // Frames of the mix read but not yet heard (Output::queuedFrames).
  uint32_t queuedFrames() const;

 private:
  DeviceCore();

  Mixer mixer_;
  const std::shared_ptr<ListenerState> listener_ = std::make_shared<ListenerState>();
  mutable std::mutex mutex_;
  DWORD level_ = 0;
  WAVEFORMATEX format_;
  std::unique_ptr<Output> output_;  // stops rendering before the mixer goes
};

}  // namespace dsound
