// Effects playing: the manager's handles and lifetimes, child effects, sound
// events and the effect component, on effects read from small texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/math/Random.h"
#include "effects/CoEffect.h"
#include "reflect/ReflectRegistration.h"
#include "scene/RsUsageTracker.h"
#include "support/LogCapture.h"
#include "effects/EffectWorld.h"
#include "scene/CoRenderMesh.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"

// An event whose instance tries to play an effect when it goes: what the manager
// answers while it clears.
class ProbeEvent : public Event {
  RTTI_DECLARE_CLASS(ProbeEvent)

 public:
  // The two unnamed parameters are ignored. The rest is handed to a ProbeInstance, which then
  // calls back into the manager from its destructor.
  EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t,
                                const Transform& t, float, int32_t worldIndex,
                                Entity* parent) override;
  // Static, because the instance that writes these is already gone when the test reads them. The
  // flag proves that the destructor ran, so an invalid handle can't be mistaken for a request that
  // was never made.
  static inline EffectHandle madeWhileGoing;
  static inline bool tried = false;
  // The last culling range pushed to a probe instance.
  static inline float cullNear = 0.f, cullFar = 0.f;
};

namespace {

// An instance that never ends by itself: Start sets it running, Stop and Pause change nothing, and
// Update gives that state back. It therefore lives until the manager deletes it.
class ProbeInstance : public EventInstance {
 public:
  using EventInstance::EventInstance;
  // This runs on every deletion of a probe, not only during ClearAll, so a test that reads the two
  // statics has to reset the flag first.
  ~ProbeInstance() override {
    ProbeEvent::tried = true;
    ProbeEvent::madeWhileGoing = EffectManager::Instance().CreateEffect(
        EffectWorld::Ref("Shake"), {0, 0, 0}, 1.f, quat::kIdentity, 0, nullptr, kEK_All, 1.f, true);
  }
  const RTTIType* GetType() const override { return EventInstance::StaticType(); }
  void Start() override { m_state = kES_Running; }
  void Pause() override {}
  void Stop() override {}
  void ReleaseResources() override {}
  void SetTransform(const Transform& t) override { m_transform = t; }
  bool IsActive() override { return true; }
  int32_t Update(float) override { return m_state; }
  // Only records the range, so that a test can see what was passed down to the event instances.
  void SetDistanceCull(float nearDistance, float farDistance) override {
    ProbeEvent::cullNear = nearDistance;
    ProbeEvent::cullFar = farDistance;
  }
};

}  // namespace

RTTI_DEFINE_CLASS(ProbeEvent, Event, kMem_Effect)
RTTI_NO_ATTRIBUTES(ProbeEvent)

EventInstance* ProbeEvent::CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t,
                                          const Transform& t, float, int32_t worldIndex,
                                          Entity* parent) {
  return new (kMem_Effect) ProbeInstance(t, parent, owner, eventIndex, worldIndex);
}

