/*
 * Builds six-plane frusta from matrices, moves and slices them, and culls spheres, boxes, capsules
 * and other frusta against the planes. FromMatrix unprojects the corners of clip space first and
 * derives the planes from corner triples, so the corner numbering and plane order must agree
 * across the tables here. Distances are positive outside, and a shape is rejected only when a
 * single plane has it wholly on that side; one lying just off a frustum's edge may still pass. The
 * batch tests take four shapes a round and leave the remainder to the single-shape tests.
 */
#include "core/math/Frustum.h"

#include <cmath>
#include <algorithm>

#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/FrustumInternal.h"
#include "core/math/Mat4.h"
#include "core/math/Sphere.h"

namespace {

// Planes through a with normal (b − a) × (c − a), the cross in double precision.
// The six are normalised in pairs: the square roots and divisions dominate, and
// two lanes round exactly as one would.
struct PlaneCorners {
  int a, b, c;
};

void PlanesThrough(const vec3* corners, const PlaneCorners (&which)[Frustum::kPlaneCount],
                   Plane* out) {
  double n[Frustum::kPlaneCount][3];
  alignas(16) double len2[Frustum::kPlaneCount];
  for (int p = 0; p < Frustum::kPlaneCount; ++p) {
    const vec3 a = corners[which[p].a], b = corners[which[p].b], c = corners[which[p].c];
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    n[p][0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[p][1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[p][2] = e1[0] * e2[1] - e1[1] * e2[0];
    len2[p] = n[p][0] * n[p][0] + n[p][1] * n[p][1] + n[p][2] * n[p][2];
  }
  alignas(16) double inv[Frustum::kPlaneCount];
  const __m128d one = _mm_set1_pd(1.0);
  // Works in steps of two, so kPlaneCount must stay even or the last load and store would run past
  // the arrays. A zero length yields infinity here, which the next loop skips before use.
  for (int p = 0; p < Frustum::kPlaneCount; p += 2)
    _mm_store_pd(inv + p, _mm_div_pd(one, _mm_sqrt_pd(_mm_load_pd(len2 + p))));
  for (int p = 0; p < Frustum::kPlaneCount; ++p) {
    // A collapsed camera gives coincident corners: a zero plane culls nothing.
    if (len2[p] == 0.0) {
      out[p] = {vec3::kZero, 0.0f};
      continue;
    }
    const vec3 normal = {float(n[p][0] * inv[p]), float(n[p][1] * inv[p]), float(n[p][2] * inv[p])};
    out[p] = {normal, -vec3::Dot(normal, corners[which[p].a])};
  }
}

// Rows follow the plane enum, near to right, and the order inside a triple decides which way the
// normal points. Near corners (-1,1,0), (-1,-1,0), (1,-1,0) give +z, outward for a view along -z;
// swapping two indices would flip the plane.
constexpr PlaneCorners kPlaneCorners[Frustum::kPlaneCount] = {{4, 6, 7}, {0, 3, 2}, {4, 1, 0},
                                                              {6, 2, 3}, {4, 0, 2}, {5, 3, 1}};

// Clip-space (x, y) of the four corners of each depth group.
constexpr float kCornerX[4] = {-1, 1, -1, 1};
constexpr float kCornerY[4] = {1, 1, -1, -1};

}  // namespace

void Frustum::FromMatrix(const mat4& M, Frustum& out) {
  vec4 r0 = M.Row(0), r1 = M.Row(1), r2 = M.Row(2), r3 = M.Row(3);
  Frustum f;
  for (int i = 0; i < 8; ++i) {
    vec4 sx = kCornerX[i & 3] < 0 ? vec4{} - r0 : r0;
    vec4 sy = kCornerY[i & 3] < 0 ? vec4{} - r1 : r1;
    // The clip point (x, y, z, 1) times M, with z = 1 for far corners 0-3 and z = 0 for near ones.
    // Corner 5, at x = y = 1, is r3 + r0 + r1.
    vec4 h = r3 + sx + sy;
    if (i < 4) h = h + r2;
    // With a far plane at infinity w comes out near 0; the finite factor avoids the division.
    float inv = std::fabs(h.w) < kFloatEpsilon ? kHugeReciprocal : 1.0f / h.w;
    f.corners[i] = {h.x * inv, h.y * inv, h.z * inv};
  }
  PlanesThrough(f.corners, kPlaneCorners, f.planes);
  out = f;
}

void Frustum::Transform(const mat4& M, const Frustum& frustum, Frustum& out) {
  // Filled locally so that out may be the same object as the input.
  Frustum f;
  for (int i = 0; i < kPlaneCount; ++i) Plane::Transform(f.planes[i], frustum.planes[i], M);
  for (int i = 0; i < 8; ++i) mat4::TransformPoint(f.corners[i], frustum.corners[i], M);
  out = f;
}

void Frustum::Slice(const Frustum& frustum, Frustum& out, float start, float length) {
  const vec3 n = frustum.planes[kFar].normal;
  float depth = vec3::Dot(n, frustum.corners[0] - frustum.corners[4]);
  // Fractions of the near-to-far depth: depth 100, start 20 and length 30 give a = 0.2 and b =
  // 0.5. Corners slide along their own edges, so the four side planes stay valid as copied.
  float a = start / depth, b = (start + length) / depth;
  Frustum f = frustum;
  float nearMin = 0.0f, farMax = 0.0f;
  for (int k = 0; k < 4; ++k) {
    vec3 nearC = frustum.corners[k + 4], span = frustum.corners[k] - nearC;
    f.corners[k + 4] = nearC + span * a;
    f.corners[k] = nearC + span * b;
    float dn = vec3::Dot(n, f.corners[k + 4]), df = vec3::Dot(n, f.corners[k]);
    nearMin = k == 0 ? dn : std::min(nearMin, dn);
    farMax = k == 0 ? df : std::max(farMax, df);
  }
  // The extreme corner along n sets each plane, so rounding among the four corners leaves none of
  // them outside.
  f.planes[kNear] = {-n, nearMin};
  f.planes[kFar] = {n, -farMax};
  out = f;
}

bool Frustum::TestSphere(const Plane* p, vec3 centre, float radius) {
  cull::PlaneGroup g0 = cull::LoadGroup(p[0], p[1], p[2], p[3]);
  // Six planes need two groups of four; repeating planes 4 and 5 fills the spare lanes without
  // changing the OR.
  cull::PlaneGroup g1 = cull::LoadGroup(p[4], p[5], p[4], p[5]);
  __m128 x = cull::Splat(centre.x), y = cull::Splat(centre.y), z = cull::Splat(centre.z);
  __m128 r = cull::Splat(radius);
  __m128 out = _mm_or_ps(_mm_cmpgt_ps(cull::Distance(g0, x, y, z), r),
                         _mm_cmpgt_ps(cull::Distance(g1, x, y, z), r));
  return _mm_movemask_ps(out) == 0;
}

bool Frustum::TestSphereTransformed(const Sphere& local, const Plane* planes, const mat4& M) {
  vec3 centre;
  mat4::TransformPoint(centre, local.centre, M);
  // The longest axis row bounds the scaled radius, whatever the scale per axis.
  float longest =
      std::max({vec3::LengthSq(M.Row3(0)), vec3::LengthSq(M.Row3(1)), vec3::LengthSq(M.Row3(2))});
  // Comparing squared lengths leaves one square root: axis scales 1, 2 and 3 give 9, so the radius
  // triples.
  return TestSphere(planes, centre, local.radius * std::sqrt(longest));
}

bool Frustum::TestBox(const Box3& box, const Plane* p) {
  __m128 zero = _mm_setzero_ps();
  __m128 outside = zero;
  cull::PlaneGroup groups[2] = {cull::LoadGroup(p[0], p[1], p[2], p[3]),
                                cull::LoadGroup(p[4], p[5], p[4], p[5])};
  for (const cull::PlaneGroup& g : groups) {
    __m128 c[3];
    // If even the corner least far along the normal is outside, the whole box is. For normal +x
    // and d = -10, a box spanning x 8 to 12 is tested at 8, gives -2 and stays.
    cull::GroupCorner(g, box, false, c);
    outside = _mm_or_ps(outside, _mm_cmpgt_ps(cull::Distance(g, c[0], c[1], c[2]), zero));
  }
  return _mm_movemask_ps(outside) == 0;
}

bool Frustum::TestCapsule(const Capsule& capsule, const Plane* planes) {
  // Distance varies linearly along the segment, so two ends beyond the same plane put everything
  // between them beyond it. Ends outside different planes prove nothing, and the capsule is kept.
  for (int i = 0; i < kPlaneCount; ++i)
    if (planes[i].Distance(capsule.a) > capsule.radius &&
        planes[i].Distance(capsule.b) > capsule.radius)
      return false;
  return true;
}

bool Frustum::TestFrustum(const Frustum& a, const Frustum& b) {
  // Side planes separate most often, so they go first.
  static constexpr int kOrder[kPlaneCount] = {kLeft, kRight, kBottom, kTop, kFar, kNear};
  for (int i : kOrder) {
    float mA = a.planes[i].Distance(b.corners[0]);
    float mB = b.planes[i].Distance(a.corners[0]);
    for (int k = 1; k < 8; ++k) {
      mA = std::min(mA, a.planes[i].Distance(b.corners[k]));
      mB = std::min(mB, b.planes[i].Distance(a.corners[k]));
    }
    // Each minimum belongs to the other frustum's innermost corner; one positive minimum means
    // that plane separates the two.
    if (std::max(mA, mB) > 0.0f) return false;
  }
  return true;
}

int Frustum::GetSilhouettePlanes(const Frustum& frustum, Plane* out, vec3 direction) {
  struct Edge {
    int from, to, planeA, planeB, orientation;
  };
  // Each edge runs in the turn kPlaneCorners uses for its orientation plane, which is one of the
  // two planes it joins.
  static constexpr Edge kEdges[12] = {
      {2, 0, kFar, kLeft, kFar},       {0, 1, kFar, kTop, kFar},
      {1, 3, kFar, kRight, kFar},      {3, 2, kFar, kBottom, kFar},
      {4, 6, kLeft, kNear, kNear},     {5, 4, kTop, kNear, kNear},
      {7, 5, kRight, kNear, kNear},    {6, 7, kBottom, kNear, kNear},
      {0, 4, kLeft, kTop, kTop},       {5, 1, kTop, kRight, kTop},
      {6, 2, kLeft, kBottom, kBottom}, {3, 7, kRight, kBottom, kBottom},
  };
  bool facing[kPlaneCount];
  for (int i = 0; i < kPlaneCount; ++i)
    facing[i] = vec3::Dot(frustum.planes[i].normal, direction) < 0.0f;
  int count = 0;
  for (const Edge& e : kEdges) {
    // Only an edge between a facing and a non-facing plane is on the outline. Looking straight
    // down a perspective view, just the far plane does not face, leaving the four far edges.
    if (facing[e.planeA] == facing[e.planeB]) continue;
    // A refused edge does not advance count, so the next one reuses its slot.
    if (Plane::FromEdgeAndDirection(direction, frustum.corners[e.from], frustum.corners[e.to],
                                    out[count], facing[e.orientation]))
      ++count;
  }
  return count >= 3 && count <= 6 ? count : 0;
}

void Frustum::TestSpheres(const Plane* planes, const Sphere* spheres, int count, uint8_t* visible) {
  cull::PlaneSplat p[kPlaneCount];
  for (int k = 0; k < kPlaneCount; ++k) p[k] = cull::SplatPlane(planes[k], false);
  int i = 0;
  // For count 10, two rounds cover 0-7 and the tail loop takes 8 and 9.
  for (; i + 4 <= count; i += 4) {
    __m128 x, y, z, r;
    cull::LoadSpheres(&spheres[i].centre.x, x, y, z, r);
    __m128 outside = _mm_setzero_ps();
    for (const cull::PlaneSplat& q : p)
      outside = _mm_or_ps(outside, _mm_cmpgt_ps(cull::Distance(q, x, y, z), r));
    int bits = _mm_movemask_ps(outside);
    for (int k = 0; k < 4; ++k) visible[i + k] = !((bits >> k) & 1);
  }
  for (; i < count; ++i) visible[i] = TestSphere(planes, spheres[i].centre, spheres[i].radius);
}

void Frustum::TestBoxes(const Plane* planes, const Box3* boxes, int count, uint8_t* visible) {
  static_assert(sizeof(Box3) == 24, "boxes are six packed floats");
  cull::PlaneSplat p[kPlaneCount];
  for (int k = 0; k < kPlaneCount; ++k) p[k] = cull::SplatPlane(planes[k], false);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128 c[6];
    cull::LoadBoxes(&boxes[i].min.x, c);
    __m128 zero = _mm_setzero_ps(), outside = zero;
    // Registers c[0-2] hold minima and c[3-5] maxima; a plane with negative normal x has pickX = 3
    // and so reads max x.
    for (const cull::PlaneSplat& q : p)
      outside = _mm_or_ps(
          outside, _mm_cmpgt_ps(cull::Distance(q, c[q.pickX], c[q.pickY], c[q.pickZ]), zero));
    int bits = _mm_movemask_ps(outside);
    for (int k = 0; k < 4; ++k) visible[i + k] = !((bits >> k) & 1);
  }
  for (; i < count; ++i) visible[i] = TestBox(boxes[i], planes);
}
