/*
 * Tests the chase camera that follows a walker in a world with physics. Settings are pushed under
 * a profile, the highest pushed profile rules, and the controller turns them into a radius,
 * azimuth and altitude around a framed point, then writes the result to the CoCamera on the same
 * entity. Most tests push settings, call SnapToIdeal to skip the easing, and run Frames, which
 * steps the world and so ticks the controller; others call UpdateChase or a single stage directly
 * to check its numbers. The last tests cover the player's side that pushes settings, and extreme
 * positions.
 */
#include "camera/CoGameCameraController.h"

#include <cmath>

#include "CameraFixture.h"
#include "camera/CameraMath.h"
#include "core/math/Quat.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"

namespace {

// The axis goes in x, y, z of the vec4 and the angle, in degrees, in w.
quat TurnedAboutY(float degrees) {
  quat q;
  quat::FromAxisAngle(q, vec4{0.0f, 1.0f, 0.0f, degrees});
  return q;
}

// A chase camera in world 0 (with physics) after a walker at the origin.
class GameCameraTest : public CameraTest {
 protected:
  // Also called in mid-test by the collision cases, so it must assign every pointer anew and rely
  // on nothing from an earlier run.
  void SetUp() override {
    CameraTest::SetUp();
    m_camera = Entity::Create(Name("GameCamera"), World(0));
    m_lens = new (kMem_Entity) CoCamera();
    m_controller = new (kMem_Entity) CoGameCameraController();
    m_camera->AddComponent(m_lens);
    m_camera->AddComponent(m_controller);
    m_walker = Entity::Create(Name("Walker"), World(0));
    m_body = new (kMem_Entity) CoTransform();
    m_walker->AddComponent(m_body);
  }
  void TearDown() override {
    // The source is static and would otherwise stay in force for the tests that follow.
    CoGameCameraController::SetWaterHeightSource(nullptr);
    CameraTest::TearDown();
  }
  // Pushes plain settings (collision and the ground tilt as asked) and snaps.
  int Push(CameraSettings s, int profile = kCP_Exploration, bool snap = true) {
    // The address is that of this function's own copy, which ends with the call, so the tests
    // count on the settings outliving the pointer. The result is the handle that PopSettings
    // takes.
    return m_controller->PushSettings(&s, profile, m_walker, snap);
  }
  // World steps of 1/30 s: they tick the controller and run its state.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) World(0)->Step();
  }
  vec3 CameraPosition() const { return m_lens->GetWorldPosition(); }
  // Bullet's box shape takes half extents: a half of {4, 4, 0.3} is a wall 8 wide, 8 high and 0.6
  // thick. The body carries the handle index of an entity of its own, so a hit can be told from
  // the walker.
  physics::PhysicsBody* Box(vec3 at, vec3 half, int layer = kLAYER_Fixed) {
    Entity* owner = Entity::Create(Name("Box"), World(0));
    return World(0)->GetPhysicsWorld()->CreateBody(
        new btBoxShape(btVector3(half.x, half.y, half.z)), 0.0f, Transform{at, quat::kIdentity},
        uint32_t(layer), owner->GetHandleIndex());
  }
  // With the heavy disc off, the ground under the walker does not tilt the view, so the angles
  // follow from the settings alone. Tests of the ground tilt start from a default CameraSettings
  // instead.
  static CameraSettings Plain() {
    CameraSettings s;
    s.m_enableHeavyDisc = false;
    return s;
  }

  Entity* m_camera = nullptr;
  CoCamera* m_lens = nullptr;
  CoGameCameraController* m_controller = nullptr;
  Entity* m_walker = nullptr;
  CoTransform* m_body = nullptr;
};

// A frame of 0.25 s runs as 0.1, 0.1 and 0.05. A frame of 3 s stops after ten steps of 0.1, so one
// long hitch costs a bounded amount of work and the rest of the time is dropped. A negative or NaN
// time runs no step.
TEST_F(GameCameraTest, FramesAreCutIntoSubStepsOfATenthAtMost) {
  Push(Plain());
  struct Case {
    float dt;
    int steps;
    float last;
  } cases[] = {{0.25f, 3, 0.05f},
               {3.0f, 10, 0.1f},
               {1.0f / 30.0f, 1, 1.0f / 30.0f},
               {-1.0f, 0, 0.0f},
               {NAN, 0, 0.0f}};
  for (const Case& c : cases) {
    m_controller->UpdateChase(c.dt);
    EXPECT_EQ(m_controller->m_lastSubSteps, c.steps) << c.dt;
    // With zero steps there is no last step, and the index would be -1.
    if (c.steps) {
      EXPECT_NEAR(m_controller->m_lastStepSizes[c.steps - 1], c.last, 1e-5f) << c.dt;
    }
  }
  // The negative and NaN frames ran last and must not have touched the sizes, so the entry from
  // the 1/30 s frame is still there.
  EXPECT_NEAR(m_controller->m_lastStepSizes[0], 1.0f / 30.0f, 1e-6f);
}

