/*
 * Exercises the triangle mesh graph from end to end: building, storing, reading back, refusing
 * damage, and answering questions about place, height, walls and walks. Small sources go through
 * the builder to give a valid graph. Tests that need something the builder does not make copy that
 * graph into loose parts, change them and hand them to Assign, which takes them by move and checks
 * them. Tests of the stored form write the graph to bytes and read those into a fresh graph, so
 * the two paths can be held against each other.
 */
#include "nav/NavMeshGraph.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "NavSource.h"
#include "nav/NavGraphCostModifier.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"

namespace {

// A quad (0,0)-(w,0)-(w,d)-(0,d) in (x, z) as two triangles, heights from `y`.
NavMeshSource Quad(float w, float d, float y0 = 0.f, float y1 = 0.f) {
  // The first height applies along x 0 and the second along x w, so unequal heights give a ramp.
  // The triangles share the diagonal from corner 0 to corner 2: triangle 0 has the corner (w, 0)
  // and triangle 1 the corner (0, d).
  NavMeshSource s;
  s.positions = {{0, y0, 0}, {w, y1, 0}, {w, y1, d}, {0, y0, d}};
  s.indices = {0, 1, 2, 0, 2, 3};
  return s;
}

// ASSERT needs a function returning void, and it leaves only this helper. After a failed build the
// calling test still runs on, with the graph as the builder left it.
void Build(const NavMeshSource& source, NavMeshGraph* graph, const char* name = "Test") {
  NavMeshBuildOptions options;
  options.name = name;
  std::string error;
  ASSERT_TRUE(BuildNavMesh(source, options, graph, &error)) << error;
}

std::vector<uint8_t> Written(const NavMeshGraph& graph, ByteOrder order) {
  MemFile* file = MemFile::Create("mesh");
  BinaryStreamWriter writer(file, order);
  EXPECT_TRUE(graph.Write(writer));
  // The bytes are copied out before the file that holds them is deleted.
  std::vector<uint8_t> bytes(file->Data(), file->Data() + file->GetSize());
  delete file;
  return bytes;
}

// The file ends with this call, and a caller may pass a temporary vector. The graph must therefore
// keep nothing that points into the bytes.
bool ReadBack(const std::vector<uint8_t>& bytes, ByteOrder order, NavMeshGraph* graph) {
  MemFile file("mesh", bytes.data(), uint32_t(bytes.size()), true);
  BinaryStreamReader reader(&file, order);
  return graph->Read(reader, "Cases/Mesh");
}

// Copies a graph's contents into parts that Assign takes.
NavMeshGraph::Parts PartsOf(const NavMeshGraph& g) {
  // A fresh copy is needed for each use, because Assign consumes its parts. Copying element by
  // element leaves the source graph's block untouched by later damage.
  NavMeshGraph::Parts p;
  p.localOrigin = g.GetLocalOrigin();
  p.name = g.GetName();
  for (const vec3& v : g.Vertices()) p.vertices.Add(v);
  for (const NavMeshTriangle& t : g.Triangles()) p.triangles.Add(t);
  for (uint32_t w : g.Walls()) p.walls.Add(w);
  for (uint16_t e : g.WallLists()) p.wallLists.Add(e);
  p.bounds = g.Bounds();
  for (const NavMeshRegion& r : g.Regions()) p.regions.Add(r);
  p.gridWidth = g.GridWidth();
  p.gridHeight = g.GridHeight();
  p.cellSize = g.GridCellSize();
  for (uint16_t e : g.GridCells()) p.gridCells.Add(e);
  for (uint16_t e : g.GridLists()) p.gridLists.Add(e);
  for (const NavMeshLink& l : g.Links()) p.links.Add(l);
  return p;
}

// Counts are asserted before contents, so that neither the loops nor memcmp run past the shorter
// array. Comparing raw bytes also covers fields that no query reads, such as the reserved word,
// and tells 0 from -0.
void ExpectSameGraph(const NavMeshGraph& a, const NavMeshGraph& b) {
  EXPECT_STREQ(a.GetName().CStr(), b.GetName().CStr());
  ASSERT_EQ(a.Vertices().Count(), b.Vertices().Count());
  ASSERT_EQ(a.Triangles().Count(), b.Triangles().Count());
  ASSERT_EQ(a.Walls().Count(), b.Walls().Count());
  ASSERT_EQ(a.WallLists().Count(), b.WallLists().Count());
  EXPECT_EQ(0, memcmp(a.Vertices().Data(), b.Vertices().Data(), a.Vertices().Count() * 12));
  EXPECT_EQ(0, memcmp(a.Triangles().Data(), b.Triangles().Data(), a.Triangles().Count() * 60));
  for (uint32_t i = 0; i < a.Walls().Count(); ++i) EXPECT_EQ(a.Walls()[i], b.Walls()[i]);
  for (uint32_t i = 0; i < a.WallLists().Count(); ++i)
    EXPECT_EQ(a.WallLists()[i], b.WallLists()[i]);
  EXPECT_EQ(0, memcmp(&a.Bounds(), &b.Bounds(), sizeof(Box3)));
  ASSERT_EQ(a.Regions().Count(), b.Regions().Count());
  for (uint32_t i = 0; i < a.Regions().Count(); ++i) {
    EXPECT_EQ(a.Regions()[i].id, b.Regions()[i].id);
    EXPECT_EQ(a.Regions()[i].flag, b.Regions()[i].flag);
    ASSERT_EQ(a.Regions()[i].triangles.Count(), b.Regions()[i].triangles.Count());
    for (uint32_t j = 0; j < a.Regions()[i].triangles.Count(); ++j)
      EXPECT_EQ(a.Regions()[i].triangles[j], b.Regions()[i].triangles[j]);
  }
  ASSERT_EQ(a.Links().Count(), b.Links().Count());
  EXPECT_EQ(0, memcmp(a.Links().Data(), b.Links().Data(), a.Links().Count() * 24));
  EXPECT_EQ(a.GridWidth(), b.GridWidth());
  EXPECT_EQ(a.GridHeight(), b.GridHeight());
  EXPECT_EQ(a.GridCellSize(), b.GridCellSize());
  ASSERT_EQ(a.GridLists().Count(), b.GridLists().Count());
  for (uint32_t i = 0; i < a.GridLists().Count(); ++i)
    EXPECT_EQ(a.GridLists()[i], b.GridLists()[i]);
  EXPECT_EQ(a.BlockSize(), b.BlockSize());
}

TEST(NavMeshGraph, TriangleLayoutMatchesTheStoredForm) {
  // Three sides of 12 bytes starting at 8 end at 44, where the base cost begins. The last two-byte
  // field starts at 58 and closes the 60 bytes per triangle that the block size and the
  // comparisons above count on.
  EXPECT_EQ(offsetof(NavMeshTriangle, sides), 8u);
  EXPECT_EQ(offsetof(NavMeshTriangle, baseCost), 44u);
  EXPECT_EQ(offsetof(NavMeshTriangle, guaranteedClearance), 48u);
  EXPECT_EQ(offsetof(NavMeshTriangle, clearance), 52u);
  EXPECT_EQ(offsetof(NavMeshTriangle, wallCount), 56u);
  EXPECT_EQ(offsetof(NavMeshTriangle, wallStart), 58u);
  EXPECT_EQ(offsetof(NavMeshSide, neighbour), 8u);
  EXPECT_EQ(offsetof(NavMeshSide, open), 10u);
}

TEST(NavMeshGraph, RoundTripsEveryFieldInBothByteOrders) {
  NavMeshGraph built;
  Build(Quad(10, 10), &built, "Square");
  // Fields the builder leaves alone still travel: reserved words, regions, links.
  NavMeshGraph::Parts parts = PartsOf(built);
  // Values whose bytes differ show a missed or doubled swap: 0xBEEF would come back as 0xEFBE.
  parts.triangles[1].reserved = 0xBEEF;
  parts.triangles[0].baseCost = -7;
  // The reference is finished with before the second region is added, since that may move the
  // elements. The second region stays empty to cover a triangle count of zero.
  NavMeshRegion& region = parts.regions[parts.regions.Add(NavMeshRegion())];
  region.id = 0x1234;
  region.flag = 9;
  region.triangles.Add(1);
  region.triangles.Add(0);
  parts.regions.Add(NavMeshRegion());
  // Both ends of the signed 32-bit range travel here, along with a plain negative number.
  parts.links.Add(NavMeshLink{{1, -2, 3, 0x7FFFFFFF, int32_t(0x80000000), 6}});
  NavMeshGraph original;
  ASSERT_TRUE(original.Assign(std::move(parts), "Square"));
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    SCOPED_TRACE(order == ByteOrder::kBigEndian ? "big" : "little");
    const std::vector<uint8_t> bytes = Written(original, order);
    NavMeshGraph back;
    ASSERT_TRUE(ReadBack(bytes, order, &back));
    ExpectSameGraph(original, back);
    // Writing the copy again must give the same bytes, so nothing is lost even where the
    // comparison above does not look.
    EXPECT_EQ(Written(back, order), bytes);
  }
  // Without this the rounds above would also pass if the writer and the reader both ignored the
  // byte order.
  EXPECT_NE(Written(original, ByteOrder::kLittleEndian), Written(original, ByteOrder::kBigEndian));
}

