// The camera library's start-up list and the static initialiser that runs it.
#include "camera/CameraRegistration.h"
#include "camera/CameraManager.h"
#include "camera/CameraScriptFunctions.h"
#include "camera/CameraSettings.h"
#include "camera/CameraShakeData.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "camera/CoDebugCameraController.h"
#include "camera/CoGameCameraController.h"
#include "camera/CoScriptCameraController.h"
#include "camera/PlayerCameraHalf.h"
#include "core/Startup.h"
#include "reflect/ReflectRegistration.h"
#include "script/ScriptLibraries.h"
#include "world/PlayerCameraLink.h"
#include "world/level/Level.h"
#include "world/level/LevelData.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/nav/CoNavigation.h"

namespace {

// Parents before children.
const RTTIClassEntry kCameraClasses[] = {
    RTTI_CLASS_ENTRY(CoCamera),
    RTTI_CLASS_ENTRY(CoCameraController),
    RTTI_CLASS_ENTRY(CoDebugCameraController),
    RTTI_CLASS_ENTRY(CoFirstPersonController),
    RTTI_CLASS_ENTRY(CoModelViewController),
    RTTI_CLASS_ENTRY(CoScriptCameraController),
    RTTI_CLASS_ENTRY(CoGameCameraController),
    RTTI_CLASS_ENTRY_NAMED(CoGameCameraController::BaseState, "CoGameCameraController::BaseState"),
    RTTI_CLASS_ENTRY_NAMED(CoGameCameraController::State_Chase,
                           "CoGameCameraController::State_Chase"),
    RTTI_CLASS_ENTRY_NAMED(CoGameCameraController::State_Hover,
                           "CoGameCameraController::State_Hover"),
};

// The world library (and what lies below it) first, then the classes.
constexpr StartupStep kCameraSteps[] = {
    {"world globals", [] { InitWorldGlobals(); }},
    {"script globals", [] { InitScriptGlobals(); }},
    {"camera classes", [] { RegisterClasses("camera", kCameraClasses); }},
    // Active cameras are handles: they go before the handle table does.
    {"camera manager",
     [] { SimulationManager::AddShutdownHook([] { CameraManager::Instance().Clear(); }); }},
    {"camera data",
     [] {
       RumbleData::GetAttributes();
       CameraShakeData::GetAttributes();
     }},
    {"camera settings",
     [] {
       RegisterCameraEnums();
       // The member records' lists too: a settings file read later would build
       // them after the program counted its blocks.
       CameraSpring::GetAttributes();
       IdealSpherical::GetAttributes();
       TransientIdealSpherical::GetAttributes();
       CameraSettings::GetAttributes();
       InstallCameraSettingsResourceType();
     }},
    {"player camera link",
     [] {
       InstallPlayerCameraLink();
       PlayerCameraHooks hooks;
       hooks.levelBegan = [] { CameraManager::Instance().CreateScriptCamera(); };
       hooks.playerSpawned = [](Entity* player, bool invertX, bool invertY, float rotation,
                                float movement) {
         CameraManager::Instance().AddPlayer(player, invertX, invertY, rotation, movement);
       };
       hooks.levelEnding = [] { CameraManager::Instance().ClearPlayerCameras(); };
       PlayerCameraHooks::Install(hooks);
     }},
    // The water floor under game cameras: the loaded level's water plane.
    {"camera water height",
     [] {
       CoGameCameraController::SetWaterHeightSource([](const Entity*, float* height) {
         const Level* level = SimulationManager::Instance().GetLevel();
         const LevelData* data = level ? level->GetLevelData() : nullptr;
         if (!data) return false;
         *height = data->m_waterPlaneHeight;
         return true;
       });
     }},
    {"camera functions", [] { BindCameraScriptFunctions(); }},
    // Whether a stuck walker may teleport: the players' cameras of world 0 in
    // their reference (16:9) family, never the window or a debug view.
    {"navigation camera test",
     [] {
       CoNavigation::SetCameraSeesSphere([](SimWorld*, vec3 centre, float radius) {
         Array<CoCamera*> cameras(kMem_Entity);
         CameraManager::Instance().GetAllActiveCameraComponents(cameras);
         for (CoCamera* camera : cameras) {
           Entity* owner = camera ? camera->GetOwner() : nullptr;
           SimWorld* world = owner ? owner->GetWorld() : nullptr;
           if (!world || world->GetNumber() != WorldType(0)) continue;
           CameraView view;
           camera->GetView(view);
           if (CameraView::IsSphereVisible(Sphere{centre, radius}, view)) return true;
         }
         return false;
       });
     }},
};
constinit StartupList g_cameraList(kCameraSteps);

}  // namespace

void InitCameraGlobals() { g_cameraList.Run(); }

namespace {
const int g_cameraStartup = (InitCameraGlobals(), 0);
}  // namespace