TEST_F(GameCameraTest, TheHighestPushedProfileWinsAndPopsSnapWithEithersAlwaysSnap) {
  EXPECT_EQ(m_controller->GetProfile(), -1);
  LogCapture log;
  // A refused push returns -1, the same value that stands for no profile, and logs one line per
  // call.
  EXPECT_EQ(m_controller->PushSettings(nullptr, kCP_Exploration, m_walker, false), -1);
  EXPECT_EQ(m_controller->PushSettings(nullptr, 40, m_walker, false), -1);
  EXPECT_EQ(log.Count(), 2u);
  CameraSettings wide = Plain();
  wide.m_fieldOfView = 60.0f;
  CameraSettings aim = Plain();
  aim.m_fieldOfView = 35.0f;
  aim.m_alwaysSnap = true;
  int high = Push(aim, kCP_ZTargeting);
  m_controller->SnapToIdeal();
  EXPECT_EQ(m_controller->GetProfile(), kCP_ZTargeting);
  // The lower profile gets a valid handle but stays hidden: the field of view remains 35, not 60,
  // until the higher one is popped.
  int low = Push(wide, kCP_Exploration, false);
  EXPECT_EQ(low, kCP_Exploration);
  EXPECT_EQ(m_controller->GetProfile(), kCP_ZTargeting);  // nothing shows yet
  EXPECT_FLOAT_EQ(m_controller->GetCurrentSettings().m_fieldOfView, 35.0f);
  // Walk away; the pop snaps (the old profile always snaps).
  m_body->SetWorldPosition({0, 0, 20});
  m_controller->PopSettings(high);
  // PopSettings takes the handle by reference and resets it to -1, so popping the same variable
  // twice does no harm. That is also why the last call below needs a variable for its -1.
  EXPECT_EQ(high, -1);
  EXPECT_EQ(m_controller->GetProfile(), kCP_Exploration);
  EXPECT_NEAR(vec3::Distance(CameraPosition(), {0, 0, 20}), m_controller->GetSpherical().x, 0.01f);
  // No frame has run since the walker moved 20 away, so a camera that eased instead of snapping
  // would still be about 5 from the origin, at least 15 from the walker.
  EXPECT_LT(vec3::Distance(CameraPosition(), {0, 0, 20}), 8.0f);
  m_controller->PopSettings(low);
  EXPECT_EQ(m_controller->GetProfile(), -1);
  int none = -1;
  m_controller->PopSettings(none);  // nothing
}

TEST_F(GameCameraTest, SnapWithoutIdealsSitsBehindTheTargetsFacing) {
  CameraSettings s = Plain();
  // With the natural ideals off, the snap has no azimuth to aim for and must take it from the
  // target's rotation.
  for (IdealSpherical& n : s.m_naturalIdealSettings) n.m_enabled = false;
  m_body->SetWorldRotation(TurnedAboutY(90.0f));  // facing +x: behind is -x
  Push(s);
  m_controller->SnapToIdeal();
  const vec3 sph = m_controller->GetSpherical();
  EXPECT_NEAR(sph.x, 5.0f, 1e-3f);
  // A negative altitude puts the camera above the framed point: at radius 5 and -10 degrees it
  // rises by 5 × sin 10 = 0.87 and stands 5 × cos 10 = 4.92 away horizontally, which the bounds
  // below allow for.
  EXPECT_NEAR(sph.z, -10.0f, 1e-3f);
  const vec3 p = CameraPosition();
  EXPECT_LT(p.x, -4.0f);
  EXPECT_GT(p.y, 0.5f);
  EXPECT_NEAR(p.z, 0.0f, 1e-3f);
  // Without a target the azimuth is 0: on +z.
  m_controller->SetProfileTarget(nullptr, kCP_Exploration, 0, true, 0);
  m_controller->SnapToIdeal();
  EXPECT_GT(CameraPosition().z, 4.0f);
}

