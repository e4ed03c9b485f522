/*
 * Solves parabolic flight in the vertical plane through launcher and target, reduced to a
 * horizontal range and a height difference. The launch solvers raise the caller's speed or angle
 * in place after each failed try, so a call that uses up its tries leaves it about 2.44 times
 * larger.
 */
#include "core/math/Ballistics.h"

#include <cmath>

namespace {

constexpr int kTries = 4;
constexpr float kRaise = 1.25f;

float HorizontalDistance(vec3 target, vec3 launcher) {
  const float dx = target.x - launcher.x, dz = target.z - launcher.z;
  return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

int SolveQuadratic(float& x1, float a, float b, float c, float& x2) {
  if (std::fabs(a) < kMathEpsilon) {
    if (std::fabs(b) < kMathEpsilon) return 0;
    x1 = -c / b;
    return 1;
  }
  const float disc = b * b - 4 * a * c;
  if (disc < 0) return 0;
  // The form that does not subtract nearly equal numbers.
  const float root = std::sqrt(disc);
  // x1 gets the root of larger magnitude, not the larger one: for x^2 + 5x + 6, q is -3 and the
  // roots are -3 and -2.
  const float q = b >= 0 ? -0.5f * (b + root) : -0.5f * (b - root);
  x1 = q / a;
  x2 = std::fabs(q) >= 1.1920929e-7f ? c / q : x1;
  return 2;
}

bool SolveLaunchAngle(vec3 target, vec3 launcher, float& angle, float& speed, float gravity) {
  const float range = HorizontalDistance(target, launcher);
  // Straight up or down has no flatter trajectory to choose, and without gravity
  // there is no arc at all.
  if (!(range >= kMathEpsilon) || !(gravity > 0) || !std::isfinite(gravity)) return false;
  const float dy = target.y - launcher.y;
  for (int i = 0; i < kTries; ++i) {
    // h is the drop of a level shot over the range; the tangent u solves h u^2 - range u + dy + h
    // = 0. With range and gravity 10 and dy 0, speed 8 makes disc negative; the retry at 10 gives
    // h 5, disc 0 and 45 degrees.
    const float h = gravity * range * range / (2 * speed * speed);
    const float disc = range * range - 4 * h * (dy + h);
    if (disc >= 0 && h > 0 && std::isfinite(h)) {
      const float m = std::sqrt(disc);
      const float high = std::atan((range + m) / (2 * h));
      const float low = std::atan((range - m) / (2 * h));
      angle = low < high ? low : high;
      return true;
    }
    speed *= kRaise;
  }
  return false;
}

bool SolveLaunchSpeed(vec3 target, vec3 launcher, float& angle, float& speed, float gravity) {
  const float range = HorizontalDistance(target, launcher);
  if (!(range >= kMathEpsilon) || !(gravity > 0) || !std::isfinite(gravity)) return false;
  const float dy = target.y - launcher.y;
  for (int i = 0; i < kTries; ++i) {
    // e is twice the height by which the straight aim line passes above the target; gravity can
    // only bend the path down, so it must be positive.
    const float e = 2 * (range * std::tan(angle) - dy);
    const float c = std::cos(angle);
    if (e > kMathEpsilon && std::fabs(c) >= kMathEpsilon) {
      speed = std::sqrt(gravity / e) * range / c;
      return true;
    }
    angle *= kRaise;
  }
  return false;
}
