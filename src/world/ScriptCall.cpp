/*
 * Sends script calls through an installed function, or straight to lua_pcall while that pointer is
 * null.
 */
#include "world/ScriptCall.h"

#include <lua.hpp>

namespace {
ScriptCallFunction g_call = nullptr;
}  // namespace

void SetScriptCallFunction(ScriptCallFunction call) { g_call = call; }

int CallScriptFunction(lua_State* L, int nargs, int nresults, const char* what) {
  return g_call ? g_call(L, nargs, nresults, what) : lua_pcall(L, nargs, nresults, 0);
}
