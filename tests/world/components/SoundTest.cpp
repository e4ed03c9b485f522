/*
 * Drives the sound manager through emitters, group data and Lua calls, and compares the text log
 * of what reached the sound kit with what each step should cause. Calls() returns that log and
 * empties it, so an expectation covers just the calls since the previous read. World()->Step()
 * ticks the emitters, while SoundManager::Update() moves the time on for queued group unloads and
 * retires sounds that have ended. The manager is a singleton, initialised and shut down around
 * each test, with the groups and cues registered again each time. The script fixture puts a Lua
 * state on top and runs tables of snippets whose rows build on each other.
 */
#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../WorldTestClasses.h"
#include "audio/SoundManager.h"
#include "core/MemoryManager.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "reflect/TextInputDataStream.h"
#include "script/RTTIObjectGlue.h"
#include "world/SoundHandle.h"
#include "world/components/CoSoundData.h"
#include "world/components/CoSoundEmitter.h"
#include "world/components/CoSpline.h"
#include "world/components/CoTriggerVolume.h"

namespace {

// A trigger volume with no occupants of its own, for the emitter to follow.
class TestVolume : public CoTriggerVolume {
 public:
  bool HasOccupants() const override { return false; }
  // Returns a reference, so the empty array has to be a member that outlives the call.
  const Array<TriggerOccupant>& GetOccupants() const override { return m_none; }
  void OnShapeChanged() override {}
  void OnActiveChanged() override {}
  Array<TriggerOccupant> m_none;
};

class SoundTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    SoundManager& sound = SoundManager::Instance();
    sound.Init();
    sound.AddSoundGroup(Name("Forest"));
    sound.AddSoundGroup(Name("Cave"));
    // The order here is the index the kit sees: "Speed" is logged as parameter 0 and "Rain" as
    // parameter 1.
    const Name params[] = {Name("Speed"), Name("Rain")};
    sound.AddCue(Name("Wind"), 50.f, params, 2);
    // A simple cue stops at once even when a fade is asked for; CueChangesStopsAndParameters
    // relies on it.
    sound.AddCue(Name("Drip"), 50.f, nullptr, 0, /*simple=*/true);
    // With keepSilent off, playing this cue out of range gives no instance at all, where "Wind"
    // gives a silent one.
    sound.AddCue(Name("Far"), 5.f, nullptr, 0, false, /*keepSilent=*/false);
  }
  // The world goes first, so a component that detaches on the way out still finds an initialised
  // manager to stop its sound or release its groups.
  void TearDown() override {
    WorldTest::TearDown();
    SoundManager::Instance().Shutdown();
  }
  // Reading consumes the log. The lines are copied into std::string before the clear, and a bare
  // Calls() serves to discard whatever came before.
  static std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const String& line : SoundManager::Instance().KitCalls()) out.emplace_back(line.CStr());
    SoundManager::Instance().ClearKitCalls();
    return out;
  }
  static int CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
    int n = 0;
    // rfind with position 0 can match only at the start, so this is a starts-with test: "position
    // 1 1 2 3" counts for "position", "mute 1 event on" does not.
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  CoSoundData* AttachData(Entity* entity, std::initializer_list<const char*> groups) {
    CoSoundData* data = new (kMem_Entity) CoSoundData();
    // The names go in before AddComponent because attaching is what takes the references and loads
    // the groups.
    for (const char* g : groups) data->m_soundGroups.Add(Name(g));
    entity->AddComponent(data);
    return data;
  }
  // An entity with a transform at `at` and an emitter of the cue.
  CoSoundEmitter* MakeEmitter(const char* cue, vec3 at, CoTransform* transform = nullptr) {
    Entity* e = MakeEntity("Emitter");
    // A caller can pass a class derived from the transform instead, as the trigger volume test
    // does. The entity takes it in place of a plain one.
    if (!transform) transform = new (kMem_Entity) CoTransform();
    transform->SetLocalPosition(at);
    e->AddComponent(transform);
    CoSoundEmitter* emitter = new (kMem_Entity) CoSoundEmitter();
    emitter->GetSound().name = Name(cue);
    // Attaching starts no sound; the play comes with the next World()->Step(). A test can
    // therefore still disable the emitter or move the listener first.
    e->AddComponent(emitter);
    return emitter;
  }
  // Dereferences the lookup without a check, so the name must be one that SetUp registered.
  static SoundManager::SoundGroup& Group(const char* name) {
    return *SoundManager::Instance().FindSoundGroup(Name(name));
  }
};

