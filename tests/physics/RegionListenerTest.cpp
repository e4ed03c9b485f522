/*
 * Runs RegionListener and LinearCastShape inside a real PhysicsWorld, with entity names,
 * transforms and holds supplied by a fake and, in one test, a terrain that parks objects. The
 * fixture installs the fake before each test and puts the previous services back afterwards; its
 * Step helper updates listeners, steps the physics and then dispatches events, so overlaps formed
 * in a step can be read right after it. Results are compared as entity handles in list order,
 * which depends on the names held by the fake. The cast tests need no dispatch: they call Cast
 * directly and compare hit counts and points.
 */
#include "physics/RegionListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"

namespace region_listener_test {

using physics::EntityInfo;
using physics::LinearCastShape;
using physics::PhysicsBody;
using physics::PhysicsHit;
using physics::PhysicsWorld;
using physics::RegionListener;

constexpr float kTick = 1.f / 30.f;
// The character layer; the region's query layer 23 sees it, not the fixed one.
constexpr uint32_t kCharacterLayer = 1, kFixedLayer = 9, kCharacterQuery = 23, kCameraQuery = 22;
const quat kUnturned{0.f, 0.f, 0.f, 1.f};
const Transform kAtOrigin{vec3{0.f, 0.f, 0.f}, kUnturned};

// Half extents, not full size: the default 0.5 gives a cube of side 1, so one placed at x = 3 has
// its near face at 2.5. Mass is 0, so the cube stays where it is put until a test moves it with
// SetPlacement.
PhysicsBody* Cube(PhysicsWorld& w, vec3 at, uint32_t layer, int32_t owner, float half = 0.5f) {
  return w.CreateBody(new btBoxShape(btVector3(half, half, half)), 0.f, Transform{at, kUnturned},
                      layer, owner);
}

// Keeps the order of the list, because the tests check the sorting as well as the membership.
std::vector<int32_t> Entities(const Array<EntityInfo>& a) {
  std::vector<int32_t> out;
  for (const EntityInfo& info : a) out.push_back(info.entity);
  return out;
}

// Entities by handle: a name each, a transform for owners, counted holds.
class FakeEntities : public physics::RegionEntities {
 public:
  // The presence of a key in gone is what counts, not its bool: even gone[3] = false would make
  // entity 3 dead. The name stays in the map, so NameOf still answers for a dead entity.
  bool IsAlive(int32_t e) const override { return names.count(e) && !gone.count(e); }
  // The returned pointer belongs to the string in the map, so it holds only until that name is
  // changed or erased. An unknown handle gives an empty text with hash 0.
  const char* NameOf(int32_t e, uint32_t* hash) const override {
    *hash = 0;
    auto at = names.find(e);
    if (at == names.end()) return "";
    // The first byte: the hash decides first, the text among equal hashes.
    *hash = at->second.empty() ? 0u : uint8_t(at->second[0]);
    return at->second.c_str();
  }
  // Answers only for the one handle in owner. For any other it returns false and leaves both
  // outputs unwritten, so a caller may not read them then.
  bool GetTransform(int32_t e, Transform* world, uint64_t* stamp) const override {
    if (e != owner) return false;
    *world = ownerTransform;
    *stamp = ownerStamp;
    return true;
  }
  void Hold(int32_t e) override { ++holds[e]; }
  void Release(int32_t e) override { --holds[e]; }
  // The counts are signed: a hold without a release leaves the total above zero, one release too
  // many pulls it below. The tests expect exactly 0 once the event lists are done with.
  int HeldTotal() const {
    int n = 0;
    for (const auto& h : holds) n += h.second;
    return n;
  }

  std::map<int32_t, std::string> names;
  std::map<int32_t, bool> gone;
  std::map<int32_t, int> holds;
  int32_t owner = -1;
  Transform ownerTransform = kAtOrigin;
  // Stands for the version of ownerTransform. A test has to change it by hand after moving the
  // owner, or the region keeps its old place.
  uint64_t ownerStamp = 0;
};

// Writes one line per callback, entered handles before left ones, each followed by a space.
// Entered {3, 7} gives "+3 +7 "; a left handle of -1 gives "--1 ", the first dash being the sign
// for leaving.
struct EventLog : physics::IPhysicsEventListener {
  void OnRegionEvents(const Array<int32_t>& entered, const Array<int32_t>& left) override {
    std::string line;
    for (int32_t e : entered) line += "+" + std::to_string(e) + " ";
    for (int32_t e : left) line += "-" + std::to_string(e) + " ";
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// Installs the fake for one test; the world's own services come back after.
class RegionListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = physics::RegionEntities::Get();
    physics::RegionEntities::Install(&entities);
  }
  // Regions are locals of the test body and are destroyed before this runs, so they still find the
  // fake while they shut down.
  void TearDown() override { physics::RegionEntities::Install(m_saved); }

