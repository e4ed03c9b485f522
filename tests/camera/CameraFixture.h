/*
 * Gives each camera test fresh simulation worlds and tears them down again, cameras first, so that
 * nothing carries over between tests. Tests that need real cameras load the prototypes from the
 * source tree, which takes the TALVEK_SOURCE_DIR environment variable; the others build a bare rig
 * from components. The prototypes stay registered until they are unloaded, by the test itself or
 * at the end.
 */
#pragma once
// Worlds, a camera entity and a controller that takes shakes, for the camera tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "core/Array.h"
#include "reflect/PrototypeParser.h"
#include "reflect/RTTIPrototype.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/stubs/StubLog.h"

// The base refuses shakes; the game's controllers take them.
class ShakingController : public CoCameraController {
 public:
  bool AllowsShake() const override { return true; }
};

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    StubLog::Clear();
  }
  void TearDown() override {
    // The manager and the prototypes are let go while the worlds still exist; Shutdown comes after
    // them.
    CameraManager::Instance().Clear();
    UnloadPrototypes();
    SimulationManager::Instance().Shutdown();
    StubLog::Clear();
  }
  SimWorld* World(int n) { return SimulationManager::Instance().GetWorld(n); }

  // The program's camera prototypes, from the source tree; false (with a
  // failure) when they cannot be read.
  bool LoadCameraPrototypes() {
    const char* root = getenv("TALVEK_SOURCE_DIR");
    if (!root) {
      ADD_FAILURE() << "needs TALVEK_SOURCE_DIR";
      return false;
    }
    std::ifstream in(std::string(root) + "/data/Data/Prototypes/Cameras.proto");
    std::stringstream text;
    text << in.rdbuf();
    const std::string body = text.str();
    Prototype::RegisterBaseEntity();
    const bool ok = ParsePrototypeFile(uint32_t(body.size()), m_prototypes, body.c_str(), false,
                                       "Cameras.proto");
    EXPECT_TRUE(ok);
    // The tests rely on all four prototypes, so a file that parses but holds another number counts
    // as a failure too.
    return ok && m_prototypes.Count() == 4;
  }
  void UnloadPrototypes() {
    // Each prototype is looked up by class name, and one that is no longer registered is skipped.
    // The list is emptied at the end, so a test may unload early and TearDown can call this again.
    for (uint32_t i = m_prototypes.Count(); i-- > 0;)
      if (RTTIPrototype* p = RTTIPrototype::Find(m_prototypes[i]->GetClassName()))
        RTTIPrototype::Unregister(p);
    m_prototypes.Free();
  }
  Array<RTTIPrototype*> m_prototypes{kMem_Container};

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

// The default fades take 0.25 s and 0.5 s of the 1 s duration, so they do not overlap. Other
// fields keep their defaults.
inline CameraShakeData Shake(float strength, float duration = 1.0f, float fadeIn = 0.25f,
                             float fadeOut = 0.5f) {
  CameraShakeData data;
  data.m_strength = strength;
  data.m_duration = duration;
  data.m_fadeInTime = fadeIn;
  data.m_fadeOutTime = fadeOut;
  return data;
}