TEST_F(GameCameraTest, CollisionPullsInOnlyForWhatItShould) {
  struct Case {
    const char* name;
    // Both are along x, y and z, with half as half extents. The camera rests near z = -4.92: the
    // wall at -5 spans -5.3 to -4.7 and contains it, while the one at -2.5 spans -2.7 to -2.3 and
    // merely crosses the line to the walker.
    vec3 at, half;
    int layer;
    bool obscuring;
    bool pulled;
  } cases[] = {
      // The camera sits behind the walker, on -z. A wall it would sit in:
      {"fixed wall at the camera", {0, 1, -5}, {4, 4, 0.3f}, kLAYER_Fixed, false, true},
      // A wall between walker and camera, clear of the camera itself.
      {"across the line, off the camera", {0, 1, -2.5f}, {4, 4, 0.2f}, kLAYER_Fixed, false, false},
      {"across the line, obscuring on", {0, 1, -2.5f}, {4, 4, 0.2f}, kLAYER_Fixed, true, true},
      {"a character", {0, 1, -5}, {4, 4, 0.3f}, kLAYER_Character, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new world, camera and walker; otherwise the walls of earlier cases would
    // still stand and decide the result.
    TearDown();
    SetUp();
    physics::PhysicsBody* body = Box(c.at, c.half, c.layer);
    ASSERT_TRUE(body);
    World(0)->Step();
    CameraSettings s = Plain();
    s.m_collideWithObscuringObjects = c.obscuring;
    Push(s);
    m_controller->SnapToIdeal();
    Frames(3);
    // The radius is measured from the framed point, not from the walker's origin, so the free
    // distance is 5 whatever height is framed.
    const float d = vec3::Distance(CameraPosition(), m_controller->GetFramer(0).GetFramedPoint());
    EXPECT_EQ(m_controller->GetCollided(), c.pulled);
    if (c.pulled) EXPECT_LT(d, 4.9f);
    else EXPECT_NEAR(d, 5.0f, 0.05f);
    // However hard the camera is pulled in, it keeps at least 0.25 from the framed point.
    EXPECT_GE(d, 0.25f - 1e-4f);
  }
}

TEST_F(GameCameraTest, TheWaterFloorLiftsTheCamera) {
  CoGameCameraController::SetWaterHeightSource([](const Entity*, float* h) {
    *h = 1.0f;
    return true;
  });
  CameraSettings s = Plain();
  // A positive altitude of 20 would put the camera 5 × sin 20 = 1.71 under the framed point. With
  // water at 1.0 it must stay at 1.75 or higher, a clearance of 0.75, and the lift counts as a
  // collision.
  s.m_naturalIdealSettings[kCAMAXIS_Altitude].m_ideal = 20.0f;  // below the walker
  Push(s);
  m_controller->SnapToIdeal();
  Frames(3);
  EXPECT_GE(CameraPosition().y, 1.75f - 1e-4f);
  EXPECT_TRUE(m_controller->GetCollided());
}

TEST_F(GameCameraTest, ASteadyCameraLeavesItsTransformAlone) {
  Push(Plain());
  m_controller->SnapToIdeal();
  Frames(60);
  // Two seconds are enough to settle. After that the controller must stop writing the transform
  // altogether, since even a write of an equal or nearly equal value could raise the counter.
  const uint64_t counter = m_lens->GetChangeCounter();
  Frames(10);
  EXPECT_EQ(m_lens->GetChangeCounter(), counter);
}

TEST_F(GameCameraTest, TheZoomConvergesAndStops) {
  CameraSettings s = Plain();
  s.m_fieldOfView = 35.0f;
  Push(s);
  // The push snaps the position but not the zoom: the field of view starts above 40 and has three
  // seconds to reach 35.
  EXPECT_GT(m_lens->GetFieldOfView(), 40.0f);
  Frames(90);
  EXPECT_NEAR(m_lens->GetFieldOfView(), 35.0f, 0.01f);
  EXPECT_NEAR(m_controller->GetFieldOfView(), 35.0f, 0.01f);
}

TEST_F(GameCameraTest, YawClampAndStrafingShapeTheAzimuth) {
  CameraSettings s = Plain();
  s.m_yawClamp = 30.0f;
  s.m_naturalIdealSettings[kCAMAXIS_Azimuth] = {true, 50.0f, 1.0f};
  Push(s);
  m_controller->SnapToIdeal();
  Frames(2);
  // The ideal of 50 lies outside the clamp of 30 on either side and ends at 30; the -170 below
  // ends at -30, so the sign survives the clamp.
  EXPECT_NEAR(m_controller->GetSpherical().y, 30.0f, 1e-3f);
  s.m_naturalIdealSettings[kCAMAXIS_Azimuth] = {true, -170.0f, 1.0f};
  // Nothing is popped in this test, so each push counts on its profile outranking those before it.
  Push(s, kCP_Melee);
  m_controller->SnapToIdeal();
  Frames(2);
  EXPECT_NEAR(m_controller->GetSpherical().y, -30.0f, 1e-3f);

  // StrafingFactor 1: the azimuth never follows the walker's bearing.
  CameraSettings strafe = Plain();
  strafe.m_strafingFactor = 1.0f;
  Push(strafe, kCP_Boost);
  m_controller->SnapToIdeal();
  const float before = m_controller->GetSpherical().y;
  for (int i = 0; i < 30; ++i) {
    // The walker goes 0.2 a frame to the side, 5.8 in all. A camera following the bearing would
    // swing round; this one must move along in parallel.
    m_body->SetWorldPosition({float(i) * 0.2f, 0.0f, 0.0f});
    Frames(1);
  }
  EXPECT_NEAR(m_controller->GetSpherical().y, before, 0.01f);
}

TEST_F(GameCameraTest, ARampPitchesTheViewAndItsSamplesAreCached) {
  // A ramp of 20 degrees under the walker, high enough that every sample hits.
  Entity* owner = Entity::Create(Name("Ramp"), World(0));
  quat tilt;
  quat::FromAxisAngle(tilt, vec4{1.0f, 0.0f, 0.0f, 20.0f});
  World(0)->GetPhysicsWorld()->CreateBody(new btBoxShape(btVector3(40, 0.5f, 40)), 0.0f,
                                          Transform{vec3{0, 8.0f, 0}, tilt}, kLAYER_Fixed,
                                          owner->GetHandleIndex());
  World(0)->Step();
  m_body->SetWorldPosition({0, 8.5f, 0});
  CameraSettings s;
  // The ramp's 20 degrees exceed this range, so the pitch has to stay within 5 either way.
  s.m_hmdPitchRange = {-5.0f, 5.0f};
  Push(s);
  m_controller->SnapToIdeal();
  Frames(30);
  const float pitch = m_controller->m_slopePitch.value;
  EXPECT_NE(pitch, 0.0f);
  EXPECT_LE(std::fabs(pitch), 5.0f + 1e-4f);
  // The counter grows with the ground probes made. The frames above have already filled the
  // samples around this point, so asking again must cost none.
  const uint32_t probes = m_controller->m_groundProbes;
  m_controller->EstimateGroundSlope(m_body->GetWorldPosition());
  EXPECT_EQ(m_controller->m_groundProbes, probes);  // the same point: all cached
}

TEST_F(GameCameraTest, TheStickIsShapedAndHoldsTheIdealsBack) {
  CameraSettings s = Plain();
  s.m_accuracyAdjustment = 1;
  Push(s);
  m_controller->SnapToIdeal();
  CameraPlayerInput input;
  input.rightX = 0.6f;
  input.rightY = 0.6f;
  m_controller->ApplyPlayerInput(input);
  // Shaping lifts 0.6 on both axes to a full 1.0 before the speeds are applied; pushing the stick
  // up gives a negative pitch.
  EXPECT_FLOAT_EQ(m_controller->m_stickYaw, 1.0f);
  EXPECT_FLOAT_EQ(m_controller->m_stickPitch, -3.0f);  // (2 + 1) × 1 × -1
  m_controller->UpdateChase(1.0f / 30.0f);
  // Held back for the hold time, then back toward the natural altitude.
  input = CameraPlayerInput{};
  input.rightY = 1.0f;  // the camera goes down, the altitude up
  // The stick is applied anew before each frame, for half a second in all, which must raise the
  // altitude from -10 to above -9.
  for (int i = 0; i < 15; ++i) {
    m_controller->ApplyPlayerInput(input);
    Frames(1);
  }
  const float raised = m_controller->GetSpherical().z;
  EXPECT_GT(raised, -9.0f);
  // For a second without stick input the altitude has to stay within 0.5 of where the player left
  // it, although the natural ideal still asks for -10.
  Frames(30);
  EXPECT_NEAR(m_controller->GetSpherical().z, raised, 0.5f);
  // The walker now moves for five seconds, time enough for the hold to run out and the altitude to
  // come back to about -10.
  for (int i = 0; i < 150; ++i) {
    m_body->SetWorldPosition({0.0f, 0.0f, -0.2f * float(i)});
    Frames(1);
  }
  EXPECT_NEAR(m_controller->GetSpherical().z, -10.0f, 1.0f);
  // Non-finite pad values are ignored.
  input.rightX = NAN;
  input.rightY = INFINITY;
  m_controller->ApplyPlayerInput(input);
  EXPECT_TRUE(std::isfinite(m_controller->m_stickYaw));
  // A NaN counts as a centred stick. Let through, it would spread to the angles and stay there,
  // since arithmetic on NaN gives NaN.
  EXPECT_FLOAT_EQ(m_controller->m_stickYaw, 0.0f);
}

TEST_F(GameCameraTest, AltitudeAvoidanceDipsWhenPulledIn) {
  CameraSettings s = Plain();
  s.m_useAltitudeObstacleAvoidance = true;
  Push(s);
  // Setting the radius by hand stands in for an obstacle: 2.5 is half of the wanted 5 and switches
  // the override on, lifting the camera to look down more steeply. At 4.5 the camera is nearly
  // back out, so the override must go.
  m_controller->m_spherical.x = 2.5f;
  m_controller->UpdateAltitudeAvoidance();
  EXPECT_TRUE(m_controller->m_altitudeOverride.enabled);
  EXPECT_NEAR(m_controller->m_altitudeOverride.value, -47.5f, 1e-3f);
  m_controller->m_spherical.x = 4.5f;
  m_controller->UpdateAltitudeAvoidance();
  EXPECT_FALSE(m_controller->m_altitudeOverride.enabled);
}

// After the entity, StartHint takes the point to look at and the point to look from, then whether
// to frame the hint, whether the from point counts, a field of view with 0 for none, and whether
// the stick may break the hint.
TEST_F(GameCameraTest, HintsTurnTheViewAndEndAsTheyShould) {
  Push(Plain());
  m_controller->SnapToIdeal();
  // To a position: ends by itself once within tolerance.
  m_controller->StartHint(nullptr, {10, 0, 0}, {}, false, false, 0.0f, true);
  EXPECT_TRUE(m_controller->HintRunning());
  Frames(150);
  EXPECT_FALSE(m_controller->HintRunning());
  // The camera looks from beyond the walker toward the point: it sits on -x.
  EXPECT_LT(CameraPosition().x, 0.0f);

  // From-to stays until cleared.
  m_controller->StartHint(nullptr, {0, 0, -10}, {0, 3, 8}, true, true, 0.0f, false);
  Frames(90);
  EXPECT_TRUE(m_controller->HintRunning());
  // A non-breakable hint ignores the stick until on target.
  m_controller->ClearHint();
  EXPECT_FALSE(m_controller->HintRunning());

  // A non-breakable one (framing the hint, so on target it stays) holds off the
  // stick until on target; then the stick ends it.
  m_controller->StartHint(nullptr, {-10, 0, 0}, {}, true, false, 0.0f, false);
  CameraPlayerInput input;
  input.rightX = 1.0f;
  m_controller->ApplyPlayerInput(input);
  EXPECT_TRUE(m_controller->HintRunning());
  EXPECT_FLOAT_EQ(m_controller->m_stickYaw, 0.0f);  // the stick does not turn it either
  // The limit of 150 frames makes a hint that never gets on target fail at the assertion below
  // instead of looping forever.
  for (int i = 0; i < 150 && !m_controller->GetHint().m_onTarget; ++i) Frames(1);
  ASSERT_TRUE(m_controller->GetHint().m_onTarget);
  EXPECT_TRUE(m_controller->HintRunning());
  m_controller->ApplyPlayerInput(input);
  EXPECT_FALSE(m_controller->HintRunning());

  // A breakable one ends at the first push of the stick.
  m_controller->StartHint(nullptr, {10, 0, 0}, {}, false, false, 0.0f, true);
  // The break must work before the view has reached the hint, unlike in the case above.
  EXPECT_FALSE(m_controller->IsHintOnTarget());
  m_controller->ApplyPlayerInput(input);
  EXPECT_FALSE(m_controller->HintRunning());

  // A field of view starts the zoom; with hints refused nothing happens at all.
  m_controller->StartHint(nullptr, {-10, 0, 0}, {}, true, false, 20.0f, true);
  // The zoom has to start from what the lens shows now, or the picture would jump at the first
  // frame.
  EXPECT_NEAR(m_controller->GetFieldOfView(), m_lens->GetFieldOfView(), 1e-3f);
  Frames(60);
  EXPECT_LT(m_lens->GetFieldOfView(), 40.0f);
  m_controller->ClearHint();
  CameraSettings closed = Plain();
  closed.m_allowCameraHint = false;
  Push(closed, kCP_Scripted);
  // Lets the zoom of the cleared hint die down first; the exact comparison at the end would
  // otherwise pick up leftover motion.
  Frames(60);
  const float fov = m_lens->GetFieldOfView();
  m_controller->StartHint(nullptr, {-10, 0, 0}, {}, false, false, 20.0f, true);
  EXPECT_FALSE(m_controller->HintRunning());
  Frames(10);
  EXPECT_FLOAT_EQ(m_lens->GetFieldOfView(), fov);
}

// A point that is not finite and a field of view of 200, -1 or NaN are refused, each with exactly
// one log line, and no hint is left running.
TEST_F(GameCameraTest, BadHintsAreRefusedWithALuaLine) {
  Push(Plain());
  struct Case {
    vec3 to;
    float fov;
  } cases[] = {{{NAN, 0, 0}, 0.0f}, {{0, 0, 1}, 200.0f}, {{0, 0, 1}, -1.0f}, {{0, 0, 1}, NAN}};
  for (const Case& c : cases) {
    LogCapture log;
    m_controller->StartHint(nullptr, c.to, {}, false, false, c.fov, true);
    EXPECT_FALSE(m_controller->HintRunning());
    EXPECT_EQ(log.Count(), 1u);
  }
}

TEST_F(GameCameraTest, AHintWhoseTargetIsGoneIsClearedAtTheNextUpdate) {
  Push(Plain());
  Entity* mark = Entity::Create(Name("Mark"), World(0));
  mark->AddComponent(new (kMem_Entity) CoTransform());
  m_controller->StartHint(mark, {}, {}, false, false, 0.0f, false);
  EXPECT_TRUE(m_controller->HintRunning());
  mark->Destroy();
  World(0)->Step();
  // The hint refers to an entity that was destroyed, so the update has to notice this and drop the
  // hint rather than go on aiming at it.
  m_controller->UpdateChase(1.0f / 30.0f);
  EXPECT_FALSE(m_controller->HintRunning());
}

TEST_F(GameCameraTest, ASecondaryTargetInModeOneTurnsTheViewAQuarter) {
  Push(Plain());
  m_controller->SnapToIdeal();
  Entity* foe = Entity::Create(Name("Foe"), World(0));
  auto* foeBody = new (kMem_Entity) CoTransform();
  foe->AddComponent(foeBody);
  foeBody->SetWorldPosition({8, 0, 0});
  // The third argument picks the target slot, 1 being the secondary, and the last one the mode.
  // The blend must read 0.25 at once, without easing in.
  m_controller->SetProfileTarget(foe, kCP_Exploration, 1, true, 1);
  EXPECT_TRUE(m_controller->GetCurrentSettings().m_hasSecondary);
  EXPECT_NEAR(m_controller->m_secondaryBlendSpring.value, 0.25f, 1e-6f);
  Frames(60);
  // The view direction points a quarter of the way from the walker to the foe.
  const vec3 P = CameraPosition();
  const vec3 F = m_controller->GetFramer(0).GetFramedPoint();
  const vec3 G = m_controller->GetFramer(1).GetFramedPoint();
  // With the walker at x = 0 and the foe at x = 8, the point looked at lies near x = 2.
  const vec3 L = G * 0.25f + F * 0.75f;
  vec3 want = L - P, have = m_lens->GetWorldForward();
  vec3::Normalize(want);
  // A dot product of 0.999 allows about 2.6 degrees between the two directions.
  EXPECT_GT(vec3::Dot(want, have), 0.999f);
  // Within 2.0 of the framed point (mode 0) the angle ideals are off.
  m_controller->m_secondaryMode = 0;
  // So near a target, a small step swings its bearing widely, and ideals tied to that angle would
  // whip the camera round.
  foeBody->SetWorldPosition(m_body->GetWorldPosition() + vec3{1, 0, 0});
  Frames(2);
  const CameraSettings& s = m_controller->GetCurrentSettings();
  EXPECT_FALSE(s.m_immediateIdealSettings[kCAMAXIS_Azimuth].m_enabled);
  EXPECT_FALSE(s.m_immediateIdealSettings[kCAMAXIS_Altitude].m_enabled);
}

TEST_F(GameCameraTest, ShakesFollowTheSettings) {
  CameraSettings s = Plain();
  s.m_allowCameraShake = false;
  EXPECT_TRUE(m_controller->AllowsShake());  // the defaults before a push
  Push(s);
  EXPECT_FALSE(m_controller->AllowsShake());
}

}  // namespace

