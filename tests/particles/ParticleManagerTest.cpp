/*
 * Drives the particle manager through the passes of a frame and checks its bookkeeping between
 * them. Systems are made through the fixture and held by handle; a tick splits the live list into
 * batches and may leave some systems on the deferred list, while sim-ticked ones wait for a pass
 * of their own. PostUpdate then removes released systems, moves costly ones forward and refreshes
 * the bounds shared by sorting chains. The request tests add a camera and a scene frame, and the
 * last test runs the passes together on four workers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ParticleManagerFixture.h"
#include "core/math/Frustum.h"
#include "scene/SceneFrame.h"

namespace {

using particle_test::kStep;

// The alias gives these tests their own suite name; the setup is the fixture's, and a test has to
// call StartManager itself before it touches the manager.
class ParticleManagerTest : public ParticleManagerFixture {};

// The batch sizes grow by four up to twenty; the one task left over when nothing
// passed goes back to the pool unqueued.
TEST_F(ParticleManagerTest, TicksInGrowingBatchesAndGivesEveryTaskBack) {
  struct Case {
    int systems;
    std::vector<uint32_t> batches;
  };
  // The last batch takes what is left: 45 is 4 + 8 + 12 + 16 + 5, and 100 is 4 + 8 + 12 + 16 and
  // three times 20.
  const Case cases[] = {
      {0, {}}, {3, {3}}, {45, {4, 8, 12, 16, 5}}, {100, {4, 8, 12, 16, 20, 20, 20}}};
  for (int workers : {0, 3}) {
    StartManager(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.systems << " systems, " << workers << " workers");
      // Systems of the previous case must go first, or they would be counted in this case's
      // batches.
      manager->ReleaseAll();
      for (int i = 0; i < c.systems; ++i) Create();
      MoveAll();
      TickParticleSystems(manager->LiveSystems(), kStep, false, true);
      // Reading the batches also clears them, so the next case starts from an empty record. There
      // is no wait before these checks: with this last argument the tick has to be finished when
      // it returns, even with three workers.
      EXPECT_EQ(Batches(), c.batches);
      EXPECT_EQ(manager->FreeBlocks(), ParticleManager::kPoolBlocks);
      EXPECT_EQ(manager->Pool().BlockCount(), ParticleManager::kPoolBlocks);
      for (ParticleSystemInstance* s : manager->LiveSystems()) EXPECT_GT(s->count, 0);
    }
    // Ends this manager before the next StartManager saves the services again. The framework calls
    // TearDown once more after the test body, so it has to bear a second call with the group and
    // the pool already gone.
    TearDown();
  }
}

// A full tick leaves unmoved deferrable systems of worlds 0 and 1 for the world
// step; the deferred list's own tick and the sim-ticked pass never defer.
TEST_F(ParticleManagerTest, DefersOnlyUnmovedSystemsOfTheFirstTwoWorlds) {
  StartManager(0);
  const ParticleSystemHandle still0 = Create(0);
  const ParticleSystemHandle still1 = Create(1);
  const ParticleSystemHandle still2 = Create(2);
  const ParticleSystemHandle moved = Create(0);
  const ParticleSystemHandle ticked = Create(0);
  manager->RegisterSimTicked(ticked);
  // A new system always runs its first tick.
  TickParticleSystems(manager->LiveSystems(), kStep, false, true);
  EXPECT_EQ(manager->DeferredSystems().Count(), 0u);
  // Five systems live, but the sim-ticked one is left out, which makes a batch of four.
  EXPECT_EQ(Batches(), (std::vector<uint32_t>{4}));
  manager->PostUpdate();
  const uint16_t before = manager->Resolve(still0)->count;
  const uint16_t before2 = manager->Resolve(still2)->count;
  // Of the four systems in the main pass only this one gets a new position; the others differ only
  // in their world.
  manager->Resolve(moved)->SetTransform({1.f, 0.f, 0.f}, quat::kIdentity);

  TickParticleSystems(manager->LiveSystems(), kStep, false, true);
  std::vector<ParticleSystemInstance*> deferred(manager->DeferredSystems().begin(),
                                                manager->DeferredSystems().end());
  EXPECT_EQ(deferred, (std::vector<ParticleSystemInstance*>{manager->Resolve(still0),
                                                            manager->Resolve(still1)}));
  EXPECT_EQ(manager->Resolve(still0)->count, before);
  EXPECT_GT(manager->Resolve(still2)->count, before2) << "world 2 is never deferred";
  EXPECT_EQ(manager->Resolve(ticked)->count, 0) << "sim-ticked systems wait for their pass";
  // The batch holds still2, which is in world 2, and the moved system; the other two went to the
  // deferred list.
  EXPECT_EQ(Batches(), (std::vector<uint32_t>{2}));

  TickParticleSystems(manager->DeferredSystems(), kStep, false, false);
  // This tick was started with its last argument false, so its updates may still be running; the
  // counts may be read only after the wait.
  manager->WaitForUpdates();
  EXPECT_EQ(manager->DeferredSystems().Count(), 2u) << "the deferred tick adds nothing";
  EXPECT_GT(manager->Resolve(still0)->count, before);

  TickParticleSystems(manager->SimTickedSystems(), kStep, true, true);
  EXPECT_GT(manager->Resolve(ticked)->count, 0);
  // The two batches are those of the deferred and the sim-ticked pass, since the record was last
  // cleared before both.
  EXPECT_EQ(Batches(), (std::vector<uint32_t>{2, 1}));
}

TEST_F(ParticleManagerTest, HandlesResolveUntilTheirSystemIsDestroyed) {
  StartManager(0);
  // Without data no system is made: the caller still gets a handle to read, with index -1, and the
  // live list stays empty.
  const ParticleSystemHandle* none =
      manager->CreateSystem(RsRef<ParticleSystemData>(), {0.f, 0.f, 0.f}, quat::kIdentity,
                            {0.f, 0.f, 0.f}, quat::kIdentity, 0, 0.f, 1.f, 0, nullptr);
  EXPECT_EQ(none->index, -1);
  EXPECT_EQ(manager->Resolve(*none), nullptr);
  EXPECT_EQ(manager->LiveSystems().Count(), 0u);

  const ParticleSystemHandle a = Create();
  const ParticleSystemHandle b = Create();
  const ParticleSystemHandle c = Create();
  manager->RegisterSimTicked(b);
  // Registering the same system twice must leave one entry, or its pass would update it twice.
  manager->RegisterSimTicked(b);
  EXPECT_EQ(manager->SimTickedSystems().Count(), 1u);

  // Released systems go at the next pass; the last one takes the place and is
  // looked at in the same pass.
  manager->Resolve(a)->Release();
  manager->Resolve(c)->Release();
  // The pointer is taken before the pass to show that removal reorders the list of pointers and
  // leaves the instance itself in place.
  ParticleSystemInstance* survivor = manager->Resolve(b);
  manager->PostUpdate();
  EXPECT_EQ(manager->Resolve(a), nullptr);
  EXPECT_EQ(manager->Resolve(c), nullptr);
  ASSERT_EQ(manager->LiveSystems().Count(), 1u);
  EXPECT_EQ(manager->LiveSystems()[0], survivor);

  // Stale and null handles do nothing; a new system's slot gets a new generation.
  manager->RegisterSimTicked(a);
  manager->LinkForSorting(a, b);
  manager->LinkForSorting(*none, b);
  EXPECT_EQ(survivor->flags & kPSF_Linked, 0u);
  const ParticleSystemHandle d = Create();
  // The slot freed last, that of c, is used first. The index is therefore the same as in the stale
  // handle, and only the serial keeps that handle from resolving to the new system.
  EXPECT_EQ(d.index, c.index);
  EXPECT_NE(d.serial, c.serial);
  EXPECT_EQ(manager->Resolve(c), nullptr);

  manager->Resolve(b)->Release();
  manager->PostUpdate();
  // Destroying a system also takes it off the sim-ticked list; an entry left there would be
  // updated after its end.
  EXPECT_EQ(manager->SimTickedSystems().Count(), 0u);
}

// A level's load or unload takes every system with it, deferred and sim-ticked
// ones too; their handles resolve to nothing from then on.
TEST_F(ParticleManagerTest, ALevelChangeReleasesEverySystem) {
  StartManager(0);
  const ParticleSystemHandle a = Create();
  const ParticleSystemHandle b = Create(2);
  manager->RegisterSimTicked(b);
  TickParticleSystems(manager->LiveSystems(), kStep, false, true);
  ASSERT_NE(SimServices::Get().levelChange, nullptr);
  SimServices::Get().levelChange();
  EXPECT_EQ(manager->LiveSystems().Count(), 0u);
  EXPECT_EQ(manager->SimTickedSystems().Count(), 0u);
  EXPECT_EQ(manager->DeferredSystems().Count(), 0u);
  EXPECT_EQ(manager->Resolve(a), nullptr);
  EXPECT_EQ(manager->Resolve(b), nullptr);
  // The manager goes on: a new system lives in a new generation of a slot.
  const ParticleSystemHandle c = Create();
  EXPECT_NE(manager->Resolve(c), nullptr);
  EXPECT_EQ(manager->LiveSystems().Count(), 1u);
}

// One bubble step a pass moves costly systems toward the front.
TEST_F(ParticleManagerTest, PostUpdateBubblesCostlySystemsForward) {
  struct Case {
    std::vector<uint32_t> costs;
    // The orders expected after successive calls of PostUpdate, one entry for each call.
    std::vector<std::vector<uint32_t>> passes;
  };
  // In the second case one pass swaps 1 with 2 and then 1 with 3, giving 2, 3, 1. The cheapest
  // sinks to the end at once, while the costliest gains a single place a pass.
  const Case cases[] = {
      {{5, 9}, {{9, 5}}},
      {{1, 2, 3}, {{2, 3, 1}, {3, 2, 1}}},
      {{4, 4, 4}, {{4, 4, 4}}},
  };
  StartManager(0);
  for (const Case& c : cases) {
    manager->ReleaseAll();
    // The costs are set by hand and no tick follows, so nothing but PostUpdate changes the order.
    for (uint32_t cost : c.costs) manager->Resolve(Create())->updateCost = cost;
    for (const std::vector<uint32_t>& expected : c.passes) {
      manager->PostUpdate();
      std::vector<uint32_t> order;
      for (ParticleSystemInstance* s : manager->LiveSystems()) order.push_back(s->updateCost);
      EXPECT_EQ(order, expected);
    }
  }
}

TEST_F(ParticleManagerTest, SortingChainsShareBoundsAndHealWhenAMemberGoes) {
  StartManager(0);
  const ParticleSystemHandle a = Create(0, {0.f, 0.f, 0.f});
  const ParticleSystemHandle b = Create(0, {10.f, 0.f, 0.f});
  const ParticleSystemHandle c = Create(0, {0.f, 5.f, 0.f});
  manager->LinkForSorting(a, b);
  manager->LinkForSorting(b, c);

  // No member has particles yet: everyone gets the empty box.
  manager->PostUpdate();
  for (const ParticleSystemHandle& h : {a, b, c}) {
    // The empty box has its minimum at the largest float and its maximum at the most negative one,
    // so joining it with a real box gives that box unchanged.
    EXPECT_EQ(manager->Resolve(h)->groupBounds.minimum.x, 3.4028235e38f);
    EXPECT_EQ(manager->Resolve(h)->groupBounds.maximum.y, -3.4028235e38f);
  }

  MoveAll();
  TickParticleSystems(manager->LiveSystems(), kStep, false, true);
  manager->PostUpdate();
  // System c sits at x = 0, so a box reaching x = 10 can only come from b through the chain.
  const ParticleBounds& g = manager->Resolve(c)->groupBounds;
  EXPECT_LE(g.minimum.x, 0.f);
  EXPECT_GE(g.maximum.x, 10.f);
  EXPECT_GE(g.maximum.y, 5.f);

  manager->Resolve(b)->Release();
  manager->PostUpdate();
  EXPECT_EQ(manager->Resolve(a)->nextInChain, manager->Resolve(c));
  EXPECT_EQ(manager->Resolve(c)->previousInChain, manager->Resolve(a));
  // With b gone, a and c both sit at x = 0. The box must be built anew from the remaining members,
  // as one that only grew would still reach 10.
  EXPECT_LT(manager->Resolve(c)->groupBounds.maximum.x, 10.f);
}

class ParticleRequestTest : public ParticleManagerTest {
 protected:
  // The camera stands at the origin and looks down -z with a 90 degree field and a depth range of
  // 1 to 10000. Systems placed at z = -20 are therefore in view up to 20 units to either side.
  void SetUp() override {
    FrameArenaPool::Create();
    frame = std::make_unique<SceneFrame>();
    mat4 look, projection, clipToWorld;
    mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, look);
    mat4::MakePerspective(projection, 90.0f, 1.0f, 1.0f, 10000.0f);
    mat4::Inverse(look * projection, nullptr, clipToWorld);
    Frustum::FromMatrix(clipToWorld, frame->cullView.worldFrustum);
    frame->cullView.worldToProject = look * projection;
  }
  // Takes things down in the reverse order of their making: the frame goes before the arena pool,
  // and the manager's own teardown comes last.
  void TearDown() override {
    frame->Reset();
    frame.reset();
    FrameArenaPool::Destroy();
    ParticleManagerTest::TearDown();
  }
  std::unique_ptr<SceneFrame> frame;
};

TEST_F(ParticleRequestTest, OneRequestTaskPerSixteenSystemsOfDrawnWorlds) {
  StartManager(0);
  manager->RequestRender(*frame);
  EXPECT_EQ(manager->RenderCounts().tasks, 0u);

  for (int i = 0; i < 17; ++i) Create(i == 16 ? 1 : 0, {0.f, 0.f, -20.f});
  MoveAll();
  TickParticleSystems(manager->LiveSystems(), kStep, false, true);
  struct Case {
    uint32_t layers;
    uint32_t accepted;
  };
  // Bit w of the mask draws world w. Sixteen systems are in world 0 and one in world 1, so mask 1
  // accepts 16 and mask 3 accepts 17. The tasks are split before that choice, which is why their
  // number stays at 2 even for mask 0, and the counts start afresh with each request.
  for (const Case& c : {Case{0u, 0u}, Case{1u, 16u}, Case{3u, 17u}}) {
    frame->layerMask = c.layers;
    manager->RequestRender(*frame);
    const ParticleRenderCounts& r = manager->RenderCounts();
    EXPECT_EQ(r.tasks, 2u);
    EXPECT_EQ(r.batches[0], 16u);
    EXPECT_EQ(r.batches[1], 1u);
    EXPECT_EQ(r.accepted, c.accepted) << "layers " << c.layers;
    EXPECT_EQ(r.drawn, 0u) << "no albedo texture, nothing drawn";
    EXPECT_TRUE(frame->particleSnapshots.IsEmpty());
  }
}

}  // namespace

namespace {

// A game's frames on four workers: full ticks, deferred updates left running
// into the step, sim-ticked passes and render requests on the frame's own
// dispatcher, with systems released on the way (the thread build checks it).
TEST_F(ParticleRequestTest, FourWorkersTickDeferAndRequestTogether) {
  StartManager(4);
  // Requests get a dispatcher of their own in group 0, while the manager's updates use group 1 of
  // the same pool; the two can thus be waited for separately.
  TaskDispatcher requests(pool.get(), 0, ThreadPool::kPriorityNormal, 0);
  frame->prepareDispatcher = &requests;
  frame->layerMask = 3;
  std::vector<ParticleSystemHandle> handles;
  // The systems spread over worlds 0 to 2, so with mask 3 a third of them is never drawn and,
  // being in world 2, never deferred.
  for (int i = 0; i < 60; ++i) handles.push_back(Create(i % 3, {float(i % 7), 0.f, -20.f}));
  for (int i = 0; i < 60; i += 5) manager->RegisterSimTicked(handles[size_t(i)]);
  for (int f = 0; f < 30; ++f) {
    // Only systems with an even index move; those with an odd one stay still, which gives the
    // deferred list something to hold. Handles of systems already released resolve to null and are
    // skipped.
    for (size_t i = 0; i < handles.size(); i += 2)
      if (ParticleSystemInstance* s = manager->Resolve(handles[i]))
        s->SetTransform(s->basePosition + vec3{0.f, 0.01f, 0.f}, s->rotation);
    manager->WaitForUpdates();
    TickParticleSystems(manager->LiveSystems(), kStep, false, true);
    manager->SetLastTimeStep(kStep);
    manager->PostUpdate();
    // Seven systems, 0, 9 and so on up to 54, are asked to go after this frame's PostUpdate, so
    // they are still in the lists during the passes that follow.
    if (f == 10)
      for (size_t i = 0; i < handles.size(); i += 9)
        if (ParticleSystemInstance* s = manager->Resolve(handles[i]))
          s->command = kPSS_ReleaseRequested;
    TickParticleSystems(manager->DeferredSystems(), manager->LastTimeStep(), false, false);
    // The list is emptied while the updates just started may still be running, so those must not
    // depend on it any more.
    manager->DeferredSystems().Clear();
    manager->RequestRender(*frame);
    // Both the requests and the deferred updates have to end before the sim-ticked pass changes
    // systems again.
    requests.Wait(true);
    manager->WaitForUpdates();
    TickParticleSystems(manager->SimTickedSystems(), kStep, true, true);
  }
  EXPECT_GT(manager->RenderCounts().accepted, 0u);
  EXPECT_LT(manager->LiveSystems().Count(), 60u);
  manager->WaitForUpdates();
  EXPECT_EQ(manager->FreeBlocks(), ParticleManager::kPoolBlocks);
}

}  // namespace
