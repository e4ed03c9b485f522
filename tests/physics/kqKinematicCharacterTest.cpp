#include "physics/kqKinematicCharacter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"

namespace {

using physics::CharacterBody;
using physics::kqKinematicCharacter;
using physics::PhysicsWorld;

constexpr float kStep = 1.f / 30.f;
constexpr float kRadius = 0.4f;
constexpr float kCylinder = 1.0f;

class KinematicCharacterTest : public ::testing::Test {
 protected:
  // A fixed box of half extents `half` at `at`, turned about z by `degrees`.
  void Fixed(vec3 half, vec3 at, float degrees = 0.f, float mass = 0.f) {
    const float a = degrees * 3.14159265f / 360.f;
    const quat turn{0.f, 0.f, std::sin(a), std::cos(a)};
    m_world->CreateBody(new btBoxShape(btVector3(half.x, half.y, half.z)), mass,
                        Transform{at, turn}, mass > 0.f ? kLAYER_Dressing : kLAYER_Fixed, -1);
  }
  void Floor() { Fixed(vec3{50.f, 0.5f, 50.f}, vec3{0.f, -0.5f, 0.f}); }
  CharacterBody* Walker(btVector3 foot) {
    m_body.reset(CharacterBody::CreateCapsule(kCylinder, kRadius, foot));
    m_body->Record().filter = kLAYER_Character;
    m_body->AddToWorld(m_world.get());
    m_world->UpdateSingleAabb(m_body->GetGhost(), true);
    return m_body.get();
  }
  kqKinematicCharacter& Controller() { return *m_body->GetController(); }
  // One tick as the owner runs it: the world's step, then the character's.
  void Tick(btVector3 velocity) {
    m_world->Step(kStep);
    Controller().m_walkMove = velocity * kStep;
    Controller().m_fallSpeed = 10.f;
    Controller().Step(m_world->GetDynamicsWorld(), kStep);
  }
  // An empty world again (the character first: it leaves the old world).
  void Fresh() {
    m_body.reset();
    m_world = std::make_unique<PhysicsWorld>();
  }
  void Ticks(int n, btVector3 velocity) {
    for (int i = 0; i < n; ++i) Tick(velocity);
  }

