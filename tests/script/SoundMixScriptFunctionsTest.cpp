// The "sound" library's mute, duck and occlusion functions and the "music"
// library: argument counts, refused values, the duck id as light userdata, and
// questions about the device answered as with the sound off inside a tick.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <string>

#include "ScriptTestObjects.h"
#include "audio/MusicPlayer.h"
#include "audio/SoundManager.h"
#include "reflect/ReflectRegistration.h"
#include "support/LogCapture.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Runs its owner's script chunk during the world's tick.
class SoundQueryProbe : public Component {
  RTTI_DECLARE_CLASS(SoundQueryProbe)

 public:
  // The chunk runs again on each tick while a state is set, and a null state makes the probe idle.
  // An error is kept as text for the test to check after the step, and a later success does not
  // clear it.
  void Tick(float) override {
    if (state && luaL_dostring(state, chunk.c_str()) != 0) failed = lua_tostring(state, -1);
  }
  // Static because the test creates the probe through its reflected type and has no typed pointer
  // to hand these to.
  static lua_State* state;
  static std::string chunk, failed;
};
lua_State* SoundQueryProbe::state = nullptr;
std::string SoundQueryProbe::chunk, SoundQueryProbe::failed;

}  // namespace

RTTI_DEFINE_CLASS(SoundQueryProbe, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SoundQueryProbe)

namespace {

const RTTIClassEntry kProbeClasses[] = {RTTI_CLASS_ENTRY(SoundQueryProbe)};

class SoundMixScriptFunctionsTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    sound.Init();
  }
  // Undoes SetUp in reverse, so the sound manager shuts down while the script state still exists.
  void TearDown() override {
    sound.Shutdown();
    ScriptObjectTest::TearDown();
  }
  // One manager serves the whole process, so each test needs its own Init and Shutdown to start
  // fresh.
  SoundManager& sound = SoundManager::Instance();
};

TEST_F(SoundMixScriptFunctionsTest, MutesReachTheCategories) {
  Run("assert(sound.IsMuted() == false)");
  Run("sound.Mute(true)");
  Run("assert(sound.IsMuted() == true)");
  Run("sound.MuteCategory('FX', 1)");
  // The number 1 counted as true above, and a category nobody defined reads as not muted instead
  // of raising an error.
  Run("assert(sound.IsCategoryMuted('FX') == true and sound.IsCategoryMuted('Nowhere') == false)");
  Run("music.Mute(true)");
  Run("assert(music.IsMuted() == true)");
  EXPECT_TRUE(sound.IsCategoryMuted(Name("music")));
  // Wrong counts do nothing and answer nothing.
  Run("assert(select('#', sound.IsMuted(1)) == 0)");
  // The flag is missing, so this is a wrong count and the music stays muted from music.Mute(true).
  Run("sound.MuteCategory('music')");
  EXPECT_TRUE(sound.IsCategoryMuted(Name("music")));
  // An explicit nil is still one argument and counts as false, so this call does unmute.
  Run("music.Mute(nil)");
  EXPECT_FALSE(sound.IsCategoryMuted(Name("music")));
}

TEST_F(SoundMixScriptFunctionsTest, ADuckIdComesBackAsLightUserdataOneUp) {
  // One volume and one further number come first, then the categories. The 7 is not turned into
  // text but still takes a place, so three categories are recorded.
  Run("d = sound.DuckCategories(0.5, -1, 'music', 'FX', 7)");
  Run("assert(type(d) == 'userdata')");
  ASSERT_EQ(sound.Ducks().Count(), 1u);
  const CategoryDuck& duck = sound.Ducks()[0];
  // The first duck has id 0, and the userdata held in d has to lead back to it when
  // UnDuckCategories is called.
  EXPECT_EQ(duck.id, 0);
  ASSERT_EQ(duck.categories.Count(), 3u);
  EXPECT_TRUE(duck.categories[2].IsEmpty());  // not a string: the empty name
  EXPECT_FLOAT_EQ(duck.volumes[1], 0.5f);
  Run("sound.UnDuckCategories(d)");
  EXPECT_EQ(sound.Ducks().Count(), 0u);
  // Two numbers with no category make no duck and return no value.
  Run("assert(select('#', sound.DuckCategories(0.5, 1)) == 0)");
  LogCapture log;
  // In Lua 0/0 is not a number and 1/0 is infinite. Both are refused with a log line, and no duck
  // is left behind.
  Run("assert(select('#', sound.DuckCategories(0/0, 1, 'music')) == 0)");
  Run("assert(select('#', sound.DuckCategories(0.5, 1/0, 'music')) == 0)");
  EXPECT_EQ(sound.Ducks().Count(), 0u);
  EXPECT_TRUE(log.Contains("DuckCategories"));
  // A plain number in place of the userdata must pass without a script error, which Run would
  // report.
  Run("sound.UnDuckCategories(5)");
}

