/*
 * Checks a heightfield shape whose grid has one more point per side than it has samples. The extra
 * column and row come from neighbour shapes when set, and otherwise repeat the shape's own first
 * column and row. The tests follow that rule from creation through stitching, cell queries and
 * attaching samples by resource handle, then read sample blocks from bytes. Shapes are raw
 * pointers that the tests delete, so they also pin down who owns a neighbour or a sample block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "physics/PhysicsWorld.h"
#include "physics/ShapeCopy.h"
#include "physics/StitchedHeightfield.h"
#include "resources/Rs_InstanceMgr.h"
#include "support/LogCapture.h"

namespace stitched_heightfield_test {

using Shape = btStitchedHeightfieldShape;

// W' x L' samples from a function.
std::vector<int16_t> Samples(int w, int l, int (*f)(int x, int y)) {
  // Row by row with x fastest, so sample (x, y) lands at index x + w * y. The generator is a plain
  // function pointer, so a lambda passed in cannot capture.
  std::vector<int16_t> out;
  for (int y = 0; y < l; ++y)
    for (int x = 0; x < w; ++x) out.push_back(int16_t(f(x, y)));
  return out;
}

// `points` counts grid points per side, so `samples` must hold (points - 1) squared values: 5
// points take a 4 x 4 block.
Shape* Make(int points, const std::vector<int16_t>& samples) {
  return Shape::Create(points, points, samples.data(), 65535.f, -40000.f, 40000.f);
}

TEST(StitchedHeightfieldTest, NeighboursStitchTheEastColumnSouthRowAndCorner) {
  const std::vector<int16_t> own = Samples(4, 4, [](int x, int y) { return 10 * x + 100 * y; });
  const std::vector<int16_t> east = Samples(4, 4, [](int x, int y) { return -7 * x + 3 * y - 50; });
  const std::vector<int16_t> south = Samples(4, 4, [](int x, int y) { return 1000 + x * y; });
  const std::vector<int16_t> corner = Samples(4, 4, [](int, int) { return 4321; });
  Shape* shape = Make(5, own);
  Shape* e = Make(5, east);
  Shape* s = Make(5, south);
  Shape* se = Make(5, corner);
  ASSERT_TRUE(shape && e && s && se);
  EXPECT_EQ(shape->SampleWidth(), 4);
  EXPECT_EQ(shape->GetStitchState(), Shape::kStitch_Made);
  EXPECT_STREQ(shape->getName(), "STITCHEDHEIGHTFIELD");
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(shape->GetStitchedSample(4, y), shape->GetStitchedSample(0, y)) << "unstitched";
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(shape->GetStitchedSample(x, 4), shape->GetStitchedSample(x, 0));

  // Passing true hands the neighbour over to the shape; the south one is passed with false and
  // stays the test's to delete.
  shape->setEastNeighbor(e, true);
  shape->setSouthNeighbor(s, false);
  shape->setSouthEastNeighbor(se, true);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(shape->GetStitchedSample(4, y), e->GetStitchedSample(0, y)) << y;
    EXPECT_FLOAT_EQ(shape->RawHeight(4, y), e->RawHeight(0, y)) << y;
  }
  for (int x = 0; x < 4; ++x) EXPECT_EQ(shape->GetStitchedSample(x, 4), s->GetStitchedSample(x, 0));
  EXPECT_EQ(shape->GetStitchedSample(4, 4), 4321);
  EXPECT_EQ(shape->GetStitchState(),
            Shape::kStitch_Made | Shape::kStitch_OwnsEast | Shape::kStitch_OwnsSouthEast);

  // Detaching keeps the heights and clears ownership; the shape stays ours.
  shape->setEastNeighbor(nullptr, true);
  // The true passed along with the null pointer must not leave the ownership bit set, or the shape
  // would claim a neighbour it no longer has.
  EXPECT_EQ(shape->GetStitchState() & Shape::kStitch_OwnsEast, 0u);
  EXPECT_EQ(shape->GetStitchedSample(4, 2), e->GetStitchedSample(0, 2));
  // The same neighbour again does no work: its changed samples are not taken.
  shape->setSouthNeighbor(s, false);
  // Index 1 is south sample (1, 0), which was 1000 when row 4 was stitched. Only a repeated stitch
  // could bring 9999 into point (1, 4).
  const_cast<int16_t*>(south.data())[1] = 9999;
  shape->setSouthNeighbor(s, false);
  EXPECT_NE(shape->GetStitchedSample(1, 4), 9999);
  // A fixed edge never stores a neighbour.
  shape->SetStitchState(shape->GetStitchState() | Shape::kStitch_FixedEast);
  shape->setEastNeighbor(e, false);
  EXPECT_EQ(shape->GetEastNeighbor(), nullptr);
  // The east shape was detached and then turned away by the fixed edge, so nothing else deletes
  // it.
  delete e;
  delete s;
  delete shape;  // and the owned south-east one with it (ASan)
}

TEST(StitchedHeightfieldTest, TooFewPointsOrBadHeightsAreRefused) {
  const std::vector<int16_t> one(4, 0);
  LogCapture log;
  EXPECT_EQ(Shape::Create(1, 5, one.data(), 1.f, -1.f, 1.f), nullptr);
  EXPECT_EQ(Shape::Create(5, 1, one.data(), 1.f, -1.f, 1.f), nullptr);
  EXPECT_EQ(Shape::Create(2, 2, one.data(), std::numeric_limits<float>::quiet_NaN(), -1.f, 1.f),
            nullptr);
  EXPECT_EQ(log.Count(), 3u);
  // Two points per side is the smallest grid: a single sample serves all four points, so (1, 1)
  // wraps round to (0, 0).
  Shape* smallest = Shape::Create(2, 2, one.data(), 1.f, -1.f, 1.f);
  ASSERT_NE(smallest, nullptr);
  EXPECT_EQ(smallest->GetStitchedSample(1, 1), 0);
  delete smallest;
}

TEST(StitchedHeightfieldTest, CellQueries) {
  // Corners h00 = 0, h10 = 10, h01 = 20, h11 = 40 (raw units of 1 with this scale).
  const std::vector<int16_t> samples{0, 10, 20, 40};
  Shape* shape = Shape::Create(3, 3, samples.data(), 65535.f, -100.f, 100.f);
  ASSERT_NE(shape, nullptr);
  struct Case {
    float fx, fy, height;
  };
  // The cell is split along the h10-h01 diagonal, so its centre is (10 + 20) / 2 = 15, not the 20
  // of the other diagonal. Beyond it, heights are measured back from h11: at (0.75, 0.75), 40 -
  // 0.25 * 20 - 0.25 * 30 = 27.5, where a bilinear blend would give 28.125.
  const Case cases[] = {
      {0.f, 0.f, 0.f},       {1.f, 0.f, 10.f},      {0.f, 1.f, 20.f}, {0.5f, 0.5f, 15.f},
      {0.25f, 0.75f, 17.5f}, {0.75f, 0.75f, 27.5f}, {1.f, 1.f, 40.f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(physics::InterpolateCellHeight(*shape, 0, 0, c.fx, c.fy), c.height)
        << c.fx << ", " << c.fy;
  btVector3 normal;
  physics::InterpolateCellHeightAndNormal(*shape, 0, 0, 0.1f, 0.1f, &normal);
  // The point lies in the h00 triangle, where height is 10x + 20y; the upward normal of that plane
  // is (-10, 1, -20).
  EXPECT_NEAR(normal.dot(btVector3(-10, 1, -20).normalized()), 1.f, 1e-6f);

  const std::vector<int16_t> flat(4, 7);
  Shape* level = Shape::Create(3, 3, flat.data(), 65535.f, -100.f, 100.f);
  EXPECT_FLOAT_EQ(physics::CellSlopeCosine(*level, 0, 0), 1.f);
  // This is the steeper triangle, the one at h11: its slopes are 40 - 20 = 20 and 40 - 10 = 30,
  // and 20² + 30² = 1300. The h00 triangle would give only 500.
  EXPECT_FLOAT_EQ(physics::CellSlopeCosine(*shape, 0, 0), float(1.0 / std::sqrt(1300.0 + 1.0)));

  const std::vector<int16_t> low{-3, -2, -2, -2};  // sum -9
  Shape* below = Shape::Create(3, 3, low.data(), 65535.f, -100.f, 100.f);
  below->setLocalScaling(btVector3(1.f, 2.f, 1.f));
  // The average rounds down, not toward zero: -9 / 4 = -2.25 becomes -3, and the vertical scaling
  // of 2 is applied after that.
  EXPECT_FLOAT_EQ(physics::AverageCellHeight(*below, 0, 0), -3.f * 2.f);

  // The cell under a point: the grid is centred on the object.
  int cx = 0, cy = 0;
  float fx = 0.f, fy = 0.f;
  const btTransform at(btQuaternion(0, 0, 0, 1), btVector3(10.f, 0.f, 20.f));
  // Relative to the object the point is at (0.25, 0.5). Three points per side put the centre at
  // grid coordinate 1, giving 1.25 and 1.5: cell (1, 1) with fractions 0.25 and 0.5. The height of
  // 5 plays no part.
  physics::LocateHeightfieldCell(at, btVector3(10.25f, 5.f, 20.5f), *shape, &cx, &cy, &fx, &fy);
  EXPECT_EQ(cx, 1);
  EXPECT_EQ(cy, 1);
  EXPECT_FLOAT_EQ(fx, 0.25f);
  EXPECT_FLOAT_EQ(fy, 0.5f);
  delete shape;
  delete level;
  delete below;
}

TEST(StitchedHeightfieldTest, HeightsAttachFromASamplesResourceOfTheRightSize) {
  std::unique_ptr<Rs_InstanceMgr> resources;
  // Declared before the resource reference so that it is destroyed after it; an existing manager
  // is used as it is.
  if (!Rs_InstanceMgr::Get()) resources = std::make_unique<Rs_InstanceMgr>();
  physics::RegisterHeightfieldSamplesType();

  // The shape takes this block over, so the test never frees it.
  auto* own = static_cast<int16_t*>(physics::AllocShapeBlock(4 * sizeof(int16_t)));
  for (int i = 0; i < 4; ++i) own[i] = int16_t(i);
  KQSampledHeightFieldShape* shape =
      KQSampledHeightFieldShape::Create(3, 3, 65535.f, -100.f, 100.f, own);
  ASSERT_NE(shape, nullptr);
  EXPECT_TRUE(shape->OwnsSamples());
  EXPECT_EQ(shape->GetStitchedSample(1, 1), 3);

  // Any resource stands for the heightfield: the shape holds it by its handle
  // and reads the unsigned samples given with it, each 32768 above its value.
  RsRef<physics::HeightfieldSamples> resource;
  resource.SetObject(new (kMem_PhysicsData) physics::HeightfieldSamples());
  const uint16_t samples[4] = {32868, 32869, 32870, 32871};
  {
    LogCapture log;
    EXPECT_FALSE(physics::SetHeightResource(kRsNullHandle, samples, 2, shape, nullptr));
    EXPECT_FALSE(physics::SetHeightResource(resource.GetHandle(), nullptr, 2, shape, nullptr))
        << "not loaded";
    // The side must equal the shape's sample count, which is 2 for 3 points.
    EXPECT_FALSE(physics::SetHeightResource(resource.GetHandle(), samples, 3, shape, nullptr))
        << "another size";
    EXPECT_EQ(log.Count(), 3u);
  }
  EXPECT_TRUE(shape->OwnsSamples()) << "refusals change nothing";
  ASSERT_TRUE(physics::SetHeightResource(resource.GetHandle(), samples, 2, shape, nullptr));
  EXPECT_FALSE(shape->OwnsSamples());  // its own block went (ASan: no leak)
  EXPECT_TRUE(shape->ReadsUnsignedSamples());
  EXPECT_EQ(shape->GetHeightResource(), resource.GetHandle());
  // Point (1, 1) is index 3: 32871 - 32768 = 103. Column 2 wraps to index 2, giving 102.
  EXPECT_EQ(shape->GetStitchedSample(1, 1), 103);
  EXPECT_EQ(shape->GetStitchedSample(2, 1), 102) << "the east column repeats the first";
  physics::ClearHeightResource(shape);
  EXPECT_EQ(shape->GetHeightResource(), kRsNullHandle);
  EXPECT_EQ(shape->GetStitchedSample(1, 1), 0) << "no samples: heights 0";
  // Attached again so that the delete below runs with a resource still held.
  ASSERT_TRUE(physics::SetHeightResource(resource.GetHandle(), samples, 2, shape, nullptr));
  delete shape;  // lets go of the resource it held
}

TEST(StitchedHeightfieldTest, SampleBlocksReadAndRefuseBadBodies) {
  physics::HeightfieldSamples samples;
  samples.width = 2;
  samples.length = 1;
  samples.samples.Add(-2);
  samples.samples.Add(300);
  Array<uint8_t> bytes;
  samples.Write(bytes);
  physics::HeightfieldSamples back;
  ASSERT_TRUE(back.Read(bytes.Data(), bytes.Count(), "Tile"));
  EXPECT_EQ(back.samples[0], -2);
  EXPECT_EQ(back.samples[1], 300);
  const uint8_t zeroSide[] = {0, 0, 0, 0, 1, 0, 0, 0};
  const uint8_t huge[] = {1, 0, 1, 0, 1, 0, 0, 0};
  LogCapture log;
  EXPECT_FALSE(back.Read(bytes.Data(), 7, "Tile"));
  EXPECT_FALSE(back.Read(bytes.Data(), bytes.Count() - 1, "Tile"));
  EXPECT_FALSE(back.Read(zeroSide, sizeof zeroSide, "Tile"));
  EXPECT_FALSE(back.Read(huge, sizeof huge, "Tile"));
  EXPECT_EQ(log.Count(), 4u);
  // The good read above left two samples here; a refused read must not leave them behind as if
  // they were its result.
  EXPECT_TRUE(back.samples.IsEmpty());
}

}  // namespace stitched_heightfield_test
