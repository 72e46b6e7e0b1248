/*
 * Fills DirectSound's format, description and 3D records as plain values, each zeroed first so
 * that a field not set here is 0. The two format builders derive the block alignment before the
 * byte rate, which depends on it, and throw rather than return a record with a wrapped number.
 */
#include "engine/buffer_records.h"

#include <limits>

#include "platform/rtl/checked.h"
#include "platform/rtl/exceptions.h"

namespace zelk {
namespace {

// The limit is the signed range although the result is unsigned: a block of 4 bytes at 600000000
// Hz gives 2400000000, which a DWORD could hold, and still throws.
DWORD SignedProduct32(int64_t a, int64_t b) {
  const int64_t product = a * b;
  if (product > std::numeric_limits<int32_t>::max() ||
      product < std::numeric_limits<int32_t>::min()) {
    throw rtl::EIntOverflow();
  }
  return static_cast<DWORD>(product);
}

}  // namespace

WAVEFORMATEX PrimaryFormat(int32_t rate, int32_t bits, bool stereo) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = stereo ? 2 : 1;
  format.nSamplesPerSec = rtl::RangeChecked<DWORD>(rate);
  format.wBitsPerSample = rtl::RangeChecked<WORD>(bits);
  // Dividing first drops a part byte per channel: 12 bits in stereo give 2 here, but 24 >> 3 = 3
  // in WaveFormat.
  format.nBlockAlign = rtl::RangeChecked<WORD>((bits / 8) * format.nChannels);
  format.nAvgBytesPerSec = SignedProduct32(format.nBlockAlign, rate);
  format.cbSize = 0;
  return format;
}

WAVEFORMATEX WaveFormat(uint32_t rate, uint32_t bits, bool stereo) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = stereo ? 2 : 1;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = rtl::RangeChecked<WORD>(bits);
  format.nBlockAlign = rtl::RangeChecked<WORD>(SignedProduct32(format.nChannels, bits) >> 3);
  format.nAvgBytesPerSec = SignedProduct32(format.nBlockAlign, rate);
  format.cbSize = 0;
  return format;
}

DSBUFFERDESC PrimaryBufferDesc(bool use3D) {
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_V1_SIZE;
  desc.dwFlags = use3D ? (DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D) : DSBCAPS_PRIMARYBUFFER;
  return desc;
}

DWORD WaveBufferFlags(bool streaming, bool is3D, bool stickyFocus) {
  // A 3D buffer has no pan control: the listener geometry does the panning.
  DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
  flags |= is3D ? DSBCAPS_CTRL3D : DSBCAPS_CTRLPAN;
  // Without the notify flag a streaming wave could not get the IDirectSoundNotify interface that
  // its refill events depend on.
  flags |= streaming ? DSBCAPS_CTRLPOSITIONNOTIFY : DSBCAPS_STATIC;
  if (stickyFocus) flags |= DSBCAPS_STICKYFOCUS;
  return flags;
}

DSBUFFERDESC WaveBufferDesc(DWORD flags, uint32_t size, WAVEFORMATEX* format) {
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_V1_SIZE;
  desc.dwFlags = flags;
  desc.dwBufferBytes = size;
  desc.dwReserved = 0;
  desc.lpwfxFormat = format;
  return desc;
}

DS3DBUFFER Default3DParams() {
  DS3DBUFFER params{};
  params.dwSize = sizeof(DS3DBUFFER);
  // Both cones span the full circle, so the sound is equally loud in all directions and the
  // orientation and outside volume have no effect.
  params.dwInsideConeAngle = 360;
  params.dwOutsideConeAngle = 360;
  params.vConeOrientation = {0.0f, 0.0f, 1.0f};
  params.lConeOutsideVolume = 0;
  params.flMinDistance = 5.0f;
  params.flMaxDistance = 100.0f;
  params.dwMode = DS3DMODE_NORMAL;
  return params;
}

DS3DLISTENER DefaultListenerParams() {
  DS3DLISTENER params{};
  params.dwSize = sizeof(DS3DLISTENER);
  // Front and top must stay at right angles to each other.
  params.vOrientFront = {0.0f, 0.0f, 1.0f};
  params.vOrientTop = {0.0f, 1.0f, 0.0f};
  params.flDistanceFactor = 1.0f;
  params.flRolloffFactor = 1.0f;
  params.flDopplerFactor = 1.0f;
  return params;
}

}  // namespace zelk