#include "camera/PlayerCameraHalf.h"

namespace {

// OnCameraAdded pushes the settings and snaps, Tick passes the pad on, and OnCameraRemoved pops
// the profile and forgets the camera. The walker is turned beforehand because the snap reads its
// facing, and no frame is run before the position is checked.
TEST_F(GameCameraTest, APlayersCameraHalfPushesItsSettingsWhileTheCameraIsInItsSet) {
  {
    PlayerCameraHalf half;
    CameraSettings explore;
    explore.m_fieldOfView = 50.0f;
    m_body->SetWorldRotation(TurnedAboutY(90.0f));
    half.OnCameraAdded(m_controller, m_walker, &explore);
    EXPECT_EQ(half.GetProfile(), kCP_Exploration);
    EXPECT_EQ(m_controller->GetProfile(), kCP_Exploration);
    EXPECT_FLOAT_EQ(m_controller->GetCurrentSettings().m_fieldOfView, 50.0f);
    EXPECT_LT(CameraPosition().x, -4.0f);  // snapped behind the walker
    CameraPlayerInput pad;
    pad.rightX = 1.0f;
    half.Tick(pad);
    EXPECT_NE(m_controller->m_stickYaw, 0.0f);
    half.OnCameraRemoved(m_controller);
    EXPECT_EQ(m_controller->GetProfile(), -1);
    EXPECT_EQ(half.GetCamera(), nullptr);
  }
  // No settings resource: nothing pushed, one "Camera" line.
  LogCapture log;
  // The previous half has let go of the controller and is already destroyed, so a profile of -1
  // here is due to this one pushing nothing.
  PlayerCameraHalf empty;
  empty.OnCameraAdded(m_controller, m_walker);
  EXPECT_EQ(empty.GetProfile(), -1);
  EXPECT_EQ(m_controller->GetProfile(), -1);
  EXPECT_TRUE(log.Contains("no settings"));
}

}  // namespace

