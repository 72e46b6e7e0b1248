#pragma once
// The platform records the engine fills, computed apart from the calls that
// use them so that their checks come before any platform call.

#include <cstdint>

#include "platform/dsound/dsound.h"

namespace zelk {

// The primary buffer's PCM format; the block alignment divides the bits by 8
// before multiplying by the channels. rtl::ERangeError for a Rate below 0 or
// a Bits outside 0..65535; rtl::EIntOverflow when the bytes per second do not
// fit in a signed 32-bit value.
WAVEFORMATEX PrimaryFormat(int32_t rate, int32_t bits, bool stereo);

// A wave buffer's PCM format; the block alignment is (channels x bits) >> 3.
// rtl::ERangeError for a Bits above 65535; rtl::EIntOverflow when a product
// does not fit in a signed 32-bit value.
WAVEFORMATEX WaveFormat(uint32_t rate, uint32_t bits, bool stereo);

// The 20-byte description of the primary buffer.
DSBUFFERDESC PrimaryBufferDesc(bool use3D);

DWORD WaveBufferFlags(bool streaming, bool is3D, bool stickyFocus);

// The 20-byte description of a wave buffer; `format` must outlive its use.
DSBUFFERDESC WaveBufferDesc(DWORD flags, uint32_t size, WAVEFORMATEX* format);

// The engine's own 3D defaults: a channel's sound is full within 5 units and
// stops fading at 100, rather than the platform's 1 and 10^9.
DS3DBUFFER Default3DParams();
DS3DLISTENER DefaultListenerParams();

}  // namespace zelk
