/*
 * Drives the hint system from Lua: each test runs "game" functions in a script and then steps the
 * rules to see which hint is current. The script functions reach the hints through the session
 * registered with SessionManager, so that session must be in place for a call to have an effect. A
 * request made by script is only taken up by a later update, which also runs the display timer and
 * respects a playing cutscene.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "script/ScriptCatalogue.h"
#include "cutscene/CutsceneManager.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"

namespace {

// A hint whose condition the test sets; it polls.
class ScriptedHint : public Hint {
 public:
  explicit ScriptedHint(const char* name) : Hint(Name(name), 1.f, 1.f) { m_polling = true; }
  bool TestCondition() override { return m_holds; }
  bool m_holds = false;
};

class GameHintFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_rules = new GameRules();
    // The order counts: when several hints could show, the earlier one wins.
    for (const char* name : {"Jump", "Climb", "Swim"}) {
      auto* hint = new ScriptedHint(name);
      m_hints.push_back(hint);
      // AddHint takes the hint over, so TearDown does not delete it and m_hints only borrows the
      // pointers.
      m_rules->GetHints().AddHint(hint);
    }
    m_session = new GameSession(m_rules);
    SessionManager::Instance().AddSession(m_session);
    L = luaL_newstate();
    ASSERT_TRUE(OpenScriptLibrary(L, "game"));
  }
  void TearDown() override {
    lua_close(L);
    // The session leaves the manager before it is deleted, so no dangling pointer stays
    // registered.
    SessionManager::Instance().RemoveSession(m_session);
    // The flag lives in a singleton and would carry over into the next test.
    CutsceneManager::Instance().SetCutscenePlaying(false);
    delete m_session;
    delete m_rules;
  }
  // A Lua error gives a non-zero status with its message on top of the stack, so any script that
  // raises fails the test.
  void Run(const char* chunk) { ASSERT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1); }
  // The current hint's name after one update of dt, "-" for none.
  std::string Step(float dt) {
    m_rules->Update(dt);
    Hint* current = m_rules->GetHints().GetCurrent();
    return current ? current->m_name.CStr() : "-";
  }
  lua_State* L = nullptr;
  GameRules* m_rules = nullptr;
  GameSession* m_session = nullptr;
  std::vector<ScriptedHint*> m_hints;
};

TEST_F(GameHintFunctions, ShowOnceShowsAnEnabledHintAtTheNextUpdateOnly) {
  Run("game.ActivateHintOnce('Climb')");
  EXPECT_EQ(Step(0.5f), "Climb");
  // A disabled hint takes no request.
  Run("game.DisableHint('Swim') game.ActivateHintOnce('Swim')");
  // Twelve steps make 6 seconds, longer than the 4 seconds for which Climb holds, so a pending
  // Swim would have had its turn.
  for (int i = 0; i < 12; ++i) EXPECT_NE(Step(0.5f), "Swim");
  Run("game.EnableHint('Swim') game.ActivateHintOnce('Swim')");
  EXPECT_EQ(Step(0.5f), "Swim");
}

TEST_F(GameHintFunctions, AnEarlierActiveHintWinsOverALaterRequest) {
  // Jump's condition now holds and it was added before Swim, so it is chosen although Swim was
  // requested.
  m_hints[0]->m_holds = true;
  Run("game.ActivateHintOnce('Swim')");
  EXPECT_EQ(Step(1.f), "Jump");
}

TEST_F(GameHintFunctions, AShownHintHoldsForFourSecondsAndBlocksOthers) {
  Run("game.ActivateHintOnce('Jump')");
  ASSERT_EQ(Step(0.5f), "Jump");
  Run("game.ActivateHintOnce('Swim')");
  // 4.0 s of 0.5 s steps leave the timer at exactly 0: still shown.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Step(0.5f), "Jump") << "step " << i;
  // The ninth step takes the timer below 0, and the waiting hint replaces Jump in that same
  // update, with a full timer.
  EXPECT_EQ(Step(0.5f), "Swim");
  EXPECT_EQ(m_rules->GetHints().GetDisplayTimer(), HintSystem::kDisplaySeconds);
}

TEST_F(GameHintFunctions, ACutsceneBlocksNewHintsWhileTheCurrentOneTimesOut) {
  Run("game.ActivateHintOnce('Jump')");
  ASSERT_EQ(Step(1.f), "Jump");
  CutsceneManager::Instance().SetCutscenePlaying(true);
  Run("game.ActivateHintOnce('Climb')");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Step(1.f), "Jump");
  // Jump has timed out, but Climb may not start during the cutscene. Its request is kept and
  // served in the first update after the cutscene ends.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(1.f), "-");
  CutsceneManager::Instance().SetCutscenePlaying(false);
  EXPECT_EQ(Step(1.f), "Climb");
}

TEST_F(GameHintFunctions, DisableAllHintsDropsPendingRequests) {
  Run("game.ActivateHintOnce('Jump') game.ActivateHintOnce('Swim')");
  // Enabling the hints again does not bring the dropped requests back.
  Run("game.DisableAllHints() game.EnableHint('Jump') game.EnableHint('Swim')");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Step(1.f), "-");
}

TEST_F(GameHintFunctions, BadArgumentsDoNothingAndRaiseNothing) {
  const std::string huge = "game.ActivateHintOnce('" + std::string(100000, 'x') + "')";
  const std::string calls[] = {
      "game.ActivateHintOnce()",
      "game.ActivateHintOnce('Jump', 'Swim')",
      "game.ActivateHintOnce('NoSuchHint')",
      "game.ActivateHintOnce(nil)",
      "game.ActivateHintOnce({})",
      "game.ActivateHintOnce(12)",
      huge,
      "game.DisableAllHints('Jump')",
      "game.EnableHint()",
      "game.DisableHint(1, 2)",
  };
  for (const std::string& call : calls) {
    SCOPED_TRACE(call.substr(0, 40));
    Run(call.c_str());
    EXPECT_EQ(Step(0.1f), "-");
  }
  // DisableAllHints with an argument did nothing: the hints still take requests.
  Run("game.ActivateHintOnce('Swim')");
  EXPECT_EQ(Step(0.1f), "Swim");
}

TEST_F(GameHintFunctions, WithoutASessionTheFunctionsDoNothing) {
  SessionManager::Instance().RemoveSession(m_session);
  Run("game.ActivateHintOnce('Jump') game.DisableAllHints() game.EnableHint('Jump')");
  // Registered again before stepping, which also leaves the manager as TearDown expects it.
  SessionManager::Instance().AddSession(m_session);
  EXPECT_EQ(Step(1.f), "-");
  EXPECT_TRUE(m_rules->GetHints().FindHint(Name("Jump"))->m_enabled);
}

TEST_F(GameHintFunctions, ASecondHintOfOneNameIsDropped) {
  auto* twin = new ScriptedHint("Jump");
  twin->m_holds = true;
  // The pointer must not be used after this call, as a refused hint is already gone.
  EXPECT_FALSE(m_rules->GetHints().AddHint(twin));  // deleted (ASan checks)
  EXPECT_EQ(m_rules->GetHints().GetHintCount(), 3u);
  EXPECT_EQ(m_rules->GetHints().FindHint(Name("Jump")), m_hints[0]);
}

TEST_F(GameHintFunctions, TheFunctionsAreNoLongerPlaceholders) {
  for (const char* name : {"EnableHint", "DisableHint", "DisableAllHints", "ActivateHintOnce"})
    EXPECT_FALSE(IsScriptPlaceholder("game", name)) << name;
}

}  // namespace
