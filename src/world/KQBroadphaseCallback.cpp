/*
 * Decides what happens to a body outside the physics box by looking at its owner and its record
 * flags. Entities that do not persist are destroyed; what remains goes to the tile manager, either
 * bare or together with its entity. Bodies are stopped before parking, so they do not come back
 * with their old speed.
 */
#include "world/KQBroadphaseCallback.h"

#include "physics/BulletHeaders.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/WorldEnums.h"
#include "world/TerrainServices.h"

namespace {

// The body's current box in game coordinates.
void BoxOf(const physics::PhysicsWorld& world, const btRigidBody* body, vec3* lo, vec3* hi) {
  btVector3 a, b;
  body->getCollisionShape()->getAabb(body->getWorldTransform(), a, b);
  *lo = world.PhysicsToWorld(vec3{a.x(), a.y(), a.z()});
  *hi = world.PhysicsToWorld(vec3{b.x(), b.y(), b.z()});
}

}  // namespace

void KQBroadphaseCallback::OnObjectLeftBounds(physics::PhysicsWorld& world, btRigidBody* body) {
  if (!body) return;
  const physics::ObjectRecord* record = physics::RecordOf(body);
  const int32_t owner = physics::GetCollisionObjectOwner(body);
  // A negative owner means no entity, and a handle that no longer resolves is treated the same
  // way: the body is parked bare.
  Entity* entity = owner >= 0 ? EntityHandleTable::Instance().Resolve(owner) : nullptr;
  if (entity) {
    if (!entity->IsPersistent()) {
      if (!entity->IsPendingDestruction()) entity->Destroy();
      return;
    }
    // A persistent entity already on its way out is not parked, as its destruction is pending.
    if (entity->IsPendingDestruction()) return;
  }
  LevelTerrain* tiles = m_world->GetTileManager();
  vec3 lo{0.f, 0.f, 0.f}, hi{0.f, 0.f, 0.f};
  if (!entity || (record && (record->flags & physics::kObject_ParkAlone))) {
    if (!tiles) return;
    BoxOf(world, body, &lo, &hi);
    // Static bodies have no velocity to clear.
    if (!body->isStaticObject()) body->setLinearVelocity(btVector3(0, 0, 0));
    tiles->ParkObject(body, lo, hi, &world);
    return;
  }
  if (!tiles) return;
  auto* physicsComponent = static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics));
  if (physicsComponent) {
    BoxOf(world, body, &lo, &hi);
    physicsComponent->SetVelocity(vec3{0.f, 0.f, 0.f});
    body->setLinearVelocity(btVector3(0, 0, 0));
  }
  tiles->ParkEntity(entity, body, lo, hi, &world);
  // The component's own body went: it holds no world until it comes back.
  if (physicsComponent && physicsComponent->GetBody() == body && tiles->IsParked(body))
    physicsComponent->NoteParked();
}
