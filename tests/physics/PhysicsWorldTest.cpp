#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"

namespace {

using physics::PhysicsBody;
using physics::PhysicsWorld;
using physics::RegionListener;

constexpr float kStep = 1.f / 30.f;
constexpr uint32_t kCharacter = 1, kFixed = 9, kQueryAll = 31, kQueryStatic = 21;
const quat kNoTurn{0.f, 0.f, 0.f, 1.f};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

PhysicsBody* Box(PhysicsWorld& w, vec3 at, float mass, uint32_t layer, int32_t owner,
                 float half = 0.5f) {
  return w.CreateBody(new btBoxShape(btVector3(half, half, half)), mass, Transform{at, kNoTurn},
                      layer, owner);
}

std::vector<int32_t> Owners(const Array<int32_t>& a) {
  return std::vector<int32_t>(a.Data(), a.Data() + a.Count());
}

// Bodies dropped on each other, in an order that is the same for both worlds.
std::vector<float> Simulate() {
  PhysicsWorld w;
  Box(w, vec3{0.f, -1.f, 0.f}, 0.f, kFixed, 0, 10.f);
  std::vector<PhysicsBody*> bodies;
  for (int i = 0; i < 8; ++i)
    bodies.push_back(Box(w, vec3{0.1f * float(i), 1.f + 1.1f * float(i), 0.05f * float(i)}, 1.f,
                         kCharacter, 1 + i));
  bodies[3]->ApplyImpulse(vec3{2.f, 0.f, 1.f});
  for (int s = 0; s < 90; ++s) w.Step(kStep);
  std::vector<float> out;
  for (PhysicsBody* b : bodies) {
    const Transform t = b->GetPlacement();
    out.insert(out.end(), {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                           t.rotation.z, t.rotation.w});
  }
  return out;
}

TEST(PhysicsWorldTest, TwoWorldsFedAlikeEndBitForBitAlike) {
  const std::vector<float> a = Simulate(), b = Simulate();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  // The stack came to rest on the ground rather than falling through it.
  EXPECT_GT(a[1], -0.01f);
}

TEST(PhysicsWorldTest, NonFiniteInputIsRefusedAndLogged) {
  PhysicsWorld w;
  PhysicsBody* body = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kCharacter, 1);
  ASSERT_NE(body, nullptr);
  LogCapture log;
  EXPECT_EQ(Box(w, vec3{kNaN, 0.f, 0.f}, 1.f, kCharacter, 2), nullptr);
  EXPECT_EQ(Box(w, vec3{0.f, 0.f, 0.f}, std::numeric_limits<float>::infinity(), kCharacter, 3),
            nullptr);
  EXPECT_FALSE(body->ApplyImpulse(vec3{0.f, kNaN, 0.f}));
  EXPECT_FALSE(body->ApplyAngularImpulse(vec3{kNaN, 0.f, 0.f}));
  EXPECT_FALSE(body->SetPlacement(Transform{vec3{0.f, 0.f, 0.f}, quat{kNaN, 0.f, 0.f, 1.f}}));
  Array<int32_t> out;
  EXPECT_EQ(w.QuerySphere(kQueryAll, vec3{0.f, kNaN, 0.f}, 1.f, out), 0);
  EXPECT_EQ(w.QuerySphere(kQueryAll, vec3{0.f, 0.f, 0.f}, kNaN, out), 0);
  w.Step(kStep);
  EXPECT_TRUE(physics::IsFinite(body->GetPlacement()));
  EXPECT_EQ(log.Count(), 7u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
}

TEST(PhysicsWorldTest, QueriesReportEachOwnerOnceInHandleOrderThroughTheFilter) {
  PhysicsWorld w;
  Box(w, vec3{0.f, 0.f, 0.f}, 0.f, kCharacter, 7);
  Box(w, vec3{0.5f, 0.f, 0.f}, 0.f, kCharacter, 3);
  Box(w, vec3{-0.5f, 0.f, 0.f}, 0.f, kCharacter, 7);  // a second body of owner 7
  Box(w, vec3{0.f, 0.5f, 0.f}, 0.f, kFixed, 5);
  Box(w, vec3{4.f, 0.f, 0.f}, 0.f, kCharacter, 9);  // out of reach
  w.Step(kStep);
  Array<int32_t> out;
  EXPECT_EQ(w.QuerySphere(kQueryAll, vec3{0.f, 0.f, 0.f}, 1.f, out), 3);
  EXPECT_EQ(Owners(out), (std::vector<int32_t>{3, 5, 7}));
  out.Clear();
  EXPECT_EQ(w.QuerySphere(23, vec3{0.f, 0.f, 0.f}, 1.f, out), 2);
  EXPECT_EQ(Owners(out), (std::vector<int32_t>{3, 7}));
}

TEST(PhysicsWorldTest, GroundHeightTakesTheHighestStaticHitAboveTheTerrain) {
  PhysicsWorld w;
  Box(w, vec3{0.f, 1.f, 0.f}, 0.f, kFixed, 1);         // top at 1.5
  Box(w, vec3{0.f, 0.2f, 0.f}, 0.f, kFixed, 2, 0.1f);  // below it
  w.Step(kStep);
  float h = 0.f;
  EXPECT_FALSE(w.GetGroundHeight(vec3{0.f, 5.f, 0.f}, &h, false, kQueryStatic));
  EXPECT_EQ(h, 5.f) << "no terrain: the point's own height";
  w.SetTerrainHeightSource([](vec3, float* height) {
    *height = 0.f;
    return true;
  });
  struct Case {
    vec3 point;
    bool terrainOnly;
    float want;
  };
  const Case cases[] = {
      {{0.f, 5.f, 0.f}, false, 1.5f},
      {{0.f, 5.f, 0.f}, true, 0.f},
      {{3.f, 5.f, 0.f}, false, 0.f},
      {{0.f, 1.4f, 0.f}, false, 1.5f},  // the ray starts 0.15 above the point
      {{0.f, 0.0005f, 0.f}, false, 0.f},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(w.GetGroundHeight(c.point, &h, c.terrainOnly, kQueryStatic));
    EXPECT_NEAR(h, c.want, 1e-4f) << c.point.x << " " << c.point.y << " " << c.terrainOnly;
  }
}

TEST(PhysicsWorldTest, ARegionCountsOnlyTouchingOwnersThatPassItsFilter) {
  PhysicsWorld w;
  RegionListener region(0, 23, Transform{vec3{0.f, 0.f, 0.f}, kNoTurn},
                        new btBoxShape(btVector3(1.f, 1.f, 1.f)), &w, 0, false);
  Box(w, vec3{1.4f, 0.f, 0.f}, 0.f, kCharacter, 4);  // overlaps by 0.1
  // Its bounding box overlaps the region's, its shape does not.
  w.CreateBody(new btSphereShape(0.5f), 0.f, Transform{vec3{1.45f, 1.45f, 0.f}, kNoTurn},
               kCharacter, 6);
  Box(w, vec3{0.f, 0.f, 0.f}, 0.f, kFixed, 2);  // the query does not see fixed layers
  w.Step(kStep);
  Array<int32_t> out;
  region.GatherOverlappingOwners(out);
  EXPECT_EQ(Owners(out), std::vector<int32_t>{4});
  region.SetEnabled(false);
  region.GatherOverlappingOwners(out);
  EXPECT_TRUE(out.IsEmpty());
  region.SetEnabled(true);
  w.Step(kStep);
  region.GatherOverlappingOwners(out);
  EXPECT_EQ(Owners(out), std::vector<int32_t>{4});
}

TEST(PhysicsWorldTest, ABodyLeavingTheBoundsIsStoppedUnlessItMayLeave) {
  PhysicsWorld w;
  PhysicsBody* body = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kCharacter, 1);
  ASSERT_TRUE(
      body->SetPlacement(Transform{vec3{PhysicsWorld::kBoundsExtent + 1.f, 0.f, 0.f}, kNoTurn}));
  LogCapture log;
  w.Step(kStep);
  w.Step(kStep);
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_NE(body->GetRecord().flags & physics::kObject_OutOfBoundsFrozen, 0u);
  EXPECT_EQ(body->GetLinearVelocity().y, 0.f);
}

}  // namespace
