/*
 * Checks a 32 by 32 patch of terrain cells as a navigation graph: its edges, point lookup,
 * heights, clearance, costs, straight walks, debug image and hash. Most tests build a
 * TerrainPatchCells filled with one open class, change single bytes through At and query the
 * graph, which reads that same array, so an edit counts from the next call. A cell byte combines a
 * clearance class with slope bits and a protected bit; classes 30 and 31 are impassable. Place has
 * to follow construction, as it ties the patch to the world grid that point lookups use.
 */
#include "nav/TerrainGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "nav/NavGraphCostModifier.h"
#include "physics/StitchedHeightfield.h"

namespace {

constexpr uint8_t kOpen = 29;

// A patch of class-29 cells at the world's origin, placed at cell (0, 0).
struct TerrainPatchCells {
  // The graph reads this array in place, so the object must stay where it was built: a copy's
  // graph would still look at the first object's cells.
  uint8_t cells[1024];
  TerrainGraph graph;
  explicit TerrainPatchCells(uint8_t fill = kOpen) : graph(cells, 0, 0, vec3{0.f, 0.f, 0.f}) {
    // The graph gets the array before it is filled, which works because nothing is queried until
    // the constructor is done.
    memset(cells, fill, sizeof cells);
    graph.Place(0, 0, vec2{0.f, 0.f});
  }
  uint8_t& At(int column, int row) { return cells[row * 32 + column]; }
};

vec3 Centre(int column, int row) { return vec3{column + 0.5f, 0.f, row + 0.5f}; }

TEST(TerrainGraph, EdgesStopAtThePatchBorder) {
  TerrainPatchCells p;
  // In order: towards lower rows, higher columns, higher rows, lower columns. Cell 0 is a corner
  // and keeps the middle two; cell 64 is column 0 of row 2 and lacks just the last.
  struct Case {
    uint32_t cell;
    bool edges[4];
  } cases[] = {{0, {false, true, true, false}},   {31, {false, false, true, true}},
               {992, {true, true, false, false}}, {1023, {true, false, false, true}},
               {33, {true, true, true, true}},    {64, {true, true, true, false}}};
  for (const Case& c : cases)
    for (uint32_t d = 0; d < 4; ++d)
      EXPECT_EQ(p.graph.HasEdge(c.cell, d), c.edges[d]) << c.cell << " " << d;
  EXPECT_EQ(p.graph.GetNeighbour(33, 0), 1u);
  EXPECT_EQ(p.graph.GetNeighbour(33, 1), 34u);
  EXPECT_EQ(p.graph.GetNeighbour(33, 2), 65u);
  EXPECT_EQ(p.graph.GetNeighbour(33, 3), 32u);
}

TEST(TerrainGraph, PointsFindTheirCellsOnlyInsideThePatch) {
  uint8_t cells[1024];
  memset(cells, kOpen, sizeof cells);
  // Block (1, 2) of a tile at (100, 0, 200); its first world cell is (132, 264)
  // counted from a grid origin at (-0.25, 0.75).
  TerrainGraph graph(cells, 1, 2, vec3{100.f, 5.f, 200.f});
  graph.Place(132, 264, vec2{-0.25f, 0.75f});
  // The origin is the tile's corner plus 32 units a block, 100 + 32 and 200 + 64. The grid origin
  // given to Place does not move it.
  EXPECT_EQ(graph.GetOrigin(), (vec3{132.f, 5.f, 264.f}));
  // Lookup goes by the placed grid: the patch starts at x = 132 - 0.25 = 131.75, which is inside,
  // and ends at 163.75, which is not. For x = 140 the column is 8.25 cut to 8, for z = 270 the row
  // is 5.25 cut to 5. NaN and huge values count as outside.
  struct Case {
    float x, z;
    bool inside;
    uint32_t cell;
  } cases[] = {{131.75f, 264.75f, true, 0},      {131.7f, 264.75f, false, 0},
               {163.7f, 296.7f, true, 1023},     {163.75f, 296.75f, false, 0},
               {140.f, 270.f, true, 5 * 32 + 8}, {NAN, 270.f, false, 0},
               {1e30f, 270.f, false, 0},         {-1e30f, -1e30f, false, 0}};
  for (const Case& c : cases) {
    // A value that is no cell of the patch, so a lookup that reports success without writing is
    // noticed.
    uint32_t cell = 7777;
    EXPECT_EQ(graph.GetNodeAt2D(c.x, c.z, &cell), c.inside) << c.x << " " << c.z;
    if (c.inside) {
      EXPECT_EQ(cell, c.cell);
    }
    EXPECT_EQ(graph.GetNodeAtPoint(vec3{c.x, 0.f, c.z}), c.inside ? c.cell : TerrainGraph::kNoNode);
  }
}

TEST(TerrainGraph, NodeGeometry) {
  TerrainPatchCells p;
  EXPECT_EQ(p.graph.GetNodePosition(33), (vec3{1.5f, 0.f, 1.5f}));
  // A cell reaches slightly past its half width of 0.5: 0.514 is in and 0.516 is out. Height plays
  // no part, as y = 9 shows.
  EXPECT_TRUE(p.graph.NodeContains(33, vec3{1.5f + 0.514f, 9.f, 1.5f - 0.514f}));
  EXPECT_FALSE(p.graph.NodeContains(33, vec3{1.5f + 0.516f, 0.f, 1.5f}));
  // Heights come from the tile's samples at (cell offset + column, + row).
  physics::HeightfieldSamples samples;
  samples.width = 64;
  samples.length = 64;
  samples.samples.Resize(64 * 64);
  // Each sample encodes its own column and row, so a wrong offset or swapped axes changes the
  // result. The largest, 6363, fits in 16 bits.
  for (uint32_t i = 0; i < 64 * 64; ++i) samples.samples[i] = int16_t(i % 64 + (i / 64) * 100);
  const NavHeightfield heightfield{&samples, 0.5f};
  uint8_t cells[1024];
  memset(cells, kOpen, sizeof cells);
  TerrainGraph graph(cells, 1, 1, vec3{0.f, 10.f, 0.f});
  graph.SetHeightfield(&heightfield);
  // Column 35 and row 34 of the tile give 3435, halved by the scale to 1717.5. GetHeight leaves
  // out the patch's own y of 10, which GetNodePosition adds.
  const float expected = float((32 + 3) + (32 + 2) * 100) * 0.5f;
  EXPECT_FLOAT_EQ(graph.GetHeight(2 * 32 + 3, vec3::kZero), expected);
  EXPECT_FLOAT_EQ(graph.GetNodePosition(2 * 32 + 3).y, 10.f + expected);
  vec3 projected;
  // The point passed in has no influence: the answer is the cell's own position.
  EXPECT_EQ(graph.ProjectOntoNode(&projected, 2 * 32 + 3, vec3{99, 99, 99}),
            graph.GetNodePosition(2 * 32 + 3));
}

TEST(TerrainGraph, ClearanceAndCosts) {
  TerrainPatchCells p;
  // Row 0 holds its column number as its class, so column and class can be read as one in the
  // cases below.
  for (int c = 0; c < 30; ++c) p.At(c, 0) = uint8_t(c);
  p.At(30, 0) = 30;
  p.At(31, 0) = 31 | TerrainGraph::kProtected;
  p.At(5, 1) = 2 | 3 << TerrainGraph::kSlopeShift;
  // A cell is clear when its class is at least the radius: 2 fails for 2.1, 3 passes, and 29
  // passes for 29 but not for 40. Class 30 fails even at radius 0, while the protected bit makes a
  // 31 clear. NaN and negative radii pass.
  struct Clear {
    int column, row;
    float radius;
    bool clear;
  } clears[] = {{2, 0, 2.1f, false}, {3, 0, 2.1f, true},   {30, 0, 0.f, false}, {31, 0, 9.f, true},
                {29, 0, 29.f, true}, {29, 0, 40.f, false}, {28, 0, NAN, true},  {0, 0, -3.f, true}};
  for (const Clear& c : clears)
    EXPECT_EQ(p.graph.IsClearAt(Centre(c.column, c.row), c.radius, uint32_t(c.row * 32 + c.column)),
              c.clear)
        << c.column << " " << c.radius;
  EXPECT_EQ(p.graph.GetWallDistance(5, vec3::kZero), 5.f);
  EXPECT_EQ(p.graph.GetWallDistance(30, vec3::kZero), 0.f);
  EXPECT_FALSE(p.graph.IsNodeValid(30));
  EXPECT_TRUE(p.graph.IsNodeValid(29));
  // Slope class 3 and class 2 under the default modifier.
  EXPECT_EQ(p.graph.GetNodeCost(32 + 5), 131072 + 73728);
  EXPECT_EQ(p.graph.GetNodeCost(0), 131072);
  // The protected bit does not make class 31 passable: columns 30 and 31 are both left out of the
  // 1024.
  EXPECT_EQ(p.graph.CountPassableCells(), 1022);
  EXPECT_TRUE(p.graph.IsClearAtPoint(Centre(3, 0), 2.1f));
  EXPECT_FALSE(p.graph.IsClearAtPoint(vec3{-3.f, 0.f, 0.5f}, 0.f));
}

TEST(TerrainGraph, BlockingSparesProtectedAndBlockedCells) {
  TerrainPatchCells p;
  const uint8_t sloped = 4 | 2 << TerrainGraph::kSlopeShift;
  p.At(1, 0) = sloped;
  p.At(2, 0) = 4 | TerrainGraph::kProtected;
  p.At(3, 0) = 31;
  EXPECT_EQ(p.graph.CountPassableCells(), 1023);
  for (uint32_t cell : {1u, 2u, 3u}) p.graph.BlockCell(cell);
  // Blocking replaces the class by 30 and keeps the slope bits.
  EXPECT_EQ(p.At(1, 0), 30 | 2 << TerrainGraph::kSlopeShift);
  EXPECT_EQ(p.At(2, 0), 4 | TerrainGraph::kProtected);
  EXPECT_EQ(p.At(3, 0), 31);
  // One fewer than before, for cell 1 alone: the protected cell stays passable and the 31 was not
  // counted to begin with.
  EXPECT_EQ(p.graph.CountPassableCells(), 1022);
}

TEST(TerrainGraph, WallVectorPointsTowardsLowerClearance) {
  TerrainPatchCells p;
  // Equal clearance on every side cancels out, and a zero vector is reported as false.
  EXPECT_FALSE([&] {
    int32_t d;
    vec2 v;
    return p.graph.GetWallVector(vec3::kZero, 500, &d, &v);
  }());
  // A column of class 0 to the east of cell (10, 10); classes count modulo 30.
  for (int row = 9; row <= 11; ++row) p.At(11, row) = 0;
  p.At(9, 9) = 30;  // reads as 0
  int32_t distance = -1;
  vec2 v{0, 0};
  ASSERT_TRUE(p.graph.GetWallVector(vec3::kZero, 10 * 32 + 10, &distance, &v));
  // The distance is the cell's own class, not a neighbour's.
  EXPECT_EQ(distance, kOpen);
  // W: 2 x 29 + NW 0 + SW 29 - E side 0; N: 2 x 29 + NW 0 + NE 0 - 2 x 29 - SW 29 - SE 0.
  EXPECT_EQ(v, (vec2{float(2 * 29 + 0 + 29), float(2 * 29 + 0 + 0 - 2 * 29 - 29 - 0)}));
  // Past the patch edge there is no neighbour: those count 0.
  ASSERT_TRUE(p.graph.GetWallVector(vec3::kZero, 0, &distance, &v));
  // The sums are (-87, -87), pointing out of the patch at its corner, because the missing
  // neighbours count as the lowest clearance.
  EXPECT_EQ(v, (vec2{float(-2 * 29 - 29), float(-2 * 29 - 29)}));
  p.At(4, 4) = 30;
  EXPECT_FALSE(p.graph.GetWallVector(vec3::kZero, 4 * 32 + 4, &distance, &v));
  // The distance is written even though the call fails, and as the raw class 30 rather than its
  // remainder 0.
  EXPECT_EQ(distance, 30);
}

TEST(TerrainGraph, StraightWalks) {
  TerrainPatchCells p;
  p.At(10, 3) = 30;
  p.At(20, 6) = kOpen | TerrainGraph::kProtected;
  for (int column = 21; column < 32; ++column) p.At(column, 6) = 31;
  p.At(5, 20) = 1;
  NavAgentParams wide;
  wide.movementWidth = 2.f;
  // A blocked or too narrow cell is itself the stop, whereas a goal off the patch stops the walk
  // at its start. Cost counts the cells entered: 20 for the first case, 0 inside one cell. The
  // protected cell at column 20 ends its walk as a success after 5 steps, so the impassable cells
  // behind it do not matter.
  struct Case {
    const char* name;
    vec3 from, to;
    const NavAgentParams* agent;
    bool clear;
    int32_t cost;  // when clear
    vec3 stop;     // when not
  } cases[] = {
      {"along x", Centre(0, 5), Centre(20, 5), nullptr, true, 20 * 16384, {}},
      {"blocked", Centre(0, 3), Centre(20, 3), nullptr, false, 0, Centre(10, 3)},
      {"own cell", {0.2f, 0, 0.2f}, {0.8f, 0, 0.9f}, nullptr, true, 0, {}},
      {"own blocked cell", Centre(10, 3), Centre(10, 3), nullptr, false, 0, Centre(10, 3)},
      {"protected ends it", Centre(15, 6), Centre(31, 6), nullptr, true, 5 * 16384, {}},
      {"too narrow", Centre(0, 20), Centre(10, 20), &wide, false, 0, Centre(5, 20)},
      {"narrow start", Centre(5, 20), Centre(5, 20), &wide, false, 0, Centre(5, 20)},
      {"leaves the patch", Centre(30, 8), vec3{40.f, 0.f, 8.5f}, nullptr, false, 0, Centre(30, 8)},
  };
  for (const Case& c : cases) {
    int32_t cost = -1;
    vec3 stop{-1, -1, -1};
    EXPECT_EQ(p.graph.WalkStraight(c.from, c.to, c.agent, &cost, &stop), c.clear) << c.name;
    if (c.clear) {
      EXPECT_EQ(cost, c.cost) << c.name;
    } else {
      EXPECT_EQ(stop, c.stop) << c.name;
    }
  }
  // Cell costs add up on the way: class 2 costs 73728 under the default modifier.
  p.At(3, 12) = 2;
  int32_t cost = 0;
  vec3 stop;
  ASSERT_TRUE(p.graph.WalkStraight(Centre(0, 12), Centre(6, 12), nullptr, &cost, &stop));
  // 98304 for six steps plus 73728 for the one cell of class 2, together 172032.
  EXPECT_EQ(cost, 6 * 16384 + 73728);
}

TEST(TerrainGraph, DiagonalWalksStepZFirst) {
  TerrainPatchCells p;
  Array<uint32_t> trace(kMem_Navigation);
  int32_t cost = 0;
  vec3 stop;
  ASSERT_TRUE(p.graph.WalkStraightTraced(vec3{0.5f, 0, 0.5f}, vec3{3.5f, 0, 3.5f}, nullptr, &cost,
                                         &stop, &trace));
  const std::vector<uint32_t> cells(trace.begin(), trace.end());
  // Seven cells including the start, hence six steps in the cost. At a corner the walk changes row
  // first and then column, as in 0, 32, 33.
  EXPECT_EQ(cells, (std::vector<uint32_t>{0, 32, 33, 65, 66, 98, 99}));
  EXPECT_EQ(cost, 6 * 16384);
  // Going -x and -z mirrors it.
  trace.Clear();
  // The row still goes first, 99 to 67 and not to 98, so the way back crosses other cells than the
  // way out.
  ASSERT_TRUE(p.graph.WalkStraightTraced(vec3{3.5f, 0, 3.5f}, vec3{0.5f, 0, 0.5f}, nullptr, &cost,
                                         &stop, &trace));
  EXPECT_EQ(std::vector<uint32_t>(trace.begin(), trace.end()),
            (std::vector<uint32_t>{99, 67, 66, 34, 33, 1, 0}));
}

TEST(TerrainGraph, DebugColoursByCell) {
  TerrainPatchCells p;
  p.At(0, 0) = 30;
  p.At(1, 0) = 3 | TerrainGraph::kProtected;
  p.At(2, 0) = 0;
  p.At(3, 0) = 31 | TerrainGraph::kProtected;
  // A 40 x 2 image with a pitch of 50 pixels: rows past 1 are skipped.
  std::vector<uint32_t> pixels(50 * 2, 0x12345678u);
  // The pitch is in bytes, the width and height in pixels. Of the 40 columns just 32 have cells,
  // so pixels 32 to 39 of a row keep their old value.
  p.graph.FillDebugColours(pixels.data(), 50 * 4, 40, 2);
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  EXPECT_EQ(pixels[1], 0xFF0000FFu);
  EXPECT_EQ(pixels[2], 0xFF808080u);  // 1 - 8 x 0.0625 = 0.5
  // Impassable wins over protected: this cell has both and gets the colour of the plain 30.
  EXPECT_EQ(pixels[3], 0xFFFF0000u);
  EXPECT_EQ(pixels[4], 0xFFFFFFFFu);  // class 29 costs nothing
  EXPECT_EQ(pixels[50 + 31], 0xFFFFFFFFu);
  EXPECT_EQ(pixels[32], 0x12345678u);
  EXPECT_EQ(pixels[50 + 32], 0x12345678u);
}

TEST(TerrainGraph, HashAndName) {
  TerrainPatchCells p;
  EXPECT_EQ(p.graph.GetContentHash(), 1584349184u);
  p.At(31, 31) = 28;
  // Lowering the last cell by one class lowers the hash by one, so a change in the final byte is
  // not missed.
  EXPECT_EQ(p.graph.GetContentHash(), 1584349183u);
  EXPECT_STREQ(p.graph.GetName().CStr(), "Terrain--bug people to make this more specific");
  EXPECT_EQ(p.graph.GetGraphKind(), NavigationGraph::kKind_Terrain);
}

}  // namespace
