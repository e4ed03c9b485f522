/*
 * Copies components across unchanged, except that rotations taken from a Bullet transform have to
 * be rebuilt.
 */
#pragma once
// The engine's vectors, rotations and transforms to Bullet's and back.
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "physics/BulletHeaders.h"

namespace physics {

inline btVector3 ToBt(vec3 v) { return btVector3(v.x, v.y, v.z); }
inline btQuaternion ToBt(quat q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline btTransform ToBt(const Transform& t) {
  return btTransform(ToBt(t.rotation), ToBt(t.position));
}
inline vec3 FromBt(const btVector3& v) { return vec3{v.x(), v.y(), v.z()}; }
inline Transform FromBt(const btTransform& t) {
  // Bullet stores a matrix, so this quaternion is derived from it and may come back negated, which
  // is the same rotation.
  const btQuaternion q = t.getRotation();
  return Transform{FromBt(t.getOrigin()), quat{q.x(), q.y(), q.z(), q.w()}};
}

}  // namespace physics
