#include <algorithm>
#include <cstring>

#include "engine/buffer_records.h"
#include "engine/debug_report.h"
#include "engine/interface_release.h"
#include "engine/messages.h"
#include "engine/zelk.h"
#include "platform/kernel/events.h"
#include "platform/rtl/exceptions.h"

namespace {

enum NotifyEvent : size_t { kAtStart = 0, kAtHalf = 1, kAtStop = 2 };

}  // namespace

TZELKGenWave::TZELKGenWave(TZELK* AOwner, uint32_t Rate, uint32_t Bits, bool Stereo, uint32_t Size,
                           bool Is3D, bool Streaming, TZELKNotifyCaller Caller)
    : FBufferSize(Size), FOwner(AOwner), FStreaming(Streaming), FCaller(Caller) {
  if (FOwner == nullptr || !FOwner->FInitialized) return;
  // C++ runs no destructor for an object whose constructor raises, so what
  // was made so far is released here before the exception goes on.
  try {
    CreatePlatformBuffer(Rate, Bits, Stereo, Is3D);
    if (FStreaming) StartNotifications();
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

TZELKGenWave::~TZELKGenWave() {
  ReleaseAll();
}

void TZELKGenWave::CreatePlatformBuffer(uint32_t Rate, uint32_t Bits, bool Stereo, bool Is3D) {
  FFormat = zelk::WaveFormat(Rate, Bits, Stereo);
  const DSBUFFERDESC desc = zelk::WaveBufferDesc(
      zelk::WaveBufferFlags(FStreaming, Is3D, FOwner->FStickyFocus), FBufferSize, &FFormat);
  CheckResult(FOwner->FDirectSound->CreateSoundBuffer(&desc, &FBuffer, nullptr),
              zelk::messages::kCreateSoundBuffer);
}

void TZELKGenWave::StartNotifications() {
  FHalfSize = FBufferSize >> 1;
  for (HANDLE& event : FNotifyEvents) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const DSBPOSITIONNOTIFY positions[] = {
      {0, FNotifyEvents[kAtStart]},
      {FHalfSize, FNotifyEvents[kAtHalf]},
      {DSBPN_OFFSETSTOP, FNotifyEvents[kAtStop]},
  };
  if (FBuffer != nullptr) {
    CheckResult(FBuffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&FNotify)),
                zelk::messages::kCreateNotify);
  }
  if (FNotify != nullptr) {
    CheckResult(FNotify->SetNotificationPositions(3, positions), zelk::messages::kNotifyPositions);
  }
  if (FCaller == TZELKNotifyCaller::Thread) FThread = rtl::TThread::Create<TZELKNotifyThread>(this);
}

void TZELKGenWave::ReleaseAll() noexcept {
  DetachFromChannel();
  StopNotifyThread();
  if (FNotify != nullptr) zelk::ReleaseInterface(FNotify);
  if (FBuffer != nullptr) {
    zelk::CheckResultInCleanup(zelk::ReleaseInterface(FBuffer),
                               zelk::messages::kReleaseSecondaryBuffer);
  }
  for (HANDLE& event : FNotifyEvents) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
}

void TZELKGenWave::DetachFromChannel() {
  // A channel that has moved on to another wave is left alone.
  TZELKChannel* channel = FChannel.load();
  if (channel != nullptr && channel->Wave() == this) channel->setWaveData(nullptr);
}

void TZELKGenWave::StopNotifyThread() {
  if (!FThread) return;
  FThread->Terminate();
  // Wakes a waiting body at once instead of at its next time-out; the stop
  // event makes it do nothing but test the flag.
  SetEvent(FNotifyEvents[kAtStop]);
  // The body reads this object, so it must have returned before the
  // pointer is cleared or anything is released.
  FThread->WaitFor();
  FThread.reset();
}

void TZELKGenWave::WriteBlock(uint32_t Offset, const void* Data, uint32_t Size) {
  // No buffer: no device, or its creation failed and was let pass.
  if (FBuffer == nullptr) return;
  void* first = nullptr;
  DWORD firstLength = 0;
  void* second = nullptr;
  DWORD secondLength = 0;
  const HRESULT locked =
      FBuffer->Lock(Offset, Size, &first, &firstLength, &second, &secondLength, 0);
  CheckResult(locked, zelk::messages::kLockBuffer);
  if (locked != DS_OK) return;
  const auto* source = static_cast<const uint8_t*>(Data);
  const uint32_t firstCopy = std::min<uint32_t>(firstLength, Size);
  if (firstCopy > 0) std::memcpy(first, source, firstCopy);
  if (Size > firstLength && second != nullptr) {
    std::memcpy(second, source + firstLength, std::min<uint32_t>(secondLength, Size - firstLength));
  }
  FBuffer->Unlock(first, firstLength, second, secondLength);
}

int TZELKGenWave::DispatchNotifications() {
  if (FCaller != TZELKNotifyCaller::Owner || FNotifyEvents[kAtStart] == nullptr) return 0;
  int calls = 0;
  for (;;) {
    const DWORD result = WaitForMultipleObjects(3, FNotifyEvents.data(), FALSE, 0);
    if (result == WAIT_TIMEOUT) return calls;
    if (result == WAIT_OBJECT_0 + kAtStart || result == WAIT_OBJECT_0 + kAtHalf) {
      DoNotify(result - WAIT_OBJECT_0);
      ++calls;
    } else if (result != WAIT_OBJECT_0 + kAtStop) {
      throw rtl::ERangeError();
    }
  }
}

void TZELKGenWave::DoNotify(size_t Index) {
  if (!OnNotify) return;
  // The event at offset 0 comes when the second half has just played.
  if (Index == kAtStart) {
    OnNotify(this, FChannel.load(), FHalfSize, FBufferSize - FHalfSize);
  } else {
    OnNotify(this, FChannel.load(), 0, FHalfSize);
  }
}

TZELKWaveData::TZELKWaveData(TZELK* AOwner, uint32_t Rate, uint32_t Bits, bool Stereo,
                             uint32_t Size, TZELKNotifyCaller Caller)
    : TZELKGenWave(AOwner, Rate, Bits, Stereo, Size, false, true, Caller) {}
