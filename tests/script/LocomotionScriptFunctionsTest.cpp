// The "game" locomotion and simple-action functions on entities named in the
// script: what each answers, and that a bad call does nothing and says so once.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "ScriptTestObjects.h"
#include "script/EntityGlue.h"
#include "script/RTTIObjectGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptArgs.h"
#include "support/CoLocomotionTest.h"
#include "support/LogCapture.h"
#include "world/AttachAction.h"
#include "world/CoActionQueue.h"
#include "world/CoControllerAgent.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"
#include "world/TurnToAction.h"

namespace {

// Calls the functions through Lua on three prepared entities and reads the effect straight from
// the C++ components. Hero carries the capsule, locomotion and player controller, while Target and
// Plain have only a transform and so stand for entities that lack what a function needs. Helpers
// run a chunk as an expression, take its single result and clear the Lua stack. Misuse lines are
// logged once until they are reset, so tests that count lines depend on that reset.
class LocomotionScriptFunctionsTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // The test component classes are registered before SetUp creates any of them.
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
    hero = Named("Hero");
    hero->AddComponent(new (kMem_Entity) CoKinematicCapsuleTest);
    locomotion = new (kMem_Entity) CoLocomotionTest;
    hero->AddComponent(locomotion);
    agent = new (kMem_Entity) CoControllerPlayer;
    hero->AddComponent(agent);
    target = Named("Target");
    target->AddComponent(new (kMem_Entity) CoTransform);
    Named("Plain")->AddComponent(new (kMem_Entity) CoTransform);
  }
  // The same order as the set-up in reverse: script glue first, then leftover script objects, then
  // the worlds, and last the components still queued for deletion.
  void TearDown() override {
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    ScriptObjectTest::TearDown();
  }
  Entity* Named(const char* name) {
    Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0));
    e->SetName(Name(name));
    return e;
  }
  // The chunk's one result as an object of the class, or null.
  template <class T>
  T* ResultOf(const std::string& chunk) {
    // Anything but exactly one result gives null, so a maker that refused its arguments fails the
    // caller's null check. The object is looked up by type, which is what makes the cast below
    // valid, and the pointer is still used after the stack has been cleared.
    if (Results("return " + chunk) != 1) return nullptr;
    RTTIObject* object = LuaGetRTTIObject(L, -1, T::StaticType());
    lua_settop(L, 0);
    return static_cast<T*>(object);
  }
  // lua_tonumber turns a value that is not a number into 0, so a wanted 0 would also match nil;
  // the count only rules out a call that returned nothing.
  double Number(const std::string& chunk) {
    EXPECT_EQ(Results("return " + chunk), 1) << chunk;
    const double n = lua_tonumber(L, -1);
    lua_settop(L, 0);
    return n;
  }

  // Set in SetUp and usable until TearDown shuts the worlds down.
  Entity* hero = nullptr;
  Entity* target = nullptr;
  CoLocomotionTest* locomotion = nullptr;
  CoControllerPlayer* agent = nullptr;
};

TEST_F(LocomotionScriptFunctionsTest, FocusSlotsFromScripts) {
  EXPECT_EQ(Number("game.SetFocus('Hero', 'Target')"), 0);
  // With nil as the target the slot is taken all the same, with kind kFocus_None, and its index
  // follows the first one.
  EXPECT_EQ(Number("game.SetFocus('Hero', nil, 1, 2, 3)"), 1) << "a new slot every call";
  FocusSlot& first = locomotion->GetFocusSlot(0);
  EXPECT_EQ(first.kind, kFocus_Entity);
  EXPECT_EQ(first.priority, 9);
  EXPECT_EQ(first.channels, uint32_t(kFocusChannel_Body));
  EXPECT_EQ(locomotion->GetFocusSlot(1).kind, kFocus_None);
  // Releasing marks the slot inactive without moving the others, so indices held by a script stay
  // valid: slot 1 is still slot 1.
  Run("game.ReleaseFocus('Hero', 0)");
  EXPECT_FALSE(locomotion->GetFocusSlot(0).active);
  EXPECT_TRUE(locomotion->GetFocusSlot(1).active);
  // Two slots exist, so 2 is the first index past the end. Indices outside the range are ignored
  // and leave the active slot alone.
  for (const char* call : {"game.ReleaseFocus('Hero', -1)", "game.ReleaseFocus('Hero', 2)",
                           "game.ReleaseFocus('Hero', 1e9)"})
    Run(call);
  EXPECT_TRUE(locomotion->GetFocusSlot(1).active);
  EXPECT_EQ(Results("return game.SetFocus('Plain', 'Target')"), 0) << "no locomotion";
}

