// The 3D model: what a listener hears of one source, from a snapshot.

#include "platform/dsound/mix/spatial_render.h"
#include "platform/dsound/api/params3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using dsound::RenderSpatial;
using dsound::Spatial3DSnapshot;

// The default listener at the origin facing +z, and a source with no cone
// whose level starts to fall at 1 unit.
Spatial3DSnapshot Scene(D3DVECTOR position) {
  // Everything not set here keeps its default, so each test changes just the values it examines.
  Spatial3DSnapshot s{dsound::DefaultListener(), dsound::Default3DBuffer()};
  s.buffer.vPosition = position;
  s.buffer.flMinDistance = 1.0f;
  // The rolloff cases go out to 50 units, so a limit of 100 does not cut short a fall they are
  // measuring.
  s.buffer.flMaxDistance = 100.0f;
  return s;
}

// The gains are amplitudes, hence the factor 20: a half gives -6.02. Zero gives minus infinity, so
// a muted level is compared as a gain instead.
double Decibels(double ratio) {
  return 20.0 * std::log10(ratio);
}

// Fits only sources that both sides hear equally, since it reports the left gain for both. A
// mismatch is recorded as a failure but does not end the test.
float Level(const Spatial3DSnapshot& s) {
  const auto r = RenderSpatial(s);
  EXPECT_FLOAT_EQ(r.gain.left, r.gain.right) << "the source is straight ahead";
  return r.gain.left;
}

TEST(SpatialRender, DistanceAttenuatesByRolloffTimesSixDecibelsPerDoubling) {
  struct Case {
    float rolloff, near, far, decibels;
  };
  // The expected change is -20 * rolloff * log10(far / near), with distances below the minimum of
  // 1 counted as 1. Rolloff 1 from 1 to 8 is three doublings, -18.06 dB; rolloff 0.5 from 3 to 6
  // is half of one doubling, -3.01 dB.
  const Case cases[] = {
      {1.0f, 1.0f, 2.0f, -6.0206f},  {1.0f, 2.0f, 4.0f, -6.0206f}, {1.0f, 1.0f, 8.0f, -18.0618f},
      {2.0f, 1.0f, 2.0f, -12.0412f}, {0.5f, 3.0f, 6.0f, -3.0103f}, {0.0f, 1.0f, 50.0f, 0.0f},
      {1.0f, 0.25f, 1.0f, 0.0f},  // nearer than the minimum distance: full level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rolloff) + " " + std::to_string(c.near) + " -> " +
                 std::to_string(c.far));
    Spatial3DSnapshot s = Scene({0.0f, 0.0f, c.near});
    s.listener.flRolloffFactor = c.rolloff;
    // The near level is the reference, so a row checks the fall between two points whatever the
    // level at the first.
    const float near = Level(s);
    s.buffer.vPosition.z = c.far;
    EXPECT_NEAR(Decibels(Level(s) / near), c.decibels, 1e-3);
  }

  // The distance factor converts units to metres; positions and distances
  // share the unit, so the level does not change with it.
  Spatial3DSnapshot s = Scene({0.0f, 0.0f, 4.0f});
  // At 4 units the level is already a quarter, so scaling just the position or just the minimum
  // distance by 10 would show.
  const float level = Level(s);
  s.listener.flDistanceFactor = 10.0f;
  EXPECT_FLOAT_EQ(Level(s), level);
}

TEST(SpatialRender, NoFurtherAttenuationBeyondTheMaximumDistance) {
  Spatial3DSnapshot s = Scene({0.0f, 0.0f, 100.0f});
  const float atMaximum = Level(s);
  EXPECT_NEAR(Decibels(atMaximum), Decibels(1.0 / 100.0), 1e-3);
  // At the limit the gain is 1/100, or -40 dB; farther positions must repeat that gain instead of
  // drifting towards zero.
  for (float z : {101.0f, 400.0f, 1e6f}) {
    s.buffer.vPosition.z = z;
    EXPECT_FLOAT_EQ(Level(s), atMaximum) << z;
  }
}

TEST(SpatialRender, MutedBeyondTheMaximumDistanceWhenAsked) {
  Spatial3DSnapshot s = Scene({0.0f, 0.0f, 100.0f});
  s.muteBeyondMaxDistance = true;
  EXPECT_NEAR(Decibels(Level(s)), Decibels(1.0 / 100.0), 1e-3) << "at the maximum distance";
  // The limit itself is still audible. Muting starts just past it and must give a gain of exactly
  // zero, not merely a small one.
  for (float z : {100.01f, 101.0f, 1e6f}) {
    s.buffer.vPosition.z = z;
    EXPECT_EQ(Level(s), 0.0f) << z;
  }
}

