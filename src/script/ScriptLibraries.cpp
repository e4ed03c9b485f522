/*
 * Supplies the two build version getters and binds them, together with the glue's reflection
 * functions, in one list.
 */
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

constexpr ScriptBinding kScriptLayerBindings[] = {
    {"app", "GetCodeBuildVersion", &GetCodeBuildVersion},
    {"app", "GetDataBuildVersion", &GetDataBuildVersion},
    {"rtti", "RegisterLuaMethods", &RegisterLuaMethods},
    {"rtti", "GetClassName", &GetClassName},
    {"rtti", "GetAttribute", &GetAttribute},
    {"rtti", "SetAttribute", &SetAttribute},
};

}  // namespace

// A second call would end the program, since the names are taken by then.
void BindScriptLayerFunctions() { BindScriptFunctions("script", kScriptLayerBindings); }
