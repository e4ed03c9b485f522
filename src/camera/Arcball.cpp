/*
 * Maps the pointer onto a unit sphere and rebuilds the rotation from the drag's start on each
 * move, so errors don't build up between moves. BeginDrag must accept a point before Drag acts.
 */
#include "camera/Arcball.h"

#include <cmath>

vec3 Arcball::MapToSphere(vec2 p, float w, float h) const {
  const float x = ((p.x - centerX) - w * 0.5f) / -(w * radius * 0.5f);
  const float y = ((p.y - centerY) - h * 0.5f) / (h * radius * 0.5f);
  const float lengthSq = x * x + y * y;
  if (lengthSq > 1.0f) {
    vec3 v{x, y, 0.0f};
    vec3::Normalize(v);
    return v;
  }
  return {x, y, -std::sqrt(1.0f - lengthSq)};
}

void Arcball::BeginDrag(vec2 p, float w, float h) {
  // An empty viewport would map every pointer to infinity.
  if (!(w > 0.0f && h > 0.0f)) return;
  if (!(p.x >= centerX && p.x <= centerX + w && p.y >= centerY && p.y <= centerY + h)) return;
  dragging = true;
  startRotation = rotation;
  startVector = MapToSphere(p, w, h);
}

void Arcball::Drag(vec2 p, float w, float h) {
  if (!dragging || !(w > 0.0f && h > 0.0f)) return;
  currentVector = MapToSphere(p, w, h);
  const vec3 axis = vec3::Cross(startVector, currentVector);
  // The cross and dot of two unit vectors make a unit quaternion of twice their angle: 30 degrees
  // apart turns 60.
  const quat arc{axis.x, axis.y, axis.z, vec3::Dot(startVector, currentVector)};
  quat::Multiply(rotation, startRotation, arc);
}
