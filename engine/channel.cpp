#include <cmath>
#include <optional>

#include "engine/interface_release.h"
#include "engine/messages.h"
#include "engine/zelk.h"
#include "platform/rtl/checked.h"

TZELKChannel::TZELKChannel(TZELK* AOwner)
    : FOwner(AOwner), FParams3D(std::make_unique<TZELKParams3D>(this)) {}

TZELKChannel::~TZELKChannel() {
  if (F3DBuffer != nullptr) zelk::ReleaseInterface(F3DBuffer);
  // A streaming wave's buffer belongs to the wave; only a duplicate is ours.
  if (FBuffer != nullptr && !FStreaming) zelk::ReleaseInterface(FBuffer);
  FParams3D.reset();
}

void TZELKChannel::setWaveData(TZELKGenWave* Wave) {
  if (!FOwner->FInitialized) return;
  if (FStreaming && Wave == FWave) return;
  ReleaseCurrentBuffer();
  if (Wave == nullptr) return;
  TakeBuffer(Wave);
  FStreaming = Wave->FStreaming;
  // The wave is recorded before the 3D step, whose reports may raise: a
  // channel that holds a wave's buffer must know the wave, or the wave's
  // destruction would not detach it.
  FBaseFrequency = Wave->FFormat.nSamplesPerSec;
  FWave = Wave;
  Take3DBuffer(Wave);
}

void TZELKChannel::ReleaseCurrentBuffer() {
  const bool streaming = FStreaming;
  IDirectSoundBuffer* buffer = FBuffer;
  FBuffer = nullptr;
  FWave = nullptr;
  FStreaming = false;
  FIs3D = false;
  // Both interfaces are let go before either result is reported, so that a
  // report that raises leaves nothing held. The 3D interface of a streaming
  // wave's buffer is the channel's own reference too, so it goes as well.
  std::optional<int32_t> remaining3D;
  if (F3DBuffer != nullptr) remaining3D = zelk::ReleaseInterface(F3DBuffer);
  std::optional<int32_t> remainingDuplicate;
  if (buffer != nullptr) {
    if (streaming) {
      buffer->Stop();
    } else {
      remainingDuplicate = zelk::ReleaseInterface(buffer);
    }
  }
  if (remaining3D) CheckResult(*remaining3D, zelk::messages::kRelease3DBuffer);
  if (remainingDuplicate) CheckResult(*remainingDuplicate, zelk::messages::kReleaseDuplicate);
}

void TZELKChannel::Take3DBuffer(TZELKGenWave* Wave) {
  auto* wave3D = dynamic_cast<TZELKWave3D*>(Wave);
  FIs3D = wave3D != nullptr;
  if (wave3D == nullptr) return;
  if (FBuffer != nullptr) {
    CheckResult(
        FBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&F3DBuffer)),
        zelk::messages::kCreate3DBuffer);
  }
  SetParams3D(wave3D->Params3D());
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

bool TZELKChannel::SetFrequencyScale(double Factor) {
  if (FBuffer == nullptr) return false;
  // Extended precision keeps products such as 44100 x 0.6 just below the
  // integer they approach, so truncation gives 26459 as it always has.
  const long double product =
      std::trunc(static_cast<long double>(FBaseFrequency) * static_cast<long double>(Factor));
  const uint32_t frequency = rtl::RangeChecked<uint32_t>(product);
  // A refused frequency leaves the buffer at the one it plays, and so the
  // record: what it says is what is heard.
  if (FBuffer->SetFrequency(frequency) != DS_OK) return false;
  FFrequency = frequency;
  return true;
}

void TZELKChannel::SetVolume(int32_t Volume) {
  if (FBuffer == nullptr) return;
  FVolume = Volume;
  FBuffer->SetVolume(Volume);
}

void TZELKChannel::SetPan(int32_t Pan) {
  if (FBuffer == nullptr || FIs3D) return;
  FPan = Pan;
  FBuffer->SetPan(Pan);
}

void TZELKChannel::SetParams3D(TZELKParams3D* Value) {
  FParams3D->Assign(Value);
}