TEST(NavMeshGraph, BlockHoldsTheArraysAndPadsAnOddWallList) {
  // One wall list entry per listed wall: the square's two triangles list 4 each.
  NavMeshGraph square;
  Build(Quad(10, 10), &square);
  // That is 48 + 120 + 16 + 16 = 200 bytes: a wall takes 4, as two 16-bit vertex indices, and a
  // list entry takes 2.
  EXPECT_EQ(square.BlockSize(), 12u * 4 + 60u * 2 + 4u * 4 + 2u * 8);
  // Odd counts of list entries pad the last part by 2 bytes.
  struct Case {
    uint32_t v, t, w, l, bytes;
  } cases[] = {{0, 0, 0, 0, 0},
               {3, 1, 3, 1, 36 + 60 + 12 + 4},
               {3, 1, 3, 3, 36 + 60 + 12 + 8},
               {3, 1, 3, 2, 36 + 60 + 12 + 4}};
  for (const Case& c : cases) EXPECT_EQ(NavMeshGraph::BlockSizeFor(c.v, c.t, c.w, c.l), c.bytes);
  // A mesh whose lists hold an odd count reads back with the padded block.
  NavMeshGraph::Parts parts = PartsOf(square);
  // The count and the list shrink together; otherwise the second triangle's run would end past the
  // list and Assign would refuse it. Seven entries take 14 bytes and are padded to 16, so the
  // block is as large as with eight.
  parts.triangles[1].wallCount = 3;
  parts.wallLists.RemoveAt(7);
  NavMeshGraph odd;
  ASSERT_TRUE(odd.Assign(std::move(parts), "Odd"));
  NavMeshGraph back;
  ASSERT_TRUE(ReadBack(Written(odd, ByteOrder::kLittleEndian), ByteOrder::kLittleEndian, &back));
  EXPECT_EQ(back.WallLists().Count(), 7u);
  EXPECT_EQ(back.BlockSize(), 12u * 4 + 60u * 2 + 4u * 4 + 16u);
  // The block's arrays never free or grow into it.
  EXPECT_FALSE(back.Vertices().IsOwned());
  EXPECT_TRUE(back.Triangles().KeepsCapacity());
}