namespace {

// The first nine characters, "Effect { ", are skipped by the "Triple" entry below, which puts its
// own opening and a DurationScale in front of the rest. Changing the start of this text means
// changing that offset too.
const char kShake[] =
    "Effect { SortedTimeline = [ CameraShakeEvent { CameraShake = { Strength = 1; Duration = "
    "0.25; ControllerRumble = { Duration = 0.25; }; }; } ]; }";

// Levels 0 to 8 each hold one child event that names the next level, so Chain(0) refers to @L1 and
// Chain(8) to @L9. Level 9 is a plain shake and ends the chain.
std::string Chain(int level) {
  if (level == 9) return kShake;
  return "Effect { SortedTimeline = [ EffectEvent { Effects = [ @L" + std::to_string(level + 1) +
         " ]; } ]; }";
}

class EffectCases : public EffectWorld {
 protected:
  // Runs once for each suite name built on this fixture, so the registration is repeated within
  // one process when several suites run. Without the probe class registered, the text of "Probe"
  // would name an unknown event.
  static void SetUpTestSuite() {
    EffectWorld::SetUpTestSuite();
    static const RTTIClassEntry kProbe[] = {RTTI_CLASS_ENTRY(ProbeEvent)};
    RegisterClasses("effect tests", kProbe);
  }
  // Pairs of effect name and text. An "@Name" inside a text refers to another entry by its name,
  // so renaming an entry means changing the texts that point to it.
  std::vector<std::pair<std::string, std::string>> Effects() const override {
    std::vector<std::pair<std::string, std::string>> all = {
        {"Empty", "Effect { }"},
        {"Shake", kShake},
        {"Probe", "Effect { SortedTimeline = [ ProbeEvent { } ]; }"},
        {"Sounds",
         "Effect { SortedTimeline = [ SoundEvent { SoundCue = \"Beep\"; }, SoundEvent { StartTime "
         "= 0.5; SoundCue = \"Beep\"; }, SoundEvent { StartTime = 0.5; SoundCue = \"Hum\"; } ]; }"},
        {"Shakes",
         "Effect { SortedTimeline = [ CameraShakeEvent { CameraShake = { Strength = 1; }; }, "
         "CameraShakeEvent { StartTime = 0.5; CameraShake = { Strength = 1; }; }, "
         "CameraShakeEvent { StartTime = 0.5; CameraShake = { Strength = 1; }; } ]; }"},
        {"ShakeThenHum",
         "Effect { SortedTimeline = [ CameraShakeEvent { CameraShake = { Strength = 1; }; }, "
         "SoundEvent { StartTime = 0.5; SoundCue = \"Hum\"; } ]; }"},
        {"Unheard", "Effect { SortedTimeline = [ SoundEvent { SoundCue = \"Nobody\"; } ]; }"},
        {"Gory",
         "Effect { SortedTimeline = [ SoundEvent { GoreOnly = true; SoundCue = \"Beep\"; } ]; }"},
        {"Self", "Effect { SortedTimeline = [ EffectEvent { Effects = [ @Self ]; } ]; }"},
        {"Nested",
         "Effect { SortedTimeline = [ EffectEvent { ChooseOne = true; Effects = [ @ChildA, "
         "@ChildB, "
         "@ChildC ]; } ]; }"},
        {"ChildA", kShake},
        {"ChildB", kShake},
        {"ChildC", kShake},
        {"Scaled",
         "Effect { SortedTimeline = [ EffectEvent { DurationScale = 2; Effects = [ @Triple ]; } ]; "
         "}"},
        {"Triple", std::string("Effect { DurationScale = 3; ") + (kShake + 9)},
    };
    // Ten entries, L0 to L9, which is more than the nesting limit lets play, so the limit is met
    // before the chain ends by itself.
    for (int level = 0; level <= 9; ++level)
      all.push_back({"L" + std::to_string(level), Chain(level)});
    return all;
  }
};

// Each shake the cameras are handed, with its duration.
std::vector<float> g_shakes;
// Keeps the duration and not just a count, because the scaling test checks the value that reaches
// the cameras. The list is global, so each test clears it before installing this observer.
void CountShake(vec3, const CameraShakeData& shake) { g_shakes.push_back(shake.m_duration); }

using EffectManagerTest = EffectCases;
using ChildEffectTest = EffectCases;
using SoundEventTest = EffectCases;

// An effect without events and a name that does not exist are answered alike, with index and
// generation both -1.
TEST_F(EffectManagerTest, NothingToPlayOrAClearingManagerGivesTheInvalidHandle) {
  for (const char* name : {"Empty", "NoSuch"}) {
    const EffectHandle h = Play(name);
    EXPECT_TRUE(h.IsInvalid()) << name;
    EXPECT_EQ(h.index, -1);
    EXPECT_EQ(h.generation, -1);
    EffectManager::Instance().ReleaseEffect(h, false);  // nothing
  }
  ASSERT_FALSE(Play("Probe").IsInvalid());
  // Reset here because any probe deleted earlier in the process has already set it.
  ProbeEvent::tried = false;
  // Deleting the probe calls CreateEffect from inside this call. If that were granted, an instance
  // would be added to the set being emptied and the live count below would not be 0.
  EffectManager::Instance().ClearAll();
  EXPECT_TRUE(ProbeEvent::tried);
  EXPECT_TRUE(ProbeEvent::madeWhileGoing.IsInvalid());
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  // Cleared, it plays again.
  EXPECT_FALSE(Play("Shake").IsInvalid());
}

// Every check here is an EXPECT, which does not leave the function on failure, so the tracker is
// destroyed at the end in any case.
TEST_F(EffectManagerTest, TheFirstInstanceAddsTheUsesAndTheLastRemovesThem) {
  RsUsageTracker* tracker = RsUsageTracker::Create();
  tracker->SetCountedType(EffectDescriptor());
  const RsHandle shake = Ref("Shake").GetHandle();
  // The word is only compared with other readings and never interpreted. This baseline has to be
  // read before the first instance exists.
  const uint32_t none = tracker->UseWord(shake);
  // Created without being started: the use is added by the instance's existence, not by its
  // playing.
  const EffectHandle a = Play("Shake", false);
  const uint32_t one = tracker->UseWord(shake);
  EXPECT_NE(one, none);
  const EffectHandle b = Play("Shake", false);
  EXPECT_EQ(tracker->UseWord(shake), one);
  EXPECT_EQ(EffectManager::Instance().InstanceCount(Ref("Shake")), 2);
  EffectManager::Instance().ReleaseEffect(a, false);
  EXPECT_EQ(tracker->UseWord(shake), one);
  EffectManager::Instance().ReleaseEffect(b, false);
  // Only a change from the counted value is required here, not a return to the first reading.
  EXPECT_NE(tracker->UseWord(shake), one);
  // The count per effect falls at the release, while the instance itself stays in the live count
  // until the next tick deletes it.
  EXPECT_EQ(EffectManager::Instance().InstanceCount(Ref("Shake")), 0);
  Tick();
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  RsUsageTracker::Destroy();
}

TEST_F(EffectManagerTest, ReleasingEndsTheHandleAtOnceAndTheInstanceByItsRule) {
  // Letting it finish: the handle goes, the instance plays on until its sounds end.
  const EffectHandle playing = Play("Sounds");
  // The raw pointer is fetched before the release because the handle stops resolving at once. It
  // may be used only until the tick that deletes the instance.
  EffectInstance* instance = playing.Resolve();
  ASSERT_NE(instance, nullptr);
  EffectManager::Instance().ReleaseEffect(playing, true);
  EXPECT_EQ(playing.Resolve(), nullptr);
  EXPECT_EQ(instance->GetState(), kES_Stopping);
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 1u);
  Tick();
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  // At once: state 5 now, deleted by the next tick; a second release does nothing.
  const EffectHandle ended = Play("Sounds");
  instance = ended.Resolve();
  EffectManager::Instance().ReleaseEffect(ended, false);
  EXPECT_EQ(instance->GetState(), kES_Finished);
  // The handle is stale by now, so neither form of release may reach the instance that is waiting
  // for deletion. The live count stays at 1.
  EffectManager::Instance().ReleaseEffect(ended, false);
  EffectManager::Instance().ReleaseEffect(ended, true);
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 1u);
  Tick();
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  // The freed slot is reused with a new generation: the old handle stays stale.
  const EffectHandle next = Play("Sounds");
  // With the index the same, only the generation tells the two handles apart. Without it the old
  // handle would resolve to the new effect.
  EXPECT_EQ(next.index, ended.index);
  EXPECT_NE(next.generation, ended.generation);
  EXPECT_EQ(ended.Resolve(), nullptr);
}

