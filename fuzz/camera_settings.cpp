// Any bytes as camera settings text, pushed into a chase camera that follows a
// walker moving among boxes for 60 sub-steps. Must end, leak nothing, and keep
// every placement finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "camera/CameraRegistration.h"
#include "camera/CameraSettings.h"
#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "core/Log.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "world/Component.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Runs once, from the static in the entry point. The worlds must exist before the boxes can be put
// into world 0.
bool Setup() {
  InitCameraGlobals();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // A few boxes for the probes and the ground, made once.
  physics::PhysicsWorld* physics = SimulationManager::Instance().GetWorld(0)->GetPhysicsWorld();
  // Centres, paired by index with the half extents below. The first is the ground: centre -0.5
  // plus half height 0.5 puts its top at y = 0, the height the walker moves at.
  const vec3 places[] = {{0, -0.5f, 0}, {0, 1, -4}, {3, 1, -2}, {-3, 2, 1}};
  const vec3 halves[] = {{60, 0.5f, 60}, {2, 2, 0.3f}, {0.5f, 3, 0.5f}, {1, 1, 1}};
  for (int i = 0; i < 4; ++i)
    physics->CreateBody(new btBoxShape(btVector3(halves[i].x, halves[i].y, halves[i].z)), 0.0f,
                        Transform{places[i], quat::kIdentity}, kLAYER_Fixed, -1);
  for (int channel : {kLogCh_Camera, kLogCh_Rsrc, kLogCh_Phys, kLogCh_Lua})
    Log::Get().SetThreshold(channel, -1);
  // Shutdown waits for process exit because the worlds and boxes serve every input.
  atexit([] { SimulationManager::Instance().Shutdown(); });
  return true;
}

// A NaN or infinity in one term makes the whole sum non-finite, so one test covers all the
// components. Finite terms whose sum overflows a float fail as well.
bool Finite(const CoCamera* camera) {
  const Transform t = camera->GetWorldTransform();
  return std::isfinite(t.position.x + t.position.y + t.position.z) &&
         std::isfinite(t.rotation.x + t.rotation.y + t.rotation.z + t.rotation.w) &&
         std::isfinite(camera->GetFieldOfView());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // Passed by address to the controller, so it has to outlive the camera entity; the entities are
  // destroyed below, before it leaves scope. The result of the read is not looked at: the camera
  // runs with whatever the settings hold afterwards.
  CameraSettings settings;
  ReadCameraSettingsText(reinterpret_cast<const char*>(data), uint32_t(size), "fuzz.CamSt",
                         settings);
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* entity = Entity::Create(Name("FuzzCamera"), world);
  auto* camera = new (kMem_Entity) CoCamera();
  auto* controller = new (kMem_Entity) CoGameCameraController();
  entity->AddComponent(camera);
  entity->AddComponent(controller);
  Entity* walker = Entity::Create(Name("FuzzWalker"), world);
  auto* body = new (kMem_Entity) CoTransform();
  walker->AddComponent(body);
  body->SetWorldPosition({0.0f, 0.0f, 2.0f});
  controller->PushSettings(&settings, kCP_Exploration, walker, true);
  controller->SnapToIdeal();
  CameraPlayerInput input;
  for (int step = 0; step < 60; ++step) {
    const float t = float(step) * 0.1f;
    // Weaves 3 units to each side while z falls from 2 to -15.7. The position is set outright, so
    // boxes don't stop the walker: at step 13 it is at about x 2.89, z -1.9, inside the third box.
    body->SetWorldPosition({3.0f * std::sin(t), 0.0f, 2.0f - 0.3f * float(step)});
    input.rightX = std::sin(t * 3.0f);
    input.rightY = std::cos(t * 2.0f);
    controller->ApplyPlayerInput(input);
    controller->Tick(0.1f);
    controller->UpdateChase(0.1f);
    // Checked on each sub-step, so a bad placement is caught even if a later step would recover
    // from it.
    if (!Finite(camera)) abort();
  }
  // Takes both the camera and the walker. World 0 is reused, so entities left here would still be
  // in it for the next input.
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  Component::DeleteQueued();
  return 0;
}
