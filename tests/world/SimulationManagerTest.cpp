/*
 * Drives the simulation manager frame by frame and checks how many ticks each of the four worlds
 * makes. A test sets a stepping mode, a pause, a time scale or an idle renderer, then Run feeds
 * frame times to Tick and returns the tick differences per world. The manager, the wait clock, the
 * services and the scene graph are shared by all tests, so the fixture puts them back in TearDown.
 * The last two tests check what unloading worlds and a level leaves behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/Domain.h"
#include "world/InputStream.h"
#include "world/PlayerGamepads.h"
#include "world/SimServices.h"
#include "world/stubs/RecordingSceneGraph.h"
#include "world/sync/DeterministicGateway.h"

namespace {

class CountingStream : public InputStream {
 public:
  // Yes `readyCount` times, then no (-1: always yes).
  bool IsReady() override {
    ++asks;
    if (readyCount < 0) return true;
    if (readyCount == 0) return false;
    // With readyCount 2 the answers are yes, yes, then no for good, because 0 is tested before the
    // decrement and so never falls to -1, which would mean yes again.
    --readyCount;
    return true;
  }
  bool Produce(Array<InputMessage*>&) override { return true; }
  int readyCount = -1;
  int asks = 0;
};

// A clock that moves 10 ms each time it is read.
double g_now = 0.0;
// The clock moves before it returns, and no test sets it back, so only the difference between two
// readings means anything.
double SteppingClock() { return g_now += 0.01; }
int g_pumps = 0;
void CountPump(SimWorld&, float) { ++g_pumps; }

class SimulationManagerTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Sim().SetSteppingMode(0);
    Sim().SetRunning(true);
  }
  // These settings live in statics and singletons, so a stepping clock or an idle renderer left by
  // one test would change the tick counts of the next.
  void TearDown() override {
    Sim().SetSteppingMode(0);
    SimulationManager::SetWaitClock(nullptr);
    SimServices::Set(SimServices{});
    RecordingSceneGraph::Get().SetRenderIdle(false);
    WorldTest::TearDown();
  }
  static SimulationManager& Sim() { return SimulationManager::Instance(); }
  // World n's ticks in each frame.
  std::vector<std::vector<uint32_t>> Run(const std::vector<float>& frames) {
    std::vector<std::vector<uint32_t>> out;
    for (float t : frames) {
      std::vector<uint32_t> before;
      // Total ticks keep growing from one Run to the next, so each frame is measured as a
      // difference from the counts taken just before Tick.
      for (int w = 0; w < 4; ++w) before.push_back(World(w)->GetTotalTicks());
      Sim().Tick(t);
      std::vector<uint32_t> ticks;
      for (int w = 0; w < 4; ++w) ticks.push_back(World(w)->GetTotalTicks() - before[size_t(w)]);
      out.push_back(ticks);
    }
    return out;
  }
};

using Ticks = std::vector<std::vector<uint32_t>>;

TEST_F(SimulationManagerTest, NothingStepsWhileNotRunning) {
  Sim().SetRunning(false);
  EXPECT_EQ(Run({0.1f}), (Ticks{{0, 0, 0, 0}}));
  EXPECT_EQ(Sim().GetTickCount(), 0u);
}

TEST_F(SimulationManagerTest, TheTickCountLeavesWorldThreeOut) {
  EXPECT_EQ(Run({0.05f, 0.05f}), (Ticks{{1, 1, 1, 1}, {2, 2, 2, 2}}));
  // The two frames give 1 + 2 = 3 ticks per world, and three counted worlds make 9; with world 3
  // included it would be 12.
  EXPECT_EQ(Sim().GetTickCount(), 9u);
}

TEST_F(SimulationManagerTest, TimeScalesReachWorldsZeroOneAndThreeOnly) {
  ASSERT_TRUE(Sim().SetTimeScale(0, 0.5f));
  for (int w : {0, 1, 3}) EXPECT_EQ(World(w)->GetTimeScale(0), 0.5f) << w;
  EXPECT_EQ(World(2)->GetTimeScale(0), 1.f);
}

TEST_F(SimulationManagerTest, APausedGameStillStepsWorldTwo) {
  GameSession session(nullptr);
  SessionManager::Instance().AddSession(&session);
  {
    // The inner block ends the gateway's life before the session it refers to is removed and
    // destroyed.
    DeterministicGateway gateway(session, SyncEnvironment::Process(), 1);
    gateway.Pause();
    EXPECT_EQ(Run({0.05f, 0.05f}), (Ticks{{0, 0, 1, 0}, {0, 0, 2, 0}}));
    gateway.ReleasePause(true);
    // World 2 made 3 ticks during the pause, yet the other worlds get one tick here, so paused
    // ticks are not made up later.
    EXPECT_EQ(Run({0.05f}), (Ticks{{1, 1, 1, 1}}));
  }
  SessionManager::Instance().RemoveSession(&session);
}

TEST_F(SimulationManagerTest, SteppingModesRunPairsAfterReadiness) {
  struct Case {
    int mode;
    Ticks ticks;
  };
  // World 2 shows the same 1, 2, 1 in every mode, as time left over from a frame carries on to the
  // next. In mode 1 the other worlds go in twos: 2, 2, 0.
  const Case cases[] = {
      {0, {{1, 1, 1, 1}, {2, 2, 2, 2}, {1, 1, 1, 1}}},
      {1, {{2, 2, 1, 2}, {2, 2, 2, 2}, {0, 0, 1, 0}}},
      {2, {{1, 1, 1, 1}, {2, 2, 2, 2}, {2, 2, 1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case needs a rebuilt manager, since leftover time or a half-done pair from the previous
    // mode would shift its first frame.
    Sim().Shutdown();
    Sim().Init();
    Sim().CreateWorlds();
    Sim().SetRunning(true);
    Sim().SetSteppingMode(c.mode);
    auto* stream = new CountingStream;
    PlayerGamepads::SetStream(0, stream);
    EXPECT_EQ(Run({0.05f, 0.05f, 0.05f}), c.ticks);
  }
}

// A peer whose input never comes gives up the frame after the wait's budget,
// pumping the session meanwhile; the pair finishes on the next frame.
TEST_F(SimulationManagerTest, APairedWaitIsBoundedAndThePairFinishesNextFrame) {
  LogCapture log;
  SimulationManager::SetWaitClock(&SteppingClock);
  SimServices services;
  services.sessionPump = &CountPump;
  SimServices::Set(services);
  g_pumps = 0;
  Sim().SetSteppingMode(1);
  auto* stream = new CountingStream;
  PlayerGamepads::SetStream(0, stream);
  Run({0.05f});  // a whole pair
  // ShouldStep's readiness and the pair's first answer yes, its second never.
  stream->readyCount = 2;
  EXPECT_EQ(Run({0.05f})[0][0], 1u);
  // The clock moves 10 ms per reading, so these limits check the length of the wait without real
  // time passing.
  EXPECT_GE(g_pumps, 20);
  EXPECT_LE(g_pumps, 26);
  EXPECT_EQ(log.Count(), 1u);
  stream->readyCount = -1;
  // A frame of zero length gives world 2 no tick; the single tick in the others is the second half
  // of the pair.
  EXPECT_EQ(Run({0.f}), (Ticks{{1, 1, 0, 1}}));
}

TEST_F(SimulationManagerTest, AnIdleRendererMakesModeZeroYieldUnlessTheRateIsTwo) {
  RecordingSceneGraph::Get().SetRenderIdle(true);
  // On the first frame the yielding worlds get 1 tick where world 2 gets 2; from then on they keep
  // pace with it.
  EXPECT_EQ(Run({0.1f, 0.1f, 0.1f, 0.1f}),
            (Ticks{{1, 1, 2, 1}, {2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}}));
  Sim().Shutdown();
  Sim().Init();
  Sim().CreateWorlds();
  Sim().SetRunning(true);
  ASSERT_TRUE(Sim().SetTimeScale(1, 2.f));
  World(0)->Step();  // the rate applies
  for (const std::vector<uint32_t>& frame : Run({0.1f, 0.1f})) EXPECT_GT(frame[0], 2u);
  EXPECT_EQ(Sim().GetCatchUpCounter(), 0);
}

}  // namespace

namespace {

TEST_F(SimulationManagerTest, UnloadingTheWorldsEmptiesTheStandardDomains) {
  const KnownDomain slots[] = {kKD_Player, kKD_Terrain, kKD_WorldState, kKD_Debug};
  // The references must read null once their entities are gone, which raw pointers could not show.
  std::vector<EntityRef> members;
  for (int i = 0; i < 4; ++i) {
    Entity* e = MakeEntity("Member", i);
    Domain::GetKnown(slots[i])->AddEntity(e);
    members.emplace_back(e);
  }
  for (KnownDomain slot : slots) ASSERT_EQ(Domain::GetKnown(slot)->GetEntityCount(), 1u);
  Sim().UnloadWorlds();
  // The domains are still looked up after the unload, so they must outlive the worlds and lose
  // only their members.
  for (KnownDomain slot : slots) EXPECT_EQ(Domain::GetKnown(slot)->GetEntityCount(), 0u) << slot;
  for (EntityRef& ref : members) EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(Sim().IsRunning());
  Sim().CreateWorlds();
}

// A level's extents go with it: worlds made later (the next suite's, the menu's)
// must not inherit a box sized for tiles that no longer exist.
TEST_F(SimulationManagerTest, UnloadingTheLevelForgetsItsWorldExtents) {
  Sim().SetWorldExtents(Box3{{-31.f, -1001.f, -31.f}, {31.f, 1001.f, 31.f}});
  ASSERT_EQ(Sim().GetWorldExtents().max.x, 31.f);
  Sim().UnloadLevel();
  const Box3& box = Sim().GetWorldExtents();
  // Any box without a positive size on some axis counts as forgotten, whether it is zero or
  // inverted.
  EXPECT_FALSE(box.max.x > box.min.x || box.max.y > box.min.y || box.max.z > box.min.z);
}

}  // namespace
