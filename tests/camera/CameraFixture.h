#pragma once
// Worlds, a camera entity and a controller that takes shakes, for the camera tests.
#include <gtest/gtest.h>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/stubs/StubLog.h"

// The base refuses shakes; the game's controllers take them.
class ShakingController : public CoCameraController {
 public:
  bool AcceptsShakes() const override { return true; }
};

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    StubLog::Clear();
  }
  void TearDown() override {
    CameraManager::Instance().Clear();
    SimulationManager::Instance().Shutdown();
    StubLog::Clear();
  }
  SimWorld* World(int n) { return SimulationManager::Instance().GetWorld(n); }

  struct Rig {
    Entity* entity;
    CoCamera* camera;
    CoCameraController* controller;
  };
  // An entity with a camera at `at` and a controller (a shaking one unless told).
  Rig MakeRig(vec3 at = {0, 0, 0}, int world = 2, bool shaking = true) {
    Entity* entity = Entity::Create(Name("Camera"), World(world));
    auto* camera = new (kMem_Entity) CoCamera();
    CoCameraController* controller =
        shaking ? new (kMem_Entity) ShakingController() : new (kMem_Entity) CoCameraController();
    entity->AddComponent(camera);
    entity->AddComponent(controller);
    camera->SetWorldPosition(at);
    return {entity, camera, controller};
  }
};

inline CameraShakeData Shake(float strength, float duration = 1.0f, float fadeIn = 0.25f,
                             float fadeOut = 0.5f) {
  CameraShakeData data;
  data.m_strength = strength;
  data.m_duration = duration;
  data.m_fadeInTime = fadeIn;
  data.m_fadeOutTime = fadeOut;
  return data;
}