// Two ticks bring the elapsed time to 0.5, so one tick is 0.25 seconds. The eight ticks below make
// 2 seconds, well past the last start time of 0.5, and an effect that was not started still has an
// elapsed time of 0.
TEST_F(EffectManagerTest, TimelineStartsEventsAsTheirTimeComesEvenWhilePaused) {
  const EffectHandle idle = Play("Sounds", false);
  for (int i = 0; i < 8; ++i) Tick();
  EXPECT_EQ(idle.Resolve()->GetState(), kES_NotStarted);
  EXPECT_EQ(idle.Resolve()->GetElapsed(), 0.f);
  EXPECT_EQ(SoundsStarted(), 0);

  g_shakes.clear();
  CameraShakeEvent::SetObserver(&CountShake);
  const EffectHandle h = Play("Shakes");
  EffectInstance* instance = h.Resolve();
  EXPECT_EQ(g_shakes.size(), 1u);  // the one at 0.0, at creation
  // Pausing does not hold the effect's clock. After the first tick it stands at 0.25, before the
  // later events are due, and after the second at 0.5, when both start.
  instance->Pause();
  Tick();
  EXPECT_EQ(g_shakes.size(), 1u);
  Tick();  // elapsed 0.5 while paused: both later ones start
  EXPECT_EQ(instance->GetElapsed(), 0.5f);
  EXPECT_EQ(g_shakes.size(), 3u);
  // The observer is static and would go on recording shakes in later tests if it were left in
  // place.
  CameraShakeEvent::SetObserver(nullptr);
}

