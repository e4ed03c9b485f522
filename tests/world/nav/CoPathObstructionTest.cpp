/*
 * Checks how CoPathObstruction turns named posts, or the box of a physics body, into an outline in
 * the path obstruction registry. A test places its posts first and then attaches a gate, which
 * looks the names up and registers their positions; the result is read back by resolving the
 * gate's handle. The registry is one shared instance, so tests compare LiveCount with a value
 * taken beforehand. Removals are checked after a Flush.
 */
#include "world/nav/CoPathObstruction.h"

#include <gtest/gtest.h>

#include "../WorldTestClasses.h"
#include "physics/BulletHeaders.h"
#include "support/PhysicsBodies.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTransform.h"

namespace path_obstruction_test {

physics::PathObstructionRegistry& Registry() {
  return physics::PathObstructionRegistry::Instance();
}

class CoPathObstructionTest : public WorldTest {
 protected:
  Entity* Post(const char* name, vec3 at) {
    Entity* e = MakeEntity("Post");
    e->SetName(Name(name));
    auto* transform = new (kMem_Entity) CoTransform();
    transform->SetLocalPosition(at);
    e->AddComponent(transform);
    return e;
  }
  // The fields are filled in before AddComponent, because attaching is what activates the gate and
  // reads them. Posts it names must exist by then.
  CoPathObstruction* Gate(std::initializer_list<const char*> names, bool startActive = true) {
    auto* gate = new (kMem_Entity) CoPathObstruction();
    gate->m_startActive = startActive;
    for (const char* n : names) gate->m_obstructionPointNames.Add(Name(n));
    MakeEntity("Gate")->AddComponent(gate);
    return gate;
  }
  // Flushed on both sides of the base teardown: first for what the test left queued, then for what
  // taking down the world queues, so the next test starts with a settled registry.
  void TearDown() override {
    Registry().Flush();
    WorldTest::TearDown();
    Registry().Flush();
  }
};

TEST_F(CoPathObstructionTest, NamedPostsGiveThePolygonAndNamesThatNameNothingAreSkipped) {
  Post("PostA", {1.f, 0.f, 2.f});
  Post("PostB", {5.f, 0.f, 2.f});
  const uint32_t before = Registry().LiveCount();
  // The unknown name stands in the middle on purpose: it leaves no gap, and the two real posts
  // keep the order of the list.
  CoPathObstruction* gate = Gate({"PostA", "Nowhere", "PostB"});
  EXPECT_TRUE(gate->IsActive());
  physics::PathObstruction* o = Registry().Resolve(gate->GetHandle());
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->GetPoints().Count(), 2u);
  EXPECT_EQ(o->GetPoints()[0].x, 1.f);
  EXPECT_EQ(o->GetPoints()[1].x, 5.f);
  EXPECT_TRUE(o->IsHard());
  gate->SetActive(true);
  EXPECT_EQ(Registry().LiveCount(), before + 1) << "activating twice registers once";
}

TEST_F(CoPathObstructionTest, NoPointsRegisterNothingYetTheComponentIsActive) {
  const uint32_t before = Registry().LiveCount();
  CoPathObstruction* gate = Gate({"Nowhere"});
  // Active means switched on, not registered: with no points there is no outline, and activating
  // again adds none.
  EXPECT_TRUE(gate->IsActive());
  EXPECT_EQ(Registry().LiveCount(), before);
  gate->SetActive(true);
  EXPECT_EQ(Registry().LiveCount(), before);
}

TEST_F(CoPathObstructionTest, OffAndOnInOneStepRegistersAfresh) {
  Post("PostA", {1.f, 0.f, 2.f});
  Post("PostB", {5.f, 0.f, 2.f});
  CoPathObstruction* gate = Gate({"PostA", "PostB"});
  Registry().Flush();
  // Copied now, because the gate takes a new handle when it is switched on again. The old outline
  // is already due for removal at the next flush, so a gate that kept it would end up obstructing
  // nothing.
  const physics::PathObstructionHandle first = gate->GetHandle();
  gate->SetActive(false);
  gate->SetActive(true);
  Registry().Flush();
  EXPECT_EQ(Registry().Resolve(first), nullptr);
  EXPECT_NE(Registry().Resolve(gate->GetHandle()), nullptr) << "still obstructing after the update";
  gate->SetActive(false);
  Registry().Flush();
  EXPECT_EQ(Registry().Resolve(gate->GetHandle()), nullptr);
}

TEST_F(CoPathObstructionTest, WithUsePhysicsTheBodyArrivingRegistersItsFourLowerCorners) {
  Entity* e = MakeEntity("Crate");
  auto* gate = new (kMem_Entity) CoPathObstruction();
  gate->m_usePhysics = true;
  e->AddComponent(gate);
  EXPECT_FALSE(gate->IsActive()) << "nothing until the physics arrives";
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  // Half extents 1, 2, 3 around (10, 0, 20) span x from 9 to 11 and z from 17 to 23, with the
  // bottom at y -2. The corners are expected in order around the box, starting at the largest x
  // and z.
  body->UseRecord(test_bodies::Record(new btBoxShape(btVector3(1, 2, 3)), 0.f));
  body->SetLocalPosition({10.f, 0.f, 20.f});
  e->AddComponent(body);
  physics::PathObstruction* o = Registry().Resolve(gate->GetHandle());
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->GetPoints().Count(), 4u);
  const float expected[4][3] = {
      {11.f, -2.f, 23.f}, {11.f, -2.f, 17.f}, {9.f, -2.f, 17.f}, {9.f, -2.f, 23.f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(o->GetPoints()[i].x, expected[i][0], 1e-3f) << i;
    EXPECT_NEAR(o->GetPoints()[i].y, expected[i][1], 1e-3f) << i;
    EXPECT_NEAR(o->GetPoints()[i].z, expected[i][2], 1e-3f) << i;
  }
}

}  // namespace path_obstruction_test
