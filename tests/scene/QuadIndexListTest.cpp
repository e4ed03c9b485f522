// The stitched grid lists and the macro tile's skirts: exact small lists, counts,
// exact cover with one winding, and each stitch bit stitching its own edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "scene/QuadIndexList.h"
#include "scene/TerrainRenderer.h"

namespace {

// Checks the triangle lists QuadIndexList writes for square grids, where vertex v lies in column v
// % side and row v / side. StitchedGrid makes the list for one side and stitch mask, and the tests
// hold it against written-out lists, CountFor, the square's area and the vertices left on each
// edge. Its buffer fits the 64 * 64 * 6 = 24576 indices of an unstitched side of 65; the call
// advances cursor, whose final place gives the length to keep.
std::vector<uint16_t> StitchedGrid(uint32_t side, uint32_t mask) {
  std::vector<uint16_t> out(24576 + 64);
  uint16_t* cursor = out.data();
  QuadIndexList::AppendQuadTree(cursor, 0, 0, side - 1, side, mask);
  out.resize(size_t(cursor - out.data()));
  return out;
}

TEST(QuadIndexListTest, SmallGridsComeOutExactly) {
  const struct {
    uint32_t mask;
    std::vector<uint16_t> indices;
  } cases[] = {
      {0, {0, 3, 1, 1, 3, 4, 1, 4, 2, 2, 4, 5, 3, 6, 4, 4, 6, 7, 4, 7, 5, 5, 7, 8}},
      {1, {0, 3, 4, 4, 2, 0, 2, 4, 5, 3, 6, 4, 4, 6, 7, 4, 7, 5, 5, 7, 8}},
      {15, {4, 2, 0, 0, 6, 4, 2, 4, 8, 6, 8, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(StitchedGrid(3, c.mask), c.indices) << "mask " << c.mask;
}

// A stitched edge saves one triangle for every two quads along it. At side 65 that is 32 triangles
// or 96 indices, so mask 1 leaves 24576 - 96 = 24480 and mask 15 leaves 24576 - 4 * 96 = 24192.
TEST(QuadIndexListTest, CountsFollowTheStitchedEdges) {
  const struct {
    uint32_t side, mask, count;
  } cases[] = {{65, 0, 24576}, {65, 1, 24480}, {65, 15, 24192},
               {3, 0, 24},     {3, 1, 21},     {3, 15, 12}};
  for (const auto& c : cases) {
    EXPECT_EQ(StitchedGrid(c.side, c.mask).size(), c.count) << c.side << " mask " << c.mask;
    EXPECT_EQ(QuadIndexList::CountFor(c.side - 1, c.mask), c.count);
  }
}

// Twice the signed area of a triangle in (column, row) space.
int64_t TwiceSignedArea(uint16_t a, uint16_t b, uint16_t c, uint32_t side) {
  // Widened to signed 64 bits first, since unsigned differences would wrap below zero. At side 3
  // the triangle 0, 3, 1 is (0,0), (0,1), (1,0) and gives 0 * 0 - 1 * 1 = -1, the sign the lists
  // must keep.
  const int64_t ax = a % side, az = a / side, bx = b % side, bz = b / side, cx = c % side,
                cz = c / side;
  return (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
}

TEST(QuadIndexListTest, EveryListCoversItsSquareOnceWithOneWinding) {
  for (uint32_t side : TerrainRenderer::kGridSide)
    for (uint32_t mask = 0; mask < 16; ++mask) {
      const std::vector<uint16_t> list = StitchedGrid(side, mask);
      ASSERT_EQ(list.size(), QuadIndexList::CountFor(side - 1, mask));
      int64_t total = 0;
      std::set<std::vector<uint16_t>> seen;
      for (size_t i = 0; i < list.size(); i += 3) {
        ASSERT_LT(list[i], side * side);
        const int64_t a = TwiceSignedArea(list[i], list[i + 1], list[i + 2], side);
        // The strict comparison refuses triangles of no area as well as those wound the other way.
        ASSERT_LT(a, 0) << side << " mask " << mask << " triangle " << i / 3;
        total -= a;
        std::vector<uint16_t> key(list.begin() + long(i), list.begin() + long(i) + 3);
        // Sorted, so that the same three vertices count as a repeat whichever of them comes first.
        std::sort(key.begin(), key.end());
        EXPECT_TRUE(seen.insert(key).second) << side << " mask " << mask << " twice";
      }
      EXPECT_EQ(total, 2 * int64_t(side - 1) * (side - 1)) << side << " mask " << mask;
    }
}

// Each bit leaves out the odd vertices of exactly its own edge.
TEST(QuadIndexListTest, EachMaskBitStitchesItsOwnEdge) {
  const uint32_t side = 9, last = side - 1;
  const struct {
    uint32_t bit;
    const char* edge;
  } bits[] = {{QuadIndexList::kStitchLowZ, "-z"},
              {QuadIndexList::kStitchHighZ, "+z"},
              {QuadIndexList::kStitchHighX, "+x"},
              {QuadIndexList::kStitchLowX, "-x"}};
  auto onEdge = [&](const char* edge, uint32_t v, uint32_t& along) {
    const uint32_t x = v % side, z = v / side;
    const std::string e = edge;
    along = (e == "-z" || e == "+z") ? x : z;
    if (e == "-z") return z == 0;
    if (e == "+z") return z == last;
    if (e == "+x") return x == last;
    return x == 0;
  };
  for (const auto& b : bits) {
    std::set<uint16_t> used;
    for (uint16_t v : StitchedGrid(side, b.bit)) used.insert(v);
    for (const auto& other : bits)
      for (uint32_t v = 0; v < side * side; ++v) {
        uint32_t along = 0;
        if (!onEdge(other.edge, v, along)) continue;
        // At side 9 the odd places are 1, 3, 5 and 7. The corners are at 0 and 8, so a stitch
        // keeps them and the two adjoining edges stay whole.
        const bool dropped = other.bit == b.bit && (along & 1);
        EXPECT_EQ(used.count(uint16_t(v)) == 0, dropped)
            << "mask " << b.bit << " vertex " << v << " edge " << other.edge;
      }
  }
}

TEST(QuadIndexListTest, TheMacroTileListIsTheGridThenItsSkirts) {
  std::vector<uint16_t> list(QuadIndexList::kMacroIndices);
  ASSERT_EQ(QuadIndexList::BuildMacroTileList(list.data()), 26112u);
  const std::vector<uint16_t> grid = StitchedGrid(65, 0);
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), list.begin()));
  // Four edges of 64 quads; the second and fourth are wound the other way.
  const uint16_t* skirts = list.data() + 24576;
  // The grid ends at vertex 4224 and each skirt has 65 * 2 = 130 vertices of its own, so the
  // second starts at 4225 + 130 = 4355. A skirt takes 64 * 6 = 384 indices, which puts the third
  // at 768 and the fourth at 1152.
  const uint16_t first[6] = {4225, 4226, 4227, 4227, 4226, 4228};
  const uint16_t second[6] = {4355, 4357, 4356, 4356, 4357, 4358};
  EXPECT_TRUE(std::equal(first, first + 6, skirts));
  EXPECT_TRUE(std::equal(second, second + 6, skirts + 384));
  EXPECT_EQ(skirts[768], 4225 + 260);
  EXPECT_EQ(skirts[1152], 4225 + 390);
  EXPECT_EQ(skirts[1535], 4225 + 519);
}

}  // namespace