// The shake at 0 fires at creation and is over before the pause. The hum at 0.5 keeps the effect
// alive, so the restart happens on a living instance, and the ticks afterwards would show a second
// shake if finished events were started again.
TEST_F(EffectManagerTest, ResumingDoesNotFireAFinishedEventAgain) {
  g_shakes.clear();
  CameraShakeEvent::SetObserver(&CountShake);
  const EffectHandle h = Play("ShakeThenHum");
  Tick();
  h.Resolve()->Pause();
  h.Resolve()->Start();
  Tick();
  Tick();
  EXPECT_EQ(g_shakes.size(), 1u);
  CameraShakeEvent::SetObserver(nullptr);
}

TEST_F(ChildEffectTest, AnEffectThatContainsItselfOrNestsTooDeepIsRefusedWithOneLine) {
  LogCapture log;
  const EffectHandle self = Play("Self");
  ASSERT_NE(self.Resolve(), nullptr);
  // The cast is unchecked and relies on the first event of the text being an EffectEvent.
  auto* event = static_cast<EffectEventInstance*>(self.Resolve()->GetEvents()[0]);
  EXPECT_TRUE(event->Children().IsEmpty());
  EXPECT_FALSE(event->IsActive());
  EXPECT_EQ(log.Count("child effect refused"), 1);
  EXPECT_EQ(log.Count("(it contains itself): Self -> Self"), 1);
  // The outer effect survives the refusal of its child: its event is there, but has no children
  // and is not active.
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 1u);

  // L0 -> L1 -> ... -> L9: eight levels nest, the ninth is refused.
  const EffectHandle deep = Play("L0");
  ASSERT_NE(deep.Resolve(), nullptr);
  EXPECT_EQ(log.Count("nested too deep"), 1);
  // The 1 is "Self", still alive because nothing has ticked since. The 8 are L0 to L7; L8 is
  // refused, so L9 is never asked for.
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 1u + 8u);
}

