// The camera library's start-up list and the static initialiser that runs it.
#include "camera/CameraRegistration.h"
#include "camera/CameraManager.h"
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
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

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
       CameraSettings::GetAttributes();
       InstallCameraSettingsResourceType();
     }},
    {"player camera link", [] { InstallPlayerCameraLink(); }},
};
constinit StartupList g_cameraList(kCameraSteps);

}  // namespace

void InitCameraGlobals() { g_cameraList.Run(); }

namespace {
const int g_cameraStartup = (InitCameraGlobals(), 0);
}  // namespace
