// The "debug" library's debug shapes: lines and spheres as debug entities, and
// clearing them. A wrong argument count or a refused shape does nothing and
// returns nothing; nothing is ever raised.
#include <lua.hpp>

#include "script/LuaHostServices.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/Entity.h"
#include "world/components/DebugShapeEntities.h"

namespace {

float OptionalFloat(lua_State* L, int index, float fallback) {
  return lua_gettop(L) >= index && !lua_isnil(L, index) ? LuaGetFloat(L, index) : fallback;
}

vec3 Vec3At(lua_State* L, int index) {
  return {LuaGetFloat(L, index), LuaGetFloat(L, index + 1), LuaGetFloat(L, index + 2)};
}

int PushEntity(lua_State* L, Entity* entity) {
  if (!entity) return 0;
  RTTIObjectGlue::PushToScript(entity, L);
  return 1;
}

// CreateDebugLine(start x, y, z, end x, y, z [, r, g, b]).
int CreateDebugLine(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 6 || n > 9) return 0;
  const vec3 colour{OptionalFloat(L, 7, 1.0f), OptionalFloat(L, 8, 1.0f),
                    OptionalFloat(L, 9, 1.0f)};
  return PushEntity(L, DebugShapeEntities::CreateLine(Vec3At(L, 1), Vec3At(L, 4), colour));
}

// CreateDebugSphere(centre x, y, z [, radius, r, g, b, alpha]).
int CreateDebugSphere(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 3 || n > 8) return 0;
  const vec3 colour{OptionalFloat(L, 5, 1.0f), OptionalFloat(L, 6, 1.0f),
                    OptionalFloat(L, 7, 1.0f)};
  return PushEntity(L, DebugShapeEntities::CreateSphere(Vec3At(L, 1), OptionalFloat(L, 4, 1.0f),
                                                        colour, OptionalFloat(L, 8, 1.0f)));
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
