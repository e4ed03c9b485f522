/*
 * Checks the camera's geometry and lens: turning to a direction, projecting points, rounding and
 * clamping settings, rebuilding matrices and deciding what is visible. Setters change the camera's
 * state and UpdateMatrices turns it into matrices, so tests that read a matrix call it first.
 * Further tests cover the line of sight through the physics world, screen coverage, the mapping of
 * sticks to world directions, and what a reset keeps. The back buffer size is shared by the
 * cameras rather than owned by one, and the test that sets it clears it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "camera/CameraFixture.h"
#include "camera/ScreenCoverage.h"
#include "physics/CollisionFilter.h"
#include "support/LogCapture.h"
#include "physics/PhysicsWorld.h"

namespace {

using CoCameraTest = CameraTest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void ExpectNear(vec3 a, vec3 b, float tolerance = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(CoCameraTest, ViewDirectionTurnsTheViewAlongIt) {
  const vec3 directions[] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {1, -1, 2}, {-3, 0.5f, 0}};
  for (vec3 d : directions) {
    SCOPED_TRACE(std::to_string(d.x) + " " + std::to_string(d.y) + " " + std::to_string(d.z));
    CoCamera camera;
    // The direction is passed at three times its length, so the camera has to normalize it itself.
    CoCamera::SetViewDirection(&camera, d * 3.0f);
    vec3::Normalize(d);
    ExpectNear(camera.GetWorldForward(), d);
    // Up stays on world up's side: no roll.
    vec3 up;
    quat::Rotate(up, vec3::kUp, camera.GetWorldRotation());
    EXPECT_GT(up.y, 0.0f);
  }
  // Nothing usable: a zero or non-finite direction looks down -z.
  for (vec3 d : {vec3{0, 0, 0}, vec3{kNaN, 0, 1}}) {
    CoCamera camera;
    // Turns the camera away first. Otherwise the default view down -z would pass without the
    // fallback having done anything.
    CoCamera::SetViewDirection(&camera, {1, 0, 0});
    CoCamera::SetViewDirection(&camera, d);
    ExpectNear(camera.GetWorldForward(), {0, 0, -1});
  }
}

// A vertical direction has no heading of its own, so the camera takes it from the way it faced
// before. Here that is +x: looking down, the view's up becomes +x, and looking up it becomes -x.
TEST_F(CoCameraTest, AVerticalViewDirectionKeepsTheYaw) {
  for (float sign : {-1.0f, 1.0f}) {
    CoCamera camera;
    CoCamera::SetViewDirection(&camera, {1, 0, 0});
    CoCamera::SetViewDirection(&camera, {0, sign, 0});
    ExpectNear(camera.GetWorldForward(), {0, sign, 0});
    // The top of the view (looking down) or its bottom (looking up) still
    // points where the camera faced.
    vec3 up;
    quat::Rotate(up, vec3::kUp, camera.GetWorldRotation());
    ExpectNear(up, vec3{-sign, 0, 0});
  }
}

TEST_F(CoCameraTest, ViewProjectionPutsWhatIsAheadOnScreen) {
  CoCamera camera;
  camera.SetWorldPosition({10, 0, 0});
  CoCamera::SetViewDirection(&camera, {1, 0, 0});
  camera.UpdateMatrices();
  vec3 p;
  // The point lies 50 ahead on the view axis, so it lands in the middle of the screen with a depth
  // strictly between 0 and 1.
  ProjectPoint({60, 0, 0}, p, camera.GetViewProjection());
  EXPECT_NEAR(p.x, 0.0f, 1e-5f);
  EXPECT_NEAR(p.y, 0.0f, 1e-5f);
  EXPECT_GT(p.z, 0.0f);
  EXPECT_LT(p.z, 1.0f);
  ProjectPoint({60, 5, 0}, p, camera.GetViewProjection());
  EXPECT_GT(p.y, 0.0f);
  // Depth starts at 0 on the near plane, so a point exactly on it has to project there.
  ProjectPoint({10 + camera.GetNearPlane(), 0, 0}, p, camera.GetViewProjection());
  EXPECT_NEAR(p.z, 0.0f, 1e-4f);
  // The inverse takes the screen back into the world.
  vec3 back;
  ProjectPoint({0, 0, 0.5f}, p, camera.GetInverseViewProjection());
  ProjectPoint(p, back, camera.GetViewProjection());
  ExpectNear(back, {0, 0, 0.5f}, 1e-3f);
}

TEST_F(CoCameraTest, TheFieldOfViewWidensOnlyOnNarrowScreensWhenNotFixed) {
  struct Case {
    uint32_t width, height;
    bool fixed;
    float expected;
  };
  // At 4:3 the vertical angle grows to keep the width of a 16:9 view: 2 * atan(tan(22.5) * (16/9)
  // / (4/3)) is 57.822 degrees. 1760x1000 is a touch narrower than 16:9 and still keeps 45, and an
  // empty viewport falls back to 45 without dividing by its height.
  const Case cases[] = {
      {1024, 768, false, 57.822f}, {1024, 768, true, 45.0f}, {1280, 720, false, 45.0f},
      {1760, 1000, false, 45.0f},  {0, 0, false, 45.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CoCamera camera;
    camera.SetViewportSize(c.width, c.height);
    camera.SetFixedFieldOfView(c.fixed);
    EXPECT_NEAR(camera.GetEffectiveFieldOfView(), c.expected, 1e-3f);
  }
}

TEST_F(CoCameraTest, LensSettersRoundClampAndRefuse) {
  CoCamera camera;
  // Clip planes are rounded to a power of two by their exponent, not by plain distance: 0.3
  // becomes 0.25, and 3000, about 2 to the 11.55, goes up to 4096 although 2048 is nearer. A value
  // that is already a power of two stays.
  EXPECT_TRUE(camera.SetNearPlane(0.3f));
  EXPECT_FLOAT_EQ(camera.GetNearPlane(), 0.25f);
  EXPECT_TRUE(camera.SetFarPlane(3000.0f));
  EXPECT_FLOAT_EQ(camera.GetFarPlane(), 4096.0f);
  EXPECT_TRUE(camera.SetFarPlane(4096.0f));
  EXPECT_FLOAT_EQ(camera.GetFarPlane(), 4096.0f);

  EXPECT_TRUE(camera.SetDOFFocusPlane(1.0f));  // under near (2.5) + 0.5
  EXPECT_FLOAT_EQ(camera.GetDOFFocusPlane(), 3.0f);
  EXPECT_TRUE(camera.SetDOFFarPlane(2.7f));  // far - 0.5 now under near + 0.5
  // The limits cross here: near asks for at least 3.0 and far for at most 2.7 - 0.5 = 2.2. The far
  // limit wins.
  EXPECT_TRUE(camera.SetDOFFocusPlane(100.0f));
  EXPECT_FLOAT_EQ(camera.GetDOFFocusPlane(), 2.2f);
  EXPECT_TRUE(camera.SetDOFBlurScale(-1.0f));
  EXPECT_FLOAT_EQ(camera.GetDOFBlurScale(), 0.0f);
  EXPECT_TRUE(camera.SetDOFBlurScale(20.0f));
  EXPECT_FLOAT_EQ(camera.GetDOFBlurScale(), 8.0f);

  // Refused values leave everything as it was and name the value.
  struct Bad {
    const char* what;
    bool (*set)(CoCamera&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Bad. The text is
  // the part of the log line that must name the refused value.
  const Bad bad[] = {
      {"field of view", [](CoCamera& c) { return c.SetFieldOfView(0.0f); }},
      {"field of view", [](CoCamera& c) { return c.SetFieldOfView(180.0f); }},
      {"field of view", [](CoCamera& c) { return c.SetFieldOfView(kNaN); }},
      {"near plane", [](CoCamera& c) { return c.SetNearPlane(0.0f); }},
      {"near plane", [](CoCamera& c) { return c.SetNearPlane(-2.0f); }},
      {"far plane", [](CoCamera& c) { return c.SetFarPlane(kInf); }},
      {"far plane", [](CoCamera& c) { return c.SetFarPlane(0.0f); }},
      {"focus plane", [](CoCamera& c) { return c.SetDOFFocusPlane(kNaN); }},
      {"near plane", [](CoCamera& c) { return c.SetDOFNearPlane(kInf); }},
      {"blur scale", [](CoCamera& c) { return c.SetDOFBlurScale(kNaN); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // A new camera for each case, so the defaults checked below cannot have been changed by an
    // earlier one.
    CoCamera fresh;
    LogCapture log;
    EXPECT_FALSE(b.set(fresh));
    // Exactly one line per refusal, so a setter that calls another must not report the same value
    // twice.
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(log.Contains(b.what));
    EXPECT_FLOAT_EQ(fresh.GetFieldOfView(), 45.0f);
    EXPECT_FLOAT_EQ(fresh.GetNearPlane(), 0.25f);
    EXPECT_FLOAT_EQ(fresh.GetFarPlane(), 4096.0f);
    EXPECT_FLOAT_EQ(fresh.GetDOFFocusPlane(), 8.5f);
    EXPECT_FLOAT_EQ(fresh.GetDOFBlurScale(), 0.4f);
  }
}

TEST_F(CoCameraTest, MatricesRebuildOnlyWhenTheChainOrTheLensChanged) {
  Rig parent = MakeRig({0, 0, 0});
  Rig rig = MakeRig({0, 0, 0});
  rig.camera->SetParent(parent.camera, nullptr);
  rig.camera->SetLocalPosition({0, 0, 5});
  rig.camera->UpdateMatrices();
  // The counts below are relative to this one, so the test does not depend on how many builds it
  // took to set the camera up.
  const uint64_t built = rig.camera->GetRebuildCount();
  rig.camera->UpdateMatrices();
  rig.camera->UpdateMatrices();
  EXPECT_EQ(rig.camera->GetRebuildCount(), built);

  // Only the parent moves: the camera notices through the stamp.
  parent.camera->SetWorldPosition({0, 10, 0});
  rig.camera->UpdateMatrices();
  EXPECT_EQ(rig.camera->GetRebuildCount(), built + 1);
  const mat4& view = rig.camera->GetViewMatrix();
  // The view matrix keeps its translation in the last row. A camera raised to 10 by its parent
  // moves the world down by 10.
  EXPECT_NEAR(view.m[3][1], -10.0f, 1e-4f);
  rig.camera->UpdateMatrices();
  EXPECT_EQ(rig.camera->GetRebuildCount(), built + 1);

  rig.camera->SetFieldOfView(60.0f);
  rig.camera->UpdateMatrices();
  EXPECT_EQ(rig.camera->GetRebuildCount(), built + 2);
}

TEST_F(CoCameraTest, VisibilityIsTheSameForEveryWindowShape) {
  // The fourth sphere is the telling one. At depth 20 a 16:9 view reaches 8.3 up and misses it,
  // while the widened 4:3 view reaches 11 and would touch it. Both cameras must still agree, so
  // visibility may not depend on the window's own frustum.
  const Sphere spheres[] = {{{0, 0, -20}, 1},  {{30, 0, -20}, 1}, {{19, 0, -20}, 1},
                            {{0, 12, -20}, 2}, {{0, 0, 20}, 5},   {{0, 0, -5000}, 1}};
  const Box3 boxes[] = {{{-1, -1, -21}, {1, 1, -19}}, {{40, 0, -10}, {41, 1, -9}}};
  CoCamera wide, square;
  wide.SetViewportSize(1280, 720);
  square.SetViewportSize(1024, 768);
  square.SetFixedFieldOfView(false);
  CameraView a, b;
  wide.GetView(a);
  square.GetView(b);
  for (const Sphere& s : spheres) {
    EXPECT_EQ(CameraView::IsSphereVisible(s, a), CameraView::IsSphereVisible(s, b));
    EXPECT_EQ(CameraView::IsSphereInside(s, a), CameraView::IsSphereInside(s, b));
  }
  for (const Box3& box : boxes)
    EXPECT_EQ(CameraView::IsBoundsVisible(nullptr, a, box),
              CameraView::IsBoundsVisible(nullptr, b, box));
  // By index: 0 is straight ahead, 1 is off to the side, 4 is behind the eye and 5 lies past the
  // far plane at 4096.
  EXPECT_TRUE(CameraView::IsSphereVisible(spheres[0], a));
  EXPECT_TRUE(CameraView::IsSphereInside(spheres[0], a));
  EXPECT_FALSE(CameraView::IsSphereVisible(spheres[1], a));
  EXPECT_FALSE(CameraView::IsSphereVisible(spheres[4], a));
  EXPECT_FALSE(CameraView::IsSphereVisible(spheres[5], a));
  // A box placed by a matrix is tested in its own space.
  mat4 placed = mat4::kIdentity;
  // Moves the second box from x 40 and z -10 to x 0 and z -30, right in front of the camera.
  // Without the matrix the same box is out of view.
  placed.SetRow3(3, {-40, 0, -20});
  EXPECT_FALSE(CameraView::IsBoundsVisible(nullptr, a, boxes[1]));
  EXPECT_TRUE(CameraView::IsBoundsVisible(&placed, a, boxes[1]));
  // Without a physics world nothing blocks the line of sight.
  EXPECT_TRUE(CameraView::IsSphereVisibleUnobstructed(spheres[0], a));
}

TEST_F(CoCameraTest, OnlyTheTargetItselfLeavesTheLineOfSightClear) {
  Rig rig = MakeRig({0, 0, 0}, 0);
  Entity* wall = Entity::Create(Name("Wall"), World(0));
  physics::PhysicsWorld* physicsWorld = World(0)->GetPhysicsWorld();
  ASSERT_NE(physicsWorld, nullptr);
  // The wall fills z from -5.5 to -4.5 and reaches 2 to either side. Its zero mass makes it
  // static, and the entity's handle index lets the query recognize the wall when it is itself the
  // target.
  physicsWorld->CreateBody(new btBoxShape(btVector3(2.0f, 2.0f, 0.5f)), 0.0f,
                           Transform{vec3{0, 0, -5}, quat::kIdentity}, kLAYER_Fixed,
                           wall->GetHandleIndex());
  World(0)->Step();
  EXPECT_TRUE(CoCamera::IsLineOfSightBlocked(rig.camera, {0, 0, -10}, nullptr));
  // Naming the camera's own entity as the target changes nothing: the wall is another entity and
  // still blocks.
  EXPECT_TRUE(CoCamera::IsLineOfSightBlocked(rig.camera, {0, 0, -10}, rig.entity));
  EXPECT_FALSE(CoCamera::IsLineOfSightBlocked(rig.camera, {0, 0, -10}, wall));
  // This point lies before the wall. The next one is beyond it in depth, but its line passes the
  // wall at x of about 5, outside the wall's 2.
  EXPECT_FALSE(CoCamera::IsLineOfSightBlocked(rig.camera, {0, 0, -3}, nullptr));
  EXPECT_FALSE(CoCamera::IsLineOfSightBlocked(rig.camera, {10, 0, -10}, nullptr));
  CameraView view;
  rig.camera->GetView(view);
  // The same sphere is inside the view but hidden by the wall, which separates the two questions.
  EXPECT_FALSE(CameraView::IsSphereVisibleUnobstructed({{0, 0, -10}, 1}, view));
  EXPECT_TRUE(CameraView::IsSphereVisible({{0, 0, -10}, 1}, view));
}

TEST_F(CoCameraTest, ANearPlaneAtTheFarPlaneStillGivesFiniteMatrices) {
  CoCamera camera;
  // 64 is a power of two, so neither plane is moved by rounding and they really coincide. A
  // projection that divides by far minus near would then divide by zero.
  ASSERT_TRUE(camera.SetNearPlane(64.0f));
  ASSERT_TRUE(camera.SetFarPlane(64.0f));
  camera.UpdateMatrices();
  for (const mat4* m : {&camera.GetProjection(), &camera.GetInverseProjection(),
                        &camera.GetViewProjection(), &camera.GetReferenceViewProjection()})
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(m->m[r][c]));
}

TEST_F(CoCameraTest, ScreenCoverageMeasuresTheDiagonalOfWhatLiesAhead) {
  CoCamera camera;  // at the origin, viewing down -z; 45 degrees, 16:9
  camera.UpdateMatrices();
  const mat4& vp = camera.GetViewProjection();
  // At depth 10 the view is 2h high and 2w wide.
  const float h = 10.0f * std::tan(22.5f * kDegToRad), w = h * 16.0f / 9.0f;
  struct Case {
    const char* name;
    Box3 box;
    float coverage;
  };
  // Coverage goes by the diagonal, not the area: half the width and half the height give 0.5, not
  // 0.25. What reaches past the screen is cut off, so the result never passes 1.
  const Case cases[] = {
      {"the whole screen", {{-w, -h, -10}, {w, h, -10}}, 1.0f},
      {"half its width and height", {{-w / 2, -h / 2, -10}, {w / 2, h / 2, -10}}, 0.5f},
      {"larger than the view", {{-5 * w, -5 * h, -10}, {5 * w, 5 * h, -10}}, 1.0f},
      {"behind the eye", {{-1, -1, 5}, {1, 1, 6}}, 0.0f},
      {"a point", {{0, 0, -10}, {0, 0, -10}}, 0.0f},
      {"non-finite", {{0, 0, -10}, {kInf, 1, -10}}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ScreenCoverage(c.box, vp), c.coverage, 1e-3f);
  }
  // Reaching behind the eye keeps the bounds finite: the part ahead counts.
  const float straddling = ScreenCoverage({{-1, -1, -20}, {1, 1, 20}}, vp);
  EXPECT_GT(straddling, 0.0f);
  EXPECT_LE(straddling, 1.0f);
}

TEST_F(CoCameraTest, SticksRunAlongTheLevelView) {
  CoCamera camera;
  // Looking down at 30 degrees to +x: the pitch does not count.
  CoCamera::SetViewDirection(&camera, {1, -0.577f, 0});
  struct Case {
    vec2 stick;
    vec3 world;
  };
  // The camera faces +x, so pushing the stick up runs along +x and pushing it right runs along +z.
  // The direction has full length although the view is pitched down.
  const Case cases[] = {{{0, 1}, {1, 0, 0}}, {{1, 0}, {0, 0, 1}}, {{0, -1}, {-1, 0, 0}}};
  for (const Case& c : cases) {
    vec3 world;
    CoCamera::StickToWorldDirection(c.stick, &camera, world);
    ExpectNear(world, c.world, 1e-4f);
    vec2 back;
    // The way back must return the original stick, so the two conversions have to use the same
    // level axes.
    CoCamera::WorldToStick(&camera, back, world);
    EXPECT_NEAR(back.x, c.stick.x, 1e-4f);
    EXPECT_NEAR(back.y, c.stick.y, 1e-4f);
  }
  quat heading;
  CoCamera::GetHeadingRotation(&camera, heading);
  vec3 z;
  // The heading turns +z, not the camera's own viewing axis -z, into the level direction the
  // camera faces.
  quat::Rotate(z, {0, 0, 1}, heading);
  ExpectNear(z, {1, 0, 0}, 1e-4f);
}

TEST_F(CoCameraTest, DefaultsAndResetKeepWhatTheyShould) {
  // Set before the camera is made, because a new camera takes its viewport size from here.
  CoCamera::SetBackBufferSize(800, 600);
  CoCamera camera;
  EXPECT_EQ(camera.GetViewportWidth(), 800u);
  EXPECT_EQ(camera.GetViewportHeight(), 600u);
  EXPECT_EQ(camera.GetChangeStamp(), CoCamera::kInvalidStamp);
  camera.SetFieldOfView(70.0f);
  camera.SetFixedFieldOfView(false);
  camera.m_motionBlurFilterScale = 3.0f;
  camera.m_effectScale = 0.5f;
  camera.SetWorldPosition({0, 0, 0});
  // A point only 0.1 away would put the focus in front of the near plane, so it is held at 0.25.
  camera.FocusOnPoint({0, 0, -0.1f});
  EXPECT_FLOAT_EQ(camera.GetDOFFocusPlane(), 0.25f);  // never nearer than the near plane
  // Cleared before the reset, which shows that the reset reads the size again instead of keeping
  // 800x600. It also leaves no size behind for later tests.
  CoCamera::SetBackBufferSize(0, 0);
  camera.ResetToDefaults();
  EXPECT_FLOAT_EQ(camera.GetFieldOfView(), 45.0f);
  EXPECT_TRUE(camera.GetFixedFieldOfView());
  EXPECT_EQ(camera.GetViewportWidth(), 0u);
  EXPECT_FLOAT_EQ(camera.GetDOFFocusPlane(), 8.5f);
  // The blur filter scale and the effect scale are not lens settings that the reset restores; both
  // keep the values given above.
  EXPECT_FLOAT_EQ(camera.m_motionBlurFilterScale, 3.0f);
  EXPECT_FLOAT_EQ(camera.m_effectScale, 0.5f);
  // At 90 degrees half the angle is 45, whose tangent is 1, so the scale is 1.
  EXPECT_FLOAT_EQ(FocalScale(90.0f), 1.0f);
}

}  // namespace