// A released group stays loaded for 5 s. Attaching again after 4.9 s takes it off the queue and
// brings the count back to 1 with no kit call. The second release starts its own wait, so 4.9 s
// changes nothing and the further 0.1 s completes it.
TEST_F(SoundTest, ReattachWithinTheGracePeriodLoadsNothingAndLaterTheGroupUnloads) {
  Entity* e = MakeEntity("Ambience");
  CoSoundData* data = AttachData(e, {"Forest"});
  EXPECT_EQ(Calls(), std::vector<std::string>{"load Forest"});
  e->DestroyComponent(data);
  ASSERT_EQ(SoundManager::Instance().PendingGroupUnloads().Count(), 1u);
  SoundManager::Instance().Update(4.9f);
  AttachData(e, {"Forest"});
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(SoundManager::Instance().PendingGroupUnloads().Count(), 0u);
  EXPECT_EQ(Group("Forest").refCount, 1);

  e->Destroy();
  // Stepped before the time moves on, so that the release is queued by the time the 4.9 s are
  // counted.
  World()->Step();
  SoundManager::Instance().Update(4.9f);
  EXPECT_TRUE(Calls().empty());
  SoundManager::Instance().Update(0.1f);
  EXPECT_EQ(Calls(), std::vector<std::string>{"unload Forest"});
  EXPECT_FALSE(Group("Forest").loaded);
  EXPECT_EQ(SoundManager::Instance().PendingGroupUnloads().Count(), 0u);
}

// References are counted per name listed, not per distinct group: "Forest" twice gives 2 but loads
// once, and detaching returns both. With the manager disabled the counts still move while the kit
// hears nothing.
TEST_F(SoundTest, GroupReferencesCountEveryNameAndSkipUnknownOnes) {
  struct Case {
    const char* what;
    bool running;
    std::initializer_list<const char*> groups;
    int forestCount;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"named twice", true, {"Forest", "Forest"}, 2, {"load Forest"}},
      {"unknown and empty skipped", true, {"Nowhere", "", "Forest"}, 1, {"load Forest"}},
      {"not running only counts", false, {"Forest", "Cave"}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundManager::Instance().SetEnabled(c.running);
    Entity* e = MakeEntity("Ambience");
    CoSoundData* data = AttachData(e, c.groups);
    EXPECT_EQ(Group("Forest").refCount, c.forestCount);
    EXPECT_EQ(Calls(), c.calls);
    e->DestroyComponent(data);
    EXPECT_EQ(Group("Forest").refCount, 0);
    // A group still in the queue is taken back without a load, so the entry is dropped here to let
    // the next row log its own "load Forest".
    SoundManager::Instance().PendingGroupUnloads().Clear();
    Calls();
  }
}

// The 6 s are past the 5 s wait, but the kit refuses and the entry stays queued. Update(0.f) adds
// no time, so the entry can go only because its wait is already over and the unload is tried
// again.
TEST_F(SoundTest, AFailedUnloadWaitsForTheNextFrame) {
  Entity* e = MakeEntity("Ambience");
  e->DestroyComponent(AttachData(e, {"Cave"}));
  SoundManager::Instance().SetKitFailing(true);
  SoundManager::Instance().Update(6.f);
  EXPECT_EQ(SoundManager::Instance().PendingGroupUnloads().Count(), 1u);
  SoundManager::Instance().SetKitFailing(false);
  SoundManager::Instance().Update(0.f);
  EXPECT_EQ(SoundManager::Instance().PendingGroupUnloads().Count(), 0u);
}

