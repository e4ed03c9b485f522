// Frame lights on their own: the fades by distance and size, the choice of a
// snapshot's local lights, the point-light grid and the inline light choice.
#include "scene/FrameLights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/FrameArena.h"
#include "core/math/FixedQuadTree.h"
#include "scene/PlainSnapshot.h"
#include "scene/LocalLights.h"
#include "scene/SceneFrame.h"

namespace frame_lights_test {
namespace {

// Builds lights and snapshots by hand and checks how lights fade, which of them a snapshot
// receives and how the frame spreads that choice over its snapshots. The fade and choice tests
// call the functions directly, while the LocalLightsFrame tests go through a SceneFrame and need
// the arena pool. A snapshot asks for lights with one flag, which the choice clears, and another
// flag records that it got some. Snapshots keep plain pointers into the light arrays, so those
// arrays must stay in place until the checks are done.
FramePointLight Point(vec3 at, float radius, int64_t key = 0) {
  FramePointLight l;
  l.position = at;
  l.outerRadius = radius;
  l.bounds = {at - vec3{radius, radius, radius}, at + vec3{radius, radius, radius}};
  l.brightness = l.innerBrightness = 1.0f;
  l.distanceKey = key;
  return l;
}

// A projected light whose frustum is the box min..max.
FrameProjectedLight Projected(vec3 min, vec3 max) {
  FrameProjectedLight l;
  const vec3 c = (min + max) * 0.5f;
  const vec3 h = (max - min) * 0.5f;
  // The normals point outwards, so a point inside gives a negative value for each plane. For x
  // from 2 to 4 the offsets are -4 and 2, and x = 3 gives -1 on both.
  l.frustum.planes[0] = {{1, 0, 0}, -(c.x + h.x)};
  l.frustum.planes[1] = {{-1, 0, 0}, c.x - h.x};
  l.frustum.planes[2] = {{0, 1, 0}, -(c.y + h.y)};
  l.frustum.planes[3] = {{0, -1, 0}, c.y - h.y};
  l.frustum.planes[4] = {{0, 0, 1}, -(c.z + h.z)};
  l.frustum.planes[5] = {{0, 0, -1}, c.z - h.z};
  l.frustumBounds = {min, max};
  return l;
}

// Replaces all the flags instead of adding to them. The default box is a cube of side 2 around the
// origin, which the lights placed there touch.
void Shape(RenderSnapshot& s, uint32_t flags, vec3 min = {-1, -1, -1}, vec3 max = {1, 1, 1}) {
  s.flags = flags;
  s.bounds = {min, max};
}

constexpr uint32_t kWanted = kRSF_WantsLights;
constexpr uint32_t kOpaquePass = kRSF_ExtraPass;  // one of the projected-light passes
// Snapshots with this bit are refused lights marked static-only.
constexpr uint32_t kDynamic = 1u;
constexpr uint32_t kStatic = 4u;

}  // namespace

TEST(FrameLightFadeTest, APointLightFadesOverItsScaledSurfaceDistance) {
  SceneFrame frame;  // the cull view's size factor 1e9: every light is big enough
  struct Case {
    float lodScale, surface, fade;
  } cases[] = {
      {2.0f, 250.0f, 1.0f}, {2.0f, 275.0f, 0.5f}, {2.0f, 299.0f, 0.02f}, {2.0f, 300.0f, 0.0f},
      {1.0f, 125.0f, 1.0f}, {1.0f, 150.0f, 0.0f}, {1.0f, 0.0f, 1.0f},
  };
  // The surface distance is divided by the light's scale and fades out between 125 and 150. With
  // scale 2, 275 becomes 137.5 and (150 - 137.5) / 25 = 0.5.
  for (const Case& c : cases) {
    // The centre lies one radius beyond the wanted surface distance, as the eye is at the origin.
    FramePointLight l = Point({c.surface + 10.0f, 0, 0}, 10.0f);
    l.lodScale = c.lodScale;
    l.brightness = 2.0f;
    const bool kept = FrameLight::FadePoint(l, frame, frame.renderView);
    EXPECT_NEAR(l.fade, c.fade, 1e-4f) << c.lodScale << " at " << c.surface;
    EXPECT_EQ(kept, c.fade > 0.0f);
    EXPECT_NEAR(l.brightness, 2.0f * c.fade, 1e-3f);
    EXPECT_EQ(l.viewDistance, c.surface + 10.0f);
    // The sort key is the distance to the centre, not the surface, in steps of 1/16384, so a
    // distance of 10 gives 163840.
    EXPECT_EQ(l.distanceKey, int64_t((c.surface + 10.0f) * 16384.0f));
  }
  // A light seen small fades by its size: at 0.015 of the view (scale 1) it is half on.
  frame.cullView.sizeFactor = 0.015f * std::sqrt(9900.0f) / 10.0f;
  // The size is radius x factor / sqrt(100² - 10²), and the factor above is chosen to make that
  // 0.015. The surface is 90 away, so with scale 1 distance alone would leave the light fully on.
  FramePointLight small = Point({0, 0, 100}, 10.0f);
  EXPECT_TRUE(FrameLight::FadePoint(small, frame, frame.renderView));
  EXPECT_NEAR(small.fade, 0.5f, 1e-3f);
}

TEST(FrameLightFadeTest, AProjectedLightFadesBetween200And220) {
  const struct {
    float distance, fade;
  } cases[] = {{0.0f, 1.0f}, {200.0f, 1.0f}, {210.0f, 0.5f}, {220.0f, 0.0f}, {500.0f, 0.0f}};
  SceneView view;
  for (const auto& c : cases) {
    // The box's near face is at the given distance from the eye, and the fade is measured to it:
    // at 210, (220 - 210) / 20 = 0.5.
    FrameProjectedLight l = Projected({c.distance, -1, -1}, {c.distance + 2, 1, 1});
    l.brightness = 3.0f;
    EXPECT_EQ(FrameLight::FadeProjected(view, l), c.fade > 0.0f) << c.distance;
    EXPECT_NEAR(l.fade, c.fade, 1e-5f) << c.distance;
    EXPECT_EQ(l.brightness, 3.0f);  // the fade reaches the shader through the colour
  }
}

TEST(LocalLightChoiceTest, SixTouchingLightsKeepTheFourNearestAndEqualKeysPutTheLaterFirst) {
  std::vector<FramePointLight> lights;
  // The keys fall as the index rises, so the nearest light is found last and the two found first,
  // 60 and 50, must be pushed out.
  for (int64_t key : {60, 50, 40, 30, 20, 10}) lights.push_back(Point({0, 0, 0}, 5.0f, key));
  PlainSnapshot s;
  Shape(s, kWanted | kOpaquePass | kDynamic);
  // Without a grid the choice goes through the light list itself.
  EXPECT_TRUE(AssignLocalLights(s, lights.data(), 6, 0, nullptr, nullptr));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.localLights[i], &lights[5 - i]) << i;
  EXPECT_EQ(s.flags & kRSF_WantsLights, 0u);
  EXPECT_NE(s.flags & kRSF_HasLights, 0u);

