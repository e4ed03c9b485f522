#pragma once
// The vertical rays of a terrain rebuild: every hit on a body that obstructs
// movement, up to 16 a ray. Which entities obstruct is the world's to say (a
// hook it installs); objects without an entity always do, unless their filter
// word's top bit keeps them out of pathing rays.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "physics/BulletHeaders.h"

struct PathingRayHit {
  const btCollisionObject* object = nullptr;
  int32_t part = -1;
  int32_t index = -1;
  vec3 normal{0.f, 0.f, 0.f};
  float fraction = 1.f;
  int32_t entity = -1;
  float heightLimit = 5.f;
};

class KQAllPathingRayHitCollector : public btCollisionWorld::RayResultCallback {
 public:
  static constexpr uint32_t kMaxHits = 16;
  // True when the entity's body takes no part in pathing (ignored by pathing,
  // not a fixed and enabled rigid body, or flagged as no obstacle).
  using EntityTest = bool (*)(int32_t entity);
  static void SetEntityTest(EntityTest test);

  explicit KQAllPathingRayHitCollector(int32_t ignoredEntity = -1)
      : m_ignoredEntity(ignoredEntity) {}

  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override;
  // 1 to go on, 0 once the hits are full.
  float AddSingleResult(const btCollisionWorld::LocalRayResult& result, vec3 worldNormal);

  InlineArray<PathingRayHit, kMaxHits> m_hits{kMem_Container};
  int32_t m_ignoredEntity;
};
