// Any bytes as a prototype file of weapons (a CoWeapon with its numbers, its two
// owned explosions and its other attributes): every prototype it defines is
// spawned, handed to a grunt's inventory, swung three ticks at a target (over a
// blade of its own when its rigid body does not resolve) and its explosions set
// off; then the world is flushed and the prototypes unloaded. Loading, spawning,
// sweeping and exploding must end, stay inside the buffer and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "combat/CoDamageable.h"
#include "combat/CoWeapon.h"
#include "combat/CombatStartup.h"
#include "FuzzedWeapons.h"
#include "combat/Explosion.h"
#include "gameplay/inventory/CoInventory.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/ShapeSerialization.h"
#include "reflect/RTTIPrototype.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/stubs/StubLog.h"

namespace {

struct Shapes {
  btBoxShape blade{btVector3(0.05f, 0.05f, 0.6f)};
  btCompoundShape sword{true, 1};
  btBoxShape body{btVector3(0.4f, 1.f, 0.4f)};
  PhysicsRigidBody swordRecord;
  PhysicsRigidBody bodyRecord;
  Shapes() {
    btTransform t;
    t.setIdentity();
    sword.addChildShape(t, &blade);
    swordRecord.m_pBtShape = &sword;
    bodyRecord.m_pBtShape = &body;
  }
};

Shapes* g_shapes = nullptr;

bool Setup() {
  InitWorldGlobals();
  InitCombatGlobals();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  g_shapes = new Shapes;
  // The worlds go at exit, before the leak check looks.
  atexit([] {
    SimulationManager::Instance().Shutdown();
    delete g_shapes;
    StubLog::Shutdown();
  });
  return true;
}

Entity* Unit(const char* name, vec3 at, bool withInventory) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* e = Entity::Create(Name(name), world, Domain::GetKnown(kKD_Debug));
  auto* body = new (kMem_Entity) CoPhysicsRigidBody;
  body->UseRecord(&g_shapes->bodyRecord);
  body->SetFixed(true);
  body->SetCollisionLayer(kLAYER_Breakable);
  body->SetLocalPosition(at);
  e->AddComponent(body);
  e->AddComponent(new (kMem_Entity) CoDamageable);
  if (withInventory) e->AddComponent(new (kMem_Entity) CoInventory);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  return RunFuzzedWeapons(data, size, vec3{0, 0, 0}, [&](Entity* e, CoWeapon* weapon) {
    Entity* grunt = Unit("Grunt", {0, 1, 0}, true);
    Entity* target = Unit("Target", {0, 1, 1.4f}, false);
    GetInventory(grunt)->SetSlot(kSLOT_Melee, e);
    if (!weapon->GetRigidBodyShape()) weapon->UseRigidBodyRecord(&g_shapes->swordRecord);
    CoTransform* hand = weapon->GetAttachTransform();
    for (int tick = 0; tick < 4; ++tick) {
      if (hand) {
        quat turn;
        quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, -60.f + 40.f * float(tick)});
        hand->SetLocalTransform(turn, {0.5f * float(tick) - 0.75f, 0.f, 0.8f});
      }
      if (tick == 1) weapon->SetActive(true, 0, target);
      world->Step();
    }
    weapon->SetActive(false, 0, nullptr);
    for (ExplosionData* blast :
         {weapon->GetMeleeAttackExplosion(), weapon->GetRangedAttackExplosion()})
      if (blast)
        ApplyExplosion({0, 1, 0}, *blast, e, grunt, nullptr, weapon->GetDamageMultiplier(),
                       weapon->m_damageModifiers);
    e->Destroy();
    grunt->Destroy();
    target->Destroy();
  });
}
