// Where the sea is drawn: the frustum's crossing with the sea plane, the corners,
// the row split between the detailed and the simple technique, and the wave scale.
#include <gtest/gtest.h>

#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "scene/OceanSurface.h"
#include "scene/SceneFrame.h"
#include "scene/SceneResources.h"

namespace {

// Each test builds a camera with MakeView, passes it to OceanSurface::PlanSurface with the sea at
// height 10, and checks the returned plan without drawing anything. MakeView fills only the eye,
// the near and far planes, the matrices and the world frustum. The frustum comes from the inverse
// of the world-to-projection product, so that product has to be formed first. The fixture supplies
// the row positions and an enabled ocean, which single tests then alter.
SceneView MakeView(vec3 eye, vec3 target, vec3 up, float nearPlane, float farPlane) {
  SceneView v;
  v.eye = eye;
  v.nearPlane = nearPlane;
  v.farPlane = farPlane;
  mat4::MakeLookAt(eye, target, up, v.worldToView);
  mat4::MakePerspective(v.viewToProject, 60.0f, 16.0f / 9.0f, nearPlane, farPlane);
  matrix::Multiply(v.worldToProject, v.worldToView, v.viewToProject);
  mat4 inverse;
  mat4::InverseOrIdentity(v.worldToProject, inverse);
  Frustum::FromMatrix(inverse, v.worldFrustum);
  return v;
}

struct OceanSurfaceTest : ::testing::Test {
  float rows[80];
  OceanInputs ocean;
  void SetUp() override {
    scene_resources::OceanRowPositions(rows);
    ocean.enabled = true;
    ocean.waveHeight = 1.0f;
    ocean.waveNormalIntensity = 1.0f;
    ocean.attenuationDistance = {50.0f, 100.0f};
    for (vec4& w : ocean.waveData) w = {1.0f, 0.0f, 0.25f, 1.0f};
  }
  static uint32_t DetailedIndices(const OceanSurface::Plan& p) {
    return p.split * OceanSurface::kIndicesPerRow;
  }
};

// The up vector is +z because +y would be parallel to the view direction. The eye is 50 above the
// sea, so even the farthest corner is at most about 77 units away, short of the attenuation
// distance of 100, and no row is left to the simple technique.
TEST_F(OceanSurfaceTest, LookingStraightDownDrawsTheWholeGridInDetail) {
  const SceneView v = MakeView({0, 60, 0}, {0, 0, 0}, {0, 0, 1}, 0.5f, 1000.0f);
  vec3 crossing[4];
  EXPECT_TRUE(OceanSurface::CrossFrustum(v.worldFrustum.corners, 10.0f, crossing));
  const OceanSurface::Plan p = OceanSurface::PlanSurface(v, 10.0f, ocean, rows);
  ASSERT_TRUE(p.draw);
  EXPECT_EQ(p.split, 79u);
  EXPECT_EQ(DetailedIndices(p), OceanSurface::kIndexCount);
  // Every corner lies on the sea and inside the view.
  for (const vec4& c : p.corners) {
    ASSERT_GT(c.w, 0.0f);
    EXPECT_NEAR(c.y / c.w, 10.0f, 1e-3f);
    EXPECT_LT(std::fabs(c.x / c.w), 60.0f);
  }
}

TEST_F(OceanSurfaceTest, TheHorizonSplitsTheGrid) {
  const SceneView v = MakeView({0, 20, 0}, {0, 15, 100}, {0, 1, 0}, 0.5f, 2000.0f);
  const OceanSurface::Plan p = OceanSurface::PlanSurface(v, 10.0f, ocean, rows);
  ASSERT_TRUE(p.draw);
  EXPECT_GT(p.split, 0u);
  EXPECT_LT(p.split, 79u);
  // Rows before the split are nearer than the attenuation distance, rows after farther.
  auto distance = [&](uint32_t row) {
    // Corners 0 and 2 span one side of the grid along its rows. They are blended while still
    // homogeneous and divided by w afterwards; dividing first would put the rows at other world
    // positions.
    const vec4 a = p.corners[0], b = p.corners[2];
    const float t = rows[row];
    const vec4 h{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                 a.w + (b.w - a.w) * t};
    return vec3::Distance({h.x / h.w, h.y / h.w, h.z / h.w}, v.eye);
  };
  // Both checks stay a row clear of the boundary: a split of 40 compares rows 38 and 41. A split
  // of 1 falls back to row 0.
  EXPECT_LT(distance(p.split - 1 > 0 ? p.split - 2 : 0), 100.0f);
  EXPECT_GT(distance(p.split < 79 ? p.split + 1 : 79), 100.0f);
}

TEST_F(OceanSurfaceTest, NoSeaBelowTheWavesOrOutOfViewOrDisabled) {
  struct Case {
    const char* what;
    vec3 eye, target;
    bool enabled;
  };
  // Sea 10, waves 1, near 0.5: the eye must be above 11.5.
  const Case cases[] = {
      {"below the waves and the near distance", {0, 11.4f, 0}, {0, 0, 50}, true},
      {"under the sea", {0, 5, 0}, {0, 0, 50}, true},
      {"looking at the sky", {0, 50, 0}, {0, 200, 10}, true},
      {"disabled", {0, 60, 0}, {0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    ocean.enabled = c.enabled;
    const SceneView v = MakeView(c.eye, c.target, {0, 1, 0}, 0.5f, 1000.0f);
    EXPECT_FALSE(OceanSurface::PlanSurface(v, 10.0f, ocean, rows).draw) << c.what;
  }
  // The last case left the shared inputs disabled. At 11.6 the eye clears 10 + 1 + 0.5 by 0.1,
  // just across the limit from the 11.4 case.
  ocean.enabled = true;
  const SceneView above = MakeView({0, 11.6f, 0}, {0, 0, 50}, {0, 1, 0}, 0.5f, 1000.0f);
  EXPECT_TRUE(OceanSurface::PlanSurface(above, 10.0f, ocean, rows).draw);
}

TEST_F(OceanSurfaceTest, WaveScaleAndNormalIntensity) {
  const SceneView v = MakeView({0, 60, 0}, {0, 0, 0}, {0, 0, 1}, 0.5f, 1000.0f);
  // The divisor is 1 from the waves' z values plus 0.001. Once those are zeroed only 0.001
  // remains, so a height of 2 gives 2000.
  EXPECT_NEAR(OceanSurface::PlanSurface(v, 10.0f, ocean, rows).waveScale, 1.0f / 1.001f, 1e-6f);
  for (vec4& w : ocean.waveData) w.z = 0.0f;
  ocean.waveHeight = 2.0f;
  ocean.waveNormalIntensity = 0.0f;  // degenerate: a zero scale, not an infinite one
  const OceanSurface::Plan p = OceanSurface::PlanSurface(v, 10.0f, ocean, rows);
  EXPECT_FLOAT_EQ(p.waveScale, 2.0f / 0.001f);
  EXPECT_EQ(p.inverseNormalIntensity, 0.0f);
  ocean.waveNormalIntensity = 4.0f;
  EXPECT_EQ(OceanSurface::PlanSurface(v, 10.0f, ocean, rows).inverseNormalIntensity, 0.25f);
}

}  // namespace
