/*
 * Checks, builds and hands out records of plain PCM formats. The check and the builder derive the
 * block align and the byte rate by the same rule, so a record built from allowed values passes the
 * check. CopyFormatOut judges no format, only the room for it.
 */
#include "platform/dsound/api/pcm_format.h"

namespace dsound {

HRESULT CheckPcmFormat(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
  if (format.nChannels != 1 && format.nChannels != 2) return DSERR_BADFORMAT;
  if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) return DSERR_BADFORMAT;
  if (format.nSamplesPerSec < DSBFREQUENCY_MIN || format.nSamplesPerSec > DSBFREQUENCY_MAX) {
    return DSERR_BADFORMAT;
  }
  // With channels and bits already limited, this is 1, 2 or 4: 16-bit stereo gives 2 * 16 / 8 = 4,
  // hence 176400 bytes per second at 44100.
  const DWORD blockAlign = format.nChannels * format.wBitsPerSample / 8u;
  if (format.nBlockAlign != blockAlign) return DSERR_BADFORMAT;
  if (format.nAvgBytesPerSec != blockAlign * format.nSamplesPerSec) return DSERR_BADFORMAT;
  return DS_OK;
}

WAVEFORMATEX MakePcmFormat(DWORD samplesPerSecond, WORD channels, WORD bitsPerSample) {
  const WORD blockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  return WAVEFORMATEX{
      WAVE_FORMAT_PCM, channels, samplesPerSecond, samplesPerSecond * blockAlign, blockAlign,
      bitsPerSample,   0};
}

HRESULT CopyFormatOut(const WAVEFORMATEX& format, WAVEFORMATEX* out, DWORD sizeAllocated,
                      DWORD* sizeWritten) {
  if (out == nullptr) {
    if (sizeWritten == nullptr) return DSERR_INVALIDPARAM;
    *sizeWritten = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  // A destination that is too small is refused before anything is written, *sizeWritten included.
  if (sizeAllocated < sizeof(WAVEFORMATEX)) return DSERR_INVALIDPARAM;
  *out = format;
  if (sizeWritten != nullptr) *sizeWritten = sizeof(WAVEFORMATEX);
  return DS_OK;
}

}  // namespace dsound
