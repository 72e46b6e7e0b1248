#pragma once
// Where a 3D voice takes its placement from, once per mixing block.
//
// The mixer knows nothing of the interfaces that set 3D parameters: the
// buffer's 3D state implements this, and the voice asks it for each block.

#include "platform/dsound/mix/spatial_render.h"

namespace dsound {

class SpatialSource {
 public:
  SpatialSource() = default;
  SpatialSource(const SpatialSource&) = delete;
  SpatialSource& operator=(const SpatialSource&) = delete;
  virtual ~SpatialSource() = default;

  // Called on the mixing thread, with no lock of the mixer's voice held. It
  // allocates nothing and holds no lock for more than an O(1) copy.
  virtual SpatialRender placement() = 0;
};

}  // namespace dsound
