/*
 * Checks what a physics world's queries report: rays, region overlaps, shape sweeps and ground
 * lookups, with the surface type and body data that go with a hit. A test builds its own
 * PhysicsWorld, fills it, usually steps it once and then queries it. The owner number given at
 * creation comes back as the entity of a hit, which is how the tests tell bodies apart. A terrain,
 * ghost or mesh declared after the world dies before it, so the test takes it out of the world by
 * hand at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "physics/PhysicalSurfaceMap.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"

namespace physics_hit_test {

using physics::EntityInfo;
using physics::PhysicsBody;
using physics::PhysicsHit;
using physics::PhysicsWorld;

constexpr float kStep = 1.f / 30.f;
const quat kNoTurn{0.f, 0.f, 0.f, 1.f};
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Passes mass 0, which Bullet takes as static, so these boxes stay where they are put however
// often the world is stepped.
PhysicsBody* Box(PhysicsWorld& w, vec3 at, uint32_t word, int32_t owner, float half = 0.5f) {
  return w.CreateBody(new btBoxShape(btVector3(half, half, half)), 0.f, Transform{at, kNoTurn},
                      word, owner);
}

// Boxes along the x axis at 2, 4, 6, made in the given order; owners 2, 4, 6.
struct RayWorld {
  explicit RayWorld(std::vector<int> order) {
    for (int x : order) Box(w, vec3{float(x), 0.f, 0.f}, kLAYER_Fixed, x);
    w.Step(kStep);
  }
  PhysicsWorld w;
};

TEST(PhysicsHitTest, RaysReportEveryHitNearestFirstWhateverTheTreeFindsFirst) {
  // The boxes are made once near to far and once far to near. A query that reported hits in the
  // order found would fail one of the two runs.
  for (std::vector<int> order : {std::vector<int>{2, 4, 6}, std::vector<int>{6, 4, 2}}) {
    RayWorld world(order);
    PhysicsHit hits[4];
    ASSERT_EQ(world.w.RayCast(kQUERY_All, vec3{0.f, 0.f, 0.f}, vec3{10.f, 0.f, 0.f}, hits, 4), 3);
    EXPECT_EQ(hits[0].entity, 2);
    EXPECT_EQ(hits[1].entity, 4);
    EXPECT_EQ(hits[2].entity, 6);
    // The box at 2 reaches 0.5 to either side, so the ray enters it at x = 1.5. That is 0.15 of
    // its length of 10, and the normal points back at the start.
    EXPECT_NEAR(hits[0].point.x, 1.5f, 1e-4f);
    EXPECT_NEAR(hits[0].fraction, 0.15f, 1e-5f);
    EXPECT_NEAR(hits[0].normal.x, -1.f, 1e-5f);
    // The direction of a ray hit is the whole vector from start to end, not a unit vector.
    EXPECT_EQ(hits[0].direction.x, 10.f);
  }
}

TEST(PhysicsHitTest, TheCountLimitsWhatIsWritten) {
  RayWorld world({6, 2, 4});
  struct Case {
    int n;
    int written;
    int firstEntity;
  };
  // A count of 0 leaves even the first slot untouched, and a count of 8 still writes three hits
  // because there are just three boxes.
  const Case cases[] = {{0, 0, -7}, {1, 1, 2}, {2, 2, 2}, {8, 3, 2}};
  for (const Case& c : cases) {
    PhysicsHit hits[8];
    // No box has owner -7, so a slot that still holds it was not written. The check on
    // hits[c.written] looks at the first slot past the reported hits, which stays in range as at
    // most 3 of the 8 are used.
    for (PhysicsHit& h : hits) h.entity = -7;
    EXPECT_EQ(world.w.RayCast(kQUERY_All, vec3{0.f, 0.f, 0.f}, vec3{10.f, 0.f, 0.f}, hits, c.n),
              c.written)
        << c.n;
    EXPECT_EQ(hits[0].entity, c.firstEntity) << c.n;
    EXPECT_EQ(hits[c.written].entity, -7) << c.n;
  }
}

TEST(PhysicsHitTest, IgnoredEntitiesAndLevelObjectsAreSkipped) {
  RayWorld world({2, 4, 6});
  // Index 0 is the box at 2, the first one made. Its user pointer is the link from the Bullet
  // object to its record.
  world.w.GetDynamicsWorld()->getCollisionObjectArray()[0]->setUserPointer(nullptr);
  // This small box stands in front of the others, from 0.9 to 1.1, so it is the nearest hit unless
  // the query is told to skip it.
  PhysicsBody* withId = Box(world.w, vec3{1.f, 0.f, 0.f}, kLAYER_Fixed, 1, 0.1f);
  withId->GetRecord().levelObjectId = 77;
  world.w.Step(kStep);
  struct Case {
    int n;
    int32_t ignoredEntity, ignoredId;
    int32_t nearest;
  };
  // The box of owner 2 lost its record: it is no longer found at all.
  const Case cases[] = {
      {1, -1, -1, 1}, {1, -1, 77, 4}, {1, 1, -1, 4}, {1, 4, 77, 6}, {3, 1, -1, 4}, {3, -1, 77, 4},
  };
  // Skipping has to happen while hits are gathered. With a count of 1, dropping the ignored box
  // after the nearest was chosen would leave nothing, whereas ignoring id 77 must give entity 4.
  // Ignoring both entity 4 and id 77 leaves 6.
  for (const Case& c : cases) {
    PhysicsHit hits[3];
    ASSERT_GE(world.w.RayCast(kQUERY_All, vec3{0.f, 0.f, 0.f}, vec3{10.f, 0.f, 0.f}, hits, c.n,
                              c.ignoredEntity, c.ignoredId),
              1);
    EXPECT_EQ(hits[0].entity, c.nearest) << c.ignoredEntity << " " << c.ignoredId;
  }
  PhysicsHit hit;
  ASSERT_EQ(world.w.RayCast(kQUERY_All, vec3{0.f, 0.f, 0.f}, vec3{10.f, 0.f, 0.f}, &hit, 1), 1);
  // The objectId of a hit is the levelObjectId from the body's record.
  EXPECT_EQ(hit.objectId, 77);
}

TEST(PhysicsHitTest, GhostsAreSeenOnlyWhenMarkedForQueries) {
  PhysicsWorld w;
  physics::ObjectRecord record;
  record.filter = kLAYER_Character;
  record.owner = 9;
  btBoxShape shape(btVector3(0.5f, 0.5f, 0.5f));
  btPairCachingGhostObject ghost;
  ghost.setCollisionShape(&shape);
  // The world reads layer, owner and flags through this pointer, so the record must live as long
  // as the ghost is in the world.
  ghost.setUserPointer(&record);
  w.AddObject(&ghost, false);
  PhysicsHit hit;
  EXPECT_EQ(w.RayCast(kQUERY_All, vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, &hit, 1), 0);
  // The record names owner 9, but an unmarked ghost answers as if it had none.
  EXPECT_EQ(physics::GetCollisionObjectOwner(&ghost), -1);
  // The flag is set while the ghost is already in the world and counts for the next query, so the
  // ghost need not be added again.
  record.flags |= physics::kObject_QueryGhost;
  ASSERT_EQ(w.RayCast(kQUERY_All, vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, &hit, 1), 1);
  EXPECT_EQ(hit.entity, 9);
  // Shape, ghost and record are locals declared after the world and are destroyed first, so the
  // ghost has to leave the world here.
  w.RemoveObject(&ghost, false);
}

TEST(PhysicsHitTest, ARegionMeetingManyBodiesKeepsEachEntitysFirstRecordInReportOrder) {
  PhysicsWorld w;
  // 30 entities of two bodies each and four bodies of no entity, all in reach.
  for (int i = 0; i < 30; ++i) {
    // Lays the entities out in a grid of six columns and five rows. For example i = 7 gives x =
    // -1.5 and z = -1.
    const float x = float(i % 6) - 2.5f, z = float(i / 6) - 2.f;
    Box(w, vec3{x, 0.f, z}, kLAYER_Character, 100 + i, 0.2f);
    Box(w, vec3{x, 0.5f, z}, kLAYER_Character, 100 + i, 0.2f);
  }
  for (int i = 0; i < 4; ++i) Box(w, vec3{float(i) - 1.5f, -0.5f, 3.f}, kLAYER_Character, -1, 0.2f);
  w.Step(kStep);
  btBoxShape all(btVector3(10.f, 10.f, 10.f));
  Array<EntityInfo> out;
  out.AddDefault()->entity = 104;  // a record before the query's counts as seen
  const int n = w.QueryRegion(&all, vec3{0.f, 0.f, 0.f}, kNoTurn, out, kQUERY_Character);
  // The result counts the whole array, not just what the query added: the record of 104 that was
  // there before, the 29 other entities, and one record shared by the four bodies of no entity.
  EXPECT_EQ(n, 31);
  std::vector<int32_t> entities;
  for (const EntityInfo& e : out) entities.push_back(e.entity);
  EXPECT_EQ(entities[0], 104);
  // Sorting a copy brings equal entities next to each other, so adjacent_find reaching the end
  // means there is no duplicate. The unsorted list was needed to see that 104 kept its place at
  // the front.
  std::vector<int32_t> sorted = entities;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_EQ(sorted.front(), -1);
  EXPECT_EQ(sorted.back(), 129);
}

TEST(PhysicsHitTest, RegionQueriesReportEachEntityOnceAndApplyTheRotation) {
  PhysicsWorld w;
  // One entity, three bodies the sphere touches; two bodies of no entity.
  Box(w, vec3{0.f, 0.f, 0.f}, kLAYER_Character, 5, 0.3f);
  Box(w, vec3{0.5f, 0.f, 0.f}, kLAYER_Character, 5, 0.3f);
  Box(w, vec3{-0.5f, 0.f, 0.f}, kLAYER_Character, 5, 0.3f);
  Box(w, vec3{0.f, 0.f, 0.6f}, kLAYER_Character, -1, 0.3f);
  Box(w, vec3{0.f, 0.f, -0.6f}, kLAYER_Character, -1, 0.3f);
  Box(w, vec3{0.f, 4.f, 0.f}, kLAYER_Character, 8, 0.3f);
  w.Step(kStep);
  Array<EntityInfo> out;
  // The two records are entity 5 and -1. Both bodies without an entity share one record, and the
  // box of entity 8 starts at y = 3.7, far beyond the radius of 0.9.
  EXPECT_EQ(w.QuerySphere(out, vec3{0.f, 0.f, 0.f}, 0.9f, kQUERY_Character), 2);
  std::vector<int32_t> entities;
  for (const EntityInfo& e : out) entities.push_back(e.entity);
  std::sort(entities.begin(), entities.end());
  EXPECT_EQ(entities, (std::vector<int32_t>{-1, 5}));

  // A thin bar along x crosses the three bodies of entity 5; turned upright it
  // reaches the box above instead of the two beside.
  btBoxShape bar(btVector3(4.f, 0.05f, 0.05f));
  // Records left in the array count as seen, so without clearing it entity 5 would not be reported
  // afresh.
  out.Clear();
  EXPECT_EQ(w.QueryRegion(&bar, vec3{0.f, 0.f, 0.f}, kNoTurn, out, kQUERY_Character), 1);
  EXPECT_EQ(out[0].entity, 5) << "one record although the bar crosses three of its bodies";
  out.Clear();
  // Sine and cosine of 45 degrees, which makes the quaternion below a turn of 90 degrees about z.
  // The bar then spans y from -4 to 4 and meets the box of entity 8, while the middle box of
  // entity 5 is still in its way.
  const float s = std::sqrt(0.5f);
  EXPECT_EQ(w.QueryRegion(&bar, vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, s, s}, out, kQUERY_Character),
            2);
  entities.clear();
  for (const EntityInfo& e : out) entities.push_back(e.entity);
  std::sort(entities.begin(), entities.end());
  EXPECT_EQ(entities, (std::vector<int32_t>{5, 8}));
}

TEST(PhysicsHitTest, BodyInformationComesFromTheObject) {
  PhysicsWorld w;
  PhysicsBody* fixed = Box(w, vec3{0.f, 0.f, 0.f}, kLAYER_Fixed, 3);
  PhysicsBody* moving = w.CreateBody(new btSphereShape(0.5f), 4.f,
                                     Transform{vec3{5.f, 0.f, 0.f}, kNoTurn}, kLAYER_Debris, 4);
  // The world is not stepped in this test, so neither gravity nor damping touches the velocity and
  // it can be compared exactly.
  moving->SetLinearVelocity(vec3{1.f, 2.f, 3.f});
  EntityInfo info;
  physics::FillHitBodyInfo(fixed->GetBody(), info);
  EXPECT_EQ(info.entity, 3);
  EXPECT_EQ(info.filter, uint32_t(kLAYER_Fixed));
  EXPECT_EQ(info.mass, 0.f);
  EXPECT_EQ(info.velocity.x, 0.f);
  // The same info is used again, so what the fixed body left in it has to be overwritten, and with
  // a null object the entity must go back to -1.
  physics::FillHitBodyInfo(moving->GetBody(), info);
  EXPECT_NEAR(info.mass, 4.f, 1e-5f);
  EXPECT_EQ(info.velocity.z, 3.f);
  physics::FillHitBodyInfo(nullptr, info);
  EXPECT_EQ(info.entity, -1);
  // With no object to ask, the second argument comes back as the surface.
  EXPECT_EQ(physics::GetCollisionObjectSurface(nullptr, kPMT_Wood), kPMT_Wood);
}

TEST(PhysicsHitTest, SurfacesComeFromComponentPartOrTerrain) {
  PhysicsWorld w;
  // A mesh of two subparts, the second with rock in bits 16-23.
  static const float vertices[] = {-5, 0, -5, 5, 0, -5, 5, 0, 5, -5, 0, 5};
  // The two triangles split a square of side 10 along the diagonal x = z. This one covers x > z,
  // where the ray at (2, -4) lands, and the other covers z > x, where (-2, 4) lands. Both are
  // wound so that their normals point up.
  static const int left[] = {0, 2, 1};
  static const int right[] = {0, 3, 2};
  auto* mesh = new physics::KQTriangleIndexVertexArray();
  for (const int* indices : {left, right}) {
    btIndexedMesh part;
    part.m_numTriangles = 1;
    // Bullet keeps these base pointers and does not copy the data, which is why the index and
    // vertex arrays are static.
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(indices);
    part.m_triangleIndexStride = 3 * sizeof(int);
    part.m_numVertices = 4;
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(vertices);
    part.m_vertexStride = 3 * sizeof(float);
    mesh->AddIndexedMesh(part, indices == right ? uint32_t(kPMT_Rock) << 16 : 0u);
  }
  // The shape refers to the mesh without owning it. This owner is declared after the world and
  // frees the mesh first, so the ground body must be destroyed before the test ends.
  std::unique_ptr<physics::KQTriangleIndexVertexArray> meshOwner(mesh);
  PhysicsBody* ground = w.CreateBody(new btBvhTriangleMeshShape(mesh, true), 0.f,
                                     Transform{vec3{0.f, 0.f, 0.f}, kNoTurn}, kLAYER_Fixed, 1);
  // A heightfield far off, flat at 0.
  static float heights[9] = {};
  // Three by three samples one unit apart cover x from 49 to 51. Bullet centres the shape between
  // its lowest and highest height, here -1 and 1, so the flat field lies at y = 0.
  PhysicsBody* field = w.CreateBody(
      new btHeightfieldTerrainShape(3, 3, heights, 1.f, -1.f, 1.f, 1, PHY_FLOAT, false), 0.f,
      Transform{vec3{50.f, 0.f, 0.f}, kNoTurn}, kLAYER_Fixed, 2);
  w.Step(kStep);
  struct Case {
    vec3 at;
    uint8_t component;
    int32_t surface;
  };
  const Case cases[] = {
      {{2.f, 1.f, -4.f}, 0, kPMT_None},            // subpart without a value
      {{-2.f, 1.f, 4.f}, 0, kPMT_Rock},            // subpart value
      {{-2.f, 1.f, 4.f}, kPMT_Metal, kPMT_Metal},  // the component's own wins
      {{50.f, 1.f, 0.f}, 0, kPMT_Dirt},            // terrain outside every tile
  };
  // The records are changed between rays with no step in between, so a hit's surface is worked out
  // from the record as it is at the time of the query.
  for (const Case& c : cases) {
    ground->GetRecord().ownerHasPhysics = true;
    ground->GetRecord().physicalMaterial = c.component;
    field->GetRecord().ownerHasPhysics = true;
    PhysicsHit hit;
    ASSERT_EQ(w.RayCast(kQUERY_Static, c.at, c.at - vec3{0.f, 2.f, 0.f}, &hit, 1), 1) << c.at.x;
    EXPECT_EQ(hit.surfaceType, c.surface) << c.at.x << " " << c.at.z;
  }
  // No terrain was set in this world, and the surface at a point is then dirt too.
  EXPECT_EQ(w.GetSurfaceTypeAt(vec3{0.f, 0.f, 0.f}), kPMT_Dirt);
  w.DestroyBody(ground);
}

TEST(PhysicsHitTest, GroundQueriesAskTheTerrainThenTheRoof) {
  PhysicsWorld w;
  Box(w, vec3{0.f, 0.9f, 0.f}, kLAYER_Fixed, 1, 0.1f);  // roof top at 1.0
  struct Terrain : physics::TerrainAccess {
    vec3 GetPhysicsOrigin() const override { return vec3{0.f, 0.f, 0.f}; }
    int GetPlacementMode() const override { return 2; }
    Answer GetTerrainHeight(vec3 p, float* h) const override {
      // Past x = 10 the height is left unwritten, so the caller must go by the answer and not by
      // the value.
      if (p.x > 10.f) return Answer::kCannotAnswer;
      *h = 0.f;
      return Answer::kAnswered;
    }
    // The normal is of unit length (0.64 + 0.36 = 1) and tilted, so it can be told from a plain up
    // vector. It is written even where the height cannot be answered.
    Answer GetTerrainHeightAndNormal(vec3 p, float* h, vec3* n) const override {
      *n = vec3{0.f, 0.8f, 0.6f};
      return GetTerrainHeight(p, h);
    }
    int GetSurfaceTypeAt(vec3) const override { return kPMT_Grass; }
  } terrain;
  w.SetTerrain(&terrain);
  w.Step(kStep);
  struct Case {
    vec3 point;
    bool ok;
    float height;
  };
  const Case cases[] = {
      {{0.f, 0.0005f, 0.f}, true, 0.f},  // too close to the terrain for a ray
      {{0.f, 1.1f, 0.f}, true, 1.f},     // roof 0.1 below the point
      {{0.f, 0.9f, 0.f}, true, 1.f},     // the ray starts 0.15 above
      {{3.f, 5.f, 0.f}, true, 0.f},      // open terrain
      {{20.f, 5.f, 0.f}, false, 5.f},    // the tile cannot answer
  };
  // The point at 0.9 lies inside the roof box, but a ray starting 0.15 higher, at 1.05, is above
  // the roof's top and still finds 1.0.
  for (const Case& c : cases) {
    // No row expects -99, so a height the call did not write would show. Even the failing row gets
    // one, the point's own height of 5.
    float h = -99.f;
    EXPECT_EQ(w.GetGroundHeight(c.point, &h, false), c.ok) << c.point.x << " " << c.point.y;
    EXPECT_NEAR(h, c.height, 1e-4f) << c.point.x << " " << c.point.y;
  }
  vec3 normal{0.f, 0.f, 0.f};
  float h = 0.f;
  EXPECT_TRUE(w.GetGroundHeightAndNormal(vec3{3.f, 5.f, 0.f}, &normal, &h));
  EXPECT_EQ(normal.z, 0.6f) << "open terrain: the terrain's normal";
  EXPECT_FALSE(w.GetGroundHeightAndNormal(vec3{20.f, 5.f, 0.f}, &normal, &h));
  // The terrain wrote its tilted normal before it declined, so an up vector here shows that the
  // world replaces the normal on failure.
  EXPECT_EQ(normal.y, 1.f);
  // With true the roof is passed over and the terrain's height of 0 is taken.
  EXPECT_EQ(w.GetGroundPosition(vec3{0.f, 3.f, 0.f}, true).y, 0.f);
  EXPECT_EQ(w.GetSurfaceTypeAt(vec3{0.f, 0.f, 0.f}), kPMT_Grass);
  // The terrain is destroyed before the world, so the world must let go of it first.
  w.SetTerrain(nullptr);
}

TEST(PhysicsHitTest, SweepsFindTheNearestOrEveryHit) {
  PhysicsWorld w;
  for (int x : {6, 2, 4}) Box(w, vec3{float(x), 0.f, 0.f}, kLAYER_Fixed, x);
  w.Step(kStep);
  btSphereShape ball(0.25f);
  PhysicsHit hit;
  ASSERT_TRUE(w.LinearCast(kQUERY_All, &ball, vec3{0.f, 0.f, 0.f}, kNoTurn, vec3{10.f, 0.f, 0.f},
                           kNoTurn, &hit));
  EXPECT_EQ(hit.entity, 2);
  // The point is where the ball touches the box, on its face at 1.5, and not the ball's centre,
  // which is then at 1.25.
  EXPECT_NEAR(hit.point.x, 1.5f, 1e-3f);
  // A sweep stores the normal as the direction, unlike a ray, which stores its own vector.
  EXPECT_EQ(hit.direction.x, hit.normal.x);
  Array<PhysicsHit> all;
  ASSERT_EQ(w.LinearCastAll(kQUERY_All, &ball, vec3{0.f, 0.f, 0.f}, kNoTurn, vec3{10.f, 0.f, 0.f},
                            kNoTurn, all),
            3);
  EXPECT_EQ(all[0].entity, 2);
  EXPECT_EQ(all[2].entity, 6);
  EXPECT_FALSE(w.LinearCast(kQUERY_All, &ball, vec3{0.f, 5.f, 0.f}, kNoTurn, vec3{10.f, 5.f, 0.f},
                            kNoTurn, &hit));
}

TEST(PhysicsHitTest, BadQueryInputFindsNothingWithOneLine) {
  PhysicsWorld w;
  // The box sits where the queries aim, so a result of 0 comes from the input being refused and
  // not from an empty place.
  Box(w, vec3{0.f, 0.f, 0.f}, kLAYER_Fixed, 1);
  w.Step(kStep);
  btSphereShape ball(0.25f);
  PhysicsHit hits[2];
  Array<EntityInfo> found;
  Array<PhysicsHit> swept;
  struct Case {
    const char* what;
    // Plain function pointers take lambdas without captures, so what a case needs is passed in as
    // arguments.
    int (*run)(PhysicsWorld&, btSphereShape&, PhysicsHit*, Array<EntityInfo>&, Array<PhysicsHit>&);
  };
  const Case cases[] = {
      {"ray from NaN",
       [](PhysicsWorld& w, btSphereShape&, PhysicsHit* h, Array<EntityInfo>&, Array<PhysicsHit>&) {
         return w.RayCast(kQUERY_All, vec3{kNaN, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, h, 2);
       }},
      {"ray to infinity",
       [](PhysicsWorld& w, btSphereShape&, PhysicsHit* h, Array<EntityInfo>&, Array<PhysicsHit>&) {
         return w.RayCast(kQUERY_All, vec3{0.f, 5.f, 0.f}, vec3{0.f, -kInf, 0.f}, h, 2);
       }},
      {"negative count",
       [](PhysicsWorld& w, btSphereShape&, PhysicsHit* h, Array<EntityInfo>&, Array<PhysicsHit>&) {
         return w.RayCast(kQUERY_All, vec3{0.f, 5.f, 0.f}, vec3{0.f, -5.f, 0.f}, h, -1);
       }},
      {"sphere of radius 0",
       [](PhysicsWorld& w, btSphereShape&, PhysicsHit*, Array<EntityInfo>& f, Array<PhysicsHit>&) {
         return w.QuerySphere(f, vec3{0.f, 0.f, 0.f}, 0.f, kQUERY_All);
       }},
      {"sphere at NaN",
       [](PhysicsWorld& w, btSphereShape&, PhysicsHit*, Array<EntityInfo>& f, Array<PhysicsHit>&) {
         return w.QuerySphere(f, vec3{0.f, kNaN, 0.f}, 1.f, kQUERY_All);
       }},
      {"region turned by NaN",
       [](PhysicsWorld& w, btSphereShape& b, PhysicsHit*, Array<EntityInfo>& f,
          Array<PhysicsHit>&) {
         return w.QueryRegion(&b, vec3{0.f, 0.f, 0.f}, quat{kNaN, 0.f, 0.f, 1.f}, f, kQUERY_All);
       }},
      {"sweep to NaN",
       [](PhysicsWorld& w, btSphereShape& b, PhysicsHit*, Array<EntityInfo>&,
          Array<PhysicsHit>& s) {
         return w.LinearCastAll(kQUERY_All, &b, vec3{0.f, 5.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f},
                                vec3{0.f, kNaN, 0.f}, quat{0.f, 0.f, 0.f, 1.f}, s);
       }},
  };
  for (const Case& c : cases) {
    // A new capture for each case starts the count at zero, so a refusal has to log exactly one
    // line.
    LogCapture log;
    EXPECT_EQ(c.run(w, ball, hits, found, swept), 0) << c.what;
    EXPECT_EQ(log.Count(), 1u) << c.what;
    for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Phys);
  }
  LogCapture log;
  float h = 0.f;
  EXPECT_FALSE(w.GetGroundHeight(vec3{kNaN, 0.f, 0.f}, &h, false));
  // The height is written even on refusal and must not pass the NaN on to the caller.
  EXPECT_TRUE(std::isfinite(h));
  EXPECT_EQ(log.Count(), 1u);
}

}  // namespace physics_hit_test
