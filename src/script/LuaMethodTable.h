#pragma once
// The function table of one script library: a fixed array of {name, function}
// entries with one spare entry past the capacity, so the list is always ended by
// {null, null}, also when the table is exactly full. The catalogue's tables are
// built before any code runs (script/ScriptCatalogue.h); any thread may read them.
#include <lua.hpp>

using LuaCFunction = lua_CFunction;
using LuaMethodEntry = luaL_Reg;

class LuaMethodTable {
 public:
  // `storage` holds capacity + 1 entries, zeroed past the first `count`, and
  // outlives the table.
  constexpr LuaMethodTable(const char* library, LuaMethodEntry* storage, int capacity,
                           int count = 0)
      : m_library(library),
        m_entries(storage),
        m_count(count),
        m_capacity(capacity < 0 ? 0 : capacity) {}
  LuaMethodTable(const LuaMethodTable&) = delete;
  LuaMethodTable& operator=(const LuaMethodTable&) = delete;

  // Stores the entry while there is room; the count grows either way, so a full
  // table drops the entry, and the drop is logged.
  void Append(const char* name, LuaCFunction function);

  const char* Library() const { return m_library; }
  int Count() const { return m_count; }  // every entry appended
  int Capacity() const { return m_capacity; }
  int Stored() const { return m_count < m_capacity ? m_count : m_capacity; }
  int Dropped() const { return m_count - Stored(); }
  const LuaMethodEntry& Entry(int index) const { return m_entries[index]; }
  const LuaMethodEntry* Entries() const { return m_entries; }
  // Replaces the function of a stored entry (start-up binding only).
  void SetFunction(int index, LuaCFunction function) { m_entries[index].func = function; }

  // luaL_register of the entries into the module table named `into` (the
  // library's own name when null), made when missing; the table is popped again.
  // Like luaL_register, a name held by a global that is not a table raises a
  // script error. Dropped entries are reported on the Lua channel.
  void Open(lua_State* L, const char* into = nullptr) const;

 private:
  const char* m_library;
  LuaMethodEntry* m_entries;
  int m_count;
  int m_capacity;
};
