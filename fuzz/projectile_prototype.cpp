// Any bytes as a prototype file of ranged weapons and what they launch (a bow's
// ray, a crossbow's bolts, a spear that impales): every weapon it defines is
// handed to an archer and fired for 60 ticks at a grunt standing before a wall;
// whatever it launched goes with the world's flush, and the prototypes are
// unloaded. Reading, firing, flying, sticking and impaling must end, stay inside
// the buffer and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "combat/CoDamageable.h"
#include "combat/CoProjectile.h"
#include "combat/CoWeapon.h"
#include "combat/CombatMessages.h"
#include "combat/CombatStartup.h"
#include "FuzzedWeapons.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/ShapeSerialization.h"
#include "reflect/Message.h"
#include "reflect/RTTIPrototype.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/demo/RsFakeContainer.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTeam.h"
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

struct RangedShapes {
  btBoxShape body{btVector3(0.4f, 1.f, 0.4f)};
  btBoxShape wall{btVector3(3.f, 2.f, 0.2f)};
  PhysicsRigidBody bodyRecord;
  PhysicsRigidBody wallRecord;
  PhysicsRigidBody* bolt = nullptr;  // the resource manager's once named
  RangedShapes() {
    bodyRecord.m_pBtShape = &body;
    wallRecord.m_pBtShape = &wall;
  }
};

RangedShapes* g_ranged = nullptr;
std::vector<EntityRef>* g_launched = nullptr;

// The seeds name the data's bolt body; it resolves to a small box here.
void NameBoltBody() {
  if (!Rs_InstanceMgr::Get()) new Rs_InstanceMgr;
  auto* names =
      new RsFakeContainer("ranged", {{"Physics/Weapons/Bolt", physics::RigidBodyDescriptor()}});
  if (!names->EnsureRegistered()) return;
  Rs_RegisterFileNames(0, names);
  RsHandle h = kRsNullHandle;
  rs_ref::FromName(&h, "Physics/Weapons/Bolt", physics::RigidBodyDescriptor());
  if (!RsHandleIsValid(h)) return;
  g_ranged->bolt = new PhysicsRigidBody;
  g_ranged->bolt->m_pBtShape = new btBoxShape(btVector3(0.02f, 0.02f, 0.3f));
  g_ranged->bolt->m_params.fMass = 0.1f;
  g_ranged->bolt->m_params.vInertiaTensor = vec3{0.003f, 0.003f, 0.0001f};
  rs_ref::SetObject(&h, physics::RigidBodyDescriptor(), g_ranged->bolt);
  static RsRef<PhysicsRigidBody> held(h);
}

bool RangedSetup() {
  InitWorldGlobals();
  InitCombatGlobals();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  g_ranged = new RangedShapes;
  g_launched = new std::vector<EntityRef>;
  NameBoltBody();
  // The worlds go at exit, before the leak check looks.
  atexit([] {
    SimulationManager::Instance().Shutdown();
    delete g_launched;
    delete g_ranged;
    StubLog::Shutdown();
  });
  // What each shot launched, to be taken away when the weapon has had its go.
  Message::SetDeliveryHook([](Message* message, RTTIObject&) {
    if (!message->GetType()->IsA(FiredWeaponMessage::StaticType())) return;
    if (Entity* p = static_cast<FiredWeaponMessage*>(message)->m_projectile.Get())
      g_launched->push_back(EntityRef(p));
  });
  return true;
}

Entity* Standing(const char* name, vec3 at, const PhysicsRigidBody* record, uint32_t layer) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* e = Entity::Create(Name(name), world, Domain::GetKnown(kKD_Debug));
  auto* body = new (kMem_Entity) CoPhysicsRigidBody;
  body->UseRecord(record);
  body->SetFixed(true);
  body->SetCollisionLayer(layer);
  body->SetLocalPosition(at);
  e->AddComponent(body);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = RangedSetup();
  (void)ready;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Domain* domain = Domain::GetKnown(kKD_Debug);
  return RunFuzzedWeapons(data, size, vec3{0, 1, 0}, [&](Entity* e, CoWeapon* weapon) {
    Entity* archer = Entity::Create(Name("Archer"), world, domain);
    auto* at = new (kMem_Entity) CoTransform;
    archer->AddComponent(at);
    at->SetWorldPosition({0.f, 1.f, 0.f});
    archer->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
    Entity* grunt = Standing("Grunt", {0.f, 1.f, 5.f}, &g_ranged->bodyRecord, kLAYER_Breakable);
    // Any side of it may be carried off by what impales it.
    auto* damageable = new (kMem_Entity) CoDamageable;
    damageable->m_canBeOmniImpaled = true;
    grunt->AddComponent(damageable);
    grunt->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Hostile));
    Entity* wall = Standing("Wall", {0.f, 1.5f, 10.f}, &g_ranged->wallRecord, kLAYER_Building);
    weapon->PickUp(archer);
    weapon->SetTargetEntity(grunt);
    weapon->StartFiring(3);
    // What the text builds may take itself away in flight (a weapon that is its
    // own projectile), so the scene is held by reference from here on.
    EntityRef scene[4] = {EntityRef(e), EntityRef(archer), EntityRef(grunt), EntityRef(wall)};
    for (int tick = 0; tick < 60; ++tick) world->Step();
    if (CoWeapon* still = GetWeapon(scene[0].Get())) still->StopFiring();
    for (EntityRef& launched : *g_launched)
      if (Entity* gone = launched.Get()) gone->Destroy();
    g_launched->clear();
    for (EntityRef& ref : scene)
      if (Entity* gone = ref.Get()) gone->Destroy();
  });
}
