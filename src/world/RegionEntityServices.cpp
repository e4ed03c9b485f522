/*
 * Answers the physics regions' questions about entities and makes the region that follows each
 * player. Entities are named by integer handle and looked up in the handle table on every
 * question, so one that no longer resolves reads as not alive, nameless and without a transform.
 * InstallRegionEntities connects both halves: the entity answers go to physics, the make and end
 * hooks to the player controller.
 */
#include "world/RegionEntityServices.h"

#include <cmath>

#include "core/Log.h"
#include "physics/PhysicsWorld.h"
#include "physics/RegionListener.h"
#include "world/CoControllerAgent.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"

namespace {

class HandleTableEntities : public physics::RegionEntities {
 public:
  bool IsAlive(int32_t entity) const override {
    return EntityHandleTable::Instance().Resolve(entity) != nullptr;
  }
  // A dead or unnamed entity gives "" with hash 0, since the hash is cleared before the lookup.
  const char* NameOf(int32_t entity, uint32_t* hash) const override {
    *hash = 0;
    Entity* e = EntityHandleTable::Instance().Resolve(entity);
    if (!e) return "";
    const Name& name = e->GetName();
    if (name.IsEmpty()) return "";
    *hash = name.Hash();
    return name.CStr();
  }
  bool GetTransform(int32_t entity, Transform* world, uint64_t* stamp) const override {
    Entity* e = EntityHandleTable::Instance().Resolve(entity);
    CoTransform* transform =
        e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
    if (!transform) return false;
    // The stamp adds the change counters of the transform and all its parents, so a parent's
    // change shows in it too: counters 4 and 7 give 11, and 12 once the parent's goes from 7 to 8.
    uint64_t sum = 0;
    for (const CoTransform* t = transform; t; t = t->GetParent()) sum += t->GetChangeCounter();
    *stamp = sum;
    *world = transform->GetWorldTransform();
    return true;
  }
  // Hold and Release are one exchange with the arguments swapped; -1 fills the side that has no
  // entity.
  void Hold(int32_t entity) override { EntityHandleTable::Instance().ExchangeRef(entity, -1); }
  void Release(int32_t entity) override { EntityHandleTable::Instance().ExchangeRef(-1, entity); }
};

// The layer a player's region watches on behalf of the gameplay around it.
constexpr uint32_t kPlayerRegionLayer = 25;

void* MakePlayerRegion(CoControllerPlayer* player, float radius) {
  Entity* owner = player ? player->GetOwner() : nullptr;
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!physicsWorld) return nullptr;
  // NaN compares false with 0, so the sign test alone would let it through. The owner is not null
  // here, as the physics world was reached through it.
  if (!std::isfinite(radius) || radius <= 0.f) {
    LOG_WARN(kLogCh_Phys, "player '%s': region radius %g refused, no region",
             owner->GetName().CStr(), static_cast<double>(radius));
    return nullptr;
  }
  // The radius is the box's half side: 5 gives a box from -5 to 5 on each axis.
  auto* region = new (kMem_PhysicsRuntime)
      physics::RegionListener(physicsWorld, kPlayerRegionLayer, 0, 0,
                              vec3{-radius, -radius, -radius}, vec3{radius, radius, radius});
  region->SetOwnerEntity(owner->GetHandleIndex());
  return region;
}

void EndPlayerRegion(void* region) { delete static_cast<physics::RegionListener*>(region); }

}  // namespace

void InstallRegionEntities() {
  // Static because physics is handed its address, which has to stay valid after this function
  // returns.
  static HandleTableEntities entities;
  physics::RegionEntities::Install(&entities);
  CoControllerPlayer::SetRegionListenerHooks(&MakePlayerRegion, &EndPlayerRegion);
}
