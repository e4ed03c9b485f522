#pragma once
// Box with its own frame: rows 0-2 of `frame` are unit axes, row 3 the centre;
// halfExtents along those axes. Plain value: any thread.
#include "core/math/Mat4.h"

struct Box3;
struct Plane;

struct OrientedBox3 {
  mat4 frame;
  vec3 halfExtents;

  // Most planes, silhouette edges and inner edges BuildOcclusionVolume appends.
  static constexpr int kMaxOcclusionPlanes = 9;
  static constexpr int kMaxSilhouetteEdges = 6;
  static constexpr int kMaxInnerEdges = 3;

  // Axis-aligned bounds.
  static void GetBounds(Box3& out, const OrientedBox3& box);
  // Planes of the region the box hides from eye, appended to `planes` (room for
  // kMaxOcclusionPlanes after *planeCount); the silhouette edges (6 floats each)
  // and the edges between two facing faces likewise. False, nothing appended,
  // when the eye is inside or on the box.
  static bool BuildOcclusionVolume(const OrientedBox3& box, vec3 eye, Plane* planes,
                                   int* planeCount, float* silhouetteEdges, int* silhouetteCount,
                                   float* innerEdges, int* innerCount);
};