// The play carries the position, the next tick sends it once more, and the five after that send
// nothing. From then on a position goes out only when the sum of the transform counters differs
// from the last one seen.
TEST_F(SoundTest, AStillEmitterPassesItsPositionOnceUntilATransformCounterChanges) {
  Entity* parentEntity = MakeEntity("Parent");
  CoTransform* parent = new (kMem_Entity) CoTransform();
  parentEntity->AddComponent(parent);
  CoSoundEmitter* emitter = MakeEmitter("Wind", vec3{1.f, 2.f, 3.f});
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"play 1 Wind 1 2 3"});
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"position 1 1 2 3"});
  for (int i = 0; i < 5; ++i) World()->Step();
  EXPECT_TRUE(Calls().empty());

  CoTransform* own =
      static_cast<CoTransform*>(emitter->GetOwner()->GetKnownComponent(kKC_Transform));
  own->SetParent(parent, nullptr);
  // Drops anything logged up to the reparenting, so the count below covers the two steps alone.
  Calls();
  World()->Step();
  // The second step shows that the update is sent once and then settles; a single step could not
  // tell that from sending every tick.
  World()->Step();
  EXPECT_EQ(CountPrefix(Calls(), "position"), 1);
  // A move of the parent alone changes the sum of the counters too.
  parent->SetLocalPosition(vec3{10.f, 0.f, 0.f});
  World()->Step();
  World()->Step();
  EXPECT_EQ(CountPrefix(Calls(), "position"), 1);
  // The mute state rides on the same change.
  emitter->SetMute(true);
  EXPECT_EQ(Calls(), std::vector<std::string>{"mute 1 event on"});
}

// The sound sits at the listener's position clamped to the box. The box reaches from -2 to 2 in x
// around a transform at x = 10, so it spans 8 to 12: a listener at (20, 0.5, -1) gives (12, 0.5,
// -1), and one at (0, 9, 0) gives (8, 1, 0).
TEST_F(SoundTest, AnEmitterOnATriggerVolumeFollowsTheListenerAlongItsBounds) {
  TestVolume* volume = new (kMem_Entity) TestVolume();
  CoSoundEmitter* emitter = MakeEmitter("Wind", vec3{10.f, 0.f, 0.f}, volume);
  volume->SetBox(Box3{{-2.f, -1.f, -2.f}, {2.f, 1.f, 2.f}});
  ASSERT_TRUE(emitter->FollowsVolume());
  SoundManager::Instance().SetListenerPosition(vec3{20.f, 0.5f, -1.f});
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"play 1 Wind 12 0.5 -1"});
  // Every tick, although nothing moves.
  World()->Step();
  World()->Step();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"position 1 12 0.5 -1", "position 1 12 0.5 -1"}));
  SoundManager::Instance().SetListenerPosition(vec3{0.f, 9.f, 0.f});
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"position 1 8 1 0"});
}

TEST_F(SoundTest, AnEmitterWithASplineFollowsTheListenerAlongThePath) {
  CoSoundEmitter* emitter = MakeEmitter("Wind", vec3{5.f, 0.f, 0.f});
  SoundManager::Instance().SetListenerPosition(vec3{30.f, 4.f, 0.f});
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"play 1 Wind 5 0 0"});
  // The playing sound moves the moment the spline joins, then every tick.
  CoSpline* spline = new (kMem_Entity) CoSpline();
  Array<vec3> points(kMem_Temp1);
  for (float x : {0.f, 10.f, 20.f}) points.Add(vec3{x, 0.f, 0.f});
  // The points count as world positions here: the owner stands at x = 5, yet the end of the path
  // is logged as 20 and not 25.
  spline->SetControlPoints(points);
  emitter->GetOwner()->AddComponent(spline);
  // No step lies between AddComponent and this check, so the join itself moves the sound. The
  // listener is still at x = 30, past the end, which gives the last point.
  EXPECT_EQ(Calls(), std::vector<std::string>{"position 1 20 0 0"});
  struct Case {
    vec3 listener;
    const char* call;
  };
  const Case cases[] = {
      {{30.f, 4.f, 0.f}, "position 1 20 0 0"},  // past the end: the last point
      {{-5.f, 3.f, 0.f}, "position 1 0 0 0"},   // before the start: the first
      {{10.f, 6.f, 0.f}, "position 1 10 0 0"},  // beside the middle point
  };
  for (const Case& c : cases) {
    SoundManager::Instance().SetListenerPosition(c.listener);
    World()->Step();
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call});
  }
  // A path without segments leaves the sound at the transform.
  Array<vec3> one(kMem_Temp1);
  one.Add(vec3{40.f, 0.f, 0.f});
  // One point makes no segment to project onto, so the position falls back to the owner's x = 5
  // and not the point's 40.
  spline->SetControlPoints(one);
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"position 1 5 0 0"});
}

