/*
 * Checks quaternions, Euler angles, angle helpers and transforms, largely by reaching one rotation
 * along two routes and comparing the results. Angles are in degrees, and quaternions list x, y, z
 * and then w. Multiply(out, a, b) applies a first, as the matrix product a * b does. Since q and
 * -q are the same rotation, SameRotation is used where either sign may come back, while Near and
 * exact equality also pin the sign.
 */
#include "core/math/Quat.h"

#include <cmath>
#include <gtest/gtest.h>

#include "core/math/Angle.h"
#include "core/math/Euler.h"
#include "core/math/MathTestUtil.h"

namespace {

TEST(Quat, MultiplyComposesLikeMatrices) {
  TestRng rng;
  for (int i = 0; i < 20; ++i) {
    quat a = rng.NextQuat(), b = rng.NextQuat(), ab;
    quat::Multiply(ab, a, b);
    mat4 ma, mb, mab;
    mat4::FromQuat(a, ma);
    mat4::FromQuat(b, mb);
    mat4::FromQuat(ab, mab);
    EXPECT_TRUE(Near(mab, ma * mb, 1e-5f));
    vec3 v = {rng.Next(-5, 5), rng.Next(-5, 5), rng.Next(-5, 5)}, byQuat, byMatrix, back;
    quat::Rotate(byQuat, v, a);
    mat4::TransformPoint(byMatrix, v, ma);
    EXPECT_TRUE(Near(byQuat, byMatrix, 1e-5f));
    quat::InverseRotate(back, byQuat, a);
    EXPECT_TRUE(Near(back, v, 1e-5f));
  }
  // Exactly the scalar formula's rounding, aliasing allowed.
  for (int i = 0; i < 20; ++i) {
    quat a = rng.NextQuat(), b = rng.NextQuat();
    // The cross terms have the opposite sign to the Hamilton product of a and b, which makes this
    // b times a and so applies a first. The value is taken before the call because a is
    // overwritten.
    quat expect = {a.w * b.x + a.x * b.w + a.z * b.y - a.y * b.z,
                   a.w * b.y + a.y * b.w + a.x * b.z - a.z * b.x,
                   a.w * b.z + a.z * b.w + a.y * b.x - a.x * b.y,
                   a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
    quat::Multiply(a, a, b);
    ASSERT_EQ(a, expect);
  }
  quat q = {0, 0, 0, 2}, inv;
  quat::Inverse(inv, q);
  // The inverse divides by the squared length: 2 / 4 = 0.5. A mere conjugate would keep w = 2.
  EXPECT_EQ(inv, (quat{0, 0, 0, 0.5f}));
}

TEST(Quat, EulerRoundTripsThroughQuaternionAndMatrix) {
  // All y angles stay inside -90 to 90, where the conversion back yields the same three angles
  // instead of an equivalent set.
  const Euler angles[] = {{0, 0, 0},    {30, 0, 0},    {0, 60, 0},    {0, 0, -45},
                          {10, 20, 30}, {-80, 45, 89}, {170, -30, 5}, {-120, 85, -60}};
  for (const Euler& e : angles) {
    quat q;
    quat::FromEuler(e, q);
    mat4 fromQuat, fromEuler;
    mat4::FromQuat(q, fromQuat);
    mat4::FromEuler(fromEuler, e);
    EXPECT_TRUE(Near(fromQuat, fromEuler, 2e-6f));
    quat back;
    quat::FromMatrix(fromEuler, back);
    EXPECT_TRUE(SameRotation(back, q, 2e-6f));
    Euler e2;
    quat::ToEuler(q, e2);
    EXPECT_NEAR(e2.x, e.x, 2e-3f);
    EXPECT_NEAR(e2.y, e.y, 2e-3f);
    EXPECT_NEAR(e2.z, e.z, 2e-3f);
  }
}

TEST(Quat, EulerFromMatrixWithVanishingFirstRow) {
  mat4 m;
  mat4::FromEuler(m, {0, 90, 0});  // first row (0, 0, -1)
  // Row 0 is (cos y cos z, cos y sin z, -sin y). At y = 90 its first two elements vanish and z
  // can't be read from them. Clearing them removes the rounding residue, and z must then come out
  // as 0.
  m.m[0][0] = m.m[0][1] = 0.0f;
  Euler e;
  Euler::FromMatrix(m, e);
  EXPECT_EQ(e.z, 0.0f);
  EXPECT_NEAR(e.y, 90.0f, 1e-4f);
}

TEST(Quat, FromMatrixTakesEachBranch) {
  quat q;
  quat::FromMatrix(mat4::kIdentity, q);
  EXPECT_EQ(q, quat::kIdentity);
  // Half turns have w = 0, so the conversion can't divide by w and has to start from the largest
  // component, here x, y and z in turn. The 170 degree case has a small w and z as its largest
  // part.
  struct Case {
    vec4 axisAngle;
  } cases[] = {{{1, 0, 0, 180}}, {{0, 1, 0, 180}}, {{0, 0, 1, 180}}, {{0.6f, 0, 0.8f, 170}}};
  for (const Case& c : cases) {
    quat expect;
    quat::FromAxisAngle(expect, c.axisAngle);
    mat4 m;
    mat4::FromQuat(expect, m);
    quat::FromMatrix(m, q);
    EXPECT_TRUE(SameRotation(q, expect, 2e-6f));
  }
}

TEST(Quat, SlerpEndsAndShortArc) {
  quat a, b;
  quat::FromAxisAngle(a, {0, 1, 0, 10});
  quat::FromAxisAngle(b, {0, 1, 0, 100});
  quat out;
  quat::Slerp(out, a, b, 0.0f);
  EXPECT_TRUE(Near(out, a, 1e-6f));
  quat::Slerp(out, a, b, 1.0f);
  EXPECT_TRUE(Near(out, b, 1e-6f));
  quat::Slerp(out, a, b, 0.5f);
  quat mid;
  // Halfway between 10 and 100 degrees about the same axis is 55.
  quat::FromAxisAngle(mid, {0, 1, 0, 55});
  EXPECT_TRUE(Near(out, mid, 1e-6f));
  // -b is the same rotation: the result still ends on the near sign.
  quat::Slerp(out, a, {-b.x, -b.y, -b.z, -b.w}, 1.0f);
  EXPECT_TRUE(Near(out, b, 1e-6f));
}

TEST(Quat, SlerpOfNearlyEqualQuaternionsBlends) {
  quat a = quat::kIdentity;
  // The x part is chosen to give unit length, so the dot product with the identity is exactly w.
  quat b = {std::sqrt(1.0f - 0.999f * 0.999f), 0, 0, 0.999f};
  ASSERT_EQ(quat::Dot(a, b), 0.999f);
  for (float t : {0.25f, 0.5f, 0.9f}) {
    quat s, l;
    quat::Slerp(s, a, b, t);
    quat::Lerp(a, b, l, t);
    // Exact equality shows that at a dot product of 0.999 Slerp already takes the same path as
    // Lerp.
    EXPECT_EQ(s, l);
  }
}

TEST(Quat, FractionOfRotation) {
  quat q, out, expect;
  quat::FromAxisAngle(q, {0, 0, 1, 120});
  quat::SlerpFromIdentity(q, out, 0.25f);
  quat::FromAxisAngle(expect, {0, 0, 1, 30});
  EXPECT_TRUE(Near(out, expect, 1e-6f));
  quat::SlerpFromIdentity(q, out, 0.0f);
  EXPECT_TRUE(Near(out, quat::kIdentity, 0));
  // The same rotation with negative w must give the same fraction, not one
  // measured along the long way round.
  quat neg = {-q.x, -q.y, -q.z, -q.w};
  // Read literally, negative w means 240 degrees about the opposite axis, a quarter of which is 60
  // the wrong way instead of 30.
  quat::SlerpFromIdentity(neg, out, 0.25f);
  EXPECT_TRUE(SameRotation(out, expect, 1e-6f));
}

TEST(Quat, AxisAngleConversions) {
  quat q;
  quat::FromAxisAngle(q, {0, 0, 1, -90});
  // The expected signs are those of 270 degrees: sin 135 = 0.7071 and cos 135 = -0.7071. This is
  // the negated form of the -90 degree quaternion and the same rotation.
  EXPECT_TRUE(Near(q, {0, 0, 0.70710677f, -0.70710677f}, 1e-6f));
  vec3 v;
  quat::Rotate(v, {1, 0, 0}, q);
  EXPECT_TRUE(Near(v, {0, -1, 0}, 1e-6f));  // -90 about z turns x onto -y

  vec4 aa;
  quat::FromAxisAngle(q, {0, 0.6f, 0.8f, 72});
  quat::ToAxisAngle(q, aa);
  EXPECT_TRUE(Near(aa, {0, 0.6f, 0.8f, 72}, 1e-4f));
  // The identity has no axis of its own, so x is reported with angle 0.
  quat::ToAxisAngle(quat::kIdentity, aa);
  EXPECT_EQ(aa, (vec4{1, 0, 0, 0}));
}

TEST(Quat, FromToTakesTheShortestArc) {
  struct Case {
    vec3 from, to;
  } cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0.6f, 0, 0.8f}}, {{0, 1, 0}, {0, 1, 0}}};
  for (const Case& c : cases) {
    quat q;
    quat::FromTo(c.from, c.to, q, {0, 1, 0});
    vec3 v;
    quat::Rotate(v, c.from, q);
    EXPECT_TRUE(Near(v, c.to, 1e-6f));
  }
  // Opposite vectors: half a turn about the fallback made perpendicular to from.
  quat q;
  // Without its part along x the fallback is (0, 0.8, 0), which scales to the y axis. Half a turn
  // has w = 0.
  quat::FromTo({1, 0, 0}, {-1, 0, 0}, q, {0.6f, 0.8f, 0});
  EXPECT_TRUE(SameRotation(q, {0, 1, 0, 0}, 1e-6f));
}

