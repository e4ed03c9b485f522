/*
 * Runs the Lua bindings of the input manager on scripts handed over from memory, or on the shipped
 * one. The fixture installs ServeBindings as the script reader, and LoadBindings gets its text
 * through it, so a test must set the g_ variables before it loads. Results are then read from the
 * Lua state with Eval and from the captured log lines. The manager is a singleton, which is why
 * each test ends with Shutdown.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/MemoryManager.h"
#include "input/InputManager.h"
#include "script/LuaHostServices.h"
#include "script/LuaLoadResourceChunk.h"
#include "support/LogCapture.h"

namespace {

// The reader is a plain function without a context argument, so the tests steer it through these
// variables. SetUp puts them back before each test.
std::string g_script;
bool g_present = true;
bool g_fromDataFolder = false;

// The receiver owns the block. It holds one byte more than it reports, for the terminator: "abc"
// takes 4 bytes and gives a size of 3. A block that is not freed would show up in the kMem_Lua
// count compared after Shutdown.
bool ServeText(const std::string& text, char** bytes, size_t* size) {
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(text.size() + 1, 16, kMem_Lua));
  memcpy(*bytes, text.c_str(), text.size() + 1);
  *size = text.size();
  return true;
}

// The bindings script under test, or the real one from the data folder.
bool ServeBindings(const char* path, char** bytes, size_t* size) {
  if (strcmp(path, InputManager::kBindingsScript) != 0 || !g_present) return false;
  if (!g_fromDataFolder) return ServeText(g_script, bytes, size);
  const char* source = getenv("TALVEK_SOURCE_DIR");
  if (!source) return false;
  std::ifstream file(std::string(source) + "/data/" + path, std::ios::binary);
  std::ostringstream all;
  all << file.rdbuf();
  // A file that could not be opened has its fail bit set, so this returns false before ServeText
  // allocates anything.
  return file && ServeText(all.str(), bytes, size);
}

// Counts the Lua channel alone, so that messages of other systems cannot upset the expected
// numbers. The comparison adds 1 or 0 for each line.
int LuaLines(const LogCapture& capture) {
  int lines = 0;
  for (const LogCapture::Line& line : capture.Lines()) lines += line.channel == kLogCh_Lua;
  return lines;
}

class InputBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScriptResourceReader(&ServeBindings);
    g_present = true;
    g_fromDataFolder = false;
    g_script = "";
  }
  void TearDown() override {
    InputManager::Instance().Shutdown();
    SetScriptResourceReader(nullptr);
  }

  // The code must return a value, because the top of the stack is read as the result. By Lua's
  // rules only nil and false count as false, so a returned 0 is true. Every path empties the
  // stack, and an error fails the test with its message.
  static bool Eval(const char* code) {
    lua_State* L = InputManager::Instance().BindingsState();
    if (luaL_dostring(L, code) != 0) {
      ADD_FAILURE() << lua_tostring(L, -1);
      lua_settop(L, 0);
      return false;
    }
    const bool result = lua_toboolean(L, -1);
    lua_settop(L, 0);
    return result;
  }
};

// The script is empty here, so whatever globals are found come from setting up the state.
TEST_F(InputBindings, StateOpensTheSafeLibrariesTheHostGlobalsAndTheBindFunctions) {
  ASSERT_TRUE(InputManager::Instance().LoadBindings());
  lua_State* L = InputManager::Instance().BindingsState();
  ASSERT_NE(L, nullptr);
  struct Case {
    const char* global;
    int type;
  } cases[] = {
      {"string", LUA_TTABLE},
      {"table", LUA_TTABLE},
      {"math", LUA_TTABLE},
      {"debug", LUA_TTABLE},
      {"pcall", LUA_TFUNCTION},
      {"BindButton", LUA_TFUNCTION},
      {"BindAxis", LUA_TFUNCTION},
      {"io", LUA_TNIL},
      {"os", LUA_TNIL},
      {"package", LUA_TNIL},
      {"require", LUA_TNIL},
      {"game", LUA_TNIL},
      {"input", LUA_TNIL},
      {"kINPUT_KeyE", LUA_TLIGHTUSERDATA},
      {"BUTTON_A", LUA_TNUMBER},
  };
  for (const Case& c : cases) {
    lua_getglobal(L, c.global);
    EXPECT_EQ(lua_type(L, -1), c.type) << c.global;
    lua_pop(L, 1);
  }
  // Comparing the function pointers tells the host's versions from the standard library's, which
  // have the same Lua type.
  struct Host {
    const char* global;
    lua_CFunction function;
  } hosts[] = {
      {"print", &LuaHostPrint}, {"loadfile", &LuaHostLoadFile}, {"dofile", &LuaHostDoFile}};
  for (const Host& h : hosts) {
    lua_getglobal(L, h.global);
    EXPECT_EQ(lua_tocfunction(L, -1), h.function) << h.global;
    lua_pop(L, 1);
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(InputBindings, ScriptFailuresAreReportedOnceAndStartUpGoesOn) {
  // The mark and the text after it are separate literals because a hex escape takes in all hex
  // digits that follow, and the b of "bound" is one.
  struct Case {
    const char* what;
    bool present;
    const char* script;
    const char* logged;  // null: runs without a line
  } cases[] = {
      {"runs", true, "bound = true", nullptr},
      {"byte-order mark", true,
       "\xEF\xBB\xBF"
       "bound = true",
       nullptr},
      {"missing", false, "", "cannot load Data/Config/input.lua: cannot bind"},
      {"does not compile", true, "bound = true\nx = = 1", "Data/Config/input.lua:2:"},
      {"raises", true, "bound = true\n\nerror('no pads')", "Data/Config/input.lua:3: no pads"},
      {"raises a table", true, "error({})", "input bindings failed"},
      {"reaches for io", true, "io.open('x')", "Data/Config/input.lua:1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_present = c.present;
    g_script = c.script;
    // The capture starts just before the load, so the count covers this case alone.
    LogCapture capture;
    ASSERT_TRUE(InputManager::Instance().LoadBindings());
    lua_State* L = InputManager::Instance().BindingsState();
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lua_gettop(L), 0);
    if (c.logged) {
      EXPECT_EQ(LuaLines(capture), 1);
      EXPECT_TRUE(capture.Contains(c.logged));
    } else {
      EXPECT_EQ(LuaLines(capture), 0);
      EXPECT_TRUE(Eval("return bound == true"));
    }
    // The state stays usable either way.
    EXPECT_TRUE(Eval("return type(BindButton) == 'function'"));
    // Without this the next case would get the state of this one, since a second load keeps it and
    // does not run the new script.
    InputManager::Instance().Shutdown();
  }
}

TEST_F(InputBindings, SecondLoadKeepsTheStateAndCloseFreesEveryBlock) {
  MemoryManager& memory = MemoryManager::Instance();
  const int64_t before = memory.Stats(kMem_Lua).count;
  // The counter lives in the Lua state: a second run in the same state would make it 2. A fresh
  // state would also give 1, so the pointer is compared too.
  g_script = "runs = (runs or 0) + 1";
  ASSERT_TRUE(InputManager::Instance().LoadBindings());
  lua_State* first = InputManager::Instance().BindingsState();
  EXPECT_GT(memory.Stats(kMem_Lua).count, before);
  ASSERT_TRUE(InputManager::Instance().LoadBindings());
  EXPECT_EQ(InputManager::Instance().BindingsState(), first);
  EXPECT_TRUE(Eval("return runs == 1"));

  InputManager::Instance().Shutdown();
  EXPECT_EQ(InputManager::Instance().BindingsState(), nullptr);
  EXPECT_EQ(memory.Stats(kMem_Lua).count, before);
  InputManager::Instance().Shutdown();  // twice is harmless
}

TEST_F(InputBindings, ShippedScriptRunsAndBindsAPlayer) {
  if (!getenv("TALVEK_SOURCE_DIR")) GTEST_SKIP() << "TALVEK_SOURCE_DIR not set";
  g_fromDataFolder = true;
  LogCapture capture;
  ASSERT_TRUE(InputManager::Instance().LoadBindings());
  // LoadBindings returns true even when the script fails, so the absence of Lua lines is what
  // shows that the script ran.
  EXPECT_EQ(LuaLines(capture), 0);
  ASSERT_TRUE(Eval("return type(Bind_Gamepad) == 'function'"));
  // With or without the input constants, binding a player raises nothing.
  EXPECT_TRUE(Eval("Bind_Gamepad(0, '') Bind_Gamepad(1, 'pad') return true"));
}

}  // namespace