TEST(NavMeshGraph, NamesKeepTheirFirst255Characters) {
  // 255 is the longest name kept whole and 256 the first to lose a character.
  struct Case {
    size_t length, kept;
  } cases[] = {{0, 0}, {255, 255}, {256, 255}, {1000, 255}};
  for (const Case& c : cases) {
    NavMeshGraph built;
    Build(Quad(4, 4), &built, std::string(c.length, 'n').c_str());
    NavMeshGraph back;
    const std::vector<uint8_t> bytes = Written(built, ByteOrder::kLittleEndian);
    ASSERT_TRUE(ReadBack(bytes, ByteOrder::kLittleEndian, &back)) << c.length;
    EXPECT_EQ(back.GetName().Length(), c.kept) << c.length;
    // What follows the name still reads.
    EXPECT_EQ(back.Triangles().Count(), 2u);
  }
}

TEST(NavMeshGraph, PointLocationHasAVerticalTolerance) {
  NavMeshGraph ramp;
  Build(Quad(8, 4, 0.f, 2.f), &ramp);
  // At x 6 the surface lies at 1.5, yet -3.9 is accepted. The limits are thus 4 below the lowest
  // vertex and 1000 above the highest, 2 + 1000 = 1002, rather than distances from the surface.
  // NaN and huge coordinates must be turned away before they become a grid index, as converting
  // them to an integer is undefined.
  struct Case {
    vec3 point;
    bool found;
  } cases[] = {
      {{6, 1.5f, 1}, true},    {{6, -3.9f, 1}, true},    {{6, -4.1f, 1}, false},  // lowest vertex 0
      {{6, 1001.9f, 1}, true}, {{6, 1002.1f, 1}, false}, {{-0.1f, 0, 1}, false},
      {{NAN, 0, 1}, false},    {{1e30f, 0, 1}, false},   {{6, -1e30f, 1}, false},
  };
  for (const Case& c : cases) {
    uint32_t node = 99;
    EXPECT_EQ(ramp.FindNode(c.point, &node), c.found) << c.point.x << " " << c.point.y;
  }
}

