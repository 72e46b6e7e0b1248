/*
 * Turns volume and pan in hundredths of a decibel into linear factors, multiplying the volume's
 * factor into both sides of the pan's pair.
 */
#include "platform/dsound/mix/gain_law.h"

#include <cmath>

namespace dsound {

float VolumeGain(LONG volume) {
  if (volume == 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(volume) / 2000.0));
}

StereoGain PanGain(LONG pan) {
  // Negated so that either sign attenuates: pan 2000 and -2000 both give 0.1.
  const float attenuation = VolumeGain(-std::abs(pan));
  if (pan < 0) return {1.0f, attenuation};
  if (pan > 0) return {attenuation, 1.0f};
  return {1.0f, 1.0f};
}

StereoGain ChannelGains(LONG volume, LONG pan) {
  const float volumeGain = VolumeGain(volume);
  const StereoGain panGain = PanGain(pan);
  return {volumeGain * panGain.left, volumeGain * panGain.right};
}

}  // namespace dsound
