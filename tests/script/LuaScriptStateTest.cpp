/*
 * Drives a new engine Lua state through its library set-up and checks what scripts then find in
 * it. The fixture creates a bare state for each test, and the tests call Open themselves, so that
 * enumerators can be registered, or the memory count read, before the set-up runs. Integer globals
 * are read back through one helper that gives value and type name together. The allocator is also
 * called directly, with the arguments Lua itself would pass. The panic tests use child processes,
 * because an unprotected error ends the process it happens in.
 */
#include "script/LuaScriptState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/MemoryManager.h"
#include "reflect/EnumRegistry.h"
#include "script/LuaHostServices.h"
#include "support/LogCapture.h"

namespace {

// Two separate types let one name be registered from different enumerations; kA is negative to
// show that the sign survives storage as a pointer-sized value.
enum class FirstEnum : int { kA = -7, kB = 1 };
enum class SecondEnum : int { kC = 2 };

class ScriptState : public ::testing::Test {
 protected:
  void SetUp() override {
    L = LuaNewEngineState();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override { lua_close(L); }
  void Open() {
    LuaOpenMainStateLibraries(L);
    // The set-up has to pop whatever it pushes; the tests that follow count on an empty stack.
    ASSERT_EQ(lua_gettop(L), 0);
  }
  // The global as the integer it holds; "number" globals are flagged by `number`.
  intptr_t Global(const char* name, const char** type) {
    lua_getglobal(L, name);
    *type = luaL_typename(L, -1);
    // The type name may be used after the pop below, since Lua returns a static string for it and
    // not part of the popped value.
    const intptr_t value = LuaGetPointer(-1, L);
    lua_pop(L, 1);
    return value;
  }

  lua_State* L = nullptr;
};

TEST_F(ScriptState, ConstantsAreLightUserdataOfTheirValues) {
  Open();
  struct Case {
    const char* name;
    intptr_t value;
  } cases[] = {
      {"TL_Error", 0},
      {"TL_Warning", 1},
      {"TL_Info", 2},
      {"TL_Spam", 3},
      {"TL_ToolsSpam", 4},
      {"TL_Default", 2},
      {"TT_DebugEvent", 0},
      {"TT_Default", 2},
      {"TT_Lua", 14},
      {"TT_Sim", 15},
      {"TT_Edit", 27},
      {"TT_All", 29},
      {"RG_None", 0},
      {"RG_Navigation", 14},
      {"RG_ObstacleAvoidance", 15},
      {"RG_ProjectedLights", 29},
      {"EG_LocalPlayerOnly", 0},
      {"EG_TransformOnly", 8},
      {"INPUTSTREAM_Realtime", 0},
      {"INPUTSTREAM_LuaAll", 3},
  };
  for (const Case& c : cases) {
    const char* type = nullptr;
    EXPECT_EQ(Global(c.name, &type), c.value) << c.name;
    EXPECT_STREQ(type, "userdata") << c.name;
  }
  // Light userdata compare by address, so constants of different families are equal when their
  // numbers match: TL_Default and TT_Default are both 2.
  ASSERT_EQ(luaL_dostring(L,
                          "return TL_Default == TL_Info and TT_Default == TL_Default"
                          " and type(TL_Error) == 'userdata'"),
            0);
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
}

TEST_F(ScriptState, GlobalSettersLeaveTheStack) {
  // A value already on the stack shows a setter that pops too much as well as one that leaves
  // something behind: the count must stay 1.
  lua_pushstring(L, "untouched");
  LuaSetGlobalEnum("Negative", L, -5);
  LuaSetGlobalNumber("Half", L, 0.5);
  EXPECT_EQ(lua_gettop(L), 1);
  const char* type = nullptr;
  EXPECT_EQ(Global("Negative", &type), -5);
  EXPECT_STREQ(type, "userdata");
  // Read directly, because the Global helper returns an integer and could not carry 0.5.
  lua_getglobal(L, "Half");
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
  EXPECT_EQ(lua_tonumber(L, -1), 0.5);
}

// Registered values become globals in registration order: a later name wins, a
// negative value comes back whole, and the set-up's own constants come last.
TEST_F(ScriptState, EnumerationsExportInRegistrationOrder) {
  // Registration has to come before Open, which does the exporting. kOrder_Shared is first -7 and
  // then 2, so 2 remains; TL_Spam is registered as 2 but ends as 3, because the set-up writes its
  // own constant afterwards.
  EnumRegistry::Register("kOrder_Shared", FirstEnum::kA);
  EnumRegistry::Register("kOrder_Only", FirstEnum::kB);
  EnumRegistry::Register("kOrder_Shared", SecondEnum::kC);
  EnumRegistry::Register("TL_Spam", SecondEnum::kC);
  EnumRegistry::Register("kOrder_Negative", FirstEnum::kA);
  Open();
  struct Case {
    const char* name;
    intptr_t value;
  } cases[] = {{"kOrder_Shared", 2}, {"kOrder_Only", 1}, {"kOrder_Negative", -7}, {"TL_Spam", 3}};
  for (const Case& c : cases) {
    const char* type = nullptr;
    EXPECT_EQ(Global(c.name, &type), c.value) << c.name;
    EXPECT_STREQ(type, "userdata");
  }
}

TEST_F(ScriptState, HostGlobalsReplaceTheBaseOnes) {
  Open();
  struct Case {
    const char* name;
    lua_CFunction function;
  } cases[] = {
      {"print", &LuaHostPrint}, {"loadfile", &LuaHostLoadFile}, {"dofile", &LuaHostDoFile}};
  for (const Case& c : cases) {
    lua_getglobal(L, c.name);
    // The base library defines these names too, so only the function address tells the host's
    // version from the one it replaces.
    EXPECT_EQ(lua_tocfunction(L, -1), c.function) << c.name;
    lua_pop(L, 1);
  }
  for (const char* absent : {"io", "os", "package", "require"}) {
    lua_getglobal(L, absent);
    EXPECT_TRUE(lua_isnil(L, -1)) << absent;
    lua_pop(L, 1);
  }
}

TEST_F(ScriptState, MemoryComesFromTheLuaCategoryAndARefusalIsAScriptError) {
  // Taken after the state exists, so the growth checked below comes from opening the libraries
  // alone.
  const int64_t before = MemoryManager::Instance().Stats(kMem_Lua).count;
  Open();
  EXPECT_GT(MemoryManager::Instance().Stats(kMem_Lua).count, before);
  // Far more than any heap gives: null, which the script library raises as its
  // memory error; a block being grown stays as it was.
  const size_t huge = size_t(1) << 46;
  EXPECT_EQ(LuaAllocator(nullptr, nullptr, 0, huge), nullptr);
  char* block = static_cast<char*>(LuaAllocator(nullptr, nullptr, 0, 24));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MemoryManager::BlockCategory(block), kMem_Lua);
  EXPECT_EQ(MemoryManager::BlockAlignment(block), 16u);
  // Five bytes take in the terminator, which the string comparisons below need.
  memcpy(block, "kept", 5);
  // Lua goes on using the old block when growth is refused, so null must come back without the
  // block being freed or changed.
  EXPECT_EQ(LuaAllocator(nullptr, block, 24, huge), nullptr);
  EXPECT_STREQ(block, "kept");
  // Growing may move the block, so the pointer is replaced; the old contents and the category have
  // to move with it.
  block = static_cast<char*>(LuaAllocator(nullptr, block, 24, 4000));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "kept");
  EXPECT_EQ(MemoryManager::BlockCategory(block), kMem_Lua);
  // A new size of 0 is Lua's request to free: it returns null, and the block must not be read
  // after this.
  EXPECT_EQ(LuaAllocator(nullptr, block, 4000, 0), nullptr);
}

// An error outside any protected call reaches standard error before the script
// library ends the process, even when nothing listens to the log.
TEST(ScriptStateDeathTest, APanicWritesItsTextFirst) {
  struct Case {
    const char* push;  // how the error value is made
    const char* text;
  } cases[] = {
      {"string", "Unhandled error inside lua: broken invariant"},
      {"number", "Unhandled error inside lua: 42"},
      {"table", "Unhandled error inside lua: \\(Unknown lua panic\\)"},
  };
  for (const Case& c : cases) {
    // The statement runs in a child process, so the state needs no closing and the loop goes on in
    // the parent. The expected text is a regular expression, hence the escaped parentheses. A
    // number converts to text as 42, while a table has no text and gets the fallback.
    EXPECT_EXIT(
        {
          lua_State* L = LuaNewEngineState();
          const std::string kind = c.push;
          if (kind == "string") lua_pushstring(L, "broken invariant");
          else if (kind == "number") lua_pushnumber(L, 42);
          else lua_newtable(L);
          lua_error(L);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), c.text);
  }
}

}  // namespace
