/*
 * Rebuilds terrain patches against a physics world and checks the class, slope and protection that
 * each cell ends up with. A test first puts the heightfield, boxes, stored blocks or a mesh in
 * place, then rebuilds, then reads cells back, so anything that should count has to be there
 * before the rebuild. Ground and obstacles decide which cells are blocked, thin leftovers are
 * removed, and the remaining cells get their distance to the nearest block. The last test links
 * two tiles through the global table and follows that distance across their border.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "NavTileTestSupport.h"
#include "nav/NavMeshGraph.h"
#include "NavSource.h"
#include "nav/NavTileTable.h"
#include "nav/PathingRayHitCollector.h"
#include "physics/BulletHeaders.h"
#include "physics/PhysicsWorld.h"
#include "physics/StitchedHeightfield.h"

namespace {

// A tile of one patch (32 x 32) at the origin, with a Bullet world that boxes
// can be put into and an optional heightfield.
struct OnePatch {
  std::unique_ptr<NavTile> tile{MakeTestTile(0, 32, 32)};
  physics::PhysicsWorld world{vec3{-64.f, -600.f, -64.f}, vec3{96.f, 600.f, 96.f}, false};
  physics::HeightfieldSamples samples;
  NavHeightfield heightfield;
  TerrainPatch* patch = nullptr;

  OnePatch() {
    TestCells cells;
    patch = tile->AddTerrainPatch(0, 0, cells.bytes);
    tile->Place(vec3{0.f, 0.f, 0.f}, 0, 0, vec2{0.f, 0.f});
  }
  // Height of sample (x, z) given by f, 33 x 33 samples.
  template <class F>
  void Heights(float scale, F f) {
    // 32 cells need 33 samples a side, one on each cell edge. They are stored with x running
    // fastest, and a height is the sample times the scale.
    samples.width = samples.length = 33;
    samples.samples.Clear();
    for (int z = 0; z < 33; ++z)
      for (int x = 0; x < 33; ++x) samples.samples.Add(int16_t(f(x, z)));
    heightfield.samples = &samples;
    // The tile is handed the address of the heightfield, which in turn points to the samples. Both
    // are therefore members that last beyond this call.
    heightfield.heightScale = scale;
    tile->SetHeightfield(&heightfield);
  }
  void Box(vec3 lo, vec3 hi, int32_t owner = -1) {
    // Bullet takes half extents around a centre: a box from (10, 0, 10) to (11, 4.9, 11) becomes
    // half (0.5, 2.45, 0.5) at (10.5, 2.45, 10.5).
    const vec3 half = (hi - lo) * 0.5f;
    auto* shape = new btBoxShape(btVector3(half.x, half.y, half.z));
    shape->setMargin(0.f);
    world.CreateBody(shape, 0.f, Transform{(lo + hi) * 0.5f, quat::kIdentity}, 0, owner);
  }
  TerrainGraph* Graph() { return patch->GetTerrainGraph(); }
  uint8_t Cell(int column, int row) { return Graph()->GetCell(uint32_t(row * 32 + column)); }
  NavTile::RebuildStats Rebuild() {
    Array<uint32_t> ids(kMem_Container);
    ids.Add(patch->GetId());
    NavTile::RebuildStats stats;
    tile->RebuildPatches(ids, &world, &stats);
    return stats;
  }
};

TEST(NavTileRebuild, SlopeClassesFromTheHeightfield) {
  // A rise of 0.5773503 is the tangent of 30 degrees. Rounded, samples 16 and 17 are 591 and 628,
  // a rise of 37 / 64 = 0.578, just over the limit for slope 1. A rise of 1 is still passable at
  // slope 3, while 1.05, about 46 degrees, is blocked.
  struct Case {
    const char* name;
    float rise;  // per sample along x
    int slope;
    bool blocked;
  } cases[] = {{"flat", 0.f, 0, false},
               {"gentle", 0.25f, 0, false},
               {"30 degrees", 0.5773503f, 1, false},
               {"45 degrees", 1.f, 3, false},
               {"steeper", 1.05f, 0, true}};
  for (const Case& c : cases) {
    OnePatch p;
    // Scale 1/64: a rise of r a sample is 64 r sample units.
    p.Heights(1.f / 64.f, [&](int x, int) { return std::lround(64.f * c.rise * float(x)); });
    p.Rebuild();
    const uint8_t cell = p.Cell(16, 16);
    EXPECT_EQ(TerrainGraph::ClassOf(cell) >= 30, c.blocked) << c.name;
    if (!c.blocked) {
      EXPECT_EQ(TerrainGraph::SlopeOf(cell), c.slope) << c.name;
    }
  }
}

TEST(NavTileRebuild, LowGroundAndStoredBlocks) {
  OnePatch p;
  p.Heights(1.f, [](int x, int) { return x < 8 ? -10 : 0; });
  p.world.SetMinimumPathHeight(-4.f);
  // The stored block is 31 while a box leaves 30, so the check below can tell a kept value from a
  // newly made one.
  p.Graph()->MutableCells()[20 * 32 + 20] = 31;
  p.Rebuild();
  EXPECT_GE(TerrainGraph::ClassOf(p.Cell(2, 5)), 30) << "below the minimum height";
  EXPECT_EQ(TerrainGraph::ClassOf(p.Cell(20, 20)), 31) << "stored blocks stay";
  EXPECT_LT(TerrainGraph::ClassOf(p.Cell(25, 5)), 30);
}

TEST(NavTileRebuild, BoxesBlockCellsUnderThemOnly) {
  OnePatch p;
  p.Box({10.f, 0.f, 10.f}, {11.f, 4.9f, 11.f});
  p.Box({20.f, 5.1f, 20.f}, {21.f, 6.1f, 21.f});
  // Wholly under the ground: (4, 24) keeps its distance to (10, 10), 13.
  p.Box({4.f, -3.f, 24.f}, {5.f, -1.f, 25.f});
  p.Box({25.f, -1.f, 4.f}, {26.f, 1.f, 5.f});  // the centre inside it
  const NavTile::RebuildStats stats = p.Rebuild();
  EXPECT_EQ(stats.rebuilt, 1u);
  // With a single patch there is no neighbour to reset, and the distances are spread over this
  // patch alone.
  EXPECT_EQ(stats.reset, 0u);
  EXPECT_EQ(stats.spread, 1u);
  // A free cell's class is the larger of its column and row offsets to the nearest blocked cell,
  // minus 1: (13, 13) is 3 from (10, 10) and gets 2. The patch edge does not count as a block, or
  // (4, 24), four columns from it, could not reach 13.
  struct Case {
    int column, row, cls;
  } cases[] = {{10, 10, 30}, {11, 10, 0}, {12, 10, 1}, {11, 11, 0},
               {13, 13, 2},  {9, 9, 0},   {4, 24, 13}, {25, 4, 30}};
  for (const Case& c : cases)
    EXPECT_EQ(TerrainGraph::ClassOf(p.Cell(c.column, c.row)), c.cls) << c.column << "," << c.row;
  EXPECT_LT(TerrainGraph::ClassOf(p.Cell(20, 20)), 30) << "an underside 5.1 above passes";
}

// The hook is a plain function pointer and cannot capture anything, so the test switches it
// through a global.
bool g_ignoreOwner7 = false;
bool IgnoreSeven(int32_t entity) { return g_ignoreOwner7 && entity == 7; }

TEST(NavTileRebuild, TheWorldsHookDecidesWhichEntitiesObstruct) {
  KQAllPathingRayHitCollector::SetEntityTest(&IgnoreSeven);
  for (bool ignored : {false, true}) {
    g_ignoreOwner7 = ignored;
    OnePatch p;
    p.Box({10.f, 0.f, 10.f}, {11.f, 2.f, 11.f}, 7);
    p.Rebuild();
    EXPECT_EQ(TerrainGraph::ClassOf(p.Cell(10, 10)) >= 30, !ignored) << ignored;
  }
  // The hook is shared by the whole process and would go on filtering in later tests if it were
  // left set.
  KQAllPathingRayHitCollector::SetEntityTest(nullptr);
}

TEST(NavTileRebuild, ThinCellsGoButNotOnTheBorder) {
  // A cell is thinned when fewer than two of its four side neighbours are passable. (0, 5) has
  // just (1, 5) and would go if it were not on the border.
  OnePatch p;
  // A one-cell corridor along row 5 between walls, reaching column 0.
  p.Box({0.f, 0.f, 4.f}, {31.f, 2.f, 5.f});
  p.Box({0.f, 0.f, 6.f}, {31.f, 2.f, 7.f});
  // A lone cell walled in on three sides.
  p.Box({14.f, 0.f, 14.f}, {15.f, 2.f, 17.f});
  // Together the three boxes leave (15, 15) open toward (15, 14) alone. Cells change while they
  // are being visited, so the order of the rows affects the result.
  p.Box({16.f, 0.f, 14.f}, {17.f, 2.f, 17.f});
  p.Box({15.f, 0.f, 16.f}, {16.f, 2.f, 17.f});
  p.Rebuild();
  EXPECT_LT(TerrainGraph::ClassOf(p.Cell(0, 5)), 30) << "column 0 is never thinned";
  EXPECT_LT(TerrainGraph::ClassOf(p.Cell(5, 5)), 30) << "two neighbours in the corridor";
  EXPECT_EQ(TerrainGraph::ClassOf(p.Cell(15, 15)), 30) << "one passable neighbour";
  EXPECT_LT(TerrainGraph::ClassOf(p.Cell(15, 14)), 30)
      << "visited before the cell beyond it was thinned: two neighbours then";
}

TEST(NavTileRebuild, OwnMeshJunctionsStayProtected) {
  OnePatch p;
  // A flat square mesh over x 4..12, z 4..12 whose every boundary side is open.
  NavMeshSource source;
  // The corners are relative to the origin set below, which moves the square's west side to x 4,
  // the edge of column 4.
  source.positions = {{0.f, 0.f, 0.f}, {8.f, 0.f, 0.f}, {8.f, 0.f, 8.f}, {0.f, 0.f, 8.f}};
  source.indices = {0, 1, 2, 0, 2, 3};
  NavMeshBuildOptions options;
  options.name = "Square";
  options.origin = {4.f, 0.f, 4.f};
  options.hasOpenHeight = true;
  auto* graph = new NavMeshGraph();
  std::string error;
  ASSERT_TRUE(BuildNavMesh(source, options, graph, &error)) << error;
  p.tile->AddNavMeshPatch(graph);
  // A box right over the junction line: protection wins over the ray.
  p.Box({4.f, 0.f, 8.f}, {5.f, 1.f, 9.f});
  p.Rebuild();
  const uint8_t junction = p.Cell(4, 8);
  EXPECT_TRUE(TerrainGraph::IsProtected(junction));
  EXPECT_EQ(TerrainGraph::ClassOf(junction), 29) << "protected cells get no clearance class";
  EXPECT_FALSE(TerrainGraph::IsProtected(p.Cell(8, 8))) << "inside the square";
}

// Two tiles of 2 x 1 patches side by side, rebuilt one patch at a time.
TEST(NavTileRebuild, UpdatesReachAcrossTheTileBorder) {
  NavTileTable& table = NavTileTable::Get();
  table.SetGrid({0.f, 0.f, 0.f}, {64.f, 0.f, 32.f}, 0, 1, 0, 0);
  std::unique_ptr<NavTile> a(MakeTestTile(NavTileTable::SlotOf(0, 0), 64, 32));
  std::unique_ptr<NavTile> b(MakeTestTile(NavTileTable::SlotOf(1, 0), 64, 32));
  TestCells open;
  // Both tiles are registered before either looks up its neighbours, because the first one handled
  // could not find the second otherwise.
  for (NavTile* t : {a.get(), b.get()}) {
    t->AddTerrainPatch(0, 0, open.bytes);
    t->AddTerrainPatch(1, 0, open.bytes);
  }
  table.RegisterTile(a.get(), 0, 0, vec3{0.f, 0.f, 0.f});
  table.RegisterTile(b.get(), 1, 0, vec3{64.f, 0.f, 0.f});
  table.SuspendHighLevelGraph();
  for (NavTile* t : {a.get(), b.get()}) {
    table.EnterNeighbours(t);
    t->Link();
  }
  table.ResumeHighLevelGraph();
  physics::PhysicsWorld world(vec3{-64.f, -600.f, -64.f}, vec3{192.f, 600.f, 96.f}, false);
  auto* shape = new btBoxShape(btVector3(0.5f, 1.f, 0.5f));
  // The box covers x 63 to 64 and z 10 to 11: column 31, row 10 of the first tile's second patch,
  // right at the border.
  world.CreateBody(shape, 0.f, Transform{{63.5f, 1.f, 10.5f}, quat::kIdentity}, 0, -1);

  Array<uint32_t> ids(kMem_Container);
  ids.Add(a->GridEntry(1, 0)->GetId());
  NavTile::RebuildStats stats;
  a->RebuildPatches(ids, &world, &stats);
  EXPECT_EQ(stats.rebuilt, 1u);
  EXPECT_EQ(stats.reset, 2u) << "its western neighbour and the next tile's first patch";
  // The rebuilt patch and the two reset ones all take part in spreading the distances.
  EXPECT_EQ(stats.spread, 3u);
  const TerrainGraph* across = static_cast<TerrainPatch*>(b->GridEntry(0, 0))->GetTerrainGraph();
  EXPECT_EQ(TerrainGraph::ClassOf(across->GetCell(10 * 32 + 0)), 0) << "spread into the next tile";
  // Counted from the blocked column 31, this column is 2 away, which gives class 1. The next cell
  // is 3 columns and 1 row away, so the larger offset gives 2.
  EXPECT_EQ(TerrainGraph::ClassOf(across->GetCell(10 * 32 + 1)), 1);
  EXPECT_EQ(TerrainGraph::ClassOf(across->GetCell(11 * 32 + 2)), 2);
  // The border between the tiles has two runs around the blocked cell, each an
  // exit pair linked across; one run toward the western neighbour.
  EXPECT_EQ(a->GridEntry(1, 0)->GetExits().Count(), 3u);
  EXPECT_EQ(b->GetLinkedExitCount(), 2u);
  const uint32_t first = navid::LocalOf(a->GridEntry(0, 0)->GetExits()[0]);
  const uint32_t next = navid::LocalOf(a->GridEntry(1, 0)->GetExits()[0]);
  EXPECT_LT(first, next) << "slots follow ascending patch ids";
  // The table outlives this test and the two tiles do not, so it must drop them before they are
  // destroyed.
  table.Clear();
}

}  // namespace
