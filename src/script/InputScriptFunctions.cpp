// The "input" library and what the input manager's own script state needs of the
// script host.
#include <lua.hpp>

#include "input/InputCodes.h"
#include "input/InputManager.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/ScriptArgs.h"
#include "script/ScriptLibraries.h"
#include "world/PlayerGamepads.h"

namespace {

void OpenBindingsLibraries(lua_State* L) {
  LuaOpenStandardLibraries(L);
  lua_pushcfunction(L, &LuaOpenHostGlobals);
  lua_pushstring(L, "");
  lua_call(L, 1, 0);
}

// input.SetEntityForVG(player, entity): the entity plays that virtual pad slot.
int SetEntityForVG(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  ScriptArgs a(L, "input.SetEntityForVG");
  int player = 0;
  if (!a.IntAt(1, &player)) return 0;
  Entity* entity = lua_isnil(L, 2) ? nullptr : a.EntityAt(2);
  if (!lua_isnil(L, 2) && !entity) return 0;
  PlayerGamepads::SetEntity(player, entity);
  return 0;
}

constexpr ScriptBinding kInputBindings[] = {
    {"input", "BindButton", &LuaInputBindButton},
    {"input", "BindAxis", &LuaInputBindAxis},
    {"input", "SetDeadzone", &LuaInputSetDeadzone},
    {"input", "ClearAnyAssignedVG", &LuaInputClearAnyAssignedVG},
    {"input", "SetEntityForVG", &SetEntityForVG},
};

}  // namespace

void BindInputScriptFunctions() {
  BindScriptFunctions("input", kInputBindings);
  RegisterButtonIDs();
  BuildKeyNameTable();
  InputManager::SetScriptHost(
      InputScriptHost{&LuaNewEngineState, &OpenBindingsLibraries, &LuaLoadResourceChunk});
}
