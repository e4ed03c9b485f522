// "game" SetNavigationGoal and ClearNavigationGoal on the active rules' tracker:
// exactly three finite numbers set a goal, anything else changes nothing.
#include <gtest/gtest.h>

#include <lua.hpp>

#include "nav/NavGraphTestSupport.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "support/LogCapture.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/NavigationTracker.h"

// Uses a plain Lua state with just the "game" library opened, so the chunks here cannot call base
// functions such as print or assert.
class NavigationScriptFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tracker is given this graph's address. As a member, the graph is destroyed only after
    // TearDown has finished.
    FillGraph(m_graph, {{{0, 0, 0, -1}, {10, 0, 0, -1}}});
    String error;
    ASSERT_TRUE(m_graph.Prepare(&error));
    m_rules = new GameRules();
    m_session = new GameSession(m_rules);
    SessionManager::Instance().AddSession(m_session);
    L = luaL_newstate();
    ASSERT_TRUE(OpenScriptLibrary(L, "game"));
  }
  void TearDown() override {
    lua_close(L);
    // The session leaves the manager before it is deleted, and the rules go last because the
    // session was built on them.
    SessionManager::Instance().RemoveSession(m_session);
    delete m_session;
    delete m_rules;
  }
  // A failed chunk leaves its error text on top of the stack, which becomes the failure message.
  void Run(const char* chunk) { ASSERT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1); }
  NavigationSystemGraph m_graph;
  lua_State* L = nullptr;
  GameRules* m_rules = nullptr;
  GameSession* m_session = nullptr;
};

TEST_F(NavigationScriptFunctions, OnlyThreeFiniteNumbersSetAGoal) {
  // Without a tracker the functions do nothing.
  Run("game.SetNavigationGoal(1, 2, 3) game.ClearNavigationGoal()");
  auto* tracker = new NavigationTracker(&m_graph);
  m_rules->SetNavigationTracker(tracker);
  // The goal's x of 4 is the mark for the loop below: the refused goals use 7, so one that got
  // through would show. The text '7' is refused although Lua could convert it, so the type is what
  // counts.
  Run("game.SetNavigationGoal(4, 0, 1)");
  ASSERT_TRUE(tracker->HasGoal());
  EXPECT_FLOAT_EQ(tracker->GetGoalPosition().x, 4.f);
  struct Case {
    const char* chunk;
    const char* line;
  } refused[] = {
      {"game.SetNavigationGoal(7, 0)", "wrong number of arguments"},
      {"game.SetNavigationGoal(7, 0, 1, 2)", "wrong number of arguments"},
      {"game.SetNavigationGoal(7, 0/0, 1)", "not finite"},
      {"game.SetNavigationGoal(7, 1/0, 1)", "not finite"},
      {"game.SetNavigationGoal('7', 0, 1)", "not three numbers"},
      {"game.SetNavigationGoal(7, nil, 1)", "not three numbers"},
      {"game.ClearNavigationGoal(1)", "wrong number of arguments"},
  };
  for (const Case& c : refused) {
    ResetScriptMisuseReports();  // each misuse is reported once per function
    LogCapture log;
    Run(c.chunk);
    EXPECT_TRUE(log.Contains(c.line)) << c.chunk;
    EXPECT_TRUE(tracker->HasGoal()) << c.chunk;
    EXPECT_FLOAT_EQ(tracker->GetGoalPosition().x, 4.f) << c.chunk;
  }
  Run("game.ClearNavigationGoal()");
  EXPECT_FALSE(tracker->HasGoal());
}