  // One lockstep step as the world runs it: listeners, physics, events.
  void Step(PhysicsWorld& w) {
    // The order matters: listeners move their ghosts before the physics looks for pairs, and the
    // dispatch comes last so that it can report the pairs of this same step.
    physics::PhysicsListener::UpdateAll();
    w.Step(kTick);
    physics::PhysicsListener::DispatchAll();
  }

  FakeEntities entities;

 private:
  physics::RegionEntities* m_saved = nullptr;
};

TEST_F(RegionListenerTest, ABoxTrustsTheBroadphaseAShapeRunsTheNarrowPhase) {
  PhysicsWorld w;
  // Overlaps by 0.1; a sphere whose box overlaps the region's and shape does
  // not; a fixed body the character query does not see.
  Cube(w, vec3{1.4f, 0.f, 0.f}, kCharacterLayer, 4);
  // Here the boxes overlap and the shapes do not. The sphere's box starts at 0.95 on x and y,
  // inside the region's edge at 1, but its centre is 0.45 from the corner on both axes, a distance
  // of about 0.64, more than the radius of 0.5.
  w.CreateBody(new btSphereShape(0.5f), 0.f, Transform{vec3{1.45f, 1.45f, 0.f}, kUnturned},
               kCharacterLayer, 6);
  Cube(w, vec3{0.f, 0.f, 0.f}, kFixedLayer, 2);
  entities.names = {{4, "four"}, {6, "six"}, {2, "two"}};
  // Two corners select box mode, a collision shape selects the narrow phase. Both regions cover
  // the same cube of ±1, so a difference between their lists comes from the mode.
  RegionListener box(&w, kCharacterQuery, 0, 0, vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f});
  // Declared before the region that points at it, so it is destroyed after that region.
  btBoxShape cube(btVector3(1.f, 1.f, 1.f));
  RegionListener shape(&w, kCharacterQuery, 0, 0, kAtOrigin, &cube, false);
  EXPECT_TRUE(box.IsBoxMode());
  EXPECT_FALSE(shape.IsBoxMode());
  Step(w);
  // Greatest name first: "six" before "four".
  EXPECT_EQ(Entities(box.GetOverlappingEntities()), (std::vector<int32_t>{6, 4}));
  EXPECT_EQ(Entities(shape.GetOverlappingEntities()), std::vector<int32_t>{4});

  // Renamed without any pair changing: the box list stays as built until
  // something marks it dirty; the shape list is rebuilt at every call.
  entities.names[4] = "zz";
  EXPECT_EQ(Entities(box.GetOverlappingEntities()), (std::vector<int32_t>{6, 4}));
  box.RequestRefresh();
  EXPECT_EQ(Entities(box.GetOverlappingEntities()), (std::vector<int32_t>{6, 4}))
      << "a refresh waits for the next counted update";
  // The counted update rebuilds the list with the new name: "zz" has hash 122 and "six" 115, so
  // entity 4 now comes first.
  Step(w);
  EXPECT_EQ(Entities(box.GetOverlappingEntities()), (std::vector<int32_t>{4, 6}));

  // Deactivating takes effect without a step: the list is empty and the region is out of the world
  // at once. After reactivation a step is needed before the overlaps are found again.
  box.SetActive(false);
  EXPECT_TRUE(box.GetOverlappingEntities().IsEmpty());
  EXPECT_FALSE(box.IsInWorld());
  box.SetActive(true);
  Step(w);
  EXPECT_EQ(Entities(box.GetOverlappingEntities()).size(), 2u);
}

