#include "core/math/Frustum.h"

#include <cmath>
#include <gtest/gtest.h>

#include <vector>

#include "core/math/Box3.h"
#include "core/math/Capsule.h"
#include "core/math/Euler.h"
#include "core/math/MathTestUtil.h"
#include "core/math/Sphere.h"

namespace {

// Camera at the origin looking down -z: 90 degrees, square, depths 1 to 100.
Frustum CameraFrustum(vec3 up = {0, 1, 0}) {
  mat4 view, proj, clipToWorld;
  mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, up, view);
  mat4::MakePerspective(proj, 90.0f, 1.0f, 1.0f, 100.0f);
  EXPECT_TRUE(mat4::Inverse(view * proj, nullptr, clipToWorld));
  Frustum f;
  Frustum::FromMatrix(clipToWorld, f);
  return f;
}

// The cube [-1, 1]³ as six exact culling planes (near, far, top, bottom, left, right).
const Plane kCube[6] = {{{0, 0, 1}, -1},  {{0, 0, -1}, -1}, {{0, 1, 0}, -1},
                        {{0, -1, 0}, -1}, {{-1, 0, 0}, -1}, {{1, 0, 0}, -1}};

TEST(Frustum, FromMatrixCornersAndOutwardPlanes) {
  Frustum f = CameraFrustum();
  const vec3 corners[8] = {{-100, 100, -100}, {100, 100, -100}, {-100, -100, -100},
                           {100, -100, -100}, {-1, 1, -1},      {1, 1, -1},
                           {-1, -1, -1},      {1, -1, -1}};
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Near(f.corners[i], corners[i], 2e-3f)) << i;
  const float h = 0.70710677f;
  const Plane planes[6] = {{{0, 0, 1}, 1},  {{0, 0, -1}, -100}, {{0, h, h}, 0},
                           {{0, -h, h}, 0}, {{-h, 0, h}, 0},    {{h, 0, h}, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(Near(f.planes[i].normal, planes[i].normal, 1e-5f)) << i;
    EXPECT_NEAR(f.planes[i].d, planes[i].d, 2e-3f) << i;
  }
}

// Each plane is the one through its three corners, normalised in double precision,
// to the last bit, whichever lane of the batched normalisation it took.
TEST(Frustum, FromMatrixPlanesAreExactlyThroughTheirCorners) {
  const int through[6][3] = {{4, 6, 7}, {0, 3, 2}, {4, 1, 0}, {6, 2, 3}, {4, 0, 2}, {5, 3, 1}};
  const struct {
    vec3 eye, target;
    float fov, aspect, zNear, zFar;
  } cameras[] = {{{0, 0, 0}, {0, 0, -1}, 90.0f, 1.0f, 1.0f, 100.0f},
                 {{12.5f, 3.0f, -40.0f}, {-7.0f, 1.0f, 9.0f}, 45.0f, 16.0f / 9.0f, 0.25f, 4096.0f},
                 {{-300.0f, 80.0f, 2.0f}, {0.5f, -3.0f, 1.0f}, 70.0f, 4.0f / 3.0f, 0.1f, 900.0f}};
  for (const auto& c : cameras) {
    mat4 view, proj, clipToWorld;
    mat4::MakeLookAt(c.eye, c.target, {0, 1, 0}, view);
    mat4::MakePerspective(proj, c.fov, c.aspect, c.zNear, c.zFar);
    ASSERT_TRUE(mat4::Inverse(view * proj, nullptr, clipToWorld));
    Frustum f;
    Frustum::FromMatrix(clipToWorld, f);
    for (int p = 0; p < 6; ++p) {
      const vec3 a = f.corners[through[p][0]], b = f.corners[through[p][1]],
                 d = f.corners[through[p][2]];
      const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
      const double e2[3] = {double(d.x) - a.x, double(d.y) - a.y, double(d.z) - a.z};
      const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
      const double inv = 1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      const vec3 normal = {float(n[0] * inv), float(n[1] * inv), float(n[2] * inv)};
      EXPECT_EQ(f.planes[p].normal.x, normal.x) << p;
      EXPECT_EQ(f.planes[p].normal.y, normal.y) << p;
      EXPECT_EQ(f.planes[p].normal.z, normal.z) << p;
      EXPECT_EQ(f.planes[p].d, -vec3::Dot(normal, a)) << p;
    }
  }
}

TEST(Frustum, CollapsedMatrixCullsNothing) {
  Frustum f;
  Frustum::FromMatrix(mat4::kZero, f);  // every corner lands on one point
  for (const Plane& p : f.planes) EXPECT_FALSE(std::isnan(p.normal.x) || std::isnan(p.d));
  EXPECT_TRUE(Frustum::TestSphere(f.planes, {5, 5, 5}, 1));
  EXPECT_TRUE(Frustum::TestBox({{1, 1, 1}, {2, 2, 2}}, f.planes));
}

