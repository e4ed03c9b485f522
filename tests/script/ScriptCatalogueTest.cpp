/*
 * Checks the catalogue of script libraries from three sides: its C++ tables, the globals of a Lua
 * state that has the libraries open, and the binding of real functions over placeholders. The
 * expected layout is written out in kLibraries and kSharedRows, and functions are compared by
 * address. Each MainState test opens its own Lua state, but the catalogue belongs to the whole
 * process, so a function bound in one test stays bound for those that run after it.
 */
#include "script/ScriptCatalogue.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <set>
#include <string>

#include "script/LuaScriptState.h"
#include "script/ScriptLibraries.h"
#include "support/LogCapture.h"

namespace {

// The libraries as scripts see them, in table order: slots, names listed, and the
// table the names land in.
struct LibraryRow {
  // count is the number of names in use and capacity the number of slots. into differs from name
  // only for global_debug, whose names become plain globals.
  const char* name;
  int capacity;
  int count;
  const char* into;
};
// Compared with ScriptLibraryAt by index, so a row in the wrong place fails even if its numbers
// are right. Adding a script function means raising its library's count here and the total of 765
// in the first test.
constexpr LibraryRow kLibraries[] = {
    {"app", 200, 25, "app"},
    {"test", 20, 4, "test"},
    {"input", 5, 5, "input"},
    {"game", 675, 268, "game"},
    {"dialog", 20, 11, "dialog"},
    {"rs", 10, 2, "rs"},
    {"debug", 512, 127, "debug"},
    {"anim", 10, 1, "anim"},
    {"sound", 25, 21, "sound"},
    {"music", 25, 11, "music"},
    {"domain", 15, 11, "domain"},
    {"hud", 25, 11, "hud"},
    {"setup", 70, 61, "setup"},
    {"profile", 60, 50, "profile"},
    {"leaderboard", 50, 12, "leaderboard"},
    {"session", 50, 14, "session"},
    {"history", 50, 10, "history"},
    {"cutscenes", 40, 31, "cutscenes"},
    {"sg", 50, 20, "sg"},
    {"rtti", 50, 37, "rtti"},
    {"global_debug", 5, 5, "_G"},
    {"frontend", 50, 16, "frontend"},
    {"flash", 50, 10, "flash"},
    {"seed", 20, 0, "seed"},
    {"video", 5, 2, "video"},
};

// Names that are one function each, as "library.name".
const std::vector<std::vector<std::string>> kSharedRows = {
    {"app.ShowAchievements",
     "app.ReturnToArcade",
     "app.ShowDLCStore",
     "app.ToggleDebugUI",
     "app.HideDebugUI",
     "game.InitLocalPlayerSurrender",
     "debug.PrintStackTrace",
     "debug.PrintLocalVariables",
     "debug.TestAssert",
     "debug.TestErrorMessage",
     "debug.DumpContext",
     "debug.DumpComponentAccess",
     "debug.DRR",
     "debug.ClearWatchedAssets",
     "debug.ReloadRenderAssets",
     "debug.DumpUsedAssets",
     "debug.QueryMemoryStatistics",
     "debug.DumpBulletFrame",
     "debug.TraceTextures",
     "profile.ShowParty",
     "profile.InviteParty",
     "sg.TraceActiveParticleSystems"},
    {"flash.videoEnableLoadBalancedIO", "debug.EnableLeet", "debug.StopProfiling",
     "debug.AssetInfo", "debug.StopProfileCapture", "debug.PrintNotification",
     "profile.DeleteCorruptedSave", "video.EnableSystemBGM"},
    {"debug.RsLogLabel", "global_debug.GenerateMemoryDump"},
    {"session.GetNetworkLinkActive", "app.IsSystemUIActive", "game.GetDevBuild",
     "game.GetDebugBuild", "profile.IsGuest"},
    {"debug.DefaultToLocal", "profile.IsSysUIActive"},
    {"frontend.IsPC", "frontend.IsReleaseBuild"},
    {"setup.addTeam", "profile.GetPartySize", "leaderboard.getState"},
    {"app.DoQuit", "frontend.ExitGame"},
    {"setup.getPlayerTeam", "setup.getTeam"},
    {"game.GetKnownDomain", "domain.GetKnownDomain", "debug.GetKnownDomain"},
    {"rtti.GetEntityPointer", "rtti.GetEntity"},
    {"game.GetDomain", "domain.GetDomainFromEntity"},
    {"game.SelectSaveDevice", "profile.SelectDevice"},
    {"leaderboard.resetLocal", "leaderboard.resetGlobal"},
};

// Splits at the first dot, so "game.GetDomain" looks for GetDomain in the game library. The
// comparison is case-sensitive, and an unknown library or name gives null.
LuaCFunction EntryFunction(const std::string& qualified) {
  const size_t dot = qualified.find('.');
  const LuaMethodTable* table = FindScriptLibrary(qualified.substr(0, dot).c_str());
  if (!table) return nullptr;
  const std::string name = qualified.substr(dot + 1);
  for (int i = 0; i < table->Stored(); ++i)
    if (name == table->Entry(i).name) return table->Entry(i).func;
  return nullptr;
}

// A main state as the program sets it up, with the libraries opened at start-up.
class MainState : public ::testing::Test {
 protected:
  void SetUp() override {
    L = LuaNewEngineState();
    ASSERT_NE(L, nullptr);
    LuaOpenMainStateLibraries(L);
    // These four aren't opened by the call above and need their own step; without it their tables
    // would be missing from the state.
    for (const char* library : {"frontend", "flash", "seed", "video"})
      ASSERT_TRUE(OpenScriptLibrary(L, library));
    // Opening libraries must leave the stack empty, because the tests read results by absolute
    // index and check the stack height after calls.
    ASSERT_EQ(lua_gettop(L), 0);
  }
  void TearDown() override { lua_close(L); }

