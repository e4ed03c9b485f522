// The "game" library's camera functions: shakes on every active camera and the
// controllers' sensitivities. Arguments are checked as ScriptArgs.h says; an
// entity without a camera controller does nothing too.
#include <lua.hpp>

#include "camera/CameraManager.h"
#include "camera/CameraShakeData.h"
#include "camera/CoCameraController.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"

namespace {

// DoGlobalCameraShake(strength, duration [, fade-in, fade-out, frequency,
// rumble duration, rumble low, rumble high]): from the origin, unattenuated.
int DoGlobalCameraShake(lua_State* L) {
  ScriptArgs a(L, "game.DoGlobalCameraShake");
  if (!a.CountIn(2, 8)) return 0;
  CameraShakeData data;
  RumbleData& rumble = data.m_controllerRumble;
  // A number that is not finite would carry into every camera's placement.
  if (!a.FloatAt(1, &data.m_strength) || !a.FloatAt(2, &data.m_duration) ||
      !a.FloatOr(3, 0.0f, &data.m_fadeInTime) || !a.FloatOr(4, 1.0f, &data.m_fadeOutTime) ||
      !a.FloatOr(5, 15.0f, &data.m_frequency) || !a.FloatOr(6, 0.0f, &rumble.m_duration) ||
      !a.FloatOr(7, 0.0f, &rumble.m_lowFrequency) || !a.FloatOr(8, 0.0f, &rumble.m_highFrequency))
    return 0;
  data.m_innerOuterRange = {0.0f, 0.0f};
  rumble.m_priority = 0.5f;
  CameraManager::Instance().ShakeCamerasAt({0.0f, 0.0f, 0.0f}, data);
  return 0;
}

template <float CoCameraController::*field>
int SetSensitivity(lua_State* L) {
  ScriptArgs a(L, field == &CoCameraController::m_rotationSensitivity
                      ? "game.SetCamRotationSensitivity"
                      : "game.SetCamMoveSensitivity");
  float value = 0.0f;
  if (!a.CountIn(2, 2)) return 0;
  Entity* entity = a.EntityAt(1);
  if (!entity || !a.FloatAt(2, &value)) return 0;
  CoCameraController* controller = CameraManager::FindController(entity);
  if (!controller) return a.Fail("the entity has no camera controller"), 0;
  controller->*field = value;
  return 0;
}

}  // namespace

void BindCameraScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "DoGlobalCameraShake", &DoGlobalCameraShake},
      {"game", "SetCamRotationSensitivity",
       &SetSensitivity<&CoCameraController::m_rotationSensitivity>},
      {"game", "SetCamMoveSensitivity",
       &SetSensitivity<&CoCameraController::m_movementSensitivity>},
  };
  BindScriptFunctions("camera", kBindings);
}
