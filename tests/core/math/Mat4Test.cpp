/*
 * Checks the matrix and vector functions against hand-worked values, scalar formulas and each
 * other. Points behave as row vectors: translation sits in row 3, and the left factor of a product
 * acts first. The tests build matrices, then push points through them or compare them whole, with
 * Near for rounded results and BitEqual where the exact bits matter. Degenerate inputs get their
 * own cases, which pin the fallback value or show that a failed call left its outputs alone.
 */
#include "core/math/Mat4.h"

#include <cmath>
#include <gtest/gtest.h>

#include "core/math/Euler.h"
#include "core/math/MathTestUtil.h"

namespace {

using Builder = void (*)(mat4&, float);

TEST(Mat4, ZeroAngleRotationsAreExactIdentity) {
  for (Builder b : {&mat4::MakeRotationX, &mat4::MakeRotationY, &mat4::MakeRotationZ}) {
    mat4 m;
    // Garbage in every byte exposes any element the builder fails to write, such as the zeros of
    // the last column.
    std::memset(&m, 0xCD, sizeof m);
    b(m, 0.0f);
    // A bitwise test also rejects -0.0f, which a negated sine of zero would leave and which ==
    // would accept.
    EXPECT_TRUE(BitEqual(m, mat4::kIdentity));
  }
}

TEST(Mat4, RotationsFollowTheRightHandRule) {
  struct Case {
    Builder build;
    vec3 from, to;
  } cases[] = {
      {&mat4::MakeRotationX, {0, 1, 0}, {0, 0, 1}},
      {&mat4::MakeRotationY, {0, 0, 1}, {1, 0, 0}},
      {&mat4::MakeRotationZ, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    mat4 m;
    c.build(m, 90.0f);
    vec3 out;
    mat4::TransformPoint(out, c.from, m);
    EXPECT_TRUE(Near(out, c.to, 1e-6f));
  }
}

TEST(Mat4, FromEulerAppliesXThenYThenZ) {
  const Euler angles[] = {{30, 0, 0}, {0, -45, 0}, {10, 20, 30}, {-170, 80, 95}, {45, 135, -60}};
  for (const Euler& e : angles) {
    mat4 rx, ry, rz, expect, m;
    mat4::MakeRotationX(rx, e.x);
    mat4::MakeRotationY(ry, e.y);
    mat4::MakeRotationZ(rz, e.z);
    // The left factor acts first, so this product turns about x, then y, then z.
    expect = rx * ry * rz;
    mat4::FromEuler(m, e);
    EXPECT_TRUE(Near(m, expect, 1e-6f));
  }
}

TEST(Mat4, MultiplyAppliesLeftFirstAndAllowsAliasing) {
  mat4 t = mat4::kIdentity;
  t.SetRow3(3, {1, 0, 0});
  mat4 r;
  mat4::MakeRotationZ(r, 90.0f);
  vec3 p;
  // The origin moves to (1, 0, 0) and then turns to (0, 1, 0). In the opposite order the turn
  // would leave the origin in place and the result would be (1, 0, 0).
  mat4::TransformPoint(p, vec3::kZero, t * r);  // translate, then turn x onto y
  EXPECT_TRUE(Near(p, {0, 1, 0}, 1e-6f));
  mat4 a = t;
  // The destination is also the left operand, so Multiply must not read elements of a that it has
  // already overwritten.
  matrix::Multiply(a, a, r);
  EXPECT_TRUE(BitEqual(a, t * r));
}

TEST(Vec3, NormalizeLeavesShortVectorsAlone) {
  vec3 v = {0.000009f, 0, 0};
  // The return value is the length before scaling, and it is reported even when the vector is too
  // short to be scaled.
  EXPECT_EQ(vec3::Normalize(v), 0.000009f);
  EXPECT_EQ(v, (vec3{0.000009f, 0, 0}));
  vec3 w = {3, 0, 4};
  EXPECT_EQ(vec3::Normalize(w), 5.0f);
  EXPECT_TRUE(Near(w, {0.6f, 0, 0.8f}, 1e-7f));
  vec3 out;
  // A zero vector has no direction, so the safe variant supplies the fixed unit vector (0, 0, -1).
  vec3::GetNormalizedSafe(vec3::kZero, out);
  EXPECT_EQ(out, (vec3{0, 0, -1}));
}

TEST(Vec3, CrossAndOrthogonalizeFallBackForParallelInputs) {
  vec3 out;
  // The inputs are parallel and their cross product is zero, so the x axis stands in for the
  // second one.
  vec3::CrossNormalized({0, 1, 0}, {0, 2, 0}, out);
  EXPECT_TRUE(Near(out, {0, 0, -1}, 1e-6f));  // y × x
  vec3::CrossNormalized({1, 0, 0}, {0, 1, 0}, out);
  EXPECT_TRUE(Near(out, {0, 0, 1}, 1e-6f));

  vec3 untouched = {7, 7, 7};
  // Opposite directions leave nothing perpendicular. The call reports false and must not touch the
  // output.
  EXPECT_FALSE(OrthogonalizeTo({0, 1, 0}, {0, -1, 0}, untouched));
  EXPECT_EQ(untouched, (vec3{7, 7, 7}));
  // Removing the part along y, 0.8, leaves (0.6, 0, 0), which is then scaled to unit length.
  ASSERT_TRUE(OrthogonalizeTo({0, 1, 0}, {0.6f, 0.8f, 0}, out));
  EXPECT_TRUE(Near(out, {1, 0, 0}, 1e-6f));

  const vec3 axes[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
  for (vec3 axis : axes) {
    // Each axis is paired with itself, so there is no unique answer. Only unit length and
    // perpendicularity are required.
    vec3::OrthogonalizeSafe(out, axis, axis);
    EXPECT_NEAR(vec3::Length(out), 1.0f, 1e-6f);
    EXPECT_NEAR(vec3::Dot(out, axis), 0.0f, 1e-6f);
  }
}

TEST(Vec3, AngleBetweenIsAccurateAcrossTheRange) {
  const double kPi = 3.14159265358979323846;
  // Angles near 0 and 180 are where an arc cosine of the dot product fails. At 0.05 degrees the
  // float cosine is rounded to six steps below 1, which reads back as about 0.0485, outside the
  // tolerance.
  const double degrees[] = {0.0, 0.001, 0.05, 1.0, 44.9, 45.1, 90.0, 135.0, 179.0, 179.95, 180.0};
  for (double d : degrees) {
    double r = d * kPi / 180.0;
    vec3 b = {float(std::cos(r)), float(std::sin(r)), 0.0f};
    EXPECT_NEAR(vec3::AngleBetween({1, 0, 0}, b), d, 1e-3 + d * 1e-6) << d;
  }
  // Lengths do not matter.
  EXPECT_NEAR(vec3::AngleBetween({5, 0, 0}, {0, 0.1f, 0.1f}), 90.0f, 1e-4f);
}

TEST(Mat4, ProjectPointGuardsZeroW) {
  mat4 m;
  mat4::MakePerspective(m, 90.0f, 1.0f, 1.0f, 100.0f);
  vec3 out;
  ProjectPoint({1, 2, 0}, out, m);  // on the eye plane: w = -z = 0
  // With 90 degrees and aspect 1, x and y pass through unscaled. The zero w is replaced by a
  // factor of 1e9, so x = 1 becomes 1e9 and z becomes the translation term times 1e9.
  EXPECT_EQ(out, (vec3{1e9f, 2e9f, 1e9f * m.m[3][2]}));
}

TEST(Mat4, PerspectiveMapsNearAndFarToZeroAndOne) {
  mat4 m;
  mat4::MakePerspective(m, 60.0f, 1.5f, 0.5f, 200.0f);
  vec3 out;
  ProjectPoint({0, 0, -0.5f}, out, m);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
  ProjectPoint({0, 0, -200.0f}, out, m);
  EXPECT_NEAR(out.z, 1.0f, 1e-5f);
  mat4 inv, prod;
  mat4::MakeInversePerspective(inv, 60.0f, 1.5f, 0.5f, 200.0f);
  matrix::Multiply(prod, m, inv);
  EXPECT_TRUE(Near(prod, mat4::kIdentity, 1e-5f));
}

TEST(Mat4, PerspectiveClampsDegenerateArguments) {
  mat4 m;
  mat4::MakePerspective(m, 90.0f, 0.0f, 5.0f, 5.0f);
  EXPECT_NEAR(m.m[0][0], 1.0f / 0.00001f, 1.0f);  // aspect 0 reads as 0.00001
  // The depth scale is far / (near - far), and without the clamp equal planes would divide by
  // zero.
  EXPECT_EQ(m.m[2][2], 5.0f / -0.00001f);         // near = far reads as -0.00001
  EXPECT_TRUE(std::isfinite(m.m[3][2]));
}

TEST(Mat4, LookAtBuildsAViewFrame) {
  mat4 v;
  mat4::MakeLookAt({1, 2, 3}, {1, 2, -7}, {0, 1, 0}, v);
  vec3 p;
  mat4::TransformPoint(p, {1, 2, 3}, v);
  EXPECT_TRUE(Near(p, vec3::kZero, 1e-6f));
  mat4::TransformPoint(p, {1, 2, -7}, v);
  EXPECT_TRUE(Near(p, {0, 0, -10}, 1e-5f));  // view space looks down -z

  // Eye and target coincide, so there is no view direction. Column 2 holds the view z axis and
  // must fall back to exactly (0, 0, -1).
  mat4::MakeLookAt({4, 4, 4}, {4, 4, 4}, {0, 1, 0}, v);
  EXPECT_TRUE(Near(vec3{v.m[0][2], v.m[1][2], v.m[2][2]}, {0, 0, -1}, 0));
  mat4::MakeLookAt({0, 5, 0}, {0, 0, 0}, {0, 1, 0}, v);  // up along the view direction
  mat4 axes = v;
  axes.SetRow3(3, vec3::kZero);
  EXPECT_TRUE(Orthonormal(axes, 1e-5f));
}

TEST(Mat4, OrientationGivesUnitRowsAndFallsBackOnParallelUp) {
  mat4 m;
  mat4::MakeOrientation({0, 1, 0}, {0.6f, 0.8f, 0}, m);
  EXPECT_TRUE(Orthonormal(m, 1e-6f));
  // Zero tolerance: forward is copied into row 2 unchanged, while the other two rows are built
  // around it.
  EXPECT_TRUE(Near(m.Row3(2), {0.6f, 0.8f, 0}, 0));
  struct Case {
    vec3 forward, right;
  } cases[] = {
      {{0, 1, 0}, {0, 0, 1}},  // |forward.x| < 0.5: x axis as helper, x × y
      {{0, -1, 0}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    mat4::MakeOrientation({0, 1, 0}, c.forward, m);
    EXPECT_TRUE(Near(m.Row3(0), c.right, 1e-6f));
    EXPECT_TRUE(Orthonormal(m, 1e-6f));
  }
}

TEST(Mat4, InverseOfGeneralMatrices) {
  TestRng rng;
  for (int i = 0; i < 50; ++i) {
    mat4 m;
    for (auto& row : m.m)
      for (float& v : row) v = rng.Next(-2, 2);
    mat4 inv;
    float det = 0;
    ASSERT_TRUE(mat4::Inverse(m, &det, inv));
    EXPECT_EQ(det, mat4::Determinant(m));
    if (std::fabs(det) < 0.05f) continue;  // badly conditioned: precision, not correctness
    EXPECT_TRUE(Near(m * inv, mat4::kIdentity, 2e-4f)) << i;
  }
  mat4 s;
  mat4::MakeScale(s, 2, 3, 4);
  EXPECT_EQ(mat4::Determinant(s), 24.0f);
  // A null determinant pointer is accepted, and the output may be the input itself.
  mat4::Inverse(s, nullptr, s);  // in place
  EXPECT_TRUE(
      Near(s, {{{0.5f, 0, 0, 0}, {0, 1 / 3.0f, 0, 0}, {0, 0, 0.25f, 0}, {0, 0, 0, 1}}}, 1e-7f));
}

TEST(Mat4, InverseAndProductRoundLikeTheScalarFormulas) {
  // Lockstep peers may run other code paths; all must round like this one.
  TestRng rng;
  for (int n = 0; n < 20; ++n) {
    mat4 m, inv;
    for (auto& row : m.m)
      for (float& v : row) v = rng.Next(-3, 3);
    float det = mat4::Determinant(m);
    float invDet = 0;
    ASSERT_TRUE(mat4::Inverse(m, &invDet, inv));
    // The second argument receives the determinant itself, not its reciprocal.
    ASSERT_EQ(invDet, det) << n;
    for (int i = 0; i < 4; ++i) {
      vec4 o[3];
      for (int j = 0, k = 0; j < 4; ++j)
        if (j != i) o[k++] = m.Row(j);
      // The four-component cross product is perpendicular to the three rows other than i. As
      // column i of the inverse it therefore gives zero against those rows, and dividing by the
      // determinant makes its product with row i equal 1.
      vec4 c = vec4::Cross3(o[0], o[1], o[2]);
      float sign = (i & 1) ? -1.0f : 1.0f;
      // The division comes last. Multiplying by a precomputed 1 / det rounds twice and can differ
      // in the last bit.
      for (int r = 0; r < 4; ++r) ASSERT_EQ(inv.m[r][i], sign * c[r] / det) << n;
    }
    mat4 product = m * inv, expect;
    // Terms are summed from left to right, since float addition in another grouping can round
    // differently.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        expect.m[r][c] = m.m[r][0] * inv.m[0][c] + m.m[r][1] * inv.m[1][c] +
                         m.m[r][2] * inv.m[2][c] + m.m[r][3] * inv.m[3][c];
    ASSERT_TRUE(BitEqual(product, expect)) << n;
  }
}

TEST(Mat4, InverseOfSingularMatrixWritesNothing) {
  mat4 m = mat4::kIdentity;
  m.SetRow3(2, {1, 0, 0});  // two equal rows
  mat4 out = mat4::kZero;
  // Marker values, 42 here and zeros in out, reveal any write made before the failure is detected.
  float det = 42.0f;
  EXPECT_FALSE(mat4::Inverse(m, &det, out));
  EXPECT_EQ(det, 42.0f);
  EXPECT_TRUE(BitEqual(out, mat4::kZero));
  mat4::InverseOrIdentity(m, out);
  EXPECT_TRUE(BitEqual(out, mat4::kIdentity));

  mat4 tiny;
  // A singularity test with a tolerance such as 1e-6 would wrongly reject this invertible matrix.
  mat4::MakeScale(tiny, 1e-4f, 1e-4f, 1e-4f);  // determinant 1e-12, not zero
  EXPECT_TRUE(mat4::Inverse(tiny, &det, out));
  EXPECT_NEAR(out.m[0][0], 1e4f, 1.0f);
}

TEST(Mat4, RigidInverseMatchesGeneralInverse) {
  mat4 r, g, rigid;
  mat4::FromEuler(r, {20, -75, 130});
  // Rotation plus translation without scale is the input for which the rigid shortcut and the
  // general inverse must agree.
  r.SetRow3(3, {3, -4, 5});
  ASSERT_TRUE(mat4::Inverse(r, nullptr, g));
  mat4::InverseRigid(rigid, r);
  EXPECT_TRUE(Near(rigid, g, 1e-5f));
}

TEST(Mat4, OrthonormalizeKeepUpMendsDriftAndDegenerateFrames) {
  struct Case {
    const char* name;
    vec3 x, y, z;
  } cases[] = {
      {"drifted", {1.02f, 0.05f, -0.01f}, {0.03f, 0.98f, 0.02f}, {0.01f, -0.04f, 1.01f}},
      {"zero up row", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}},
      {"x along up", {0, 2, 0}, {0, 1, 0}, {0, 0, 1}},
      {"zero x row", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"everything zero", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"x along up, z along up", {0, 1, 0}, {0, 3, 0}, {0, -1, 0}},
      {"up along x", {1, 0, 0}, {5, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    mat4 m = mat4::kIdentity;
    m.SetRow3(0, c.x);
    m.SetRow3(1, c.y);
    m.SetRow3(2, c.z);
    // The translation is set to distinct values to show that only the three axis rows are rebuilt.
    m.SetRow3(3, {7, 8, 9});
    mat4::OrthonormalizeKeepUp(m);
    EXPECT_TRUE(Orthonormal(m, 1e-5f)) << c.name;
    EXPECT_EQ(m.Row3(3), (vec3{7, 8, 9})) << c.name;
    // A usable up row keeps its direction and only its length is mended. The zero rows are skipped
    // because they have no direction to keep.
    if (vec3::Length(c.y) > 0.5f) {
      vec3 up = c.y;
      vec3::Normalize(up);
      EXPECT_TRUE(Near(m.Row3(1), up, 1e-6f)) << c.name;
    }
  }
}

}  // namespace
