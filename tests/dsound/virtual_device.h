/*
 * Gives tests a DirectSound device whose output they can read back as samples. SetUp selects the
 * virtual output, creates the device and its primary buffer, and keeps a pointer to the output;
 * tests then create buffers, fill them through Lock and Unlock, and pull rendered blocks with
 * advance. A derived fixture that overrides SetUp must call this one before it uses the device.
 */
#pragma once
// A device on the virtual output with its primary buffer, and helpers to
// make, fill and render buffers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/faults/fault_injection.h"
#include "platform/dsound/output/output_selection.h"
#include "tests/dsound/com_ref.h"

// The address of a static is a non-null handle that stays the same for the whole run, but no
// window stands behind it.
inline HWND FakeWindow() {
  static int window;
  return reinterpret_cast<HWND>(&window);
}

inline WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
  // Bytes per frame: 2 channels of 16 bits make 4, so 44100 Hz needs 176400 bytes per second.
  const WORD align = static_cast<WORD>(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

constexpr DWORD kStreamingFlags =
    DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;

class VirtualDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset here and again in TearDown, so faults set by one test do not reach the next.
    dsound::faults::Reset();
    dsound::SelectOutput(dsound::OutputKind::Virtual);
    ASSERT_EQ(DirectSoundCreate(nullptr, device.put(), nullptr), DS_OK);
    ASSERT_EQ(device->SetCooperativeLevel(FakeWindow(), DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_V1_SIZE;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, primary.put(), nullptr), DS_OK);
    output = dsound::ActiveVirtualOutput();
    ASSERT_NE(output, nullptr);
  }

  void TearDown() override { dsound::faults::Reset(); }

  ComRef<IDirectSoundBuffer> makeBuffer(const WAVEFORMATEX& format, DWORD bytes,
                                        DWORD flags = kStreamingFlags) {
    WAVEFORMATEX copy = format;
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_V1_SIZE;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &copy;
    ComRef<IDirectSoundBuffer> buffer;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(device->CreateSoundBuffer(&desc, buffer.put(), nullptr), DS_OK);
    return buffer;
  }

  static void write(IDirectSoundBuffer* buffer, DWORD offset, const void* data, DWORD bytes) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    ASSERT_EQ(buffer->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memcpy(p1, data, n1);
    // A range that runs past the end wraps to the start as a second span: 40 bytes at offset 80 of
    // a 100-byte buffer split into 20 and 20.
    if (n2 > 0) std::memcpy(p2, static_cast<const uint8_t*>(data) + n1, n2);
    ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
  }

  template <class Sample>
  static void write(IDirectSoundBuffer* buffer, const std::vector<Sample>& samples) {
    write(buffer, 0, samples.data(), static_cast<DWORD>(samples.size() * sizeof(Sample)));
  }

  // Renders frames of 16-bit output as samples.
  std::vector<int16_t> render16(uint32_t frames) {
    const std::vector<uint8_t> bytes = output->advance(frames);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // The result is in bytes; divide by the frame size to get frames.
  static DWORD playCursor(IDirectSoundBuffer* buffer) {
    DWORD play = 0;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    return play;
  }

  // Members are destroyed in reverse order, so the primary buffer's reference goes before the
  // device's.
  ComRef<IDirectSound> device;
  ComRef<IDirectSoundBuffer> primary;
  dsound::VirtualOutput* output = nullptr;
};
