/*
 * Measures yaw from +z towards +x and turns pitch into a polar angle from +y, so pitch 90 becomes
 * 180 degrees and y comes out as -radius.
 */
#include "core/math/Spherical.h"

#include "core/math/Trig.h"

namespace {
constexpr double kDegreesToRadians = 0.017453292;
}  // namespace

vec3& SphericalToCartesian(const vec3& spherical, vec3& out) {
  const double r = spherical.x;
  const float yaw = float(double(spherical.y) * kDegreesToRadians);
  const float polar = float((double(spherical.z) + 90.0) * kDegreesToRadians);
  double sinYaw, cosYaw, sinPolar, cosPolar;
  trig_detail::SinCosD(yaw, sinYaw, cosYaw);
  trig_detail::SinCosD(polar, sinPolar, cosPolar);
  out.x = float(r * sinYaw * sinPolar);
  out.y = float(r * cosPolar);
  out.z = float(r * cosYaw * sinPolar);
  return out;
}