TEST_F(LocomotionScriptFunctionsTest, SetFocusStopsAtTheSlotLimitWithOneLine) {
  LogCapture log;
  // The loop has to ask for more slots than the limit allows, or the line would not appear. Calls
  // past the limit give no index, and all of them together log one line.
  Run("for i = 1, 100 do game.SetFocus('Hero', 'Target') end");
  EXPECT_EQ(locomotion->GetFocusSlotCount(), CoLocomotion::kMaxFocusSlots);
  EXPECT_EQ(log.Count("focus slots are all taken"), 1);
  EXPECT_EQ(Results("return game.SetFocus('Hero', 'Target')"), 0);
}

TEST_F(LocomotionScriptFunctionsTest, SpeedScaler) {
  EXPECT_EQ(Number("game.GetLocomotionSpeedScaler('Hero')"), 1);
  // The value asked for is limited: 20 leaves the scaler at 10, and -20 afterwards leaves it at 1.
  Run("game.AdjustLocomotionSpeedScaler('Hero', 20)");
  EXPECT_EQ(Number("game.GetLocomotionSpeedScaler('Hero')"), 10);
  Run("game.AdjustLocomotionSpeedScaler('Hero', -20)");
  EXPECT_EQ(Number("game.GetLocomotionSpeedScaler('Hero')"), 1);
  // An entity without locomotion still gets one result, 0, which differs from the 1 of an
  // unchanged scaler.
  EXPECT_EQ(Number("game.GetLocomotionSpeedScaler('Plain')"), 0);
}

TEST_F(LocomotionScriptFunctionsTest, LookAtRewritesTheAgentsSlot) {
  Run("game.LookAt('Hero', 'Target')");
  const int32_t slot = agent->GetFocusSlot(2);
  // Asserted because the index is cast to unsigned below, where a negative one would become a huge
  // slot number.
  ASSERT_GE(slot, 0);
  EXPECT_EQ(locomotion->GetFocusSlot(uint32_t(slot)).priority, 3);
  EXPECT_EQ(locomotion->GetFocusSlot(uint32_t(slot)).kind, kFocus_Entity);
  // The second call rewrites the slot the agent remembers instead of taking another, so the count
  // stays at 1. The third argument raises the priority from 3 to 8, and nil clears the target but
  // keeps the slot.
  Run("game.LookAt('Hero', nil, true)");
  EXPECT_EQ(agent->GetFocusSlot(2), slot);
  EXPECT_EQ(locomotion->GetFocusSlotCount(), 1u);
  EXPECT_EQ(locomotion->GetFocusSlot(uint32_t(slot)).priority, 8);
  EXPECT_EQ(locomotion->GetFocusSlot(uint32_t(slot)).kind, kFocus_None);
  Run("game.LookAt('Target', 'Hero')");  // no agent, no locomotion: nothing
}

TEST_F(LocomotionScriptFunctionsTest, ActionMakers) {
  AttachAction* attach = ResultOf<AttachAction>("game.CreateAttachAction('Target', 'Hand')");
  ASSERT_NE(attach, nullptr);
  EXPECT_EQ(attach->m_target.Get(), target);
  EXPECT_EQ(attach->m_joint, Name("Hand"));
  TurnToAction* turn = ResultOf<TurnToAction>("game.CreateTurnToAction('Target')");
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(turn->m_target.Get(), target);
  EXPECT_FALSE(turn->m_isDirection);
  TurnToAction* direction = ResultOf<TurnToAction>("game.CreateTurnToActionDirection(1, 0, -1)");
  ASSERT_NE(direction, nullptr);
  EXPECT_TRUE(direction->m_isDirection);
  // The direction is stored exactly as passed, without being scaled to length 1, and the target
  // stays unset with index -1.
  EXPECT_EQ(direction->m_vector, (vec3{1.f, 0.f, -1.f}));
  EXPECT_EQ(direction->m_target.Index(), -1);
}

