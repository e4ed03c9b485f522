/*
 * Exercises the controller that starts, ages and chooses camera shakes, and that also places its
 * camera to look at a point or frame a box. Shakes enter through StartShake or StartShakeAt,
 * UpdateShakes ages them and drops the finished ones, and the dominant one alone feeds
 * ComputeShakeOffset. Handles stay tied to a shake while its place in the list changes, and
 * starting a shake can also send rumble to the player who owns the camera. Most tests build rigs,
 * each an entity with a camera and a controller. The noise and rumble tests set process-wide
 * state, so seeding and clean-up order matter there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "camera/CameraFixture.h"
#include "camera/ScreenCoverage.h"
#include "core/math/Random.h"
#include "support/LocalSlots.h"
#include "support/LogCapture.h"
#include "support/RecordingGamepad.h"
#include "world/PlayerGamepads.h"

namespace {

using CoCameraControllerTest = CameraTest;

TEST(CameraShakeWeightTest, FadesInHoldsAndFadesOut) {
  struct Case {
    float t;
    bool looping;
    float weight;
  };
  const Case cases[] = {
      {0.0f, false, 0.0f}, {0.125f, false, 1.0f}, {0.25f, false, 2.0f},  {0.4f, false, 2.0f},
      {0.5f, false, 2.0f}, {0.75f, false, 1.0f},  {0.99f, false, 0.04f}, {1.0f, false, 0.0f},
      {7.0f, false, 0.0f}, {7.0f, true, 2.0f},    {0.125f, true, 1.0f},
  };
  // This shake lasts one second with a fade-in of 0.25 and a fade-out of 0.5. At 0.125 it weighs 2
  // * 0.5 = 1 and at 0.99 it weighs 2 * 0.01 / 0.5 = 0.04. A looping shake still fades in but
  // never fades out, so it holds 2 at 7 seconds.
  const CameraShakeData data = Shake(2.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + (c.looping ? " looping" : ""));
    EXPECT_NEAR(CameraShakeWeight(data, c.t, 1.0f, c.looping), c.weight, 1e-5f);
    // The third argument scales the result linearly, so half of it must halve the weight at every
    // point of the envelope.
    EXPECT_NEAR(CameraShakeWeight(data, c.t, 0.5f, c.looping), 0.5f * c.weight, 1e-5f);
  }
}

TEST(CameraShakeWeightTest, AttenuationStaysWithinZeroAndOne) {
  struct Case {
    float d, inner, outer, factor;
  };
  // Between the two distances the factor falls in a straight line: at 15 in 10-20 it is 1 - 5 / 10
  // = 0.5. An outer distance of zero or less switches the falloff off, so even 500 keeps the full
  // factor.
  const Case cases[] = {
      {5, 10, 20, 1.0f},
      {10, 10, 20, 1.0f},
      {15, 10, 20, 0.5f},
      {20, 10, 20, 0.0f},
      {25, 10, 20, 0.0f},
      {500, 10, 0, 1.0f},
      {500, 10, -1, 1.0f},
      // An outer distance at or inside the inner one: no boost, no division by zero.
      {15, 20, 10, 1.0f},
      {25, 20, 10, 0.0f},
      {15, 10, 10, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " in " + std::to_string(c.inner) + "-" +
                 std::to_string(c.outer));
    EXPECT_FLOAT_EQ(CameraShakeAttenuation(c.d, c.inner, c.outer), c.factor);
    CameraShakeData data;
    data.m_innerOuterRange = {c.inner, c.outer};
    // GetFalloff is held to the same factor inside the outer distance or when there is none. What
    // it gives beyond an outer distance is left open here.
    if (c.d < c.outer || c.outer <= 0) {
      EXPECT_FLOAT_EQ(data.GetFalloff(c.d), c.factor);
    }
  }
}

TEST_F(CoCameraControllerTest, ABaseControllerTakesNoShake) {
  // The last argument chooses between a controller that takes shakes and the plain base, which
  // answers every start with null and keeps its list empty.
  Rig rig = MakeRig({0, 0, 0}, 2, false);
  EXPECT_EQ(rig.controller->StartShake(Shake(2.0f)), nullptr);
  EXPECT_EQ(rig.controller->StartShakeAt(Shake(2.0f), {0, 0, 0}), nullptr);
  EXPECT_EQ(rig.controller->GetShakeCount(), 0u);
}

TEST_F(CoCameraControllerTest, TheFollowingHooksOfTheBaseLeaveCameraAndShakesAlone) {
  // Through the base interface, as the camera manager and the scripts reach them;
  // a shake running beforehand survives them all.
  Rig rig = MakeRig({1, 2, 3}, 2, true);
  ASSERT_NE(rig.controller->StartShake(Shake(2.0f)), nullptr);
  // Taken after the shake has started, and compared exactly below, so even a tiny movement by one
  // of the hooks would show.
  const Transform before = rig.camera->GetWorldTransform();
  CoCameraController& base = *rig.controller;
  CameraPlayerInput input;
  input.rightX = 1.0f;
  input.buttons = 0xff;
  base.SetDistance(12.0f);
  base.SnapToIdeal();
  base.ApplyPlayerInput(input);
  base.StartHintFromCamera(rig.entity, true, 0.5f);
  base.StartHint(rig.entity, {0, 0, -10}, {5, 5, 5}, true, true, 60.0f, false);
  base.ClearHint();
  const Transform after = rig.camera->GetWorldTransform();
  EXPECT_EQ(after.position.x, before.position.x);
  EXPECT_EQ(after.position.y, before.position.y);
  EXPECT_EQ(after.position.z, before.position.z);
  EXPECT_TRUE(after.rotation == before.rotation);
  EXPECT_EQ(rig.controller->GetShakeCount(), 1u);
}

TEST_F(CoCameraControllerTest, NoStrengthOrNonFiniteDataStartsNothing) {
  Rig rig = MakeRig();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(rig.controller->StartShake(Shake(0.0f)), nullptr);
  EXPECT_EQ(rig.controller->StartShake(Shake(-1.0f)), nullptr);
  EXPECT_EQ(rig.controller->StartShake(Shake(nan)), nullptr);
  // Capturing begins after the strength cases, so the count of two below belongs to the duration
  // and the movement, one line each.
  LogCapture log;
  // A duration that never ends would shake for ever.
  EXPECT_EQ(rig.controller->StartShake(Shake(1.0f, nan)), nullptr);
  CameraShakeData wild = Shake(1.0f);
  wild.m_movement.y = std::numeric_limits<float>::infinity();
  EXPECT_EQ(rig.controller->StartShake(wild), nullptr);
  EXPECT_EQ(log.Count(), 2u);
  EXPECT_EQ(rig.controller->GetShakeCount(), 0u);
}

TEST_F(CoCameraControllerTest, AShakeEndsWithTheUpdateThatReachesItsDuration) {
  Rig rig = MakeRig();
  CoCameraController& c = *rig.controller;
  // The steps below, 0.125, 0.625 and 0.25, are exact in binary, so the elapsed time lands on 1.0
  // exactly and tests that reaching the duration is enough to end the shake.
  ASSERT_NE(c.StartShake(Shake(2.0f)), nullptr);
  EXPECT_EQ(c.GetDominantShake(), -1);  // no weight yet at t = 0
  c.UpdateShakes(0.125f);
  EXPECT_EQ(c.GetDominantShake(), 0);
  EXPECT_FLOAT_EQ(c.GetShakeClock(), 0.125f);
  c.UpdateShakes(0.625f);  // t = 0.75
  ASSERT_EQ(c.GetShakeCount(), 1u);
  EXPECT_FLOAT_EQ(CameraShakeWeight(c.GetShake(0)->data, c.GetShake(0)->elapsed, 1.0f, false),
                  1.0f);
  c.UpdateShakes(0.25f);  // t = 1.0
  EXPECT_EQ(c.GetShakeCount(), 0u);
  EXPECT_EQ(c.GetDominantShake(), -1);
  // The clock starts over, so the next shake's noise starts from the same point.
  EXPECT_FLOAT_EQ(c.GetShakeClock(), 0.0f);
  vec3 move;
  quat turn;
  // Both outputs are written even when no shake is left: no movement and no turn. A caller can
  // apply them without first asking whether anything shakes.
  c.ComputeShakeOffset(move, turn);
  EXPECT_EQ(move.x, 0.0f);
  EXPECT_EQ(move.y, 0.0f);
  EXPECT_EQ(move.z, 0.0f);
  EXPECT_EQ(turn, quat::kIdentity);
  // A looping shake outlives its duration.
  CameraShake* looping = c.StartShake(Shake(2.0f));
  // Looping is not part of the shake data. It is set on the started shake through the returned
  // pointer, before the first update could end it.
  looping->looping = true;
  c.UpdateShakes(5.0f);
  EXPECT_EQ(c.GetShakeCount(), 1u);
  c.StopAllShakes();
  EXPECT_EQ(c.GetShakeCount(), 0u);
  EXPECT_FLOAT_EQ(c.GetShakeClock(), 0.0f);
}

TEST_F(CoCameraControllerTest, OnlyTheStrongestShakeMovesTheCamera) {
  Rig both = MakeRig({0, 0, 0});
  Rig strong = MakeRig({0, 0, 0});
  Rig weak = MakeRig({0, 0, 0});
  // Each first shake draws the same noise seed.
  Random::Presentation().Seed(77);
  both.controller->StartShake(Shake(1.0f));
  both.controller->StartShake(Shake(3.0f));
  Random::Presentation().Seed(77);
  strong.controller->StartShake(Shake(3.0f));
  Random::Presentation().Seed(77);
  weak.controller->StartShake(Shake(1.0f));
  vec3 moves[3];
  quat turns[3];
  Rig* rigs[3] = {&both, &strong, &weak};
  for (int i = 0; i < 3; ++i) {
    // At 0.31 seconds the fade-in of 0.25 is over and the fade-out has not begun at 0.5, so the
    // shakes carry their full weights of 3 and 1.
    rigs[i]->controller->UpdateShakes(0.31f);
    rigs[i]->controller->ComputeShakeOffset(moves[i], turns[i]);
  }
  EXPECT_EQ(both.controller->GetDominantShake(), 1);
  EXPECT_GT(vec3::Length(moves[0]), 0.0f);
  // Exact equality shows that the weaker shake adds nothing at all. A sum or a blend of the two
  // would differ from the strong shake alone.
  EXPECT_EQ(moves[0].x, moves[1].x);
  EXPECT_EQ(moves[0].y, moves[1].y);
  EXPECT_EQ(moves[0].z, moves[1].z);
  EXPECT_EQ(turns[0], turns[1]);
  EXPECT_GT(vec3::Length(moves[0]), vec3::Length(moves[2]));
}

TEST_F(CoCameraControllerTest, ShakesAtASourceWeakenWithTheCamerasDistance) {
  struct Case {
    float distance;
    float strength;  // of the started shake; 0 for none
  };
  const Case cases[] = {{5, 2.0f}, {10, 2.0f}, {15, 1.0f}, {20, 0.0f}, {30, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    Rig rig = MakeRig({0, 0, 0});
    CameraShakeData data = Shake(2.0f);
    data.m_innerOuterRange = {10.0f, 20.0f};
    // The falloff is worked into the strength once, at the start: at 15 the factor is 0.5, so 2
    // becomes 1. From 20 on nothing would be left, so no shake is started and the result is null.
    CameraShake* shake = rig.controller->StartShakeAt(data, {0, 0, c.distance});
    if (c.strength == 0.0f) {
      EXPECT_EQ(shake, nullptr);
      EXPECT_EQ(rig.controller->GetShakeCount(), 0u);
    } else {
      ASSERT_NE(shake, nullptr);
      EXPECT_FLOAT_EQ(shake->data.m_strength, c.strength);
    }
  }
  // Without an outer distance the source's distance does not matter.
  Rig far = MakeRig({0, 0, 0});
  CameraShake* shake = far.controller->StartShakeAt(Shake(2.0f), {0, 0, 5000});
  ASSERT_NE(shake, nullptr);
  EXPECT_FLOAT_EQ(shake->data.m_strength, 2.0f);
}

TEST_F(CoCameraControllerTest, AShakeFollowingItsSourceWeighsByTheCamerasDistanceNow) {
  Rig rig = MakeRig({0, 0, 0});
  // Without fades a shake has its full strength from the first moment, so the comparisons below
  // depend on distance alone: 2 against 1.5.
  CameraShakeData data = Shake(2.0f, 10.0f, 0.0f, 0.0f);
  data.m_innerOuterRange = {10.0f, 20.0f};
  CameraShake* near = rig.controller->StartShake(data);
  CameraShake* followed = rig.controller->StartShake(Shake(1.5f, 10.0f, 0.0f, 0.0f));
  followed->data.m_innerOuterRange = {10.0f, 20.0f};
  // Following is switched on after the start, on the live shake. From then on its distance is
  // measured afresh whenever the dominant shake is chosen.
  followed->followSource = true;
  followed->sourcePosition = {0, 0, 0};
  (void)near;
  rig.controller->UpdateShakes(0.1f);
  EXPECT_EQ(rig.controller->GetDominantShake(), 0);
  // Moved away, the first shake (not following) keeps its weight; the
  // following one drops to nothing from the outer distance on.
  rig.camera->SetWorldPosition({0, 0, 25});
  // Now both shakes follow a source. The first sits at the camera, distance 0, and keeps its 2;
  // the second is 25 away, past the outer distance of 20, and weighs nothing.
  near->followSource = true;
  near->sourcePosition = {0, 0, 25};
  rig.controller->UpdateShakes(0.1f);
  EXPECT_EQ(rig.controller->GetDominantShake(), 0);
  near->sourcePosition = {0, 0, 0};
  // Chooses again without advancing the time, so the change comes from the moved source alone.
  // Both sources are now 25 away, and with no weight left there is no dominant shake.
  rig.controller->SelectDominantShake();
  EXPECT_EQ(rig.controller->GetDominantShake(), -1);
}

TEST_F(CoCameraControllerTest, NoiseComesFromThePresentationGeneratorOnly) {
  // A camera made on one machine alone (in the lockstep world even) must leave
  // every generator the simulation draws from where it was.
  SimWorld* world = World(0);
  // These are copies of the generators. Drawing from copy and original side by side at the end
  // shows whether the original was advanced in between.
  Random worldBefore = world->GetRandom();
  Random globalBefore = Random::Global(0);
  Random secondBefore = Random::Global(1);
  Random::Presentation().Seed(1234);
  // A twin with the same seed foretells the draws: the first goes to the controller when it is
  // attached, the second to the first shake it starts.
  Random presentation(1234);
  const uint32_t attachSeed = presentation.NextUInt32();
  const uint32_t shakeSeed = presentation.NextUInt32();

  Rig rig = MakeRig({0, 0, 0}, 0);
  EXPECT_EQ(rig.controller->GetNoise().GetSeed(), attachSeed);
  ASSERT_NE(rig.controller->StartShake(Shake(2.0f)), nullptr);
  EXPECT_EQ(rig.controller->GetNoise().GetSeed(), shakeSeed);
  rig.controller->StartShake(Shake(1.0f));  // not the first: no new seed
  EXPECT_EQ(rig.controller->GetNoise().GetSeed(), shakeSeed);
  // Enough steps to run both one-second shakes out, so the generators are watched over a shake's
  // whole life and not just its start.
  for (int i = 0; i < 40; ++i) world->Step();
  EXPECT_EQ(rig.controller->GetShakeCount(), 0u);

  for (int i = 0; i < 5; ++i) {
    // Five equal draws in a row from each pair. One hidden draw would shift the original's
    // sequence against its copy.
    EXPECT_EQ(world->GetRandom().NextUInt32(), worldBefore.NextUInt32());
    EXPECT_EQ(Random::Global(0).NextUInt32(), globalBefore.NextUInt32());
    EXPECT_EQ(Random::Global(1).NextUInt32(), secondBefore.NextUInt32());
  }
}

TEST_F(CoCameraControllerTest, TickAdvancesShakesAndResetsTheEffectScale) {
  Rig rig = MakeRig();
  rig.camera->m_effectScale = 0.25f;
  rig.controller->StartShake(Shake(2.0f));
  // The default rig lives in world 2, so that is the world to step. One step resets the camera's
  // effect scale to 1 and ages the shake by one step length.
  World(2)->Step();
  EXPECT_FLOAT_EQ(rig.camera->m_effectScale, 1.0f);
  EXPECT_NEAR(rig.controller->GetShake(0)->elapsed, SimWorld::kStepLength, 1e-7f);

  // Without a camera on the entity the controller stands still.
  Entity* bare = Entity::Create(Name("Bare"), World(2));
  auto* controller = new (kMem_Entity) ShakingController();
  bare->AddComponent(controller);
  // The shake is accepted without a camera, but its elapsed time stays at 0 because the
  // controller's tick does nothing until its entity has one.
  controller->StartShake(Shake(2.0f));
  World(2)->Step();
  EXPECT_EQ(controller->GetShake(0)->elapsed, 0.0f);
}

TEST_F(CoCameraControllerTest, HandlesFollowTheirShakeAndGoStaleWhenItEnds) {
  Rig rig = MakeRig();
  CoCameraController& c = *rig.controller;
  // The durations 0.5, 2 and 3 make the first shake alone end in the update below, which moves the
  // other two down the list.
  CameraShake* first = c.StartShake(Shake(1.0f, 0.5f));
  CameraShake* second = c.StartShake(Shake(1.0f, 2.0f));
  CameraShake* third = c.StartShake(Shake(1.0f, 3.0f));
  const CameraShakeHandle h1 = c.AcquireShakeHandle(first);
  const CameraShakeHandle h2 = c.AcquireShakeHandle(second);
  const CameraShakeHandle h3 = c.AcquireShakeHandle(third);
  EXPECT_EQ(c.AcquireShakeHandle(second).index, h2.index);  // asked twice, one slot
  EXPECT_EQ(c.GetSlotsInUse(), 3u);
  EXPECT_EQ(c.ResolveShakeHandle(h1), first);

  // The first ends: the later shakes move down, and their handles follow.
  c.UpdateShakes(0.5f);
  EXPECT_EQ(c.GetShakeCount(), 2u);
  EXPECT_EQ(c.ResolveShakeHandle(h1), nullptr);
  // The handles lead to the same pointers as before, so removing an earlier shake changes a later
  // one's index but not its address.
  EXPECT_EQ(c.ResolveShakeHandle(h2), second);
  EXPECT_EQ(c.ResolveShakeHandle(h3), third);
  EXPECT_EQ(c.GetSlotsInUse(), 2u);

  // The freed slot is used again under a new serial; the old handle stays stale.
  CameraShake* fourth = c.StartShake(Shake(1.0f, 5.0f));
  const CameraShakeHandle h4 = c.AcquireShakeHandle(fourth);
  EXPECT_EQ(h4.index, h1.index);
  // The slot index alone cannot tell the old shake from the new one. The serial does, which keeps
  // h1 stale even though its slot is taken again.
  EXPECT_NE(h4.serial, h1.serial);
  EXPECT_EQ(c.ResolveShakeHandle(h1), nullptr);
  EXPECT_EQ(c.ResolveShakeHandle(h4), fourth);

  // Another controller's handle resolves to nothing here.
  Rig other = MakeRig();
  // A handle is valid with the controller that issued it, and a controller gives index -1 when
  // asked for a handle to a shake it does not hold.
  EXPECT_EQ(other.controller->ResolveShakeHandle(h2), nullptr);
  EXPECT_EQ(other.controller->AcquireShakeHandle(second).index, -1);

  c.StopAllShakes();
  EXPECT_EQ(c.GetSlotsInUse(), 0u);
  EXPECT_EQ(c.ResolveShakeHandle(h3), nullptr);
}

TEST_F(CoCameraControllerTest, LookAtPlacesTheCameraFacingTheTarget) {
  Rig rig = MakeRig({1, 1, 1});
  rig.controller->LookAt({3, 3, 3}, {3, 3, 3});  // eye and target meet: nothing
  vec3 p = rig.camera->GetWorldPosition();
  EXPECT_FLOAT_EQ(p.x, 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  rig.controller->LookAt({nan, 0, 0}, {0, 0, 0});
  EXPECT_FLOAT_EQ(rig.camera->GetWorldPosition().x, 1.0f);

  // The way from the eye to the target is (10, -10, 0), which normalizes to (s, -s, 0) with s the
  // square root of one half.
  rig.controller->LookAt({0, 10, 0}, {10, 0, 0});
  p = rig.camera->GetWorldPosition();
  EXPECT_FLOAT_EQ(p.y, 10.0f);
  const vec3 forward = rig.camera->GetWorldForward();
  const float s = std::sqrt(0.5f);
  EXPECT_NEAR(forward.x, s, 1e-5f);
  EXPECT_NEAR(forward.y, -s, 1e-5f);
  EXPECT_NEAR(forward.z, 0.0f, 1e-5f);
}

TEST_F(CoCameraControllerTest, FrameBoxBringsTheBoxToThreeQuartersOfTheScreen) {
  struct Case {
    const char* name;
    vec3 eye;
    Box3 box;
  };
  const Case cases[] = {
      {"far", {0, 0, 200}, {{-5, -5, -5}, {5, 5, 5}}},
      {"near", {0, 0, 30}, {{-5, -5, -5}, {5, 5, 5}}},
      {"inside", {0, 0, 0}, {{-5, -5, -5}, {5, 5, 5}}},
      {"below", {40, -20, 40}, {{-2, 0, -2}, {2, 8, 2}}},
      // Small and close: the first step (at least 8) runs past it.
      {"small and close", {0, 0, 3}, {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}},
      {"wide", {100, 50, 0}, {{-30, -1, -30}, {30, 1, 30}}},
      // Tiny: the search needs steps below half a unit, still moving closer.
      {"tiny", {0, 0, 12}, {{-0.25f, -0.25f, -0.25f}, {0.25f, 0.25f, 0.25f}}},
      {"small and far", {0, 0, 70}, {{-1, -1, -1}, {1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = MakeRig(c.eye);
    // FrameBox returns the number of search rounds it used. Thirty is its limit, so a smaller
    // number means that it settled.
    const int rounds = rig.controller->FrameBox(c.box);
    EXPECT_LT(rounds, 30);
    // The search has moved the camera, so the matrices are brought up to date before the view
    // projection is read.
    rig.camera->UpdateMatrices();
    const float coverage = ScreenCoverage(c.box, rig.camera->GetViewProjection());
    EXPECT_NEAR(coverage, 0.75f, 0.05f);
    const vec3 centre = (c.box.min + c.box.max) * 0.5f;
    // Coverage alone does not tell where the camera ended up. The box centre must also be in front
    // of it, and the eye may not be below that centre, even for the case that starts 24 below it.
    EXPECT_GT(vec3::Dot(centre - rig.camera->GetWorldPosition(), rig.camera->GetWorldForward()),
              0.0f);
    EXPECT_GE(rig.camera->GetWorldPosition().y, centre.y);
  }
}

TEST_F(CoCameraControllerTest, FrameBoxGivesUpAfterThirtyRounds) {
  // A point covers nothing wherever the camera goes.
  Rig rig = MakeRig({0, 0, 50});
  // The limit is what ends this search, since the coverage is 0 at any distance. The position must
  // still be finite after all those steps.
  EXPECT_EQ(rig.controller->FrameBox({{1, 1, 1}, {1, 1, 1}}), 30);
  const vec3 p = rig.camera->GetWorldPosition();
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));

  const float inf = std::numeric_limits<float>::infinity();
  LogCapture log;
  // Zero rounds: the box is refused before the search begins, and the reason is logged.
  EXPECT_EQ(rig.controller->FrameBox({{0, 0, 0}, {inf, 1, 1}}), 0);
  EXPECT_TRUE(log.Contains("non-finite box"));
}

TEST_F(CoCameraControllerTest, RumbleGoesToThePlayerWhoseSetHoldsTheCamera) {
  ASSERT_TRUE(LoadCameraPrototypes());
  // Two pads, so that the test can tell rumble sent to the right player from rumble sent to
  // everyone.
  RecordingGamepad* pads[2] = {RecordingGamepad::Add(), RecordingGamepad::Add()};
  PlayerGamepads::SetStream(0, new (kMem_Input) LocalSlotsStream());
  Rig loose = MakeRig({0, 0, 0});
  CameraShakeData data = Shake(2.0f);
  data.m_controllerRumble = {0.5f, 0.8f, 0.4f, 0.5f};
  loose.controller->StartShake(data);  // nobody's camera: no rumble
  EXPECT_EQ(pads[0]->applied + pads[1]->applied, 0);

  Entity* player = Entity::Create(Name("Player"), World(0));
  // Ties the player to slot 1, which the local slots stream leads to the second pad. The first pad
  // must stay quiet from here on.
  ASSERT_TRUE(PlayerGamepads::SetEntity(1, player));
  PlayerCameraSet* set = CameraManager::Instance().AddPlayer(player, false, false, 1.0f, 2.0f);
  // Whatever kind holds it: here the kill-shot camera, which takes shakes.
  Entity* camera = set->GetCamera(kCAMERA_KillShot);
  ASSERT_NE(camera, nullptr);
  CoCameraController* controller = CameraManager::FindController(camera);
  // Puts the camera at the origin so that the source below is exactly 15 away, halfway through the
  // falloff from 10 to 20.
  CameraManager::FindCamera(camera)->SetWorldPosition({0, 0, 0});
  data.m_innerOuterRange = {10.0f, 20.0f};
  controller->StartShakeAt(data, {0, 15, 0});
  EXPECT_EQ(pads[0]->applied, 0);
  ASSERT_EQ(pads[1]->applied, 1);
  // The falloff scales the rumble as well as the shake: at factor 0.5 low goes from 0.8 to 0.4 and
  // high from 0.4 to 0.2, each then mapped to 16 bits. Duration and priority are not scaled.
  EXPECT_EQ(pads[1]->low, uint16_t(0.4f * 65535.f));
  EXPECT_EQ(pads[1]->high, uint16_t(0.2f * 65535.f));
  EXPECT_FLOAT_EQ(pads[1]->Effect().duration, 0.5f);
  EXPECT_FLOAT_EQ(pads[1]->Effect().priority, 0.5f);
  data.m_controllerRumble.m_duration = 0.0f;
  // A rumble of no duration, like the one without strength after it, is not sent at all, so the
  // pad's count stays at 1 through both starts.
  controller->StartShake(data);
  data.m_controllerRumble = {0.5f, 0.0f, 0.0f, 0.5f};  // both strengths 0
  controller->StartShake(data);
  EXPECT_EQ(pads[1]->applied, 1);
  // The fixed kick of a weapon's hit: short, buzz-free.
  CameraManager::Instance().ShakeCameraImpulse(camera, 0.2f);
  ASSERT_EQ(pads[1]->applied, 2);
  // The low motor runs at full although the kick's shake strength is 0.2, so that strength does
  // not scale the rumble.
  EXPECT_EQ(pads[1]->low, uint16_t(65535.f));
  EXPECT_EQ(pads[1]->high, 0);
  EXPECT_FLOAT_EQ(pads[1]->Effect().duration, 0.1f);
  // New shakes are appended, so the kick is the last in the list, behind those started above.
  const CameraShake* kick = controller->GetShake(controller->GetShakeCount() - 1);
  EXPECT_FLOAT_EQ(kick->data.m_frequency, 10.0f);
  EXPECT_FLOAT_EQ(kick->data.m_duration, 0.08f);
  EXPECT_FLOAT_EQ(kick->data.m_strength, 0.2f);
  // The stream and the devices are shared by the whole process. They are taken down here so that
  // later tests do not find this test's pads.
  PlayerGamepads::SetStream(0, nullptr);
  InputDeviceManager::Instance().Shutdown();
}

}  // namespace
