// The bit-trick normalisation against the exact one over lengths from tiny to huge.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/math/Vec.h"

namespace {

TEST(FastNormalizeTest, MatchesTheExactNormalWithinOneInAHundredThousand) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // The lengths span seven orders of magnitude, so an error that depends on the float's exponent
  // would show at one scale and not another.
  for (float scale : {1e-3f, 1.0f, 7.5f, 1e4f}) {
    for (int i = 0; i < 2000; ++i) {
      vec3 v{unit(random) * scale, unit(random) * scale, unit(random) * scale};
      // Worked out in double, so the reference's own rounding stays far below the 1e-5 tolerance.
      const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
      // A zero vector has no direction, and dividing by its length would make the expected values
      // NaN.
      if (length == 0.0) continue;
      vec3 fast = v;
      vec3::FastNormalize(fast);
      EXPECT_NEAR(fast.x, v.x / length, 1e-5) << scale;
      EXPECT_NEAR(fast.y, v.y / length, 1e-5) << scale;
      EXPECT_NEAR(fast.z, v.z / length, 1e-5) << scale;
    }
  }
  vec3 up{0.0f, 1.0f, 0.0f};
  vec3::FastNormalize(up);
  EXPECT_NEAR(up.y, 1.0f, 1e-5f);
}

}  // namespace
