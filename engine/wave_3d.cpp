/*
 * Fixes the base wave as 3D and non-streaming, its parameters tied to no channel.
 */
#include <memory>

#include "engine/zelk.h"

TZELKWave3D::TZELKWave3D(TZELK* AOwner, uint32_t Rate, uint32_t Bits, bool Stereo, uint32_t Size)
    : TZELKGenWave(AOwner, Rate, Bits, Stereo, Size, true, false),
      FParams3D(std::make_unique<TZELKParams3D>(nullptr)) {}