namespace {

TEST_F(GameCameraTest, AWalkerOutsideTheWorldLeavesTheCameraWhereItLastSatSound) {
  // The ground tilt on: its slope cells are where a huge point once overflowed.
  CameraSettings s;
  Push(s);
  m_controller->SnapToIdeal();
  const vec3 far[] = {{1e10f, 0.0f, 0.0f},
                      {0.0f, 0.0f, -1e10f},
                      {3e28f, 1.5f, 0.0f},
                      {0.0f, 1e30f, 0.0f},
                      {-4e9f, 0.0f, 4e9f}};
  for (const vec3& at : far) {
    SCOPED_TRACE(at.x + at.y + at.z);
    m_body->SetWorldPosition({0.0f, 0.0f, 0.0f});
    Frames(10);
    // Taken after ten frames with the walker at the origin; the comparisons below are exact,
    // because the camera may not be written to at all while the walker is out of bounds.
    const vec3 held = CameraPosition();
    // Created anew for each point: twenty frames and a snap outside may log one line in total, and
    // coming back inside must arm the warning again for the next point.
    LogCapture log;
    m_body->SetWorldPosition(at);
    Frames(20);
    m_controller->SnapToIdeal();
    EXPECT_EQ(CameraPosition().x, held.x);
    EXPECT_EQ(CameraPosition().y, held.y);
    EXPECT_EQ(CameraPosition().z, held.z);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Camera);
    EXPECT_NE(log.Lines()[0].text.find("GameCamera"), std::string::npos);
    EXPECT_NE(log.Lines()[0].text.find("outside the physics world"), std::string::npos);
    const uint32_t probes = m_controller->m_groundProbes;
    // Such a point gives a flat slope without any probe, so its huge coordinates are not turned
    // into cell numbers.
    EXPECT_EQ(m_controller->EstimateGroundSlope(at).x, 0.0f);
    EXPECT_EQ(m_controller->m_groundProbes, probes);
    // Back inside, the chase resumes.
    m_body->SetWorldPosition({3.0f, 0.0f, 0.0f});
    Frames(10);
    EXPECT_GT(MaxAbs(CameraPosition() - held), 0.1f);
  }
}