  std::vector<FramePointLight> equal = {Point({0, 0, 0}, 5, 7), Point({0, 0, 0}, 5, 7),
                                        Point({0, 0, 0}, 5, 3)};
  PlainSnapshot t;
  Shape(t, kWanted | kOpaquePass | kDynamic);
  AssignLocalLights(t, equal.data(), 3, 0, nullptr, nullptr);
  // The list grows as [0], then [1, 0] because an equal key goes in front, then [2, 1, 0] because
  // 3 is below 7.
  EXPECT_EQ(t.localLights[0], &equal[2]);
  EXPECT_EQ(t.localLights[1], &equal[1]);  // found later, in front
  EXPECT_EQ(t.localLights[2], &equal[0]);
  EXPECT_EQ(t.localLights[3], nullptr);
}

TEST(LocalLightChoiceTest, WhoGetsWhichLights) {
  // Both reach the default box: the second light spans x from -2 to 8.
  FramePointLight lights[2] = {Point({0, 0, 0}, 5, 1), Point({3, 0, 0}, 5, 2)};
  lights[1].staticOnly = 1;
  FrameProjectedLight projected[2] = {Projected({-2, -2, -2}, {2, 2, 2}),
                                      Projected({-2, -2, -2}, {2, 2, 2})};
  // The two projected lights differ in this flag alone. A static snapshot takes the first, and a
  // dynamic one must pass over it to the second.
  projected[0].staticOnly = 1;
  struct Case {
    const char* what;
    uint32_t flags;
    int points;
    int projected;  // index of the projected light, -1 none
    bool has;
  } cases[] = {
      {"dynamic: no static-only light", kWanted | kOpaquePass | kDynamic, 1, 1, true},
      {"static: every light", kWanted | kOpaquePass | kStatic, 2, 0, true},
      {"bit 17 alone: points, no projected", kWanted | kRSF_OwnLights | kStatic, 2, -1, true},
      {"no pass that takes lights", kWanted | kDynamic, 0, -1, false},
      {"not wanted", kOpaquePass | kDynamic, 0, -1, false},
  };
  for (const Case& c : cases) {
    PlainSnapshot s;
    Shape(s, c.flags);
    const bool has = AssignLocalLights(s, lights, 2, 2, projected, nullptr);
    EXPECT_EQ(has, c.has) << c.what;
    int points = 0;
    for (FramePointLight* l : s.localLights) points += l != nullptr;
    EXPECT_EQ(points, c.points) << c.what;
    EXPECT_EQ(s.projectedLight, c.projected < 0 ? nullptr : &projected[c.projected]) << c.what;
    // The request is cleared even when no light was given, so a snapshot is not asked about twice.
    EXPECT_EQ(s.flags & kRSF_WantsLights, 0u) << c.what;
  }
  // Not wanted: the has-lights bit is answered as it stands.
  PlainSnapshot kept;
  // Without the request bit the lights are not looked at, and the true result merely repeats the
  // flag set here.
  Shape(kept, kOpaquePass | kRSF_HasLights);
  EXPECT_TRUE(AssignLocalLights(kept, lights, 2, 0, nullptr, nullptr));
  // A light not reaching the bounds is left out.
  PlainSnapshot far;
  // The lights reach no further than x = 3 + 5 = 8, well short of this box at 20.
  Shape(far, kWanted | kOpaquePass, {20, 0, 0}, {21, 1, 1});
  EXPECT_FALSE(AssignLocalLights(far, lights, 2, 0, nullptr, nullptr));
  EXPECT_EQ(far.flags & kRSF_HasLights, 0u);
}

