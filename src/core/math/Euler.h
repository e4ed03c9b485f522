#pragma once
// Euler angles in degrees: x (pitch) applied first, then y (yaw), then z (roll).
// Plain value: any thread.
#include "core/math/Vec.h"

struct mat4;

struct Euler {
  float x, y, z;

  friend bool operator==(const Euler& a, const Euler& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }

  // Angles of a rotation matrix (3×3 part), z folded into [-90, 90].
  static void FromMatrix(const mat4& M, Euler& out);
  // Yaw and pitch that aim +z along the direction; roll 0.
  static void FromDirection(vec3 direction, Euler& out);
};