TEST_F(SoundMixScriptFunctionsTest, DistantOcclusionTakesThreeFiniteNumbers) {
  Run("sound.SetDistantOcclussion(10, 50, 0.8)");
  EXPECT_FLOAT_EQ(sound.Distance().lowpassStart, 10.f);
  EXPECT_FLOAT_EQ(sound.Distance().lowpassEnd, 50.f);
  EXPECT_FLOAT_EQ(sound.Distance().maxOcclusion, 0.8f);
  LogCapture log;
  // An infinite value, a missing argument and a string are each refused. Had either of the last
  // two been taken, the start would read 1 instead of 10.
  Run("sound.SetDistantOcclussion(1/0, 50, 0.8)");
  Run("sound.SetDistantOcclussion(1, 2)");
  Run("sound.SetDistantOcclussion(1, 2, 'x')");
  EXPECT_FLOAT_EQ(sound.Distance().lowpassStart, 10.f);
  EXPECT_TRUE(log.Contains("SetDistantOcclussion"));
  // End before start is valid: no occlusion anywhere.
  Run("sound.SetDistantOcclussion(50, 10, 0.8)");
  // A distance of 80 lies beyond both limits and still gives no occlusion.
  EXPECT_FLOAT_EQ(SoundManager::OcclusionAt(sound.Distance(), 80.f), 0.f);
}

TEST_F(SoundMixScriptFunctionsTest, MusicWithoutASetAndItsCounts) {
  Run("assert(music.IsPlaying() == false and music.GetTime() == 0 and music.IsAmbient() == false)");
  Run("music.SetCurrent('Audio/Music/Nowhere')");
  EXPECT_TRUE(MusicPlayer::Instance().Set().IsNull());
  // With no set loaded the calls must neither raise an error nor leave a pending state, even this
  // one with its full three arguments.
  Run("music.GotoState('Battle', true, 3)");
  Run("music.GotoState('Battle')");
  Run("music.SetLoopPoints(1)");
  Run("music.SetParameter('x', 1)");
  Run("music.Stop()");
  Run("assert(select('#', music.IsPlaying(1)) == 0)");
  EXPECT_TRUE(MusicPlayer::Instance().PendingState().IsEmpty());
}

TEST_F(SoundMixScriptFunctionsTest, DeviceQuestionsInsideATickAnswerAsWithTheSoundOff) {
  ASSERT_TRUE(RegisterClasses("sound script tests", kProbeClasses));
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // Muting Master makes the answer true outside a tick, so the false expected by the chunk can
  // only be the sound-off answer.
  sound.SetCategoryMuted(Name("Master"), true);
  Run("assert(sound.IsMuted() == true)");
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* e = Entity::Create(Name("Probe"), world);
  e->AddComponent(static_cast<Component*>(SoundQueryProbe::StaticType()->Create()));
  SoundQueryProbe::state = L;
  SoundQueryProbe::chunk =
      "assert(sound.IsMuted() == false and sound.GetTotalMemory() == 0 and "
      "music.IsPlaying() == false and music.GetTime() == 0 and music.IsAmbient() == false)";
  LogCapture log;
  world->Step();
  world->Step();
  // L closes in TearDown, so the static must let go of it before anything could tick the probe
  // again.
  SoundQueryProbe::state = nullptr;
  EXPECT_EQ(SoundQueryProbe::failed, "");
  // An empty failure text would also result if the probe had never run. The log line shows that a
  // question was really asked during a tick.
  EXPECT_TRUE(log.Contains("inside a world's tick"));
  SimulationManager::Instance().Shutdown();
  // Frees components still queued for deletion, so they do not linger into another test.
  Component::DeleteQueued();
}

}  // namespace
