// The "game" library's camera functions: shakes on every active camera and the
// controllers' sensitivities. A wrong argument count or an entity without a
// camera controller does nothing; nothing is ever raised.
#include <lua.hpp>

#include "camera/CameraManager.h"
#include "camera/CameraShakeData.h"
#include "camera/CoCameraController.h"
#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"

namespace {

// Argument `index` when present and not nil, else `fallback`.
float OptionalFloat(lua_State* L, int index, float fallback) {
  return lua_gettop(L) >= index && !lua_isnil(L, index) ? LuaGetFloat(L, index) : fallback;
}

// DoGlobalCameraShake(strength, duration [, fade-in, fade-out, frequency,
// rumble duration, rumble low, rumble high]): from the origin, unattenuated.
int DoGlobalCameraShake(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 2 || n > 8) return 0;
  CameraShakeData data;
  data.m_strength = LuaGetFloat(L, 1);
  data.m_duration = LuaGetFloat(L, 2);
  data.m_fadeInTime = OptionalFloat(L, 3, 0.0f);
  data.m_fadeOutTime = OptionalFloat(L, 4, 1.0f);
  data.m_frequency = OptionalFloat(L, 5, 15.0f);
  data.m_innerOuterRange = {0.0f, 0.0f};
  data.m_controllerRumble.m_duration = OptionalFloat(L, 6, 0.0f);
  data.m_controllerRumble.m_lowFrequency = OptionalFloat(L, 7, 0.0f);
  data.m_controllerRumble.m_highFrequency = OptionalFloat(L, 8, 0.0f);
  data.m_controllerRumble.m_priority = 0.5f;
  CameraManager::Instance().ShakeCamerasAt({0.0f, 0.0f, 0.0f}, data);
  return 0;
}

CoCameraController* ControllerOf(lua_State* L, int index) {
  auto* entity = static_cast<Entity*>(LuaGetRTTIObject(L, index, Entity::StaticType()));
  return CameraManager::FindController(entity);
}

template <float CoCameraController::*field>
int SetSensitivity(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  if (CoCameraController* controller = ControllerOf(L, 1)) controller->*field = LuaGetFloat(L, 2);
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
