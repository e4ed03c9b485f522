#include "script/LuaMethodTable.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>

#include "core/BuildVersion.h"
#include "core/Startup.h"
#include "script/ScriptLibraries.h"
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

// The start-up files ran before main: their lists are done without any call here.
TEST(StartupRegistration, CoreAndScriptGlobalsBuiltBeforeMain) {
  EXPECT_TRUE(CoreGlobalsReady());
  EXPECT_TRUE(ScriptGlobalsReady());
  const LuaMethodTable& app = AppLuaMethods();
  const char* expected[] = {"GetCodeBuildVersion", "GetDataBuildVersion", "StartRsLog", "StopRsLog",
                            "RsLogLabel"};
  ASSERT_EQ(app.Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(app.Entry(i).name, expected[i]);
  EXPECT_STREQ(app.Library(), "app");
  EXPECT_EQ(app.Capacity(), 200);

  const LuaMethodTable& rtti = RttiLuaMethods();
  const char* rttiExpected[] = {"RegisterLuaMethods", "GetClassName", "GetAttribute",
                                "SetAttribute"};
  ASSERT_EQ(rtti.Count(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(rtti.Entry(i).name, rttiExpected[i]);
  EXPECT_STREQ(rtti.Library(), "rtti");
  EXPECT_EQ(rtti.Capacity(), 50);

  InitScriptGlobals();  // a second run adds nothing
  InitCoreGlobals();
  EXPECT_EQ(app.Count(), 5);
  EXPECT_EQ(rtti.Count(), 4);

  int appTables = 0;
  for (const LuaMethodTable* t = LuaMethodTable::First(); t; t = t->Next())
    appTables += std::string(t->Library()) == "app";
  EXPECT_EQ(appTables, 1);
}

TEST(StartupRegistration, AppFunctionsAnswerBuildNumbers) {
  LuaState s;
  EXPECT_GE(LuaMethodTable::RegisterAll(s.L), 2);
  EXPECT_EQ(CallNumber(s.L, "app", "GetCodeBuildVersion"), 1.0);
  EXPECT_EQ(CallNumber(s.L, "app", "GetDataBuildVersion"), 0.0);
  DataBuildVersion = 4000000000u;  // unsigned beyond int range still reads back whole
  EXPECT_EQ(CallNumber(s.L, "app", "GetDataBuildVersion"), 4000000000.0);
  DataBuildVersion = 0;
  EXPECT_EQ(lua_gettop(s.L), 0);
}

// A table filled to its edge has no terminating entry: registration reads at most
// its count, and what did not fit is reported, once when appended and once when
// registered.
TEST(StartupRegistration, FullTableEdge) {
  const char* names[] = {"f0", "f1", "f2", "f3", "f4", "f5"};
  struct Case {
    int capacity, appended;
  } cases[] = {{3, 2}, {3, 3}, {3, 4}, {3, 6}, {0, 1}, {1, 1}};
  for (const Case& c : cases) {
    // Exactly `capacity` slots, so a read past the edge is caught by the sanitizer.
    std::unique_ptr<LuaMethodEntry[]> storage(new LuaMethodEntry[c.capacity]);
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
    EXPECT_EQ(table.Register(s.L), stored);
    for (int i = 0; i < c.appended; ++i)
      EXPECT_EQ(CallNumber(s.L, "edge", names[i]), i < stored ? 7.0 : -1.0)
          << c.capacity << "/" << c.appended << " " << names[i];
    EXPECT_EQ(capture.Contains("beyond its"), stored < c.appended);
  }
}

TEST(StartupRegistration, RegisteringIntoAnExistingTableAndStoppingAtNullName) {
  LuaMethodEntry storage[3];
  LuaMethodTable table("lib", storage, 3);
  table.Append("a", &ReturnsSeven);
  table.Append(nullptr, &ReturnsSeven);
  table.Append("c", &ReturnsSeven);
  LuaState s;
  luaL_dostring(s.L, "lib = { kept = 1 }");
  EXPECT_EQ(table.Register(s.L), 1);
  EXPECT_EQ(CallNumber(s.L, "lib", "a"), 7.0);
  EXPECT_EQ(CallNumber(s.L, "lib", "c"), -1.0);
  lua_getglobal(s.L, "lib");
  lua_getfield(s.L, -1, "kept");
  EXPECT_EQ(lua_tonumber(s.L, -1), 1.0);
  lua_pop(s.L, 2);
  EXPECT_EQ(lua_gettop(s.L), 0);
}

}  // namespace