TEST(NavMeshGraph, SeamsAndCornersFindATriangle) {
  // Either winding in the source: the built triangles hold their sides and corners.
  for (bool flipped : {false, true}) {
    // Swapping the last two indices of both triangles reverses their winding without changing the
    // shape.
    NavMeshSource source = Quad(10, 10);
    if (flipped)
      std::swap(source.indices[1], source.indices[2]),
          std::swap(source.indices[4], source.indices[5]);
    NavMeshGraph square;
    Build(source, &square);
    // (5, 5) and the two corners lie on the shared diagonal, the other points on outer sides. A
    // test that demanded points strictly inside would find none of them. Either triangle is right
    // on the seam, so the node is not compared.
    for (vec3 p : {vec3{5, 0, 5}, vec3{0, 0, 0}, vec3{10, 0, 10}, vec3{10, 0, 3}, vec3{4, 0, 0}}) {
      uint32_t node = 99;
      EXPECT_TRUE(square.FindNode(p, &node)) << p.x << " " << p.z << " " << flipped;
    }
  }
}

TEST(NavMeshGraph, RampHeightsFollowThePlane) {
  NavMeshGraph ramp;
  Build(Quad(8, 4, 0.f, 2.f), &ramp);
  // The origin is moved after building, so the queries have to take world positions and give world
  // heights.
  ramp.SetOrigin(vec3{100.f, 10.f, 0.f});
  for (float x : {0.f, 2.f, 4.f, 7.f}) {
    // The diagonal runs at z = x / 2. Changing z from 3.5 to 0.5 at x 4 puts two samples on each
    // triangle, so both planes are tried. The point's own height of 50 must not enter the result.
    const vec3 p{100.f + x, 50.f, x < 4.f ? 3.5f : 0.5f};
    uint32_t node = NavMeshGraph::kNoNode;
    ASSERT_TRUE(ramp.FindNode(p, &node)) << x;
    EXPECT_FLOAT_EQ(ramp.GetHeight(node, p), 10.f + x / 4.f) << x;
  }
  // A node's position is the mean of its corners, here with heights 0, 2 and 2.
  EXPECT_FLOAT_EQ(ramp.GetNodePosition(0).y, 10.f + (0.f + 2.f + 2.f) / 3.f);
}