TEST_F(LocomotionScriptFunctionsTest, BadCallsDoNothingAndSayItOnce) {
  struct Case {
    const char* chunk;
    const char* line;
  };
  // Strings such as '2' and '5' are refused even though Lua itself would convert them, and so is
  // the number 5 as a joint name. Each expected line is only the part of the message that must
  // appear.
  const Case cases[] = {
      {"game.SetFocus('Hero')", "game.SetFocus: wrong number of arguments"},
      {"game.SetFocus('Nobody', 'Target')", "game.SetFocus: an entity argument does not resolve"},
      {"game.SetFocus('Hero', 'Nobody')", "game.SetFocus: an entity argument does not resolve"},
      {"game.SetFocus('Hero', 'Target', 0/0, 0, 0)",
       "game.SetFocus: a number argument is not finite"},
      {"game.SetFocus('Hero', 'Target', 1, '2', 3)",
       "game.SetFocus: a number argument is not a number"},
      {"game.ReleaseFocus('Hero')", "game.ReleaseFocus: wrong number of arguments"},
      {"game.ReleaseFocus('Hero', 'x')", "game.ReleaseFocus: a number argument is not a number"},
      {"game.GetLocomotionSpeedScaler()", "game.GetLocomotionSpeedScaler: wrong number"},
      {"game.GetLocomotionSpeedScaler('Nobody')", "game.GetLocomotionSpeedScaler: an entity"},
      {"game.AdjustLocomotionSpeedScaler('Hero', 0/0)",
       "game.AdjustLocomotionSpeedScaler: a number argument is not finite"},
      {"game.AdjustLocomotionSpeedScaler('Hero', 1/0)",
       "game.AdjustLocomotionSpeedScaler: a number argument is not finite"},
      {"game.AdjustLocomotionSpeedScaler('Hero', '5')",
       "game.AdjustLocomotionSpeedScaler: a number argument is not a number"},
      {"game.LookAt('Hero')", "game.LookAt: wrong number of arguments"},
      {"game.LookAt('Nobody', nil)", "game.LookAt: an entity argument does not resolve"},
      {"game.CreateAttachAction('Target')", "game.CreateAttachAction: wrong number of arguments"},
      {"game.CreateAttachAction(5, 'Hand')",
       "game.CreateAttachAction: an entity argument does not resolve"},
      {"game.CreateAttachAction('Target', 5)",
       "game.CreateAttachAction: the joint name is not a string"},
      {"game.CreateTurnToAction('Nobody')",
       "game.CreateTurnToAction: an entity argument does not resolve"},
      {"game.CreateTurnToActionDirection(1, 0)",
       "game.CreateTurnToActionDirection: wrong number of arguments"},
      {"game.CreateTurnToActionDirection(1, 1/0, 0)",
       "game.CreateTurnToActionDirection: a number argument is not finite"},
      {"game.CreateTurnToActionDirection(1, nil, 0)",
       "game.CreateTurnToActionDirection: a number argument is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    // Several cases misuse the same function, so without a reset for each case only the first of
    // them would log. The capture is also new each time, which keeps the counts separate.
    ResetScriptMisuseReports();
    LogCapture log;
    EXPECT_EQ(Results(std::string("return ") + c.chunk), 0);
    lua_settop(L, 0);
    Run(c.chunk);  // said once, however often
    EXPECT_EQ(log.Count(c.line), 1);
    // The total is checked as well as the expected text, so a second line with different wording
    // fails too.
    EXPECT_EQ(log.Count(), 1u);
  }
  // Looked at after all the cases: no refused call took a focus slot or changed the speed.
  EXPECT_EQ(locomotion->GetFocusSlotCount(), 0u);
  EXPECT_EQ(locomotion->GetSpeedScale(), 1.f);
}

TEST_F(LocomotionScriptFunctionsTest, AnActionForAQueueNeverAttachedIsRefusedAndDeleted) {
  auto* queue = new (kMem_Entity) CoActionQueue;
  Expose("queue", queue);
  // The refusal is an answer of its own: one result, false, not an empty return.
  EXPECT_EQ(Results("return rtti.AddAction(queue, game.CreateTurnToActionDirection(1, 0, 0))"), 1);
  EXPECT_FALSE(lua_toboolean(L, -1));
  lua_settop(L, 0);
  // The global is cleared before the queue is deleted, so no script name is left pointing at freed
  // memory. The test deletes the queue itself because no entity ever took it over.
  Expose("queue", nullptr);
  delete queue;
}

}  // namespace
