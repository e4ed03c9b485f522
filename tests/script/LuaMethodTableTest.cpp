#include "script/LuaMethodTable.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>

#include "support/LogCapture.h"

namespace {

int ReturnsSeven(lua_State* L) {
  lua_pushnumber(L, 7);
  return 1;
}

struct LuaState {
  lua_State* L = luaL_newstate();
  ~LuaState() { lua_close(L); }
};

// Calls library.name() and answers its number, or -1 when it is not a function.
double CallNumber(lua_State* L, const char* library, const char* name) {
  lua_getglobal(L, library);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return -1;
  }
  lua_getfield(L, -1, name);
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 2);
    return -1;
  }
  lua_call(L, 0, 1);
  const double v = lua_tonumber(L, -1);
  lua_pop(L, 2);
  return v;
}

// One spare entry past the capacity ends the list also in a full table; what did
// not fit is reported, once when appended and once when opened.
TEST(StartupRegistration, FullTableEdge) {
  const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
  struct Case {
    int capacity, appended;
  } cases[] = {{3, 2}, {3, 3}, {3, 4}, {3, 6}, {0, 1}, {1, 1}};
  for (const Case& c : cases) {
    // Exactly capacity + 1 zeroed slots, so a read past the end is caught by the sanitizer.
    std::unique_ptr<LuaMethodEntry[]> storage(new LuaMethodEntry[c.capacity + 1]());
    LuaMethodTable table("edge", storage.get(), c.capacity);
    LogCapture capture;
    for (int i = 0; i < c.appended; ++i) table.Append(names[i], &ReturnsSeven);
    const int stored = c.appended < c.capacity ? c.appended : c.capacity;
    EXPECT_EQ(table.Count(), c.appended);
    EXPECT_EQ(table.Stored(), stored);
    EXPECT_EQ(table.Dropped(), c.appended - stored);
    for (int i = stored; i < c.appended; ++i)
      EXPECT_TRUE(capture.Contains(std::string("\"") + names[i] + "\" dropped"));

    LuaState s;
    capture.Clear();
    table.Open(s.L);
    EXPECT_EQ(lua_gettop(s.L), 0);
    for (int i = 0; i < c.appended; ++i)
      EXPECT_EQ(CallNumber(s.L, "edge", names[i]), i < stored ? 7.0 : -1.0)
          << c.capacity << "/" << c.appended << " " << names[i];
    EXPECT_EQ(capture.Contains("beyond its"), stored < c.appended);
  }
}

TEST(StartupRegistration, RegisteringIntoAnExistingTableAndStoppingAtNullName) {
  LuaMethodEntry storage[4] = {};
  LuaMethodTable table("lib", storage, 3);
  table.Append("a", &ReturnsSeven);
  table.Append(nullptr, &ReturnsSeven);
  table.Append("c", &ReturnsSeven);
  LuaState s;
  luaL_dostring(s.L, "lib = { kept = 1 }");
  table.Open(s.L);
  EXPECT_EQ(CallNumber(s.L, "lib", "a"), 7.0);
  EXPECT_EQ(CallNumber(s.L, "lib", "c"), -1.0);
  lua_getglobal(s.L, "lib");
  lua_getfield(s.L, -1, "kept");
  EXPECT_EQ(lua_tonumber(s.L, -1), 1.0);
  lua_pop(s.L, 2);
  EXPECT_EQ(lua_gettop(s.L), 0);
}

}  // namespace
