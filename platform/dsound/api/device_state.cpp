/*
 * Opens a device on a virtual or a real output and passes later calls on to it. Nothing else works
 * until Open has succeeded, since output_ is null before that. mutex_ guards the cooperative level
 * and the primary format; wake and queuedFrames read output_ without it, as the pointer stays the
 * same from Open to the destructor.
 */
#include "platform/dsound/api/device_state.h"

#include "platform/dsound/api/pcm_format.h"

namespace dsound {
namespace {

const WAVEFORMATEX kDefaultPrimaryFormat = MakePcmFormat(44100, 2, 16);

}  // namespace

DeviceCore::DeviceCore()
    : mixer_(RenderFormatOf(kDefaultPrimaryFormat)), format_(kDefaultPrimaryFormat) {}

DeviceCore::~DeviceCore() {
  output_.reset();
}

HRESULT DeviceCore::Open(std::shared_ptr<DeviceCore>* device) {
  std::shared_ptr<DeviceCore> core(new DeviceCore());
  if (SelectedOutput() == OutputKind::Virtual) {
    core->output_ = MakeVirtualOutput(core->mixer_, core->format_);
  } else {
    const HRESULT result = OpenDeviceOutput(core->mixer_, core->format_, &core->output_);
    if (result != DS_OK) return result;
  }
  *device = std::move(core);
  return DS_OK;
}

DWORD DeviceCore::cooperativeLevel() const {
  std::lock_guard lock(mutex_);
  return level_;
}

void DeviceCore::setCooperativeLevel(DWORD level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

WAVEFORMATEX DeviceCore::primaryFormat() const {
  std::lock_guard lock(mutex_);
  return format_;
}

HRESULT DeviceCore::setPrimaryFormat(const WAVEFORMATEX& format) {
  std::lock_guard lock(mutex_);
  // Held across both steps, the lock keeps format_ equal to what the output last accepted; a
  // refusal leaves the old format in place.
  const HRESULT result = output_->applyPrimaryFormat(format);
  if (result == DS_OK) format_ = format;
  return result;
}

void DeviceCore::wake() {
  output_->wake();
}

uint32_t DeviceCore::queuedFrames() const {
  return output_->queuedFrames();
}

}  // namespace dsound
