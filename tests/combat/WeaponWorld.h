#pragma once
// A world for the weapon tests: the combat tests' world with bodies on the
// breakable layer (fixed unless given a mass), each optionally damageable and
// with a controller, and weapons held by a holder, sweeping a record's shape.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CombatWorld.h"
#include "combat/CoDemoFighter.h"
#include "combat/CoWeapon.h"
#include "combat/Explosion.h"
#include "physics/BulletHeaders.h"
#include "resources/RenderResourceTypes.h"
#include "resources/demo/RsFakeContainer.h"
#include "physics/CollisionFilter.h"
#include "support/PhysicsBodies.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/stubs/StubLog.h"

namespace combat_test {

// Hears every hit with its description, for positions and impulses.
struct HitLog : DamageableListener {
  void OnDamaged(const DamageResult* result, Entity*) override {
    if (result) results.push_back(*result);
  }
  std::vector<DamageResult> results;
};

class WeaponWorldTest : public CombatWorldTest {
 public:
  void SetUp() override {
    CombatWorldTest::SetUp();
    // Names of the weapons' own resource types; the manager's shutdown closes it.
    auto* names = new RsFakeContainer("weapons", {{"Stagger", BuffDescriptor()},
                                                  {"Hilt", MeshSetDescriptor()},
                                                  {"Guard", MeshSetDescriptor()},
                                                  {"Unbuilt", physics::RigidBodyDescriptor()}});
    ASSERT_TRUE(names->EnsureRegistered());
    Rs_RegisterFileNames(0, names);
    StubLog::Clear();
  }
  void TearDown() override {
    for (auto& l : logs)
      if (l.first.Get())
        if (auto* d = l.first.Get()->GetComponent<CoDamageable>())
          d->RemoveListener(l.second.get());
    logs.clear();
    CombatWorldTest::TearDown();
  }
  // A box body of half extents `half` at `at`: fixed for mass 0.
  Entity* Body(const char* name, vec3 at, vec3 half = {0.4f, 1.f, 0.4f}, bool damageable = true,
               bool controller = false, float mass = 0.f) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    CoPhysicsRigidBody* body = test_bodies::Box(half, mass, at);
    body->SetCollisionLayer(kLAYER_Breakable);
    e->AddComponent(body);
    if (damageable) {
      auto* d = new (kMem_Entity) CoDamageable;
      d->DeathResponses() = RsRef<DamageResponseTable>();
      d->DeathResponses().SetObject(Table(kDeathIdleTable));
      e->AddComponent(d);
      logs.emplace_back(EntityRef(e), std::make_unique<HitLog>());
      d->AddListener(logs.back().second.get());
    }
    if (controller) e->AddComponent(new (kMem_Entity) CoDemoFighter);
    return e;
  }
  HitLog& Log(Entity* e) {
    for (auto& l : logs)
      if (l.first.Get() == e) return *l.second;
    static HitLog none;
    return none;
  }
  // A holder: a transform, and a damageable when asked.
  Entity* Holder(const char* name, vec3 at = {0, 0, 0}, bool damageable = false) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* t = new (kMem_Entity) CoTransform;
    e->AddComponent(t);
    t->SetWorldPosition(at);
    if (damageable) e->AddComponent(new (kMem_Entity) CoDamageable);
    return e;
  }
  // A weapon entity picked up by the holder (none for null), sweeping the record.
  template <class W = CoWeapon>
  W* Weapon(Entity* holder, const PhysicsRigidBody* record = nullptr) {
    Entity* e = Entity::Create(Name("Weapon"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoTransform);
    auto* w = new (kMem_Entity) W;
    w->UseRigidBodyRecord(record);
    e->AddComponent(w);
    if (holder) w->PickUp(holder);
    return w;
  }
  // A blade of half length `half` along +z, as one child of a compound.
  static const PhysicsRigidBody* Blade(float half = 0.6f, int children = 1) {
    auto* compound = new btCompoundShape(true, children);
    for (int i = 0; i < children; ++i) {
      auto* box = new btBoxShape(btVector3(0.05f, 0.05f, half));
      kept.emplace_back(box);
      btTransform t;
      t.setIdentity();
      t.setOrigin(btVector3(0, 0, 2.f * half * float(i)));
      compound->addChildShape(t, box);
    }
    return test_bodies::Record(compound, 2.f);
  }
  // Places the weapon in its holder's frame.
  static void Hand(CoWeapon* w, vec3 at, float yaw) {
    quat turn;
    quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, yaw});
    w->GetAttachTransform()->SetLocalTransform(turn, at);
  }

  std::vector<std::pair<EntityRef, std::unique_ptr<HitLog>>> logs;
  static inline std::vector<std::unique_ptr<btCollisionShape>> kept;
};

}  // namespace combat_test