TEST_F(ChildEffectTest, ChooseOneDrawsFromTheWorldsGeneratorAndScalesMultiply) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (uint32_t seed : {1u, 7u, 12345u}) {
    // The world's generator and a separate one get the same seed, so the choice can be predicted
    // as the next number modulo 3. This holds only while choosing a child is the first draw after
    // seeding.
    world->GetRandom().Seed(seed);
    Random same(seed);
    const uint32_t expected = same.NextUInt32() % 3;
    const EffectHandle h = Play("Nested");
    const auto* event = static_cast<EffectEventInstance*>(h.Resolve()->GetEvents()[0]);
    ASSERT_EQ(event->Children().Count(), 1u);
    const RsHandle chosen = event->Children()[0].Resolve()->GetEffectRef().GetHandle();
    const char* names[] = {"ChildA", "ChildB", "ChildC"};
    EXPECT_EQ(chosen, Ref(names[expected]).GetHandle()) << seed;
    EffectManager::Instance().ClearAll();
  }
  g_shakes.clear();
  CameraShakeEvent::SetObserver(&CountShake);
  // Three scales multiply: 0.5 from this call, 2 from the event and 3 from "Triple" give 3. The
  // shake's 0.25 seconds therefore become 0.75.
  const EffectHandle scaled = Play("Scaled", true, kEK_All, 0.5f);
  const auto* event = static_cast<EffectEventInstance*>(scaled.Resolve()->GetEvents()[0]);
  EXPECT_EQ(event->Children()[0].Resolve()->GetDurationScale(), 3.f);
  Tick();
  EXPECT_EQ(g_shakes, (std::vector<float>{0.75f}));
  // The mask reaches the children: without the shake bit the child shakes nothing.
  const EffectHandle masked = Play("Scaled", true, kEK_Effect);
  const auto* child = static_cast<EffectEventInstance*>(masked.Resolve()->GetEvents()[0]);
  // An event left out by the mask keeps its place in the array as a null entry, so indices still
  // match the timeline and code that walks the events has to allow for null.
  EXPECT_EQ(child->Children()[0].Resolve()->GetEvents()[0], nullptr);
  CameraShakeEvent::SetObserver(nullptr);
}

// A lockstep peer sharing the process plays on a manager of its own: its handles
// mean nothing to the process's manager, its ticks advance only its instances, and
// a child is chosen by the generator of the parent's own world.
TEST_F(EffectManagerTest, AManagerOfItsOwnKeepsAPeersEffectsApart) {
  SimWorld peerWorld(WORLD_Game);
  peerWorld.Init();
  Entity* parent = Entity::Create(Name::Static("Parent"), &peerWorld);
  std::unique_ptr<EffectManager> own = EffectManager::MakeOwn();
  EffectManager& process = EffectManager::Instance();
  // MakeCurrent returns the manager that was current before, here the process's own.
  EXPECT_EQ(EffectManager::MakeCurrent(own.get()), &process);
  EXPECT_EQ(&EffectManager::Instance(), own.get());
  // The two worlds get different seeds. The call below passes world index 0 while its parent
  // entity lives in the peer's world, and the child has to be drawn from the parent's world.
  SimulationManager::Instance().GetWorld(0)->GetRandom().Seed(1);
  peerWorld.GetRandom().Seed(7);
  Random same(7);
  const uint32_t expected = same.NextUInt32() % 3;
  const EffectHandle mine = EffectManager::Instance().CreateEffect(
      Ref("Nested"), {0.f, 0.f, 0.f}, 1.f, quat::kIdentity, 0, parent, kEK_All, 1.f, true);
  ASSERT_NE(mine.Resolve(), nullptr);
  const auto* event = static_cast<EffectEventInstance*>(mine.Resolve()->GetEvents()[0]);
  const char* names[] = {"ChildA", "ChildB", "ChildC"};
  EXPECT_EQ(event->Children()[0].Resolve()->GetEffectRef().GetHandle(),
            Ref(names[expected]).GetHandle());
  // "Nested" and the one child it chose.
  EXPECT_EQ(own->LiveCount(), 2u);
  EXPECT_EQ(process.LiveCount(), 0u);
  // The process's manager ignores the peer's handle; Shutdown leaves the peer's alone.
  EffectManager::MakeCurrent(nullptr);
  process.ReleaseEffect(mine, false);
  // The handle still resolves while the process's manager is current, so resolving does not depend
  // on which manager Instance returns.
  EXPECT_NE(mine.Resolve(), nullptr);
  EffectManager::MakeCurrent(own.get());
  // The reference "process" must not be used after this call; the checks below go through Instance
  // and Existing instead.
  EffectManager::Shutdown();
  EXPECT_EQ(&EffectManager::Instance(), own.get());
  EffectManager::Instance().ReleaseEffect(mine, false);
  EXPECT_EQ(mine.Resolve(), nullptr);
  // Deleting the current one hands Instance back to the process's.
  own->ClearAll();
  own.reset();
  // Has to come before the next line, because Instance makes the process's manager again when
  // there is none.
  EXPECT_EQ(EffectManager::Existing(), nullptr);
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  // The effects attached to the parent are gone by now. The entity is then destroyed and flushed
  // while its world, a local of this test, still exists.
  parent->Destroy();
  peerWorld.FlushDeletedEntities();
}

