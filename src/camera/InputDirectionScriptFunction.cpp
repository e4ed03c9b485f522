// The "test" library's GetInputDirection: the stick deflection that walks the
// entity's player towards a point under the player's active camera, for the
// automated test player. A square stick: the larger component is +-1. Main thread.
#include <lua.hpp>

#include <cmath>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "script/LuaHostServices.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

void BindInputDirectionScriptFunction();

namespace {

// test.GetInputDirection(entity, x, y, z): sx, sy; nothing without an active camera.
int GetInputDirection(lua_State* L) {
  ScriptArgs a(L, "test.GetInputDirection");
  if (!a.CountIn(4, 4)) return 0;
  Entity* entity = a.EntityAt(1);
  vec3 point;
  if (!entity || !a.Vec3At(2, &point)) return 0;
  CoCamera* camera = CameraManager::Instance().GetActiveCameraComponent(entity);
  const auto* transform = static_cast<const CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  if (!camera || !transform) return 0;
  vec3 direction;
  vec3::GetNormalizedSafe(point - transform->GetWorldPosition(), direction);
  vec2 stick;
  CoCamera::WorldToStick(camera, stick, direction);
  const float larger = std::fmax(std::fabs(stick.x), std::fabs(stick.y));
  if (larger > 0.f) stick = stick * (1.f / larger);
  // Adding zero turns a -0 into 0.
  lua_pushnumber(L, std::fmin(1.f, std::fmax(-1.f, stick.x)) + 0.f);
  lua_pushnumber(L, std::fmin(1.f, std::fmax(-1.f, stick.y)) + 0.f);
  return 2;
}

}  // namespace

void BindInputDirectionScriptFunction() {
  static const ScriptBinding kBindings[] = {
      {"test", "GetInputDirection", &GetInputDirection},
  };
  BindScriptFunctions("camera test", kBindings);
}
