// Particle events played through an effect's timeline: the system each one makes,
// its commands as the effect starts, pauses, stops and goes, its placement as the
// effect moves, the kind mask and gore filter, and the sorting chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects/EffectWorld.h"
#include "effects/ParticleEvent.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleTestData.h"
#include "world/SimServices.h"

namespace {

bool g_particleGore = true;
bool ParticleGoreSource(bool* goreOn) {
  *goreOn = g_particleGore;
  return true;
}

class EffectParticleTest : public EffectWorld {
 protected:
  std::vector<std::pair<std::string, std::string>> Effects() const override {
    return {
        {"Late",
         "Effect { SortedTimeline = [ ParticleEvent { StartTime = 0.5; Position = <0, 2, 0>; "
         "SortOrder = 3; } ]; }"},
        {"Missing", "Effect { SortedTimeline = [ ParticleEvent { } ]; }"},
        {"Atomic",
         "Effect { AtomicSorting = true; SortedTimeline = [ ParticleEvent { }, "
         "ParticleEvent { GoreOnly = true; }, ParticleEvent { } ]; }"},
    };
  }
  void SetUp() override {
    saved = SimServices::Get();
    ASSERT_TRUE(ParticleManager::Init(nullptr, ParticleSeeds(3)));
    EffectWorld::SetUp();
    fountain = particle_test::Read(
        "DurationType = kDURATION_Infinite; Duration = 1; DistanceCull = <0, 1000>; "
        "ParticleRate = " +
        particle_test::Constant(30) + "; ParticleLifetime = " + particle_test::Constant(1) + ";");
    ASSERT_TRUE(fountain);
    // The fountain plays in every event of these two; "Missing" keeps its empty reference.
    for (const char* name : {"Late", "Atomic"})
      for (Event* event : GetEffect(Ref(name))->Events()) {
        auto& system = static_cast<ParticleEvent*>(event)->m_particleSystem;
        system.SetObject(fountain.get());
        handles.push_back(system.GetHandle());
      }
    g_particleGore = true;
    SetGoreOptionSource(&ParticleGoreSource);
  }
  void TearDown() override {
    SetGoreOptionSource(nullptr);
    EffectManager::Shutdown();
    ParticleManager::Shutdown();
    SimServices::Set(saved);
    // The fountain is the test's, not the resource manager's to delete.
    for (RsHandle h : handles) m->GetEntry(RsHandleIndex(h))->object.store(0);
    EffectWorld::TearDown();
  }
  // The data the effect's particle events resolve to from now on.
  void UseData(const char* effect, ParticleSystemData* data) {
    for (Event* event : GetEffect(Ref(effect))->Events()) {
      const RsHandle h = static_cast<ParticleEvent*>(event)->m_particleSystem.GetHandle();
      // Past the manager (which would delete the object it replaces), as it publishes.
      m->GetEntry(RsHandleIndex(h))->object.store(uint64_t(reinterpret_cast<uintptr_t>(data)));
      Rs_InstanceMgr::GlobalLoaded()[RsHandleIndex(h)].store(data);
    }
  }
  static ParticleEventInstance* EventAt(const EffectHandle& h, uint32_t i = 0) {
    EffectInstance* instance = h.Resolve();
    if (!instance || i >= instance->GetEvents().Count()) return nullptr;
    return static_cast<ParticleEventInstance*>(instance->GetEvents()[i]);
  }

  // The particle manager's full ticks, as a world step runs them.
  static void TickParticles(int n) {
    for (int i = 0; i < n; ++i) {
      ParticleManager* manager = ParticleManager::Get();
      TickParticleSystems(manager->LiveSystems(), particle_test::kStep, false, true);
      manager->PostUpdate();
      TickParticleSystems(manager->DeferredSystems(), particle_test::kStep, false, true);
      manager->DeferredSystems().Clear();
    }
  }

  SimServices saved;
  std::unique_ptr<ParticleSystemData> fountain;
  std::vector<RsHandle> handles;
};

TEST_F(EffectParticleTest, TheSystemFollowsTheEffectsLife) {
  const EffectHandle h = Play("Late");
  ParticleEventInstance* e = EventAt(h);
  ASSERT_NE(e, nullptr);
  ParticleSystemInstance* s = e->System();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, kPSS_Idle);
  Tick();
  EXPECT_EQ(s->state, kPSS_Idle) << "not due before its start time";
  Tick();
  Tick();
  EXPECT_EQ(s->state, kPSS_Running);
  EXPECT_EQ(e->m_state, kES_Running);

  h.Resolve()->Pause();
  EXPECT_EQ(s->command, kPSS_Paused);
  s->command = kPSS_Idle;
  h.Resolve()->Stop();
  EXPECT_EQ(s->command, kPSS_Stopping);

  // A stopping system is not paused again, and going orders its release.
  s->state = kPSS_Stopping;
  s->command = kPSS_Idle;
  e->Pause();
  EXPECT_EQ(s->command, kPSS_Idle);
  EffectManager::Instance().ReleaseEffect(h, false);
  EXPECT_EQ(s->command, kPSS_ReleaseRequested);
}

TEST_F(EffectParticleTest, AStoppedEffectWaitsForItsParticlesToDieOut) {
  const EffectHandle h = Play("Late");
  for (int i = 0; i < 3; ++i) Tick();
  ParticleSystemInstance* s = EventAt(h)->System();
  ASSERT_NE(s, nullptr);
  TickParticles(10);
  EXPECT_GT(s->count, 0u);
  EffectManager::Instance().ReleaseEffect(h, true);
  EXPECT_EQ(s->command, kPSS_Stopping);
  int ticks = 0;
  while (EffectManager::Instance().LiveCount() > 0 && ticks < 200) {
    TickParticles(3);
    Tick(0.1f);
    ++ticks;
  }
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  EXPECT_GT(ticks, 5) << "the particles' lifetime is one second";
  EXPECT_TRUE(ParticleManager::Get()->LiveSystems().IsEmpty());
}

