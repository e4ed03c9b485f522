// Culling helpers: box overlaps (touching is none) and shapes wholly inside an
// occluder volume of nine planes.
#include "scene/Culling.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "core/math/Frustum.h"
#include "scene/MeshInstance.h"
#include "scene/SceneFrame.h"
#include "scene/VisualTypes.h"

namespace culling_test {
namespace {

// A volume hiding everything with x > 10 inside the unit slab |y|, |z| < 5: its
// other planes repeat the first.
std::vector<Plane> Volume() {
  // A point is inside when n·p + d is negative for every plane. For the plane filled in here that
  // is -x + 10, so x = 11 gives -1 (inside) and x = 9 gives 1 (outside). Filling all nine slots
  // first means the ones not overwritten below repeat this plane and add no further limit.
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
  // The result is a bit mask compared with a bool, so for a single box it must be exactly 1 on
  // overlap, not merely nonzero.
  for (const auto& c : cases) EXPECT_EQ(AABBOverlapMask(query, &c.box, 1), c.overlaps);
  // With a count of zero the mask must be empty, and a null box pointer has to be acceptable.
  EXPECT_FALSE(AABBOverlapMask(query, nullptr, 0));
}

// A pyramid from the origin along +z, 1 to 100 deep, its sides at 0.75 of the depth:
// near, far, top, bottom, left, right as a view's frustum orders them.
const Plane kPyramid[Frustum::kPlaneCount] = {
    {{0, 0, -1}, 1},        {{0, 0, 1}, -100},      {{0, 0.8f, -0.6f}, 0},
    {{0, -0.8f, -0.6f}, 0}, {{-0.8f, 0, -0.6f}, 0}, {{0.8f, 0, -0.6f}, 0},
};

// The normals point out of the pyramid, so a box is out of view once its nearest corner has a
// positive distance to one plane. For "right" the corner x = 20, z = 12 gives 0.8 * 20 - 0.6 * 12
// = 8.8, which is outside. A distance of zero still counts as in view, as "touching the far plane"
// shows.
TEST(Culling, PreparedFrustumBoxTestAnswersAsTheFrustumDoes) {
  const FrustumBoxTest inView(kPyramid);
  const struct {
    const char* name;
    Box3 box;
    bool inside;
  } cases[] = {
      {"inside", {{-1, -1, 10}, {1, 1, 12}}, true},
      {"before the near plane", {{-0.1f, -0.1f, 0.2f}, {0.1f, 0.1f, 0.5f}}, false},
      {"past the far plane", {{-1, -1, 101}, {1, 1, 102}}, false},
      {"above", {{-1, 20, 10}, {1, 21, 12}}, false},
      {"below", {{-1, -21, 10}, {1, -20, 12}}, false},
      {"left", {{-21, -1, 10}, {-20, 1, 12}}, false},
      {"right", {{20, -1, 10}, {21, 1, 12}}, false},
      {"across the right side", {{5, -1, 10}, {30, 1, 12}}, true},
      {"around everything", {{-500, -500, -500}, {500, 500, 500}}, true},
      {"touching the far plane", {{-1, -1, 100}, {1, 1, 101}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inView(c.box), c.inside) << c.name;
    // Both forms are held to the same expected answer, so a change to one that alters a border
    // case fails here even if the other is untouched.
    EXPECT_EQ(Frustum::TestBox(c.box, kPyramid), c.inside) << c.name;
  }
}

// What the four-lane coding of render meshes loads: box, centre and radius.
struct LaneBounds {
  // This type is local to the test, so LoadBoundsLanes can reach these fields only by name;
  // renaming one breaks the call.
  Box3 worldBox;
  vec3 worldCentre;
  float worldRadius;
};

TEST(Culling, FourLaneBoxTestAndMeasureMatchTheScalarCodeBitForBit) {
  // The largest finite float. Squaring it overflows to infinity, so the cases using it check that
  // both codings treat overflow alike.
  constexpr float kMax = 3.4028235e38f;
  const vec3 eye{0.5f, -0.25f, 2.0f};
  const float sizeFactor = 1.7f;
  // These cases carry no expected answers, because the scalar code is the reference. That allows
  // inputs with no obvious right result, such as a negative radius or a box whose min is above its
  // max. "Touching the right side" lands on 0.8 * 7.5 - 0.6 * 10 = 0, where a difference in
  // rounding could flip the answer.
  const LaneBounds cases[] = {
      {{{-1, -1, 10}, {1, 1, 12}}, {0, 0, 11}, 1.5f},                     // inside
      {{{-1, -1, 101}, {1, 1, 102}}, {0, 0, 101.5f}, 1.5f},               // past the far plane
      {{{-1, -1, 100}, {1, 1, 101}}, {0, 0, 100.5f}, 1.5f},               // touching the far plane
      {{{7.5f, -1, 10}, {9, 1, 10}}, {8.25f, 0, 10}, 1.0f},               // touching the right side
      {{{-0.1f, -0.1f, 0.2f}, {0.1f, 0.1f, 0.5f}}, {0, 0, 0.35f}, 0.2f},  // before the near plane
      {{{20, -1, 10}, {21, 1, 12}}, {20.5f, 0, 11}, 1.5f},                // right
      {{{-1, 20, 10}, {1, 21, 12}}, {0, 20.5f, 11}, 1.5f},                // above
      {{{3, 3, 50}, {3, 3, 50}}, {3, 3, 50}, 0.0f},                       // a point, radius 0
      {{{-4, 0, 30}, {4, 0, 30}}, {0, 0, 30}, 4.0f},                      // flat
      {{{2, 2, 40}, {-2, -2, 30}}, {0, 0, 35}, 3.0f},                     // min above max
      {{{0, 0, 1}, {1, 1, 3}}, eye, 2.0f},                                // centred on the eye
      {{{-5, -5, 1}, {5, 5, 9}}, {0, 0, 5}, 50.0f},     // the eye inside its sphere
      {{{-1, -1, 10}, {1, 1, 12}}, {0, 0, 11}, -1.0f},  // negative radius
      {{{-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}}, {0, 0, 0}, 1e30f},  // huge
      {{{-kMax, -kMax, -kMax}, {kMax, kMax, kMax}}, {kMax, kMax, kMax}, kMax},
      {{{1e30f, 1e30f, 1e30f}, {2e30f, 2e30f, 2e30f}}, {1.5e30f, 1.5e30f, 1.5e30f}, 1.0f},
      {{{0, 0, 60}, {1e-30f, 1e-30f, 60}}, {0, 0, 60}, 1e-30f},  // tiny
      {{{-1, -1, 10}, {1, 1, 12}}, {0, 0, 11}, 1e-3f},           // sized near zero
  };
  const FrustumBoxTest inView(kPyramid);
  const FrustumBoxTest4 inView4(kPyramid);
  const int n = int(sizeof(cases) / sizeof(cases[0]));
  // Every case in every lane, beside different neighbours.
  for (int shift = 0; shift < 4; ++shift) {
    // With 18 cases this runs six groups. For a fixed lane, group * 4 + shift takes each value
    // from 0 to 23, which after the wrap below covers all the cases.
    for (int group = 0; group * 4 < n + 3; ++group) {
      int at[4];
      const LaneBounds* lane[4];
      for (int j = 0; j < 4; ++j) {
        // The wrap keeps the last group full by reusing early cases: group 5, lane 3, shift 3
        // gives 26 % 18 = 8.
        at[j] = (group * 4 + j + shift) % n;
        lane[j] = &cases[at[j]];
      }
      BoundsLanes bounds;
      LoadBoundsLanes(lane, &bounds);
      // Bit j of the mask belongs to lane j, the same order in which the pointers were loaded.
      const uint32_t inside = inView4(bounds.box);
      float distance[4], size[4];
      MeasureLanes(bounds, eye, sizeFactor, distance, size);
      for (int j = 0; j < 4; ++j) {
        const LaneBounds& c = *lane[j];
        EXPECT_EQ(((inside >> j) & 1) != 0, inView(c.worldBox)) << "case " << at[j];
        EXPECT_EQ(((inside >> j) & 1) != 0, Frustum::TestBox(c.worldBox, kPyramid))
            << "case " << at[j];
        const vec3 to = c.worldCentre - eye;
        // The order of the additions matters: summing the squares in another order can change the
        // last bit and fail the comparison below.
        const float d = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
        const float s = ProjectedSizeRatio(c.worldRadius, d, sizeFactor);
        // Comparing bit patterns tells -0 from +0 and lets identical NaNs match, neither of which
        // a float comparison would do.
        EXPECT_EQ(std::bit_cast<uint32_t>(distance[j]), std::bit_cast<uint32_t>(d))
            << "case " << at[j];
        EXPECT_EQ(std::bit_cast<uint32_t>(size[j]), std::bit_cast<uint32_t>(s)) << "case " << at[j];
      }
    }
  }
}

// A capsule is out of view when both ends lie beyond the same plane by more than the radius. With
// an end at z = 100.5 and radius 1, the far plane gives 0.5 - 1 = -0.5, so it is still in view; an
// end at z = 102 gives 2 - 1 = 1 and is not.
TEST(Culling, PreparedFrustumCapsuleTestAnswersAsTheFrustumDoes) {
  const FrustumCapsuleTest inView(kPyramid);
  const struct {
    const char* name;
    Capsule capsule;
    bool inside;
  } cases[] = {
      {"inside", {{0, 0, 10}, {0, 0, 20}, 1.0f}, true},
      {"before the near plane", {{0, 0, -5}, {0, 0, -2}, 1.0f}, false},
      {"reaching back through the near plane", {{0, 0, -5}, {0, 0, 5}, 0.5f}, true},
      {"past the far plane", {{0, 0, 102}, {0, 0, 110}, 1.0f}, false},
      {"its radius over the far plane", {{0, 0, 100.5f}, {0, 0, 110}, 1.0f}, true},
      {"above", {{0, 30, 10}, {0, 40, 10}, 1.0f}, false},
      {"below", {{0, -30, 10}, {0, -40, 10}, 1.0f}, false},
      {"left", {{-30, 0, 10}, {-40, 0, 10}, 1.0f}, false},
      {"right", {{30, 0, 10}, {40, 0, 10}, 1.0f}, false},
      {"from the right into view", {{30, 0, 10}, {0, 0, 10}, 1.0f}, true},
      // Each end beyond a different side: no single plane has both outside.
      {"across, ends left and right", {{-30, 0, 10}, {30, 0, 10}, 0.1f}, true},
      {"a point on the top side", {{0, 7.5f, 10}, {0, 7.5f, 10}, 0.0f}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inView(c.capsule), c.inside) << c.name;
    EXPECT_EQ(Frustum::TestCapsule(c.capsule, kPyramid), c.inside) << c.name;
  }
}

TEST(Culling, ShapesPassAVolumeOnlyWhollyInside) {
  const std::vector<Plane> one = Volume();
  std::vector<Plane> two = one;
  // Volumes lie back to back, nine planes each, so the count of 2 passed below needs 18 planes in
  // the array.
  two.insert(two.begin(), one.begin(), one.end());
  EXPECT_TRUE(AnyBoxPasses(one.data(), Box3{{11, -1, -1}, {12, 1, 1}}, 1));
  EXPECT_FALSE(AnyBoxPasses(one.data(), Box3{{9, -1, -1}, {12, 1, 1}}, 1));  // straddles
  // With no volumes to test, nothing can be inside one, even though the planes are there.
  EXPECT_FALSE(AnyBoxPasses(one.data(), Box3{{11, -1, -1}, {12, 1, 1}}, 0));
  EXPECT_TRUE(AnyBoxPasses(two.data(), Box3{{11, -1, -1}, {12, 1, 1}}, 2));
  EXPECT_TRUE(AnyCapsulePasses(one.data(), Capsule{{12, 0, 0}, {20, 0, 0}, 1.0f}, 1));
  // The near end is itself inside, but its radius reaches out: -10.5 + 10 + 1 = 0.5.
  EXPECT_FALSE(AnyCapsulePasses(one.data(), Capsule{{10.5f, 0, 0}, {20, 0, 0}, 1.0f}, 1));

  SceneFrame frame;
  // A new frame holds no occluder volumes, so no sphere is hidden.
  EXPECT_FALSE(AnySphereInOccluders(frame, Sphere{{15, 0, 0}, 1}));
  // The count appended is in planes, not volumes: nine here make one volume.
  frame.occluderVolumes.Append(one.data(), uint32_t(one.size()));
  EXPECT_TRUE(AnySphereInOccluders(frame, Sphere{{15, 0, 0}, 1}));
  // The sphere now just touches the planes: -15 + 10 + 5 = 0, and likewise -5 + 5 = 0 on the
  // sides. Touching is not enough to be hidden, whereas touching a frustum plane is enough to be
  // seen.
  EXPECT_FALSE(AnySphereInOccluders(frame, Sphere{{15, 0, 0}, 5}));
}

}  // namespace
}  // namespace culling_test

namespace culling_test {
namespace {

// The expected values follow radius * factor / sqrt(distance² - radius²), held between 0 and 1.
// Radius 2 at distance 100 with factor 3 gives 6 / sqrt(9996), about 0.06. At or within the
// surface the root is zero or undefined, so the answer there is 1.
TEST(Culling, ProjectedSizeIsAClampedShareOfTheView) {
  const struct {
    float radius, distance, factor, expected;
  } cases[] = {
      {1.0f, 0.5f, 1.0f, 1.0f},  // eye inside the sphere
      {1.0f, 1.0f, 1.0f, 1.0f},  // on its surface
      {1.0f, 10.0f, 1.0f, 1.0f / std::sqrt(99.0f)},
      {2.0f, 100.0f, 3.0f, 6.0f / std::sqrt(9996.0f)},
      {0.0f, 10.0f, 1.0f, 0.0f},
      {1.0f, 10.0f, -1.0f, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(ProjectedSizeRatio(c.radius, c.distance, c.factor), c.expected, 1e-5f)
        << c.radius << " " << c.distance;
}

TEST(Culling, LevelsFromTheVisualTypesThresholds) {
  VisualTypeDefinitions table;
  const auto thresholds = [&table](VisualType type, const float(&sizes)[4],
                                   const float(&distances)[4]) {
    VisualTypeDefinition& row = table.rows[type];
    for (int i = 0; i < 4; ++i) {
      row.diagonalLODThresholds[i] = sizes[i];
      row.distanceLODThresholds[i] = distances[i];
    }
    // Must follow every change to the thresholds, since level selection relies on what is derived
    // from them.
    table.DeriveAll();
  };
  struct Case {
    float size, distance;
    int32_t lod;
  };
  const auto check = [](VisualType type, std::initializer_list<Case> cases) {
    // Keys are fixed point with 14 fraction bits, truncated: 0.25 becomes 4096 and 100 becomes
    // 1638400. Both are exact, which the cases lying right on a threshold need.
    const auto key = [](float v) { return int64_t(v * 16384.0f); };
    for (const Case& c : cases)
      EXPECT_EQ(SelectMeshLODNoHysteresis(type, key(c.size), key(c.distance)), c.lod)
          << c.size << " " << c.distance;
  };
  thresholds(kVT_Building, {0.5f, 0.25f, 0.1f, 0.05f}, {50.0f, 100.0f, 200.0f, 400.0f});
  // The second set of thresholds is written without installing again, so the test relies on the
  // installed table being this same object.
  VisualTypeDefinitions::Install(&table);
  // Each measure counts the thresholds it has passed and the coarser level wins. Size 0.2 is below
  // 0.5 and 0.25, giving 2; distance 250 is past 50, 100 and 200, giving 3; the answer is 3.
  check(kVT_Building, {
                          {0.9f, 10.0f, 0},
                          {0.3f, 10.0f, 1},  // size alone
                          {0.9f, 150.0f, 2},
                          {0.9f, 1000.0f, 4},  // distance pushes further
                          {0.01f, 10.0f, 4},
                          {0.25f, 10.0f, 2},
                          {0.9f, 100.0f, 2},  // a key at a threshold steps past it
                          {0.2f, 150.0f, 2},  // distance reached below the size's level
                          {0.2f, 250.0f, 3},
                          {0.07f, 10.0f, 3},
                      });
  // Thresholds out of order: the walk stops at the first one not passed.
  thresholds(kVT_SetDressing, {0.5f, 0.6f, 0.1f, 0.05f}, {50.0f, 30.0f, 200.0f, 40.0f});
  // Distance 40 is past the second threshold, 30, but not the first, 50, so the walk never leaves
  // level 0. Distance 60 passes both and stops at 200, giving 2.
  check(kVT_SetDressing, {
                             {0.9f, 40.0f, 0},
                             {0.9f, 60.0f, 2},
                             {0.9f, 300.0f, 4},
                             {0.55f, 10.0f, 0},
                             {0.3f, 10.0f, 2},
                             {0.3f, 45.0f, 2},
                             {0.3f, 250.0f, 4},
                         });
  // The table is a local, so it must be uninstalled before it goes out of scope.
  VisualTypeDefinitions::Install(nullptr);
}

}  // namespace
}  // namespace culling_test

namespace culling_test {
namespace {

// Thresholds 0.5 (size) and 50 (distance) for level 0, each with a 10% band.
class SelectMeshLODTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VisualTypeDefinition& row = table.rows[kVT_Building];
    const float sizes[4] = {0.5f, 0.25f, 0.1f, 0.05f};
    const float distances[4] = {50.0f, 100.0f, 200.0f, 400.0f};
    for (int i = 0; i < 4; ++i) {
      row.diagonalLODThresholds[i] = sizes[i];
      row.distanceLODThresholds[i] = distances[i];
      // The band is a fraction of its threshold: level 0 holds between sizes 0.45 and 0.55 and
      // between distances 45 and 55.
      row.diagonalLODHysteresis[i] = 0.1f;
      row.distanceLODHysteresis[i] = 0.1f;
    }
    table.DeriveAll();
    VisualTypeDefinitions::Install(&table);
    instance.visualType = kVT_Building;
  }
  // Runs even after a failed check, so the installed pointer does not outlive the fixture's table.
  void TearDown() override { VisualTypeDefinitions::Install(nullptr); }
  static int64_t Key(float v) { return int64_t(v * 16384.0f); }

