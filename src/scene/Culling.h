#pragma once
// Culling tests of the snapshot and light code against boxes and occluder
// volumes. A volume is nine planes; a shape "passes" one when it lies wholly on
// the inner (negative) side of all nine, hidden behind the occluder. Any thread.
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/FrustumInternal.h"
#include "core/math/Plane.h"
#include "core/math/Scalar.h"
#include "core/math/Sphere.h"
#include "scene/RenderSettings.h"
#include "scene/VisualTypes.h"

class MeshInstance;
class SceneFrame;

constexpr uint32_t kOccluderVolumePlanes = 9;

// Whether the query box overlaps one of the boxes (touching is no overlap).
bool AABBOverlapMask(const Box3& query, const Box3* boxes, uint32_t count);
// `volumes` holds count x nine planes.
bool AnyBoxPasses(const Plane* volumes, const Box3& box, uint32_t count);
bool AnyCapsulePasses(const Plane* volumes, const Capsule& capsule, uint32_t count);
// Against the frame's cull-view occluder volumes.
bool AnySphereInOccluders(const SceneFrame& frame, const Sphere& sphere);

// Frustum::TestBox with the six planes transposed once for many boxes (a batch of
// meshes) instead of once a box: the same sums in the same order, so the same
// answers bit for bit.
class FrustumBoxTest {
 public:
  explicit FrustumBoxTest(const Plane* planes)
      : m_groups{cull::LoadGroup(planes[0], planes[1], planes[2], planes[3]),
                 cull::LoadGroup(planes[4], planes[5], planes[4], planes[5])} {
    // Which corner each plane tests hangs on its normal alone: chosen once.
    for (int k = 0; k < 2; ++k) {
      const __m128 n[3] = {m_groups[k].nx, m_groups[k].ny, m_groups[k].nz};
      for (int axis = 0; axis < 3; ++axis)
        m_negative[k][axis] = _mm_cmplt_ps(n[axis], _mm_setzero_ps());
    }
  }
  bool operator()(const Box3& box) const {
    const __m128 zero = _mm_setzero_ps();
    __m128 outside = zero;
    for (int k = 0; k < 2; ++k) {
      __m128 c[3];
      for (int axis = 0; axis < 3; ++axis)
        c[axis] = cull::Select(m_negative[k][axis], cull::Splat(box.min[axis]),
                               cull::Splat(box.max[axis]));
      outside =
          _mm_or_ps(outside, _mm_cmpgt_ps(cull::Distance(m_groups[k], c[0], c[1], c[2]), zero));
    }
    return _mm_movemask_ps(outside) == 0;
  }

 private:
  cull::PlaneGroup m_groups[2];
  __m128 m_negative[2][3];
};

// Four render meshes' bounds in lanes: the box as min x, y, z, max x, y, z, and
// the bounding sphere's centre and radius.
struct BoundsLanes {
  __m128 box[6];
  __m128 cx, cy, cz, radius;
};

// From four objects with a worldBox, a worldCentre and a worldRadius (mesh
// instances); the centre's load reads the four bytes after it, inside the object.
template <class T>
inline void LoadBoundsLanes(const T* const m[4], BoundsLanes* out) {
  __m128 r0 = _mm_loadu_ps(&m[0]->worldBox.min.x), r1 = _mm_loadu_ps(&m[1]->worldBox.min.x);
  __m128 r2 = _mm_loadu_ps(&m[2]->worldBox.min.x), r3 = _mm_loadu_ps(&m[3]->worldBox.min.x);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  out->box[0] = r0;
  out->box[1] = r1;
  out->box[2] = r2;
  out->box[3] = r3;
  // Max y and z, two floats an object.
  auto pair = [](const Box3& b) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&b.max.y)));
  };
  const __m128 yz01 = _mm_unpacklo_ps(pair(m[0]->worldBox), pair(m[1]->worldBox));
  const __m128 yz23 = _mm_unpacklo_ps(pair(m[2]->worldBox), pair(m[3]->worldBox));
  out->box[4] = _mm_movelh_ps(yz01, yz23);
  out->box[5] = _mm_movehl_ps(yz23, yz01);
  __m128 c0 = _mm_loadu_ps(&m[0]->worldCentre.x), c1 = _mm_loadu_ps(&m[1]->worldCentre.x);
  __m128 c2 = _mm_loadu_ps(&m[2]->worldCentre.x), c3 = _mm_loadu_ps(&m[3]->worldCentre.x);
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  out->cx = c0;
  out->cy = c1;
  out->cz = c2;
  out->radius =
      _mm_setr_ps(m[0]->worldRadius, m[1]->worldRadius, m[2]->worldRadius, m[3]->worldRadius);
}

