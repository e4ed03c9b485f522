#pragma once
// SSE2 helpers shared by the frustum and occlusion tests. Every distance is
// summed as ((nx·x + ny·y) + nz·z) + d, the same order as Plane::Distance, so
// the vector paths give the scalar path's answers bit for bit.
#include <emmintrin.h>

#include "core/math/Box3.h"
#include "core/math/Plane.h"

static_assert(sizeof(Plane) == 16, "planes load as one SSE vector");

namespace cull {

// Four planes, one component a register.
struct PlaneGroup {
  __m128 nx, ny, nz, d;
};

// Planes a, b, c, e transposed into a group.
inline PlaneGroup LoadGroup(const Plane& a, const Plane& b, const Plane& c, const Plane& e) {
  __m128 r0 = _mm_loadu_ps(&a.normal.x), r1 = _mm_loadu_ps(&b.normal.x);
  __m128 r2 = _mm_loadu_ps(&c.normal.x), r3 = _mm_loadu_ps(&e.normal.x);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return {r0, r1, r2, r3};
}

inline __m128 Distance(const PlaneGroup& g, __m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(g.nx, x), _mm_mul_ps(g.ny, y)), _mm_mul_ps(g.nz, z)), g.d);
}

// Picks b where mask lanes are set, a elsewhere.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
}

inline __m128 Splat(float v) { return _mm_set1_ps(v); }

// Per plane of the group, the box corner least far along its normal (max on
// axes where the normal is negative), or with `farthest` the most far one.
inline void GroupCorner(const PlaneGroup& g, const Box3& box, bool farthest, __m128 out[3]) {
  const __m128 n[3] = {g.nx, g.ny, g.nz};
  for (int axis = 0; axis < 3; ++axis) {
    __m128 lo = Splat(box.min[axis]), hi = Splat(box.max[axis]);
    __m128 negative = _mm_cmplt_ps(n[axis], _mm_setzero_ps());
    out[axis] = farthest ? Select(negative, hi, lo) : Select(negative, lo, hi);
  }
}

// One plane broadcast into every lane, for tests of four objects at once.
struct PlaneSplat {
  __m128 nx, ny, nz, d;
  int pickX, pickY, pickZ;  // box component (0-2 min, 3-5 max) a box test uses
};

inline __m128 Distance(const PlaneSplat& p, __m128 x, __m128 y, __m128 z) {
  return _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(p.nx, x), _mm_mul_ps(p.ny, y)), _mm_mul_ps(p.nz, z)), p.d);
}

// wantMax: true picks the box corner that maximises n·p, false the minimising one.
inline PlaneSplat SplatPlane(const Plane& p, bool wantMax) {
  auto pick = [&](float n, int axis) {
    bool useMax = wantMax ? !(n < 0.0f) : n < 0.0f;
    return useMax ? axis + 3 : axis;
  };
  return {Splat(p.normal.x),   Splat(p.normal.y),   Splat(p.normal.z),  Splat(p.d),
          pick(p.normal.x, 0), pick(p.normal.y, 1), pick(p.normal.z, 2)};
}

// Four spheres (16 bytes each) as centre x, y, z and radius registers.
inline void LoadSpheres(const float* s, __m128& x, __m128& y, __m128& z, __m128& r) {
  x = _mm_loadu_ps(s);
  y = _mm_loadu_ps(s + 4);
  z = _mm_loadu_ps(s + 8);
  r = _mm_loadu_ps(s + 12);
  _MM_TRANSPOSE4_PS(x, y, z, r);
}

// Four boxes (six floats each) as min x, y, z, max x, y, z registers.
inline void LoadBoxes(const float* b, __m128 out[6]) {
  for (int k = 0; k < 6; ++k) out[k] = _mm_setr_ps(b[k], b[6 + k], b[12 + k], b[18 + k]);
}

}  // namespace cull
