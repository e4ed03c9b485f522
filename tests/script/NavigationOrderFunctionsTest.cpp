// The "game" path queries and movement orders and the "test" player functions,
// called from scripts on walkers over NavTest's baked tiles: counts, defaults,
// argument order, and the numbers and entities they refuse.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <string>

#include "NavBake.h"
#include "ScriptTestObjects.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "rules/GameRules.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "support/BuiltPath.h"
#include "support/CoLocomotionTest.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/InputStreams.h"
#include "world/PlayerGamepads.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/nav/CoNavigation.h"

namespace navigation_order_functions_test {

// Gives each test two idle walkers, four units apart on x, that scripts address by name. The
// systems behind them are singletons that outlast a test, so TearDown has to undo whatever SetUp
// or a test body changed in them.
class NavigationOrderFunctions : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // A misuse is reported once per function, so without this a report made by an earlier test
    // would silence the one a later test waits for.
    ResetScriptMisuseReports();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    SimulationManager::Instance().Init();
    // Walker creates its entities in world 0, so the worlds have to exist before the calls at the
    // end of this method.
    SimulationManager::Instance().CreateWorlds();
    SessionManager::Instance().AddSession(&m_session);
    // Set before Init and put back to 2 in TearDown.
    PathSystem::SetWorkerCount(0);
    std::string error;
    ASSERT_TRUE(m_level.Load(BuiltPath(WORLD_DATA_DIR) + "/Worlds/NavTest", &error)) << error;
    PathSystem::Get().Init();
    m_walker = Walker("Walker", {10.f, 0.f, 10.f});
    m_leader = Walker("Leader", {14.f, 0.f, 10.f});
  }
  void TearDown() override {
    // One test disables the path system; the flag would otherwise carry over into the next test.
    PathSystem::Get().SetDisabled(false);
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(2);
    // Player 0 may still hold the stream a script installed, so the slot is emptied before the
    // simulation and the session go away.
    PlayerGamepads::SetStream(0, nullptr);
    SimulationManager::Instance().Shutdown();
    SessionManager::Instance().RemoveSession(&m_session);
    ScriptObjectTest::TearDown();
  }
  Entity* Walker(const char* name, vec3 at) {
    Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0));
    // Script chunks look the entity up by this name, as in 'Walker' or 'Leader'.
    e->SetName(Name(name));
    // The body is kinematic, not fixed, which is why asking for the path regions under a walker
    // queues nothing.
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->SetLocalPosition(at);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    return e;
  }
  static std::string State(Entity* e) {
    // Gives the state's type name with its enclosing class, such as "CoNavigation::Idle". The
    // navigation component and its current state must both exist, as neither pointer is checked.
    return GetNavigation(e)->GetStateMachine()->GetCurrent()->GetType()->GetName().CStr();
  }
  // The chunk's results as text, "nil" for none.
  std::string Answer(const std::string& chunk) {
    // Reads the results from index 1 upwards. Numbers are cut to five characters: -1 becomes
    // "-1.00", 0 becomes "0.000" and 16384 becomes "16384", so digits beyond the cut are not
    // compared. A nil that the chunk does return shows as "?", which keeps it apart from "nil",
    // the answer for no results at all.
    const int n = Results(chunk);
    std::string out;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) out += " ";
      out += lua_isboolean(L, i)  ? (lua_toboolean(L, i) ? "true" : "false")
             : lua_isnumber(L, i) ? std::to_string(lua_tonumber(L, i)).substr(0, 5)
                                  : "?";
    }
    // Clears the results so that the next chunk's answers start at index 1 again.
    lua_settop(L, 0);
    return n == 0 ? "nil" : out;
  }

  GameRules m_rules;
  // Declared after m_rules so that the rules are constructed before the session that receives
  // their address, and destroyed after it.
  GameSession m_session{&m_rules};
  NavWorld m_level;
  Entity* m_walker = nullptr;
  Entity* m_leader = nullptr;
};

