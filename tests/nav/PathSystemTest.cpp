/*
 * Checks PathSystem's point queries against a small hand-built tile: whether a point is clear, and
 * the searches for a clear point along a line or on rings around a centre. OneTile registers the
 * tile in the global table and, when destroyed, restores the table and the PathSystem settings
 * that the tests change. Expected positions follow from one fact, that the ground is blocked for x
 * below 8. The tried-point counter and the trace callback show which candidates were tested, as
 * well as the answer.
 */
#include "nav/PathSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "NavTileTestSupport.h"
#include "nav/NavTileTable.h"

namespace {

// One tile of 2 x 2 patches at the world's origin; cells of x below 8 are blocked.
struct OneTile {
  // The table is given a raw pointer to this tile. The destructor body clears the table before
  // members are destroyed, so the tile outlives its registration.
  std::unique_ptr<NavTile> tile;
  OneTile() {
    NavTileTable& table = NavTileTable::Get();
    table.SetGrid({0.f, 0.f, 0.f}, {64.f, 0.f, 64.f}, 0, 0, 0, 0);
    tile.reset(MakeTestTile(NavTileTable::SlotOf(0, 0), 64, 64));
    TestCells west, east;
    west.Set(0, 0, 7, 31, 30);
    // b % 2 is the x index and b / 2 the z index, so patches 0 and 2 get the blocked strip and 1
    // and 3 stay open. The strip therefore runs the full depth of the tile.
    for (int b = 0; b < 4; ++b) tile->AddTerrainPatch(b % 2, b / 2, (b % 2 ? east : west).bytes);
    table.RegisterTile(tile.get(), 0, 0, vec3{0.f, 0.f, 0.f});
  }
  ~OneTile() {
    NavTileTable::Get().Clear();
    // Both settings belong to the singleton, and the trace points at a test's local variable, so
    // neither may survive into the next test.
    PathSystem::Get().SetDisabled(false);
    PathSystem::Get().SetNearTrace(nullptr, nullptr);
  }
};

TEST(PathSystem, ClearAtFollowsTheCells) {
  OneTile world;
  const PathSystem& paths = PathSystem::Get();
  EXPECT_FALSE(paths.IsClearAt({4.5f, 0.f, 4.5f}, 0.f));
  EXPECT_TRUE(paths.IsClearAt({20.5f, 0.f, 4.5f}, 0.f));
  EXPECT_FALSE(paths.IsClearAt({-0.5f, 0.f, 4.5f}, 0.f)) << "no tile";
  vec3 stop;
  int32_t cost = 0;
  EXPECT_FALSE(paths.WalkStraight({1.f, 0.f, 1.f}, {-5.f, 0.f, 1.f}, nullptr, &cost, &stop, false));
  // The walk fails as it leaves the tile, and stop still receives the requested end point.
  EXPECT_EQ(stop.x, -5.f);
}

TEST(PathSystem, AlongTestsPointsAStepApart) {
  OneTile world;
  const PathSystem& paths = PathSystem::Get();
  struct Case {
    const char* name;
    vec3 from, towards;
    float step;
    bool found;
    float x;
    uint32_t tested;
  } cases[] = {
      {"reaches the open ground", {0.5f, 0.f, 4.5f}, {20.5f, 0.f, 4.5f}, 2.f, true, 8.5f, 5},
      {"step past the distance", {0.5f, 0.f, 4.5f}, {10.5f, 0.f, 4.5f}, 50.f, false, 0.f, 1},
      {"step of 0", {0.5f, 0.f, 4.5f}, {20.5f, 0.f, 4.5f}, 0.f, false, 0.f, 1},
      {"negative step", {0.5f, 0.f, 4.5f}, {20.5f, 0.f, 4.5f}, -1.f, false, 0.f, 1},
      {"no length", {0.5f, 0.f, 4.5f}, {0.5f, 0.f, 4.5f}, 1.f, false, 0.f, 1},
      {"clear start", {12.5f, 0.f, 4.5f}, {12.5f, 0.f, 4.5f}, 0.f, true, 12.5f, 1},
      {"not finite", {0.5f, 0.f, 4.5f}, {NAN, 0.f, 4.5f}, 1.f, false, 0.f, 0},
  };
  // The start is tested first, then points one step apart. From 0.5 in steps of 2, the points 0.5,
  // 2.5, 4.5 and 6.5 are blocked and 8.5 is clear, which makes 5 tests. A step that is not
  // positive, or longer than the distance, leaves the start alone; a point that is not finite is
  // refused before any test.
  for (const Case& c : cases) {
    vec3 out{-1.f, -1.f, -1.f};
    EXPECT_EQ(paths.FindClearPointAlong(c.towards, c.from, &out, 0.f, c.step), c.found) << c.name;
    if (c.found) {
      EXPECT_FLOAT_EQ(out.x, c.x) << c.name;
    }
    EXPECT_EQ(paths.GetAlongTested(), c.tested) << c.name;
  }
}

struct Tried {
  std::vector<float> rings, angles;
};
// Runs once for each candidate, so the length of either list is the number of points tried.
void Record(void* user, float ring, float angle, bool) {
  static_cast<Tried*>(user)->rings.push_back(ring);
  static_cast<Tried*>(user)->angles.push_back(angle);
}

TEST(PathSystem, NearTriesAnglesBothWaysOnEachRing) {
  OneTile world;
  PathSystem& paths = PathSystem::Get();
  Tried tried;
  paths.SetNearTrace(&Record, &tried);
  vec3 out;
  // Deep inside the blocked strip: nothing within rings 0.5 to 2 is clear.
  EXPECT_FALSE(paths.FindClearPointNear({1.f, 0.f, 0.f}, {3.5f, 0.f, 10.5f}, &out, 0.f, 0.5f, 2.f,
                                        90.f, 0.f, 180.f));
  EXPECT_EQ(out.x, 3.5f);
  const std::vector<float> ring = {0.f, 90.f, -90.f, 180.f, -180.f};
  // Rings double from 0.5 to 1 to 2, with five angles on each, which makes 15. Both 180 and -180
  // are tried although they name the same direction.
  ASSERT_EQ(tried.angles.size(), 15u);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(tried.angles[i], ring[i % 5]) << i;
  EXPECT_EQ(tried.rings.front(), 0.5f);
  EXPECT_EQ(tried.rings[5], 1.f);
  EXPECT_EQ(tried.rings[10], 2.f);

  // Assigned in place because the system still holds the address of this object.
  tried = Tried{};
  EXPECT_FALSE(paths.FindClearPointNear({1.f, 0.f, 0.f}, {3.5f, 0.f, 10.5f}, &out, 0.f, 1.f, 1.f,
                                        0.f, 0.f, 180.f));
  EXPECT_EQ(tried.angles, std::vector<float>{0.f}) << "an angle step of 0 tries angle 0 alone";

  // Turning +90 from +x faces -z... and the first clear candidate at a height
  // within the tolerance is the answer.
  tried = Tried{};
  EXPECT_TRUE(paths.FindClearPointNear({1.f, 0.f, 0.f}, {6.5f, 0.f, 10.5f}, &out, 0.f, 4.f, 8.f,
                                       90.f, 1.f, 180.f));
  // The first candidate lies straight ahead on the ring of 4: 6.5 + 4 = 10.5, past the strip, so
  // the search ends after one try.
  EXPECT_FLOAT_EQ(out.x, 10.5f);
  EXPECT_EQ(tried.angles.size(), 1u);
  EXPECT_FALSE(paths.FindClearPointNear({NAN, 0.f, 0.f}, {6.5f, 0.f, 10.5f}, &out, 0.f, 4.f, 8.f,
                                        90.f, 1.f, 180.f));
}

TEST(PathSystem, DisabledEveryPointIsClear) {
  OneTile world;
  PathSystem& paths = PathSystem::Get();
  paths.SetDisabled(true);
  EXPECT_TRUE(paths.IsClearAt({4.5f, 0.f, 4.5f}, 3.f));
  EXPECT_TRUE(paths.IsClearAt({-100.f, 0.f, 4.5f}, 3.f));
  vec3 out;
  EXPECT_TRUE(paths.FindClearPointAlong({20.f, 0.f, 0.f}, {1.f, 0.f, 1.f}, &out, 0.f, 1.f));
  EXPECT_EQ(out.x, 1.f);
  EXPECT_TRUE(paths.FindClearPointNear({1.f, 0.f, 0.f}, {3.5f, 0.f, 10.5f}, &out, 0.f, 1.f, 1.f,
                                       90.f, 1.f, 180.f));
  // The first candidate, 3.5 + 1 = 4.5, is taken although it lies inside the blocked strip.
  EXPECT_FLOAT_EQ(out.x, 4.5f);
}

}  // namespace