TEST_F(RegionListenerTest, EventsAreSortedByNameAndAComeAndGoCancelsOut) {
  PhysicsWorld w;
  // The names are chosen so that sorting shows: "b" ranks above "a", so entity 3 is reported
  // before 7 although 7 is created first.
  entities.names = {{7, "a"}, {3, "b"}};
  RegionListener region(&w, kCharacterQuery, 0, 0, vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f});
  EventLog log;
  region.AddEventListener(&log);
  // "a" enters first, then "b", within one period.
  PhysicsBody* a = Cube(w, vec3{0.f, 0.f, 0.f}, kCharacterLayer, 7);
  PhysicsBody* b = Cube(w, vec3{0.3f, 0.f, 0.f}, kCharacterLayer, 3);
  Step(w);
  EXPECT_EQ(log.lines, std::vector<std::string>{"+3 +7 "}) << "dispatched b, a";
  EXPECT_EQ(entities.HeldTotal(), 0) << "the lists let their handles go";

  // Out and back in between two dispatches: no event.
  log.lines.clear();
  a->SetPlacement(Transform{vec3{10.f, 0.f, 0.f}, kUnturned});
  w.Step(kTick);  // the pair goes here, with no dispatch after it
  a->SetPlacement(Transform{vec3{0.f, 0.f, 0.f}, kUnturned});
  Step(w);
  EXPECT_TRUE(log.lines.empty());
  // Events that cancel each other out must give back their holds too, although no listener was
  // called.
  EXPECT_EQ(entities.HeldTotal(), 0);

  // In and out for one that was never there: no event either.
  entities.names[9] = "c";
  PhysicsBody* c = Cube(w, vec3{0.f, 0.f, 0.f}, kCharacterLayer, 9);
  w.DestroyBody(c);
  Step(w);
  EXPECT_TRUE(log.lines.empty());

  // Leaving is reported; an entity gone by the dispatch is reported as -1.
  b->SetPlacement(Transform{vec3{10.f, 0.f, 0.f}, kUnturned});
  // Marked dead before the step, so the handle no longer resolves when the leaving is dispatched.
  // Entity 7 stays inside and adds nothing to the line.
  entities.gone[3] = true;
  Step(w);
  EXPECT_EQ(log.lines, std::vector<std::string>{"--1 "});
  // The log is declared after the region and so is destroyed first; without this the region would
  // keep a pointer to a dead listener.
  region.RemoveEventListener(&log);
}

