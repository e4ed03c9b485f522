#include "script/ScriptLibraries.h"

#include <lua.hpp>

#include "core/BuildVersion.h"
#include "script/AttributeBridge.h"
#include "script/RTTIObjectGlue.h"

namespace {

int GetCodeBuildVersion(lua_State* L) {
  lua_pushnumber(L, kCodeBuildVersion);
  return 1;
}

int GetDataBuildVersion(lua_State* L) {
  lua_pushnumber(L, DataBuildVersion);
  return 1;
}

}  // namespace

LuaMethodTable& AppLuaMethods() {
  static LuaMethodEntry entries[200];
  static LuaMethodTable table("app", entries, 200);
  return table;
}

void RegisterAppCoreFunctions(LuaMethodTable& app) {
  app.Append("GetCodeBuildVersion", &GetCodeBuildVersion);
  app.Append("GetDataBuildVersion", &GetDataBuildVersion);
}

LuaMethodTable& RttiLuaMethods() {
  static LuaMethodEntry entries[50];
  static LuaMethodTable table("rtti", entries, 50);
  return table;
}

void RegisterRttiFunctions(LuaMethodTable& rtti) {
  rtti.Append("RegisterLuaMethods", &RegisterLuaMethods);
  rtti.Append("GetClassName", &GetClassName);
  rtti.Append("GetAttribute", &GetAttribute);
  rtti.Append("SetAttribute", &SetAttribute);
}
