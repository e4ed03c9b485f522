// The resource log's script functions in the "app" library.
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

// RsLogLabel(text): no resource event is recorded, labels neither.
int RsLogLabel(lua_State*) { return 0; }

}  // namespace

void RegisterResourceLogFunctions(LuaMethodTable& app) {
  app.Append("StartRsLog", &StartRsLog);
  app.Append("StopRsLog", &StopRsLog);
  app.Append("RsLogLabel", &RsLogLabel);
}
