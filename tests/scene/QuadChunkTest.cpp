// A chunk's detail by distance and its stitch mask by its neighbours' details.
#include "scene/QuadChunk.h"

#include <gtest/gtest.h>

#include "scene/QuadIndexList.h"

namespace {

TEST(QuadChunkTest, TheDistanceChoosesTheDetail) {
  const struct {
    int32_t distance;
    uint32_t detail;
  } cases[] = {{0, 0},   {126, 0},  {127, 1},  {254, 1},  {255, 2},  {510, 2},
               {511, 3}, {1022, 3}, {1023, 4}, {2046, 4}, {2047, 5}, {100000, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(QuadChunk::SelectLod(0, 0, c.distance, 0), c.detail) << c.distance;
    EXPECT_EQ(QuadChunk::SelectLod(500, -40, 500, -40 - c.distance), c.detail) << c.distance;
  }
  // 3 4 5 at scale: the distance is the whole length, not an axis.
  EXPECT_EQ(QuadChunk::SelectLod(0, 0, 90, 120), 1u);  // 150
  // Past 46,341 units the squares overflow 32 bits; they are summed wider.
  EXPECT_EQ(QuadChunk::SelectLod(-40000, -40000, 40000, 40000), 5u);
  EXPECT_EQ(QuadChunk::SelectLod(INT32_MIN, 0, INT32_MAX, 0), 5u);
}

TEST(QuadChunkTest, EachCoarserNeighbourStitchesItsEdge) {
  using namespace QuadIndexList;
  EXPECT_EQ(QuadChunk::ComputeStitchMask(2, 2, 2, 2, 2), 0u);
  EXPECT_EQ(QuadChunk::ComputeStitchMask(2, 3, 2, 1, 2), kStitchLowZ);
  EXPECT_EQ(QuadChunk::ComputeStitchMask(2, 2, 3, 2, 2), kStitchHighZ);
  EXPECT_EQ(QuadChunk::ComputeStitchMask(2, 2, 2, 5, 2), kStitchHighX);
  EXPECT_EQ(QuadChunk::ComputeStitchMask(2, 2, 2, 2, 4), kStitchLowX);
  // Without geometry a neighbour counts as one coarser.
  EXPECT_EQ(QuadChunk::ComputeStitchMask(0, -1, 0, -1, 0), kStitchLowZ | kStitchHighX);
  EXPECT_EQ(QuadChunk::ComputeStitchMask(5, -1, -1, -1, -1), 15u);
}

}  // namespace
