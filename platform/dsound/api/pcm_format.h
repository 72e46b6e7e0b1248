#pragma once
// The PCM formats a buffer or the primary buffer can hold.

#include "platform/dsound/dsound.h"

namespace dsound {

// DS_OK for 8- or 16-bit PCM, mono or stereo, DSBFREQUENCY_MIN..MAX samples
// per second, with a block alignment and byte rate that agree with it;
// DSERR_BADFORMAT otherwise.
HRESULT CheckPcmFormat(const WAVEFORMATEX& format);

WAVEFORMATEX MakePcmFormat(DWORD samplesPerSecond, WORD channels, WORD bitsPerSample);

// GetFormat's contract for any buffer: with no record it reports the size a
// record needs; otherwise it copies `format` if `sizeAllocated` is enough.
HRESULT CopyFormatOut(const WAVEFORMATEX& format, WAVEFORMATEX* out, DWORD sizeAllocated,
                      DWORD* sizeWritten);

}  // namespace dsound