  // The C function at `into`.`name` (a global for "_G"), or null.
  LuaCFunction ScriptFunction(const char* into, const char* name) {
    // Globals are fetched directly and library functions through their table. Either way one value
    // is left on the stack for the shared code at the end.
    if (std::string(into) == "_G") {
      lua_getglobal(L, name);
    } else {
      lua_getglobal(L, into);
      if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
      }
      lua_getfield(L, -1, name);
      // Drops the library table from below the field, so the single pop at the end balances both
      // branches.
      lua_remove(L, -2);
    }
    // lua_tocfunction gives null for nil and for functions written in Lua, so a missing name and
    // one replaced by a script both come back as null.
    LuaCFunction f = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    return f;
  }

  lua_State* L = nullptr;
};

TEST(ScriptCatalogue, EveryLibraryHoldsItsNamesThenTheTerminator) {
  // Fatal because the loop indexes kLibraries with the catalogue's own count.
  ASSERT_EQ(ScriptLibraryCount(), int(std::size(kLibraries)));
  int total = 0;
  int nonEmpty = 0;
  for (int i = 0; i < ScriptLibraryCount(); ++i) {
    const LibraryRow& row = kLibraries[i];
    const LuaMethodTable& table = ScriptLibraryAt(i);
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(table.Library(), row.name);
    EXPECT_EQ(table.Capacity(), row.capacity);
    EXPECT_EQ(table.Count(), row.count);
    // A table that ran out of slots would report the names it had to leave out here.
    EXPECT_EQ(table.Dropped(), 0);
    std::set<std::string> names;
    for (int e = 0; e < row.count; ++e) {
      ASSERT_NE(table.Entry(e).name, nullptr);
      EXPECT_NE(table.Entry(e).func, nullptr);
      // insert reports false for a name already in the set, which catches a name listed twice in
      // one library. The same name in two libraries is allowed, as the set is new for each table.
      EXPECT_TRUE(names.insert(table.Entry(e).name).second) << "twice: " << table.Entry(e).name;
    }
    // Also right after a full table ("input", "global_debug").
    EXPECT_EQ(table.Entry(row.count).name, nullptr);
    // "input" has 5 slots and 5 names, so this reads entry 5, one past its capacity. The table
    // must therefore keep room for the terminator beyond its slots.
    EXPECT_EQ(table.Entry(row.count).func, nullptr);
    total += row.count;
    nonEmpty += row.count > 0;
  }
  // The sum of the count column. 24 of the 25 libraries have names, as "seed" has none.
  EXPECT_EQ(total, 765);
  EXPECT_EQ(ScriptFunctionCount(), 765);
  EXPECT_EQ(nonEmpty, 24);
}

