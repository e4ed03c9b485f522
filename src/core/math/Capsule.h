#pragma once
// Points within radius of the segment a-b. Plain value: any thread.
#include "core/math/Vec.h"

struct Capsule {
  vec3 a, b;
  float radius;
};
