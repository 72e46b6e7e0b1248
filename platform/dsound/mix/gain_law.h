#pragma once
// Volume and pan, in hundredths of a decibel, as linear gains.

#include "platform/kernel/win_types.h"

namespace dsound {

struct StereoGain {
  float left;
  float right;
};

// 10^(volume/2000); exactly 1 at 0.
float VolumeGain(LONG volume);

// The side opposite to the pan is attenuated by |pan|/100 dB; the other
// side keeps gain 1. Exactly {1, 1} at 0.
StereoGain PanGain(LONG pan);

// Volume and pan together.
StereoGain ChannelGains(LONG volume, LONG pan);

}  // namespace dsound