// FrustumBoxTest for four boxes in lanes, each plane splatted once: the same sums
// per lane, so the same answers bit for bit. Bit i: box i is not certainly outside.
class FrustumBoxTest4 {
 public:
  explicit FrustumBoxTest4(const Plane* planes) {
    for (int k = 0; k < 6; ++k) m_planes[k] = cull::SplatPlane(planes[k], false);
  }
  uint32_t operator()(const __m128 box[6]) const {
    const __m128 zero = _mm_setzero_ps();
    __m128 outside = zero;
    for (const cull::PlaneSplat& p : m_planes)
      outside = _mm_or_ps(
          outside, _mm_cmpgt_ps(cull::Distance(p, box[p.pickX], box[p.pickY], box[p.pickZ]), zero));
    return uint32_t(~_mm_movemask_ps(outside)) & 15u;
  }

 private:
  cull::PlaneSplat m_planes[6];
};

// Frustum::TestCapsule the same way: both ends' distances to all six planes at
// once, each summed as the scalar test sums it.
class FrustumCapsuleTest {
 public:
  explicit FrustumCapsuleTest(const Plane* planes)
      : m_groups{cull::LoadGroup(planes[0], planes[1], planes[2], planes[3]),
                 cull::LoadGroup(planes[4], planes[5], planes[4], planes[5])} {}
  bool operator()(const Capsule& capsule) const {
    const __m128 ax = cull::Splat(capsule.a.x), ay = cull::Splat(capsule.a.y);
    const __m128 az = cull::Splat(capsule.a.z), bx = cull::Splat(capsule.b.x);
    const __m128 by = cull::Splat(capsule.b.y), bz = cull::Splat(capsule.b.z);
    const __m128 r = cull::Splat(capsule.radius);
    __m128 outside = _mm_setzero_ps();
    for (const cull::PlaneGroup& g : m_groups) {
      const __m128 da = _mm_cmpgt_ps(cull::Distance(g, ax, ay, az), r);
      const __m128 db = _mm_cmpgt_ps(cull::Distance(g, bx, by, bz), r);
      outside = _mm_or_ps(outside, _mm_and_ps(da, db));
    }
    return _mm_movemask_ps(outside) == 0;
  }

 private:
  cull::PlaneGroup m_groups[2];
};