TEST_F(RegionListenerTest, AnUpdatePeriodCountsEveryThirdTickAndTheListsWait) {
  PhysicsWorld w;
  entities.names = {{5, "five"}};
  RegionListener region(&w, kCharacterQuery, 0, 0, vec3{-1.f, -1.f, -1.f}, vec3{1.f, 1.f, 1.f});
  // The period is the number of ticks skipped between two counted ones: 2 gives ticks 3, 6 and 9,
  // and 0 counts each tick.
  region.SetUpdatePeriod(2);
  EventLog log;
  region.AddEventListener(&log);
  std::vector<int> counted, dispatched;
  for (int tick = 1; tick <= 9; ++tick) {
    if (tick == 1) Cube(w, vec3{0.f, 0.f, 0.f}, kCharacterLayer, 5);
    // A new height each tick, 0.001 apart, tells a moved ghost from one that waits. On tick 4 the
    // region is asked for 0.004 while the ghost still stands at 0.003, far beyond the 1e-6 allowed
    // below.
    region.SetPosition(vec3{0.f, float(tick) * 0.001f, 0.f});
    const vec3 before = region.GetTransform().position;
    Step(w);
    // The middle of the bounds is the ghost's real height; any margin widens both sides alike and
    // cancels out. GetTransform, in contrast, gives the requested position straight away.
    vec3 lo, hi;
    region.GetWorldBounds(&lo, &hi);
    // The ghost only moves on counted ticks.
    if (std::fabs((lo.y + hi.y) * 0.5f - before.y) < 1e-6f) counted.push_back(tick);
    if (!log.lines.empty()) dispatched.push_back(tick);
    // Cleared each tick, or the single entry on tick 3 would be noted again on all later ticks.
    log.lines.clear();
  }
  EXPECT_EQ(counted, (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(dispatched, std::vector<int>{3}) << "the entry waits for the counted tick";
  // A negative period is stored as 0 and not refused.
  region.SetUpdatePeriod(-4);
  EXPECT_EQ(region.GetUpdatePeriod(), 0);
  region.RemoveEventListener(&log);
}

TEST_F(RegionListenerTest, ARegionFollowsItsOwnerWhenItsStampChanges) {
  PhysicsWorld w;
  entities.names = {{1, "owner"}};
  entities.owner = 1;
  entities.ownerTransform = Transform{vec3{2.f, 0.f, 0.f}, kUnturned};
  btSphereShape ball(0.5f);
  RegionListener region(&w, kCharacterQuery, 0, 0, kAtOrigin, &ball, false);
  region.SetOwnerEntity(1);
  EXPECT_EQ(region.GetTransform().position.x, 2.f) << "followed at once";
  // Moved without touching the stamp, so the region must not notice.
  entities.ownerTransform.position.x = 3.f;
  Step(w);
  EXPECT_EQ(region.GetTransform().position.x, 2.f) << "same stamp: not followed";
  entities.ownerStamp = 1;
  Step(w);
  EXPECT_EQ(region.GetTransform().position.x, 3.f);
  // Starts here so that it holds only the three refusals below: the NaN owner, the infinite
  // position and the NaN rotation, with one line each.
  LogCapture log;
  entities.ownerTransform.position.x = std::numeric_limits<float>::quiet_NaN();
  // The new stamp makes the region read the owner again; without it the NaN would not be looked at
  // and the test would prove nothing.
  entities.ownerStamp = 2;
  Step(w);
  EXPECT_EQ(region.GetTransform().position.x, 3.f) << "a non-finite owner is refused";
  EXPECT_FALSE(region.SetPosition(vec3{std::numeric_limits<float>::infinity(), 0.f, 0.f}));
  EXPECT_FALSE(
      region.SetTransform(Transform{vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, std::nanf("")}}));
  EXPECT_EQ(region.GetTransform().position.x, 3.f);
  EXPECT_EQ(log.Count(), 3u);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
}

// Holds parked objects the way the tile manager does; the area is |x| <= 10.
struct ParkingTerrain : physics::TerrainAccess {
  vec3 GetPhysicsOrigin() const override { return vec3{0.f, 0.f, 0.f}; }
  int GetPlacementMode() const override { return 0; }
  Answer GetTerrainHeight(vec3, float*) const override { return Answer::kNoTile; }
  Answer GetTerrainHeightAndNormal(vec3, float*, vec3*) const override { return Answer::kNoTile; }
  int GetSurfaceTypeAt(vec3) const override { return 2; }
  // Only x is tested, and the whole box has to fit. A region of half size 1 at x = 20 spans 19 to
  // 21, so it lies outside.
  bool IsInsideActiveArea(vec3 lo, vec3 hi) const override { return lo.x >= -10.f && hi.x <= 10.f; }
  // Takes the object out of the world, records it, then tells the listeners, so the record already
  // exists when a region hears that it is parked.
  void ParkObject(btCollisionObject* object, vec3, vec3, PhysicsWorld* world) override {
    world->RemoveObject(object, false);
    parked.push_back(object);
    physics::PhysicsListener::NotifyParked(object);
  }
  // Returns whether there was a record. It only forgets the pointer and does not add the object to
  // the world again; that is left to the caller.
  bool UnparkEntity(btCollisionObject* object) override {
    auto at = std::find(parked.begin(), parked.end(), object);
    if (at == parked.end()) return false;
    parked.erase(at);
    return true;
  }
  std::vector<btCollisionObject*> parked;
};

TEST_F(RegionListenerTest, OutsideTheStreamedAreaARegionIsParkedAndComesBackInside) {
  PhysicsWorld w;
  ParkingTerrain terrain;
  w.SetTerrain(&terrain);
  Cube(w, vec3{0.5f, 0.f, 0.f}, kCharacterLayer, 4);
  // A neighbour for the outside position: a parked region must not list it, while the unparked one
  // at the end of the test must.
  Cube(w, vec3{20.5f, 0.f, 0.f}, kCharacterLayer, 5);
  btBoxShape cube(btVector3(1.f, 1.f, 1.f));
  {
    RegionListener region(&w, kCharacterQuery, 0, 0, Transform{vec3{20.f, 0.f, 0.f}, kUnturned},
                          &cube, false);
    EXPECT_TRUE(region.IsParked()) << "made outside the streamed area";
    EXPECT_FALSE(region.IsInWorld());
    Step(w);
    EXPECT_TRUE(region.GetOverlappingEntities().IsEmpty());
    // Moving inside unparks within the call, before any step; the step after it is only needed to
    // find the overlaps.
    ASSERT_TRUE(region.SetTransform(kAtOrigin));
    EXPECT_FALSE(region.IsParked());
    EXPECT_TRUE(terrain.parked.empty());
    Step(w);
    EXPECT_EQ(Entities(region.GetOverlappingEntities()), std::vector<int32_t>{4});
    ASSERT_TRUE(region.SetTransform(Transform{vec3{20.f, 0.f, 0.f}, kUnturned}));
    EXPECT_TRUE(region.IsParked());
    EXPECT_EQ(terrain.parked, std::vector<btCollisionObject*>{region.GetGhost()});
    EXPECT_TRUE(region.GetOverlappingEntities().IsEmpty());
    // Done while the region is parked, the case in which the terrain still holds a pointer to its
    // ghost.
    region.SetActive(false);
    EXPECT_TRUE(terrain.parked.empty()) << "deactivating drops the terrain's record";
  }
  // One that may lie outside is never parked.
  RegionListener free(&w, kCharacterQuery, 0, 0, Transform{vec3{20.f, 0.f, 0.f}, kUnturned}, &cube,
                      true);
  EXPECT_FALSE(free.IsParked());
  Step(w);
  EXPECT_EQ(Entities(free.GetOverlappingEntities()), std::vector<int32_t>{5});
  free.SetActive(false);
  // The terrain is declared after the world and is destroyed before it, so the world has to let go
  // of it here.
  w.SetTerrain(nullptr);
}

TEST_F(RegionListenerTest, WithoutTerrainTheWorldBoxDecidesWhetherARegionIsAdded) {
  // A box of ±8 on every axis.
  PhysicsWorld w(vec3{-8.f, -8.f, -8.f}, vec3{8.f, 8.f, 8.f}, false);
  Cube(w, vec3{0.f, 0.f, 0.f}, kCharacterLayer, 4);
  btBoxShape cube(btVector3(1.f, 1.f, 1.f));
  // The region spans 19 to 21 on x, wholly beyond the world's edge at 8. The last argument, false,
  // says that it may not lie outside.
  RegionListener region(&w, kCharacterQuery, 0, 0, Transform{vec3{20.f, 0.f, 0.f}, kUnturned},
                        &cube, false);
  EXPECT_FALSE(region.IsInWorld()) << "outside the world box";
  ASSERT_TRUE(region.SetTransform(kAtOrigin));
  EXPECT_TRUE(region.IsInWorld()) << "moved inside, it joins the world";
  Step(w);
  EXPECT_EQ(Entities(region.GetOverlappingEntities()), std::vector<int32_t>{4});
  ASSERT_TRUE(region.SetTransform(Transform{vec3{0.f, 30.f, 0.f}, kUnturned}));
  EXPECT_FALSE(region.IsInWorld());
  RegionListener outside(&w, kCharacterQuery, 0, 0, Transform{vec3{20.f, 0.f, 0.f}, kUnturned},
                         &cube, true);
  EXPECT_TRUE(outside.IsInWorld()) << "allowed outside";
}

// A wall at x = 3 (its face at x = 2.5), the cast shape a sphere of 0.2.
struct CastScene {
  CastScene() {
    Cube(w, vec3{3.f, 0.f, 0.f}, kFixedLayer, 8);
    LinearCastShape::ShapeDesc sphere;
    sphere.radius = 0.2f;
    cast = new LinearCastShape(&w, kCameraQuery, 0, 0, kAtOrigin,
                               LinearCastShape::CreateSphereGhost(sphere));
  }
  // The body of the destructor runs before the members are destroyed, so the cast shape goes while
  // its world still exists.
  ~CastScene() { delete cast; }
  PhysicsWorld w;
  LinearCastShape* cast;
};

TEST_F(RegionListenerTest, ShortSweepsUseTheGhostAndLongOnesTheWorldAndBothStopAtTheWall) {
  CastScene scene;
  // Sweeps shorter than five diagonals of the shape's box take the ghost's path.
  btVector3 lo, hi;
  // The sphere's box has sides of 0.4 and a diagonal of about 0.69, which puts the limit near
  // 3.46. The sweeps of 3 below are therefore short and the one from -6 to 3, of length 9, is
  // long. The two sweeps along y stay clear of the wall.
  scene.cast->GetShape()->getAabb(btTransform::getIdentity(), lo, hi);
  const float diagonal = float((hi - lo).length());
  PhysicsHit hits[4];
  scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{0.f, 4.9f * diagonal, 0.f}, hits, 4);
  EXPECT_TRUE(scene.cast->LastCastWasShort());
  // A short sweep leaves the ghost's broadphase box swept: that never decides.
  scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{0.f, 5.1f * diagonal, 0.f}, hits, 4);
  EXPECT_FALSE(scene.cast->LastCastWasShort());

  PhysicsHit shortHit, longHit;
  ASSERT_EQ(scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, &shortHit, 1), 1);
  EXPECT_TRUE(scene.cast->LastCastWasShort());
  ASSERT_EQ(scene.cast->Cast(vec3{-6.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, &longHit, 1), 1);
  EXPECT_FALSE(scene.cast->LastCastWasShort());
  // The sphere's centre stops at 2.3, yet the reported point is the contact on the wall's face,
  // 2.5.
  EXPECT_NEAR(shortHit.point.x, 2.5f, 1e-4f);
  EXPECT_NEAR(shortHit.point.x, longHit.point.x, 1e-5f);
  EXPECT_NEAR(shortHit.point.y, longHit.point.y, 1e-5f);
  EXPECT_EQ(shortHit.entity, 8);
  ASSERT_TRUE(scene.cast->SetTransform(kAtOrigin));
  EXPECT_EQ(scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, hits, 4), 1);
  EXPECT_NEAR(hits[0].point.x, 2.5f, 1e-4f);

  // A capacity of zero or less gives no hits, even though the wall is in the way.
  EXPECT_EQ(scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, hits, 0), 0);
  EXPECT_EQ(scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, hits, -3), 0);
  LogCapture log;
  EXPECT_EQ(scene.cast->Cast(vec3{0.f, 0.f, 0.f}, vec3{std::nanf(""), 0.f, 0.f}, hits, 1), 0);
  EXPECT_EQ(log.Count("not finite"), 1);
}