TEST(Quat, AimingBuilders) {
  quat q;
  // Straight back from +z the axis is ambiguous, and a half turn about y is the fixed choice. For
  // up pointing down it is a half turn about z.
  quat::FromDirection(q, {0, 0, -1});
  EXPECT_EQ(q, (quat{0, 1, 0, 0}));
  quat::FromUpDirection(q, {0, -1, 0});
  EXPECT_EQ(q, (quat{0, 0, 1, 0}));
  const vec3 dirs[] = {{1, 0, 0}, {0, 1, 0}, {0, -0.6f, 0.8f}, {0.48f, 0.6f, -0.64f}};
  for (vec3 d : dirs) {
    vec3 v;
    quat::FromDirection(q, d);
    quat::Rotate(v, {0, 0, 1}, q);
    EXPECT_TRUE(Near(v, d, 1e-6f));
    quat::FromUpDirection(q, d);
    quat::Rotate(v, {0, 1, 0}, q);
    EXPECT_TRUE(Near(v, d, 1e-6f));
  }
}

TEST(Quat, LookRotationKeepsForwardAndLeansUp) {
  struct Case {
    vec3 forward, up;
  } cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 1, 0}}, {{0.6f, 0, -0.8f}, {0, 1, 0}}};
  for (const Case& c : cases) {
    quat q;
    quat::MakeLookRotation(c.forward, q, c.up);
    vec3 f, u;
    quat::Rotate(f, {0, 0, 1}, q);
    quat::Rotate(u, {0, 1, 0}, q);
    EXPECT_TRUE(Near(f, c.forward, 1e-5f));
    // Forward is met exactly, while up counts only through its part perpendicular to forward,
    // scaled to unit length.
    vec3 want = c.up - c.forward * vec3::Dot(c.up, c.forward);
    vec3::Normalize(want);
    EXPECT_TRUE(Near(u, want, 1e-4f));
  }
}

