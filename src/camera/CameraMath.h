#pragma once
// Small vector helpers the camera controllers share.
#include <algorithm>
#include <cmath>

#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

inline bool IsFinite(vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline float MaxAbs(vec3 v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }
// v turned by q.
inline vec3 Turned(const quat& q, vec3 v) {
  vec3 out;
  quat::Rotate(out, v, q);
  return out;
}
// The entity's transform, or null (also for no entity).
inline CoTransform* TransformOf(Entity* entity) {
  return entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
}
