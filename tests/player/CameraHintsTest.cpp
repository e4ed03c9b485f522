// The player's camera hints: the block and mega block share slot 6 and one
// handle, a removal with nothing held only resets the handle, the aim takes
// slot 8, the hints start behind the hero, and the death camera pushes once,
// widens the view (clamped short of 180 degrees) and ends with the body.
#include <gtest/gtest.h>

#include <cmath>

#include "DefenceWorld.h"
#include "world/EntityMessages.h"

namespace player_test {
namespace {

using CameraHintsTest = DefenceWorldTest;

TEST_F(CameraHintsTest, BlockAndMegaBlockShareOneEntryThatOneRemovalClears) {
  p->AddBlockCameraHint();
  EXPECT_EQ(p->m_blockCameraHint, 6);
  EXPECT_EQ(gameCamera->GetProfile(), 6);
  EXPECT_FLOAT_EQ(gameCamera->m_settings[6].m_fieldOfView, 40.f) << "Camera/Block";
  EXPECT_EQ(gameCamera->m_settings[6].m_targets[kTARGET_Secondary].Get(), hero);
  p->AddMegaBlockCameraHint();
  EXPECT_EQ(p->m_blockCameraHint, 6);
  EXPECT_FLOAT_EQ(gameCamera->m_settings[6].m_fieldOfView, 45.f) << "Camera/MegaBlock replaced it";
  p->RemoveBlockCameraHint();
  EXPECT_EQ(p->m_blockCameraHint, -1);
  EXPECT_FALSE(SlotActive(6));
  EXPECT_EQ(gameCamera->m_settings[6].m_targets[kTARGET_Secondary].Get(), nullptr);
  EXPECT_EQ(gameCamera->m_headingReference, -3.4028235e38f);
}

TEST_F(CameraHintsTest, RemovingWithNothingHeldOnlyResetsTheHandle) {
  p->m_runningCameraHandle =
      gameCamera->PushSettings(Ref<CameraSettings>("Camera/Chase").Get(), 9, hero, false);
  ASSERT_EQ(gameCamera->GetProfile(), 9);
  p->RemoveBlockCameraHint();
  EXPECT_EQ(p->m_blockCameraHint, -1);
  EXPECT_EQ(gameCamera->GetProfile(), 9);
  EXPECT_TRUE(SlotActive(9));
}

TEST_F(CameraHintsTest, TheHintsStartBehindTheHero) {
  quat facing;
  quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, 90.f});
  hero->GetComponent<CoTransform>()->SetWorldRotation(facing);
  // Facing +x, the camera looks on from -x: the yaw of (-1, 0, 0).
  EXPECT_NEAR(p->HeadingBehind(), -90.f, 1e-3f);
  p->AddRangedCameraHint();
  EXPECT_EQ(p->m_rangedCameraHint, 8);
  const auto& azimuth = gameCamera->m_settings[8].m_immediateIdealSettings[kCAMAXIS_Azimuth];
  EXPECT_TRUE(azimuth.m_enabled);
  EXPECT_NEAR(azimuth.m_ideal, -90.f, 1e-3f);
  EXPECT_EQ(gameCamera->m_rangedFlag, 0);
  p->RemoveRangedCameraHint();
  EXPECT_EQ(p->m_rangedCameraHint, -1);
  EXPECT_FALSE(SlotActive(8));
}

TEST_F(CameraHintsTest, TheDeathFieldOfViewWidensAndStopsAt170) {
  const struct {
    float from, to;
  } cases[] = {{90.f, 151.93f}, {60.f, 91.04f}, {100.f, 169.82f},
               {106.f, 170.f},  {120.f, 170.f}, {179.f, 170.f}};
  for (const auto& c : cases) EXPECT_NEAR(P::DeathFieldOfView(c.from), c.to, 0.05f) << c.from;
}

TEST_F(CameraHintsTest, TheDeathCameraStartsOnceAndEndsWithTheBody) {
  p->StartDeathCamera();
  EXPECT_EQ(p->m_deathCameraHandle, 21);
  EXPECT_EQ(gameCamera->GetProfile(), 21);
  EXPECT_EQ(gameCamera->m_focusActive, 1);
  EXPECT_EQ(gameCamera->m_focusCombined, 1);
  EXPECT_FLOAT_EQ(gameCamera->m_focusBlend, 0.001f);
  const float widened = p->m_defenceLog.deathFieldOfView;
  gameCamera->m_settings[21].m_fieldOfView = 1.f;  // a second push would copy 55 back
  p->StartDeathCamera();
  EXPECT_FLOAT_EQ(gameCamera->m_settings[21].m_fieldOfView, 1.f) << "the handle guards it";
  EXPECT_FLOAT_EQ(p->m_defenceLog.deathFieldOfView, widened);
  p->EndDeathCamera();
  EXPECT_EQ(p->m_deathCameraHandle, -1);
  EXPECT_FALSE(SlotActive(21));
  EXPECT_EQ(gameCamera->m_focusActive, 0);
}

TEST_F(CameraHintsTest, AKilledHeroGetsTheDeathCamera) {
  Message* killed = new (kMem_Object) KilledMessage();
  Message::Deliver(killed, *hero);
  EXPECT_STREQ(State(), "CoControllerTrelPlayer::PlayerInLimbo");
  EXPECT_EQ(p->m_deathCameraHandle, 21);
}

}  // namespace
}  // namespace player_test
