#pragma once
// Test seam: makes chosen calls of the sound API fail, so that every failure
// path of its callers can be reached. Thread-safe. A failed call returns the
// given code and does nothing else. An overridden Release still releases the
// object normally and only reports another remaining count.

#include "platform/kernel/win_types.h"

namespace dsound::faults {

enum class Op {
  DirectSoundCreate,
  SetCooperativeLevel,
  CreateSoundBuffer,
  DuplicateSoundBuffer,
  QueryInterface,
  SetFormat,
  SetNotificationPositions,
  Lock,
  Unlock,
  Play,
  Stop,
  GetStatus,
  GetCurrentPosition,
  SetCurrentPosition,
  SetFrequency,
  SetVolume,
  SetPan,
  SetAllParameters3DBuffer,
  SetAllParametersListener,
  GetAllParameters3DBuffer,
};

// The kind of object whose Release is overridden.
enum class ReleaseOf {
  Device,
  PrimaryBuffer,
  SecondaryBuffer,
  DuplicateBuffer,
  Notify,
  Listener,
  Buffer3D
};

// The nth next call of op (1 = the next one) returns code.
void FailCall(Op op, HRESULT code, unsigned nth = 1);
// The nth next Release of such an object returns count.
void OverrideRelease(ReleaseOf which, ULONG count, unsigned nth = 1);
// Forgets every pending fault.
void Reset();

}  // namespace dsound::faults