TEST_F(NavigationOrderFunctions, QueriesAnswerOnAndOffTheNavigation) {
  const struct {
    const char* chunk;
    const char* answer;
  } cases[] = {
      {"return game.IsOnPath(10, 0, 10)", "true"},
      {"return game.IsOnPath(10, 0, 10, 0.5)", "true"},
      // Off every patch: false, not the number 0 a condition takes for true.
      {"return game.IsOnPath(-500, 0, -500)", "false"},
      {"return game.GetPathHeightAt(-500, 0, -500)", "nil"},
      {"return game.GetNearestInvalid(-500, 0, -500)", "-1.00"},
      {"return game.IsNavigationMoving('Walker')", "false"},
      {"return game.IsNavigationMoving('Nobody')", "false"},
      {"return game.CheckDirectPath('Walker', -500, 0, -500, -490, 0, -500)", "false 0.000"},
      {"return game.CheckDirectPath('Walker', 10, 0, 10, 20, 0, 10)", "true 16384"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.chunk), c.answer) << c.chunk;
  // The height itself is left open; what matters is that a point on the navigation gives a value
  // where the point off it gave none.
  EXPECT_NE(Answer("return game.GetPathHeightAt(10, 0, 10)"), "nil");
  const std::string wall = Answer("return game.GetNearestInvalid(10, 0, 10)");
  // Minus one is the answer off the navigation, so a point on it has to give zero or more.
  // std::stod throws on "nil", so a query without a result fails here too.
  EXPECT_GE(std::stod(wall), 0.0);
  // With the system disabled, the same start that was refused in the table above is accepted, with
  // 0 as the second result.
  PathSystem::Get().SetDisabled(true);
  EXPECT_EQ(Answer("return game.CheckDirectPath('Walker', -500, 0, -500, 9, 9, 9)"), "true 0.000");
}

TEST_F(NavigationOrderFunctions, RegionsAreQueuedAsTheBoxOfBothPoints) {
  Run("game.UpdatePathRegion(12, 0, 20)");
  ASSERT_EQ(PathSystem::Get().QueuedRegionCount(), 1u);
  // Six numbers give two corners, which need not be sorted: x runs from 30 down to 20 while z runs
  // from 5 up to 40. The count going from 1 to 2 shows that requests add up instead of replacing
  // each other.
  Run("game.UpdatePathRegion(30, 0, 5, 20, 9, 40)");
  EXPECT_EQ(PathSystem::Get().QueuedRegionCount(), 2u);
  // The walker has no fixed body: nothing to queue.
  Run("game.UpdatePathRegionsUnder('Walker')");
  EXPECT_EQ(PathSystem::Get().QueuedRegionCount(), 2u);
}