TEST(Angle, WrapDegrees) {
  // The range is open at -180 and closed at 180, so -180 becomes 180, and 190 becomes 190 - 360 =
  // -170.
  struct Case {
    float in, out;
  } cases[] = {{180, 180}, {-180, 180}, {540, 180}, {190, -170}, {-190, 170},
               {0, 0},     {720, 0},    {-359, 1},  {361, 1},    {90, 90}};
  for (const Case& c : cases) EXPECT_NEAR(WrapDegrees(c.in), c.out, 1e-4f) << c.in;
  // Arguments beyond -1 to 1 are clamped, so rounding overshoot can't produce NaN.
  EXPECT_EQ(AcosDegrees(1.5f), 0.0f);
  EXPECT_NEAR(AsinDegrees(-2.0f), -90.0f, 1e-4f);
}

TEST(Angle, SignedAngleAroundAxis) {
  // Only the parts perpendicular to the axis count: (1, 0, 5) and (1, 1, -2) about z compare as
  // (1, 0) and (1, 1), hence 45. A vector along the axis has no such part and gives 0.
  struct Case {
    vec3 from, axis, to;
    float degrees;
  } cases[] = {
      {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 90},   {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, -90},
      {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, 180}, {{1, 0, 0}, {0, 0, 1}, {-1, -1, 0}, -135},
      {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, 0},    {{1, 0, 0}, {0, 0, 1}, {0, 0, -3}, 0},
      {{1, 0, 5}, {0, 0, 1}, {1, 1, -2}, 45},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(SignedAngleAroundAxis(c.from, c.axis, c.to), c.degrees, 1e-3f);
}

TEST(Angle, AxisAngleBetween) {
  // The result holds the axis in xyz and degrees in w. Parallel and opposite inputs have a zero
  // cross product, yet the axis must still be a unit vector perpendicular to from.
  struct Case {
    vec3 from, to;
    vec4 expect;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1, 90}},
      {{1, 0, 0}, {-0.5f, 0.8660254f, 0}, {0, 0, 1, 120}},
      {{1, 0, 0}, {1, 0, 0}, {0, 0, -1, 0}},     // y × x
      {{0, 0, 1}, {0, 0, -1}, {0, -1, 0, 180}},  // x × z
  };
  for (const Case& c : cases) {
    vec4 out;
    AxisAngleBetween(c.from, c.to, out);
    EXPECT_TRUE(Near(out, c.expect, 1e-3f));
  }
}

