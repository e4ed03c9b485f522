/*
 * Checks that collision objects adopted by a dummy physics component report its entity in ray
 * hits, and stop doing so once released. Two static boxes are made directly in the physics world,
 * one is adopted, and rays are cast at both before and after the release.
 */
#include <gtest/gtest.h>

#include "../WorldTestClasses.h"
#include "physics/PhysicsWorld.h"
#include "world/components/CoDummyPhysics.h"

namespace dummy_physics_test {

using CoDummyPhysicsTest = WorldTest;

TEST_F(CoDummyPhysicsTest, AdoptedObjectsLeadToTheEntityUntilReleased) {
  physics::PhysicsWorld* world = World()->GetPhysicsWorld();
  // A placed static made by someone else: no owner of its own.
  physics::PhysicsBody* rock =
      world->CreateBody(new btBoxShape(btVector3(1, 1, 1)), 0.f,
                        Transform{vec3{0.f, 0.f, 0.f}, quat::kIdentity}, kLAYER_Fixed, -1);
  physics::PhysicsBody* other =
      world->CreateBody(new btBoxShape(btVector3(1, 1, 1)), 0.f,
                        Transform{vec3{5.f, 0.f, 0.f}, quat::kIdentity}, kLAYER_Fixed, -1);
  World()->Step();
  Entity* scope = MakeEntity("Scope");
  auto* dummy = new (kMem_Entity) CoDummyPhysics();
  scope->AddComponent(dummy);
  Array<btCollisionObject*> objects;
  objects.Add(rock->GetBody());
  dummy->AdoptCollisionObjects(objects);
  EXPECT_EQ(dummy->GetAdopted().Count(), 1u);

  struct Case {
    vec3 from;
    int32_t entity;
  };
  // The ray at x = 0 meets the adopted rock and reports the scope entity; the one at x = 5 meets
  // the other box, which still has no owner and reports -1.
  const Case adopted[] = {{{0.f, 5.f, 0.f}, scope->GetHandleIndex()}, {{5.f, 5.f, 0.f}, -1}};
  for (const Case& c : adopted) {
    physics::PhysicsHit hit;
    // Each ray runs from y = 5 down to y = -5, through a box that spans -1 to 1.
    ASSERT_EQ(world->RayCast(kQUERY_All, c.from, c.from - vec3{0.f, 10.f, 0.f}, &hit, 1), 1);
    EXPECT_EQ(hit.entity, c.entity) << c.from.x;
  }
  dummy->ReleaseCollisionObjects();
  EXPECT_TRUE(dummy->GetAdopted().IsEmpty());
  physics::PhysicsHit hit;
  ASSERT_EQ(world->RayCast(kQUERY_All, vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, &hit, 1), 1);
  EXPECT_EQ(hit.entity, -1);
  // The test made these bodies itself, so it destroys them, and does so after the component has
  // released the rock.
  world->DestroyBody(rock);
  world->DestroyBody(other);
}

}  // namespace dummy_physics_test
