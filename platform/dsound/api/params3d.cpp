/*
 * Supplies the starting 3D records and judges the values callers hand in. Check3DBuffer and
 * CheckListener look at a whole record and give one verdict, without changing it or telling which
 * field failed. Both default records pass their own check, so a default with one valid change is a
 * valid record again.
 */
#include "platform/dsound/api/params3d.h"

#include <cmath>

namespace dsound {
namespace {

bool Finite(const D3DVECTOR& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

D3DVECTOR Cross(const D3DVECTOR& a, const D3DVECTOR& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// There is no tolerance: -0.0 counts as zero, a tiny component does not.
bool IsZero(const D3DVECTOR& v) {
  return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Both bounds belong to the range; infinities and NaN fail whatever the bounds are.
bool Within(float value, float low, float high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

DS3DBUFFER Default3DBuffer() {
  // The braces zero each field not set below, so position and velocity start at 0.
  DS3DBUFFER parameters{};
  parameters.dwSize = sizeof(DS3DBUFFER);
  parameters.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
  parameters.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
  parameters.vConeOrientation = {0.0f, 0.0f, 1.0f};
  parameters.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  parameters.flMinDistance = DS3D_DEFAULTMINDISTANCE;
  parameters.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
  parameters.dwMode = DS3DMODE_NORMAL;
  return parameters;
}

DS3DLISTENER DefaultListener() {
  DS3DLISTENER parameters{};
  parameters.dwSize = sizeof(DS3DLISTENER);
  parameters.vOrientFront = {0.0f, 0.0f, 1.0f};
  parameters.vOrientTop = {0.0f, 1.0f, 0.0f};
  parameters.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  parameters.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
  parameters.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
  return parameters;
}

HRESULT Check3DBuffer(const DS3DBUFFER& p) {
  // Equal pairs are allowed: the default cone of 360 inside 360 passes, while an inside angle of
  // 90 with an outside angle of 60 fails. The minimum distance may equal the maximum but must be
  // above 0.
  const bool valid =
      p.dwSize == sizeof(DS3DBUFFER) && Finite(p.vPosition) && Finite(p.vVelocity) &&
      Finite(p.vConeOrientation) && p.dwInsideConeAngle <= DS3D_MAXCONEANGLE &&
      p.dwOutsideConeAngle <= DS3D_MAXCONEANGLE && p.dwInsideConeAngle <= p.dwOutsideConeAngle &&
      p.lConeOutsideVolume >= DSBVOLUME_MIN && p.lConeOutsideVolume <= DSBVOLUME_MAX &&
      std::isfinite(p.flMinDistance) && std::isfinite(p.flMaxDistance) && p.flMinDistance > 0.0f &&
      p.flMaxDistance >= p.flMinDistance && p.dwMode <= DS3DMODE_DISABLE;
  return valid ? DS_OK : DSERR_INVALIDPARAM;
}

HRESULT CheckListener(const DS3DLISTENER& p) {
  // Two directions are parallel or opposite when their cross product is zero. The default front
  // (0,0,1) and top (0,1,0) give (-1,0,0) and pass; front (0,0,1) with top (0,0,-2) gives (0,0,0)
  // and fails.
  const bool valid = p.dwSize == sizeof(DS3DLISTENER) && Finite(p.vPosition) &&
                     Finite(p.vVelocity) && Finite(p.vOrientFront) && Finite(p.vOrientTop) &&
                     !IsZero(p.vOrientFront) && !IsZero(p.vOrientTop) &&
                     !IsZero(Cross(p.vOrientFront, p.vOrientTop)) &&
                     Within(p.flDistanceFactor, DS3D_MINDISTANCEFACTOR, DS3D_MAXDISTANCEFACTOR) &&
                     Within(p.flRolloffFactor, DS3D_MINROLLOFFFACTOR, DS3D_MAXROLLOFFFACTOR) &&
                     Within(p.flDopplerFactor, DS3D_MINDOPPLERFACTOR, DS3D_MAXDOPPLERFACTOR);
  return valid ? DS_OK : DSERR_INVALIDPARAM;
}

HRESULT CheckApply(DWORD apply) {
  return apply == DS3D_IMMEDIATE || apply == DS3D_DEFERRED ? DS_OK : DSERR_INVALIDPARAM;
}

}  // namespace dsound