TEST_F(MainState, ScriptsSeeEveryNameInItsTable) {
  for (const LibraryRow& row : kLibraries) {
    // The catalogue's pointer is compared with the one the state holds, so a name opened with
    // another library's function fails too.
    const LuaMethodTable& table = *FindScriptLibrary(row.name);
    for (int e = 0; e < row.count; ++e)
      EXPECT_EQ(ScriptFunction(row.into, table.Entry(e).name), table.Entry(e).func)
          << row.into << "." << table.Entry(e).name;
  }
  // "seed" exists and is empty; "global_debug" is no table of its own.
  lua_getglobal(L, "seed");
  ASSERT_TRUE(lua_istable(L, -1));
  lua_pushnil(L);
  // Started from nil, lua_next pops the key and returns 0 on an empty table, pushing nothing. One
  // pop then removes the table.
  EXPECT_EQ(lua_next(L, -2), 0);
  lua_pop(L, 1);
  lua_getglobal(L, "global_debug");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

// The libraries opened into shared tables replace none of the standard functions.
TEST_F(MainState, SharedTablesKeepTheStandardFunctions) {
  // A second state with only the standard libraries serves as the reference. C functions have the
  // same address in both states, so equal pointers mean the engine's libraries left the function
  // alone.
  lua_State* plain = luaL_newstate();
  luaL_openlibs(plain);
  struct Case {
    const char* table;  // "_G" for the globals
  } cases[] = {{"debug"}, {"_G"}};
  for (const Case& c : cases) {
    lua_getglobal(plain, c.table);
    int standard = 0;
    lua_pushnil(plain);
    while (lua_next(plain, -2)) {
      // The key's type is checked first because lua_tostring would turn a number key into a string
      // in place, and lua_next would then lose its position.
      const char* name = lua_type(plain, -2) == LUA_TSTRING ? lua_tostring(plain, -2) : nullptr;
      LuaCFunction f = lua_tocfunction(plain, -1);
      // Removes the value only; the key must stay on the stack for the next lua_next.
      lua_pop(plain, 1);
      // The host's own globals replace the base ones on purpose, as do the text-only
      // loaders; io, os, the module functions, newproxy, debug.debug and
      // debug.sethook are not there at all.
      static const char* const kReplaced[] = {"print",  "loadfile", "dofile",     "require",
                                              "module", "load",     "loadstring", "newproxy",
                                              "debug",  "sethook"};
      // Entries that aren't C functions, such as the library tables and _VERSION among the
      // globals, have no address to compare and are skipped.
      bool replaced = !name || !f;
      for (const char* r : kReplaced) replaced = replaced || !strcmp(name, r);
      if (replaced) continue;
      ++standard;
      EXPECT_EQ(ScriptFunction(c.table, name), f) << c.table << "." << name;
    }
    lua_pop(plain, 1);
    // Keeps the loop from passing by comparing nothing, for example if the table were empty.
    EXPECT_GT(standard, 5) << c.table;
  }
  lua_close(plain);
  // The engine's debug functions sit beside the standard ones.
  EXPECT_NE(ScriptFunction("debug", "traceback"), nullptr);
  EXPECT_NE(ScriptFunction("debug", "GetLevelName"), nullptr);
  EXPECT_NE(ScriptFunction("_G", "Trace"), nullptr);
  EXPECT_NE(ScriptFunction("_G", "slomo"), nullptr);
}

TEST(ScriptCatalogue, ASharedRowIsOneFunctionUnderAllItsNames) {
  // Collects one function per row. A row whose function is already in the set has been merged with
  // another row, which the check inside a single row couldn't notice.
  std::set<LuaCFunction> rows;
  for (const auto& row : kSharedRows) {
    const LuaCFunction first = EntryFunction(row[0]);
    ASSERT_NE(first, nullptr) << row[0];
    for (const std::string& name : row) EXPECT_EQ(EntryFunction(name), first) << name;
    EXPECT_TRUE(rows.insert(first).second) << "row of " << row[0] << " shares another's function";
  }
  // Names of their own are functions of their own, even when equally named elsewhere.
  EXPECT_NE(EntryFunction("rtti.GetName"), EntryFunction("domain.GetName"));
  EXPECT_NE(EntryFunction("sound.Mute"), EntryFunction("music.Mute"));
}

TEST_F(MainState, PlaceholdersAnswerNothingAndSayWhatIsMissingOnce) {
  LogCapture capture;
  struct Case {
    const char* call;
    const char* logged;
  } cases[] = {
      {"return game.GetHealth(1)", "not built yet: game.GetHealth"},
      {"return debug.GetKnownDomain(0)", "not built yet: game.GetKnownDomain"},
  };
  for (const Case& c : cases) {
    // Calls each placeholder twice: both calls must return no values, and the log must hold one
    // line for the pair. The line names the row's first name, so a call through
    // debug.GetKnownDomain is reported as game.GetKnownDomain.
    for (int call = 0; call < 2; ++call) {
      ASSERT_EQ(luaL_dostring(L, c.call), 0) << lua_tostring(L, -1);
      EXPECT_EQ(lua_gettop(L), 0) << c.call;
    }
    int lines = 0;
    for (const LogCapture::Line& line : capture.Lines())
      lines += line.text.find(c.logged) != std::string::npos;
    EXPECT_EQ(lines, 1) << c.call;
  }
  // The same shared placeholder through another name stays quiet.
  capture.Clear();
  // The row was already reported through its debug name, so the record is kept per function and
  // not per name.
  ASSERT_EQ(luaL_dostring(L, "return domain.GetKnownDomain(0)"), 0);
  EXPECT_FALSE(capture.Contains("not built yet"));
}

TEST_F(MainState, RowsThisLayerServesDoNothing) {
  struct Case {
    const char* code;  // a chunk counting the results of one call
  } cases[] = {
      {"return select('#', app.ShowAchievements())"},
      {"return select('#', profile.InviteParty(1, 2))"},
      {"return select('#', video.EnableSystemBGM())"},
      {"return select('#', flash.videoEnableLoadBalancedIO(true))"},
      {"return select('#', debug.RsLogLabel('label'))"},
      {"return select('#', debug.RsLogLabel({}, 2))"},
      {"return select('#', GenerateMemoryDump(12))"},
  };
  LogCapture capture;
  // select('#', ...) returns the number of results, so 0 here means no value at all, which a plain
  // nil result wouldn't give.
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(L, c.code), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tonumber(L, -1), 0) << c.code;
    lua_settop(L, 0);
  }
  // These functions are silent where placeholders would log, which shows that the rows are really
  // bound.
  EXPECT_FALSE(capture.Contains("not built yet"));
  // A result assigned from them is nil.
  ASSERT_EQ(luaL_dostring(L, "local x = app.ShowAchievements() return x == nil"), 0);
  EXPECT_TRUE(lua_toboolean(L, -1));
}