TEST_F(SoundEventTest, ASoundPlaysUntilItEndsAndStopsOnPauseAndStop) {
  const EffectHandle h = Play("Sounds");
  auto* first = static_cast<SoundEventInstance*>(h.Resolve()->GetEvents()[0]);
  EXPECT_EQ(SoundsStarted(), 1);
  ASSERT_NE(first->Sound(), nullptr);
  // Paused, it stops; started again it plays from the beginning.
  first->Pause();
  EXPECT_EQ(first->Sound(), nullptr);
  EXPECT_EQ(first->m_state, kES_Paused);
  first->Start();
  // The expected count is 1 again and not 2, so SoundsStarted is not a running total over the
  // test.
  EXPECT_EQ(SoundsStarted(), 1);
  // Its end, as the kit reports it, finishes it at the next update.
  SoundManager::Instance().FinishSound(first->GetSoundHandle());
  // The event learns of the sound's end only when it is updated. The step of 0 seconds shows that
  // the end comes from the sound and not from time passing.
  EXPECT_EQ(first->Update(0.f), kES_Finished);
  // Stop twice: the second changes nothing.
  auto* second = static_cast<SoundEventInstance*>(h.Resolve()->GetEvents()[1]);
  // Started by hand: its start time is 0.5 and nothing has ticked, so the timeline has not reached
  // it.
  second->Start();
  second->Stop();
  EXPECT_EQ(second->m_state, kES_Finished);
  second->Stop();
  EXPECT_EQ(second->m_state, kES_Finished);
}

TEST_F(SoundEventTest, AnUnknownCueOrTheGoreFilterPlaysNothingAndFinishes) {
  const EffectHandle unheard = Play("Unheard", false);
  Tick();
  EXPECT_EQ(unheard.Resolve()->GetEvents()[0]->m_state, kES_NotStarted);
  unheard.Resolve()->Start();
  Tick();
  // It played nothing and finished at its first update after the start.
  EXPECT_EQ(SoundsStarted(), 0);
  // Once its only event has finished, the effect ends by itself and its handle goes stale without
  // a release.
  EXPECT_EQ(unheard.Resolve(), nullptr);
  // "profile" is whether the source has an answer and "gore" is the answer. Only an explicit no
  // silences the sound; without an answer it plays.
  const struct {
    bool profile, gore;
    int sounds;
  } cases[] = {{false, false, 1}, {true, true, 1}, {true, false, 0}};
  for (const auto& c : cases) {
    // Static locals can be read by a lambda that captures nothing. They are assigned in every
    // pass, because an initialiser would run only once.
    static bool profile, gore;
    profile = c.profile;
    gore = c.gore;
    SetGoreOptionSource([](bool* on) {
      *on = gore;
      return profile;
    });
    const EffectHandle h = Play("Gory");
    EXPECT_EQ(SoundsStarted(), c.sounds);
    if (!c.sounds) {
      // The event is finished straight after creation, yet the effect still resolves, since no
      // tick has passed to end it.
      EXPECT_EQ(h.Resolve()->GetEvents()[0]->m_state, kES_Finished);
    }
    EffectManager::Instance().ReleaseEffect(h, false);
  }
  SetGoreOptionSource(nullptr);
}

