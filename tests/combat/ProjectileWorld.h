#pragma once
// A world for the projectile tests: the weapon tests' world with small sphere
// projectiles launched along +z, and a log of what each projectile did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WeaponWorld.h"
#include "combat/CoProjectile.h"
#include "combat/FadeOut.h"
#include "resources/TextureType.h"
#include "world/EntityMessages.h"

namespace combat_test {

struct ProjectileEventRecord {
  CoProjectile::Event event;
  std::string on;
  uint32_t sweeps;  // the projectile's sweeps so far
};

class ProjectileWorldTest : public WeaponWorldTest {
 public:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    // The indicator's texture name; the manager's shutdown closes the container.
    auto* names = new RsFakeContainer("projectiles", {{"Glyph", TextureDescriptor()}});
    ASSERT_TRUE(names->EnsureRegistered());
    Rs_RegisterFileNames(0, names);
    Events() = &events;
    CoProjectile::SetEventHook([](CoProjectile* p, CoProjectile::Event event, Entity* on) {
      if (Events())
        Events()->push_back({event, on ? on->GetBaseName().CStr() : "", p->GetSweepCount()});
    });
  }
  void TearDown() override {
    CoProjectile::SetEventHook(nullptr);
    Events() = nullptr;
    WeaponWorldTest::TearDown();
  }
  static std::vector<ProjectileEventRecord>*& Events() {
    static std::vector<ProjectileEventRecord>* events = nullptr;
    return events;
  }
  // A projectile at `at` flying at `velocity`; `setup` sets its attributes
  // before it attaches.
  template <class F>
  CoProjectile* Launch(vec3 at, vec3 velocity, F&& setup, uint32_t layer = 15) {
    Entity* e = Entity::Create(Name("Bolt"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* p = new (kMem_Entity) CoProjectile;
    p->UseRecord(Ball());
    p->SetLocalPosition(at);
    if (layer != 15) p->SetCollisionLayer(layer);
    setup(*p);
    e->AddComponent(p);
    p->SetVelocity(velocity);
    return p;
  }
  CoProjectile* Launch(vec3 at, vec3 velocity) {
    return Launch(at, velocity, [](CoProjectile&) {});
  }
  static const PhysicsRigidBody* Ball() {
    static const PhysicsRigidBody* record = test_bodies::Record(new btSphereShape(0.05f), 0.1f);
    return record;
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) World()->Step();
  }
  std::vector<ProjectileEventRecord> events;
};

}  // namespace combat_test