TEST(Frustum, SphereTests) {
  struct Case {
    const char* name;
    Sphere s;
    bool visible;
  } cases[] = {
      {"inside", {{0, 0, 0}, 0.5f}, true},
      {"touching from outside", {{3, 0, 0}, 2.0f}, true},  // n·c + d == radius
      {"just beyond", {{3.001f, 0, 0}, 2.0f}, false},
      {"beyond the near plane", {{0, 0, 5}, 1.0f}, false},
      {"beyond an edge, within each plane", {{1.5f, 1.5f, 0}, 0.6f}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Frustum::TestSphere(kCube, c.s.centre, c.s.radius), c.visible) << c.name;
}

TEST(Frustum, TransformedSphereUsesTheLongestAxis) {
  // Stretched tall: the top of the sphere reaches y = 5 − 10 < 1, into the cube,
  // although its x row alone would only give radius 1.
  mat4 m;
  mat4::MakeScale(m, 1, 10, 1);
  m.SetRow3(3, {0, 5, 0});
  EXPECT_TRUE(Frustum::TestSphereTransformed({{0, 0, 0}, 1}, kCube, m));
  m.SetRow3(3, {0, 12, 0});
  EXPECT_FALSE(Frustum::TestSphereTransformed({{0, 0, 0}, 1}, kCube, m));
  // A collapsed matrix keeps only the moved centre.
  mat4 zero = mat4::kZero;
  zero.m[3][3] = 1;
  zero.SetRow3(3, {1.0f, 0, 0});
  EXPECT_TRUE(Frustum::TestSphereTransformed({{0, 0, 0}, 100}, kCube, zero));
  zero.SetRow3(3, {1.5f, 0, 0});
  EXPECT_FALSE(Frustum::TestSphereTransformed({{0, 0, 0}, 100}, kCube, zero));
}

TEST(Frustum, BoxTests) {
  struct Case {
    const char* name;
    Box3 b;
    bool visible;
  } cases[] = {
      {"inside", {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}, true},
      {"around", {{-5, -5, -5}, {5, 5, 5}}, true},
      {"touching a face", {{1, 0, 0}, {2, 1, 1}}, true},
      {"beyond a face", {{1.01f, 0, 0}, {2, 1, 1}}, false},
      {"beyond the far face", {{0, 0, -3}, {1, 1, -1.5f}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Frustum::TestBox(c.b, kCube), c.visible) << c.name;

  // Camera rolled 45 degrees: its cross-section is a diamond with a vertex at
  // x = 50·√2 at depth 50. This box lies wholly beyond that vertex yet outside
  // neither plane meeting there, so the conservative test keeps it.
  Frustum rolled = CameraFrustum({1, 1, 0});
  Box3 beyondCorner = {{75, -10, -51}, {80, 10, -49}};
  EXPECT_TRUE(Frustum::TestBox(beyondCorner, rolled.planes));
  Box3 beyondEdge = {{40, 40, -51}, {45, 45, -49}};  // beyond the edge x + y = 50√2
  EXPECT_FALSE(Frustum::TestBox(beyondEdge, rolled.planes));
}

TEST(Frustum, CapsuleTests) {
  struct Case {
    const char* name;
    Capsule c;
    bool visible;
  } cases[] = {
      {"one end inside, one far out", {{0, 0, 0}, {500, 300, 0}, 0.1f}, true},
      {"both ends beyond one plane", {{2, -5, 0}, {2, 5, 0}, 0.5f}, false},
      {"both beyond, radius reaches in", {{2, -5, 0}, {2, 5, 0}, 1.0f}, true},
      {"ends beyond different planes", {{5, 0, 0}, {-5, 0, 0}, 0.1f}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Frustum::TestCapsule(c.c, kCube), c.visible) << c.name;
}

TEST(Frustum, SliceCutsAtDepths) {
  Frustum f = CameraFrustum(), s;
  Frustum::Slice(f, s, 10.0f, 20.0f);  // depths 11 to 31 from the eye
  EXPECT_TRUE(Near(s.corners[4], {-11, 11, -11}, 1e-2f));
  EXPECT_TRUE(Near(s.corners[3], {31, -31, -31}, 1e-2f));
  struct Case {
    float z;
    bool visible;
  } cases[] = {{-5, false}, {-10.9f, false}, {-11.1f, true}, {-30.9f, true}, {-31.1f, false}};
  for (const Case& c : cases)
    EXPECT_EQ(Frustum::TestSphere(s.planes, {0, 0, c.z}, 0.0f), c.visible) << c.z;
  for (int i = Frustum::kTop; i <= Frustum::kRight; ++i) {
    EXPECT_EQ(s.planes[i].normal, f.planes[i].normal);
    EXPECT_EQ(s.planes[i].d, f.planes[i].d);
  }
}

TEST(Frustum, TestFrustumSeparatesOnlyDisjointFrustums) {
  Frustum f = CameraFrustum(), slice, moved, turned, reversed;
  Frustum::Slice(f, slice, 20, 5);
  mat4 m = mat4::kIdentity;
  m.SetRow3(3, {0, 0, 200});
  Frustum::Transform(m, f, moved);  // wholly behind the camera
  mat4 r;
  mat4::MakeRotationY(r, 45.0f);
  Frustum::Transform(r, f, turned);  // half overlapping
  mat4::MakeRotationY(r, 180.0f);
  Frustum::Transform(r, f, reversed);  // looking the other way: the near planes part them
  EXPECT_TRUE(Frustum::TestFrustum(f, f));
  EXPECT_TRUE(Frustum::TestFrustum(f, slice));
  EXPECT_TRUE(Frustum::TestFrustum(slice, f));
  EXPECT_FALSE(Frustum::TestFrustum(f, moved));
  EXPECT_FALSE(Frustum::TestFrustum(moved, f));
  EXPECT_TRUE(Frustum::TestFrustum(f, turned));
  EXPECT_FALSE(Frustum::TestFrustum(f, reversed));
}

TEST(Frustum, TransformMovesPlanesWithCorners) {
  Frustum f = CameraFrustum(), t;
  mat4 m;
  mat4::FromEuler(m, {10, 70, -25});
  m.SetRow3(3, {4, -2, 9});
  Frustum::Transform(m, f, t);
  for (int i = 0; i < 8; ++i)
    for (int p = 0; p < 6; ++p) EXPECT_LT(t.planes[p].Distance(t.corners[i]), 2e-3f);
  vec3 inside;
  mat4::TransformPoint(inside, {0, 0, -50}, m);
  EXPECT_TRUE(Frustum::TestSphere(t.planes, inside, 0));
}

TEST(Frustum, SilhouetteAlongTheViewDirection) {
  Frustum f = CameraFrustum();
  Plane out[Frustum::kMaxSilhouettePlanes];
  ASSERT_EQ(Frustum::GetSilhouettePlanes(f, out, {0, 0, -1}), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[i].normal.z, 0.0f, 1e-6f);  // parallel to the direction
    // Through a far edge, widened: every corner is on or inside.
    for (const vec3& c : f.corners) EXPECT_LE(out[i].Distance(c), 0.0f);
    EXPECT_NEAR(std::fabs(out[i].d), 100 * 1.002f + 0.01f, 0.05f);
  }
  // Seen side-on only the left face turns towards the light: its outline.
  EXPECT_EQ(Frustum::GetSilhouettePlanes(f, out, {1, 0, 0}), 4);
}

// Straightforward per-plane loops: what the vector paths must agree with.
bool ReferenceSphere(const Plane* p, const Sphere& s) {
  for (int i = 0; i < 6; ++i)
    if (p[i].Distance(s.centre) > s.radius) return false;
  return true;
}
bool ReferenceBox(const Plane* p, const Box3& b) {
  for (int i = 0; i < 6; ++i) {
    vec3 c = {p[i].normal.x < 0 ? b.max.x : b.min.x, p[i].normal.y < 0 ? b.max.y : b.min.y,
              p[i].normal.z < 0 ? b.max.z : b.min.z};
    if (p[i].Distance(c) > 0) return false;
  }
  return true;
}

TEST(Frustum, BatchesAgreeWithSingleTests) {
  Frustum f = CameraFrustum({0.3f, 1, 0.1f});
  TestRng rng;
  const int kCount = 1003;  // not a multiple of four
  std::vector<Sphere> spheres(kCount);
  std::vector<Box3> boxes(kCount);
  for (int i = 0; i < kCount; ++i) {
    vec3 c = {rng.Next(-120, 120), rng.Next(-120, 120), rng.Next(-110, 10)};
    spheres[i] = {c, rng.Next(0, 15)};
    vec3 e = {rng.Next(0, 10), rng.Next(0, 10), rng.Next(0, 10)};
    boxes[i] = {c - e, c + e};
  }
  std::vector<uint8_t> sv(kCount, 7), bv(kCount, 7);
  Frustum::TestSpheres(f.planes, spheres.data(), kCount, sv.data());
  Frustum::TestBoxes(f.planes, boxes.data(), kCount, bv.data());
  int visible = 0;
  for (int i = 0; i < kCount; ++i) {
    bool s = ReferenceSphere(f.planes, spheres[i]), b = ReferenceBox(f.planes, boxes[i]);
    ASSERT_EQ(sv[i], s) << i;
    ASSERT_EQ(Frustum::TestSphere(f.planes, spheres[i].centre, spheres[i].radius), s) << i;
    ASSERT_EQ(bv[i], b) << i;
    ASSERT_EQ(Frustum::TestBox(boxes[i], f.planes), b) << i;
    visible += s;
  }
  EXPECT_GT(visible, kCount / 10);  // the data exercises both answers
  EXPECT_LT(visible, kCount * 9 / 10);
}

}  // namespace
