#pragma once
// Where a device created by DirectSoundCreate sends its mix.
//
// The device output (default) is the SDL audio device: it renders at the
// device's own rate and sample format. The virtual output, for tests, has no
// thread and no clock: the test calls advance(frames), which mixes on the
// caller's thread in the primary buffer's format.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dsound/dsound.h"

namespace dsound {

enum class OutputKind { Device, Virtual };

// Applies to the DirectSoundCreate calls that follow. Thread: any, but not
// while a DirectSoundCreate runs.
void SelectOutput(OutputKind kind);

class VirtualOutput {
 public:
  virtual ~VirtualOutput() = default;
  // Mixes `frames` frames in format() and returns their bytes.
  virtual std::vector<uint8_t> advance(uint32_t frames) = 0;
  // The same into the caller's memory (format().nBlockAlign * frames bytes);
  // allocates nothing.
  virtual void advanceInto(uint32_t frames, void* destination) = 0;
  // The primary buffer's format: 44100 Hz, 16-bit stereo until SetFormat.
  virtual WAVEFORMATEX format() const = 0;
};

// The virtual output of the most recently created device that is still
// alive, or null when there is none (or it uses the device output).
VirtualOutput* ActiveVirtualOutput();

}  // namespace dsound