TEST_F(GameCameraTest, OneFullyWeightedSampleGivesATwelfthOfItsSlope) {
  // A small tilted plate under the walker: only the centre cell finds ground.
  Entity* owner = Entity::Create(Name("Plate"), World(0));
  quat tilt;
  quat::FromAxisAngle(tilt, vec4{1.0f, 0.0f, 0.0f, 20.0f});
  World(0)->GetPhysicsWorld()->CreateBody(new btBoxShape(btVector3(1, 0.1f, 1)), 0.0f,
                                          Transform{vec3{0, 0, 0}, tilt}, kLAYER_Fixed,
                                          owner->GetHandleIndex());
  World(0)->Step();
  // The top face lies 0.1 from the plate's centre along its own normal, which measured straight up
  // is 0.1 / cos 20 = 0.106.
  const float top = 0.1f / std::cos(20.0f * kDegToRad);
  const vec2 g = m_controller->EstimateGroundSlope({0.0f, top, 0.0f});
  EXPECT_NEAR(g.x, 0.0f, 1e-5f);
  // Tilted by 20 degrees about x, the plate falls toward +z with a slope of -tan 20 = -0.364. The
  // one sample that hits counts for a twelfth of that, about -0.030, and the empty cells add
  // nothing.
  EXPECT_NEAR(g.y, -std::tan(20.0f * kDegToRad) / 12.0f, 1e-4f);
  // The ratio is numerator / ny held within 2 either way: 1 / 1e-9 gives 2 and 3 / 1 gives 2 as
  // well. A vertical face with ny = 0 takes the limit with the numerator's sign, and 0 / 0 gives
  // 0.
  struct Case {
    float numerator, ny, expected;
  } cases[] = {{0.5f, 1.0f, 0.5f},
               {1.0f, 1e-9f, 2.0f},
               {-1.0f, 0.0f, -2.0f},
               {0.0f, 0.0f, 0.0f},
               {3.0f, 1.0f, 2.0f}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(CoGameCameraController::GroundSlopeRatio(c.numerator, c.ny), c.expected);
}

}  // namespace

