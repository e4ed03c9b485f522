// The "game" switches of character physics: static or on the ground, and
// teammates ignoring each other; nothing for a wrong count or no character.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "ScriptTestObjects.h"
#include "script/RttiLibrary.h"
#include "script/EntityGlue.h"
#include "script/ScriptArgs.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

class CharacterScriptFunctionsTest : public ScriptObjectTest {
 protected:
  // Misuse reports are reset and the worlds created before the glue starts, since the entities
  // that scripts look up live in those worlds.
  void SetUp() override {
    ScriptObjectTest::SetUp();
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
  }
  void TearDown() override {
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    ScriptObjectTest::TearDown();
  }
  // Makes an entity that scripts can look up by this string; the test doesn't delete it.
  Entity* Named(const char* name) {
    Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0));
    e->SetName(Name(name));
    return e;
  }
  std::string State(const CoPhysicsCharacter* c) {
    return c->GetCurrentState()->GetType()->GetName().CStr();
  }
};

// Refused calls run first, against a character still in its starting state, followed by the
// accepted ones.
TEST_F(CharacterScriptFunctionsTest, SwitchesActOnCharactersWithExactlyTwoArguments) {
  auto* c = new (kMem_Entity) CoPhysicsCharacter();
  Named("Hero")->AddComponent(c);
  // An entity that exists but has no character, so the calls on 'Plain' get past the lookup by
  // name and must still change nothing.
  Named("Plain")->AddComponent(new (kMem_Entity) CoTransform());
  // The starting state differs from both states SetToPhysStatic leads to, so any unwanted switch
  // would show.
  ASSERT_EQ(State(c), "CoPhysicsCharacter::PhysInAir");
  for (const char* call : {"game.SetToPhysStatic('Hero')", "game.SetToPhysStatic('Hero', true, 1)",
                           "game.SetToPhysStatic('Plain', true)", "game.SetToPhysStatic(nil, true)",
                           "game.SetTeammateCollisionDisabled('Hero')",
                           "game.SetTeammateCollisionDisabled('Plain', 1)"}) {
    SCOPED_TRACE(call);
    // select('#') counts results, which tells returning nothing from returning nil.
    Run(std::string("assert(select('#', ") + call + ") == 0)");
    EXPECT_EQ(State(c), "CoPhysicsCharacter::PhysInAir");
    EXPECT_FALSE(c->GetTeammateCollisionDisabled());
  }
  Run("game.SetToPhysStatic('Hero', true)");
  EXPECT_EQ(State(c), "CoPhysicsCharacter::PhysStatic");
  // An explicit nil counts as the second argument and reads as false, whereas leaving it out was
  // refused above.
  Run("game.SetToPhysStatic('Hero', nil)");
  EXPECT_EQ(State(c), "CoPhysicsCharacter::PhysOnGround");
  Run("game.SetTeammateCollisionDisabled('Hero', 0)");
  EXPECT_TRUE(c->GetTeammateCollisionDisabled()) << "0 is true in Lua";
  Run("game.SetTeammateCollisionDisabled('Hero', false)");
  EXPECT_FALSE(c->GetTeammateCollisionDisabled());
}

}  // namespace
