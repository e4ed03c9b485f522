// The animation script functions over skeletons in world 0: playing, clearing
// layers, actions, layer masters, pose copies and joint attachments, and the
// arguments they refuse.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>

#include "../anim/BlendTestClips.h"
#include "script/ScriptTestObjects.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Skeleton.h"
#include "script/EntityGlue.h"
#include "script/RttiLibrary.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// The rig is a fixture member and skeletons take it as a bare pointer, so it has to live until
// TearDown has shut the worlds down. Member destruction, which comes after TearDown, gives that
// order.
class AnimScriptTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ASSERT_TRUE(EntityGlue::StaticInit(L));
  }
  // Undoes SetUp from the last step back: the script glue goes first, then the worlds, then the
  // base fixture. DeleteQueued follows Shutdown so that components queued while the worlds close
  // are deleted before the rig is.
  void TearDown() override {
    EntityGlue::StaticShutdown();
    DeleteUnclaimedScriptObjects();
    SimulationManager::Instance().Shutdown();
    Component::DeleteQueued();
    ScriptObjectTest::TearDown();
  }
  // Builds an entity in world 0 that scripts can reach by its name; the transform is added before
  // the skeleton. Callers get the component and can ignore it when the script needs nothing but
  // the name.
  CoSkeleton* Skeletal(const char* name) {
    Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0));
    e->SetName(Name(name));
    e->AddComponent(new (kMem_Entity) CoTransform);
    auto* s = new (kMem_Entity) CoSkeleton;
    s->Init(rig.get());
    e->AddComponent(s);
    return s;
  }
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
};

TEST_F(AnimScriptTest, TheSixFunctionsAreNoLongerPlaceholders) {
  EXPECT_FALSE(IsScriptPlaceholder("game", "PlayAnim"));
  EXPECT_FALSE(IsScriptPlaceholder("game", "ClearBlendStack"));
  EXPECT_FALSE(IsScriptPlaceholder("game", "CreatePlayAnimAction"));
  EXPECT_FALSE(IsScriptPlaceholder("anim", "SetMaster"));
  EXPECT_FALSE(IsScriptPlaceholder("debug", "CopyPose"));
  EXPECT_FALSE(IsScriptPlaceholder("debug", "DumpJoints"));
}

TEST_F(AnimScriptTest, SetMasterSetsAndNilClearsAtOnce) {
  CoSkeleton* a = Skeletal("A");
  Skeletal("B");
  // No world update runs between the script call and the check, so the master has to take effect
  // inside the call itself.
  Run("anim.SetMaster('A', 'B')");
  EXPECT_TRUE(a->IsLayerMasterActive());
  Run("anim.SetMaster('A', nil)");
  EXPECT_FALSE(a->IsLayerMasterActive());
  EXPECT_EQ(a->LayerMaster().Index(), -1);
}

TEST_F(AnimScriptTest, ClearBlendStackFadesOneLayerAndIgnoresIndicesPastTheEnd) {
  CoSkeleton* a = Skeletal("A");
  auto record = blend_test::MakeClipRecord(blend_test::ClipShape{});
  auto* node = new BlendNode_Control(record.get(), true, BlendNode_Control::RootMask(), 0, false);
  ASSERT_GE(a->GetBlendStack()->AddNode(node, 2, 0.0f, 0.0f), 0);
  // Layer 2 is the one in use, so 7 lies past the end and -1 before the start. Both calls must
  // return without a script error and leave the entry as it was.
  Run("game.ClearBlendStack('A', 7) game.ClearBlendStack('A', -1)");
  EXPECT_FALSE(a->GetBlendStack()->GetLayer(2)->entries[0].fadingOut);
  // The entry stays in the layer and is marked as fading instead of being removed. The script
  // passes no time, so the 0.1 checked below is the function's default.
  Run("game.ClearBlendStack('A', 2)");
  EXPECT_TRUE(a->GetBlendStack()->GetLayer(2)->entries[0].fadingOut);
  EXPECT_FLOAT_EQ(a->GetBlendStack()->GetLayer(2)->entries[0].blendOutTime, 0.1f);
}

