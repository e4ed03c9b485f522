#include <lua.hpp>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "game/GameApp.h"
#include "platform/File.h"
#include "script/ConfigScript.h"
#include "script/LuaScriptLimits.h"

namespace {

int ConfigPanic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  FatalError("unprotected script error: %s", message ? message : "(no message)");
}

// The configuration reader's limits: the cap holds while a configuration script
// runs, never for the engine's reads afterwards, so a full state is still read.
lua_State* NewConfigState() {
  lua_State* L = LuaNewLimitedState({ConfigScript::kMemoryCap, ConfigScript::kInstructionBudget});
  if (!L) {
    LOG_ERROR(kLogCh_Lua, "No memory for the configuration state");
    return nullptr;
  }
  lua_atpanic(L, &ConfigPanic);
  SetScriptPlatformGlobals(L);
  PrepareConfigState(L);
  return L;
}

struct ReadRequest {
  AppSettings* settings;
};

int ReadProtected(lua_State* L) {
  auto* request = static_cast<ReadRequest*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  ReadConfigGlobalsInto(L, request->settings);
  return 0;
}

String ConfigPath(const char* root, const char* path) {
  return root && *root ? String::Formatted("%s/%s", root, path) : String(path);
}

}  // namespace

bool TrelApp::LoadConfig(const Array<String>& statements, AppSettings* settings, const char* root) {
  const String defaults = ConfigPath(root, kDefaultConfig);
  FrameworkPath full;
  if (!ResolveUnderReadRoot(full, defaults.CStr()) || !platform::file::IsRegularFile(full)) {
    LOG_ERROR(kLogCh_Default, "The configuration file \"%s\" is missing: the game cannot start",
              defaults.CStr());
    return false;
  }
  lua_State* L = NewConfigState();
  if (!L) return false;
  RunScriptFile(L, defaults.CStr(), true);
  RunScriptFile(L, ConfigPath(root, kUserConfig).CStr(), false);
  for (const String& statement : statements) RunScriptString(statement.CStr(), L);
  ReadConfigGlobals(L, settings);
  lua_close(L);
  return true;
}

bool TrelApp::ReadConfigText(const char* text, AppSettings* settings) {
  lua_State* L = NewConfigState();
  if (!L) return false;
  RunScriptString(text, L);
  ReadConfigGlobals(L, settings);
  lua_close(L);
  return true;
}

void TrelApp::ReadConfigGlobals(lua_State* L, AppSettings* settings) {
  // Whatever the scripts left, a failed read keeps the defaults it did not reach.
  ReadRequest request{settings};
  if (lua_cpcall(L, &ReadProtected, &request) != 0) {
    LOG_ERROR(kLogCh_Lua, "configuration not read whole: %s",
              lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)");
    lua_settop(L, 0);
  }
}