TEST_F(NavigationOrderFunctions, OrdersTakeTheirDefaultsAndTheirArgumentOrder) {
  // The three nils skip arguments five to seven, so the eighth alone sets m_ignoreGraphs. The
  // checks below show what the skipped ones fall back to: stopping at the goal, a tolerance of 0.4
  // and no failure on passing.
  Run("game.MoveToPosition('Walker', 30, 0, 10, nil, nil, nil, true)");
  CoNavigation* nav = GetNavigation(m_walker);
  EXPECT_EQ(State(m_walker), "CoNavigation::MoveToPointState");
  auto* move = static_cast<CoNavigation::MoveToPointState*>(nav->GetNavState());
  EXPECT_TRUE(move->m_ignoreGraphs);
  EXPECT_FALSE(move->m_failIfPassed);
  EXPECT_TRUE(nav->m_stopAtGoal);
  EXPECT_FLOAT_EQ(nav->m_tolerance, 0.4f);
  EXPECT_EQ(Answer("return game.IsNavigationMoving('Walker')"), "true");

  // The first name is the entity to be followed and the second the one that gets the order, the
  // reverse of the other orders here. Only Walker changes state.
  Run("game.FollowEntity('Leader', 'Walker')");
  EXPECT_EQ(State(m_walker), "CoNavigation::FollowInFormationState");
  EXPECT_EQ(State(m_leader), "CoNavigation::Idle");
  // Walker is still following from the call before, so it is stopped first; its Idle state below
  // then proves that the swapped names gave the order to Leader alone.
  Run("game.StopMoving('Walker') game.FollowEntity('Walker', 'Leader', 1, 0, 2, true)");
  EXPECT_EQ(State(m_leader), "CoNavigation::FollowInFormationState");
  EXPECT_EQ(State(m_walker), "CoNavigation::Idle");
  EXPECT_FLOAT_EQ(GetNavigation(m_leader)->m_targetOffset.z, 2.f);
  EXPECT_TRUE(GetNavigation(m_leader)->m_offsetInTargetFrame);

  Run("game.PathToPosition('Walker', 40, 0, 14)");
  EXPECT_EQ(State(m_walker), "CoNavigation::PathToPointState");
  // No stop is needed between orders: a new one replaces the state left by the one before.
  Run("game.MoveToEntity('Walker', 'Leader', 0, 0, 3)");
  EXPECT_EQ(State(m_walker), "CoNavigation::MoveToEntityState");
  // The nil in place of the x offset discards the two fives after it as well, so y stays 0. The
  // final 2 is the tolerance.
  Run("game.PathToEntity('Walker', 'Leader', nil, 5, 5, false, 2)");
  EXPECT_EQ(State(m_walker), "CoNavigation::PathToEntityState");
  // The offset counts only from its first component.
  EXPECT_FLOAT_EQ(nav->m_targetOffset.y, 0.f);
  EXPECT_FLOAT_EQ(nav->m_tolerance, 2.f);

  // The number 1 counts as true, by Lua's rule that only nil and false are false. In the second
  // call nil clears the first flag, and the missing third argument clears the other.
  Run("game.SetIgnorePathfinding('Walker', 1, true)");
  EXPECT_TRUE(nav->m_ignorePathfinding);
  EXPECT_TRUE(nav->m_ignoreUntilValid);
  Run("game.SetIgnorePathfinding('Walker', nil)");
  EXPECT_FALSE(nav->m_ignorePathfinding);
  EXPECT_FALSE(nav->m_ignoreUntilValid);
}

// Each function one argument short of and one past its counts does nothing.
TEST_F(NavigationOrderFunctions, WrongCountsBadNumbersAndUnknownEntitiesDoNothing) {
  // Three kinds of misuse: a wrong count, a bad number and an unknown entity. In Lua 0/0 gives NaN
  // and 1/0 infinity; 2e6 and 1e9 are finite but refused as well, so coordinates and offsets also
  // have a range. An unknown name is an error for an order or a direct path check, while
  // IsNavigationMoving simply answers false for it.
  const char* const wrong[] = {
      "return game.IsOnPath(1, 2)",
      "return game.IsOnPath(10, 0, 10, 1, 2)",
      "return game.GetPathHeightAt(1, 2)",
      "return game.GetPathHeightAt(10, 0, 10, 1)",
      "return game.IsNavigationMoving()",
      "return game.IsNavigationMoving('Walker', 1)",
      "return game.GetNearestInvalid(1, 2)",
      "return game.GetNearestInvalid(1, 2, 3, 4)",
      "return game.CheckDirectPath('Walker', 1, 2, 3, 4, 5)",
      "return game.CheckDirectPath('Walker', 1, 2, 3, 4, 5, 6, 7)",
      "return game.UpdatePathRegion(1, 2)",
      "return game.UpdatePathRegion(1, 2, 3, 4, 5, 6, 7)",
      "return game.MoveToPosition('Walker', 30, 0)",
      "return game.MoveToPosition('Walker', 30, 0, 10, 1, 1, true, true, true, 1)",
      "return game.PathToPosition('Walker', 30, 0, 10, 1, 1, true, 1)",
      "return game.MoveToEntity('Walker')",
      "return game.PathToEntity('Walker', 'Leader', 0, 0, 0, false, 1, 1, true, 1)",
      "return game.FollowEntity('Leader')",
      "return game.MoveToPosition('Walker', 0/0, 0, 10)",
      "return game.MoveToPosition('Walker', 1/0, 0, 10)",
      "return game.MoveToPosition('Walker', 2e6, 0, 10)",
      "return game.MoveToPosition('Walker', 30, 0, 10, 0/0)",
      "return game.MoveToPosition('Nobody', 30, 0, 10)",
      "return game.FollowEntity('Nobody', 'Walker')",
      "return game.MoveToEntity('Walker', 'Leader', 1e9)",
      "return game.IsOnPath(0/0, 0, 10)",
      "return game.UpdatePathRegion(1, 2, 1/0)",
      "return game.CheckDirectPath('Nobody', 1, 2, 3, 4, 5, 6)",
  };
  for (const char* chunk : wrong) {
    // Several chunks call the same function, and only its first misuse would be logged without
    // this reset. The new capture in each round makes a count of exactly one meaningful.
    ResetScriptMisuseReports();
    LogCapture log;
    EXPECT_EQ(Answer(chunk), "nil") << chunk;
    EXPECT_EQ(State(m_walker), "CoNavigation::Idle") << chunk;
    // Fatal on purpose: the next check reads the first line, which must exist.
    ASSERT_EQ(log.Count(), 1u) << chunk;
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Lua) << chunk;
  }
  // Covers the refused UpdatePathRegion calls, which would leave both walkers idle even if they
  // had queued something.
  EXPECT_EQ(PathSystem::Get().QueuedRegionCount(), 0u);
  // A text reads as 0, as any value that is not a number does.
  Run("game.MoveToPosition('Walker', 'x', 0, 10, nil, nil, nil, true)");
  EXPECT_FLOAT_EQ(GetNavigation(m_walker)->m_targetOffset.x, 0.f);
}

