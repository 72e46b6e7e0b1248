#pragma once
// The state of one secondary buffer (or duplicate), shared by all of its
// interface objects: its bytes, its voice in the device's mixer, its
// settings and its 3D parameters.

#include <memory>
#include <mutex>

#include "platform/dsound/api/device_state.h"
#include "platform/dsound/api/spatial_state.h"
#include "platform/dsound/faults/fault_checks.h"
#include "platform/dsound/mix/sample_storage.h"
#include "platform/dsound/mix/voice.h"

namespace dsound {

class SecondaryCore {
 public:
  struct Settings {
    DWORD frequency;
    LONG volume;
    LONG pan;
  };

  // The caller has checked flags and format. The voice joins the device's
  // mixer, stopped at byte 0.
  SecondaryCore(const std::shared_ptr<DeviceCore>& device, DWORD flags, const WAVEFORMATEX& format,
                std::shared_ptr<SampleStorage> storage, faults::ReleaseOf kind, Settings settings);
  ~SecondaryCore();
  SecondaryCore(const SecondaryCore&) = delete;
  SecondaryCore& operator=(const SecondaryCore&) = delete;

  DWORD flags() const { return flags_; }
  bool has(DWORD capability) const { return (flags_ & capability) != 0; }
  const WAVEFORMATEX& format() const { return format_; }
  const std::shared_ptr<SampleStorage>& storage() const { return storage_; }
  Voice& voice() { return *voice_; }
  faults::ReleaseOf kind() const { return kind_; }
  std::shared_ptr<DeviceCore> device() const { return device_.lock(); }

  void play(bool looping);
  // Sets the stop events when the buffer was playing.
  void stop();
  Settings settings() const;
  void setFrequency(DWORD frequency);
  void setVolume(LONG volume);
  void setPan(LONG pan);

  // Null unless the buffer has DSBCAPS_CTRL3D.
  const std::shared_ptr<Buffer3DState>& spatial() const { return spatial_; }

 private:
  void applyGains(const Settings& settings);

  const DWORD flags_;
  const WAVEFORMATEX format_;
  const std::shared_ptr<SampleStorage> storage_;
  const faults::ReleaseOf kind_;
  const std::weak_ptr<DeviceCore> device_;
  // Before the voice, which renders from it.
  const std::shared_ptr<Buffer3DState> spatial_;
  const std::shared_ptr<Voice> voice_;

  mutable std::mutex mutex_;
  Settings settings_;
};

}  // namespace dsound