TEST_F(SoundTest, CueChangesStopsAndParameters) {
  CoSoundEmitter* emitter = MakeEmitter("Wind", vec3{0.f, 0.f, 0.f});
  World()->Step();
  Calls();
  emitter->SetSoundCue(Name("Wind"));
  World()->Step();
  EXPECT_EQ(CountPrefix(Calls(), "play"), 0) << "the same cue plays on";

  emitter->SetParameter(Name("Rain"), 0.5f);
  // A name the cue was not registered with is dropped before the kit. The logged "parameter 1 1
  // 0.5" reads as sound 1, index 1 ("Rain"), value 0.5.
  emitter->SetParameter(Name("Unknown"), 1.f);
  EXPECT_EQ(Calls(), std::vector<std::string>{"parameter 1 1 0.5"});

  // Changing the cue stops the old sound right away, with a fade, but the new one waits for a step
  // after the old instance has been retired.
  emitter->SetSoundCue(Name("Drip"));
  EXPECT_EQ(Calls(), std::vector<std::string>{"stop 1 fade"});
  SoundManager::Instance().Update(0.05f);  // the faded instance is retired at the step
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"play 2 Drip 0 0 0"});

  // A plain channel stops at once whatever is asked.
  emitter->SetEnabled(false);
  // False asks for a fade, as the "stop 1 fade" of the script test shows, but "Drip" is a simple
  // cue and is cut off.
  emitter->StopSound(false);
  EXPECT_EQ(Calls(), std::vector<std::string>{"stop 2 immediate"});
  World()->Step();
  EXPECT_TRUE(Calls().empty()) << "disabled emitters start nothing";
}

TEST_F(SoundTest, AnEndedSoundStartsAgainAndDetachStopsAtOnce) {
  CoSoundEmitter* emitter = MakeEmitter("Wind", vec3{0.f, 0.f, 0.f});
  World()->Step();
  SoundManager::Instance().FinishSound(emitter->GetHandle());
  // The update retires the finished instance, after which the handle resolves to null. That is
  // what lets the next step start the cue again, as sound 2.
  SoundManager::Instance().Update(0.05f);
  EXPECT_EQ(emitter->GetHandle().Resolve(), nullptr);
  Calls();
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"play 2 Wind 0 0 0"});
  // Detaching cuts the sound off even for "Wind", which fades on a cue change.
  emitter->GetOwner()->DestroyComponent(emitter);
  EXPECT_EQ(Calls(), std::vector<std::string>{"stop 2 immediate"});
}

TEST_F(SoundTest, OutOfRangeCuesGetASilentInstanceOnlyWhenTheCueAllowsIt) {
  // At 100 units both cues are out of range, given their 50 and 5, so what differs is whether a
  // silent instance is kept.
  SoundManager::Instance().SetListenerPosition(vec3{100.f, 0.f, 0.f});
  CoSoundEmitter* near = MakeEmitter("Wind", vec3{0.f, 0.f, 0.f});
  CoSoundEmitter* far = MakeEmitter("Far", vec3{0.f, 0.f, 0.f});
  World()->Step();
  EXPECT_TRUE(Calls().empty());
  SoundInstance* silent = near->GetHandle().Resolve();
  ASSERT_NE(silent, nullptr);
  // The kit's sounds are numbered from 1 in the log, so 0 marks an instance with no kit sound
  // behind it.
  EXPECT_EQ(silent->sound, 0u);
  EXPECT_FALSE(far->GetHandle().IsValid());
  // Nothing reaches the kit for a silent instance.
  near->SetParameter(Name("Rain"), 1.f);
  near->SetMute(true);
  near->StopSound(false);
  EXPECT_TRUE(Calls().empty());
}

// An empty name and an unregistered one both fail quietly: PlayCueAt returns an invalid handle and
// PlayCueWithRange null.
TEST_F(SoundTest, EmptyOrUnknownCuesStartNothing) {
  SoundCue empty;
  SoundCue unknown{Name("Nope")};
  EXPECT_FALSE(SoundManager::Instance().PlayCueAt(empty, vec3{}, true).IsValid());
  EXPECT_FALSE(SoundManager::Instance().PlayCueAt(unknown, vec3{}, true).IsValid());
  EXPECT_EQ(SoundManager::Instance().PlayCueWithRange(empty, vec3{}, 1.f, 2.f), nullptr);
  SoundCue wind{Name("Wind")};
  SoundInstance* owned = SoundManager::Instance().PlayCueWithRange(wind, vec3{}, 0.9f, 1.f);
  ASSERT_NE(owned, nullptr);
  // The caller owns what PlayCueWithRange returns, and deleting it stops the sound at once, hence
  // the last line of the log below.
  delete owned;
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"play 1 Wind 0 0 0", "range 1 0.9 1", "stop 1 immediate"}));
  SoundManager::Instance().SetEnabled(false);
  // Even a known cue gives null while the manager is disabled, so callers must check the pointer.
  EXPECT_EQ(SoundManager::Instance().PlayCueWithRange(wind, vec3{}, 0.9f, 1.f), nullptr);
}

