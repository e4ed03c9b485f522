/*
 * Handles the vector operations with a degenerate case or a longer formula. Where a length is too
 * small to divide by, the functions substitute a fixed direction, leave the vector alone or return
 * false, so callers must know which they get.
 */
#include "core/math/Vec.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

const vec3 vec3::kZero = {0, 0, 0};
const vec3 vec3::kOne = {1, 1, 1};
const vec3 vec3::kAxisX = {1, 0, 0};
const vec3 vec3::kAxisY = {0, 1, 0};
const vec3 vec3::kAxisZ = {0, 0, 1};
const vec3 vec3::kUp = {0, 1, 0};
const vec4 vec4::kZero = {0, 0, 0, 0};
const vec4 vec4::kOne = {1, 1, 1, 1};

void vec3::SnapToZero(vec3 in, vec3& out) {
  out = in;
  for (float* c : {&out.x, &out.y, &out.z})
    if (std::fabs(*c) < 0.001f) *c = 0.f;
}

void vec4::SnapToZero(vec4 in, vec4& out) {
  out = in;
  for (float* c : {&out.x, &out.y, &out.z, &out.w})
    if (std::fabs(*c) < 0.001f) *c = 0.f;
}

void vec3::Cross(vec3& out, vec3 a, vec3 b) {
  out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float vec3::Normalize(vec3& v) {
  float len = Length(v);
  if (len >= kMathEpsilon) v = v / len;
  return len;
}

void vec3::GetNormalizedSafe(vec3 v, vec3& out) {
  float len = Length(v);
  out = len < kMathEpsilon ? vec3{0, 0, -1} : v / len;
}

void vec3::CrossNormalized(vec3 a, vec3 b, vec3& out) {
  vec3 c = Cross(a, b);
  // Parallel inputs leave nothing to normalise, so a perpendicular of a is built instead. With a =
  // (0, 0, 1) and b = (0, 0, 2), b.x is 0, h is the x axis and the result is (0, 1, 0).
  if (Normalize(c) < kMathEpsilon) {
    vec3 h = std::fabs(b.x) < 0.5f ? kAxisX : kAxisY;
    c = Cross(a, h);
    Normalize(c);
  }
  out = c;
}

bool OrthogonalizeTo(vec3 axis, vec3 v, vec3& out) {
  float d = vec3::Dot(v, axis);
  if (std::fabs(std::fabs(d) - 1.0f) <= kMathEpsilon) return false;
  vec3 r = v - axis * d;
  vec3::Normalize(r);
  out = r;
  return true;
}

void vec3::OrthogonalizeSafe(vec3& out, vec3 axis, vec3 v) {
  float d = Dot(v, axis);
  if (std::fabs(d) + kMathEpsilon > 1.0f) {
    v = std::fabs(v.x) < 0.5f ? kAxisX : kAxisY;
    // The replaced v needs its own dot product: for v = axis = (0, 1, 0), d drops from 1 to 0 and
    // out is (1, 0, 0).
    d = Dot(v, axis);
  }
  vec3 r = v - axis * d;
  Normalize(r);
  out = r;
}

float vec3::AngleBetween(vec3 a, vec3 b) {
  // atan2 keeps full precision near 0 and 180 degrees, where acos and asin
  // flatten out, and needs no unit inputs.
  return std::atan2(Length(Cross(a, b)), Dot(a, b)) * kRadToDeg;
}

// The p values are the 2×2 minors of b and c, expanded along a with alternating signs. The x, y
// and z axes in that order give (0, 0, 0, -1).
vec4 vec4::Cross3(vec4 a, vec4 b, vec4 c) {
  float p01 = b.x * c.y - b.y * c.x;
  float p02 = b.x * c.z - b.z * c.x;
  float p03 = b.x * c.w - b.w * c.x;
  float p12 = b.y * c.z - b.z * c.y;
  float p13 = b.y * c.w - b.w * c.y;
  float p23 = b.z * c.w - b.w * c.z;
  return {a.y * p23 - a.z * p13 + a.w * p12, -(a.x * p23 - a.z * p03 + a.w * p02),
          a.x * p13 - a.y * p03 + a.w * p01, -(a.x * p12 - a.y * p02 + a.z * p01)};
}

float FastInvSqrt(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // Halves and negates the exponent for a first guess, which the Newton steps tighten: for x = 1
  // about 0.966, then 0.9983, then 0.999996.
  bits = 0x5F375A86u - (bits >> 1);
  float r;
  std::memcpy(&r, &bits, sizeof r);
  r = r * (1.5f - 0.5f * x * r * r);
  r = r * (1.5f - 0.5f * x * r * r);
  return r;
}
