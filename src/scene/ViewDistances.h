#pragma once
// The box distances of BoxViewDistances, inline for the per-mesh snapshot path
// (one frame measures every drawn mesh): the same operations in the same order,
// so the inline and the called forms agree bit for bit.
#include <cmath>

#include "core/math/Box3.h"
#include "scene/MeshInstance.h"
#include "scene/SceneFrame.h"

namespace view_distances {

inline float BoxDistanceSquared(vec3 p, const Box3& box) {
  auto axis = [](float v, float lo, float hi) {
    const float d = lo - v > v - hi ? lo - v : v - hi;
    return d > 0.f ? d * d : 0.f;
  };
  return axis(p.x, box.min.x, box.max.x) + axis(p.y, box.min.y, box.max.y) +
         axis(p.z, box.min.z, box.max.z);
}

inline void Box(const SceneView& view, const Box3& box, float* nearOut, float* farOut,
                bool wantFar) {
  const float d = std::sqrt(BoxDistanceSquared(view.eye, box));
  *nearOut = *farOut = d;
  if (!wantFar) return;
  const vec3 corner{view.forward.x >= 0.0f ? box.max.x : box.min.x,
                    view.forward.y >= 0.0f ? box.max.y : box.min.y,
                    view.forward.z >= 0.0f ? box.max.z : box.min.z};
  const vec3 v{corner.x - view.eye.x, corner.y - view.eye.y, corner.z - view.eye.z};
  *farOut = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Which instances sort by their box's far corner: render-kind bits 0 or 3,
// without bit 9.
inline bool WantsFarCorner(uint32_t instanceFlags) {
  return (instanceFlags & 0x9u) != 0 && !(instanceFlags & 0x200u);
}

inline void Instance(const SceneView& view, const MeshInstance& instance, float* nearOut,
                     float* farOut) {
  Box(view, instance.worldBox, nearOut, farOut, WantsFarCorner(instance.flags));
}

}  // namespace view_distances
