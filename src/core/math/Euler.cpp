/*
 * Reads Euler angles in degrees from a matrix, undoing the z turn and then the y turn before
 * reading the next angle, or from a direction, with no roll.
 */
#include "core/math/Euler.h"

#include <cmath>

#include "core/math/Mat4.h"

void Euler::FromMatrix(const mat4& M, Euler& out) {
  mat4 m = M;
  float z = 0.0f;
  if (!(std::fabs(m.m[0][0]) < kMathEpsilon && std::fabs(m.m[0][1]) < kMathEpsilon))
    z = std::atan2(m.m[0][1], m.m[0][0]) * kRadToDeg;
  // Folding z, as 170 to -10, leaves the other half turn to y and x.
  if (z < -90.0f) z += 180.0f;
  if (z > 90.0f) z -= 180.0f;
  mat4 r;
  mat4::MakeRotationZ(r, -z);
  matrix::Multiply(m, m, r);
  float y = std::atan2(-m.m[0][2], m.m[0][0]) * kRadToDeg;
  mat4::MakeRotationY(r, -y);
  matrix::Multiply(m, m, r);
  float x = std::atan2(m.m[1][2], m.m[1][1]) * kRadToDeg;
  out = {x, y, z};
}

void Euler::FromDirection(vec3 d, Euler& out) {
  float yaw = std::atan2(d.x, d.z) * kRadToDeg;
  float h2 = d.x * d.x + d.z * d.z;
  // A vertical d skips the inverse square root of zero; straight up gives pitch -90.
  float h = h2 < kMathEpsilon ? 0.0f : h2 * FastInvSqrt(h2);
  float pitch = std::atan2(-d.y, h) * kRadToDeg;
  out = {pitch, yaw, 0.0f};
}