TEST_F(AnimScriptTest, SetAttachParentHangsTheChildOnAJoint) {
  CoSkeleton* a = Skeletal("A");
  Entity* child = Entity::Create(Name("Child"), SimulationManager::Instance().GetWorld(0));
  child->SetName(Name("Child"));
  auto* t = new (kMem_Entity) CoTransform;
  child->AddComponent(t);
  // The Lua assert turns a wrong return value into a script error, which is how a result inside
  // the script reaches the test.
  Run("assert(game.SetAttachParent('Child', 'A', 'J2') == true)");
  EXPECT_EQ(a->GetSkeleton()->FollowerCount(), 1u);
  // J2 sits two up from the root.
  EXPECT_NEAR(t->GetWorldTransform().position.y, 2.0f, 1e-5f);
  // select('#') counts returned values, so an unknown joint has to yield no value at all; a
  // returned nil or false would count as 1.
  Run("assert(select('#', game.SetAttachParent('Child', 'A', 'Nowhere')) == 0)");
}

TEST_F(AnimScriptTest, BadArgumentsDoNothingAndNameTheFunctionAndArgument) {
  CoSkeleton* a = Skeletal("A");
  Entity* plain = Entity::Create(Name("Plain"), SimulationManager::Instance().GetWorld(0));
  plain->SetName(Name("Plain"));
  struct Case {
    const char* code;
    const char* function;
    const char* says;
  };
  // Each row has one call, the function name the log must hold and a piece of the reason.
  // CreatePlayAnimAction also has to hand back nil, which its own assert checks in Lua.
  const Case cases[] = {
      {"game.PlayAnim('A', 'Nothing/Here', 4)", "game.PlayAnim", "'Nothing/Here' unknown"},
      {"game.PlayAnim('Plain', 'X', 4)", "game.PlayAnim", "no CoSkeleton"},
      {"assert(game.CreatePlayAnimAction('Nothing/Here') == nil)", "game.CreatePlayAnimAction",
       "unknown"},
      {"anim.SetMaster('A', 'B', 'No/Map')", "anim.SetMaster", "resolve"},
      {"debug.CopyPose('A', 'Plain')", "debug.CopyPose", "target has no CoSkeleton"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Two rows misuse game.PlayAnim, so remembered reports are dropped before each run and a row
    // can be judged by its own log.
    ResetScriptMisuseReports();
    LogCapture log;
    Run(c.code);
    EXPECT_TRUE(log.Contains(c.function));
    EXPECT_TRUE(log.Contains(c.says));
  }
  // Checked once after all rows: a refused call must not have set a master or created a layer on
  // the way to its refusal.
  EXPECT_FALSE(a->IsLayerMasterActive());
  EXPECT_EQ(a->GetBlendStack()->LayerCount(), 0u);
}

TEST_F(AnimScriptTest, PlayAnimRefusesPrioritiesOutsideTheStackAndEndlessBlends) {
  CoSkeleton* a = Skeletal("A");
  // Priorities 26 and -1 lie on either side of the accepted range, and 0/0 is NaN in Lua, passed
  // as the blend time. A NaN compares false with everything, so a plain range comparison can let
  // it through.
  for (const char* code : {"game.PlayAnim('A', 'X', 26)", "game.PlayAnim('A', 'X', -1)",
                           "game.PlayAnim('A', 'X', 4, 0/0)"}) {
    SCOPED_TRACE(code);
    ResetScriptMisuseReports();
    LogCapture log;
    Run(code);
    EXPECT_TRUE(log.Contains("game.PlayAnim"));
  }
  EXPECT_EQ(a->GetBlendStack()->LayerCount(), 0u);
}

}  // namespace
