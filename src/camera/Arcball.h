#pragma once
// Arcball: a virtual trackball over the viewport. A drag maps the pointer onto a
// unit sphere filling Radius of the viewport and turns the held rotation by the
// arc between where the drag began and where the pointer is. Main thread.
#include "core/math/Quat.h"
#include "core/math/Vec.h"

struct Arcball {
  float centerX = 0.0f;
  float centerY = 0.0f;
  float radius = 0.9f;
  quat startRotation = quat::kIdentity;
  quat rotation = quat::kIdentity;
  bool dragging = false;
  vec3 startVector{0.0f, 0.0f, 0.0f};
  vec3 currentVector{0.0f, 0.0f, 0.0f};

  // The pointer (pixels) on the sphere, for a viewport of width × height.
  vec3 MapToSphere(vec2 pointer, float width, float height) const;
  // Starts a drag only for a pointer inside the viewport (none for an empty one).
  void BeginDrag(vec2 pointer, float width, float height);
  // While dragging: rotation = the start rotation followed by the arc.
  void Drag(vec2 pointer, float width, float height);
  void EndDrag() { dragging = false; }
};
