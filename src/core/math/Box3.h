#pragma once
// Axis-aligned box (min and max corners). Plain value: any thread.
#include "core/math/Vec.h"

struct mat4;
struct Sphere;

struct Box3 {
  vec3 min, max;

  static Box3 FromPoint(vec3 p) { return {p, p}; }
  // The cube from `corner` to corner + (size, size, size).
  static void FromCorner(Box3& out, vec3 corner, float size) {
    out.min = corner;
    out.max = {corner.x + size, corner.y + size, corner.z + size};
  }
  // Grows the box to include p.
  static void AddPoint(Box3& box, vec3 p);
  // Bounds of exactly eight points.
  static void FromCorners(const vec3* corners, Box3& out);
  static void GetBoundingSphere(const Box3& box, Sphere& out);
  // Exact bounds of the box's eight corners after an affine matrix.
  static void TransformedBy(const Box3& box, Box3& out, const mat4& M);
  // The same in place, by centre and half extents.
  static void Transform(const mat4& M, Box3& box);
  // Bounds of the eight corners after ProjectPoint (screen-space bounds).
  static void Project(const Box3& box, const mat4& M, Box3& out);
  // The squared distance from the point to the box: 0 inside.
  static float DistanceSquared(vec3 p, const Box3& box);
};
