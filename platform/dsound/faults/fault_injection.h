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

constexpr unsigned kOpCount = static_cast<unsigned>(Op::GetAllParameters3DBuffer) + 1;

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

// Every call of each op is counted, whether it fails or not, so that a test
// can learn which calls a run makes and then fail each in turn.
unsigned CallsMade(Op op);
void ResetCallCounts();

}  // namespace dsound::faults
