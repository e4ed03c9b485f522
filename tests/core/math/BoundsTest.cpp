// Planes, boxes, spheres, oriented boxes and ranges.
#include <gtest/gtest.h>

#include "core/math/Box3.h"
#include "core/math/Euler.h"
#include "core/math/MathTestUtil.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Plane.h"
#include "core/math/Range.h"
#include "core/math/Sphere.h"

namespace {

// Bits 0, 1 and 2 of i choose max over min for x, y and z: i = 5 gives (max.x, min.y, max.z).
vec3 Corner(const Box3& b, int i) {
  return {(i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z};
}

// Contact counts as overlap: a centre at x = 3 with radius 1 just reaches the face at x = 2. Near
// the corner the distance is sqrt(3)·0.5, about 0.87, which is within the radius.
TEST(Sphere, OverlapsBox) {
  const Box3 box = {{0, 0, 0}, {2, 2, 2}};
  struct Case {
    const char* name;
    Sphere s;
    bool overlaps;
  } cases[] = {
      {"centre inside", {{1, 1, 1}, 0.1f}, true},
      {"touching a face", {{3, 1, 1}, 1.0f}, true},
      {"short of a face", {{3.01f, 1, 1}, 1.0f}, false},
      // Within the radius on each axis, but the corner is sqrt(3)·0.9 away.
      {"beyond a corner", {{2.9f, 2.9f, 2.9f}, 1.0f}, false},
      {"near a corner", {{2.5f, 2.5f, 2.5f}, 1.0f}, true},
      {"below the box", {{1, -0.5f, 1}, 0.6f}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Sphere::OverlapsBox(c.s, box), c.overlaps) << c.name;
}

TEST(Sphere, FromPointsAndDistance) {
  Sphere s;
  vec3 one = {3, -2, 7};
  Sphere::FromPoints(&one, 1, s);
  EXPECT_EQ(s.centre, one);
  EXPECT_EQ(s.radius, 0.0f);
  // An empty set must reset the sphere to zero, and a null pointer is accepted with a count of 0.
  Sphere::FromPoints(nullptr, 0, s);
  EXPECT_EQ(s.centre, vec3::kZero);
  EXPECT_EQ(s.radius, 0.0f);
  const vec3 pts[] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 4}};
  Sphere::FromPoints(pts, 4, s);
  // The centre is the middle of the points' bounding box, and each of the four points lies sqrt(1
  // + 4 + 4) = 3 from it.
  EXPECT_TRUE(Near(s.centre, {1, 2, 2}, 0));
  EXPECT_EQ(s.radius, 3.0f);
  // The point is 5 from the centre, so 2 outside the surface. Inside, the result stops at 0
  // instead of going negative.
  EXPECT_EQ(Sphere::DistanceToSurface(s, {1, 2, 7}), 2.0f);
  EXPECT_EQ(Sphere::DistanceToSurface(s, {1, 2, 2}), 0.0f);
}

TEST(Box3, TransformedByBoundsEveryCorner) {
  const Box3 box = {{-1, 0, 2}, {3, 1, 5}};
  mat4 rotY, mirror, skew;
  mat4::MakeRotationY(rotY, 90.0f);
  rotY.SetRow3(3, {10, 20, 30});
  // Negative factors turn each minimum into a maximum on x and z, so the result must be put back
  // in order.
  mat4::MakeScale(mirror, -1, 2, -0.5f);
  mat4::FromEuler(skew, {33, -71, 12});
  skew.SetRow3(3, {-4, 1, 0.5f});
  for (const mat4& m : {rotY, mirror, skew}) {
    // The reference result: transform all eight corners and grow a box around them, starting from
    // the first so that no initial value leaks in.
    Box3 expect;
    for (int i = 0; i < 8; ++i) {
      vec3 p;
      mat4::TransformPoint(p, Corner(box, i), m);
      if (i == 0) expect = Box3::FromPoint(p);
      else Box3::AddPoint(expect, p);
    }
    Box3 a, b = box;
    Box3::TransformedBy(box, a, m);
    Box3::Transform(m, b);
    EXPECT_TRUE(Near(a.min, expect.min, 1e-5f));
    EXPECT_TRUE(Near(a.max, expect.max, 1e-5f));
    EXPECT_TRUE(Near(b.min, expect.min, 1e-5f));
    EXPECT_TRUE(Near(b.max, expect.max, 1e-5f));
  }
  // A quarter turn about y swaps the x and z extents.
  Box3 a;
  Box3::TransformedBy(box, a, rotY);
  EXPECT_NEAR(a.max.x - a.min.x, 3.0f, 1e-5f);
  EXPECT_NEAR(a.max.z - a.min.z, 4.0f, 1e-5f);
}

TEST(Box3, ProjectAndBoundingSphere) {
  mat4 proj;
  mat4::MakePerspective(proj, 90.0f, 1.0f, 1.0f, 100.0f);
  Box3 out;
  // The sides come from the nearer face: 1 / 2 = 0.5 at z = -2, but only 0.25 at z = -4.
  Box3::Project({{-1, -1, -4}, {1, 1, -2}}, proj, out);
  EXPECT_TRUE(Near(out.min, {-0.5f, -0.5f, 100.0f / 99.0f / 2.0f}, 1e-5f));  // depth at z = -2
  EXPECT_NEAR(out.max.x, 0.5f, 1e-5f);
  Sphere s;
  Box3::GetBoundingSphere({{0, 0, 0}, {2, 4, 4}}, s);
  EXPECT_TRUE(Near(s.centre, {1, 2, 2}, 0));
  EXPECT_EQ(s.radius, 3.0f);
  vec3 corners[8];
  // These points form no box; only their extremes on each axis matter.
  for (int i = 0; i < 8; ++i) corners[i] = {float(i), float(-i), float(i % 3)};
  Box3::FromCorners(corners, out);
  EXPECT_EQ(out.min, (vec3{0, -7, 0}));
  EXPECT_EQ(out.max, (vec3{7, 0, 2}));
}

TEST(OrientedBox3, Bounds) {
  // The second member holds half extents along the frame's axes, so 5 ± (1, 2, 3) gives the first
  // bounds.
  OrientedBox3 obb = {mat4::kIdentity, {1, 2, 3}};
  obb.frame.SetRow3(3, {5, 5, 5});
  Box3 b;
  OrientedBox3::GetBounds(b, obb);
  EXPECT_EQ(b.min, (vec3{4, 3, 2}));
  EXPECT_EQ(b.max, (vec3{6, 7, 8}));
  // This also clears the translation set above, so the box is centred on the origin again, with
  // its x and y half extents swapped.
  mat4::MakeRotationZ(obb.frame, 90.0f);  // x axis along +y
  OrientedBox3::GetBounds(b, obb);
  EXPECT_TRUE(Near(b.max, {2, 1, 3}, 1e-6f));
}

TEST(Range, ContainsAndIntersect) {
  // Ranges that share just an end point intersect in that point. The output is left alone on
  // failure, which the -5 values reveal, and may be null.
  Range<float> out = {-5, -5};
  EXPECT_TRUE(Range<float>::Intersect({0, 1}, {1, 2}, &out));
  EXPECT_EQ(out.min, 1.0f);
  EXPECT_EQ(out.max, 1.0f);
  out = {-5, -5};
  EXPECT_FALSE(Range<float>::Intersect({0, 1}, {2, 3}, &out));
  EXPECT_EQ(out.min, -5.0f);
  EXPECT_TRUE(Range<int>::Intersect({0, 10}, {3, 4}, nullptr));
  EXPECT_TRUE(Range<float>::Contains({0, 1}, 1.0f));
  EXPECT_FALSE(Range<float>::Contains({0, 1}, 1.0001f));
}

TEST(Plane, TransformKeepsPointsOnThePlane) {
  const Plane p = {{0, 0.6f, 0.8f}, -2.0f};  // passes through (0, 1.2, 1.6)
  mat4 rigid, scaled;
  mat4::FromEuler(rigid, {15, 40, -20});
  rigid.SetRow3(3, {3, -1, 2});
  scaled = rigid;
  // Scales the three axis rows only; the translation row stays as copied. The transformed normal
  // must then be brought back to unit length.
  for (int r = 0; r < 3; ++r) scaled.SetRow3(r, rigid.Row3(r) * 2.5f);
  const vec3 onPlane[] = {{0, 1.2f, 1.6f}, {5, 1.2f, 1.6f}, {0, 2.0f, 1.0f}};
  for (const mat4& m : {rigid, scaled}) {
    Plane q;
    Plane::Transform(q, p, m);
    EXPECT_NEAR(vec3::Length(q.normal), 1.0f, 1e-6f);
    for (vec3 v : onPlane) {
      vec3 w;
      mat4::TransformPoint(w, v, m);
      EXPECT_NEAR(q.Distance(w), 0.0f, 1e-4f);
    }
  }
}

TEST(Plane, ProjectVectorAndUpTangent) {
  const Plane slope = {{0, 0.70710677f, 0.70710677f}, 0};
  vec4 t;
  // The y axis less its part along the normal is (0, 0.5, -0.5), which is then normalised. On a
  // horizontal plane nothing remains, hence the fallback.
  Plane::GetUpTangent(t, slope);
  EXPECT_TRUE(Near(t, {0, 0.70710677f, -0.70710677f, 0}, 1e-6f));
  Plane::GetUpTangent(t, {{0, 1, 0}, -3});  // horizontal: the x axis
  EXPECT_TRUE(Near(t, {1, 0, 0, 0}, 1e-6f));
  vec4 out;
  // The w component takes part too: removing 0.8 times (0, 0, 1, 2) leaves (0.6, 0, 0, -0.6), and
  // dividing by the length 0.6 gives the expected value.
  Plane::ProjectVector({{0, 0, 1}, 2}, {0.6f, 0, 0.8f, 1}, out);
  EXPECT_TRUE(Near(out, {1, 0, 0, -1}, 1e-6f));
  Plane::ProjectVector({{0, 0, 1}, 2}, {0, 0, -1, 0}, out);  // along the normal: x axis instead
  EXPECT_TRUE(Near(out, {1, 0, 0, 0}, 1e-6f));
}

TEST(Plane, FromEdgeAndDirection) {
  Plane p;
  // An edge parallel to the direction has a zero cross product and so defines no plane.
  EXPECT_FALSE(Plane::FromEdgeAndDirection({0, 0, 1}, {0, 0, 0}, {0, 0, 5}, p, false));
  ASSERT_TRUE(Plane::FromEdgeAndDirection({0, 0, 1}, {2, 0, 0}, {2, 1, 0}, p, false));
  EXPECT_TRUE(Near(p.normal, {1, 0, 0}, 1e-6f));  // dir × (A − B) = z × -y
  EXPECT_NEAR(p.d, -2 * 1.002f - 0.01f, 1e-6f);   // widened outward
  // The last argument flips the normal. In both cases the plane is shifted along its own normal,
  // so the edge ends up at distance -0.014: 2 - 2.014 here above, and -2 + 1.986 now.
  ASSERT_TRUE(Plane::FromEdgeAndDirection({0, 0, 1}, {2, 0, 0}, {2, 1, 0}, p, true));
  EXPECT_TRUE(Near(p.normal, {-1, 0, 0}, 1e-6f));
  EXPECT_NEAR(p.d, 2 * 0.998f - 0.01f, 1e-6f);
}

}  // namespace
