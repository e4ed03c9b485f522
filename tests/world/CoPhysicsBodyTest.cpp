/*
 * Tests the link between a physics component and the body that simulates it. Moving bodies write
 * their placement back to the transform at each step, while a body of mass zero leaves its
 * transform untouched until code moves it. The tests also check which worlds have physics at all,
 * that bad shapes, masses and impulses are refused with a log line, and that an impulse through
 * the centre gives no spin.
 */
#include <gtest/gtest.h>

#include <limits>

#include "WorldTestClasses.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"

namespace {

using CoPhysicsBodyTest = WorldTest;

// Shape, mass and position are set before the component joins the entity. A mass of 0 makes a
// fixed body. In a world without physics the component is still returned, but its GetBody is null.
CoPhysics* MakeBody(Entity* e, vec3 at, float mass) {
  CoPhysics* body = new (kMem_Entity) CoPhysics();
  body->SetBoxShape(vec3{0.5f, 0.5f, 0.5f});
  body->SetMass(mass);
  body->SetLocalPosition(at);
  e->AddComponent(body);
  return body;
}

TEST_F(CoPhysicsBodyTest, OnlyMovingBodiesWriteTheirPlacementBack) {
  CoPhysics* falling = MakeBody(MakeEntity("Falling"), vec3{0.f, 10.f, 0.f}, 1.f);
  CoPhysics* fixed = MakeBody(MakeEntity("Fixed"), vec3{5.f, 0.f, 0.f}, 0.f);
  ASSERT_NE(falling->GetBody(), nullptr);
  ASSERT_NE(fixed->GetBody(), nullptr);
  const uint64_t fixedCount = fixed->GetChangeCounter();
  uint64_t fallingCount = falling->GetChangeCounter();
  for (int i = 0; i < 3; ++i) {
    World()->Step();
    EXPECT_GT(falling->GetChangeCounter(), fallingCount);
    fallingCount = falling->GetChangeCounter();
  }
  EXPECT_EQ(fixed->GetChangeCounter(), fixedCount);
  EXPECT_LT(falling->GetWorldPosition().y, 10.f);
  vec3 velocity;
  falling->GetVelocity(velocity);
  EXPECT_LT(velocity.y, 0.f);
  // Moving the transform moves the body.
  fixed->SetWorldPosition(vec3{7.f, 0.f, 0.f});
  // Read without a step in between: setting the transform of a fixed body must reach its physics
  // placement at once.
  EXPECT_EQ(fixed->GetBody()->GetPlacement().position.x, 7.f);
}

TEST_F(CoPhysicsBodyTest, BodiesExistOnlyInWorldsWithPhysicsAndBadValuesAreRefused) {
  EXPECT_NE(World(0)->GetPhysicsWorld(), nullptr);
  EXPECT_EQ(World(1)->GetPhysicsWorld(), nullptr);
  EXPECT_EQ(World(2)->GetPhysicsWorld(), nullptr);
  EXPECT_NE(World(3)->GetPhysicsWorld(), nullptr);
  EXPECT_EQ(MakeBody(MakeEntity("Elsewhere", 1), vec3{0.f, 0.f, 0.f}, 1.f)->GetBody(), nullptr);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Not attached to an entity, so the setters have to refuse bad values even when there is no body
  // yet.
  CoPhysics probe;
  LogCapture log;
  EXPECT_FALSE(probe.SetBoxShape(vec3{1.f, nan, 1.f}));
  EXPECT_FALSE(probe.SetBoxShape(vec3{1.f, 0.f, 1.f}));
  EXPECT_FALSE(probe.SetSphereShape(inf));
  EXPECT_FALSE(probe.SetSphereShape(-1.f));
  EXPECT_FALSE(probe.SetMass(nan));
  EXPECT_FALSE(probe.SetMass(-2.f));
  CoPhysics* body = MakeBody(MakeEntity("Pushed"), vec3{0.f, 0.f, 0.f}, 1.f);
  body->AddImpulse(vec3{nan, 0.f, 0.f});
  body->AddImpulseAtPoint(vec3{1.f, 0.f, 0.f}, vec3{0.f, inf, 0.f});
  body->AddAngularImpulse(vec3{0.f, 0.f, nan});
  // Six refused setters and three refused impulses, one line each.
  EXPECT_EQ(log.Count(), 9u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
  World()->Step();
  // A NaN that got into the simulation would show up in the transform after one step.
  EXPECT_TRUE(physics::IsFinite(body->GetWorldTransform()));
}

TEST_F(CoPhysicsBodyTest, AnImpulseAtTheCentreDoesNotTurnTheBody) {
  CoPhysics* body = MakeBody(MakeEntity("Centre"), vec3{0.f, 100.f, 0.f}, 1.f);
  CoPhysics* armed = MakeBody(MakeEntity("Armed"), vec3{10.f, 100.f, 0.f}, 1.f);
  // Floats near 100 are about 7.6e-6 apart, so this point lands one float step above the centre.
  // An arm that short must leave the rotation's w at exactly 1, while the other body, pushed one
  // unit off centre, has to turn.
  body->AddImpulseAtPoint(vec3{0.f, 0.f, 1.f}, vec3{0.f, 100.f + 5e-6f, 0.f});
  armed->AddImpulseAtPoint(vec3{0.f, 0.f, 1.f}, vec3{10.f, 101.f, 0.f});
  World()->Step();
  const quat still = body->GetWorldRotation();
  const quat turned = armed->GetWorldRotation();
  EXPECT_EQ(still.w, 1.f);
  EXPECT_LT(turned.w, 1.f);
}

}  // namespace