TEST_F(NavigationOrderFunctions, TheTestPlayerFlagAndTheStreamSwitch) {
  EXPECT_EQ(Answer("return test.IsZelwinRunning()"), "false");
  Run("test.SetZelwinRunning(true)");
  EXPECT_EQ(Answer("return test.IsZelwinRunning()"), "true");
  // The extra argument gets the whole call refused, so the flag keeps its true; the single nil in
  // the next call is a valid count and reads as false.
  Run("test.SetZelwinRunning(false, 1)");
  EXPECT_EQ(Answer("return test.IsZelwinRunning()"), "true");
  Run("test.SetZelwinRunning(nil)");
  EXPECT_EQ(Answer("return test.IsZelwinRunning()"), "false");

  InputStream* before = PlayerGamepads::GetStream(0);
  // Type 2 is refused without a function to go with it and leaves the stream alone; the same call
  // with a function installs a new one.
  Run("test.SetInputStreamType(0, 2)");
  EXPECT_EQ(PlayerGamepads::GetStream(0), before);
  Run("test.SetInputStreamType(0, 2, function() end)");
  InputStream* script = PlayerGamepads::GetStream(0);
  EXPECT_NE(script, before);
  // Player 0's stream changes although the first argument is 7.
  Run("test.SetInputStreamType(7, 0)");
  EXPECT_NE(PlayerGamepads::GetStream(0), script);

  // The ordinary session is taken out first, leaving the network one as the only session this test
  // has added.
  SessionManager::Instance().RemoveSession(&m_session);
  GameSession network(&m_rules, true);
  SessionManager::Instance().AddSession(&network);
  // Read after the sessions are swapped, so the comparison below covers the script call alone.
  InputStream* networked = PlayerGamepads::GetStream(0);
  LogCapture log;
  Run("test.SetInputStreamType(0)");
  EXPECT_EQ(PlayerGamepads::GetStream(0), networked);
  EXPECT_TRUE(log.Contains("test.SetInputStreamType: refused in a network game"));
  // The network session is a local variable and has to leave the manager before it is destroyed.
  // The fixture's session goes back in because TearDown removes it.
  SessionManager::Instance().RemoveSession(&network);
  SessionManager::Instance().AddSession(&m_session);
}

}  // namespace navigation_order_functions_test
