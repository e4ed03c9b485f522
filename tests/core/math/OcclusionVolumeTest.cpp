/*
 * Checks the region hidden from an eye point by an oriented box. The volume is a set of planes
 * with the eye on their non-negative side, and a shape is hidden only if it lies strictly on the
 * negative side of all of them. The tests first count the planes and edges BuildOcclusionVolume
 * produces, then query a fixed-size OcclusionVolume with spheres, boxes and capsules. Finally the
 * batch calls are compared with a plain loop over the planes.
 */
#include "core/math/OcclusionVolume.h"

#include <cmath>
#include <gtest/gtest.h>

#include <vector>

#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/MathTestUtil.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Sphere.h"

namespace {

// The second member holds half extents, so the corners lie at -1 and 1 on each axis.
const OrientedBox3 kUnitBox = {mat4::kIdentity, {1, 1, 1}};

struct Built {
  bool ok;
  Array<Plane> planes;
  Array<float> silhouette, inner;
};

Built Build(const OrientedBox3& box, vec3 eye) {
  Built b;
  b.ok = OrientedBox3::BuildOcclusionVolume(box, eye, b.planes, b.silhouette, b.inner);
  return b;
}

bool Hidden(const OcclusionVolume& v, Sphere s) {
  LaneMask m;
  OcclusionVolume::ContainsSphere(s, v, m);
  // The answer must fill the whole mask, all ones or all zeros in every lane, so callers may read
  // any lane.
  EXPECT_TRUE(m.lane[0] == m.lane[1] && m.lane[1] == m.lane[2] && m.lane[2] == m.lane[3]);
  EXPECT_TRUE(m.lane[0] == 0 || m.lane[0] == 0xFFFFFFFFu);
  return m.Any();
}

TEST(OcclusionVolume, PlaneAndEdgeCountsByFacingFaces) {
  // Planes are the faces turned to the eye plus one per silhouette edge: 1 + 4, 2 + 6 and 3 + 6.
  // Inner edges are those shared by two such faces. From inside or on a face no face is turned to
  // the eye, and the build fails.
  struct Case {
    const char* name;
    vec3 eye;
    bool ok;
    int planes, silhouette, inner;
  } cases[] = {
      {"inside", {0.2f, -0.3f, 0.5f}, false, 0, 0, 0}, {"on a face", {0, 0, 1}, false, 0, 0, 0},
      {"one face", {0, 0, 10}, true, 5, 4, 0},         {"two faces", {10, 10, 0}, true, 8, 6, 1},
      {"three faces", {-10, 10, -10}, true, 9, 6, 3},
  };
  for (const Case& c : cases) {
    Built b = Build(kUnitBox, c.eye);
    EXPECT_EQ(b.ok, c.ok) << c.name;
    EXPECT_EQ(b.planes.Count(), uint32_t(c.planes)) << c.name;
    // An edge takes six floats, the x, y and z of its two ends.
    EXPECT_EQ(b.silhouette.Count(), uint32_t(6 * c.silhouette)) << c.name;
    EXPECT_EQ(b.inner.Count(), uint32_t(6 * c.inner)) << c.name;
    for (const Plane& p : b.planes) {
      EXPECT_NEAR(vec3::Length(p.normal), 1.0f, 1e-6f) << c.name;
      // The eye is never on the hidden side.
      EXPECT_GE(p.Distance(c.eye), -1e-4f) << c.name;
    }
  }
}

TEST(OcclusionVolume, AppendsAfterWhatTheArraysHold) {
  Array<Plane> planes;
  Array<float> silhouette, inner;
  planes.Add({{1, 0, 0}, 7});
  silhouette.Add(42.0f);
  ASSERT_TRUE(OrientedBox3::BuildOcclusionVolume(kUnitBox, {0, 0, 10}, planes, silhouette, inner));
  EXPECT_EQ(planes.Count(), 6u);
  EXPECT_EQ(planes[0].d, 7.0f);
  EXPECT_EQ(silhouette.Count(), 1u + 24u);
  EXPECT_EQ(silhouette[0], 42.0f);
  // Each silhouette edge is a pair of box corners.
  for (uint32_t i = 1; i < silhouette.Count(); ++i) EXPECT_EQ(std::fabs(silhouette[i]), 1.0f);
  // A failed build must append nothing, so the count stays at 6.
  EXPECT_FALSE(OrientedBox3::BuildOcclusionVolume(kUnitBox, {0, 0, 0}, planes, silhouette, inner));
  EXPECT_EQ(planes.Count(), 6u);
}

TEST(OcclusionVolume, SpheresBehindTheBoxAreHidden) {
  OcclusionVolume v;
  // All bits set makes every float NaN, so a plane slot left unwritten would show.
  std::memset(&v, 0xFF, sizeof v);
  ASSERT_TRUE(OcclusionVolume::FromOrientedBox(kUnitBox, {0, 0, 10}, v));
  // This view needs only five planes. The spare slots repeat plane 0, so testing every slot gives
  // the same answer.
  for (int i = 5; i < OcclusionVolume::kPlaneCount; ++i) {
    EXPECT_EQ(v.planes[i].normal, v.planes[0].normal);
    EXPECT_EQ(v.planes[i].d, v.planes[0].d);
  }
  // From z = 10 the front face at z = 1 has half width 1, so the shadow grows by 1/9 per unit. At
  // z = -5 it is 15/9 = 1.67, which holds x = 1.5 but not 3. At z = -20 it is 3.33, too narrow for
  // radius 5.
  struct Case {
    const char* name;
    Sphere s;
    bool hidden;
  } cases[] = {
      {"straight behind", {{0, 0, -5}, 0.5f}, true},
      {"inside the shadow's widening", {{1.5f, 0, -5}, 0}, true},
      {"beside the shadow", {{3, 0, -5}, 0}, false},
      {"between eye and box", {{0, 0, 5}, 0.1f}, false},
      {"touching the face plane", {{0, 0, 0}, 1.0f}, false},  // n·c + d == -radius
      {"just inside the face plane", {{0, 0, 0}, 0.99f}, true},
      {"large sphere behind", {{0, 0, -20}, 5}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Hidden(v, c.s), c.hidden) << c.name;
  // The copy lets the whole struct be compared after a failed call, which must leave the old
  // volume intact.
  OcclusionVolume untouched = v;
  EXPECT_FALSE(OcclusionVolume::FromOrientedBox(kUnitBox, {0, 0, 0}, v));
  EXPECT_EQ(std::memcmp(&untouched, &v, sizeof v), 0);
}

TEST(OcclusionVolume, RotatedOccluderHidesAlongTheLineOfSight) {
  OrientedBox3 box = {mat4::kIdentity, {2, 1, 0.5f}};
  mat4::FromEuler(box.frame, {20, 35, -10});
  box.frame.SetRow3(3, {5, 1, -3});
  const vec3 eyes[] = {{5, 1, 12}, {20, 8, -3}, {-6, 9, -14}};
  for (vec3 eye : eyes) {
    OcclusionVolume v;
    ASSERT_TRUE(OcclusionVolume::FromOrientedBox(box, eye, v));
    vec3 dir = box.frame.Row3(3) - eye;
    // A factor of 1 lands on the box centre, so 3 is well behind the box and 0.5 is between it and
    // the eye.
    EXPECT_TRUE(Hidden(v, {eye + dir * 3.0f, 0.1f}));
    EXPECT_FALSE(Hidden(v, {eye + dir * 0.5f, 0.1f}));
    EXPECT_FALSE(Hidden(v, {eye + dir * 3.0f + vec3{0, 30, 0}, 0.1f}));
  }
}

TEST(OcclusionVolume, BoxesAndCapsules) {
  OcclusionVolume v;
  ASSERT_TRUE(OcclusionVolume::FromOrientedBox(kUnitBox, {0, 0, 10}, v));
  // The second box reaches z = 1.5, in front of the face at z = 1. The third reaches x = 2.5 at z
  // = -3, where the shadow's half width is only 13/9 = 1.44.
  struct BoxCase {
    Box3 b;
    bool hidden;
  } boxes[] = {{{{-0.5f, -0.5f, -5}, {0.5f, 0.5f, -3}}, true},
               {{{-0.5f, -0.5f, -5}, {0.5f, 0.5f, 1.5f}}, false},
               {{{-0.5f, -0.5f, -5}, {2.5f, 0.5f, -3}}, false}};
  for (const BoxCase& c : boxes) {
    LaneMask m;
    OcclusionVolume::ContainsBox(c.b, v, m);
    EXPECT_EQ(m.Any(), c.hidden);
  }
  // The region is convex, so a capsule is inside exactly when both end spheres are. At z = -2 the
  // half width is 1.33, enough for radius 0.5 but not for 1.5.
  struct CapsuleCase {
    Capsule c;
    bool hidden;
  } capsules[] = {{{{0, 0, -2}, {0, 0, -8}, 0.5f}, true},
                  {{{0, 0, -2}, {5, 0, -8}, 0.5f}, false},
                  {{{0, 0, -2}, {0, 0, -8}, 1.5f}, false}};
  for (const CapsuleCase& c : capsules) {
    LaneMask m;
    OcclusionVolume::ContainsCapsule(c.c, v, m);
    EXPECT_EQ(m.Any(), c.hidden);
  }
}

TEST(OcclusionVolume, BatchesAgreeWithSingleTests) {
  OrientedBox3 box = {mat4::kIdentity, {10, 10, 2}};
  mat4::FromEuler(box.frame, {5, -15, 0});
  OcclusionVolume v;
  ASSERT_TRUE(OcclusionVolume::FromOrientedBox(box, {8, 12, 40}, v));
  TestRng rng;
  // An odd count leaves a remainder for any batch width above one that is a power of two.
  const int kCount = 1001;
  std::vector<Sphere> spheres(kCount);
  std::vector<Box3> boxes(kCount);
  for (int i = 0; i < kCount; ++i) {
    vec3 c = {rng.Next(-25, 25), rng.Next(-25, 25), rng.Next(-60, 0)};
    spheres[i] = {c, rng.Next(0, 4)};
    vec3 e = {rng.Next(0, 4), rng.Next(0, 4), rng.Next(0, 4)};
    boxes[i] = {c - e, c + e};
  }
  // The filler 7 equals neither true nor false, so a skipped result cannot pass.
  std::vector<uint8_t> sh(kCount, 7), bh(kCount, 7);
  OcclusionVolume::ContainsSpheres(v, spheres.data(), kCount, sh.data());
  OcclusionVolume::ContainsBoxes(v, boxes.data(), kCount, bh.data());
  int hidden = 0;
  for (int i = 0; i < kCount; ++i) {
    bool s = true, b = true;  // per-plane reference
    for (const Plane& p : v.planes) {
      s = s && p.Distance(spheres[i].centre) < -spheres[i].radius;
      const Box3& x = boxes[i];
      // Picks the box corner farthest along the normal. If even that one is on the negative side,
      // the whole box is.
      vec3 far = {p.normal.x < 0 ? x.min.x : x.max.x, p.normal.y < 0 ? x.min.y : x.max.y,
                  p.normal.z < 0 ? x.min.z : x.max.z};
      b = b && p.Distance(far) < 0;
    }
    ASSERT_EQ(sh[i], s) << i;
    ASSERT_EQ(bh[i], b) << i;
    LaneMask m;
    OcclusionVolume::ContainsBox(boxes[i], v, m);
    ASSERT_EQ(m.Any(), b) << i;
    hidden += s;
  }
  // Between 101 and 899 spheres must be hidden, so the comparison cannot succeed on inputs that
  // all give one answer.
  EXPECT_GT(hidden, kCount / 10);
  EXPECT_LT(hidden, kCount * 9 / 10);
}

}  // namespace
