#pragma once
// Angle helpers, all in degrees. Pure functions: any thread.
#include <cmath>

#include "core/math/Vec.h"

// a wrapped into (-180, 180].
float WrapDegrees(float a);
// Arc cosine and arc sine in degrees of the argument clamped to [-1, 1].
inline float AcosDegrees(float c) {
  return std::acos(c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c) * kRadToDeg;
}
inline float AsinDegrees(float s) {
  return std::asin(s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s) * kRadToDeg;
}
// Angle in (-180, 180] turning from towards to about the unit axis (right-hand
// rule), measured in the plane perpendicular to the axis; 0 when either lies
// along the axis.
float SignedAngleAroundAxis(vec3 from, vec3 axis, vec3 to);
// Axis (x, y, z) and angle in degrees (w) of the rotation taking unit from onto
// unit to; for (anti)parallel vectors a perpendicular axis is made up.
void AxisAngleBetween(vec3 from, vec3 to, vec4& out);
