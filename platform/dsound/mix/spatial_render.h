#pragma once
// How a 3D buffer sounds where the listener is: the gains of the left and
// right outputs and the factor that scales the buffer's frequency, from one
// snapshot of the committed listener and buffer parameters.
//
// The model (DS3DMODE_NORMAL):
// - Distance: full level up to the minimum distance, then (min / d)^rolloff,
//   that is 6 dB less per doubling of distance at a rolloff factor of 1, 12 dB
//   at 2 and none at 0; beyond the maximum distance the level stays what it
//   is there, or, for a buffer made with DSBCAPS_MUTE3DATMAXDISTANCE, the
//   source is silent once it lies farther away than that. Positions and the
//   two distances are in the same unit, so the distance factor does not
//   change the level; it converts velocities.
// - Cone: full level while the listener lies within half the inside angle of
//   the cone's axis, the cone outside volume beyond half the outside angle,
//   and in between a level interpolated linearly in hundredths of a decibel.
//   A zero cone orientation has no cone.
// - Placement: the source's direction in the listener's frame (front, and top
//   made perpendicular to it; right = top x front) gives its lateral position
//   s, from -1 (left) to 1 (right). The near side keeps gain 1 and the far
//   side gets cos(a) - sin(a) with a = |s| * pi / 4, the constant-power
//   partner of the near side scaled so that a source straight ahead (or
//   behind, above, below) plays both sides at gain 1, exactly as an
//   unprocessed buffer does; a source fully to one side is silent on the other.
// - Doppler: (c + vL) / (c - vS), where vL is the listener's speed towards the
//   source and vS the source's speed towards the listener, both in metres
//   per second (units times the distance factor) and times the Doppler
//   factor; c = 343.3 m/s. Each speed is held within half the speed of sound,
//   so the factor stays between 1/3 and 3.
// - DS3DMODE_HEADRELATIVE: position, velocity and cone orientation are
//   already in the listener's frame (x right, y up, z front); the listener's
//   own position and velocity do not count.
// - DS3DMODE_DISABLE: gains 1 and factor 1, the buffer as it is.
// A source at the listener's position plays at gains 1 and factor 1.
//
// Cost: O(1), no allocation, no lock: meant for the mixing thread, once per
// block and buffer.

#include "platform/dsound/dsound.h"
#include "platform/dsound/mix/gain_law.h"

namespace dsound {

// The committed listener and buffer parameters one block is rendered with.
struct Spatial3DSnapshot {
  DS3DLISTENER listener;
  DS3DBUFFER buffer;
  bool muteBeyondMaxDistance = false;  // the buffer's DSBCAPS_MUTE3DATMAXDISTANCE
};

struct SpatialRender {
  StereoGain gain;        // linear, to multiply with the buffer's own gains
  double frequencyRatio;  // to multiply with the buffer's frequency
};

constexpr double kSpeedOfSound = 343.3;  // metres per second

SpatialRender RenderSpatial(const Spatial3DSnapshot& snapshot);

}  // namespace dsound