// The binding test compares only the addresses of this function and AnswersTen. Their different
// numbers also keep the two bodies distinct, so a linker that merges identical functions can't
// give them one address.
int AnswersNine(lua_State* L) {
  lua_pushnumber(L, 9);
  return 1;
}
int AnswersTen(lua_State* L) {
  lua_pushnumber(L, 10);
  return 1;
}

TEST(ScriptCatalogue, BindingChecksNamesAndKeepsRowsWhole) {
  // The rows run in order and build on each other: TutorialCardUnPause is bound once and then
  // refused, and binding profile.SelectDevice also takes game.SelectSaveDevice, its partner in a
  // shared row.
  struct Case {
    const char* library;
    const char* name;
    LuaCFunction function;
    BindResult expected;
  } cases[] = {
      {"nolib", "GetHealth", &AnswersNine, BindResult::kUnknownName},
      {"game", "NoSuchFunction", &AnswersNine, BindResult::kUnknownName},
      {"game", "getState", &AnswersNine, BindResult::kUnknownName},  // in another library
      {nullptr, "GetHealth", &AnswersNine, BindResult::kUnknownName},
      {"game", nullptr, &AnswersNine, BindResult::kUnknownName},
      {"game", "TutorialCardUnPause", nullptr, BindResult::kNoFunction},
      {"rtti", "GetAttribute", &AnswersNine, BindResult::kAlreadyBound},
      {"profile", "InviteParty", &AnswersNine, BindResult::kAlreadyBound},  // row bound elsewhere
      {"game", "TutorialCardUnPause", &AnswersNine, BindResult::kBound},
      {"game", "TutorialCardUnPause", &AnswersTen, BindResult::kAlreadyBound},
      {"profile", "SelectDevice", &AnswersTen, BindResult::kBound},
      {"game", "SelectSaveDevice", &AnswersNine, BindResult::kAlreadyBound},
  };
  // Taken first because the start-up bindings have already lowered the number, so only the
  // difference can be checked.
  const int before = ScriptPlaceholderCount();
  for (const Case& c : cases)
    EXPECT_EQ(BindScriptFunction(c.library, c.name, c.function), c.expected)
        << (c.library ? c.library : "null") << "." << (c.name ? c.name : "null");
  EXPECT_EQ(EntryFunction("game.TutorialCardUnPause"), &AnswersNine);
  // The later try through the game name was refused, so both names still lead to AnswersTen.
  EXPECT_EQ(EntryFunction("game.SelectSaveDevice"), &AnswersTen);
  EXPECT_EQ(EntryFunction("profile.SelectDevice"), &AnswersTen);
  EXPECT_FALSE(IsScriptPlaceholder("game", "SelectSaveDevice"));
  EXPECT_TRUE(IsScriptPlaceholder("game", "GetHealth"));
  // An unknown name also answers false, so false alone doesn't prove that a name is bound.
  EXPECT_FALSE(IsScriptPlaceholder("game", "NoSuchFunction"));
  // Two bindings succeeded but three names were filled: TutorialCardUnPause, plus SelectDevice and
  // SelectSaveDevice, which share a row.
  EXPECT_EQ(ScriptPlaceholderCount(), before - 3);
}

