/*
 * Turns one snapshot of listener and buffer parameters into left and right gains and a frequency
 * factor, with no state kept between calls. The snapshot is first reduced to vectors in one frame,
 * so the later steps need not know whether the buffer is head-relative. The source's distance and
 * unit direction then feed the rest: distance and cone gains multiply into one level, placement
 * splits it between the sides, and the Doppler factor is worked out separately.
 */
#include "platform/dsound/mix/spatial_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsound {
namespace {

struct Vec {
  double x, y, z;
};

Vec Of(const D3DVECTOR& v) {
  return {v.x, v.y, v.z};
}
Vec operator-(Vec a, Vec b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(Vec a, double k) {
  return {a.x * k, a.y * k, a.z * k};
}
double Dot(Vec a, Vec b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec v) {
  return std::sqrt(Dot(v, v));
}

// The listener's right-hand axis. The records were checked, so front and top
// are neither zero nor parallel.
Vec RightOf(const DS3DLISTENER& listener) {
  const Vec front = Of(listener.vOrientFront);
  const Vec top = Of(listener.vOrientTop);
  // The order matters: top (0,1,0) x front (0,0,1) gives (1,0,0), while swapping them would
  // exchange left and right. The length is below 1 when unit vectors are not perpendicular, hence
  // the scaling.
  const Vec right = Cross(top, front);
  const double length = Length(right);
  return length > 0.0 ? right * (1.0 / length) : Vec{1.0, 0.0, 0.0};
}

// Where the source is, how both move, and which way is right, in one frame.
struct Geometry {
  Vec toSource;  // from the listener
  Vec listenerVelocity;
  Vec sourceVelocity;
  Vec right;
};

Geometry GeometryOf(const Spatial3DSnapshot& s) {
  if (s.buffer.dwMode == DS3DMODE_HEADRELATIVE) {
    return {Of(s.buffer.vPosition), {0.0, 0.0, 0.0}, Of(s.buffer.vVelocity), {1.0, 0.0, 0.0}};
  }
  return {Of(s.buffer.vPosition) - Of(s.listener.vPosition), Of(s.listener.vVelocity),
          Of(s.buffer.vVelocity), RightOf(s.listener)};
}

double DistanceGain(const Spatial3DSnapshot& s, double distance) {
  const DS3DBUFFER& buffer = s.buffer;
  // Tested on the real distance, before it is capped below.
  if (s.muteBeyondMaxDistance && distance > buffer.flMaxDistance) return 0.0;
  const double rolloff = s.listener.flRolloffFactor;
  const double minimum = buffer.flMinDistance;
  const double effective = std::min(distance, static_cast<double>(buffer.flMaxDistance));
  if (effective <= minimum || rolloff == 0.0) return 1.0;
  // With minimum 1, distance 4 and rolloff 1 this is 0.25.
  return std::pow(minimum / effective, rolloff);
}

// unitToListener: the unit vector from the source to the listener.
double ConeGain(const DS3DBUFFER& buffer, Vec unitToListener) {
  const Vec axis = Of(buffer.vConeOrientation);
  const double axisLength = Length(axis);
  if (axisLength == 0.0) return 1.0;
  // Rounding can push the quotient just past 1, where acos returns NaN.
  const double cosine = std::clamp(Dot(axis, unitToListener) / axisLength, -1.0, 1.0);
  const double angle = std::acos(cosine) * 180.0 / std::numbers::pi;
  const double inside = buffer.dwInsideConeAngle / 2.0;
  const double outside = buffer.dwOutsideConeAngle / 2.0;
  if (angle <= inside) return 1.0;
  // When both angles are equal, the first branch takes over, so the division never sees a zero
  // width. Half angles 30 and 60 with the listener at 45 give 0.5; an outside volume of -2000 then
  // gives 10^-0.5, about 0.316.
  const double fraction = angle >= outside ? 1.0 : (angle - inside) / (outside - inside);
  return std::pow(10.0, fraction * buffer.lConeOutsideVolume / 2000.0);
}

StereoGain Placement(double lateral) {
  // At lateral 0.5, a is pi / 8 and the far side gets about 0.924 - 0.383 = 0.541.
  const double a = std::min(std::abs(lateral), 1.0) * std::numbers::pi / 4.0;
  const auto far = static_cast<float>(std::max(0.0, std::cos(a) - std::sin(a)));
  if (lateral > 0.0) return {far, 1.0f};
  if (lateral < 0.0) return {1.0f, far};
  return {1.0f, 1.0f};
}

double DopplerRatio(const DS3DLISTENER& listener, const Geometry& g, Vec unitToSource) {
  const double scale = static_cast<double>(listener.flDistanceFactor) *
                       static_cast<double>(listener.flDopplerFactor);
  if (scale == 0.0) return 1.0;
  const double limit = kSpeedOfSound / 2.0;
  const double listenerTowards =
      std::clamp(Dot(g.listenerVelocity, unitToSource) * scale, -limit, limit);
  // Negated because unitToSource points away from the listener. The limit also keeps the divisor
  // below at half the speed of sound or more.
  const double sourceTowards =
      std::clamp(-Dot(g.sourceVelocity, unitToSource) * scale, -limit, limit);
  return (kSpeedOfSound + listenerTowards) / (kSpeedOfSound - sourceTowards);
}

}  // namespace

SpatialRender RenderSpatial(const Spatial3DSnapshot& snapshot) {
  constexpr SpatialRender kUnprocessed{{1.0f, 1.0f}, 1.0};
  if (snapshot.buffer.dwMode == DS3DMODE_DISABLE) return kUnprocessed;
  const Geometry g = GeometryOf(snapshot);
  const double distance = Length(g.toSource);
  // Written as a negation so that a NaN distance is caught along with zero, before the division.
  if (!(distance > 0.0) || !std::isfinite(distance)) return kUnprocessed;
  const Vec unitToSource = g.toSource * (1.0 / distance);

  const double level =
      DistanceGain(snapshot, distance) * ConeGain(snapshot.buffer, unitToSource * -1.0);
  const StereoGain placement = Placement(Dot(unitToSource, g.right));
  return {{static_cast<float>(level * placement.left), static_cast<float>(level * placement.right)},
          DopplerRatio(snapshot.listener, g, unitToSource)};
}

}  // namespace dsound
