#include "script/LuaScriptLimits.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "script/ConfigScript.h"
#include "script/LuaScriptState.h"
#include "support/LogCapture.h"

namespace {

// Every kind of state the engine makes, opened as the engine opens it.
struct StateKind {
  const char* name;
  void (*open)(lua_State* L);
};

void OpenMain(lua_State* L) { LuaOpenMainStateLibraries(L); }
void OpenInput(lua_State* L) {
  LuaOpenStandardLibraries(L);
  lua_pushcfunction(L, &LuaOpenHostGlobals);
  lua_pushstring(L, "");
  lua_call(L, 1, 0);
}
void OpenConfig(lua_State* L) { SetScriptPlatformGlobals(L); }

void PrintTo(const StateKind& kind, std::ostream* out) { *out << kind.name; }

constexpr StateKind kKinds[] = {
    {"main", &OpenMain}, {"input", &OpenInput}, {"config", &OpenConfig}};

constexpr LuaScriptLimits kSmall{size_t(16) << 20, 5000000};

class ScriptLimits : public ::testing::TestWithParam<StateKind> {
 protected:
  void SetUp() override {
    L = LuaNewLimitedState(kSmall);
    ASSERT_NE(L, nullptr);
    lua_atpanic(L, &LuaPanicHandler);
    GetParam().open(L);
    lua_settop(L, 0);
  }
  void TearDown() override { lua_close(L); }