  VisualTypeDefinitions table;
  MeshInstance instance;
  SceneFrame frame;
};

TEST_F(SelectMeshLODTest, TheDrawnLevelHoldsUntilTheKeysLeaveItsBand) {
  const struct {
    // With -1, size 0.48 gives level 0, as if that level were being drawn, while the plain search
    // gives 1.
    int8_t drawn;
    float size, distance;
    int32_t lod;
  } cases[] = {
      {0, 0.48f, 10.0f, 0},  {1, 0.48f, 10.0f, 1},  // size inside level 0's band
      {0, 0.44f, 10.0f, 1},  {1, 0.56f, 10.0f, 0},  // beyond it either way
      {0, 0.9f, 52.0f, 0},   {1, 0.9f, 52.0f, 1},   // distance inside the band
      {0, 0.9f, 56.0f, 1},   {1, 0.9f, 44.0f, 0},   // and beyond it
      {-1, 0.48f, 10.0f, 0}, {-1, 0.01f, 10.0f, 4},
  };
  for (const auto& c : cases) {
    instance.drawnLOD = c.drawn;
    EXPECT_EQ(SelectMeshLOD(instance, frame, Key(c.size), Key(c.distance), false), c.lod)
        << int(c.drawn) << " " << c.size << " " << c.distance;
  }
  // The plain search ignores the band.
  EXPECT_EQ(SelectMeshLODNoHysteresis(kVT_Building, Key(0.48f), Key(10.0f)), 1);
}

// The switches pile up through the test, so each step shows which one outranks those already set;
// reordering the steps changes the answers.
TEST_F(SelectMeshLODTest, TheFramesSwitchesOverrideTheThresholds) {
  instance.drawnLOD = 2;
  // Either key alone calls for level 4, so any other answer below comes from a switch.
  const int64_t size = Key(0.01f), distance = Key(1000.0f);
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, false), 4);
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, true), 4)
      << "full detail is asked for but not granted";
  frame.viewOptions.forcedDetailCount = 1;
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, true), 0);
  // Cleared so that the next 0 comes from the missing table and not from forced detail.
  frame.viewOptions.forcedDetailCount = 0;
  VisualTypeDefinitions::Install(nullptr);  // no table: the finest level
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, false), 0);
  // Put back so that the type's own entry is what gives the next 0.
  VisualTypeDefinitions::Install(&table);
  frame.viewOptions.visualTypeLOD[kVT_Building] = 0;
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, false), 0);
  // Turns off choice by type, which also bypasses the zero entry set above: the result is
  // drawnLOD, 2.
  frame.viewOptions.useVisualTypeLOD = 0;
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, false), 2) << "the drawn level stays";
  // Outranks the previous switch, which is still off and would have kept level 2.
  frame.features.Set(FeatureSwitches::kLODControl, 0);
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, false), 0);
  // A forced level wins even while LOD control is off.
  frame.features.SetForcedLOD(3);
  EXPECT_EQ(SelectMeshLOD(instance, frame, size, distance, false), 3);
}

}  // namespace
}  // namespace culling_test
