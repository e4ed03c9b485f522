#pragma once
// View frustum: six outward planes (near, far, top, bottom, left, right) and
// eight corners (0-3 far, 4-7 near; each four top-left, top-right, bottom-left,
// bottom-right). Tests are conservative: false means certainly outside.
// Plain value: any thread.
#include <cstdint>

#include "core/math/Plane.h"

struct mat4;
struct Box3;
struct Sphere;
struct Capsule;

struct Frustum {
  enum : int { kNear, kFar, kTop, kBottom, kLeft, kRight, kPlaneCount };
  // Room GetSilhouettePlanes needs in its output.
  static constexpr int kMaxSilhouettePlanes = 12;

  Plane planes[kPlaneCount];
  vec3 corners[8];

  // From the clip-to-world matrix (the inverse of view × projection).
  static void FromMatrix(const mat4& M, Frustum& out);
  static void Transform(const mat4& M, const Frustum& frustum, Frustum& out);
  // The part between depths start and start + length from the near plane.
  static void Slice(const Frustum& frustum, Frustum& out, float start, float length);

  static bool TestSphere(const Plane* planes, vec3 centre, float radius);
  // Local sphere moved by M; the radius grows by M's longest axis row.
  static bool TestSphereTransformed(const Sphere& local, const Plane* planes, const mat4& M);
  static bool TestBox(const Box3& box, const Plane* planes);
  static bool TestCapsule(const Capsule& capsule, const Plane* planes);
  // False when one plane of either frustum has all the other's corners outside.
  static bool TestFrustum(const Frustum& a, const Frustum& b);
  // Planes through the frustum's silhouette edges seen along direction; returns
  // their count (3 to 6) or 0. out must hold kMaxSilhouettePlanes.
  static int GetSilhouettePlanes(const Frustum& frustum, Plane* out, vec3 direction);

  // Batch forms of TestSphere and TestBox: visible[i] = 1 or 0.
  static void TestSpheres(const Plane* planes, const Sphere* spheres, int count, uint8_t* visible);
  static void TestBoxes(const Plane* planes, const Box3* boxes, int count, uint8_t* visible);
};