class CoEffectTest : public EffectCases {
 protected:
  // The effect component goes in before the transform here, while the "Lamp" test below adds the
  // transform first, so both orders are used.
  Entity* Spawn(int world, const char* effect, EffectBehaviors behavior) {
    Entity* e = Entity::Create(Name("Fx"), SimulationManager::Instance().GetWorld(world));
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoEffect(Ref(effect), behavior, 1.f));
    e->AddComponent(new (kMem_Entity) CoTransform);
    return e;
  }
  // The world steps before the manager ticks, so a component sees the end of its effect only in
  // the step after the tick that ended it. That is why the tests step twice before they look.
  // Flushing and deleting come last, so that whatever was queued is gone on return.
  static void Step(int world) {
    SimulationManager::Instance().GetWorld(world)->Step();
    Tick();
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
  }
};

TEST_F(CoEffectTest, TheBehaviourActsWhenTheEffectEndsByTheWorldsRule) {
  // World 1: the instance's own end. A shake ends at once.
  Entity* removed = Spawn(1, "Shake", kEB_RemoveOnComplete);
  EntityRef keep(removed);
  ASSERT_NE(removed->GetComponent<CoEffect>()->GetInstance(), nullptr);
  Step(1);
  Step(1);
  // The entity has to survive: this behaviour takes away the component alone.
  ASSERT_NE(keep.Get(), nullptr);
  EXPECT_EQ(keep.Get()->GetComponent<CoEffect>(), nullptr);

  const uint32_t before = EffectManager::Instance().CreatedCount();
  Entity* looping = Spawn(1, "Shake", kEB_LoopOnComplete);
  Step(1);
  Step(1);
  // The spawn itself accounts for one creation, so more than before + 1 means that the effect was
  // started again at least once.
  EXPECT_GT(EffectManager::Instance().CreatedCount(), before + 1);
  EXPECT_NE(looping->GetComponent<CoEffect>(), nullptr);

  // A sound that never ends holds the effect in world 1; in world 0 the timeline's
  // end (the sound started) decides, alike on every peer.
  Entity* heard1 = Spawn(1, "ShakeThenHum", kEB_RemoveOnComplete);
  Entity* heard0 = Spawn(0, "ShakeThenHum", kEB_RemoveOnComplete);
  // Every Step also ticks the manager, so one pass makes two ticks, and four passes go well beyond
  // the hum's start at 0.5.
  for (int i = 0; i < 4; ++i) {
    Step(1);
    Step(0);
  }
  EXPECT_NE(heard1->GetComponent<CoEffect>(), nullptr);
  EXPECT_EQ(heard0->GetComponent<CoEffect>(), nullptr);
  keep.Release();

  // A shake's timeline is over as it starts, yet the effect ends in a manager
  // tick: the world-0 component acts in the step after, as in world 1.
  Entity* shaken = Spawn(0, "Shake", kEB_RemoveOnComplete);
  // Even with its only event at time 0 the timeline does not count as ended yet. The first step
  // runs before the tick that ends it, so the component is still there afterwards and goes in the
  // second.
  EXPECT_FALSE(shaken->GetComponent<CoEffect>()->GetInstance()->HasTimelineEnded());
  Step(0);
  EXPECT_NE(shaken->GetComponent<CoEffect>(), nullptr);
  Step(0);
  EXPECT_EQ(shaken->GetComponent<CoEffect>(), nullptr);
}

TEST_F(CoEffectTest, AMissingEffectIsReportedOnceAndDestroysOrStopsTrying) {
  LogCapture log;
  Entity* looping = Spawn(1, "NoSuch", kEB_LoopOnComplete);
  for (int i = 0; i < 3; ++i) Step(1);
  EXPECT_NE(looping->GetComponent<CoEffect>(), nullptr);
  // Checked before the next spawn, which asks for a missing effect again. Three steps with a
  // looping component gave one line, so it does not retry in every step.
  EXPECT_EQ(log.Count("cannot be played"), 1);
  // An effect that cannot be played counts as complete for this behaviour, and the whole entity
  // goes, which empties the reference.
  EntityRef doomed(Spawn(1, "NoSuch", kEB_DestroyOnComplete));
  Step(1);
  Step(1);
  EXPECT_EQ(doomed.Get(), nullptr);
}