TEST(NavMeshGraph, WallQueries) {
  NavMeshGraph square;
  Build(Quad(10, 10), &square);
  const vec3 p{2.f, 0.f, 7.f};
  uint32_t node = 0;
  ASSERT_TRUE(square.FindNode(p, &node));
  // From (2, 7) the wall at x 0 is 2 away and the one at z 10 is 3 away.
  EXPECT_FLOAT_EQ(square.GetWallDistance(node, p), 2.f);
  int32_t distance = 0;
  vec2 v{0, 0};
  // The vector leads from the point to the wall with its full fraction, its second component being
  // z. The integer distance drops the fraction, so 2.5 becomes 2.
  ASSERT_TRUE(square.GetWallVector(vec3{2.5f, 0.f, 7.f}, node, &distance, &v));
  EXPECT_EQ(distance, 2);
  EXPECT_FLOAT_EQ(v.x, -2.5f);
  EXPECT_FLOAT_EQ(v.y, 0.f);
  // The limit is inclusive: a mover that just touches the wall is still clear.
  EXPECT_TRUE(square.IsClearAt(p, 2.f, node));
  EXPECT_FALSE(square.IsClearAt(p, 2.01f, node));

  // Without listed walls: no distance at all.
  NavMeshGraph::Parts parts = PartsOf(square);
  for (NavMeshTriangle& t : parts.triangles) t.wallCount = 0;
  NavMeshGraph bare;
  ASSERT_TRUE(bare.Assign(std::move(parts), "Bare"));
  // Distance and vector still hold the results of the query above, so the next checks show that a
  // failed query overwrites both.
  EXPECT_FALSE(bare.GetWallVector(p, 0, &distance, &v));
  EXPECT_EQ(distance, 0x7FFFFFFF);
  EXPECT_EQ(v, (vec2{0, 0}));
  // With no wall to lower it, the squared distance stays at FLT_MAX, and its root is about 1.8e19,
  // not infinity.
  EXPECT_FLOAT_EQ(bare.GetWallDistance(0, p), std::sqrt(FLT_MAX));
}

TEST(NavMeshGraph, StraightWalks) {
  NavMeshGraph square;
  Build(Quad(10, 10), &square);
  NavAgentParams wide;
  wide.movementWidth = 1.5f;
  // An agent that sets just its collision radius must be held to the same clearance as one with
  // that movement width.
  NavAgentParams byCollision;
  byCollision.collisionRadius = 1.5f;
  // On the walk from (2, 8) to (9, 5), x equals z after 0.6 of the way, at 2 + 7 * 0.6 = 6.2,
  // which is where it enters the second triangle. The end is 1 from the wall at x 10, less than
  // the 1.5 needed. A walk that meets a wall in its first triangle reports its start.
  struct Case {
    vec3 from, to;
    const NavAgentParams* agent;
    bool clear;
    vec3 stop;
  } cases[] = {
      {{2, 0, 8}, {8, 0, 2}, nullptr, true, {}},
      {{2, 0, 8}, {8, 0, 2}, &wide, true, {}},
      // Within one triangle, the end too near the wall: stopped at the end.
      {{2, 0, 8}, {3, 0, 9}, &wide, false, {3, 0, 9}},
      {{2, 0, 8}, {3, 0, 9}, &byCollision, false, {3, 0, 9}},
      // Into the second triangle, ending near a wall: stopped where it entered.
      {{2, 0, 8}, {9, 0, 5}, &wide, false, {6.2f, 0, 6.2f}},
      // The first side crossed is a wall.
      {{8, 0, 2}, {12, 0, 2}, nullptr, false, {8, 0, 2}},
      // Off the mesh.
      {{-1, 0, 2}, {5, 0, 2}, nullptr, false, {-1, 0, 2}},
  };
  for (const Case& c : cases) {
    int32_t cost = -1;
    vec3 stop{-1, -1, -1};
    EXPECT_EQ(square.WalkStraight(c.from, c.to, c.agent, &cost, &stop), c.clear)
        << c.to.x << " " << c.to.z;
    if (!c.clear) {
      EXPECT_NEAR(stop.x, c.stop.x, 1e-4f);
      EXPECT_EQ(stop.y, 0.f);
      EXPECT_NEAR(stop.z, c.stop.z, 1e-4f);
    }
    // The yes-or-no form must agree with the full walk in every case.
    EXPECT_EQ(square.CanWalkStraight(c.from, c.to, c.agent), c.clear);
  }
}

