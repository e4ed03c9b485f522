// The "debug" library's debug shapes: lines and spheres as debug entities, and
// clearing them. Arguments are checked as ScriptArgs.h says; a shape the debug
// world refuses returns nothing too.
#include <lua.hpp>

#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"
#include "world/components/DebugShapeEntities.h"

namespace {

int PushEntity(lua_State* L, Entity* entity) {
  if (!entity) return 0;
  RTTIObjectGlue::PushToScript(entity, L);
  return 1;
}

// CreateDebugLine(start x, y, z, end x, y, z [, r, g, b]).
int CreateDebugLine(lua_State* L) {
  ScriptArgs a(L, "debug.CreateDebugLine");
  vec3 start, end, colour;
  if (!a.CountIn(6, 9) || !a.Vec3At(1, &start) || !a.Vec3At(4, &end) ||
      !a.FloatOr(7, 1.0f, &colour.x) || !a.FloatOr(8, 1.0f, &colour.y) ||
      !a.FloatOr(9, 1.0f, &colour.z))
    return 0;
  return PushEntity(L, DebugShapeEntities::CreateLine(start, end, colour));
}

// CreateDebugSphere(centre x, y, z [, radius, r, g, b, alpha]).
int CreateDebugSphere(lua_State* L) {
  ScriptArgs a(L, "debug.CreateDebugSphere");
  vec3 centre, colour;
  float radius = 1.0f;
  float alpha = 1.0f;
  if (!a.CountIn(3, 8) || !a.Vec3At(1, &centre) || !a.FloatOr(4, 1.0f, &radius) ||
      !a.FloatOr(5, 1.0f, &colour.x) || !a.FloatOr(6, 1.0f, &colour.y) ||
      !a.FloatOr(7, 1.0f, &colour.z) || !a.FloatOr(8, 1.0f, &alpha))
    return 0;
  return PushEntity(L, DebugShapeEntities::CreateSphere(centre, radius, colour, alpha));
}

int ClearDebugEntities(lua_State*) {
  DebugShapeEntities::Clear();
  return 0;
}

}  // namespace

void BindDebugRenderScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"debug", "CreateDebugLine", &CreateDebugLine},
      {"debug", "CreateDebugSphere", &CreateDebugSphere},
      {"debug", "ClearDebugEntities", &ClearDebugEntities},
  };
  BindScriptFunctions("debug render", kBindings);
}
