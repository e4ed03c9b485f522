/*
 * Moves planes by a matrix, projects vectors into them and builds a plane from an edge and a
 * direction, keeping normals at unit length throughout.
 */
#include "core/math/Plane.h"

#include <cmath>
#include <algorithm>

#include "core/math/Mat4.h"

void Plane::Transform(Plane& out, const Plane& plane, const mat4& M) {
  vec3 n;
  mat4::TransformDirection(n, plane.normal, M);
  float len = vec3::Length(n);
  n = n / len;
  // len is the matrix's scale, so the old offset grows by it before the translation along the new
  // normal is taken off.
  float d = len * plane.d - vec3::Dot(n, M.Row3(3));
  out = {n, d};
}

void Plane::ProjectVector(const Plane& plane, vec4 v, vec4& out) {
  vec4 h = std::fabs(v.x) < 0.5f ? vec4{1, 0, 0, 0} : vec4{0, 1, 0, 0};
  const vec3& n = plane.normal;
  float k = vec3::Dot(n, v.xyz());
  vec4 x = std::fabs(k) >= 1.0f - 0.0031622776f ? h : v;
  float nx = vec3::Dot(n, x.xyz());
  vec4 r = x - vec4{n.x, n.y, n.z, plane.d} * nx;
  float s = vec3::LengthSq(r.xyz());
  if (s == 0.0f) {
    out = vec4::kZero;
    return;
  }
  float g = 1.0f / std::sqrt(s);
  // One Newton step sharpens the reciprocal square root.
  g = g + g * (1.0f - s * g * g) * 0.5f;
  out = r * g;
}

void Plane::GetUpTangent(vec4& out, const Plane& plane) {
  ProjectVector(plane, {0, 1, 0, 0}, out);
  out.w = 0.0f;
}

bool Plane::FromEdgeAndDirection(vec3 direction, vec3 a, vec3 b, Plane& out, bool orientation) {
  vec3 e = a - b;
  vec3 n = orientation ? vec3::Cross(e, direction) : vec3::Cross(direction, e);
  if (vec3::Normalize(n) < kMathEpsilon) return false;
  // n is perpendicular to the edge, so both dots agree but for rounding; the larger leaves neither
  // end on the positive side.
  float d = -std::max(vec3::Dot(n, a), vec3::Dot(n, b));
  // Push the plane outward by 0.2% of |d| plus a little, so edges on it stay inside.
  d = d < 0.0f ? d * 1.002f - 0.01f : d * 0.998f - 0.01f;
  out = {n, d};
  return true;
}
