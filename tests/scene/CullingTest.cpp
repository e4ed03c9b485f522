// Culling helpers: box overlaps (touching is none) and shapes wholly inside an
// occluder volume of nine planes.
#include "scene/Culling.h"

#include <gtest/gtest.h>

#include <vector>

#include "scene/SceneFrame.h"

namespace culling_test {
namespace {

// A volume hiding everything with x > 10 inside the unit slab |y|, |z| < 5: its
// other planes repeat the first.
std::vector<Plane> Volume() {
  std::vector<Plane> planes(kOccluderVolumePlanes, Plane{{-1, 0, 0}, 10});
  planes[1] = Plane{{0, 1, 0}, -5};
  planes[2] = Plane{{0, -1, 0}, -5};
  planes[3] = Plane{{0, 0, 1}, -5};
  planes[4] = Plane{{0, 0, -1}, -5};
  return planes;
}

TEST(Culling, BoxesOverlapOnlyWhenTheyShareVolume) {
  const Box3 query{{0, 0, 0}, {1, 1, 1}};
  const struct {
    Box3 box;
    bool overlaps;
  } cases[] = {
      {{{1, 0, 0}, {2, 1, 1}}, false},  // touching faces
      {{{0.5f, 0.5f, 0.5f}, {2, 2, 2}}, true},
      {{{-2, -2, -2}, {-1, -1, -1}}, false},
      {{{-1, -1, -1}, {3, 3, 3}}, true},  // around it
  };
  for (const auto& c : cases) EXPECT_EQ(AABBOverlapMask(query, &c.box, 1), c.overlaps);
  EXPECT_FALSE(AABBOverlapMask(query, nullptr, 0));
}

TEST(Culling, ShapesPassAVolumeOnlyWhollyInside) {
  const std::vector<Plane> one = Volume();
  std::vector<Plane> two = one;
  two.insert(two.begin(), one.begin(), one.end());
  EXPECT_TRUE(AnyBoxPasses(one.data(), Box3{{11, -1, -1}, {12, 1, 1}}, 1));
  EXPECT_FALSE(AnyBoxPasses(one.data(), Box3{{9, -1, -1}, {12, 1, 1}}, 1));  // straddles
  EXPECT_FALSE(AnyBoxPasses(one.data(), Box3{{11, -1, -1}, {12, 1, 1}}, 0));
  EXPECT_TRUE(AnyBoxPasses(two.data(), Box3{{11, -1, -1}, {12, 1, 1}}, 2));
  EXPECT_TRUE(AnyCapsulePasses(one.data(), Capsule{{12, 0, 0}, {20, 0, 0}, 1.0f}, 1));
  EXPECT_FALSE(AnyCapsulePasses(one.data(), Capsule{{10.5f, 0, 0}, {20, 0, 0}, 1.0f}, 1));

  SceneFrame frame;
  EXPECT_FALSE(AnySphereInOccluders(frame, Sphere{{15, 0, 0}, 1}));
  frame.occluderVolumes.Append(one.data(), uint32_t(one.size()));
  EXPECT_TRUE(AnySphereInOccluders(frame, Sphere{{15, 0, 0}, 1}));
  EXPECT_FALSE(AnySphereInOccluders(frame, Sphere{{15, 0, 0}, 5}));
}

}  // namespace
}  // namespace culling_test