TEST(SpatialRender, PlacementFollowsTheListenersFrame) {
  struct Case {
    std::string what;
    D3DVECTOR position, front, top;
    float left, right;  // 1 on the near side; the far side below it
  };
  // Right is the cross product of top and front: (0,1,0) x (0,0,1) = (1,0,0). For a front of +x it
  // becomes (0,0,-1), which puts +z on the left. In the tilted case the part of the top that lies
  // along the front cancels out, leaving (1,0,0) again.
  const Case cases[] = {
      {"ahead", {0, 0, 3}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f},
      {"behind", {0, 0, -3}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f},
      {"above", {0, 3, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 1.0f},
      {"right", {3, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.0f, 1.0f},
      {"left", {-3, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.0f, 0.0f},
      // Facing +x, +z is on the listener's left.
      {"turned right", {0, 0, 3}, {1, 0, 0}, {0, 1, 0}, 1.0f, 0.0f},
      // Upside down, left and right swap.
      {"upside down", {3, 0, 0}, {0, 0, 1}, {0, -1, 0}, 1.0f, 0.0f},
      // A top that is not perpendicular to the front still gives the same right.
      {"tilted top", {3, 0, 0}, {0, 0, 1}, {0, 1, 1}, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spatial3DSnapshot s = Scene(c.position);
    s.buffer.flMinDistance = 10.0f;  // no distance attenuation
    s.listener.vOrientFront = c.front;
    s.listener.vOrientTop = c.top;
    const auto r = RenderSpatial(s);
    EXPECT_NEAR(r.gain.left, c.left, 1e-5);
    EXPECT_NEAR(r.gain.right, c.right, 1e-5);
    // Placing the source or turning the listener, with nothing moving, must leave the pitch alone.
    EXPECT_DOUBLE_EQ(r.frequencyRatio, 1.0);
  }
}

// The source circles at a constant 3 units, inside the minimum distance set below, so the angle
// alone can change the gains. The test fixes the end points and the direction of the fade, not the
// curve between them: starting from 1, every 5-degree step must lower the far side, down to zero
// at 90.
TEST(SpatialRender, FarSideFadesSteadilyAsTheSourceTurnsToTheSide) {
  float previous = 1.0f;
  for (int degrees = 5; degrees <= 90; degrees += 5) {
    const double radians = degrees * 3.141592653589793 / 180.0;
    Spatial3DSnapshot s = Scene({static_cast<float>(3.0 * std::sin(radians)), 0.0f,
                                 static_cast<float>(3.0 * std::cos(radians))});
    s.buffer.flMinDistance = 10.0f;
    const auto r = RenderSpatial(s);
    EXPECT_EQ(r.gain.right, 1.0f) << degrees;
    EXPECT_LT(r.gain.left, previous) << degrees;
    previous = r.gain.left;
  }
  EXPECT_NEAR(previous, 0.0f, 1e-6);
}

TEST(SpatialRender, ConeInterpolatesDownToItsOutsideVolume) {
  // The source 10 units ahead; its cone's axis turned by `angle` degrees
  // away from the listener.
  struct Case {
    double angle;
    double decibels;
  };
  // Cone angles are full widths, so 60 and 120 put the edges at 30 and 60 degrees off the axis.
  // The outside volume is in hundredths of a decibel and the blend is linear in decibels: 45 is
  // half-way, giving -6, and 52.5 is three quarters of the way, giving -9.
  const Case cases[] = {
      {0.0, 0.0},    {30.0, 0.0},    {45.0, -6.0},   {52.5, -9.0},
      {60.0, -12.0}, {120.0, -12.0}, {180.0, -12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    Spatial3DSnapshot s = Scene({0.0f, 0.0f, 10.0f});
    s.buffer.flMinDistance = 10.0f;
    s.buffer.dwInsideConeAngle = 60;
    s.buffer.dwOutsideConeAngle = 120;
    s.buffer.lConeOutsideVolume = -1200;
    const double radians = c.angle * 3.141592653589793 / 180.0;
    // Towards the listener is -z; turned about the y axis.
    s.buffer.vConeOrientation = {static_cast<float>(3.0 * std::sin(radians)), 0.0f,
                                 static_cast<float>(-3.0 * std::cos(radians))};
    EXPECT_NEAR(Decibels(Level(s)), c.decibels, 1e-3);
  }

  Spatial3DSnapshot s = Scene({0.0f, 0.0f, 10.0f});
  s.buffer.flMinDistance = 10.0f;
  s.buffer.lConeOutsideVolume = -1200;
  // The axis points straight away from the listener, 180 degrees off. Half of 360 is also 180, so
  // even this counts as inside.
  s.buffer.vConeOrientation = {0.0f, 0.0f, 1.0f};
  EXPECT_FLOAT_EQ(Level(s), 1.0f) << "cone angles of 360 are no cone";
  s.buffer.dwInsideConeAngle = 0;
  s.buffer.dwOutsideConeAngle = 0;
  EXPECT_NEAR(Decibels(Level(s)), -12.0, 1e-3) << "angles of 0: outside everywhere but the axis";
  // A zero vector has no angle to the listener, so the outside volume that applied a moment ago
  // must drop out.
  s.buffer.vConeOrientation = {0.0f, 0.0f, 0.0f};
  EXPECT_FLOAT_EQ(Level(s), 1.0f) << "no orientation, no cone";
}

TEST(SpatialRender, DopplerFollowsTheSpeedsAlongTheLine) {
  constexpr double c = dsound::kSpeedOfSound;
  struct Case {
    std::string what;
    D3DVECTOR source, listener;  // velocities, with the source at +z
    float distanceFactor, dopplerFactor;
    double ratio;
  };
  // Only the velocity along the line counts, multiplied by the distance and Doppler factors:
  // 17.165 units of 2 m give 34.33 m/s. Each side is then held to half the speed of sound, so the
  // ratio stays between 1/3 (both fleeing) and 3; a source racing closer alone gives 2.
  const Case cases[] = {
      {"source approaching", {0, 0, -34.33f}, {0, 0, 0}, 1, 1, c / (c - 34.33)},
      {"source receding", {0, 0, 34.33f}, {0, 0, 0}, 1, 1, c / (c + 34.33)},
      {"listener approaching", {0, 0, 0}, {0, 0, 34.33f}, 1, 1, (c + 34.33) / c},
      {"both the same way", {0, 0, 20}, {0, 0, 20}, 1, 1, (c + 20) / (c + 20)},
      {"across the line", {50, 0, 0}, {0, -30, 0}, 1, 1, 1.0},
      {"units of 2 m", {0, 0, -17.165f}, {0, 0, 0}, 2, 1, c / (c - 34.33)},
      {"doubled Doppler", {0, 0, -17.165f}, {0, 0, 0}, 1, 2, c / (c - 34.33)},
      {"no Doppler", {0, 0, -100}, {0, 0, 0}, 1, 0, 1.0},
      {"faster than sound towards", {0, 0, -1e6f}, {0, 0, 0}, 1, 1, c / (c - c / 2)},
      {"faster than sound away", {0, 0, 1e6f}, {0, 0, -1e6f}, 1, 1, (c - c / 2) / (c + c / 2)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Spatial3DSnapshot s = Scene({0.0f, 0.0f, 10.0f});
    s.buffer.vVelocity = k.source;
    s.listener.vVelocity = k.listener;
    s.listener.flDistanceFactor = k.distanceFactor;
    s.listener.flDopplerFactor = k.dopplerFactor;
    const double ratio = RenderSpatial(s).frequencyRatio;
    EXPECT_NEAR(ratio, k.ratio, 1e-5);
    EXPECT_GT(ratio, 0.0);
  }
}

TEST(SpatialRender, HeadRelativeSourcesMoveWithTheListener) {
  Spatial3DSnapshot plain = Scene({4.0f, 0.0f, 2.0f});
  plain.buffer.vVelocity = {0.0f, 0.0f, -30.0f};
  // This listener stands at the origin facing +z, so world and head coordinates coincide and the
  // result serves as the reference for the head-relative copy.
  const auto expected = RenderSpatial(plain);

  Spatial3DSnapshot relative = plain;
  relative.buffer.dwMode = DS3DMODE_HEADRELATIVE;
  relative.listener.vPosition = {-50.0f, 7.0f, 300.0f};
  relative.listener.vVelocity = {0.0f, 0.0f, 80.0f};
  relative.listener.vOrientFront = {1.0f, 0.0f, 0.0f};
  const auto r = RenderSpatial(relative);
  EXPECT_FLOAT_EQ(r.gain.left, expected.gain.left);
  EXPECT_FLOAT_EQ(r.gain.right, expected.gain.right);
  EXPECT_DOUBLE_EQ(r.frequencyRatio, expected.frequencyRatio);
  EXPECT_LT(r.gain.left, r.gain.right) << "still on the right";
}

// Both sources carry settings that would otherwise be heard: the first is distant, to one side and
// moving, the second moving and outside a cone at -100 dB. With zero distance there is no
// direction to pan, shift or measure a cone by, and normalising it would divide by zero. The
// comparisons are exact because unprocessed means a factor of exactly 1.
TEST(SpatialRender, DisabledAndCoincidentSourcesPlayUnprocessed) {
  Spatial3DSnapshot far = Scene({80.0f, 0.0f, 5.0f});
  far.buffer.vVelocity = {-100.0f, 0.0f, 0.0f};
  far.buffer.dwMode = DS3DMODE_DISABLE;
  Spatial3DSnapshot atTheListener = Scene({1.0f, 2.0f, 3.0f});
  atTheListener.listener.vPosition = {1.0f, 2.0f, 3.0f};
  atTheListener.buffer.vVelocity = {0.0f, 0.0f, -100.0f};
  atTheListener.buffer.dwInsideConeAngle = 0;
  atTheListener.buffer.dwOutsideConeAngle = 0;
  atTheListener.buffer.lConeOutsideVolume = -10000;
  for (const Spatial3DSnapshot& s : {far, atTheListener}) {
    const auto r = RenderSpatial(s);
    EXPECT_EQ(r.gain.left, 1.0f);
    EXPECT_EQ(r.gain.right, 1.0f);
    EXPECT_EQ(r.frequencyRatio, 1.0);
  }
}

}  // namespace