TEST(ScriptCatalogueDeathTest, AStartUpListWithABadNameEndsTheProgram) {
  // The misspelt name is the point of this list. kTwice instead uses a valid name that already has
  // its function.
  static constexpr ScriptBinding kUnknown[] = {{"game", "GetHelth", &AnswersNine}};
  static constexpr ScriptBinding kTwice[] = {{"app", "GetCodeBuildVersion", &AnswersNine}};
  // The list form ends the program where BindScriptFunction would return a result, and it starts
  // the message with the list's label, here "world". EXPECT_DEATH runs the statement in a child
  // process, so the catalogue of this one isn't changed.
  EXPECT_DEATH(BindScriptFunctions("world", kUnknown), "world: game.GetHelth is no name");
  EXPECT_DEATH(BindScriptFunctions("world", kTwice),
               "world: app.GetCodeBuildVersion is bound twice");
}

// Progress, not a check: how many names still wait for their module.
TEST(ScriptCatalogue, PlaceholdersLeft) {
  // The number depends on what ran before in the same process: after the binding test it is three
  // lower. RecordProperty also puts it into the test report.
  printf("script functions still placeholders: %d of %d\n", ScriptPlaceholderCount(),
         ScriptFunctionCount());
  RecordProperty("placeholders", ScriptPlaceholderCount());
}

}  // namespace
