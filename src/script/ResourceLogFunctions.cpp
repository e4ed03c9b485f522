// The resource log's script functions in the "debug" library.
#include <lua.hpp>

#include "resources/Rs_InstanceMgr.h"
#include "script/ScriptLibraries.h"

namespace {

// StartRsLog(path): true when the log file was created.
int StartRsLog(lua_State* L) {
  const char* path = lua_tostring(L, 1);
  lua_pushboolean(L, path && Rs_StartLog(path));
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
