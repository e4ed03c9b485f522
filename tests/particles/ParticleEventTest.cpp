// The particle side of a particle event: the system a playback makes, places and
// commands, the gore filter, the effect-wide controls and the sorting chain.
#include <gtest/gtest.h>

#include <memory>

#include "particles/ParticleEventPlayback.h"
#include "particles/ParticleManager.h"
#include "particles/ParticleTestData.h"
#include "resources/RsInstanceFixture.h"
#include "world/SimServices.h"

namespace {

// Each test runs with a fresh particle manager on top of the base fixture's resource manager. The
// parsed system data stays owned by the fixture, while resource handles merely point at it, so
// teardown has to follow a fixed order.
class ParticleEventTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    // Taken before the manager is initialised, so TearDown can put back the services as they were
    // before this test.
    saved = SimServices::Get();
    ASSERT_TRUE(ParticleManager::Init(nullptr, ParticleSeeds(5)));
    manager = ParticleManager::Get();
    fountain = Register(
        "DurationType = kDURATION_Infinite; Duration = 1; DistanceCull = <10, 500>; "
        "ParticleRate = " +
        particle_test::Constant(30) + "; ParticleLifetime = " + particle_test::Constant(1) + ";");
    spline = Register("EmitterType = kEMITTER_Spline; Duration = 1;");
  }
  void TearDown() override {
    // The manager goes first, while the data its systems refer to still exists. The entries are
    // then set to null before objects.clear() frees that data, since an entry would otherwise keep
    // a dangling pointer. The base fixture, which provides mgr, comes last.
    ParticleManager::Shutdown();
    SimServices::Set(saved);
    for (RsHandle h : handles) mgr->GetEntry(RsHandleIndex(h))->object.store(0);
    objects.clear();
    RsInstanceFixture::TearDown();
  }
  RsRef<ParticleSystemData> Register(const std::string& body) {
    objects.push_back(particle_test::Read(body));
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(objects.back());
    RsHandle h = kRsNullHandle;
    rs_ref::SetObject(&h, RsRef<ParticleSystemData>::Descriptor(), objects.back().get());
    handles.push_back(h);
    RsRef<ParticleSystemData> ref;
    ref.SetHandle(h);
    return ref;
  }
  ParticleEventSetup EventOf(const RsRef<ParticleSystemData>& system) {
    ParticleEventSetup s;
    s.system = system;
    s.transform.position = {1.f, 2.f, 3.f};
    return s;
  }

  SimServices saved;
  ParticleManager* manager = nullptr;
  std::vector<std::unique_ptr<ParticleSystemData>> objects;
  std::vector<RsHandle> handles;
  RsRef<ParticleSystemData> fountain, spline;
};

TEST_F(ParticleEventTest, TheGoreFilterDecidesWhetherASystemIsMade) {
  struct Case {
    bool goreOnly, noGoreOnly, gore, active;
  };
  // With neither restriction the option is not consulted. goreOnly needs the option on, noGoreOnly
  // needs it off, and a mismatch leaves the playback without a system.
  for (const Case c : {Case{false, false, false, true}, Case{true, false, false, false},
                       Case{true, false, true, true}, Case{false, true, true, false},
                       Case{false, true, false, true}}) {
    ParticleEventSetup s = EventOf(fountain);
    s.goreOnly = c.goreOnly;
    s.noGoreOnly = c.noGoreOnly;
    s.goreOption = c.gore;
    ParticleEventPlayback p;
    p.Create(s);
    EXPECT_EQ(p.IsActive(), c.active) << c.goreOnly << c.noGoreOnly << c.gore;
    if (!c.active) {
      // A playback that made no system reports Released, the same answer as for one that has
      // finished, so its caller needs no separate case.
      EXPECT_EQ(p.Update(particle_test::kStep), kPSS_Released);
    }
  }
}

TEST_F(ParticleEventTest, WithoutASystemEveryOperationDoesNothing) {
  ParticleEventPlayback p;
  p.Create(EventOf(RsRef<ParticleSystemData>()));
  EXPECT_FALSE(p.IsActive());
  p.Start();
  p.Pause();
  p.Stop();
  p.SetColor({1.f, 0.f, 0.f, 1.f});
  p.SetDistanceCull(1.f, 2.f);
  EXPECT_EQ(p.Update(particle_test::kStep), kPSS_Released);
  EXPECT_EQ(p.UpdateWithTransform(particle_test::kStep, {{5.f, 0.f, 0.f}, quat::kIdentity}),
            kPSS_Released);
  // The empty reference must not leave a half-made system behind in the manager's list.
  EXPECT_EQ(manager->LiveSystems().Count(), 0u);
}