struct LocalLightsFrame : ::testing::Test {
  void SetUp() override { FrameArenaPool::Create(); }
  void TearDown() override { FrameArenaPool::Destroy(); }

  // The snapshots here belong to the test, not to the frame's arena.
  static void Forget(SceneFrame& frame) {
    // The lists are emptied before the frame is destroyed, so that it doesn't touch snapshots
    // owned by the test. A test that adds its own snapshots has to call this at its end.
    frame.staticMeshSnapshots.Clear();
    frame.dynamicMeshSnapshots.Clear();
  }
  // Grid nodes holding the point light of index i.
  static int NodesHolding(const FixedQuadTree& grid, uint32_t i) {
    int n = 0;
    // The grid stores light indices in its pointer-sized elements, so they are cast back to
    // numbers and never dereferenced. Index 0 is therefore a null element and still counts.
    for (uint32_t node = 0; node < grid.NodeCount(); ++node)
      for (void* e : grid.Elements(uint16_t(node))) n += reinterpret_cast<uintptr_t>(e) == i;
    return n;
  }
};

TEST_F(LocalLightsFrame, ALightOutsideTheSquareAroundTheEyeIsInNoNode) {
  SceneFrame frame;
  // The square reaches 512 to each side of the eye, here x from 488 to 1512 and z from -2512 to
  // -1488.
  frame.cullView.eye = {1000.0f, 0.0f, -2000.0f};
  frame.ReserveLights(3, 0);
  frame.pointLights.Add(Point({1100, 0, -2100}, 4));
  frame.pointLights.Add(Point({1000 + 520, 0, -2000}, 4));  // past the square's edge
  // Its centre is 1 inside the corner and its radius of 2 crosses the edge. Overlapping the square
  // is enough to be put in a node, whereas the light before it starts at 1516 and misses.
  frame.pointLights.Add(Point({1000 - 511, 0, -2000 + 511}, 2));
  frame.BuildPointLightGrid();
  ASSERT_NE(frame.pointLightGrid, nullptr);
  EXPECT_EQ(frame.pointLightGrid->Origin().x, 488.0f);
  EXPECT_EQ(NodesHolding(*frame.pointLightGrid, 0), 1);
  EXPECT_EQ(NodesHolding(*frame.pointLightGrid, 1), 0);
  EXPECT_EQ(NodesHolding(*frame.pointLightGrid, 2), 1);
  // Through the grid a snapshot finds the light it touches and only that.
  PlainSnapshot s;
  Shape(s, kWanted | kOpaquePass, {1098, -1, -2102}, {1102, 1, -2098});
  EXPECT_TRUE(AssignLocalLights(s, frame.pointLights.Data(), 3, 0, nullptr, frame.pointLightGrid));
  EXPECT_EQ(s.localLights[0], &frame.pointLights[0]);
  EXPECT_EQ(s.localLights[1], nullptr);
  // The next frame re-centres the grid and empties it first.
  frame.Reset();
  frame.cullView.eye = {0, 0, 0};
  frame.pointLights.Add(Point({1, 0, 1}, 1));
  frame.BuildPointLightGrid();
  EXPECT_EQ(NodesHolding(*frame.pointLightGrid, 0), 1);
  // Index 2 was in the grid before the reset and no light has it now, so a hit would be a
  // leftover.
  EXPECT_EQ(NodesHolding(*frame.pointLightGrid, 2), 0);
}