  // Runs `code` as one call from the engine; the error text, "" when it ran.
  std::string Run(const char* code, const char* what = "test script") {
    if (luaL_loadstring(L, code) != 0) return std::string("load: ") + lua_tostring(L, -1);
    const int status = LuaLimitedCall(L, 0, 0, what);
    std::string text = status == 0 ? "" : (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
    lua_settop(L, 0);
    return text;
  }
  bool Truth(const char* expression) {
    const std::string code = std::string("return ") + expression;
    if (luaL_loadstring(L, code.c_str()) != 0 || LuaLimitedCall(L, 0, 1, "check") != 0) {
      ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
      lua_settop(L, 0);
      return false;
    }
    const bool truth = lua_toboolean(L, -1) != 0;
    lua_settop(L, 0);
    return truth;
  }

  lua_State* L = nullptr;
};

// A script that will not stop fails its own call, however it hides the loop, and
// the next call runs with a whole budget.
TEST_P(ScriptLimits, ALoopEndsItsCallAndTheStateGoesOn) {
  const char* loops[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",
      "coroutine.wrap(function() while true do end end)()",
      "local function f() return f() end f()",
      "for i = 1, 1e9 do local t = tostring(i) end",
  };
  for (const char* loop : loops) {
    const std::string error = Run(loop, "looper");
    EXPECT_NE(error.find("looper: instruction budget of 5000000 exceeded"), std::string::npos)
        << loop << ": " << error;
    EXPECT_EQ(Run("local n = 0 for i = 1, 30000 do n = n + i end"), "") << loop;
  }
}

// A coroutine the engine resumes is held to a budget of its own.
TEST_P(ScriptLimits, AResumedCoroutineHasABudget) {
  ASSERT_EQ(luaL_loadstring(L, "return coroutine.create(function() while true do end end)"), 0);
  ASSERT_EQ(LuaLimitedCall(L, 0, 1, "make"), 0);
  lua_State* co = lua_tothread(L, -1);
  ASSERT_NE(co, nullptr);
  EXPECT_NE(LuaLimitedResume(co, 0, "handler"), 0);
  EXPECT_NE(std::string(lua_tostring(co, -1)).find("handler: instruction budget"),
            std::string::npos);
  lua_settop(L, 0);
}

// Memory beyond the cap fails the call that asked for it; the collector runs
// again even when the script stopped it, and the memory comes back.
TEST_P(ScriptLimits, MemoryBeyondTheCapFailsTheCallAndComesBack) {
  const size_t before = LuaStateMemory(L);
  const char* hogs[] = {
      "local s = string.rep('ab', 2^30)",
      "local t = {} for i = 1, 1e7 do t[i] = {} end",
      "collectgarbage('stop') for i = 1, 1e7 do local t = {i} end",
      "local parts = {} for i = 1, 64 do parts[i] = string.rep(string.char(65 + i % 26), 2^20) end",
  };
  for (const char* hog : hogs) {
    const std::string error = Run(hog, "hog");
    EXPECT_NE(error.find("hog: memory cap of 16 MB reached"), std::string::npos)
        << hog << ": " << error;
    EXPECT_LT(LuaStateMemory(L), before + (size_t(4) << 20)) << hog;
    EXPECT_EQ(Run("local t = {} for i = 1, 1000 do t[i] = {i} end"), "") << hog;
  }
}

// The engine's own pushes outside a call never meet the cap.
TEST_P(ScriptLimits, TheEngineIsNotHeldToTheCapBetweenCalls) {
  EXPECT_EQ(Run("keep = {} for i = 1, 2^18 do keep[i] = i end"), "");
  ASSERT_GT(LuaStateMemory(L), size_t(2) << 20);
  for (int i = 0; i < 40; ++i) {
    lua_newtable(L);
    lua_pushlstring(L, std::string(1 << 20, char('a' + i % 26)).c_str(), 1 << 20);
    lua_rawseti(L, -2, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, ("engine" + std::to_string(i)).c_str());
  }
  EXPECT_GT(LuaStateMemory(L), size_t(16) << 20);
}

// Bytecode cannot be loaded from a script, and nothing blocks the thread on
// standard input or takes the engine's hook.
TEST_P(ScriptLimits, NoBinaryChunksNoDebuggerNoHooks) {
  EXPECT_TRUE(Truth("select(2, loadstring(string.dump(function() end))):find('binary chunk')"));
  EXPECT_TRUE(Truth("loadstring(string.dump(function() end)) == nil"));
  EXPECT_TRUE(
      Truth("(function() local s, done = string.dump(function() end), false "
            "local f, m = load(function() if done then return nil end done = true return s end) "
            "return f == nil and m:find('binary chunk') ~= nil end)()"));
  // A binary chunk handed over in pieces, the signature alone first.
  EXPECT_TRUE(Truth(
      "(function() local s, i = string.dump(function() end), 0 "
      "return load(function() i = i + 1 return i <= #s and s:sub(i, i) or nil end) == nil end)()"));
  // Text still loads, by string and by pieces, with its chunk name.
  EXPECT_TRUE(Truth("loadstring('return 1 + 2')() == 3"));
  EXPECT_TRUE(
      Truth("(function() local parts, i = {'return ', '4', ' * 2'}, 0 "
            "return load(function() i = i + 1 return parts[i] end, '=pieces')() == 8 end)()"));
  EXPECT_TRUE(Truth("select(2, loadstring('x = = 1', '=named')):find('named') ~= nil"));
  EXPECT_TRUE(Truth("debug.debug == nil"));
  // A finaliser would run whenever the collector does, outside every call.
  EXPECT_TRUE(Truth("newproxy == nil"));
  EXPECT_NE(Run("debug.sethook()").find("the engine keeps the hook"), std::string::npos);
  EXPECT_NE(Run("while true do end").find("instruction budget"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryState, ScriptLimits, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A call made by a script's call into the engine counts against the outer budget.
TEST(ScriptLimitsNesting, AnInnerCallSpendsTheOuterBudget) {
  lua_State* L = LuaNewLimitedState({0, 100000});
  LuaOpenMainStateLibraries(L);
  lua_pushcfunction(L, [](lua_State* S) -> int {
    lua_pushvalue(S, 1);
    if (LuaLimitedCall(S, 0, 0, "inner") != 0) return lua_error(S);
    return 0;
  });
  lua_setglobal(L, "engine");
  // Each inner call stays under the budget; together they do not.
  ASSERT_EQ(
      luaL_loadstring(L, "for i = 1, 100 do engine(function() for j = 1, 5000 do end end) end"), 0);
  ASSERT_NE(LuaLimitedCall(L, 0, 0, "outer"), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("instruction budget of 100000"),
            std::string::npos);
  lua_close(L);
}

// The defaults leave room for a real script: a hundred thousand table rows.
TEST(ScriptLimitsDefaults, AnOrdinaryScriptNeverMeetsThem) {
  lua_State* L = LuaNewEngineState();
  LuaOpenMainStateLibraries(L);
  ASSERT_EQ(
      luaL_loadstring(L, "local t = {} for i = 1, 100000 do t[i] = {id = i, name = 'r' .. i} end"),
      0);
  EXPECT_EQ(LuaLimitedCall(L, 0, 0, "rows"), 0);
  lua_close(L);
}

}  // namespace
