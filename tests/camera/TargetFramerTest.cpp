/*
 * Checks the camera's springs, an angle and a plane helper, and the framer that keeps a point in
 * view for a target. The spring tests integrate step by step and compare the results with bounds
 * or with a reference scheme. The framer tests share a fixture with a camera rig and a target
 * entity: they place the entity's transform, hand it over with SetTarget, run Update and read back
 * the framed point, offset or side. Several plant a spring value or side before an update, so that
 * a leftover cannot pass for a result.
 */
#include "camera/TargetFramer.h"

#include <cmath>

#include "CameraFixture.h"
#include "camera/CoGameCameraController.h"
#include "core/math/Quat.h"
#include "world/CoTransform.h"

namespace {

// A turn about +y by `degrees`.
quat Yaw(float degrees) {
  quat q;
  quat::FromAxisAngle(q, vec4{0.0f, 1.0f, 0.0f, degrees});
  return q;
}

TEST(CameraSpringTest, FourthOrderStepsSettleWithoutOvershootAndStayBounded) {
  Spring s{1.0f, 0.0f, 0.0f, 10.0f, 1.0f, {}};
  float previous = s.value;
  for (int i = 0; i < 100; ++i) {
    // Starting at 1 with no velocity, ten seconds of steps may only fall toward 0; the 1e-6 lets
    // rounding hold the value level.
    SpringStep(s, 0.1f);
    EXPECT_GE(s.value, 0.0f) << "step " << i;
    EXPECT_LE(s.value, previous + 1e-6f) << "step " << i;
    previous = s.value;
  }
  EXPECT_NEAR(s.value, 0.0f, 1e-3f);

  // The stiff target spring: one 0.1 s step runs away, eight of 0.0125 s do not.
  Spring3 one;
  // What matters is K times the step squared: 1000 * 0.1 * 0.1 = 10 for the single step, but 1000
  // * 0.0125 * 0.0125 = 0.16 for an eighth of it.
  one.k = 1000.0f;
  one.value = {1.0f, 1.0f, 1.0f};
  one.Step(0.1f);
  EXPECT_GT(std::fabs(one.value.x), 1.0f);
  Spring3 eight;
  eight.k = 1000.0f;
  eight.value = {1.0f, 1.0f, 1.0f};
  for (int frame = 0; frame < 30; ++frame)
    for (int i = 0; i < 8; ++i) eight.Step(0.1f / 8.0f);
  EXPECT_LT(std::fabs(eight.value.x), 1e-3f);
  EXPECT_LT(std::fabs(eight.velocity.y), 1e-2f);
}

// The coefficient form and the composed sub-steps must follow the stage-by-stage
// scheme they replace, across stiff and soft springs and a changing K.
TEST(CameraSpringTest, CoefficientsAndComposedStepsFollowTheStageByStageScheme) {
  struct Case {
    float k, zeta, dt;
  } cases[] = {{1000.0f, 1.0f, 0.0125f},
               {10.0f, 1.0f, 0.1f},
               {50.0f, 0.4f, 1.0f / 30.0f},
               {3.0f, 2.0f, 0.05f},
               {0.0f, 1.0f, 0.1f}};
  for (const Case& c : cases) {
    for (float x : {-3.0f, 0.0f, 0.7f})
      for (float v : {-2.0f, 0.0f, 5.0f}) {
        const float expected = SpringVelocityDelta(x, v, c.dt, c.k, c.zeta);
        // The tolerance grows with the expected delta, since stiff cases give large numbers whose
        // float rounding can exceed a fixed 1e-5.
        EXPECT_NEAR(SpringCoefficients::Of(c.dt, c.k, c.zeta).Delta(x, v), expected,
                    1e-5f * (1.0f + std::fabs(expected)))
            << "K " << c.k << " x " << x << " v " << v;
      }
    Spring3 composed, stepped;
    composed.k = stepped.k = c.k;
    composed.zeta = stepped.zeta = c.zeta;
    composed.value = stepped.value = {1.0f, -2.0f, 0.5f};
    composed.velocity = stepped.velocity = {0.0f, 3.0f, -1.0f};
    for (int frame = 0; frame < 20; ++frame) {
      composed.target = stepped.target = {0.1f * float(frame), 0.0f, 0.0f};
      composed.Step(c.dt, 8);
      for (int i = 0; i < 8; ++i) {
        // The reference works on the offset from the target, and changes the velocity before
        // moving the value, so the new velocity carries the move.
        const vec3 x = stepped.value - stepped.target;
        stepped.velocity +=
            vec3{SpringVelocityDelta(x.x, stepped.velocity.x, c.dt, stepped.k, c.zeta),
                 SpringVelocityDelta(x.y, stepped.velocity.y, c.dt, stepped.k, c.zeta),
                 SpringVelocityDelta(x.z, stepped.velocity.z, c.dt, stepped.k, c.zeta)};
        stepped.value += stepped.velocity * c.dt;
      }
      // Halving K after frame 10 shows from frame 11 on; coefficients kept from the old K would
      // drift from the reference there.
      if (frame == 10) composed.k = stepped.k = c.k * 0.5f;
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(composed.value[a], stepped.value[a], 1e-4f)
            << "K " << c.k << " frame " << frame;
        EXPECT_NEAR(composed.velocity[a], stepped.velocity[a], 1e-3f)
            << "K " << c.k << " frame " << frame;
      }
    }
  }
}

