/*
 * Checks how a world turns frame time into simulation steps, and what one step does. Most tests
 * feed a frame time to Advance, then call Step for as long as ShouldStep agrees, and compare the
 * tick count or the clock values with numbers worked out by hand. Others look at the order of
 * service calls within a step and at the sorting of physics components. The service table and the
 * stub log are shared by the whole process, so the fixture resets both after each test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/InputMessage.h"
#include "world/InputStream.h"
#include "world/PlayerGamepads.h"
#include "world/SimServices.h"
#include "world/stubs/StubLog.h"

namespace {

// A stream whose readiness the test sets; counts how often it is asked.
class ScriptedStream : public InputStream {
 public:
  bool IsReady() override {
    ++asks;
    return ready;
  }
  // Leaves the message array untouched and reports success, so a step can go ahead without input.
  bool Produce(Array<InputMessage*>&) override { return true; }
  bool ready = true;
  int asks = 0;
};

class SimWorldClockTest : public WorldTest {
 protected:
  void TearDown() override {
    SimServices::Set(SimServices{});
    StubLog::Clear();
    WorldTest::TearDown();
  }
  // Ticks one frame of t through Advance and ShouldStep.
  int Frame(SimWorld* world, float t) {
    world->Advance(t);
    int ticks = 0;
    // ShouldStep is asked again after every Step, because a step changes what it depends on: the
    // accumulator, the tick count and the time scale.
    while (world->ShouldStep()) {
      world->Step();
      ++ticks;
    }
    return ticks;
  }
};

TEST_F(SimWorldClockTest, FramesRunTicksByTheAccumulatorAndTheCap) {
  struct Case {
    const char* what;
    std::vector<float> frames;
    std::vector<int> ticks;
    // The defaults let a row leave out its trailing fields and run at normal speed, unlocked.
    float dilation = 1.f, speed = 1.f;
    bool locked = false;
  };
  // With a step of 1/30 s, the tolerance lets a tick run from about 0.03 s, which 0.031 reaches
  // and 0.029 does not. In the quarter dilation row the step shrinks to 1/120 s at the first tick,
  // so frame one runs two ticks and leaves two steps over. These are cut to 1.5, the next frame
  // adds one, and 2.5 gives two ticks. The half step left then makes 1.5 in each later frame,
  // hence one tick.
  const Case cases[] = {
      {"a step and a bit", {0.031f}, {1}},
      {"below the tenth's tolerance", {0.029f}, {0}},
      {"a long frame runs one", {0.6f, 0.6f}, {1, 1}},
      {"the accumulator is cut to 1.5 steps first", {0.031f, 0.6f, 0.2f}, {1, 1, 2}},
      {"locked to the frame rate", {0.1f, 0.1f}, {1, 1}, 1.f, 1.f, true},
      // The factors apply from the first step on: the first frame still ran at rate 1.
      {"twice the speed", {0.2f, 0.2f}, {6, 8}, 1.f, 2.f},
      {"a quarter dilation",
       {1 / 30.f, 1 / 30.f, 1 / 30.f, 1 / 30.f, 1 / 30.f},
       {2, 2, 1, 1, 1},
       0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restarting the manager gives each row new worlds, so no accumulator or scale carries over.
    // The world pointer has to be fetched after this.
    SimulationManager::Instance().Shutdown();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    SimWorld* world = World(1);
    world->SetTimeScale(SimWorld::kTimeDilation, c.dilation);
    world->SetTimeScale(SimWorld::kTimeSpeed, c.speed);
    world->SetLockedToFrameRate(c.locked);
    std::vector<int> got;
    for (float t : c.frames) got.push_back(Frame(world, t));
    EXPECT_EQ(got, c.ticks);
  }
}

TEST_F(SimWorldClockTest, TheTimeScaleAppliesAtTheNextStep) {
  SimWorld* world = World(0);
  ASSERT_TRUE(world->SetTimeScale(SimWorld::kTimeDilation, 0.25f));
  ASSERT_TRUE(world->SetTimeScale(SimWorld::kTimeSpeed, 2.f));
  // Still the undilated length, since accepted factors wait for the next Step.
  EXPECT_FLOAT_EQ(world->GetStepLength(), 1.f / 30.f);
  world->Step();
  // Only the dilation shortens the step; the speed factor shows up in the time rate, 0.25 * 2 =
  // 0.5.
  EXPECT_FLOAT_EQ(world->GetStepLength(), 0.25f / 30.f);
  EXPECT_FLOAT_EQ(world->GetTicksPerSecond(), 120.f);
  EXPECT_FLOAT_EQ(world->GetTimeRate(), 0.5f);
  EXPECT_EQ(world->GetStepCap(), SimWorld::kFastStepCap);
  // Simulation time grew by the new length, so the factors are taken up before the step's time is
  // added.
  EXPECT_FLOAT_EQ(float(world->GetSimulationTime()), 0.25f / 30.f);
  // The base period a debug command sets scales with the dilation.
  world->SetStepPeriod(0.05f);
  world->Step();
  EXPECT_FLOAT_EQ(world->GetStepLength(), 0.25f * 0.05f);
}

TEST_F(SimWorldClockTest, BadTimeScalesAreRefusedOnTheSimChannel) {
  LogCapture log;
  SimWorld* world = World(0);
  for (float bad :
       {0.f, -1.f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(world->SetTimeScale(SimWorld::kTimeSpeed, bad)) << bad;
  EXPECT_FALSE(world->SetTimeScale(2, 1.f));
  EXPECT_FALSE(SimulationManager::Instance().SetTimeScale(0, -0.5f));
  EXPECT_EQ(world->GetTimeScale(SimWorld::kTimeSpeed), 1.f);
  // Four bad values, one index outside the two scales and one call through the manager make six
  // lines.
  EXPECT_EQ(log.Count(), 6u);
  EXPECT_TRUE(log.Contains("refused"));
}

TEST_F(SimWorldClockTest, ReadinessIsAskedOnlyBelowTheCapAndAbsentStreamsAreReady) {
  SimWorld* world = World(0);
  EXPECT_TRUE(world->IsReady());
  auto* stream = new ScriptedStream;
  PlayerGamepads::SetStream(0, stream);
  stream->ready = false;
  // The frame holds six steps' worth of time, yet one refusal from the stream ends it without a
  // tick.
  EXPECT_EQ(Frame(world, 0.2f), 0);
  EXPECT_EQ(stream->asks, 1);
  stream->ready = true;
  stream->asks = 0;
  EXPECT_EQ(Frame(world, 0.2f), 2);
  EXPECT_EQ(stream->asks, 2);  // not a third time: the cap was reached
}

TEST_F(SimWorldClockTest, TheTickLimitStopsTheWorld) {
  SimWorld* world = World(0);
  world->SetMaxTicks(3);
  int total = 0;
  // Each frame has time for three steps but is capped at two, so the frames run 2, 1, 0, 0 and 0
  // ticks.
  for (int f = 0; f < 5; ++f) total += Frame(world, 0.1f);
  EXPECT_EQ(total, 3);
  world->SetMaxTicks(-1);
  EXPECT_EQ(Frame(world, 0.1f), 2);
}

TEST_F(SimWorldClockTest, AClockFrameBelowZeroOrNaNCountsAsZero) {
  SimWorld* world = World(0);
  // 0.02 is below 1.5 steps (0.05), so the cut in Advance cannot alter it and hide a wrong
  // addition.
  world->SetAccumulator(0.02f);
  world->Advance(-1.f);
  EXPECT_FLOAT_EQ(world->GetAccumulator(), 0.02f);
  world->Advance(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(world->GetAccumulator(), 0.02f);
}

// The services of a tick, in their places, as the stand-ins record them.
TEST_F(SimWorldClockTest, ATickCallsItsServicesInOrder) {
  SimServices::Set(SimServices::StandIns());
  StubLog::Clear();
  World(0)->CentreEntityPartition(vec3{0.f, 0.f, 0.f}, 72.f);
  World(0)->Step();
  std::vector<std::string> got;
  for (const String& line : StubLog::Lines()) got.push_back(line.CStr());
  const std::vector<std::string> expected = {
      "SimServices cutscenes world 0 h 0.033333",
      "SimServices updateSkeletons world 0 h 0.033333",
      "SimServices updateAttachments world 0 h 0.033333",
      "SimServices particles world 0 h 0.033333",
      "SimServices avoidanceBegin world 0 h 0.033333",
      "SimServices avoidanceEnd world 0 h 0.033333",
      "SimServices navigationBegin world 0 h 0.033333",
      "SimServices navigationPathJobs world 0 h 0.033333",
      "SimServices rulesTick world 0 h 0.033333",
      "SimServices navigationFinish world 0 h 0.033333",
      "SimServices navigationService world 0 h 0.033333",
  };
  // Comparing whole vectors also catches missing, repeated or additional calls, not just a wrong
  // order.
  EXPECT_EQ(got, expected);
  // World 2: no lockstep services, no physics, no grid.
  StubLog::Clear();
  World(2)->Step();
  got.clear();
  for (const String& line : StubLog::Lines()) got.push_back(line.CStr());
  const std::vector<std::string> world2 = {
      "SimServices updateSkeletons world 2 h 0.033333",
      "SimServices updateAttachments world 2 h 0.033333",
      "SimServices avoidanceBegin world 2 h 0.033333",
      "SimServices avoidanceEnd world 2 h 0.033333",
      "SimServices navigationBegin world 2 h 0.033333",
      "SimServices navigationPathJobs world 2 h 0.033333",
  };
  EXPECT_EQ(got, world2);
}

TEST_F(SimWorldClockTest, PhysicsIsOrderedRootsFirstWithChildrenBehindTheirParents) {
  // A (root), B (child of A, with a child), C (child of B), in every order.
  const char* orders[] = {"ABC", "ACB", "BAC", "BCA", "CAB", "CBA"};
  for (const char* order : orders) {
    SCOPED_TRACE(order);
    CoPhysics* parts[3];
    for (CoPhysics*& p : parts) {
      p = static_cast<CoPhysics*>(TestPhysics::StaticType()->Create());
      MakeEntity("Body")->AddComponent(p);
    }
    parts[1]->SetParent(parts[0], nullptr);
    parts[2]->SetParent(parts[1], nullptr);
    Array<Component*> group(kMem_Entity);
    // Each letter is an offset from 'A' into parts, so "BCA" adds parts 1, 2 and 0.
    for (const char* c = order; *c; ++c) group.Add(parts[*c - 'A']);
    SimWorld::OrderPhysicsByParent(group);
    ASSERT_EQ(group.Count(), 3u);
    EXPECT_EQ(group[0], parts[0]);
    // With the root already known to be first, this one comparison settles the full order A, B, C.
    EXPECT_LT(group.Find(parts[1]), group.Find(parts[2]));
    for (CoPhysics* p : parts) p->GetOwner()->Destroy();
    // Destroyed entities wait in a queue, so it is emptied before the next order builds its own
    // three.
    World()->FlushDeletedEntities();
  }
}

}  // namespace
