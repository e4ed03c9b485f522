/*
 * Exercises the physics world as a whole: repeatable simulation, refused input, filtered queries,
 * ground height, the world box, coordinate conversion, shutdown, tile streaming, touch tests and
 * the broadphase tree. Tests make bodies through Box or CreateBody, usually step the world, and
 * read results back as owner numbers, positions or log lines. RecordingBounds and StreamingTerrain
 * implement interfaces the world calls, and keep a list of those calls for the test to compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"

namespace {

using physics::PhysicsBody;
using physics::PhysicsWorld;

constexpr float kWorldStep = 1.f / 30.f;
constexpr uint32_t kCharacter = 1, kFixed = 9, kQueryAll = 31, kQueryStatic = 21;
const quat kNoTurn{0.f, 0.f, 0.f, 1.f};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Mass 0 makes a static body and a positive mass a moving one. The result is null when the world
// refuses the input or has no Bullet world.
PhysicsBody* Box(PhysicsWorld& w, vec3 at, float mass, uint32_t layer, int32_t owner,
                 float half = 0.5f) {
  return w.CreateBody(new btBoxShape(btVector3(half, half, half)), mass, Transform{at, kNoTurn},
                      layer, owner);
}

// The entities found, in the order found.
std::vector<int32_t> Entities(const Array<physics::EntityInfo>& a) {
  std::vector<int32_t> out;
  for (const physics::EntityInfo& info : a) out.push_back(info.entity);
  return out;
}

// Bodies dropped on each other, in an order that is the same for both worlds.
std::vector<float> Simulate() {
  // A new world for each call, so a difference between two runs can only come from state outside
  // the world or from an order that is not fixed.
  PhysicsWorld w;
  Box(w, vec3{0.f, -1.f, 0.f}, 0.f, kFixed, 0, 10.f);
  std::vector<PhysicsBody*> bodies;
  // Body i starts at (0.1 i, 1 + 1.1 i, 0.05 i), so i = 3 gives (0.3, 4.3, 0.15). Boxes of height
  // 1 spaced 1.1 apart leave gaps of 0.1, so no two of the eight overlap at the start.
  for (int i = 0; i < 8; ++i)
    bodies.push_back(Box(w, vec3{0.1f * float(i), 1.f + 1.1f * float(i), 0.05f * float(i)}, 1.f,
                         kCharacter, 1 + i));
  bodies[3]->ApplyImpulse(vec3{2.f, 0.f, 1.f});
  // Ninety steps of a thirtieth make three simulated seconds.
  for (int s = 0; s < 90; ++s) w.Step(kWorldStep);
  std::vector<float> out;
  for (PhysicsBody* b : bodies) {
    const Transform t = b->GetPlacement();
    // Seven floats per body, position first, so element 1 of the result is the height of the first
    // body.
    out.insert(out.end(), {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                           t.rotation.z, t.rotation.w});
  }
  return out;
}

TEST(PhysicsWorldTest, TwoWorldsFedAlikeEndBitForBitAlike) {
  const std::vector<float> a = Simulate(), b = Simulate();
  ASSERT_EQ(a.size(), b.size());
  // Compares bits and not values, so even 0 against -0 would count as a difference.
  EXPECT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  // The stack came to rest on the ground rather than falling through it.
  EXPECT_GT(a[1], -0.01f);
}

TEST(PhysicsWorldTest, NonFiniteInputIsRefusedAndLogged) {
  PhysicsWorld w;
  PhysicsBody* body = Box(w, vec3{0.f, 0.f, 0.f}, 1.f, kCharacter, 1);
  ASSERT_NE(body, nullptr);
  // Capturing starts after the valid body was made, so the count covers the refused calls alone.
  LogCapture log;
  EXPECT_EQ(Box(w, vec3{kNaN, 0.f, 0.f}, 1.f, kCharacter, 2), nullptr);
  EXPECT_EQ(Box(w, vec3{0.f, 0.f, 0.f}, std::numeric_limits<float>::infinity(), kCharacter, 3),
            nullptr);
  EXPECT_FALSE(body->ApplyImpulse(vec3{0.f, kNaN, 0.f}));
  EXPECT_FALSE(body->ApplyAngularImpulse(vec3{kNaN, 0.f, 0.f}));
  EXPECT_FALSE(body->SetPlacement(Transform{vec3{0.f, 0.f, 0.f}, quat{kNaN, 0.f, 0.f, 1.f}}));
  Array<physics::EntityInfo> out;
  EXPECT_EQ(w.QuerySphere(out, vec3{0.f, kNaN, 0.f}, 1.f, kQueryAll), 0);
  EXPECT_EQ(w.QuerySphere(out, vec3{0.f, 0.f, 0.f}, kNaN, kQueryAll), 0);
  // Stepping after the refusals would spread any NaN that had got into the body, and its placement
  // would no longer be finite.
  w.Step(kWorldStep);
  EXPECT_TRUE(physics::IsFinite(body->GetPlacement()));
  // One line for each refused call: two bodies, two impulses, one placement and two sphere
  // queries.
  EXPECT_EQ(log.Count(), 7u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
}

TEST(PhysicsWorldTest, QueriesReportEachOwnerOnceThroughTheFilter) {
  PhysicsWorld w;
  Box(w, vec3{0.f, 0.f, 0.f}, 0.f, kCharacter, 7);
  Box(w, vec3{0.5f, 0.f, 0.f}, 0.f, kCharacter, 3);
  Box(w, vec3{-0.5f, 0.f, 0.f}, 0.f, kCharacter, 7);  // a second body of owner 7
  Box(w, vec3{0.f, 0.5f, 0.f}, 0.f, kFixed, 5);
  Box(w, vec3{4.f, 0.f, 0.f}, 0.f, kCharacter, 9);  // out of reach
  w.Step(kWorldStep);
  Array<physics::EntityInfo> out;
  // Four boxes are in reach but two belong to owner 7, which leaves three records. The box at 4
  // starts at 3.5, outside the radius of 1.
  EXPECT_EQ(w.QuerySphere(out, vec3{0.f, 0.f, 0.f}, 1.f, kQueryAll), 3);
  // The order in which bodies are found is not part of what is tested, so the owners are sorted
  // before comparing.
  std::vector<int32_t> found = Entities(out);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int32_t>{3, 5, 7}));
  out.Clear();
  // Filter 23 lets the character layer through but not the fixed one, so owner 5 drops out.
  EXPECT_EQ(w.QuerySphere(out, vec3{0.f, 0.f, 0.f}, 1.f, 23), 2);
  found = Entities(out);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<int32_t>{3, 7}));
}

TEST(PhysicsWorldTest, GroundHeightTakesTheHighestStaticHitAboveTheTerrain) {
  PhysicsWorld w;
  Box(w, vec3{0.f, 1.f, 0.f}, 0.f, kFixed, 1);         // top at 1.5
  Box(w, vec3{0.f, 0.2f, 0.f}, 0.f, kFixed, 2, 0.1f);  // below it
  w.Step(kWorldStep);
  float h = 0.f;
  EXPECT_TRUE(w.GetGroundHeight(vec3{0.f, 5.f, 0.f}, &h, false));
  EXPECT_NEAR(h, 1.5f, 1e-4f) << "no terrain: the ray still finds the roof";
  EXPECT_FALSE(w.GetGroundHeight(vec3{3.f, 5.f, 0.f}, &h, false));
  EXPECT_EQ(h, 5.f) << "no terrain and nothing below: the point's own height";
  // From here on the terrain answers 0 everywhere, so a point with nothing below it succeeds where
  // it failed before.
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
  // The same point at height 5 gives 1.5 with the boxes counted and 0 with the terrain alone. The
  // point at 1.4 is inside the upper box, but its ray starts at 1.55, just above the top at 1.5.
  for (const Case& c : cases) {
    EXPECT_TRUE(w.GetGroundHeight(c.point, &h, c.terrainOnly));
    EXPECT_NEAR(h, c.want, 1e-4f) << c.point.x << " " << c.point.y << " " << c.terrainOnly;
  }
}

// Records which bodies the world hands on, and when.
struct RecordingBounds : physics::BoundsHandler {
  void OnObjectLeftBounds(PhysicsWorld& world, btRigidBody* body) override {
    // Bodies are handed on after the step is over, so the handler does not run in the middle of
    // Bullet's work.
    EXPECT_FALSE(world.IsStepping());

    left.push_back(body);
  }
  std::vector<btRigidBody*> left;
};

TEST(PhysicsWorldTest, TheWorldBoxIsCentredOnTheOriginAndBodiesLeavingItAreHandedOn) {
  // The second vector is the full size of the box and not its half, so 1000 on x gives -500 to
  // 500.
  PhysicsWorld w(vec3{0.f, 0.f, 0.f}, vec3{1000.f, 200.f, 1000.f}, false);
  btVector3 lo, hi;
  w.GetBulletWorld()->broadphase->getBroadphaseAabb(lo, hi);
  EXPECT_EQ(lo, btVector3(-500, -100, -500));
  EXPECT_EQ(hi, btVector3(500, 100, 500));
  EXPECT_TRUE(w.GetBulletWorld()->broadphase->IsInside(lo, hi)) << "the edge is inside";
  // A comparison with NaN is false, so the check has to ask whether the box is inside. Asking
  // whether it is outside would let NaN pass.
  EXPECT_FALSE(w.GetBulletWorld()->broadphase->IsInside(lo, btVector3(500, 100, kNaN)));

  RecordingBounds& bounds = *new RecordingBounds();
  w.SetBoundsHandler(&bounds);
  // Without gravity the bodies move by the velocities set below and nothing else.
  w.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
  PhysicsBody* leaving = Box(w, vec3{499.f, 0.f, 0.f}, 1.f, kCharacter, 1);
  PhysicsBody* mayLeave = Box(w, vec3{-499.f, 0.f, 0.f}, 1.f, kCharacter, 2);
  // The flag does not keep a moving body from being handed on, as the expected list below shows,
  // but the fixed body that carries it is left out.
  mayLeave->GetRecord().flags |= physics::kObject_OutsideBounds;
  PhysicsBody* fixedOutside = Box(w, vec3{0.f, 0.f, 499.f}, 0.f, kFixed, 3);
  fixedOutside->GetRecord().flags |= physics::kObject_OutsideBounds;
  w.Step(kWorldStep);
  EXPECT_TRUE(bounds.left.empty()) << "on the edge (box ends at 499.52) is still inside";
  // A speed of 30 for a thirtieth of a second moves the body by 1, from 499 to 500, so its box
  // then ends past the edge at 500.
  leaving->GetBody()->setLinearVelocity(btVector3(30, 0, 0));
  mayLeave->GetBody()->setLinearVelocity(btVector3(-30, 0, 0));
  ASSERT_TRUE(fixedOutside->SetPlacement(Transform{vec3{0.f, 0.f, 600.f}, kNoTurn}));
  w.Step(kWorldStep);
  // Bullet updates the boxes before it moves the bodies: seen one step later.
  EXPECT_TRUE(bounds.left.empty());
  w.Step(kWorldStep);
  EXPECT_EQ(bounds.left, (std::vector<btRigidBody*>{leaving->GetBody(), mayLeave->GetBody()}));
  bounds.left.clear();
  w.Step(kWorldStep);
  EXPECT_EQ(bounds.left.size(), 2u) << "reported again while it stays outside";
  bounds.left.clear();
  w.DestroyBody(leaving);
  w.Step(kWorldStep);
  // A destroyed body must not be handed on again, as the handler would get a dangling pointer.
  EXPECT_EQ(bounds.left, std::vector<btRigidBody*>{mayLeave->GetBody()});
}

TEST(PhysicsWorldTest, GravityAndCoordinatesFollowTheWorldKind) {
  PhysicsWorld live;
  // The last argument makes a world without a Bullet world behind it. Calls on it must still be
  // harmless: no body is made, rays find nothing and a step does nothing.
  PhysicsWorld none(vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f}, true);
  EXPECT_EQ(live.GetGravity().y, -10.f);
  EXPECT_EQ(none.GetGravity().y, -16.f);
  EXPECT_FALSE(none.HasBulletWorld());
  EXPECT_EQ(Box(none, vec3{0.f, 0.f, 0.f}, 1.f, kCharacter, 1), nullptr);
  physics::PhysicsHit hit;
  EXPECT_EQ(none.RayCast(kQueryAll, vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, &hit, 1), 0);
  none.Step(kWorldStep);

  struct Terrain : physics::TerrainAccess {
    vec3 GetPhysicsOrigin() const override { return vec3{100.f, 0.f, -50.f}; }
    int GetPlacementMode() const override { return mode; }
    Answer GetTerrainHeight(vec3, float*) const override { return Answer::kNoTile; }
    Answer GetTerrainHeightAndNormal(vec3, float*, vec3*) const override { return Answer::kNoTile; }
    int GetSurfaceTypeAt(vec3) const override { return 2; }
    int mode = 0;
  } terrain;
  live.SetTerrain(&terrain);
  const vec3 p{101.f, 2.f, 3.f};
  for (int mode : {0, 1, 2, 3}) {
    terrain.mode = mode;
    // Modes 0 and 1 subtract the terrain's origin: (101 - 100, 2, 3 + 50) = (1, 2, 53). Modes 2
    // and 3 leave the point as it is, and converting back must restore it in all four.
    const vec3 expected = mode <= 1 ? vec3{1.f, 2.f, 53.f} : p;
    EXPECT_EQ(live.WorldToPhysics(p).x, expected.x) << mode;
    EXPECT_EQ(live.WorldToPhysics(p).z, expected.z) << mode;
    EXPECT_EQ(live.PhysicsToWorld(live.WorldToPhysics(p)).z, p.z) << mode;
  }
  // The terrain is declared after the world and dies first, so it is unset here.
  live.SetTerrain(nullptr);
}

TEST(PhysicsWorldTest, ShutdownLeavesAWorldThatFindsNothing) {
  PhysicsWorld w;
  Box(w, vec3{0.f, 0.f, 0.f}, 0.f, kFixed, 1);
  // The world's destructor still runs at the end of the test, so it has to cope with a world that
  // was shut down before.
  w.Shutdown();
  EXPECT_FALSE(w.HasBulletWorld());
  physics::PhysicsHit hit;
  EXPECT_EQ(w.RayCast(kQueryAll, vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, &hit, 1), 0);
  Array<physics::EntityInfo> out;
  EXPECT_EQ(w.QuerySphere(out, vec3{0.f, 0.f, 0.f}, 1.f, kQueryAll), 0);
  w.Step(kWorldStep);
}

// A terrain whose streamed area is the box from -area to area on x, and which
// holds parked objects the way the tile manager does.
struct StreamingTerrain : physics::TerrainAccess {
  vec3 GetPhysicsOrigin() const override { return vec3{0.f, 0.f, 0.f}; }
  int GetPlacementMode() const override { return mode; }
  Answer GetTerrainHeight(vec3, float*) const override { return Answer::kNoTile; }
  Answer GetTerrainHeightAndNormal(vec3, float*, vec3*) const override { return Answer::kNoTile; }
  int GetSurfaceTypeAt(vec3) const override { return 2; }
  void Update(vec3 focus, bool force) override {
    // Notes the focus as a whole number and whether the update was forced, as in "update 7 force".
    calls.push_back("update " + std::to_string(int(focus.x)) + (force ? " force" : ""));
  }
  void FlushPendingTiles() override { calls.push_back("flush"); }
  void ReleaseTileResources() override { calls.push_back("release"); }
  bool IsInsideActiveArea(vec3 lo, vec3 hi) const override { return lo.x >= -area && hi.x <= area; }
  // The object leaves the world first, is then kept in the list, and listeners are told last, when
  // it is no longer in the world.
  void ParkObject(btCollisionObject* object, vec3, vec3, PhysicsWorld* world) override {
    world->RemoveObject(object, false);
    parked.push_back(object);
    physics::PhysicsListener::NotifyParked(object);
  }
  // Forgets the object and returns true, or returns false if it was not parked here. It does not
  // put the object back into the world; that is left to the caller.
  bool UnparkEntity(btCollisionObject* object) override {
    auto at = std::find(parked.begin(), parked.end(), object);
    if (at == parked.end()) return false;
    parked.erase(at);
    return true;
  }
  int mode = 0;
  float area = 10.f;
  std::vector<std::string> calls;
  std::vector<btCollisionObject*> parked;
};

TEST(PhysicsWorldTest, TheTileFocusStreamsAroundTheFocusAndReleasesInModeZeroOnly) {
  PhysicsWorld w;
  StreamingTerrain terrain;
  const vec3 focus{7.f, 0.f, 0.f};
  w.UpdateTileFocus(&focus);  // no terrain yet
  w.SetTerrain(&terrain);
  // A null focus is allowed and must not reach the terrain at all.
  w.UpdateTileFocus(nullptr);
  EXPECT_TRUE(terrain.calls.empty()) << "without a focus nothing streams";
  for (int mode : {0, 1, 2}) {
    terrain.mode = mode;
    terrain.calls.clear();
    w.UpdateTileFocus(&focus);
    // The order matters: the forced update comes first, then the flush, and a release follows in
    // mode 0 alone.
    std::vector<std::string> expected{"update 7 force", "flush"};
    if (mode == 0) expected.push_back("release");
    EXPECT_EQ(terrain.calls, expected) << "mode " << mode;
  }
  w.SetTerrain(nullptr);
}

TEST(PhysicsWorldTest, ANewWorldBoxHandsOnWhatNowLiesOutside) {
  PhysicsWorld w;  // +-256
  RecordingBounds& bounds = *new RecordingBounds();
  w.SetBoundsHandler(&bounds);
  // All three bodies lie inside the first box, so what is handed on later comes from the change of
  // box and not from where they were made.
  PhysicsBody* far = Box(w, vec3{200.f, 0.f, 0.f}, 0.f, kFixed, 1);
  PhysicsBody* near = Box(w, vec3{20.f, 0.f, 0.f}, 1.f, kCharacter, 2);
  PhysicsBody* mayStay = Box(w, vec3{-200.f, 0.f, 0.f}, 0.f, kFixed, 3);
  mayStay->GetRecord().flags |= physics::kObject_OutsideBounds;
  {
    LogCapture log;
    // A size of 0 on one axis is refused just like a NaN, with one log line each.
    EXPECT_FALSE(w.SetWorldBox(vec3{0.f, 0.f, 0.f}, vec3{0.f, 10.f, 10.f}));
    EXPECT_FALSE(w.SetWorldBox(vec3{0.f, 0.f, 0.f}, vec3{kNaN, 10.f, 10.f}));
    EXPECT_EQ(log.Count(), 2u);
  }
  ASSERT_TRUE(w.SetWorldBox(vec3{0.f, 0.f, 0.f}, vec3{100.f, 100.f, 100.f}));
  btVector3 lo, hi;
  w.GetBulletWorld()->broadphase->getBroadphaseAabb(lo, hi);
  EXPECT_EQ(lo, btVector3(-50, -50, -50));
  EXPECT_EQ(hi, btVector3(50, 50, 50));
  // The world keeps its own copy of the limits beside the broadphase's, and both must change
  // together.
  EXPECT_EQ(w.GetBulletWorld()->boxMax, btVector3(50, 50, 50));
  // The static body never gets a box update of its own: it is found at once.
  EXPECT_EQ(bounds.left, std::vector<btRigidBody*>{far->GetBody()});
  (void)near;
  bounds.left.clear();
  // The far body still lies outside but is static and is not handed on a second time, unlike
  // moving bodies, which are reported at each step. The near one falls only about 0.01 and stays
  // inside.
  w.Step(kWorldStep);
  EXPECT_TRUE(bounds.left.empty());
}

// Touches must give QueryRegion's answer for every kind of object: convex ones
// answer by distance alone, the rest through the narrow phase.
TEST(PhysicsWorldTest, TouchesAnswersAsTheRegionQueryDoes) {
  btBoxShape child(btVector3(0.5f, 0.5f, 0.5f));  // a compound's children outlive it
  PhysicsWorld w;
  PhysicsBody* box = Box(w, vec3{0.f, 0.f, 0.f}, 0.f, kFixed, 1);  // half 0.5
  PhysicsBody* ball = w.CreateBody(new btSphereShape(0.5f), 0.f,
                                   Transform{vec3{4.f, 0.f, 0.f}, kNoTurn}, kFixed, 2);
  // Bullet's height of 1 leaves out the caps, so the capsule reaches y = 0.8. A probe of radius
  // 0.25 at y = 1 overlaps the cap by 0.05. On the side the limit is 0.3 + 0.25 = 0.55, so 0.4 off
  // the axis touches and 0.6 does not.
  w.CreateBody(new btCapsuleShape(0.3f, 1.f), 0.f, Transform{vec3{8.f, 0.f, 0.f}, kNoTurn}, kFixed,
               3);
  auto* compound = new btCompoundShape();
  // The child covers z from 0 to 1. A probe at z = -0.3 reaches -0.05 and misses it, but would
  // touch if the child's own offset were ignored.
  compound->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0, 0, 0.5f)), &child);
  w.CreateBody(compound, 0.f, Transform{vec3{12.f, 0.f, 0.f}, kNoTurn}, kFixed, 4);
  // The plane's surface is at y = -3. The probe at -2.8 reaches -3.05 and touches, while at -2.6
  // it reaches -2.85 and does not.
  w.CreateBody(new btStaticPlaneShape(btVector3(0, 1, 0), -3.f), 0.f,
               Transform{vec3{0.f, 0.f, 0.f}, kNoTurn}, kFixed, 5);
  Box(w, vec3{0.f, 0.f, 4.f}, 0.f, kCharacter, 6);  // not in the static query's word
  for (int i = 0; i < 3; ++i) w.Step(kWorldStep);
  btSphereShape probe(0.25f);
  btBoxShape cube(btVector3(0.25f, 0.25f, 0.25f));
  const struct {
    vec3 at;
    bool touches;
  } cases[] = {
      {{0.f, 0.f, 0.f}, true},       // inside the box
      {{0.7f, 0.f, 0.f}, true},      // overlapping its face by 0.05
      {{0.8f, 0.f, 0.f}, false},     // 0.05 clear of it
      {{0.68f, 0.68f, 0.f}, false},  // off its edge: clear of the rounded corner
      {{4.f, 0.7f, 0.f}, true},      // into the sphere
      {{4.f, 0.8f, 0.f}, false},     // above it
      {{8.f, 1.f, 0.f}, true},       // the capsule's cap
      {{8.4f, 0.f, 0.f}, true},      // its side
      {{8.6f, 0.f, 0.f}, false},     // clear of its side
      {{12.f, 0.f, 0.7f}, true},     // the compound's moved child
      {{12.f, 0.f, -0.3f}, false},   // where the child would be unmoved
      {{0.f, -2.8f, 10.f}, true},    // into the plane
      {{0.f, -2.6f, 10.f}, false},   // above it
      {{0.f, 0.f, 4.f}, false},      // inside a body of another layer
  };
  for (const auto& c : cases) {
    for (btConvexShape* shape :
         {static_cast<btConvexShape*>(&probe), static_cast<btConvexShape*>(&cube)}) {
      Array<physics::EntityInfo> out;
      // The region query serves as the reference, so both shapes are compared with it in every
      // case.
      const bool region = w.QueryRegion(shape, c.at, kNoTurn, out, kQueryStatic) > 0;
      const bool touches = w.Touches(shape, c.at, kNoTurn, kQueryStatic);
      EXPECT_EQ(touches, region) << c.at.x << " " << c.at.y << " " << c.at.z << " "
                                 << shape->getName();
      // The listed answers hold for the ball only. At (0.68, 0.68) it is about 0.255 from the
      // box's edge and clear of it, while the cube reaches in to 0.43 and overlaps.
      if (shape == &probe) {
        EXPECT_EQ(touches, c.touches) << c.at.x << " " << c.at.y << " " << c.at.z;
      }
    }
  }
  // A likely object asked first changes no answer.
  const btCollisionObject* boxObject = box->GetBody();
  const btCollisionObject* ballObject = ball->GetBody();
  // The ball object is nowhere near the probe, so a miss on it must lead on to the other objects.
  // In the calls below, a suggested box that is not touched must not turn the answer into true.
  EXPECT_TRUE(w.Touches(&probe, vec3{0.7f, 0.f, 0.f}, kNoTurn, kQueryStatic, ballObject));
  EXPECT_TRUE(w.Touches(&probe, vec3{0.7f, 0.f, 0.f}, kNoTurn, kQueryStatic, boxObject));
  EXPECT_FALSE(w.Touches(&probe, vec3{0.8f, 0.f, 0.f}, kNoTurn, kQueryStatic, boxObject));
  EXPECT_FALSE(w.Touches(&probe, vec3{0.f, 0.f, 4.f}, kNoTurn, kQueryStatic, boxObject));
  LogCapture log;
  EXPECT_FALSE(w.Touches(&probe, vec3{kNaN, 0.f, 0.f}, kNoTurn, kQueryStatic));
  // A null shape is refused with a log line, as a NaN position is.
  EXPECT_FALSE(w.Touches(nullptr, vec3{0.f, 0.f, 0.f}, kNoTurn, kQueryStatic));
  EXPECT_EQ(log.Count(), 2u);
}

// Statics settle into Bullet's resting tree one at a time, in the order they
// were made; a row of them made a tree as deep as the row. Rays walk it.
TEST(PhysicsWorldTest, TheRestingTreeIsRebuiltOnceManyHaveSettled) {
  PhysicsWorld w;
  constexpr int kCount = 2000;
  // The row runs from x = -200 to 199.8, inside the default world box. Boxes 0.1 wide stand 0.2
  // apart, so none touches its neighbour.
  for (int i = 0; i < kCount; ++i)
    Box(w, vec3{-200.f + 0.2f * float(i), 0.f, 0.f}, 0.f, kFixed, i, 0.05f);
  // Bullet moves a body that has not changed into the second tree only after a few steps, so a
  // single step would not be enough.
  for (int i = 0; i < 4; ++i) w.Step(kWorldStep);
  const btDbvt& resting = w.GetBulletWorld()->broadphase->m_sets[1];
  ASSERT_EQ(resting.m_leaves, kCount);
  // A balanced tree of 2000 leaves needs about 11 levels, as 2 to the power of 11 is 2048. The
  // limit of 24 leaves room for an uneven one, yet is far below the depth of a tree grown as a
  // chain.
  EXPECT_LE(btDbvt::maxdepth(resting.m_root), 24);
  // Every box is still found where it is.
  for (int i = 0; i < kCount; i += 97) {
    const float x = -200.f + 0.2f * float(i);
    physics::PhysicsHit hit;
    ASSERT_EQ(w.RayCast(kQueryStatic, vec3{x, 5.f, 0.f}, vec3{x, -5.f, 0.f}, &hit, 1), 1);
    EXPECT_EQ(hit.entity, i);
  }
}

}  // namespace
