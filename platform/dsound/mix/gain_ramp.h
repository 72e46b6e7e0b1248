#pragma once
// A pair of channel gains that moves from its old to its new value in a
// straight line over a fixed time instead of in one step, so that a
// volume or pan change on a loud sound does not click.
//
// The last frame of a ramp already has the new gain; from then on the gain
// is exactly the new value, so a gain that never changed (or has finished
// its ramp) leaves the samples as the plain gain would.

#include <cstdint>

#include "platform/dsound/mix/gain_law.h"
#include "platform/dsound/mix/resample_block.h"

namespace dsound {

// Frames a ramp lasts at `outputRate` (kGainRampMilliseconds, at least one).
uint32_t GainRampFrames(uint32_t outputRate);

class GainRamp {
 public:
  explicit GainRamp(StereoGain gain = {1.0f, 1.0f}) : start_(gain), target_(gain) {}

  // The gain the ramp ends at (or holds).
  StereoGain target() const { return target_; }
  // Frames left of the running ramp; 0 when the gain holds.
  uint32_t remaining() const { return length_ - done_; }

  // Takes `gain` from the next frame on.
  void jumpTo(StereoGain gain);
  // Moves from the present gain to `gain` over `frames` frames.
  void rampTo(StereoGain gain, uint32_t frames);

  // mix[i] += source[i] * gain for the next `count` (<= remaining()) frames.
  void addRamped(PlanarInput source, uint32_t count, PlanarMix mix);
  // mix[i] *= gain for the next `count` (<= remaining()) frames.
  void scaleRamped(uint32_t count, PlanarMix mix);

 private:
  StereoGain current() const;

  StereoGain start_;
  StereoGain target_;
  uint32_t length_ = 0;
  uint32_t done_ = 0;
};

}  // namespace dsound
