/*
 * Joins one buffer's voice to the device's mixer for the life of the object and passes playback
 * and setting changes on to it. The device is held weakly: a call that needs it locks the pointer
 * and skips that step once the device is gone. The settings kept here under mutex_ are what
 * callers read back, while the voice gets the values derived from them.
 */
#include "platform/dsound/api/secondary_buffer_state.h"

#include "platform/dsound/api/params3d.h"
#include "platform/dsound/mix/gain_law.h"
#include "platform/kernel/events.h"

namespace dsound {

// device must not be null: its mixer's rate and, with DSBCAPS_CTRL3D, its listener are read here.
SecondaryCore::SecondaryCore(const std::shared_ptr<DeviceCore>& device, DWORD flags,
                             const WAVEFORMATEX& format, std::shared_ptr<SampleStorage> storage,
                             faults::ReleaseOf kind, Settings settings)
    : flags_(flags),
      format_(format),
      storage_(std::move(storage)),
      kind_(kind),
      device_(device),
      spatial_((flags & DSBCAPS_CTRL3D) != 0
                   ? std::make_shared<Buffer3DState>(device->listener(),
                                                     (flags & DSBCAPS_MUTE3DATMAXDISTANCE) != 0)
                   : nullptr),
      voice_(std::make_shared<Voice>(storage_, PcmLayout{format.nChannels, format.wBitsPerSample},
                                     settings.frequency, device->mixer().format().rate, spatial_)),
      settings_(settings) {
  // The gains are set before the mixer can see the voice, so no block is rendered without them.
  applyGains(settings);
  device->mixer().addVoice(voice_);
}

SecondaryCore::~SecondaryCore() {
  if (auto device = device_.lock()) device->mixer().removeVoice(voice_.get());
}

void SecondaryCore::play(bool looping) {
  voice_->play(looping);
  if (auto device = device_.lock()) device->wake();
}

void SecondaryCore::stop() {
  const NotificationList::StopEvents events = voice_->stop();
  if (auto device = device_.lock()) device->wake();
  // Set last, so that a thread woken by an event finds the voice already stopped.
  if (events) {
    for (HANDLE event : *events) SetEvent(event);
  }
}

SecondaryCore::Settings SecondaryCore::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// Both values go into each channel's gain, so the setters pass the whole record while holding
// mutex_.
void SecondaryCore::applyGains(const Settings& settings) {
  voice_->setGains(ChannelGains(settings.volume, settings.pan));
}

void SecondaryCore::setFrequency(DWORD frequency) {
  {
    std::lock_guard lock(mutex_);
    settings_.frequency = frequency;
  }
  voice_->setFrequency(frequency);
}

void SecondaryCore::setVolume(LONG volume) {
  // The gains go to the voice under this lock, so that a volume and a pan
  // set at once from two threads cannot leave a stale pair behind.
  std::lock_guard lock(mutex_);
  settings_.volume = volume;
  applyGains(settings_);
}

void SecondaryCore::setPan(LONG pan) {
  std::lock_guard lock(mutex_);
  settings_.pan = pan;
  applyGains(settings_);
}

}  // namespace dsound
