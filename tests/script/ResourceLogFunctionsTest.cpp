#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <string>

#include "resources/File.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/ScriptCatalogue.h"
#include "support/TempDir.h"

namespace {

// The log is created (replacing an old one) under the write root, stays empty
// whatever is labelled, and is closed by StopRsLog.
TEST(ResourceLogFunctions, StartLabelStop) {
  TempDir dir;
  const std::string oldRoot = File::WriteRoot() ? File::WriteRoot() : "";
  File::SetWriteRoot(dir.Path().c_str());
  dir.Write("rs.log", "stale text");
  lua_State* L = luaL_newstate();
  ASSERT_TRUE(OpenScriptLibrary(L, "debug"));
  ASSERT_EQ(luaL_dostring(L, "started = debug.StartRsLog('rs.log') debug.RsLogLabel('level one')"),
            0);
  lua_getglobal(L, "started");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_TRUE(Rs_IsLogActive());
  ASSERT_EQ(luaL_dostring(L, "debug.StopRsLog() debug.StopRsLog()"),
            0);  // a second stop is harmless
  EXPECT_FALSE(Rs_IsLogActive());
  EXPECT_EQ(TempDir::ReadAll(dir / "rs.log"), "");
  // No name, or one that would leave the write root: nothing is created.
  for (const char* call :
       {"started = debug.StartRsLog(nil)", "started = debug.StartRsLog('')",
        "started = debug.StartRsLog('/tmp/rs.log')", "started = debug.StartRsLog('../rs.log')",
        "started = debug.StartRsLog('logs/../../rs.log')",
        "started = debug.StartRsLog('rs.log', 'second')", "started = debug.StartRsLog()"}) {
    ASSERT_EQ(luaL_dostring(L, call), 0) << call;
    lua_getglobal(L, "started");
    EXPECT_FALSE(lua_toboolean(L, -1)) << call;
    lua_pop(L, 1);
    EXPECT_FALSE(Rs_IsLogActive()) << call;
  }
  lua_close(L);
  EXPECT_FALSE(Rs_IsLogActive());
  File::SetWriteRoot(oldRoot.c_str());
}

}  // namespace