TEST_F(CoEffectTest, HidingEndsItShowingRestartsItAndTheMeshGivesItsScale) {
  Entity* e = Entity::Create(Name("Lamp"), SimulationManager::Instance().GetWorld(1));
  Domain::GetKnown(kKD_Debug)->AddEntity(e);
  e->AddComponent(new (kMem_Entity) CoTransform);
  auto* mesh = new (kMem_Entity) CoRenderMesh();
  e->AddComponent(mesh);
  ASSERT_TRUE(mesh->SetScale(2.f));
  auto* fx = new (kMem_Entity) CoEffect(Ref("ShakeThenHum"), kEB_RemoveOnComplete, 1.f);
  e->AddComponent(fx);
  ASSERT_NE(fx->GetInstance(), nullptr);
  // The component takes the mesh's scale while it is being added, before any step.
  EXPECT_EQ(fx->GetInstance()->GetScale(), 2.f);
  // A new scale restarts it at that scale; without uniform scaling it stays.
  const EffectHandle before = fx->GetHandle();
  ASSERT_TRUE(mesh->SetScale(3.f));
  EXPECT_EQ(before.Resolve(), nullptr);
  ASSERT_NE(fx->GetInstance(), nullptr);
  EXPECT_EQ(fx->GetInstance()->GetScale(), 3.f);
  fx->m_enableUniformScaling = false;
  ASSERT_TRUE(mesh->SetScale(4.f));
  EXPECT_EQ(fx->GetInstance()->GetScale(), 3.f);

  // Hidden: ended at once, and no completion while disabled.
  HideMessage hide;
  fx->OnMessage(&hide);
  EXPECT_EQ(fx->GetInstance(), nullptr);
  EXPECT_FALSE(fx->IsEnabled());
  // Two steps are enough for this behaviour to remove an enabled component, as the tests above
  // show, so finding it still there means that the hidden effect was not taken as complete.
  Step(1);
  Step(1);
  ASSERT_EQ(e->GetComponent<CoEffect>(), fx);
  UnhideMessage unhide;
  fx->OnMessage(&unhide);
  EXPECT_TRUE(fx->IsEnabled());
  ASSERT_NE(fx->GetInstance(), nullptr);
  EXPECT_EQ(fx->GetInstance()->GetElapsed(), 0.f);

  // Stopped and let finish (as "StopEffect" does): the component stays.
  fx->SetEnabled(false);
  // The effect may run out, but the component is disabled, so the end does not trigger the removal
  // its behaviour asks for.
  fx->Release(true);
  for (int i = 0; i < 3; ++i) Step(1);
  EXPECT_EQ(e->GetComponent<CoEffect>(), fx);
}

TEST_F(CoEffectTest, ALandmarkCullsItsEventsFrom2500To2600AndOthersKeepTheirOwn) {
  const struct {
    VisualType type;
    float nearDistance, farDistance;
  } cases[] = {{kVT_Landmark, 2500.f, 2600.f}, {kVT_ParticleSystem, -1.f, -1.f}};
  for (const auto& c : cases) {
    // Neither case expects 0, so a range that was never passed on can't match by accident.
    ProbeEvent::cullNear = ProbeEvent::cullFar = 0.f;
    Entity* e = Entity::Create(Name("Far"), SimulationManager::Instance().GetWorld(1));
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* fx = new (kMem_Entity) CoEffect(Ref("Probe"), kEB_DoNothingOnComplete, 1.f);
    // Set before the component is added, because adding it creates the effect and passes the range
    // to its events. The checks follow without a step.
    fx->m_visualType = c.type;
    e->AddComponent(fx);
    e->AddComponent(new (kMem_Entity) CoTransform);
    EXPECT_EQ(ProbeEvent::cullNear, c.nearDistance);
    EXPECT_EQ(ProbeEvent::cullFar, c.farDistance);
  }
}

}  // namespace
