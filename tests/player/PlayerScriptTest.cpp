// The player's script functions as a script calls them, entities named by their
// names: teleports, the ability gates with their kept values, the use button's
// candidates, the control query and a reset's new body. Bad calls do nothing.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "PlayerWorld.h"
#include <unistd.h>

#include "camera/CameraManager.h"
#include "script/LuaScriptState.h"
#include "support/TempDir.h"
#include "world/PrototypeRsMgr.h"
#include "world/CoInteraction.h"

namespace player_test {
namespace {

// Joins a world holding one player to a Lua state with the main libraries, so that each test can
// drive the player with script text and then look at the C++ object.
class PlayerScriptTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    p = Player();
    // The scripts find the player by this name, so it must be set before the first call.
    p->GetOwner()->SetName(Name("Player"));
  }
  void TearDown() override {
    lua_close(L);
    // The flag is static and would outlive the test: flying left on would allow abilities that a
    // later test expects to be refused.
    CoControllerTrelPlayer::s_debugFlying = false;
    PlayerWorldTest::TearDown();
  }
  void Run(const std::string& code) {
    // A Lua error is a failure here, so a bad call that should do nothing must also return without
    // raising one.
    if (luaL_dostring(L, code.c_str()) != 0) ADD_FAILURE() << lua_tostring(L, -1) << " in " << code;
  }
  // The expression goes through the global `answer` and is read by Lua's truth rules, so nil and
  // false both come back as false. The pop leaves the stack as it was.
  bool Answer(const std::string& code) {
    Run("answer = " + code);
    lua_getglobal(L, "answer");
    const bool b = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return b;
  }
  Entity* NamedProp(const char* name, vec3 at) {
    Entity* e = Prop(name, at);
    e->SetName(Name(name));
    return e;
  }
  vec3 Position() { return p->GetOwner()->GetComponent<CoTransform>()->GetWorldPosition(); }
  lua_State* L = nullptr;
  CoControllerTrelPlayer* p = nullptr;
};

TEST_F(PlayerScriptTest, TeleportTakesTheFramesPlaceAndHoldsTheFade) {
  Entity* frame = NamedProp("Frame", {10.f, 0.f, 20.f});
  quat turn;
  quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, 90.f});
  frame->GetComponent<CoTransform>()->SetWorldRotationAndPosition(turn, {10.f, 0.f, 20.f});
  Run("game.TeleportPlayer('Player', 'Frame')");
  EXPECT_FLOAT_EQ(Position().x, 10.f);
  EXPECT_FLOAT_EQ(Position().z, 20.f);
  vec3 forward;
  quat::Rotate(forward, {0.f, 0.f, 1.f},
               p->GetOwner()->GetComponent<CoTransform>()->GetWorldRotation());
  // A quarter turn about y carries the forward axis from +z to +x.
  EXPECT_NEAR(forward.x, 1.f, 1e-5f);
  EXPECT_FLOAT_EQ(p->m_fadeHold, 0.3f);
  // After the nil frame come the position, three rotation values and the fade hold. A hold of 0
  // leaves 0.3 in place, and the 0.01 below is raised to 0.05.
  Run("game.TeleportPlayer('Player', nil, 1, 2, 3, 0, 0, 0, 0)");
  EXPECT_FLOAT_EQ(p->m_fadeHold, 0.3f);
  EXPECT_FLOAT_EQ(Position().y, 2.f);
  Run("game.TeleportPlayer('Player', nil, 1, 2, 3, 0, 0, 0, 0.01)");
  EXPECT_FLOAT_EQ(p->m_fadeHold, 0.05f);
  // Not finite, or too few arguments: nothing moves.
  Run("game.TeleportPlayer('Player', nil, 0/0, 2, 3)");
  Run("game.TeleportPlayer('Player')");
  // The x of 1 is left from the last good teleport, so neither bad call moved the player.
  EXPECT_FLOAT_EQ(Position().x, 1.f);
}