TEST(NavMeshGraph, ClearancePenaltyFallsOffToTheFalloff) {
  // At clearance 4, half the falloff, the penalty is still three quarters of 131072; a
  // straight-line fall would give 65536. It peaks when the clearance is no more than the radius
  // and ends at the falloff. In the last row clearance 3 is already beyond falloff 2, so the
  // larger radius does not matter.
  struct Case {
    float clearance, radius, falloff;
    int32_t penalty;
  } cases[] = {{4, 0, 8, 98304},  {9, 0, 8, 0}, {0, 0, 8, 131072}, {8, 0, 8, 0},
               {1, 1, 8, 131072}, {3, 2, 2, 0}, {3, 4, 2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(NavMeshGraph::ClearancePenalty(0, c.clearance, c.radius, c.falloff), c.penalty)
        << c.clearance << " " << c.radius << " " << c.falloff;
  // Clearance 9 is past the falloff, so the first argument comes back with nothing added.
  EXPECT_EQ(NavMeshGraph::ClearancePenalty(500, 9, 0, 8), 500);
}

TEST(NavMeshGraph, SideWidthDecidesTheStep) {
  // Two 4 x 2 quads side by side; the side they share runs from (4, 0) to (4, 2),
  // its middle 4 from the walls at x 0 and x 8 (the others touch it).
  NavMeshSource strip;
  strip.positions = {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {8, 0, 2}, {4, 0, 2}, {0, 0, 2}};
  strip.indices = {0, 1, 4, 0, 4, 5, 1, 2, 3, 1, 3, 4};
  NavMeshGraph graph;
  Build(strip, &graph);
  // Triangle 0 has corners 0, 1 and 4. It has a wall along z 0, shares its diagonal with triangle
  // 1 and shares the side from vertex 1 to vertex 4 with triangle 3.
  const NavMeshTriangle& t = graph.Triangles()[0];
  int shared = -1, wall = -1;
  for (int i = 0; i < 3; ++i) {
    if (t.sides[i].neighbour == 3) shared = i;
    if (t.sides[i].neighbour == NavMeshGraph::kNoNode) wall = i;
  }
  ASSERT_GE(shared, 0);
  ASSERT_GE(wall, 0);
  const float width = t.sides[shared].width;
  EXPECT_FLOAT_EQ(width, 4.f);
  // A step costs the distance between the two centres, about 2.75 here, at 16384 a unit with the
  // fraction cut off.
  EXPECT_EQ(t.sides[shared].cost,
            int32_t(vec3::Distance(graph.GetNodePosition(0), graph.GetNodePosition(3)) * 16384.f));
  EXPECT_EQ(t.sides[wall].open, 0);
  struct Case {
    float radius;
    bool open;
  } cases[] = {{width, true}, {width - 0.0001f, true}, {width + 0.0001f, false}, {0, true}};
  // A radius equal to the side's width still passes, and the cost of an open step does not depend
  // on the radius.
  for (const Case& c : cases) {
    const NavMeshCostModifier modifier(c.radius, 8.f);
    int32_t cost = -1;
    EXPECT_EQ(modifier.GetStepCost(&graph, uint32_t(shared), 0, &cost), c.open) << c.radius;
    if (c.open) {
      EXPECT_EQ(cost, t.sides[shared].cost);
    }
  }
  int32_t cost = 0;
  // A wall side names kNoNode as its neighbour, so the cost query has to answer no for it rather
  // than index the triangles.
  EXPECT_FALSE(NavMeshCostModifier(0, 8).GetCellCost(&graph, NavMeshGraph::kNoNode, &cost));
  // A real triangle pays its clearance penalty.
  ASSERT_TRUE(NavMeshCostModifier(0, 8).GetCellCost(&graph, 0, &cost));
  EXPECT_EQ(cost, graph.GetClearancePenalty(0, 0, 8));
}

// Damage to parts that the builder made; each is refused naming the field.
TEST(NavMeshGraph, RefusesMeshesThatDoNotHoldTogether) {
  NavMeshGraph square;
  Build(Quad(10, 10), &square);
  using Damage = std::function<void(NavMeshGraph::Parts&)>;
  // The index cases use the first value out of range or one beyond it: the square has 4 vertices,
  // 2 triangles, 4 walls and 8 list entries. A run of 4 starting at 5 would end at 9. A grid cell
  // holds an offset into the grid lists, where a count comes first and the triangles after it.
  struct Case {
    const char* name;
    Damage damage;
    const char* field;
  } cases[] = {
      {"vertex index", [](auto& p) { p.triangles[0].vertices[2] = 4; }, "triangle vertex"},
      {"neighbour", [](auto& p) { p.triangles[1].sides[0].neighbour = 2; }, "triangle neighbour"},
      {"wall vertex", [](auto& p) { p.walls[3] = 7u << 16; }, "wall segment"},
      {"list entry", [](auto& p) { p.wallLists[0] = 4; }, "wall list entry"},
      {"list run", [](auto& p) { p.triangles[1].wallStart = 5; }, "triangle wall list"},
      {"grid cell", [](auto& p) { p.gridCells[8] = uint16_t(p.gridLists.Count()); }, "grid cell"},
      {"grid run", [](auto& p) { p.gridLists[p.gridCells[8]] = 40; }, "grid list"},
      {"grid triangle", [](auto& p) { p.gridLists[p.gridCells[0] + 1] = 2; }, "grid list triangle"},
      {"grid size", [](auto& p) { p.gridWidth = 2; }, "grid cell count"},
      {"cell size", [](auto& p) { p.cellSize = 0; }, "grid cell size"},
      {"cell size nan", [](auto& p) { p.cellSize = NAN; }, "grid cell size"},
      {"bounds", [](auto& p) { p.bounds.max.x = INFINITY; }, "bounds"},
      {"vertex", [](auto& p) { p.vertices[1].y = NAN; }, "vertex"},
      {"vertical",
       [](auto& p) {
         // Vertex 2 moves to straight above vertex 1, so triangle 0 stands upright and has no
         // single height for a given x and z.
         p.vertices[2] = vec3{10, 10, 0};
       },
       "triangle has a vertical plane"},
      {"region", [](auto& p) { p.regions.AddDefault()->triangles.Add(2); }, "region triangle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMeshGraph::Parts parts = PartsOf(square);
    c.damage(parts);
    LogCapture log;
    NavMeshGraph graph;
    EXPECT_FALSE(graph.Assign(std::move(parts), "Cases/Broken"));
    EXPECT_TRUE(log.Contains(std::string("Nav mesh \"Cases/Broken\": ") + c.field)) << c.field;
    // A refused Assign must leave the graph empty, not half filled.
    EXPECT_EQ(graph.GetNodeCount(), 0u);
  }
}

// Damage to the record's bytes that only the reader sees.
TEST(NavMeshGraph, ReadRefusesDamagedRecords) {
  NavMeshGraph square;
  Build(Quad(10, 10), &square, "Sq");
  const std::vector<uint8_t> good = Written(square, ByteOrder::kLittleEndian);
  // Offsets: version 0, origin 4, name length 16, "Sq\0" 20, counts 23 (V, T, W, L).
  const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  using Damage = std::function<void(std::vector<uint8_t>&)>;
  // A count of 0x40000000 triangles times 60 bytes wraps to exactly 0 in 32 bits, so the size has
  // to be worked out in a wider type. Twenty vertices take 240 bytes and fit by themselves, but
  // not together with the 152 bytes of the other arrays. The square has no links, so cutting one
  // byte off the end hits the link count.
  struct Case {
    const char* name;
    Damage damage;
    const char* words;
  } cases[] = {
      {"version", [&](auto& b) { put32(b, 0, 1001); }, "version is not 1000"},
      {"name length", [&](auto& b) { put32(b, 16, 5000); }, "name length past the bytes left"},
      {"vertex count", [&](auto& b) { put32(b, 23, 400); }, "vertex count past the bytes left"},
      {"triangle count", [&](auto& b) { put32(b, 27, 0x40000000); }, "triangle count past"},
      {"list count", [&](auto& b) { put32(b, 35, 1000); }, "wall list entry count past"},
      {"counts together", [&](auto& b) { put32(b, 23, 20); }, "counts past the bytes left"},
      {"cut", [](auto& b) { b.resize(b.size() - 1); }, "link count"},
      {"empty", [](auto& b) { b.clear(); }, "version runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    LogCapture log;
    NavMeshGraph graph;
    EXPECT_FALSE(ReadBack(bytes, ByteOrder::kLittleEndian, &graph));
    EXPECT_TRUE(log.Contains(c.words)) << (log.Count() ? log.Lines()[0].text : "");
    EXPECT_EQ(graph.GetNodeCount(), 0u);
    EXPECT_EQ(graph.BlockSize(), 0u);
  }
  // More than 16-bit indices can name.
  std::vector<uint8_t> bytes = good;
  put32(bytes, 23, 70000);
  // The record grows by 840000 bytes so that the check on remaining bytes passes and the 16-bit
  // limit is what refuses it.
  bytes.resize(bytes.size() + 70000 * 12);
  LogCapture log;
  NavMeshGraph graph;
  EXPECT_FALSE(ReadBack(bytes, ByteOrder::kLittleEndian, &graph));
  EXPECT_TRUE(log.Contains("vertex count above 65535"));
}

TEST(NavMeshGraph, FlatBoundsArePaddedOnLoad) {
  NavMeshGraph square;
  Build(Quad(10, 10), &square);
  NavMeshGraph::Parts parts = PartsOf(square);
  // A box without height would shut out both points below. Loading has to widen it by the same
  // margins that point location allows, 4 down and 1000 up.
  parts.bounds.min.y = parts.bounds.max.y = 0.f;
  NavMeshGraph flat;
  ASSERT_TRUE(flat.Assign(std::move(parts), "Flat"));
  uint32_t node = 9;
  EXPECT_TRUE(flat.FindNode(vec3{7, 0.5f, 3}, &node));
  EXPECT_TRUE(flat.FindNode(vec3{7, -3.5f, 3}, &node));
  EXPECT_EQ(flat.Bounds().min.y, -4.f);
  EXPECT_EQ(flat.Bounds().max.y, 1000.f);
}

TEST(NavMeshGraph, OpenSidesEndWalksAtOnce) {
  NavMeshSource bridge;
  bridge.positions = {{-8, 0, 0}, {0, 4, 0}, {0, 4, 4}, {-8, 0, 4}};
  bridge.indices = {0, 1, 2, 0, 2, 3};
  NavMeshBuildOptions options;
  options.hasOpenHeight = true;
  options.openHeight = 0.f;
  NavMeshGraph graph;
  std::string error;
  ASSERT_TRUE(BuildNavMesh(bridge, options, &graph, &error)) << error;
  // Only the side at x -8 has both ends at the open height 0; the other three reach up to height
  // 4.
  EXPECT_EQ(graph.Walls().Count(), 3u);  // the side at x -8 is open
  int32_t cost = -1;
  vec3 stop;
  // The start lies in the triangle that owns the open side, so that side is the first one crossed.
  // The walk counts as clear there at no cost, although its end is far off the mesh.
  EXPECT_TRUE(graph.WalkStraight(vec3{-6, 1, 2}, vec3{-30, 0, 2}, nullptr, &cost, &stop));
  EXPECT_EQ(cost, 0);
}

}  // namespace
