#include "camera/ScreenCoverage.h"

#include <algorithm>
#include <cmath>

namespace {

// Corner i takes max on the axes whose bit is set (x = 1, y = 2, z = 4).
vec4 ClipCorner(const Box3& box, int i, const mat4& M) {
  const vec4 p{(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
               (i & 4) ? box.max.z : box.min.z, 1.0f};
  vec4 out;
  mat4::Transform(out, p, M);
  return out;
}

struct Bounds {
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  bool any = false;
  void Add(vec4 clip) {
    const float x = clip.x / clip.w, y = clip.y / clip.w;
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    any = true;
  }
};

}  // namespace

float ScreenCoverage(const Box3& box, const mat4& viewProjection) {
  const float sum = box.min.x + box.min.y + box.min.z + box.max.x + box.max.y + box.max.z;
  if (!std::isfinite(sum)) return 0.0f;
  vec4 clip[8];
  bool inFront[8];
  for (int i = 0; i < 8; ++i) {
    clip[i] = ClipCorner(box, i, viewProjection);
    // Clip depth 0 is the near plane; in front of it w is positive too.
    inFront[i] = clip[i].z >= 0.0f && clip[i].w > 0.0f;
  }
  Bounds bounds;
  for (int i = 0; i < 8; ++i)
    if (inFront[i]) bounds.Add(clip[i]);
  // Edges that cross the near plane add the crossing point: a box reaching
  // behind the eye still has bounded screen extents.
  for (int a = 0; a < 8; ++a)
    for (int bit = 1; bit < 8; bit <<= 1) {
      const int b = a | bit;
      if (b == a || inFront[a] == inFront[b]) continue;
      const float t = clip[a].z / (clip[a].z - clip[b].z);
      const vec4 crossing = clip[a] + (clip[b] - clip[a]) * t;
      if (crossing.w > 0.0f) bounds.Add(crossing);
    }
  if (!bounds.any) return 0.0f;
  // The diagonal of the screen-space bounds over that of the whole screen
  // (2√2): a box spanning the screen corner to corner gives 1.
  const float width = bounds.maxX - bounds.minX, height = bounds.maxY - bounds.minY;
  const float coverage = std::sqrt(width * width + height * height) * 0.353553f;
  if (!(coverage > 0.0f) || !std::isfinite(coverage)) return 0.0f;
  return std::min(coverage, 1.0f);
}
