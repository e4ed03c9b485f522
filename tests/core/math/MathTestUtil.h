/*
 * Supplies the comparisons and random inputs the math tests share. Comparisons that return an
 * AssertionResult carry the differing values or the broken property into the failure message. Near
 * works per component with an absolute tolerance, and the quaternion and frame checks build on it.
 * TestRng starts from a fixed state, so each new instance replays the same sequence.
 */
#pragma once
// Comparisons and builders shared by the math tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/math/Mat4.h"
#include "core/math/Quat.h"

inline ::testing::AssertionResult Near(vec3 a, vec3 b, float tol) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                       << b.x << ", " << b.y << ", " << b.z << ")";
}

inline ::testing::AssertionResult Near(vec4 a, vec4 b, float tol) {
  // Written as !(difference <= tol) so that NaN, for which every comparison is false, counts as a
  // mismatch.
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(a[i] - b[i]) <= tol))
      return ::testing::AssertionFailure()
             << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", "
             << b.y << ", " << b.z << ", " << b.w << ")";
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Near(const quat& a, const quat& b, float tol) {
  return Near(vec4{a.x, a.y, a.z, a.w}, vec4{b.x, b.y, b.z, b.w}, tol);
}

// Same rotation: q or -q.
inline ::testing::AssertionResult SameRotation(const quat& a, const quat& b, float tol) {
  if (Near(a, b, tol)) return ::testing::AssertionSuccess();
  return Near(a, quat{-b.x, -b.y, -b.z, -b.w}, tol);
}

inline ::testing::AssertionResult Near(const mat4& a, const mat4& b, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a.m[r][c] - b.m[r][c]) <= tol))
        return ::testing::AssertionFailure()
               << "element [" << r << "][" << c << "]: " << a.m[r][c] << " vs " << b.m[r][c];
  return ::testing::AssertionSuccess();
}

// Stricter than ==: 0.0f and -0.0f differ, while NaNs with identical bits match.
inline bool BitEqual(const mat4& a, const mat4& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::memcmp(&a.m[r][c], &b.m[r][c], sizeof(float)) != 0) return false;
  return true;
}

// Rows 0-2 unit length, mutually perpendicular and right-handed (x × y = z).
inline ::testing::AssertionResult Orthonormal(const mat4& m, float tol) {
  vec3 x = m.Row3(0), y = m.Row3(1), z = m.Row3(2);
  // NaN must be caught first. It passes the "> tol" tests below and would end up reported as
  // left-handed.
  for (float v : {x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z})
    if (std::isnan(v)) return ::testing::AssertionFailure() << "NaN in frame";
  if (std::fabs(vec3::Length(x) - 1) > tol || std::fabs(vec3::Length(y) - 1) > tol ||
      std::fabs(vec3::Length(z) - 1) > tol)
    return ::testing::AssertionFailure() << "row not unit";
  if (std::fabs(vec3::Dot(x, y)) > tol || std::fabs(vec3::Dot(y, z)) > tol ||
      std::fabs(vec3::Dot(z, x)) > tol)
    return ::testing::AssertionFailure() << "rows not perpendicular";
  // For perpendicular unit rows the cross product is z or -z, so this settles handedness.
  if (!Near(vec3::Cross(x, y), z, tol)) return ::testing::AssertionFailure() << "left-handed";
  return ::testing::AssertionSuccess();
}

// Small deterministic generator for test inputs (independent of the engine's).
struct TestRng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  float Next(float lo, float hi) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The top 24 bits fit a float exactly and give a fraction in [0, 1). For example, 0x800000 is
    // one half, so Next(-1, 1) returns 0.
    return lo + (hi - lo) * float((s >> 40) & 0xFFFFFF) / float(0x1000000);
  }
  quat NextQuat() {
    // Braces evaluate from left to right, which keeps the order of draws fixed.
    quat q = {Next(-1, 1), Next(-1, 1), Next(-1, 1), Next(-1, 1)};
    quat::SafeNormalize(q);
    return q;
  }
};