// The share of the view a sphere of `radius` at `distance` covers, 0..1; 1 from
// inside it. The inverse square root is the fast integer estimate with two
// Newton steps, so sizes match across machines bit for bit. Inline, so a caller's
// other work fills the Newton steps' latency.
inline float ProjectedSizeRatio(float radius, float distance, float sizeFactor) {
  float q = distance * distance - radius * radius;
  if (!(q > 1.1754944e-38f)) q = 1.1754944e-38f;
  const uint32_t bits = 1597463174u - (std::bit_cast<uint32_t>(q) >> 1);
  float y = std::bit_cast<float>(bits);
  const float half = q * 0.5f;
  y = y * (1.5f - half * y * y);
  y = y * (1.5f - half * y * y);
  const float s = radius * sizeFactor * y;
  if (!(s > 0.0f)) return 0.0f;
  return s < 1.0f ? s : 1.0f;
}
// Four lanes of the distance from `eye` to the centres and ProjectedSizeRatio at
// it, each lane the scalar code's operations in its order, so bit for bit alike.
inline void MeasureLanes(const BoundsLanes& b, vec3 eye, float sizeFactor, float distance[4],
                         float size[4]) {
  const __m128 tx = _mm_sub_ps(b.cx, _mm_set1_ps(eye.x));
  const __m128 ty = _mm_sub_ps(b.cy, _mm_set1_ps(eye.y));
  const __m128 tz = _mm_sub_ps(b.cz, _mm_set1_ps(eye.z));
  const __m128 d = _mm_sqrt_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, tx), _mm_mul_ps(ty, ty)), _mm_mul_ps(tz, tz)));
  _mm_storeu_ps(distance, d);
  const __m128 least = _mm_set1_ps(1.1754944e-38f);
  __m128 q = _mm_sub_ps(_mm_mul_ps(d, d), _mm_mul_ps(b.radius, b.radius));
  const __m128 above = _mm_cmpgt_ps(q, least);
  q = _mm_or_ps(_mm_and_ps(above, q), _mm_andnot_ps(above, least));
  __m128 y = _mm_castsi128_ps(
      _mm_sub_epi32(_mm_set1_epi32(1597463174), _mm_srli_epi32(_mm_castps_si128(q), 1)));
  const __m128 half = _mm_mul_ps(q, _mm_set1_ps(0.5f));
  const __m128 threeHalves = _mm_set1_ps(1.5f);
  y = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, y), y)));
  y = _mm_mul_ps(y, _mm_sub_ps(threeHalves, _mm_mul_ps(_mm_mul_ps(half, y), y)));
  __m128 s = _mm_mul_ps(_mm_mul_ps(b.radius, _mm_set1_ps(sizeFactor)), y);
  // Not above 0 (NaN too) is 0; minps keeps s only where it is below 1.
  s = _mm_and_ps(_mm_cmpgt_ps(s, _mm_setzero_ps()), s);
  _mm_storeu_ps(size, _mm_min_ps(s, _mm_set1_ps(1.0f)));
}
// Where x lies between the range's ends; a range without width cuts hard.
inline float CullingRangeRatio(float x, vec2 range) {
  const float width = range.y - range.x;
  if (std::fabs(width) < 1.1920929e-7f) return x - range.x >= 0.0f ? 1e9f : -1e9f;
  return (x - range.x) / width;
}
// The detail-culling fade of a render mesh with the row's ranges scaled by `n`:
// by projected size, then by distance; 0 is not drawn.
inline float DetailCullingFade(const VisualTypeDefinition& row, float size, float distance,
                               float n) {
  const float a = CullingRangeRatio(size * n, row.diagonalCullingRange);
  const float b = CullingRangeRatio(distance / n, row.distanceCullingRange);
  const float fa = 1.0f - Clamp01(a), fb = 1.0f - Clamp01(b);
  return fa < fb ? fa : fb;
}
// The level a visual type's thresholds give the keys (size and distance, both
// x 16384), without hysteresis: 0..4.
int32_t SelectMeshLODNoHysteresis(uint32_t visualType, int64_t sizeKey, int64_t distanceKey);
// The same from the type's row, for a caller that read the table once.
inline int32_t SelectMeshLODNoHysteresis(const VisualTypeDefinition& row, int64_t sizeKey,
                                         int64_t distanceKey) {
  int32_t i = 0;
  while (i < 4 && !(row.diagonalThresholdsFixed[i] < sizeKey)) ++i;
  int32_t n = i;
  while (n < 4 && !(row.distanceThresholdsFixed[n] > distanceKey)) ++n;
  return n > i ? n : i;
}
// The level to draw an instance at this frame: the thresholds widened by their
// hysteresis bands around the instance's drawn level (so a mesh at a threshold
// does not flicker between two levels), unless the frame's switches force one.
// `force` asks for full detail while the frame grants it.
int32_t SelectMeshLOD(const MeshInstance& instance, const SceneFrame& frame, int64_t sizeKey,
                      int64_t distanceKey, bool force);
// The same for a caller that read the loaded table (VisualTypeDefinitions::Loaded())
// already: `type` and `drawn` are the instance's visual type and drawn level.
inline int32_t SelectMeshLOD(const ViewOptions& options, const FeatureSwitches& features,
                             const VisualTypeDefinitions* loaded, uint32_t type, int32_t drawn,
                             int64_t sizeKey, int64_t distanceKey, bool force) {
  int32_t n = drawn;
  if (!features.Get(FeatureSwitches::kLODControl) || (force && options.forcedDetailCount > 0)) {
    n = 0;
  } else if (options.useVisualTypeLOD) {
    n = 0;
    // The built-in rows give no levels: until the table loads, draw the finest.
    if (loaded && type < uint32_t(kVisualTypeCount) && options.visualTypeLOD[type]) {
      const VisualTypeDefinition& row = loaded->Row(type);
      // Levels finer than the drawn one are harder to return to; coarser ones
      // harder to fall to.
      int32_t i = 0;
      for (; i < 4; ++i) {
        const int64_t band = row.diagonalBandsFixed[i];
        const int64_t threshold = row.diagonalThresholdsFixed[i] + (i < drawn ? band : -band);
        if (threshold < sizeKey) break;
      }
      n = i;
      for (; n < 4; ++n) {
        const int64_t band = row.distanceBandsFixed[n];
        const int64_t threshold = row.distanceThresholdsFixed[n] + (n < drawn ? -band : band);
        if (threshold > distanceKey) break;
      }
      if (n < i) n = i;
    }
  }
  const int32_t forced = features.ForcedLOD();
  return forced != -1 ? forced : n;
}
