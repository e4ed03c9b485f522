#pragma once
#include <lua.hpp>

// The message a failed Lua call left at `index`, or a placeholder when it left
// none (an error object that is no string).
inline const char* LuaErrorText(lua_State* L, int index = -1) {
  const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
  return text ? text : "(error without a message)";
}
