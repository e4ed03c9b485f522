// The resource log's script functions in the "debug" library.
#include <lua.hpp>

#include "core/Log.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/ScriptArgs.h"
#include "script/ScriptLibraries.h"

namespace {

// StartRsLog(path): true when the log file was created; nothing for another
// argument count.
int StartRsLog(lua_State* L) {
  ScriptArgs a(L, "debug.StartRsLog");
  if (!a.CountIn(1, 1)) return 0;
  const char* path = lua_tostring(L, 1);
  // A script names a file under the write root, never one outside it.
  if (path && !IsLoadableScriptName(path)) {
    LOG_WARN(kLogCh_Lua, "StartRsLog refuses \"%s\": relative names under the write root only",
             path);
    path = nullptr;
  }
  lua_pushboolean(L, path && *path && Rs_StartLog(path));
  return 1;
}

int StopRsLog(lua_State*) {
  Rs_StopLog();
  return 0;
}

}  // namespace

void BindResourceLogFunctions() {
  static const ScriptBinding kBindings[] = {
      {"debug", "StartRsLog", &StartRsLog},
      {"debug", "StopRsLog", &StopRsLog},
  };
  BindScriptFunctions("resource log", kBindings);
}
