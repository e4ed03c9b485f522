#pragma once
// The function table of one script library, filled by start-up registration and
// registered into every script state the host sets up. Appending happens during
// start-up on the loading thread; reading and registering after it, from any thread.

struct lua_State;
using LuaCFunction = int (*)(lua_State*);

struct LuaMethodEntry {
  const char* name;
  LuaCFunction function;
};

class LuaMethodTable {
 public:
  // `storage` holds `capacity` entries and outlives the table. Tables link
  // themselves into the list of all tables in the order they are built.
  LuaMethodTable(const char* library, LuaMethodEntry* storage, int capacity);
  ~LuaMethodTable();  // leaves the list of tables
  LuaMethodTable(const LuaMethodTable&) = delete;
  LuaMethodTable& operator=(const LuaMethodTable&) = delete;

  // Stores the entry while there is room; the count grows either way, so a full
  // table drops the entry, and the drop is logged.
  void Append(const char* name, LuaCFunction function);

  const char* Library() const { return m_library; }
  int Count() const { return m_count; }        // every entry appended
  int Capacity() const { return m_capacity; }
  int Stored() const { return m_count < m_capacity ? m_count : m_capacity; }
  int Dropped() const { return m_count - Stored(); }
  const LuaMethodEntry& Entry(int index) const { return m_entries[index]; }

  // Sets the stored entries (never more than Stored(), never past a null name) as
  // fields of the global table named after the library, creating it when missing.
  // Dropped entries are reported on the Lua channel. Returns the fields set.
  int Register(lua_State* L) const;

  // Every table in build order, and all of them registered at once.
  static const LuaMethodTable* First();
  const LuaMethodTable* Next() const { return m_next; }
  static int RegisterAll(lua_State* L);

 private:
  const char* m_library;
  LuaMethodEntry* m_entries;
  int m_count = 0;
  int m_capacity;
  LuaMethodTable* m_next = nullptr;
};
