#pragma once
// A plane n·p + d = 0 with a unit normal; for culling planes the positive side
// is outside. Plain value: any thread.
#include "core/math/Vec.h"

struct mat4;

struct Plane {
  vec3 normal;
  float d;

  float Distance(vec3 p) const { return vec3::Dot(normal, p) + d; }

  // Plane moved by a rigid or uniformly scaled matrix; out may alias plane.
  static void Transform(Plane& out, const Plane& plane, const mat4& M);
  // v with the plane's component removed, normalised by its 3D length (all
  // four components scaled); near ±normal a fallback axis stands in for v.
  static void ProjectVector(const Plane& plane, vec4 v, vec4& out);
  // Steepest climbing direction within the plane (w = 0); the x axis for a
  // horizontal plane.
  static void GetUpTangent(vec4& out, const Plane& plane);
  // Plane containing edge A-B and parallel to direction, pushed slightly
  // outward; orientation picks its side. False when edge and direction are
  // parallel (out not usable).
  static bool FromEdgeAndDirection(vec3 direction, vec3 a, vec3 b, Plane& out, bool orientation);
};