TEST_F(ParticleEventTest, TheSystemIsPlacedWithTheEventOffsetScaled) {
  ParticleEventSetup s = EventOf(fountain);
  // The offset is scaled per axis before it is added: (1, 0, 0) times (2, 1, 1) gives (2, 0, 0),
  // hence the emitter x of 2 below while the base x is 0.
  s.eventPosition = {1.f, 0.f, 0.f};
  s.scale = {2.f, 1.f, 1.f};
  s.simTicking = true;
  ParticleEventPlayback p;
  p.Create(s);
  ParticleSystemInstance* system = p.System();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->state, kPSS_Idle) << "a new system has not started";
  EXPECT_NE(system->flags & kPSF_SimTicked, 0u);
  // Not started: the transform is only kept.
  EXPECT_EQ(p.UpdateWithTransform(particle_test::kStep, {{0.f, 5.f, 0.f}, quat::kIdentity}),
            kPSS_Idle);
  // Still the y of the transform given to Create. The 5 passed above shows up once Start applies
  // the kept transform.
  EXPECT_EQ(system->basePosition.y, 2.f);
  p.Start();
  EXPECT_EQ(system->state, kPSS_Running);
  EXPECT_EQ(system->basePosition.y, 5.f);
  EXPECT_EQ(system->emitterPosition.x, 2.f);
  // Equal counters mean the emitter did not move. Without this the jump from y 2 to y 5 would
  // count as motion in the first update.
  EXPECT_EQ(system->transformChange, system->previousTransformChange) << "no motion at start";
  p.SetTransform({{0.f, 0.f, 4.f}, quat::kIdentity});
  EXPECT_EQ(system->emitterPosition.z, 4.f);
  EXPECT_NE(system->transformChange, system->previousTransformChange);
}

TEST_F(ParticleEventTest, CommandsFollowTheSystemsState) {
  auto p = std::make_unique<ParticleEventPlayback>();
  p->Create(EventOf(fountain));
  ParticleSystemInstance* system = p->System();
  ASSERT_NE(system, nullptr);
  p->Start();
  // The state is forced by hand because no tick runs here to carry a command into the state.
  system->state = kPSS_Stopping;
  p->Pause();
  EXPECT_EQ(system->command, kPSS_Idle) << "a stopping system is not paused";
  p->Stop();
  EXPECT_EQ(system->command, kPSS_Stopping);
  // Cleared by hand so that the next checks can tell a new order from the one Stop just left.
  system->command = kPSS_Idle;
  system->Release();
  p->Stop();
  EXPECT_EQ(system->command, kPSS_Idle) << "a finished system takes no order";
  p.reset();
  // The system belongs to the manager, not to the playback, so it can still be read after the
  // playback is gone.
  EXPECT_EQ(system->command, kPSS_Idle) << "nor a release";

  auto q = std::make_unique<ParticleEventPlayback>();
  q->Create(EventOf(fountain));
  ParticleSystemInstance* other = q->System();
  q->Start();
  q.reset();
  // Destroying a playback whose system is still running asks for the release through the command
  // instead of releasing it on the spot.
  EXPECT_EQ(other->command, kPSS_ReleaseRequested);
  TickParticleSystems(manager->LiveSystems(), particle_test::kStep, false, true);
  manager->PostUpdate();
  EXPECT_EQ(manager->LiveSystems().Count(), 1u) << "the released one went";
}

TEST_F(ParticleEventTest, TheControlsReachTheSystem) {
  ParticleEventPlayback p;
  p.Create(EventOf(fountain));
  ParticleSystemInstance* system = p.System();
  ASSERT_NE(system, nullptr);
  p.SetDistanceCull(-1.f, 200.f);
  // A negative distance keeps the present value: near stays at the 10 from the fountain's
  // DistanceCull, while far goes from 500 to 200.
  EXPECT_EQ(system->cullNear, 10.f);
  EXPECT_EQ(system->cullFar, 200.f);
  p.SetColor({0.5f, 0.25f, 1.f, 0.75f});
  EXPECT_EQ(system->colour.y, 0.25f);
  p.SetAlpha(0.5f);
  EXPECT_EQ(system->alpha, 0.5f);
  p.SetSortBias(3.f);
  EXPECT_EQ(system->sortBias, 3.f);
  p.SetEventVector({2.f, 3.f, 4.f});
  EXPECT_EQ(system->sizeMultiplier.z, 4.f);
  // The checks compare this address and never read through it.
  const SplinePath* path = reinterpret_cast<const SplinePath*>(&p);
  p.SetSpline(path);
  EXPECT_EQ(system->spline, nullptr) << "not a spline emitter";

  ParticleEventPlayback s;
  s.Create(EventOf(spline));
  ASSERT_NE(s.System(), nullptr);
  // Set directly so that clearing it can be seen. The flag is asserted beforehand for the same
  // reason: SetSpline(nullptr) has to change both.
  s.System()->spline = path;
  ASSERT_NE(s.System()->flags & kPSF_Deferrable, 0u);
  s.SetSpline(nullptr);
  EXPECT_EQ(s.System()->spline, nullptr);
  EXPECT_EQ(s.System()->flags & kPSF_Deferrable, 0u);
}

TEST_F(ParticleEventTest, AnEventFilteredOutIsLeftOutOfTheSortingChain) {
  ParticleEventPlayback a, b, c;
  a.Create(EventOf(fountain));
  ParticleEventSetup gory = EventOf(fountain);
  gory.goreOnly = true;
  gory.goreOption = false;
  b.Create(gory);
  c.Create(EventOf(fountain));
  // The count covers the empty slot too. The null entry and b, which has no system, are both
  // passed over, so a links straight to c in both directions.
  ParticleEventPlayback* const list[4] = {&a, nullptr, &b, &c};
  ChainParticlePlaybacksForSorting(list, 4);
  EXPECT_EQ(a.System()->nextInChain, c.System());
  EXPECT_EQ(c.System()->previousInChain, a.System());
  EXPECT_NE(a.System()->flags & kPSF_Linked, 0u);
}

}  // namespace
