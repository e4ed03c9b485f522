/*
 * Checks the arithmetic that poses are built from: composing a child with its parent, inverting,
 * blending by weight and turning a transform into a matrix. The tests build small transforms by
 * hand and compare the results lane by lane with known values. In the JointTransform products the
 * child comes first, the output second and the parent third.
 */
#include "anim/JointTransform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/Mat4.h"

namespace {

JointTransform Child() { return {{1, 2, 3, 0}, {0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}}; }
JointTransform ScaledParent() { return {{10, 0, 0, 0}, {0, 0, 0, 1}, {2, 2, 2, 1}}; }

void ExpectVec4(vec4 got, vec4 want, float tol = 1e-5f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << "lane " << i;
}

TEST(JointTransformTest, HierarchicalStretchesTheChildWhereMultiplyScalesIt) {
  JointTransform h, m;
  // The hierarchical product stretches the child's offset by the parent's scale, 10 + 2 * 1 = 12,
  // and keeps the child's own scale. Multiply adds the offset as it stands, 10 + 1 = 11, and
  // multiplies the scales, 0.5 * 2 = 1.
  JointTransform::MultiplyHierarchical(Child(), h, ScaledParent());
  JointTransform::Multiply(Child(), m, ScaledParent());
  ExpectVec4(h.translation, {12, 4, 6, 0});
  ExpectVec4(h.scale, {0.5f, 0.5f, 0.5f, 1});
  ExpectVec4(m.translation, {11, 2, 3, 0});
  ExpectVec4(m.scale, {1, 1, 1, 1});
}

TEST(JointTransformTest, ParentRotationTurnsTheChildTranslation) {
  // A quarter turn about z takes x to y.
  const float h = std::sqrt(0.5f);
  JointTransform p = {{0, 0, 0, 0}, {0, 0, h, h}, {1, 1, 1, 1}};
  JointTransform c = {{1, 0, 0, 0}, {0, 0, h, h}, {1, 1, 1, 1}};
  JointTransform out;
  JointTransform::Multiply(c, out, p);
  ExpectVec4(out.translation, {0, 1, 0, 0});
  // Two quarter turns make a half turn.
  EXPECT_NEAR(out.rotation.z, 1.0f, 1e-5f);
  EXPECT_NEAR(out.rotation.w, 0.0f, 1e-5f);
}

TEST(JointTransformTest, InverseAndRelativeUndoMultiply) {
  const float h = std::sqrt(0.5f);
  JointTransform p = {{1, 2, 3, 0.5f}, {0, h, 0, h}, {2, 4, 0, 1}};
  JointTransform inv;
  JointTransform::Inverse(p, inv);
  ExpectVec4(inv.scale, {0.5f, 0.25f, 0.0f, 1.0f});  // the zero lane stays 0
  EXPECT_FALSE(std::isinf(inv.scale.z));
  EXPECT_EQ(inv.translation.w, -0.5f);

  JointTransform c = {{4, 5, 6, 1}, {0, 0, h, h}, {1, 1, 1, 1}};
  JointTransform world, back;
  JointTransform::Multiply(c, world, p);
  JointTransform::Relative(world, p, back);
  // The scale isn't compared: world's z scale is 1 * 0, which no inverse can bring back.
  ExpectVec4(back.translation, c.translation);
  EXPECT_NEAR(std::fabs(quat::Dot(back.rotation, c.rotation)), 1.0f, 1e-5f);
}

TEST(JointTransformTest, ReciprocalsAndNormalisation) {
  struct Case {
    float x, want;
  } cases[] = {{0.0f, 0.0f}, {4.0f, 0.25f}, {-2.0f, -0.5f}, {INFINITY, 0.0f}, {1.0f, 1.0f}};
  for (const Case& c : cases) EXPECT_EQ(anim_math::RefinedReciprocal(c.x), c.want) << c.x;

  JointTransform t = JointTransform::kIdentity;
  t.rotation = {0, 0, 0, 0};
  JointTransform::NormalizeRotation(t);
  EXPECT_EQ(t.rotation, quat::kIdentity);
  t.rotation = {0, 0, 3, 4};
  JointTransform::NormalizeRotation(t);
  EXPECT_NEAR(t.rotation.z, 0.6f, 1e-6f);
  EXPECT_NEAR(t.rotation.w, 0.8f, 1e-6f);
}

TEST(JointTransformTest, WeightedAccumulationFlipsOpposedRotations) {
  JointTransform acc;
  JointTransform::SetZero(acc);
  JointTransform a = JointTransform::kIdentity;
  JointTransform b = JointTransform::kIdentity;
  b.rotation = {0, 0, 0, -1};  // the same rotation, other sign
  b.translation = {2, 0, 0, 0};
  JointTransform::AddWeighted(acc, a, {0.5f, 0.5f, 0.5f, 0.5f});
  // Added as it stands, b's -0.5 would cancel the 0.5 already in w, so its rotation is negated
  // first.
  JointTransform::AddWeighted(acc, b, {0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_NEAR(acc.rotation.w, 1.0f, 1e-6f);
  JointTransform::NormalizeWeighted(acc, {2.0f, 0.000001f, 1.0f, 1.0f});
  EXPECT_NEAR(acc.translation.x, 0.5f, 1e-6f);
  EXPECT_EQ(acc.translation.y, 0.0f);

  JointTransform l;
  JointTransform::Lerp(a, b, l, {0.25f, 0.25f, 0.25f, 0.25f});
  EXPECT_NEAR(l.translation.x, 0.5f, 1e-6f);
}

TEST(JointTransformTest, MatrixScalesRotatesThenTranslates) {
  const float h = std::sqrt(0.5f);
  JointTransform t = {{5, 6, 7, 0}, {0, 0, h, h}, {2, 1, 1, 1}};
  mat4 m;
  JointTransform::ToMatrix(t, m);
  vec3 p;
  // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0), then moved to (5, 8, 7).
  mat4::TransformPoint(p, {1, 0, 0}, m);
  EXPECT_NEAR(p.x, 5.0f, 1e-5f);
  EXPECT_NEAR(p.y, 8.0f, 1e-5f);
  EXPECT_NEAR(p.z, 7.0f, 1e-5f);
}

TEST(JointTransformTest, TransformMultiplyAndNormalize) {
  const float h = std::sqrt(0.5f);
  Transform a = {{1, 0, 0}, {0, 0, h, h}};
  Transform b = {{1, 0, 0}, {0, 0, 0, 1}};
  Transform out;
  // Here the first argument is the outer one, unlike in JointTransform::Multiply: a turns b's x
  // offset to y and adds its own, giving (1, 1, 0). With the roles swapped the result would be (2,
  // 0, 0).
  Transform::Multiply(a, out, b);
  EXPECT_NEAR(out.position.x, 1.0f, 1e-5f);
  EXPECT_NEAR(out.position.y, 1.0f, 1e-5f);
  quat q = {0, 0, 0, 1.02f};
  quat::Normalize(q);
  EXPECT_NEAR(q.w, 1.0f, 1e-5f);
  EXPECT_LE(q.w, 1.0f);
}

}  // namespace