TEST_F(PlayerScriptTest, TheKeptAbilitiesCannotBeDisabled) {
  const uint32_t before = p->m_enabledAbilities;
  // Each mask has bit 0 or bit 1 set, mostly mixed with others. One such bit refuses the whole
  // call: 0x401 does not take away 0x400 either, as the unchanged masks show.
  for (const char* kept : {"5", "6", "0x401", "0x801", "0x400002", "0x400003"}) {
    Run(std::string("game.DisableAbility(") + kept + ")");
    Run(std::string("game.UnlearnAbility(") + kept + ")");
  }
  EXPECT_EQ(p->m_enabledAbilities, before);
  EXPECT_EQ(p->m_learnedAbilities, ~0u);
  Run("game.DisableAbility(0x20000)");
  EXPECT_FALSE(Answer("game.IsAbilityAllowed(0x20000, 'Player')"));
  Run("game.EnableAbility(0x20000)");
  EXPECT_TRUE(Answer("game.IsAbilityAllowed(0x20000, 'Player')"));
  Run("game.DisableAbility(0x8000)");
  EXPECT_FALSE(Answer("game.IsAbilityAllowed(0x8000, 'Player')"));
  // Ability 0x8000 is still disabled at this point; debug flying alone makes the query answer yes.
  Run("debug.EnableDebugFlying(true)");
  EXPECT_TRUE(Answer("debug.IsDebugFlyingEnabled()"));
  EXPECT_TRUE(Answer("game.IsAbilityAllowed(0x8000, 'Player')")) << "flying locally";
  // Numbers far outside 32 bits are wrapped, not cast out of range.
  Run("game.LearnAbility(-3.95911e25)");
  Run("game.UnlearnOrder(1e300)");
  // A wrong type and a missing argument change nothing, and 0x20000 is still allowed after all of
  // these calls.
  Run("game.DisableAbility('x')");
  Run("game.DisableAbility()");
  EXPECT_TRUE(Answer("game.IsAbilityAllowed(0x20000, 'Player')"));
}

TEST_F(PlayerScriptTest, ACandidateAddedTwiceKeepsItsFirstRange) {
  NamedProp("Lever", {0.f, 0.f, 2.f});
  Run("game.AddInteractionCandidate('Player', 'Lever', 5)");
  // The second call neither adds an entry nor widens the first one's range of 5 to 9.
  Run("game.AddInteractionCandidate('Player', 'Lever', 9)");
  ASSERT_EQ(p->m_interactionCandidates.Count(), 1u);
  EXPECT_EQ(p->m_interactionCandidates[0].range, 5.f);
  Run("game.RemoveInteractionCandidate('Player', 'Lever')");
  EXPECT_EQ(p->m_interactionCandidates.Count(), 0u);
}

TEST_F(PlayerScriptTest, ControlIsLostWhenDownedAndTheZTargetIsNone) {
  EXPECT_TRUE(Answer("game.IsPlayerUnderControl('Player')"));
  p->Goto<CoControllerTrelPlayer::PlayerDowned>();
  EXPECT_FALSE(Answer("game.IsPlayerUnderControl('Player')"));
  // Answer would turn nil into false, so the global is read directly to tell the two apart.
  Run("answer = game.GetZTarget('Player')");
  lua_getglobal(L, "answer");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

// A reset: the body prototype comes from a prototype file of its own folder.
class PlayerResetTest : public PlayerScriptTest {
 protected:
  // The prototype file is written before the folder becomes the working directory, and it is
  // loaded only once the world is up. The old directory is kept for TearDown.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_oldDir = cwd;
    m_dir.Write("Data/All.proto",
                "Prototype Body : BaseEntity { Add CoTransform; Add CoTeam; Add CoDamageable; }\n");
    ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    PlayerScriptTest::SetUp();
    PrototypeRsMgr::LoadAllPrototypes();
  }
  void TearDown() override {
    // The camera manager is a singleton, so its sets are dropped before the entities they follow
    // go away with the world.
    CameraManager::Instance().Clear();
    PlayerScriptTest::TearDown();
    PrototypeRsMgr::UnloadAll();
    ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
  }
  TempDir m_dir;
  std::string m_oldDir;
};

TEST_F(PlayerResetTest, AResetMovesTheControllerAndTheCamerasToANewBody) {
  Entity* old = p->GetOwner();
  old->GetComponent<CoTransform>()->SetWorldPosition({4.f, 0.f, 6.f});
  CameraManager::Instance().AppendSet(old);
  p->m_playerPrototype = Name("Body");
  Run("game.ResetPlayer('Player')");
  // The controller object stays the same and only its owner changes, so `p` remains valid across
  // the reset.
  Entity* body = p->GetOwner();
  ASSERT_NE(body, old);
  EXPECT_EQ(GetTrelPlayer(body), p);
  EXPECT_EQ(GetTrelPlayer(old), nullptr);
  EXPECT_FLOAT_EQ(body->GetComponent<CoTransform>()->GetWorldPosition().x, 4.f);
  EXPECT_NE(CameraManager::Instance().FindPlayerCameras(body), nullptr);
  EXPECT_EQ(CameraManager::Instance().FindPlayerCameras(old), nullptr);
  // The old body is only marked for destruction by now, which is why the checks above may still
  // use its pointer.
  EXPECT_TRUE(old->IsPendingDestruction());
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
  EXPECT_FALSE(p->GetStateMachine()->IsLocked());
}

}  // namespace
}  // namespace player_test