TEST_F(EffectParticleTest, TheSystemIsPlacedWhereTheEffectMoves) {
  const EffectHandle h = Play("Late");
  ParticleSystemInstance* s = EventAt(h)->System();
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->sortOrder, 3.f);
  for (int i = 0; i < 3; ++i) Tick();
  quat turn;
  quat::FromAxisAngle(turn, vec4{0.f, 0.f, 1.f, 90.f});
  h.Resolve()->SetTransform(turn, {10.f, 0.f, 0.f});
  Tick();
  EXPECT_FLOAT_EQ(s->basePosition.x, 10.f);
  EXPECT_FLOAT_EQ(EventAt(h)->m_transform.position.x, 10.f);
  // The event's offset turns with the effect: up the y axis becomes down the x axis.
  EXPECT_NEAR(s->emitterPosition.x, 8.f, 1e-5f);
  EXPECT_NEAR(s->emitterPosition.y, 0.f, 1e-5f);

  // A finished system keeps the transform only on the instance.
  s->state = kPSS_Released;
  EventAt(h)->UpdateWithTransform(0.25f, Transform{{20.f, 0.f, 0.f}, quat::kIdentity});
  EXPECT_FLOAT_EQ(EventAt(h)->m_transform.position.x, 20.f);
  EXPECT_FLOAT_EQ(s->basePosition.x, 10.f);
  s->state = kPSS_Running;
}

TEST_F(EffectParticleTest, WithoutASystemTheEventIsInactiveAndFinishes) {
  const EffectHandle h = Play("Missing");
  ParticleEventInstance* e = EventAt(h);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->IsActive());
  EXPECT_EQ(e->Update(0.25f), kES_Finished);
  Tick();
  EXPECT_EQ(h.Resolve(), nullptr);

  const EffectHandle masked = Play("Late", true, kEK_All & ~uint32_t(kEK_Particle));
  if (EffectInstance* instance = masked.Resolve()) {
    EXPECT_EQ(instance->GetEvents()[0], nullptr);
  }
  EXPECT_TRUE(ParticleManager::Get()->LiveSystems().IsEmpty()) << "no system for the masked effect";
}

TEST_F(EffectParticleTest, AtomicSortingChainsTheActiveSystemsInTimelineOrder) {
  struct Case {
    bool gore;
    bool middleActive;
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    g_particleGore = c.gore;
    const EffectHandle h = Play("Atomic", false);
    ParticleSystemInstance* first = EventAt(h, 0)->System();
    ParticleSystemInstance* last = EventAt(h, 2)->System();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(EventAt(h, 1)->IsActive(), c.middleActive);
    ParticleSystemInstance* middle = EventAt(h, 1)->System();
    EXPECT_EQ(first->nextInChain, c.middleActive ? middle : last) << c.gore;
    EXPECT_EQ(last->previousInChain, c.middleActive ? middle : first) << c.gore;
    EffectManager::Instance().ReleaseEffect(h, false);
  }
}

// On the lockstep timeline a particle event lasts as its system emits, by its data
// alone: a burst ends as it starts, a limited system when its emission time (times
// the effect's duration scale) has passed, an endless one only once the effect stops.
TEST_F(EffectParticleTest, TheTimelineEndFollowsTheSystemsEmissionTime) {
  const struct {
    const char* what;
    const char* duration;
    float factor;
    float endsAt;  // the effect's elapsed seconds; below 0: only once stopping
  } cases[] = {
      {"burst", "DurationType = kDURATION_Burst; Duration = 1;", 1.f, 0.5f},
      {"limited", "DurationType = kDURATION_Limited; Duration = 1;", 1.f, 1.5f},
      {"limited, scaled", "DurationType = kDURATION_Limited; Duration = 1;", 2.f, 2.5f},
      {"endless", "DurationType = kDURATION_Infinite; Duration = 1;", 1.f, -1.f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ParticleSystemData> data = particle_test::Read(
        std::string(c.duration) + " ParticleRate = " + particle_test::Constant(30) +
        "; ParticleLifetime = " + particle_test::Constant(1) + ";");
    ASSERT_TRUE(data);
    UseData("Late", data.get());
    ASSERT_EQ(
        GetParticleSystemData(
            static_cast<ParticleEvent*>(GetEffect(Ref("Late"))->Events()[0])->m_particleSystem),
        data.get());
    // "Late" starts its event at 0.5 s; the ticks are 0.25 s.
    const EffectHandle h = Play("Late", true, kEK_All, c.factor);
    for (int i = 1; i <= 12; ++i) {
      Tick();
      const float elapsed = 0.25f * float(i);
      ASSERT_NE(h.Resolve(), nullptr);
      EXPECT_EQ(h.Resolve()->HasTimelineEnded(), c.endsAt >= 0.f && elapsed >= c.endsAt) << elapsed;
    }
    h.Resolve()->Stop();
    EXPECT_TRUE(h.Resolve()->HasTimelineEnded()) << "stopping";
    // The system goes while its data is there.
    EffectManager::Instance().ReleaseEffect(h, false);
    TickParticles(2);
    UseData("Late", fountain.get());
  }
}

}  // namespace
