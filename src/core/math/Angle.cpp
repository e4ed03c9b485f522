/*
 * Turns cross and dot products into angles: the arc sine reaches only 90 degrees either way, so a
 * negative dot product selects the far half-turn.
 */
#include "core/math/Angle.h"

#include <cmath>
#include <algorithm>

float WrapDegrees(float a) {
  if (std::fabs(a) > 360.0f) a = std::fmod(a, 360.0f);
  if (a > 180.0f) a -= 360.0f;
  if (a <= -180.0f) a += 360.0f;
  return a;
}

float SignedAngleAroundAxis(vec3 from, vec3 axis, vec3 to) {
  vec3 pf = from - axis * vec3::Dot(axis, from);
  vec3 pt = to - axis * vec3::Dot(axis, to);
  float len = std::sqrt(vec3::LengthSq(pf) * vec3::LengthSq(pt));
  if (len < kMathEpsilon) return 0.0f;
  float a = AsinDegrees(vec3::Dot(axis, vec3::Cross(pf, pt)) / len);
  // An a of -30 with the vectors opposed gives 210, which wraps to -150.
  return vec3::Dot(pf, pt) < 0.0f ? WrapDegrees(180.0f - a) : a;
}

void AxisAngleBetween(vec3 from, vec3 to, vec4& out) {
  vec3 c = vec3::Cross(from, to);
  float len = vec3::Normalize(c);
  bool behind = vec3::Dot(from, to) < 0.0f;
  if (len > 0.00017f) {
    float angle = AsinDegrees(len);
    out = {c.x, c.y, c.z, behind ? 180.0f - angle : angle};
    return;
  }
  // With a unit from, this choice keeps the cross product at least 0.5 long, so it can be
  // normalised.
  vec3 h = std::fabs(from.x) > 0.5f ? vec3::kAxisY : vec3::kAxisX;
  vec3 axis = vec3::Cross(h, from);
  vec3::Normalize(axis);
  out = {axis.x, axis.y, axis.z, behind ? 180.0f : 0.0f};
}
