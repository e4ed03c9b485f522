/*
 * Runs Lua files and strings through ConfigScript and checks what its typed readers return, what
 * reaches the log and that the Lua stack ends empty. Tests write their script files into a
 * temporary tree and open a LogCapture just before the run whose lines they want to count. A
 * failed script has to stay contained: after syntax errors, runtime errors, an exhausted budget or
 * a reached memory cap, the same state must still run another chunk. The memory test instead
 * compares the Lua category's counters from before the state exists with those after it is gone.
 */
#include "script/ConfigScript.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "core/MemoryManager.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"

namespace {

class ConfigScriptTest : public ::testing::Test {
 protected:
  TempTree m_tree{"cfgscript"};
};

TEST_F(ConfigScriptTest, ScriptSeesPlatformGlobalsAndLibraries) {
  // The script examines its own environment and folds the result into one boolean, so a single
  // failed term leaves ok false. Expecting io, os, package and require to be nil pins down that
  // those libraries are not opened for a configuration.
  const std::string path = m_tree.Write("Config.lua", R"(
    ok = PLATFORM == "Win" and DEBUG == false
      and type(table.insert) == "function" and type(string.format) == "function"
      and type(math.floor) == "function" and type(debug.traceback) == "function"
      and io == nil and os == nil and package == nil and require == nil
    UsePackfiles = true
    frameRate = 30
    title = "Talvek"
  )");
  ConfigScript config;
  LogCapture capture;
  EXPECT_TRUE(config.RunFile(path.c_str(), true));
  EXPECT_TRUE(config.GetBool("ok", false));
  // UseHdCache is not set by the script; it is asked with both fallbacks to prove that the answer
  // is the caller's fallback and not a fixed false.
  struct Flag {
    const char* name;
    bool fallback, expected;
  } flags[] = {
      {"UsePackfiles", false, true},
      {"UseHdCache", false, false},
      {"UseHdCache", true, true},
      {"frameRate", true, true},  // not a boolean: the fallback stands
  };
  for (const Flag& f : flags) EXPECT_EQ(config.GetBool(f.name, f.fallback), f.expected) << f.name;
  EXPECT_EQ(config.GetNumber("frameRate", 0), 30.0);
  EXPECT_EQ(config.GetNumber("title", -1), -1.0);
  // Four bytes hold three characters and the terminator, so "Talvek" becomes "Tal". A cut string
  // still counts as found: the call returns true and the loss shows only in the log.
  char title[4];
  EXPECT_TRUE(config.GetString("title", title, sizeof title));
  EXPECT_STREQ(title, "Tal");
  EXPECT_TRUE(capture.Contains("only 3 kept"));
  EXPECT_FALSE(config.GetString("missing", title, sizeof title));
  // Readers must pop what they push, on the fallback paths too; otherwise each query would leave a
  // value behind in a long-lived state.
  EXPECT_EQ(lua_gettop(config.State()), 0);
}

TEST_F(ConfigScriptTest, ErrorsAreLoggedWithFileAndLineAndStartUpGoesOn) {
  struct Case {
    const char* name;
    const char* text;
    const char* logged;
  } cases[] = {
      {"Syntax.lua", "a = 1\nb = 2\nc = = 3\n", "Syntax.lua:3:"},
      {"Runtime.lua", "a = 1\n\nerror('no such level')\n", "Runtime.lua:3: no such level"},
      {"CallNil.lua", "local t = nil\nt.x = 1\n", "CallNil.lua:2:"},
  };
  // One state serves all the cases, so anything a failed load or call leaves behind would disturb
  // the next one.
  ConfigScript config;
  for (const Case& c : cases) {
    const std::string path = m_tree.Write(c.name, c.text);
    LogCapture capture;
    EXPECT_FALSE(config.RunFile(path.c_str(), true)) << c.name;
    // An assertion that stops the test, because the lines below index Lines()[0], which does not
    // exist when nothing was logged.
    ASSERT_EQ(capture.Count(), 1u) << c.name;
    EXPECT_EQ(capture.Lines()[0].channel, kLogCh_Lua);
    EXPECT_EQ(capture.Lines()[0].level, kLogLevel_Error);
    EXPECT_TRUE(capture.Contains(c.logged)) << c.name << ": " << capture.Lines()[0].text;
    EXPECT_EQ(lua_gettop(config.State()), 0) << c.name;
  }
  // The state still works after every error.
  EXPECT_TRUE(config.RunString("after = 5"));
  EXPECT_EQ(config.GetNumber("after", 0), 5.0);

  LogCapture capture;
  EXPECT_FALSE(config.RunString("x = ("));
  EXPECT_TRUE(capture.Contains("[string \"command line\"]:1:")) << capture.Lines()[0].text;
}

TEST_F(ConfigScriptTest, MissingFileIsAnErrorOnlyWhenRequired) {
  ConfigScript config;
  const std::string missing = m_tree.Root() + "/Nope.lua";
  {
    // The inner scope ends this capture before the second one begins, so the silent optional case
    // and the logged required case are counted apart.
    LogCapture capture;
    EXPECT_FALSE(config.RunFile(missing.c_str(), false));
    EXPECT_EQ(capture.Count(), 0u);
  }
  LogCapture capture;
  EXPECT_FALSE(config.RunFile(missing.c_str(), true));
  EXPECT_TRUE(capture.Contains("required script"));
  EXPECT_TRUE(capture.Contains("Nope.lua"));
}

// The state lives wholly in its own memory space: an allocation-heavy script runs
// through it, and closing the state gives every counted byte back.
TEST_F(ConfigScriptTest, MemorySpaceServesAWholeAllocationHeavyScript) {
  const MemoryCategoryStats before = MemoryManager::Instance().Stats(kMem_Lua);
  {
    ConfigScript config;
    // Indexing by round % 5 keeps five tables and turns the earlier ones into garbage, so the
    // space sees frees as well as allocations. The five survivors hold 2000 items each, which
    // makes total 10000; keep.text is a string and the type test skips it.
    EXPECT_TRUE(config.RunString(R"(
      local keep = {}
      for round = 1, 40 do
        local t = {}
        for i = 1, 2000 do
          t[i] = { name = "item" .. i .. "-" .. round, value = i * round, list = { i, i + 1 } }
        end
        keep[round % 5] = t
        local parts = {}
        for i = 1, 500 do parts[#parts + 1] = string.rep("x", i % 50) end
        keep.text = table.concat(parts)
      end
      big = {}
      for i = 1, 100000 do big[i] = i end  -- array parts past the big-block size
      total = 0
      for _, t in pairs(keep) do if type(t) == "table" then total = total + #t end end
    )"));
    EXPECT_EQ(config.GetNumber("total", 0), 10000.0);
    EXPECT_GT(config.Space()->InUseBytes(), 1000000u);
    EXPECT_GT(MemoryManager::Instance().Stats(kMem_Lua).bytes, before.bytes);
  }
  // Read after the block has destroyed the ConfigScript, since the counters can only return to
  // their starting values once the state is closed.
  const MemoryCategoryStats after = MemoryManager::Instance().Stats(kMem_Lua);
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.bytes, before.bytes);
}

// A user-editable configuration can hold anything: each of these fails with one
// "Lua" line naming the file and what stopped it, the defaults stand, and the
// state is still good for the next file.
TEST_F(ConfigScriptTest, HostileConfigurationsFailAloneAndTheDefaultsStand) {
  struct Case {
    const char* name;
    // A std::string with an explicit length, because the bytecode case contains zero bytes and a
    // plain C string would end at the first of them.
    std::string text;
    bool runs;           // the script itself succeeds
    const char* logged;  // the Lua line, "" for none
  };
  // The loops differ in how they might escape the budget: pcall catches an inner error and the
  // outer loop would carry on, and a coroutine runs on a Lua thread of its own. The two memory
  // cases differ likewise: 'ab' repeated 2^30 times asks for 2^31 bytes at once, while the table
  // grows towards the cap step by step.
  const Case cases[] = {
      {"Forever.cfg", "enableThing = true\nwhile true do end\n", false,
       "Forever.cfg: instruction budget of 50000000 exceeded"},
      {"Caught.cfg", "while true do pcall(function() while true do end end) end\n", false,
       "instruction budget"},
      {"Coroutine.cfg", "coroutine.wrap(function() while true do end end)()\n", false,
       "instruction budget"},
      {"Huge.cfg", "local s = string.rep('ab', 2^30)\n", false,
       "Huge.cfg: memory cap of 64 MB reached"},
      {"Table.cfg", "t = {} for i = 1, 1e9 do t[i] = i end\n", false, "memory cap"},
      {"Bytecode.cfg", std::string("\x1bLua\x51\x00\x01\x04\x08\x04\x08\x00", 12), false,
       "Bytecode.cfg: precompiled chunks are refused"},
      // A raising metatable on the globals is never asked by the engine's reads.
      {"Meta.cfg",
       "setmetatable(_G, {__index = function() error('no') end, "
       "__newindex = function() error('no') end})\n",
       true, ""},
  };
  for (const Case& c : cases) {
    // A new state for each case keeps one script's globals, or the metatable of Meta.cfg, from
    // influencing the next.
    ConfigScript config;
    const std::string path = m_tree.Write(c.name, c.text);
    LogCapture capture;
    EXPECT_EQ(config.RunFile(path.c_str(), true), c.runs) << c.name;
    if (*c.logged) {
      ASSERT_EQ(capture.Count(), 1u) << c.name;
      EXPECT_EQ(capture.Lines()[0].channel, kLogCh_Lua) << c.name;
      EXPECT_TRUE(capture.Contains(c.logged)) << c.name << ": " << capture.Lines()[0].text;
    } else {
      EXPECT_EQ(capture.Count(), 0u) << c.name;
    }
    EXPECT_FALSE(config.GetBool("enableCompiledPrototypes", false)) << c.name;
    EXPECT_EQ(config.GetNumber("frameRate", 30.0), 30.0) << c.name;
    char text[8];
    EXPECT_FALSE(config.GetString("title", text, sizeof text)) << c.name;
    EXPECT_EQ(lua_gettop(config.State()), 0) << c.name;
    // The next file runs in the same state.
    EXPECT_TRUE(config.RunString("rawset(_G, 'after', 5)")) << c.name;
    EXPECT_EQ(config.GetNumber("after", 0), 5.0) << c.name;
  }
}

}  // namespace