  std::unique_ptr<PhysicsWorld> m_world = std::make_unique<PhysicsWorld>();
  std::unique_ptr<CharacterBody> m_body;
  void TearDown() override { m_body.reset(); }
};

TEST_F(KinematicCharacterTest, StandingStillOnFlatGroundSweepsNothingAndNeverDrifts) {
  Floor();
  Walker(btVector3(0, 0.5f, 0));
  Ticks(30, btVector3(0, 0, 0));
  const btVector3 settled = m_body->GetFootPosition();
  EXPECT_NEAR(settled.y(), 0.f, 0.05f);
  EXPECT_TRUE(m_body->GetGroundInfo().onGround);
  for (int i = 0; i < 60; ++i) {
    Tick(btVector3(0, 0, 0));
    EXPECT_EQ(Controller().SweepCount(), 0) << "tick " << i;
    EXPECT_EQ(Controller().m_displacement.length2(), 0.f);
  }
  const btVector3 after = m_body->GetFootPosition();
  EXPECT_EQ(std::memcmp(&settled, &after, sizeof settled), 0);
}

TEST_F(KinematicCharacterTest, IdleInTheAirFallsByTheFallSpeed) {
  Walker(btVector3(0, 10.f, 0));
  Tick(btVector3(0, 0, 0));
  EXPECT_FALSE(Controller().m_touching);
  EXPECT_NEAR(m_body->GetFootPosition().y(), 10.f - 10.f * kStep, 1e-4f);
}

TEST_F(KinematicCharacterTest, WalkingOnFlatGroundMovesByTheRequestAndStaysOnIt) {
  Floor();
  Walker(btVector3(0, 0.5f, 0));
  Ticks(10, btVector3(0, 0, 0));
  const btVector3 start = m_body->GetFootPosition();
  Ticks(30, btVector3(3.f, 0, 0));
  const btVector3 end = m_body->GetFootPosition();
  EXPECT_NEAR(end.x() - start.x(), 3.f, 0.05f);
  EXPECT_NEAR(end.y(), start.y(), 0.01f);
  EXPECT_TRUE(m_body->GetGroundInfo().onGround);
  EXPECT_FALSE(m_body->GetGroundInfo().onSteepSlope);
}

// Ramps turned about z, their surface through the origin: walkable ones are
// walked up; steep ones slide the character down without a request.
TEST_F(KinematicCharacterTest, WalkableRampsAreClimbedAndSteepOnesSlidDown) {
  struct Case {
    float degrees;
    bool steep;
  } cases[] = {{30.f, false}, {50.f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    Fresh();
    const float a = c.degrees * 3.14159265f / 180.f;
    // The slab's top face passes through the origin.
    Fixed(vec3{20.f, 0.5f, 5.f}, vec3{0.5f * std::sin(a), -0.5f * std::cos(a), 0.f}, c.degrees);
    // Foot above the slope at x = -2 (a turn about +z rises toward +x).
    const float x = -2.f;
    Walker(btVector3(x, x * std::tan(a) + 0.3f, 0));
    Ticks(15, btVector3(0, 0, 0));
    const btVector3 before = m_body->GetFootPosition();
    if (c.steep) {
      Ticks(15, btVector3(0, 0, 0));
      // Its ground stays the slope, too steep to stand on.
      EXPECT_TRUE(m_body->GetGroundInfo().onGround);
      EXPECT_LT(m_body->GetGroundInfo().normal.y(), Controller().m_walkableCosine);
      EXPECT_LT(m_body->GetFootPosition().y(), before.y() - 2.f);
    } else {
      Ticks(30, btVector3(1.5f, 0, 0));
      EXPECT_TRUE(m_body->GetGroundInfo().onGround);
      EXPECT_FALSE(m_body->GetGroundInfo().onSteepSlope);
      EXPECT_GT(m_body->GetFootPosition().y(), before.y() + 0.6f);
    }
  }
}

TEST_F(KinematicCharacterTest, LowStepsAreClimbedAndHighOnesBlock) {
  struct Case {
    float height;
    bool climbed;
  } cases[] = {{0.05f, true}, {0.3f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    Fresh();
    Floor();
    // The step's face at x = 1.
    Fixed(vec3{2.f, 0.5f * c.height, 2.f}, vec3{3.f, 0.5f * c.height, 0.f});
    Walker(btVector3(0, 0.1f, 0));
    Ticks(10, btVector3(0, 0, 0));
    Ticks(45, btVector3(2.f, 0, 0));
    const btVector3 foot = m_body->GetFootPosition();
    if (c.climbed) {
      EXPECT_GT(foot.x(), 1.5f);
      EXPECT_NEAR(foot.y(), c.height, 0.05f);
    } else {
      EXPECT_LT(foot.x(), 1.f);
      EXPECT_NEAR(foot.y(), 0.f, 0.05f);
    }
  }
}

// The walkable cosine is inclusive for contacts; a ground normal exactly there
// is not steep (strictly below is).
TEST_F(KinematicCharacterTest, TheWalkableCosineIsGroundAndNotSteep) {
  Floor();
  Walker(btVector3(0, 0.f, 0));
  kqKinematicCharacter& c = Controller();
  m_world->Step(kStep);
  c.m_walkableCosine = 1.0f;  // the flat floor's normal exactly
  c.ResolvePenetration(m_world->GetDynamicsWorld(), 0);
  c.m_walkableCosine = std::cos(CharacterBody::kWalkableSlope);
  c.m_touching = true;
  c.m_groundNormal = btVector3(0, c.m_walkableCosine, 0);
  EXPECT_FALSE(c.IsOnSteepSlope());
  c.m_groundNormal = btVector3(0, std::nextafter(c.m_walkableCosine, 0.f), 0);
  EXPECT_TRUE(c.IsOnSteepSlope());
  c.m_groundNormal = btVector3(0, 0, 0);
  EXPECT_FALSE(c.IsOnSteepSlope());
}

// Leaning on a wall without ground: touching, with the mean wall normal.
TEST_F(KinematicCharacterTest, LeaningOnAWallTouchesWithTheWallsNormal) {
  // The wall's face at x = 1; the capsule 0.01 from it.
  Fixed(vec3{0.5f, 5.f, 5.f}, vec3{1.5f, 0.f, 0.f});
  Walker(btVector3(1.f - kRadius - 0.01f, 0.f, 0));
  m_world->Step(kStep);
  kqKinematicCharacter& c = Controller();
  c.ResolvePenetration(m_world->GetDynamicsWorld(), 0);
  EXPECT_FALSE(c.m_penetrating);
  ASSERT_TRUE(c.m_touching);
  EXPECT_NEAR(c.m_groundNormal.x(), -1.f, 1e-4f);
  EXPECT_NEAR(c.m_groundNormal.y(), 0.f, 1e-5f);
}

TEST_F(KinematicCharacterTest, DeepPenetrationOutlastsFivePasses) {
  Fixed(vec3{3.f, 3.f, 3.f}, vec3{0.f, 0.f, 0.f});
  Walker(btVector3(0.f, -1.f, 0));
  Tick(btVector3(0, 0, 0));
  EXPECT_TRUE(Controller().m_penetrating);
}

// Sweeps go through the ghost's own pairs while the swept shape stays in the
// ghost's broadphase box; one ending 0.2 beside it goes through the world.
TEST_F(KinematicCharacterTest, SweepsLeavingTheGhostsBoxUseTheWorld) {
  Floor();
  Walker(btVector3(0, 0.f, 0));
  m_world->Step(kStep);
  kqKinematicCharacter& c = Controller();
  const btVector3 centre = m_body->GetGhost()->getWorldTransform().getOrigin();
  struct Case {
    btVector3 end;
    bool ghost;
  } cases[] = {
      {centre + btVector3(0, -0.01f, 0), true},
      {centre + btVector3(0.2f, 0, 0), false},
      {centre + btVector3(0, 0, -0.2f), false},
  };
  for (const Case& k : cases) {
    physics::CharacterCastCallback callback(m_body->GetGhost());
    c.Sweep(centre, k.end, m_world->GetDynamicsWorld(), c.m_shape, callback, -1.f);
    EXPECT_EQ(c.LastSweepUsedGhost(), k.ghost) << k.end.x() << " " << k.end.z();
  }
}

TEST_F(KinematicCharacterTest, WalkingIntoAMovableBoxCollectsItsContact) {
  Floor();
  Fixed(vec3{0.5f, 0.5f, 0.5f}, vec3{1.5f, 0.5f, 0.f}, 0.f, 20.f);
  Walker(btVector3(0, 0.f, 0));
  Ticks(5, btVector3(0, 0, 0));
  bool collected = false;
  for (int i = 0; i < 20 && !collected; ++i) {
    Tick(btVector3(2.f, 0, 0));
    collected = Controller().m_collectedContacts.size() > 0;
  }
  EXPECT_TRUE(collected);
}

// With player physics, a step-up into a wall too steep to stand on is taken
// back; a move straight up into a ceiling (no horizontal part) stays finite.
TEST_F(KinematicCharacterTest, PlayerPhysicsTakesBackAStepUpAgainstAWall) {
  Floor();
  Fixed(vec3{0.5f, 3.f, 5.f}, vec3{1.5f, 3.f, 0.f});
  Fixed(vec3{5.f, 0.5f, 5.f}, vec3{-8.f, 2.3f, 0.f});
  Walker(btVector3(0, 0.f, 0));
  Controller().SetPlayerPhysics(true);
  EXPECT_EQ(m_body->Record().aabbMargin, 0.5f);
  Ticks(5, btVector3(0, 0, 0));
  Ticks(30, btVector3(3.f, 0, 0));
  const btVector3 atWall = m_body->GetFootPosition();
  EXPECT_LT(atWall.x(), 1.f - kRadius + 0.01f);
  EXPECT_NEAR(atWall.y(), 0.f, 0.01f);
  // Under the low ceiling at x -8 (its underside at y 1.8).
  m_body->Warp(btVector3(-8.f, 0.f, 0.f));
  Ticks(5, btVector3(0, 0, 0));
  Ticks(10, btVector3(0, 3.f, 0));
  const btVector3 foot = m_body->GetFootPosition();
  EXPECT_TRUE(std::isfinite(foot.x()) && std::isfinite(foot.y()) && std::isfinite(foot.z()));
}

// Along the surface kept whole; away from it 5 %; into it a push of 5 % of
// its depth away.
TEST(KinematicCharacterSlide, TargetsKeepTheirMoveAlongTheSurface) {
  struct Case {
    btVector3 target;
    btVector3 expected;
  } cases[] = {
      {btVector3(1, 0, 0), btVector3(1, 0, 0)},
      {btVector3(1, 1, 0), btVector3(1, 0.05f, 0)},
      {btVector3(1, -1, 0), btVector3(1, 0.05f, 0)},
      {btVector3(0, -2, 3), btVector3(0, 0.1f, 3)},
  };
  const btVector3 up(0, 1, 0), current(0, 0, 0);
  for (const Case& c : cases) {
    btVector3 target = c.target;
    kqKinematicCharacter::SlideTarget(up, target, current, 1.f, 0.05f);
    EXPECT_NEAR(target.x(), c.expected.x(), 1e-6f);
    EXPECT_NEAR(target.y(), c.expected.y(), 1e-6f);
    EXPECT_NEAR(target.z(), c.expected.z(), 1e-6f);
  }
}

TEST_F(KinematicCharacterTest, SizesThatMakeNoShapeAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const btVector3 foot(0, 0, 0);
  for (float r : {0.f, -1.f, nan, inf}) {
    EXPECT_EQ(CharacterBody::CreateCapsule(1.f, r, foot), nullptr) << r;
    EXPECT_EQ(CharacterBody::CreateSphere(r, foot), nullptr) << r;
  }
  for (float h : {-1.f, nan, inf}) EXPECT_EQ(CharacterBody::CreateCapsule(h, 0.4f, foot), nullptr);
  std::unique_ptr<CharacterBody> sphere(CharacterBody::CreateSphere(0.5f, foot));
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(sphere->GetCentreOffset().y(), 0.5f);
  std::unique_ptr<CharacterBody> capsule(CharacterBody::CreateCapsule(1.f, 0.4f, foot));
  ASSERT_NE(capsule, nullptr);
  EXPECT_FLOAT_EQ(capsule->GetCentreOffset().y(), 0.9f);
  EXPECT_FLOAT_EQ(capsule->GetController()->m_walkableCosine, std::cos(0.6981317f));
  EXPECT_EQ(capsule->Record().aabbMargin, 0.2f);
}

}  // namespace

namespace {

// The push pass's square root follows its bit recipe, not the exact root.
TEST(CharacterFastSqrt, FollowsTheBitRecipe) {
  struct Case {
    float x;
    uint32_t bits;
  } cases[] = {{4.f, 0x40000000u}, {0.f, 0x1EC00000u}, {2.f, 0x3FB50506u}, {400.f, 0x41A00001u}};
  for (const Case& k : cases) {
    const float y = physics::FastSqrt(k.x);
    uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    EXPECT_EQ(bits, k.bits) << k.x;
  }
}

}  // namespace