namespace {

TEST_F(GameCameraTest, OpenDivisionsTakeTheirLimits) {
  Push(Plain());
  m_controller->SnapToIdeal();
  // Straight down on the walker: the view keeps the camera's heading.
  const vec3 before = m_lens->GetWorldForward();
  // From straight above, the view has no horizontal part to take a heading from, so the previous
  // one must decide which way is up on the screen.
  m_controller->PlaceCamera({0.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
  const vec3 down = m_lens->GetWorldForward();
  EXPECT_NEAR(down.y, -1.0f, 1e-4f);
  quat q = m_lens->GetWorldRotation();
  vec3 up;
  quat::Rotate(up, {0.0f, 1.0f, 0.0f}, q);
  // The earlier view also looked slightly down; without its y it is the pure heading to compare
  // with.
  vec3 heading{before.x, 0.0f, before.z};
  vec3::Normalize(heading);
  EXPECT_GT(vec3::Dot(up, heading), 0.99f);
  // A pitch range whose ends meet the inner range gives the whole radius offset.
  CameraSettings s = Plain();
  s.m_heavyDiscAffectsRadius = true;
  s.m_hmdPitchRange = {-10.0f, 10.0f};
  // Inner and outer range are equal, so blending the offset between their ends would divide by
  // zero. At -10 the whole first offset applies, for a goal of 5 + 1 = 6.
  s.m_hmdInnerRadiusPitchRange = {-10.0f, 10.0f};
  s.m_hmdRadiusOffsets = {1.0f, 2.0f};
  Push(s, kCP_Melee);
  m_controller->SnapToIdeal();
  // Set after the snap, so that the snap cannot replace it. The single step of 0.1 s then only has
  // to move the radius outward, not reach 6.
  m_controller->m_slopePitch.Reset(-10.0f);  // at the meeting ends
  m_controller->UpdateChase(0.1f);
  EXPECT_TRUE(std::isfinite(m_controller->GetSpherical().x));
  EXPECT_GT(m_controller->GetSpherical().x, 5.0f);  // moving out toward 5 + 1
}

}  // namespace
