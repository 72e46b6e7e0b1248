#include <cmath>

#include "engine/interface_release.h"
#include "engine/messages.h"
#include "engine/zelk.h"
#include "platform/rtl/checked.h"

TZELKChannel::TZELKChannel(TZELK* AOwner) : FOwner(AOwner) {}

TZELKChannel::~TZELKChannel() {
  // A streaming wave's buffer belongs to the wave; only a duplicate is ours.
  if (FBuffer != nullptr && !FStreaming) zelk::ReleaseInterface(FBuffer);
}

void TZELKChannel::setWaveData(TZELKGenWave* Wave) {
  if (!FOwner->FInitialized) return;
  if (FStreaming && Wave == FWave) return;
  ReleaseCurrentBuffer();
  if (Wave == nullptr) return;
  TakeBuffer(Wave);
  FStreaming = Wave->FStreaming;
  // The 3D step comes here: a 3D wave gives the channel a 3D interface on
  // its buffer and the wave's 3D parameters, once 3D sound is built.
  FBaseFrequency = Wave->FFormat.nSamplesPerSec;
  FWave = Wave;
}

void TZELKChannel::ReleaseCurrentBuffer() {
  const bool streaming = FStreaming;
  IDirectSoundBuffer* buffer = FBuffer;
  FBuffer = nullptr;
  FWave = nullptr;
  FStreaming = false;
  if (buffer == nullptr) return;
  if (streaming) {
    buffer->Stop();
  } else {
    CheckResult(zelk::ReleaseInterface(buffer), zelk::messages::kReleaseDuplicate);
  }
}

void TZELKChannel::TakeBuffer(TZELKGenWave* Wave) {
  if (!Wave->FStreaming) {
    if (Wave->FBuffer == nullptr) return;
    CheckResult(FOwner->FDirectSound->DuplicateSoundBuffer(Wave->FBuffer, &FBuffer),
                zelk::messages::kDuplicateBuffer);
    return;
  }
  // One platform buffer has one play cursor: a streaming wave plays on one
  // channel at a time, so the channel that held it lets it go first.
  TZELKChannel* previous = Wave->FChannel.load();
  if (previous != nullptr && previous != this && previous->FWave == Wave) {
    previous->setWaveData(nullptr);
  }
  FBuffer = Wave->FBuffer;
  Wave->FChannel.store(this);
}

void TZELKChannel::Play() {
  if (FBuffer == nullptr) return;
  FBuffer->SetCurrentPosition(0);
  FBuffer->Play(0, 0, DSBPLAY_LOOPING);
}

void TZELKChannel::Stop() {
  if (FBuffer != nullptr) FBuffer->Stop();
}

uint32_t TZELKChannel::GetStatus() {
  if (FBuffer == nullptr) return 0;
  DWORD status = 0;
  if (FBuffer->GetStatus(&status) != DS_OK) return 0;
  return status;
}

void TZELKChannel::SetCurrentPosition(uint32_t Position) {
  if (FBuffer != nullptr) FBuffer->SetCurrentPosition(Position);
}

void TZELKChannel::SetFrequencyScale(double Factor) {
  if (FBuffer == nullptr) return;
  // Extended precision keeps products such as 44100 x 0.6 just below the
  // integer they approach, so truncation gives 26459 as it always has.
  const long double product =
      std::trunc(static_cast<long double>(FBaseFrequency) * static_cast<long double>(Factor));
  const uint32_t frequency = rtl::RangeChecked<uint32_t>(product);
  FFrequency = frequency;
  FBuffer->SetFrequency(frequency);
}

void TZELKChannel::SetVolume(int32_t Volume) {
  if (FBuffer == nullptr) return;
  FVolume = Volume;
  FBuffer->SetVolume(Volume);
}

void TZELKChannel::SetPan(int32_t Pan) {
  if (FBuffer == nullptr) return;
  FPan = Pan;
  FBuffer->SetPan(Pan);
}
