/*
 * Moves a pair of channel gains along a straight line from start_ to target_, with done_ counting
 * the frames used of length_. rampTo() lays out the line, addRamped() and scaleRamped() advance it
 * by the frames they process, and reaching its end returns the object to the resting state that
 * jumpTo() sets.
 */
#include "platform/dsound/mix/gain_ramp.h"

#include <algorithm>

#include "platform/dsound/dsound.h"

namespace dsound {

uint32_t GainRampFrames(uint32_t outputRate) {
  // At least one frame, because the ramp's steps are divided by this length.
  return std::max<uint32_t>(1, outputRate * kGainRampMilliseconds / 1000);
}

StereoGain GainRamp::current() const {
  // Also catches the resting state, where both counts are 0 and the division below would be 0/0.
  if (done_ >= length_) return target_;
  const float along = static_cast<float>(done_) / static_cast<float>(length_);
  return {start_.left + (target_.left - start_.left) * along,
          start_.right + (target_.right - start_.right) * along};
}

void GainRamp::jumpTo(StereoGain gain) {
  start_ = target_ = gain;
  length_ = done_ = 0;
}

void GainRamp::rampTo(StereoGain gain, uint32_t frames) {
  // Read before the other fields change, so that an interrupted ramp goes on from where it stands:
  // halfway from 1 to 0, the new one starts at 0.5.
  start_ = current();
  target_ = gain;
  length_ = frames;
  done_ = 0;
}

void GainRamp::addRamped(PlanarInput source, uint32_t count, PlanarMix mix) {
  const float* right = source.right != nullptr ? source.right : source.left;
  const float stepLeft = (target_.left - start_.left) / static_cast<float>(length_);
  const float stepRight = (target_.right - start_.right) / static_cast<float>(length_);
  for (uint32_t i = 0; i < count; ++i) {
    // Counts from 1: over 4 frames the line is taken at 1/4, 2/4, 3/4 and 4/4.
    const auto along = static_cast<float>(done_ + i + 1);
    mix.left[i] += source.left[i] * (start_.left + stepLeft * along);
    mix.right[i] += right[i] * (start_.right + stepRight * along);
  }
  done_ += count;
  if (done_ >= length_) jumpTo(target_);
}

void GainRamp::scaleRamped(uint32_t count, PlanarMix mix) {
  const float stepLeft = (target_.left - start_.left) / static_cast<float>(length_);
  const float stepRight = (target_.right - start_.right) / static_cast<float>(length_);
  for (uint32_t i = 0; i < count; ++i) {
    const auto along = static_cast<float>(done_ + i + 1);
    mix.left[i] *= start_.left + stepLeft * along;
    mix.right[i] *= start_.right + stepRight * along;
  }
  done_ += count;
  if (done_ >= length_) jumpTo(target_);
}

}  // namespace dsound
