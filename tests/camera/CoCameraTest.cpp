#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "camera/CameraFixture.h"
#include "camera/ScreenCoverage.h"
#include "support/LogCapture.h"

namespace {

using CoCameraTest = CameraTest;

TEST_F(CoCameraTest, FacingTurnsTheViewAlongTheDirection) {
  const vec3 directions[] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {1, -1, 2}, {0, -1, 0}, {0, 1, 0}};
  for (vec3 d : directions) {
    SCOPED_TRACE(std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.z));
    CoCamera camera;
    camera.FaceDirection(d * 3.0f);
    vec3::Normalize(d);
    const vec3 forward = camera.GetWorldForward();
    EXPECT_NEAR(forward.x, d.x, 1e-5f);
    EXPECT_NEAR(forward.y, d.y, 1e-5f);
    EXPECT_NEAR(forward.z, d.z, 1e-5f);
  }
  CoCamera camera;
  LogCapture log;
  camera.FaceDirection({0, 0, 0});
  camera.FaceDirection({std::numeric_limits<float>::quiet_NaN(), 0, 1});
  EXPECT_EQ(log.Count(), 2u);
  EXPECT_EQ(camera.GetWorldRotation(), quat::kIdentity);
}

TEST_F(CoCameraTest, ViewProjectionPutsWhatIsAheadOnScreen) {
  CoCamera camera;
  camera.SetWorldPosition({10, 0, 0});
  camera.FaceDirection({1, 0, 0});
  camera.UpdateMatrices();
  vec3 p;
  ProjectPoint({60, 0, 0}, p, camera.GetViewProjection());
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.0f, 1e-5f);
  EXPECT_GT(p.z, 0.0f);
  EXPECT_LT(p.z, 1.0f);
  // Up stays up, and the near plane lies at clip depth 0.
  ProjectPoint({60, 5, 0}, p, camera.GetViewProjection());
  EXPECT_GT(p.y, 0.0f);
  ProjectPoint({10 + camera.GetNearZ(), 0, 0}, p, camera.GetViewProjection());
  EXPECT_NEAR(p.z, 0.0f, 1e-4f);
}

TEST_F(CoCameraTest, ALensOutsideItsRangeIsRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float fov, aspect, nearZ, farZ;
    bool accepted;
  };
  const Case cases[] = {
      {45, 1.5f, 0.5f, 500, true}, {0, 1, 1, 2, false},    {180, 1, 1, 2, false},
      {60, 0, 1, 2, false},        {60, 1, 0, 2, false},   {60, 1, 2, 2, false},
      {nan, 1, 1, 2, false},       {60, 1, 1, nan, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fov) + " " + std::to_string(c.nearZ));
    CoCamera camera;
    LogCapture log;
    EXPECT_EQ(camera.SetLens(c.fov, c.aspect, c.nearZ, c.farZ), c.accepted);
    EXPECT_EQ(log.Count(), c.accepted ? 0u : 1u);
    EXPECT_FLOAT_EQ(camera.GetFieldOfView(), c.accepted ? c.fov : 60.0f);
  }
}

TEST_F(CoCameraTest, ScreenCoverageCountsWhatLiesBeforeTheNearPlane) {
  CoCamera camera;  // at the origin, viewing down -z
  ASSERT_TRUE(camera.SetLens(90.0f, 1.0f, 0.1f, 1000.0f));
  camera.UpdateMatrices();
  const mat4& vp = camera.GetViewProjection();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Box3 box;
    float coverage;
  };
  const Case cases[] = {
      // At depth 10 the view is 20 wide.
      {"flat square, a quarter of the width", {{-2.5f, -2.5f, -10}, {2.5f, 2.5f, -10}}, 1.0f / 16},
      {"larger than the view", {{-50, -50, -10}, {50, 50, -10}}, 1.0f},
      {"half off to the right", {{0, -10, -10}, {20, 10, -10}}, 0.5f},
      {"behind", {{-1, -1, 5}, {1, 1, 6}}, 0.0f},
      {"around the eye", {{-1, -1, -1}, {1, 1, 1}}, 1.0f},
      {"off screen", {{100, 100, -10}, {101, 101, -10}}, 0.0f},
      {"a point", {{0, 0, -10}, {0, 0, -10}}, 0.0f},
      {"non-finite", {{0, 0, -10}, {inf, 1, -10}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ScreenCoverage(c.box, vp), c.coverage, 1e-4f);
  }
  // Reaching behind the eye keeps the bounds finite: the part ahead counts.
  const float straddling = ScreenCoverage({{-1, -1, -20}, {1, 1, 20}}, vp);
  EXPECT_GT(straddling, 0.0f);
  EXPECT_LE(straddling, 1.0f);
}

}  // namespace
