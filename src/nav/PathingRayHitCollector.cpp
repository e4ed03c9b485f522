/*
 * Filters the hits of a ray, stores those that obstruct, and steers the ray test through its
 * return value: 1 leaves the ray at full length, 0 cuts it off once the array is full.
 */
#include "nav/PathingRayHitCollector.h"

#include "physics/BulletWorld.h"

namespace {
// Shared by all collectors; while it is null, every entity obstructs.
KQAllPathingRayHitCollector::EntityTest g_entityTest = nullptr;
}

void KQAllPathingRayHitCollector::SetEntityTest(EntityTest test) { g_entityTest = test; }

btScalar KQAllPathingRayHitCollector::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                                      bool normalInWorldSpace) {
  btVector3 n = result.m_hitNormalLocal;
  // A normal is a direction, so only the rotation is applied, not the object's position.
  if (!normalInWorldSpace && result.m_collisionObject)
    n = result.m_collisionObject->getWorldTransform().getBasis() * n;
  return AddSingleResult(result, vec3{float(n.x()), float(n.y()), float(n.z())});
}

float KQAllPathingRayHitCollector::AddSingleResult(const btCollisionWorld::LocalRayResult& result,
                                                   vec3 worldNormal) {
  const btCollisionObject* object = result.m_collisionObject;
  const physics::ObjectRecord* record = physics::RecordOf(object);
  if (record && (record->filter & 0x80000000u)) return 1.f;
  const int32_t entity = record ? record->owner : -1;
  // Objects of an entity obstruct as the world's test says.
  if (entity >= 0 && g_entityTest && g_entityTest(entity)) return 1.f;
  // Guards the array if another hit is reported after the 0 that came with the sixteenth.
  if (m_hits.Count() >= kMaxHits) return 0.f;
  PathingRayHit hit;
  hit.object = object;
  if (result.m_localShapeInfo) {
    hit.part = result.m_localShapeInfo->m_shapePart;
    hit.index = result.m_localShapeInfo->m_triangleIndex;
  }
  hit.normal = worldNormal;
  hit.fraction = float(result.m_hitFraction);
  hit.entity = entity;
  m_hits.Add(hit);
  // The sixteenth hit is kept and ends the ray in the same call.
  return m_hits.Count() >= kMaxHits ? 0.f : 1.f;
}
