/*
 * Works out the region a box hides from an eye point and tests whether spheres, boxes and capsules
 * lie wholly inside it. The region is bounded by planes through the eye and the box's outline,
 * plus the planes of the faces turned towards the eye; a point is hidden when it is on the
 * negative side of all of them. FromOrientedBox pads the planes from BuildOcclusionVolume to nine.
 * The single tests then check one shape against four planes at a time, the batch tests four shapes
 * against one plane at a time.
 */
#include "core/math/OcclusionVolume.h"

#include <algorithm>

#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/FrustumInternal.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Sphere.h"

namespace {

// Corner signs in the box frame, and each face's corner loop (counter-clockwise
// seen from outside, so loop-order crosses point out of the box).
constexpr float kCornerSign[8][3] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                     {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
// Loops 2k and 2k + 1 are the positive and negative face of axis k, the indexing facing[] relies
// on. Loop 0 holds corners 0, 4, 5, 1, whose x sign is +1.
constexpr int kFaceLoop[6][4] = {{0, 4, 5, 1}, {3, 2, 6, 7}, {0, 1, 2, 3},
                                 {7, 6, 5, 4}, {0, 3, 7, 4}, {5, 6, 2, 1}};

Plane PlaneFromNormal(vec3 n, vec3 through) {
  vec3::Normalize(n);
  return {n, -vec3::Dot(n, through)};
}

void AppendEdge(Array<float>& edges, vec3 a, vec3 b) {
  const float e[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
  edges.Append(e, 6);
}

// The three plane groups of a volume; the ninth plane fills the last group.
struct VolumeGroups {
  cull::PlaneGroup g[3];
  // Nine planes make groups of 4, 4 and 1. Repeating the ninth in each lane lets the last group
  // take the same all-lanes test without changing its answer.
  explicit VolumeGroups(const OcclusionVolume& v) {
    const Plane* p = v.planes;
    g[0] = cull::LoadGroup(p[0], p[1], p[2], p[3]);
    g[1] = cull::LoadGroup(p[4], p[5], p[6], p[7]);
    g[2] = cull::LoadGroup(p[8], p[8], p[8], p[8]);
  }
};

// All lanes set when every lane of `inside` is set.
void AllOf(__m128 inside, LaneMask& out) {
  uint32_t v = _mm_movemask_ps(inside) == 0xF ? 0xFFFFFFFFu : 0u;
  out = {{v, v, v, v}};
}

}  // namespace

bool OrientedBox3::BuildOcclusionVolume(const OrientedBox3& box, vec3 eye, Array<Plane>& planes,
                                        Array<float>& silhouetteEdges, Array<float>& innerEdges) {
  mat4 inv;
  mat4::InverseOrIdentity(box.frame, inv);
  vec3 local;
  mat4::TransformPoint(local, eye, inv);
  const vec3& e = box.halfExtents;
  bool facing[6];
  bool any = false;
  for (int axis = 0; axis < 3; ++axis) {
    // In the box frame a face test is one comparison: with e.x = 2 and local.x = 5 the +x face
    // gives 3 and faces the eye, the -x face gives -7 and does not.
    facing[2 * axis] = local[axis] - e[axis] > kMathEpsilon;
    facing[2 * axis + 1] = -(local[axis] + e[axis]) > kMathEpsilon;
    any = any || facing[2 * axis] || facing[2 * axis + 1];
  }
  if (!any) return false;

  vec3 corner[8];
  for (int i = 0; i < 8; ++i) {
    const float* sign = kCornerSign[i];
    mat4::TransformPoint(corner[i], {sign[0] * e.x, sign[1] * e.y, sign[2] * e.z}, box.frame);
  }
  // Per undirected edge: bit 0 present, bit 1 the parity of facing faces using it.
  uint8_t edge[8][8] = {};
  for (int f = 0; f < 6; ++f) {
    if (!facing[f]) continue;
    for (int k = 0; k < 4; ++k) {
      int a = kFaceLoop[f][k], b = kFaceLoop[f][(k + 1) & 3];
      uint8_t& cell = edge[std::min(a, b)][std::max(a, b)];
      // The first facing face turns 0 into 3, a second one turns 3 into 1. So 3 marks an outline
      // edge and 1 an edge between two facing faces.
      cell = uint8_t((cell | 1) ^ 2);
    }
  }
  for (int f = 0; f < 6; ++f) {
    if (!facing[f]) continue;
    for (int k = 0; k < 4; ++k) {
      int a = kFaceLoop[f][k], b = kFaceLoop[f][(k + 1) & 3];
      if (!(edge[std::min(a, b)][std::max(a, b)] & 2)) continue;
      // The loop order makes this normal point away from the box. That is why the faces are walked
      // again here: the edge table, keyed by min and max, has lost the direction.
      planes.Add(PlaneFromNormal(vec3::Cross(corner[a] - eye, corner[b] - eye), eye));
      AppendEdge(silhouetteEdges, corner[a], corner[b]);
    }
  }
  for (int f = 0; f < 6; ++f) {
    if (!facing[f]) continue;
    const int* l = kFaceLoop[f];
    // The face planes cut off the space between eye and box, which the outline planes alone would
    // count as hidden.
    vec3 n = vec3::Cross(corner[l[1]] - corner[l[0]], corner[l[2]] - corner[l[1]]);
    planes.Add(PlaneFromNormal(n, corner[l[0]]));
  }
  for (int a = 0; a < 8; ++a)
    for (int b = a + 1; b < 8; ++b)
      if (edge[a][b] == 1) AppendEdge(innerEdges, corner[a], corner[b]);
  return true;
}

bool OcclusionVolume::FromOrientedBox(const OrientedBox3& box, vec3 eye, OcclusionVolume& out) {
  InlineArray<Plane, kPlaneCount> planes(kMem_Temp1);
  InlineArray<float, 6 * OrientedBox3::kMaxSilhouetteEdges> silhouette(kMem_Temp1);
  InlineArray<float, 6 * OrientedBox3::kMaxInnerEdges> inner(kMem_Temp1);
  if (!OrientedBox3::BuildOcclusionVolume(box, eye, planes, silhouette, inner)) return false;
  // One facing face gives 4 + 1 = 5 planes, two give 6 + 2 = 8, three give 6 + 3 = 9, so entry 0
  // exists whenever the build succeeded.
  for (int i = 0; i < kPlaneCount; ++i)
    out.planes[i] = planes[uint32_t(i) < planes.Count() ? uint32_t(i) : 0u];
  return true;
}

void OcclusionVolume::ContainsSphere(const Sphere& sphere, const OcclusionVolume& volume,
                                     LaneMask& out) {
  VolumeGroups v(volume);
  __m128 x = cull::Splat(sphere.centre.x), y = cull::Splat(sphere.centre.y);
  __m128 z = cull::Splat(sphere.centre.z), limit = cull::Splat(-sphere.radius);
  // The centre must lie more than a radius behind each plane: radius 2 passes at distance -2.5 and
  // fails at -2.
  __m128 inside = _mm_cmplt_ps(cull::Distance(v.g[0], x, y, z), limit);
  inside = _mm_and_ps(inside, _mm_cmplt_ps(cull::Distance(v.g[1], x, y, z), limit));
  inside = _mm_and_ps(inside, _mm_cmplt_ps(cull::Distance(v.g[2], x, y, z), limit));
  AllOf(inside, out);
}

void OcclusionVolume::ContainsBox(const Box3& box, const OcclusionVolume& volume, LaneMask& out) {
  VolumeGroups v(volume);
  __m128 zero = _mm_setzero_ps(), inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (const cull::PlaneGroup& g : v.g) {
    __m128 c[3];
    // One corner per plane is enough: when the corner farthest along the normal is behind the
    // plane, so is the whole box.
    cull::GroupCorner(g, box, true, c);
    inside = _mm_and_ps(inside, _mm_cmplt_ps(cull::Distance(g, c[0], c[1], c[2]), zero));
  }
  AllOf(inside, out);
}

void OcclusionVolume::ContainsCapsule(const Capsule& capsule, const OcclusionVolume& volume,
                                      LaneMask& out) {
  VolumeGroups v(volume);
  const vec3 &a = capsule.a, &b = capsule.b;
  __m128 ax = cull::Splat(a.x), ay = cull::Splat(a.y), az = cull::Splat(a.z);
  __m128 bx = cull::Splat(b.x), by = cull::Splat(b.y), bz = cull::Splat(b.z);
  __m128 limit = cull::Splat(-capsule.radius);
  __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (const cull::PlaneGroup& g : v.g) {
    // Distance changes linearly along the segment, so its largest value is at one of the two ends.
    __m128 far = _mm_max_ps(cull::Distance(g, ax, ay, az), cull::Distance(g, bx, by, bz));
    inside = _mm_and_ps(inside, _mm_cmplt_ps(far, limit));
  }
  AllOf(inside, out);
}

void OcclusionVolume::ContainsSpheres(const OcclusionVolume& volume, const Sphere* spheres,
                                      int count, uint8_t* hidden) {
  cull::PlaneSplat p[kPlaneCount];
  for (int k = 0; k < kPlaneCount; ++k) p[k] = cull::SplatPlane(volume.planes[k], true);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 x, y, z, r;
    cull::LoadSpheres(&spheres[i].centre.x, x, y, z, r);
    __m128 limit = _mm_sub_ps(_mm_setzero_ps(), r);
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (const cull::PlaneSplat& q : p)
      inside = _mm_and_ps(inside, _mm_cmplt_ps(cull::Distance(q, x, y, z), limit));
    // Each lane is a different sphere here, so the bits are read one by one instead of being
    // merged by AllOf.
    int bits = _mm_movemask_ps(inside);
    for (int k = 0; k < 4; ++k) hidden[i + k] = (bits >> k) & 1;
  }
  // The last one to three spheres go singly: with count 10, indices 8 and 9.
  for (; i < count; ++i) {
    LaneMask m;
    ContainsSphere(spheres[i], volume, m);
    hidden[i] = m.Any();
  }
}

void OcclusionVolume::ContainsBoxes(const OcclusionVolume& volume, const Box3* boxes, int count,
                                    uint8_t* hidden) {
  cull::PlaneSplat p[kPlaneCount];
  for (int k = 0; k < kPlaneCount; ++k) p[k] = cull::SplatPlane(volume.planes[k], true);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 c[6];
    cull::LoadBoxes(&boxes[i].min.x, c);
    __m128 zero = _mm_setzero_ps(), inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    // The pick indices belong to the plane, so one choice of corner serves all four boxes.
    for (const cull::PlaneSplat& q : p)
      inside = _mm_and_ps(
          inside, _mm_cmplt_ps(cull::Distance(q, c[q.pickX], c[q.pickY], c[q.pickZ]), zero));
    int bits = _mm_movemask_ps(inside);
    for (int k = 0; k < 4; ++k) hidden[i + k] = (bits >> k) & 1;
  }
  for (; i < count; ++i) {
    LaneMask m;
    ContainsBox(boxes[i], volume, m);
    hidden[i] = m.Any();
  }
}
