#include "script/LuaMethodTable.h"

#include <lua.hpp>

#include "core/Log.h"

namespace {

// Head and tail of the list of tables; tables are built during start-up only.
LuaMethodTable* g_first = nullptr;
LuaMethodTable** g_link = &g_first;

}  // namespace

LuaMethodTable::LuaMethodTable(const char* library, LuaMethodEntry* storage, int capacity)
    : m_library(library), m_entries(storage), m_capacity(capacity < 0 ? 0 : capacity) {
  *g_link = this;
  g_link = &m_next;
}

LuaMethodTable::~LuaMethodTable() {
  for (LuaMethodTable** link = &g_first; *link; link = &(*link)->m_next) {
    if (*link != this) continue;
    *link = m_next;
    if (g_link == &m_next) g_link = link;
    break;
  }
}

void LuaMethodTable::Append(const char* name, LuaCFunction function) {
  if (m_count < m_capacity) {
    m_entries[m_count] = LuaMethodEntry{name, function};
  } else {
    LOG_ERROR(kLogCh_Lua, "script library \"%s\" is full (%d functions): \"%s\" dropped",
              m_library, m_capacity, name ? name : "(null)");
  }
  ++m_count;
}

int LuaMethodTable::Register(lua_State* L) const {
  lua_getglobal(L, m_library);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, m_library);
  }
  int set = 0;
  const int stored = Stored();
  while (set < stored && m_entries[set].name) {
    lua_pushcfunction(L, m_entries[set].function);
    lua_setfield(L, -2, m_entries[set].name);
    ++set;
  }
  lua_pop(L, 1);
  if (Dropped() > 0)
    LOG_ERROR(kLogCh_Lua, "script library \"%s\": %d function(s) beyond its %d slots are missing",
              m_library, Dropped(), m_capacity);
  return set;
}

const LuaMethodTable* LuaMethodTable::First() { return g_first; }

int LuaMethodTable::RegisterAll(lua_State* L) {
  int set = 0;
  for (const LuaMethodTable* t = g_first; t; t = t->m_next) set += t->Register(L);
  return set;
}
