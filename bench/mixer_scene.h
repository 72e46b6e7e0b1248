/*
 * Sets up a repeatable playing load for the mixer and hands out its output block by block. The
 * constructor does all the setup: device, primary format, then secondary buffers that share one
 * sine and start looping at once. From then on render() advances the virtual output, while
 * setVolume() and setFrequency() change the playing buffers between blocks.
 */
#pragma once
// The benchmark's scene on our own mixer: a virtual device with a number of
// looping 16-bit buffers (stereo unless asked for mono) of one second at
// 44100 Hz.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/output/output_selection.h"

namespace mixer_bench {

constexpr DWORD kSourceRate = 44100;

// One second of a sine of amplitude `amplitude`, as 16-bit samples on each of
// `channels` channels.
inline std::vector<int16_t> SineSource(double frequency, double amplitude, WORD channels = 2) {
  std::vector<int16_t> samples(size_t{kSourceRate} * channels);
  for (DWORD i = 0; i < kSourceRate; ++i) {
    // A whole-number frequency completes whole cycles in the second, so the loop joins without a
    // click.
    const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / kSourceRate);
    for (WORD c = 0; c < channels; ++c) {
      // An amplitude of 1.0 reaches 32767; anything larger would not fit the sample type.
      samples[size_t{i} * channels + c] = static_cast<int16_t>(std::lrint(value * 32767.0));
    }
  }
  return samples;
}

class MixerScene {
 public:
  MixerScene(DWORD outputRate, int buffers, double scale, LONG volume, LONG pan,
             double toneFrequency, double amplitude, WORD channels = 2) {
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    DirectSoundCreate(nullptr, &device_, nullptr);
    // Only the address is used, as a non-null window handle; static storage keeps it valid after
    // the constructor returns.
    static int window;
    device_->SetCooperativeLevel(reinterpret_cast<HWND>(&window), DSSCL_PRIORITY);
    DSBUFFERDESC desc{DSBUFFERDESC_V1_SIZE, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    device_->CreateSoundBuffer(&desc, &primary_, nullptr);
    WAVEFORMATEX output{WAVE_FORMAT_PCM, 2, outputRate, outputRate * 4, 4, 16, 0};
    primary_->SetFormat(&output);
    output_ = dsound::ActiveVirtualOutput();

    const auto align = static_cast<WORD>(2 * channels);
    // One second of data, so this is also the byte rate: 88200 for mono, 176400 for stereo.
    const DWORD bytes = kSourceRate * align;
    WAVEFORMATEX format{WAVE_FORMAT_PCM, channels, kSourceRate, bytes, align, 16, 0};
    const std::vector<int16_t> source = SineSource(toneFrequency, amplitude, channels);
    for (int i = 0; i < buffers; ++i) {
      desc = {DSBUFFERDESC_V1_SIZE,
              DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY,
              bytes,
              0,
              &format,
              {}};
      IDirectSoundBuffer* buffer = nullptr;
      device_->CreateSoundBuffer(&desc, &buffer, nullptr);
      void* p1;
      void* p2;
      DWORD n1;
      DWORD n2;
      buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0);
      // Locking the whole buffer from offset 0 does not wrap, so the first region covers it all.
      std::memcpy(p1, source.data(), n1);
      buffer->Unlock(p1, n1, p2, n2);
      buffer->SetVolume(volume);
      buffer->SetPan(pan);
      // A scale of 1.5 gives 66150 Hz, which makes the mixer resample.
      buffer->SetFrequency(static_cast<DWORD>(std::lrint(kSourceRate * scale)));
      // Spread the buffers over the ring, as independent sounds would be.
      buffer->SetCurrentPosition(static_cast<DWORD>(i * align * 4409 % bytes));
      buffer->Play(0, 0, DSBPLAY_LOOPING);
      buffers_.push_back(buffer);
    }
  }
  ~MixerScene() {
    for (auto* buffer : buffers_) buffer->Release();
    primary_->Release();
    device_->Release();
  }
  MixerScene(const MixerScene&) = delete;
  MixerScene& operator=(const MixerScene&) = delete;

  // The output is stereo whatever the sources are, so destination needs room for frames * 2
  // samples.
  void render(uint32_t frames, int16_t* destination) { output_->advanceInto(frames, destination); }

  void setVolume(LONG volume) {
    for (auto* buffer : buffers_) buffer->SetVolume(volume);
  }

  // Replaces the rate derived from scale; index is unchecked and must be below the constructor's
  // buffer count.
  void setFrequency(int index, DWORD frequency) {
    buffers_[static_cast<size_t>(index)]->SetFrequency(frequency);
  }

 private:
  IDirectSound* device_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  // Borrowed: the destructor does not release it.
  dsound::VirtualOutput* output_ = nullptr;
  std::vector<IDirectSoundBuffer*> buffers_;
};

}  // namespace mixer_bench
