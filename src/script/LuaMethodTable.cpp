#include "script/LuaMethodTable.h"

#include "core/Log.h"

void LuaMethodTable::Append(const char* name, LuaCFunction function) {
  if (m_count < m_capacity) {
    m_entries[m_count] = LuaMethodEntry{name, function};
  } else {
    LOG_ERROR(kLogCh_Lua, "script library \"%s\" is full (%d functions): \"%s\" dropped", m_library,
              m_capacity, name ? name : "(null)");
  }
  ++m_count;
}

void LuaMethodTable::Open(lua_State* L, const char* into) const {
  luaL_register(L, into ? into : m_library, m_entries);
  lua_pop(L, 1);
  if (Dropped() > 0)
    LOG_ERROR(kLogCh_Lua, "script library \"%s\": %d function(s) beyond its %d slots are missing",
              m_library, Dropped(), m_capacity);
}