TEST_F(RegionListenerTest, CastShapesOfCompoundsAndCylinders) {
  PhysicsWorld w;
  Cube(w, vec3{3.f, 0.f, 0.f}, kFixedLayer, 8);
  struct Case {
    vec3 offset;
    bool compound;
  };
  // The offsets bracket the tolerance: 0.00002 is enough to wrap the cylinder in a compound,
  // 0.00001 still counts as none. The hit on the wall has to be the same either way.
  for (const Case& c : {Case{{0.f, 0.f, 0.f}, false}, Case{{0.f, 0.00002f, 0.f}, true},
                        Case{{0.00001f, 0.f, 0.f}, false}}) {
    LinearCastShape::ShapeDesc desc;
    desc.offset = c.offset;
    desc.radius = 0.2f;
    desc.halfHeight = 0.5f;
    LinearCastShape cylinder(&w, kCameraQuery, 0, 0, kAtOrigin,
                             LinearCastShape::CreateCylinderGhost(desc));
    EXPECT_EQ(cylinder.GetShape()->isCompound(), c.compound) << c.offset.y;
    PhysicsHit hit;
    EXPECT_EQ(cylinder.Cast(vec3{0.f, 0.f, 0.f}, vec3{3.f, 0.f, 0.f}, &hit, 1), 1);
    EXPECT_NEAR(hit.point.x, 2.5f, 1e-4f);
  }
  // Two children: nothing is cast.
  physics::NotifyGhost* ghost = LinearCastShape::CreateCylinderGhost(
      LinearCastShape::ShapeDesc{vec3{0.f, 1.f, 0.f}, 0.2f, 0.5f});
  // The cast to a compound is valid because the offset of 1 made the ghost's shape one. The added
  // sphere sits at the origin and would run into the wall, so a result of 0 shows that the cast
  // was declined and did not merely miss.
  static_cast<btCompoundShape*>(ghost->getCollisionShape())
      ->addChildShape(btTransform::getIdentity(), new btSphereShape(0.1f));
  LinearCastShape two(&w, kCameraQuery, 0, 0, kAtOrigin, ghost);
  PhysicsHit hit;
  EXPECT_EQ(two.Cast(vec3{0.f, 0.f, 0.f}, vec3{4.f, 0.f, 0.f}, &hit, 1), 0);
}

}  // namespace region_listener_test
