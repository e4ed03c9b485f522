#include <gtest/gtest.h>

#include "camera/CameraFixture.h"
#include "support/LogCapture.h"

namespace {

using CameraManagerTest = CameraTest;

TEST_F(CameraManagerTest, ShakesReachEveryActiveCameraOnce) {
  CameraManager& manager = CameraManager::Instance();
  Rig a = MakeRig({0, 0, 0});
  Rig b = MakeRig({0, 0, 100});
  Rig idle = MakeRig({0, 0, 0});
  manager.SetActiveCamera(0, a.entity);
  manager.SetActiveCamera(2, b.entity);
  manager.SetActiveCamera(3, a.entity);  // shared by two players
  EXPECT_EQ(manager.FindPlayerOfCamera(a.entity), 0);
  EXPECT_EQ(manager.FindPlayerOfCamera(b.entity), 2);
  EXPECT_EQ(manager.FindPlayerOfCamera(idle.entity), -1);

  manager.ShakeCameras(Shake(2.0f));
  EXPECT_EQ(a.controller->GetShakeCount(), 1u);
  EXPECT_EQ(b.controller->GetShakeCount(), 1u);
  EXPECT_EQ(idle.controller->GetShakeCount(), 0u);

  CameraShakeData near = Shake(2.0f);
  near.m_innerOuterRange = {10.0f, 20.0f};
  manager.ShakeCamerasAt({0, 0, 5}, near);
  EXPECT_EQ(a.controller->GetShakeCount(), 2u);
  EXPECT_EQ(b.controller->GetShakeCount(), 1u);  // 95 away
}

TEST_F(CameraManagerTest, OnlyLiveCamerasOfKnownPlayersCount) {
  CameraManager& manager = CameraManager::Instance();
  Rig rig = MakeRig();
  LogCapture log;
  manager.SetActiveCamera(-1, rig.entity);
  manager.SetActiveCamera(CameraManager::kMaxPlayers, rig.entity);
  EXPECT_EQ(log.Count(), 2u);
  EXPECT_EQ(manager.GetActiveCamera(CameraManager::kMaxPlayers), nullptr);

  manager.SetActiveCamera(1, rig.entity);
  EXPECT_EQ(manager.GetActiveCamera(1), rig.entity);
  rig.entity->Destroy();
  World(2)->FlushDeletedEntities();
  EXPECT_EQ(manager.GetActiveCamera(1), nullptr);
  manager.ShakeCameras(Shake(1.0f));  // nothing left to shake, nothing breaks
}

TEST_F(CameraManagerTest, ShuttingTheWorldsDownForgetsTheActiveCameras) {
  Rig rig = MakeRig();
  CameraManager::Instance().SetActiveCamera(0, rig.entity);
  SimulationManager::Instance().Shutdown();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // A new entity may take the old one's slot: it is nobody's camera.
  Rig next = MakeRig();
  EXPECT_EQ(CameraManager::Instance().GetActiveCamera(0), nullptr);
  EXPECT_EQ(CameraManager::Instance().FindPlayerOfCamera(next.entity), -1);
}

}  // namespace