// Adds a Lua state with the engine's libraries and object glue. It is set up after the world and
// manager and taken down before them, since lua_close runs finalizers that may still touch engine
// objects.
class SoundScriptTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    L = LuaNewEngineState();
    LuaOpenMainStateLibraries(L);
    SetScriptResourceReader(&ServeObjectGlue);
    ASSERT_TRUE(RTTIObjectGlue::Init(L));
  }
  void TearDown() override {
    // The glue lets go while the state is still open.
    RTTIObjectGlue::Shutdown();
    lua_close(L);
    SetScriptResourceReader(nullptr);
    SoundTest::TearDown();
  }
  void Run(const char* code) {
    // Nonzero means the snippet failed to compile or run, with the message on top of the stack.
    // ADD_FAILURE is not fatal, so the remaining rows still run.
    if (luaL_dostring(L, code) != 0) ADD_FAILURE() << lua_tostring(L, -1) << "\n in: " << code;
  }
  lua_State* L = nullptr;
};

TEST_F(SoundScriptTest, MethodsAndMuteEmitterCheckTheirArguments) {
  CoSoundEmitter* emitter = MakeEmitter("Wind", vec3{0.f, 0.f, 0.f});
  World()->Step();
  Calls();
  // The two globals reach the emitter by different routes: "e" is the object itself, for method
  // calls, and "ent" is its entity's name, which sound.MuteEmitter looks up.
  RTTIObjectGlue::PushToScript(emitter, L);
  lua_setglobal(L, "e");
  // The entity by its name, as level scripts name theirs.
  lua_pushstring(L, emitter->GetOwner()->GetName().CStr());
  lua_setglobal(L, "ent");
  struct Case {
    const char* code;
    std::vector<std::string> calls;
  };
  // The rows share one emitter and run in order. A missing argument does nothing, while an
  // explicit nil counts as given and unmutes. In Lua 0 is true, so it mutes. Enable(false) alone
  // leaves the sound playing; a second argument of false also stops it, with a fade.
  const Case cases[] = {
      {"e:SetMute()", {}},
      {"e:SetMute(1)", {"mute 1 event on"}},
      {"e:SetMute(false)", {"mute 1 event off"}},
      {"e:SetParameter('Speed')", {}},
      {"e:SetParameter('Speed', 2)", {"parameter 1 0 2"}},
      {"sound.MuteEmitter(ent)", {}},
      {"sound.MuteEmitter(ent, 0)", {"mute 1 event on"}},
      {"sound.MuteEmitter(ent, nil)", {"mute 1 event off"}},
      {"sound.MuteEmitter('NoSuchEntity', true)", {}},
      {"e:Enable(false)", {}},
      {"e:Enable(false, false)", {"stop 1 fade"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Run(c.code);
    EXPECT_EQ(Calls(), c.calls);
  }
  EXPECT_FALSE(emitter->GetEnabled());
  Run("e:Enable(true, false) e:SetSoundCue('Drip')");
  // Retires the faded sound 1 so that the step can start the new cue as sound 2.
  SoundManager::Instance().Update(0.05f);
  World()->Step();
  EXPECT_EQ(Calls(), std::vector<std::string>{"play 2 Drip 0 0 0"});
}

TEST_F(SoundScriptTest, TheGroupMemoryAndRecordingFunctionsCheckTheirArguments) {
  struct Case {
    const char* code;
    std::vector<std::string> calls;
  };
  // The order matters, as the rows share the count of "Forest". A call with too few or too many
  // arguments is ignored; the two valid loads bring the count to 2 with one kit call, and the two
  // valid unloads bring it to 0 and queue the group. UnloadPendingUnloads then flushes the queue
  // without the wait and ignores its extra arguments.
  const Case cases[] = {
      {"sound.LoadGroup()", {}},
      {"sound.LoadGroup('Forest', true, 3)", {}},
      {"sound.LoadGroup('Forest', true)", {"load Forest"}},
      {"sound.LoadGroup('Forest')", {}},  // a second holder: loaded already
      {"sound.LoadGroup('NoSuchGroup')", {}},
      {"sound.UnloadGroup('Forest', 1)", {}},
      {"sound.UnloadGroup('Forest')", {}},
      {"sound.UnloadGroup('Forest')", {}},  // the last holder: queued for 5 s
      {"sound.UnloadPendingUnloads(1, 2, 3)", {"unload Forest"}},
      {"sound.StopAllSounds(1)", {}},
      {"sound.StartRecording()", {}},  // no kit, and not allowed: nothing opens
      {"sound.StopRecording()", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Run(c.code);
    EXPECT_EQ(Calls(), c.calls);
  }
  EXPECT_TRUE(SoundManager::Instance().PendingGroupUnloads().IsEmpty());
  Run("streams = sound.GetNumStreams() memory = sound.GetTotalMemory() none = "
      "sound.GetNumStreams(1)");
  lua_getglobal(L, "streams");
  EXPECT_EQ(lua_tonumber(L, -1), 0);
  lua_getglobal(L, "memory");
  EXPECT_EQ(lua_tonumber(L, -1), 0);
  lua_getglobal(L, "none");
  // One argument too many makes the function return nothing, so the global stays nil.
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 3);
}

TEST_F(SoundScriptTest, ThePlayAndBleepingFunctionsCheckTheirArguments) {
  CoSoundEmitter* emitter = MakeEmitter("Drip", vec3{4.f, 5.f, 6.f});
  // The emitter only lends its entity as a place. Disabled, it adds no play of its own to the log
  // or to the numbering of the sounds.
  emitter->SetEnabled(false);
  lua_pushstring(L, emitter->GetOwner()->GetName().CStr());
  lua_setglobal(L, "ent");
  struct Case {
    const char* code;
    std::vector<std::string> calls;
  };
  // Each sound that starts takes the next number, so a rejected row uses none up. A volume of 0.25
  // is passed on after the play, while -1 plays without any volume call. The 3D form needs an
  // entity that exists and plays at its position.
  const Case cases[] = {
      {"sound.PlaySound()", {}},
      {"sound.PlaySound('Wind', 1, 2)", {}},
      {"sound.PlaySound('Nope')", {}},
      {"sound.PlaySound('Wind')", {"play 1 Wind"}},
      {"sound.PlaySound('Wind', 0.25)", {"play 2 Wind", "volume 2 0.25"}},
      {"sound.PlaySound('Wind', -1)", {"play 3 Wind"}},
      {"sound.PlaySound3D('Wind')", {}},
      {"sound.PlaySound3D('Wind', 'NoSuchEntity')", {}},
      {"sound.PlaySound3D('Wind', ent)", {"play 4 Wind 4 5 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Run(c.code);
    EXPECT_EQ(Calls(), c.calls);
  }
  struct Bleep {
    const char* code;
    bool enabled;
  };
  // The flag carries over from row to row: the call with two arguments is ignored, so it still
  // reads false from the nil before it. 0 and 'yes' are both true in Lua.
  const Bleep bleeps[] = {
      {"sound.EnableBleeping(0)", true},        {"sound.EnableBleeping(nil)", false},
      {"sound.EnableBleeping(true, 1)", false}, {"sound.EnableBleeping('yes')", true},
      {"sound.EnableBleeping(false)", false},
  };
  for (const Bleep& b : bleeps) {
    SCOPED_TRACE(b.code);
    Run(b.code);
    EXPECT_EQ(SoundManager::Instance().IsBleepingEnabled(), b.enabled);
  }
  Run("on = sound.IsBleepingEnabled() none = sound.IsBleepingEnabled(1)");
  lua_getglobal(L, "on");
  // The type is checked as well, because lua_toboolean gives 0 for nil too and would hide a
  // function that returned nothing.
  EXPECT_TRUE(lua_isboolean(L, -1) && !lua_toboolean(L, -1));
  lua_getglobal(L, "none");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 2);
}

// Resolve() keeps the index it found. Reading a new name must drop it, or the cue would go on
// resolving to "Wind" under the name "Nowhere".
TEST_F(SoundTest, ReadingACueNameForgetsTheOldIndex) {
  SoundCue cue{Name("Wind")};
  ASSERT_TRUE(cue.Resolve());
  TextInputDataStream in("Nowhere", 7);
  ValueCodec<SoundCue>::Read(in, cue);
  EXPECT_EQ(cue.name, Name("Nowhere"));
  EXPECT_FALSE(cue.Resolve());
}

}  // namespace
