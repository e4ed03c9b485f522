#pragma once
// Region hidden behind an occluder: nine planes, hidden on their negative side.
// Plain value: any thread.
#include <cstdint>

#include "core/math/Plane.h"

struct Box3;
struct Sphere;
struct Capsule;
struct OrientedBox3;

// Four identical 32-bit lanes, all ones for yes and all zeros for no, to be
// combined with bit operations.
struct LaneMask {
  uint32_t lane[4];
  bool Any() const { return lane[0] != 0; }
};

struct OcclusionVolume {
  static constexpr int kPlaneCount = 9;
  Plane planes[kPlaneCount];

  // Planes of box as seen from eye; unused entries repeat the first plane.
  // False (volume untouched) when the eye is inside or on the box.
  static bool FromOrientedBox(const OrientedBox3& box, vec3 eye, OcclusionVolume& out);

  // All ones when the whole volume is hidden.
  static void ContainsBox(const Box3& box, const OcclusionVolume& volume, LaneMask& out);
  static void ContainsSphere(const Sphere& sphere, const OcclusionVolume& volume, LaneMask& out);
  static void ContainsCapsule(const Capsule& capsule, const OcclusionVolume& volume, LaneMask& out);

  // Batch forms: hidden[i] = 1 or 0.
  static void ContainsSpheres(const OcclusionVolume& volume, const Sphere* spheres, int count,
                              uint8_t* hidden);
  static void ContainsBoxes(const OcclusionVolume& volume, const Box3* boxes, int count,
                            uint8_t* hidden);
};
