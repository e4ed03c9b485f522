#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "physics/CollisionFilter.h"
#include "physics/RegionListener.h"
#include "support/LogCapture.h"
#include "support/PhysicsBodies.h"
#include "world/CoControllerAgent.h"
#include "world/CoTransform.h"
#include "world/EntityHandleTable.h"
#include "world/RegionEntityServices.h"

namespace {

// Records each dispatch as "+A -B" by entity name.
class Heard : public physics::IPhysicsEventListener {
 public:
  void OnRegionEvents(const Array<int32_t>& entered, const Array<int32_t>& left) override {
    std::string line;
    for (int32_t e : entered) line += " +" + Name(e);
    for (int32_t e : left) line += " -" + Name(e);
    lines.push_back(line.empty() ? line : line.substr(1));
  }
  std::vector<std::string> lines;

 private:
  static std::string Name(int32_t handle) {
    Entity* e = EntityHandleTable::Instance().Resolve(handle);
    return e ? e->GetBaseName().CStr() : "?";
  }
};

// A player controller whose region is smaller, to see the radius taken.
class NarrowPlayer : public CoControllerPlayer {
 public:
  float GetRegionRadius() const override { return radius; }
  float radius = 2.f;
};

class PlayerRegionTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    InstallRegionEntities();
  }
  // A player entity at the position: transform first, then the controller.
  template <class C = CoControllerPlayer>
  C* MakePlayer(vec3 at, int world = 0) {
    Entity* e = MakeEntity("Player", world);
    auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    t->SetLocalPosition(at);
    e->AddComponent(t);
    C* controller = new (kMem_Entity) C();
    e->AddComponent(controller);
    return controller;
  }
  static physics::RegionListener* RegionOf(CoControllerPlayer* player) {
    return static_cast<physics::RegionListener*>(player->GetRegionListener());
  }
  // The region looks for things to interact with; others pass unheard.
  CoPhysics* MakeBody(const char* name, vec3 at, uint32_t layer = kLAYER_Interactible) {
    Entity* e = MakeEntity(name);
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.25f, 0.25f, 0.25f}, 0.f, at);
    body->SetCollisionLayer(layer);
    e->AddComponent(body);
    return body;
  }
  std::vector<std::string> Step() {
    World()->Step();
    std::vector<std::string> out;
    out.swap(m_heard.lines);
    return out;
  }
  using Lines = std::vector<std::string>;
  Heard m_heard;
};

// The player's region is a box of its radius about the player, owned by the
// player's entity: entities walking in and out are heard, and the region
// follows the player when it moves.
TEST_F(PlayerRegionTest, AnEntityWalkingIntoThePlayersRegionIsHeardEnteringAndLeaving) {
  CoControllerPlayer* player = MakePlayer(vec3{0.f, 0.f, 0.f});
  physics::RegionListener* region = RegionOf(player);
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(region->IsBoxMode());
  EXPECT_EQ(physics::FilterLayer(region->GetFilter()), uint32_t(kQUERY_Interactible));
  region->AddEventListener(&m_heard);

  CoPhysics* walker = MakeBody("Walker", vec3{15.f, 0.f, 0.f});
  MakeBody("Wall", vec3{1.f, 0.f, 0.f}, kLAYER_Fixed);
  EXPECT_EQ(Step(), Lines{});
  walker->SetWorldPosition(vec3{9.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Walker"});
  ASSERT_EQ(region->GetOverlappingEntities().Count(), 1u);
  EXPECT_EQ(region->GetOverlappingEntities()[0].entity, walker->GetOwner()->GetHandleIndex());
  EXPECT_EQ(Step(), Lines{});
  walker->SetWorldPosition(vec3{12.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"-Walker"});

  // The player walks up to the body: the region goes along.
  static_cast<CoTransform*>(player->GetOwner()->GetKnownComponent(kKC_Transform))
      ->SetLocalPosition(vec3{5.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Walker"});
  vec3 lo, hi;
  region->GetWorldBounds(&lo, &hi);
  EXPECT_NEAR(lo.x, -5.f, 0.1f);
  EXPECT_NEAR(hi.x, 15.f, 0.1f);
  region->RemoveEventListener(&m_heard);
}

TEST_F(PlayerRegionTest, TheRegionTakesThePlayersRadiusAndEndsAtDetach) {
  NarrowPlayer* player = MakePlayer<NarrowPlayer>(vec3{0.f, 0.f, 0.f});
  physics::RegionListener* region = RegionOf(player);
  ASSERT_NE(region, nullptr);
  region->AddEventListener(&m_heard);
  CoPhysics* walker = MakeBody("Walker", vec3{3.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{});
  walker->SetWorldPosition(vec3{1.5f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{"+Walker"});

  const uint32_t before = physics::PhysicsListener::Registry().Count();
  player->OnDetach();
  EXPECT_EQ(player->GetRegionListener(), nullptr);
  EXPECT_EQ(physics::PhysicsListener::Registry().Count(), before - 1);
  walker->SetWorldPosition(vec3{5.f, 0.f, 0.f});
  EXPECT_EQ(Step(), Lines{});
}

// No region for a radius that is not a finite positive size (logged); the
// player goes on without one.
TEST_F(PlayerRegionTest, ARadiusThatIsNoSizeMakesNoRegion) {
  for (float radius : {0.f, -1.f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(radius);
    LogCapture log;
    Entity* e = MakeEntity("Player");
    auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    e->AddComponent(t);
    auto* player = new (kMem_Entity) NarrowPlayer();
    player->radius = radius;
    e->AddComponent(player);
    EXPECT_EQ(player->GetRegionListener(), nullptr);
    EXPECT_TRUE(log.Contains("region radius"));
  }
}

}  // namespace