TEST_F(LocalLightsFrame, WithoutLightsBit27IsClearedAndNothingIsScheduled) {
  SceneFrame frame;
  std::vector<PlainSnapshot> snapshots(5);
  for (RenderSnapshot& s : snapshots) {
    s.flags = kWanted | kOpaquePass;
    frame.staticMeshSnapshots.Add(&s);
  }
  PlainSnapshot dynamic;
  Shape(dynamic, kWanted | kOpaquePass | kDynamic);
  frame.dynamicMeshSnapshots.Add(&dynamic);
  // Both local-light switches off: nothing at all happens.
  frame.features.Set(67, 0);
  frame.features.Set(68, 0);
  frame.DispatchLocalLights();
  EXPECT_NE(snapshots[0].flags & kRSF_WantsLights, 0u);
  // One of the two switches is enough to start the pass; 68 stays off.
  frame.features.Set(67, 1);
  frame.DispatchLocalLights();
  // With no lights in the frame the request bits are cleared during the call itself and no task is
  // created.
  EXPECT_EQ(frame.LocalLightsTaskCount(), 0u);
  for (const RenderSnapshot& s : snapshots) EXPECT_EQ(s.flags & kRSF_WantsLights, 0u);
  EXPECT_EQ(dynamic.flags & kRSF_WantsLights, 0u);
  Forget(frame);
}

TEST_F(LocalLightsFrame, WithoutADispatcherTheChoiceRunsInline) {
  SceneFrame frame;
  frame.features.Set(67, 1);
  frame.ReserveLights(1, 0);
  frame.pointLights.Add(Point({0, 0, 0}, 3));
  std::vector<PlainSnapshot> snapshots(130);
  for (uint32_t i = 0; i < snapshots.size(); ++i) {
    // The light reaches x = 3, so the odd snapshots at 1 to 2 touch it and the even ones at 50 to
    // 51 don't.
    const float x = float(i % 2 ? 1 : 50);
    Shape(snapshots[i], kWanted | kOpaquePass | kStatic, {x, 0, 0}, {x + 1, 1, 1});
    frame.staticMeshSnapshots.Add(&snapshots[i]);
  }
  // Built once the light is in the list and before the dispatch, so the choice can look lights up
  // in it.
  frame.BuildPointLightGrid();
  frame.DispatchLocalLights();
  // No tasks means that the work is finished when the call returns, so the results can be read
  // without waiting.
  EXPECT_EQ(frame.LocalLightsTaskCount(), 0u);
  for (uint32_t i = 0; i < snapshots.size(); ++i) {
    EXPECT_EQ(snapshots[i].localLights[0], i % 2 ? &frame.pointLights[0] : nullptr) << i;
    EXPECT_EQ(snapshots[i].flags & kRSF_WantsLights, 0u);
  }
  Forget(frame);
}

}  // namespace frame_lights_test