TEST(Quat, Unpack48Fields) {
  // The two lowest bits name the component left out, and three 15-bit fields above them hold the
  // others in order.
  auto pack = [](uint64_t a, uint64_t b, uint64_t c, uint64_t index) {
    return (a << 32) | (b << 17) | (c << 2) | index;
  };
  quat q;
  // Field values 0 and 32767 are the ends of the range, -0.7071 and 0.7071.
  quat::Unpack48(pack(0, 32767, 16383, 3), q);
  EXPECT_NEAR(q.x, -0.70711f, 1e-5f);
  EXPECT_NEAR(q.y, 0.70711f, 1e-5f);
  for (uint64_t index = 0; index < 4; ++index) {
    // The range has no exact zero: 16383 and 16384 lie half a step, about 2.2e-5, either side of
    // it, hence the 3e-5 tolerance.
    quat::Unpack48(pack(16383, 16384, 16383, index), q);
    float c[4] = {q.x, q.y, q.z, q.w};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], i == int(index) ? 1.0f : 0.0f, 3e-5f);
    EXPECT_GT(c[index], 0.9999999f);
  }
  // Fields outside the unit ball decode to a finite quaternion.
  quat::Unpack48(pack(0, 0, 0, 1), q);
  // Three fields of -0.7071 have squares adding up to 1.5, so the left-out part would need the
  // root of -0.5 and is set to 0 instead.
  EXPECT_EQ(q.y, 0.0f);
}

TEST(Quat, Pack48RoundTrip) {
  TestRng rng;
  for (int i = 0; i < 200; ++i) {
    quat q = rng.NextQuat(), back;
    quat::Unpack48(quat::Pack48(q), back);
    // The sign of the left-out component isn't among the fields, so the result may come back
    // negated.
    EXPECT_TRUE(SameRotation(back, q, 1e-4f)) << i;
  }
}

TEST(Euler, FromDirection) {
  // Positive x tips forward down, so (0, -1, 0) gives 90. The z angle stays 0 because a direction
  // says nothing about roll.
  struct Case {
    vec3 d;
    Euler e;
  } cases[] = {{{0, 0, 1}, {0, 0, 0}},
               {{1, 0, 0}, {0, 90, 0}},
               {{0, -1, 0}, {90, 0, 0}},
               {{0, 1, 0}, {-90, 0, 0}},
               {{0, -0.70710677f, -0.70710677f}, {45, 180, 0}}};
  for (const Case& c : cases) {
    Euler e;
    Euler::FromDirection(c.d, e);
    EXPECT_NEAR(e.x, c.e.x, 1e-3f);
    EXPECT_NEAR(e.y, c.e.y, 1e-3f);
    EXPECT_EQ(e.z, 0.0f);
  }
  const vec3 dirs[] = {{0.48f, 0.6f, -0.64f}, {-0.36f, -0.48f, 0.8f}};
  for (vec3 d : dirs) {
    Euler e;
    Euler::FromDirection(d, e);
    mat4 m;
    mat4::FromEuler(m, e);
    // Row 2 is where the matrix sends +z, so it must reproduce the direction.
    EXPECT_TRUE(Near(m.Row3(2), d, 1e-5f));
  }
}

// Multiplying by the true square root turns the check into one of relative error, equally strict
// for small and large x.
TEST(Vec, FastInvSqrtAccuracy) {
  for (float x : {1e-5f, 0.25f, 1.0f, 2.0f, 1000.0f, 1e8f})
    EXPECT_NEAR(FastInvSqrt(x) * std::sqrt(x), 1.0f, 1e-5f) << x;
}

TEST(Transform, InverseMultiplyAndPoint) {
  Transform ref = {{1, 2, 3}, {}};
  quat::FromAxisAngle(ref.rotation, {0, 1, 0, 90});
  Transform t = {{1, 2, 5}, {}};
  quat::FromAxisAngle(t.rotation, {0, 1, 0, 120});
  Transform local;
  Transform::InverseMultiply(ref, local, t);
  // The world offset is (0, 0, 2), and undoing 90 degrees about y turns it to (-2, 0, 0). The
  // rotation left over is 120 - 90 = 30.
  EXPECT_TRUE(Near(local.position, {-2, 0, 0}, 1e-6f));  // +z of world is -x of ref
  quat expect;
  quat::FromAxisAngle(expect, {0, 1, 0, 30});
  EXPECT_TRUE(SameRotation(local.rotation, expect, 1e-6f));
  vec3 p;
  // The point is one unit along world x from the origin of ref, which is +z in its frame.
  Transform::InverseTransformPoint(ref, {2, 2, 3}, p);
  EXPECT_TRUE(Near(p, {0, 0, 1}, 1e-6f));
}

}  // namespace
