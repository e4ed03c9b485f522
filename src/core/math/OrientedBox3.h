#pragma once
// Box with its own frame: rows 0-2 of `frame` are unit axes, row 3 the centre;
// halfExtents along those axes. Plain value: any thread.
#include "core/Array.h"
#include "core/math/Mat4.h"
#include "core/math/Plane.h"

struct Box3;

struct OrientedBox3 {
  mat4 frame;
  vec3 halfExtents;

  // Most planes, silhouette edges and inner edges BuildOcclusionVolume appends.
  static constexpr int kMaxOcclusionPlanes = 9;
  static constexpr int kMaxSilhouetteEdges = 6;
  static constexpr int kMaxInnerEdges = 3;

  // Axis-aligned bounds.
  static void GetBounds(Box3& out, const OrientedBox3& box);
  // Appends the planes of the region the box hides from eye, its silhouette
  // edges (six floats each) and the edges between two facing faces. False,
  // nothing appended, when the eye is inside or on the box.
  static bool BuildOcclusionVolume(const OrientedBox3& box, vec3 eye, Array<Plane>& planes,
                                   Array<float>& silhouetteEdges, Array<float>& innerEdges);
};