TEST(CameraAngleTest, ClampAngleToRangePicksTheNearerBound) {
  // The bounds are angles on a circle. From -170 it is 140 degrees to -30 and 160 to 30, so -30
  // wins; 180 lies 150 from both and goes to the upper bound. A range with lo above hi runs
  // through 180, which puts 170 inside 150 to -150.
  struct Case {
    float angle, lo, hi, expected;
  } cases[] = {
      {50, -30, 30, 30}, {-170, -30, 30, -30}, {180, -30, 30, 30},
      {10, -30, 30, 10}, {-30, -30, 30, -30},  {170, 150, -150, 170},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(ClampAngleToRange(c.angle, c.lo, c.hi), c.expected)
        << c.angle << " in [" << c.lo << ", " << c.hi << "]";
  // The plane is a normal and a constant, y - 2 = 0, so the point only drops from y 5 to 2.
  const vec3 p = ProjectPointOnPlane({3, 5, 7}, {0, 1, 0, -2});
  EXPECT_FLOAT_EQ(p.y, 2.0f);
  EXPECT_FLOAT_EQ(p.x, 3.0f);
}

class TargetFramerTest : public CameraTest {
 protected:
  // A camera at the origin looking down -z, and a target entity.
  void SetUp() override {
    CameraTest::SetUp();
    m_rig = MakeRig({0, 0, 0}, 2, false);
    m_target = Entity::Create(Name("Walker"), World(2));
    m_transform = new (kMem_Entity) CoTransform();
    m_target->AddComponent(m_transform);
    m_framer.SetViewer(m_rig.entity);
  }
  void TearDown() override {
    // Replacing the framer drops its viewer and target before the base fixture's teardown runs.
    m_framer = TargetFramer();
    CameraTest::TearDown();
  }
  Rig m_rig{};
  Entity* m_target = nullptr;
  CoTransform* m_transform = nullptr;
  TargetFramer m_framer;
};

TEST_F(TargetFramerTest, SetTargetPointKeepsTheFramedPointUnlessSnapped) {
  m_framer.SetTargetPoint({0, 0, -5}, true);
  EXPECT_FLOAT_EQ(m_framer.GetFramedPoint().z, -5.0f);
  m_framer.SetTargetPoint({4, 0, -5}, false);
  // Unsnapped, the new point changes nothing until Update moves the framed point toward it.
  EXPECT_FLOAT_EQ(m_framer.GetFramedPoint().x, 0.0f);
  float previous = 0.0f;
  for (int i = 0; i < 40; ++i) {
    m_framer.Update(0.1f, false, false, true, false);
    EXPECT_GE(m_framer.GetFramedPoint().x, previous - 1e-5f);
    previous = m_framer.GetFramedPoint().x;
  }
  EXPECT_NEAR(m_framer.GetFramedPoint().x, 4.0f, 0.05f);
  m_framer.SetTargetPoint({-3, 1, -5}, true);
  EXPECT_FLOAT_EQ(m_framer.GetFramedPoint().x, -3.0f);
  EXPECT_FLOAT_EQ(m_framer.GetFramedPoint().y, 1.0f);
}

TEST_F(TargetFramerTest, WorldOffsetsFollowTheTargetsAxes) {
  CameraSettings s;
  s.m_targetOffsets[0] = {1, 2, 3};
  m_framer.ApplySettings(s, 0);
  // Turned a quarter about +y: local +z is world +x, local -x is world +z.
  m_transform->SetWorldRotationAndPosition(Yaw(90.0f), {0, 0, -5});
  m_framer.SetTarget(m_target, {}, true);
  const vec3 f = m_framer.GetFramedPoint();
  // 3 along local +z gives x = 3, 2 up gives y = 2, and the side offset of 1 goes along local -x,
  // which adds 1 to z: -5 + 1 = -4.
  EXPECT_NEAR(f.x, 3.0f, 1e-4f);
  EXPECT_NEAR(f.y, 2.0f, 1e-4f);
  EXPECT_NEAR(f.z, -5.0f + 1.0f, 1e-4f);
}

TEST_F(TargetFramerTest, ScreenSpaceSidesFollowThePanningMode) {
  CameraSettings s;
  s.m_targetScreenSpaceOffsets[0] = true;
  s.m_targetOffsets[0] = {1, 1, 0};
  m_framer.ApplySettings(s, 0);
  // Behind the camera: no shift, side zeroed.
  m_transform->SetWorldPosition({0, 0, 5});
  m_framer.SetTarget(m_target, {}, true);
  m_framer.m_sideSpring.value = 0.7f;
  m_framer.Update(0.1f, false, false, true, false);
  EXPECT_FLOAT_EQ(m_framer.m_sideSpring.value, 0.0f);
  EXPECT_FLOAT_EQ(m_framer.m_targetOffset.x, 0.0f);
  EXPECT_FLOAT_EQ(m_framer.m_targetOffset.y, 1.0f);

  m_transform->SetWorldPosition({0, 0, -5});
  m_framer.SetTarget(m_target, {}, true);
  struct Case {
    int mode;
    float side;
  } cases[] = {{kCTP_Left, -1}, {kCTP_Right, 1}, {kCTP_None, 0}, {kCTP_Freeze, 0.3f}};
  for (const Case& c : cases) {
    m_framer.m_panningMode = c.mode;
    // Planted anew for each mode: left, right and none overwrite it with -1, 1 and 0 in a single
    // update, while freeze leaves the 0.3 standing.
    m_framer.m_sideSpring.value = 0.3f;
    m_framer.Update(0.1f, false, false, true, false);
    EXPECT_FLOAT_EQ(m_framer.m_sideSpring.value, c.side) << c.mode;
  }
}

TEST_F(TargetFramerTest, OnlyAStraightFacingChoosesTheSide) {
  CameraSettings s;
  s.m_targetScreenSpaceOffsets[0] = true;
  m_framer.ApplySettings(s, 0);
  m_transform->SetWorldPosition({0, 0, -5});
  // Local +z toward world +x, the camera's right.
  m_transform->SetWorldRotation(Yaw(90.0f));
  m_framer.SetTarget(m_target, {}, true);
  m_framer.m_desiredSide = -1.0f;
  m_framer.Update(0.1f, false, false, true, false);
  EXPECT_FLOAT_EQ(m_framer.m_desiredSide, 1.0f);
  // Turning about 30 degrees in one update leaves the side alone.
  m_framer.m_desiredSide = -1.0f;
  // At 60 degrees the target still faces mostly right (sin 60 = 0.87), yet the side must not
  // follow.
  m_transform->SetWorldRotation(Yaw(60.0f));
  m_framer.Update(0.1f, false, false, true, false);
  EXPECT_FLOAT_EQ(m_framer.m_desiredSide, -1.0f);
  // A target off to the right makes the framer pan the other way (the side
  // spring held still).
  m_framer.m_panningMode = kCTP_Freeze;
  m_transform->SetWorldPosition({2, 0, -5});
  m_framer.m_sideSpring.velocity = 0.0f;
  // The first flag is now true, and with the facing unchanged the target's position decides: x = 2
  // gives side -1, x = -2 gives side 1.
  m_framer.Update(0.1f, true, false, true, false);
  EXPECT_FLOAT_EQ(m_framer.m_desiredSide, -1.0f);
  m_transform->SetWorldPosition({-2, 0, -5});
  m_framer.m_sideSpring.velocity = 0.0f;
  m_framer.Update(0.1f, true, false, true, false);
  EXPECT_FLOAT_EQ(m_framer.m_desiredSide, 1.0f);
}

TEST_F(TargetFramerTest, AVanishedTargetKeepsItsLastPlace) {
  m_transform->SetWorldPosition({1, 2, -7});
  m_framer.SetTarget(m_target, {}, true);
  m_target->Destroy();
  // The world is stepped after Destroy so that the entity is gone when the framer next updates;
  // the framer then reports no target but keeps the last z of -7.
  SimulationManager::Instance().GetWorld(2)->Step();
  m_framer.Update(0.1f, false, false, true, false);
  EXPECT_EQ(m_framer.GetTarget(), nullptr);
  EXPECT_FLOAT_EQ(m_framer.GetPosition().z, -7.0f);
  m_target = nullptr;
}

}  // namespace
