/*
 * Turns entity handles into flat boxes on the x/z plane; a handle that fails a test is skipped
 * without an error, so the returned count can be smaller than the list.
 */
#include "world/nav/NavigationService.h"

#include <btBulletCollisionCommon.h>

#include "physics/BulletConvert.h"
#include "physics/CollisionFilter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"

uint32_t CollectObstacleRegions(const Array<int32_t>& entities, Array<physics::Box2>* boxes) {
  uint32_t added = 0;
  const uint32_t query = physics::MakeRegionFilter(kQUERY_Static, 0, 0);
  for (int32_t handle : entities) {
    const Entity* entity = EntityHandleTable::Instance().Resolve(handle);
    if (!entity) continue;
    const auto* body = entity->GetComponent<CoPhysicsRigidBody>();
    if (!body || !body->IsFixed() || !body->ProscribesPathNodes() || !body->GetBody()) continue;
    if (!physics::CheckCollisionFilter(body->GetCollisionFilter().word, query)) continue;
    const btCollisionObject* object = body->GetBody();
    if (!object->getCollisionShape()) continue;
    btVector3 lo, hi;
    object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
    // The y extents are dropped, so a body high above the ground still gives a box. Boxes already
    // in the array are kept.
    boxes->Add(physics::Box2{lo.x(), lo.z(), hi.x(), hi.z()});
    ++added;
  }
  return added;
}
