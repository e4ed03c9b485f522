/*
 * Steps a clip-playing leaf through time and checks where it lands, what it tells its listener and
 * what sampling work it asks for. The fixture builds a clip record in memory and a node bound to a
 * shared skeleton. Advance moves the node's time and registers it, BuildSampleJob turns it into a
 * job while taking its claims out of the weight left per joint, and PostEvents fires the events
 * the step passed over. Leaves registered in a step stay on the skeleton until ClearStep, so tests
 * that go through several nodes clear it between them.
 */
#include "anim/BlendNode_Control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "BlendTestClips.h"
#include "anim/AnimEvent.h"
#include "anim/PoseKernels.h"
#include "anim/Skeleton.h"
#include "core/Log.h"

namespace {

using blend_test::ClipShape;

// Keeps the overshoot of each wrap it is asked about. Its answer decides the loop: true lets the
// clip wrap, false makes it play on past the loop's end.
struct Wraps : BlendNode_Control::LoopListener {
  bool answer = true;
  std::vector<float> overshoots;
  bool OnLoop(BlendNode_Control*, float overshoot, bool) override {
    overshoots.push_back(overshoot);
    return answer;
  }
};

struct BlendControlTest : ::testing::Test {
  // Four joints with two levels of detail: level 0 has all four, level 1 the first two.
  std::unique_ptr<Rig> rig = blend_test::MakeRig(4, {4, 2});
  Skeleton skeleton{rig.get()};

  // The loop bounds are in seconds and stay at -1 in tests that use no loop window.
  std::unique_ptr<AnimResource> Record(float duration, float loopStart = -1, float loopEnd = -1) {
    ClipShape clip;
    clip.duration = duration;
    clip.joints = 4;
    return blend_test::MakeClipRecord(clip, loopStart, loopEnd);
  }
  // Returns a node that is already bound, as Advance needs a skeleton to register with. The node
  // is built on a raw record pointer, so callers declare the record first and it is destroyed
  // last.
  std::unique_ptr<BlendNode_Control> Node(const AnimResource* r, bool looping) {
    auto node =
        std::make_unique<BlendNode_Control>(r, looping, BlendNode_Control::RootMask(), 0u, false);
    node->Bind(&skeleton);
    return node;
  }
};

TEST_F(BlendControlTest, ANonLoopingClipEndsInTheStepItReachesItsDuration) {
  auto r = Record(1.0f);
  // Steps of 0.4 would reach 0.4, 0.8 and 1.2 seconds; the third is held at the duration of 1.0.
  // Advance then returns false to say the clip is done, unless m_holdAtEnd keeps the node going.
  for (bool hold : {false, true}) {
    auto node = Node(r.get(), false);
    node->m_holdAtEnd = hold;
    std::vector<float> times;
    std::vector<bool> answers;
    for (int i = 0; i < 3; ++i) {
      answers.push_back(node->Advance(1.0f, 0.4f));
      times.push_back(node->Seconds());
    }
    EXPECT_FLOAT_EQ(times[0], 0.4f);
    EXPECT_FLOAT_EQ(times[1], 0.8f);
    EXPECT_FLOAT_EQ(times[2], 1.0f);
    EXPECT_TRUE(answers[0] && answers[1]);
    EXPECT_EQ(answers[2], hold);
    skeleton.ClearStep();
  }
}

TEST_F(BlendControlTest, LoopingWrapsTellTheListenerTheOvershoot) {
  auto r = Record(1.0f);
  auto node = Node(r.get(), true);
  Wraps wraps;
  node->m_loopListener = &wraps;
  node->m_rate = 2.0f;
  // SetTime takes a fraction of the clip, which equals seconds here because the clip lasts one
  // second.
  node->SetTime(0.9f);
  EXPECT_TRUE(node->Advance(1.0f, 0.125f));
  // The step covers 0.125 * 2 = 0.25 seconds of clip, so 0.9 goes to 1.15 and wraps to 0.15.
  EXPECT_NEAR(node->Seconds(), 0.15f, 1e-6f);
  EXPECT_EQ(node->LoopsThisStep(), 1);
  ASSERT_EQ(wraps.overshoots.size(), 1u);
  // The overshoot is given in step time rather than clip time, hence the division by the rate:
  // 0.15 / 2 = 0.075.
  EXPECT_NEAR(wraps.overshoots[0], 0.15f / 2.0f, 1e-6f);
}

TEST_F(BlendControlTest, AListenerThatStopsTheLoopLetsTheClipPlayOutAndComplete) {
  auto r = Record(1.0f);
  auto node = Node(r.get(), true);
  Wraps wraps;
  wraps.answer = false;
  node->m_loopListener = &wraps;
  node->SetTime(0.9f);
  // The step would reach 1.15. As the listener refuses the wrap, the time stops at 1.0, no loop is
  // counted, and m_looping is cleared so the node completes like a non-looping one.
  EXPECT_FALSE(node->Advance(1.0f, 0.25f));
  EXPECT_FLOAT_EQ(node->Seconds(), 1.0f);
  EXPECT_EQ(node->LoopsThisStep(), 0);
  EXPECT_FALSE(node->m_looping);
}

TEST_F(BlendControlTest, RateZeroStaysAndTimesClampToTheClip) {
  auto r = Record(2.0f);
  auto node = Node(r.get(), true);
  // On this two-second clip the fraction 0.25 means 0.5 seconds, while GetTime gives back the
  // fraction and Seconds the time.
  node->SetTime(0.25f);
  node->m_rate = 0.0f;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(node->Advance(1.0f, 1.0f));
  EXPECT_FLOAT_EQ(node->Seconds(), 0.5f);
  // A fraction above one is clamped to the end and does not wrap, even though the node loops.
  node->SetTime(1.5f);
  EXPECT_FLOAT_EQ(node->Seconds(), 2.0f);
  EXPECT_FLOAT_EQ(node->GetTime(), 1.0f);
}

TEST_F(BlendControlTest, TheLoopWindowRepeatsUntilTheListenerStopsIt) {
  // The window runs from 0.5 to 1.5 seconds, so each wrap takes one second off: 1.25 + 0.5 = 1.75
  // becomes 0.75. The later step from 0.75 also reaches 1.75 but stays there, because the listener
  // now says no.
  auto r = Record(2.0f, 0.5f, 1.5f);
  auto node = Node(r.get(), false);
  node->m_loopWindowActive = true;
  Wraps wraps;
  node->m_loopListener = &wraps;
  node->Advance(1.0f, 1.25f);  // intro and into the window
  EXPECT_FLOAT_EQ(node->Seconds(), 1.25f);
  node->Advance(1.0f, 0.5f);  // wraps once
  EXPECT_FLOAT_EQ(node->Seconds(), 0.75f);
  wraps.answer = false;
  node->Advance(1.0f, 1.0f);  // the second wrap is refused: the outro plays
  EXPECT_FLOAT_EQ(node->Seconds(), 1.75f);
  // A refused wrap is still put to the listener, so it counts here.
  EXPECT_EQ(wraps.overshoots.size(), 2u);
  // From 1.75 the step passes the two-second end, and the clip completes.
  EXPECT_FALSE(node->Advance(1.0f, 0.5f));
}

TEST_F(BlendControlTest, ManyWrapsInOneStepAreFoldedAndAShortWindowIsNone) {
  auto r = Record(1.0f);
  auto node = Node(r.get(), true);
  Wraps wraps;
  node->m_loopListener = &wraps;
  // One step now covers ten million seconds of a one-second clip. The listener hears of 64 wraps
  // and the rest are folded in one go, yet LoopsThisStep still counts them and the time ends
  // inside the clip.
  node->m_rate = 1.0e7f;
  EXPECT_TRUE(node->Advance(1.0f, 1.0f));
  EXPECT_EQ(wraps.overshoots.size(), 64u);
  EXPECT_GE(node->Seconds(), 0.0f);
  EXPECT_LT(node->Seconds(), 1.0f);
  EXPECT_GT(node->LoopsThisStep(), 1000000);

  // A window of about a millionth of a second would wrap a huge number of times per step, so it is
  // ignored.
  auto tiny = Record(1.0f, 0.5f, 0.500001f);
  auto windowed = Node(tiny.get(), false);
  windowed->m_loopWindowActive = true;
  windowed->Advance(1.0f, 0.75f);
  EXPECT_FLOAT_EQ(windowed->Seconds(), 0.75f);  // played through: no window
}

TEST_F(BlendControlTest, NonFiniteStepsAndTimesAreRefusedAndChangeNothing) {
  auto r = Record(1.0f);
  auto node = Node(r.get(), false);
  node->SetTime(0.5f);
  // Weight, step and rate are each made non-finite in turn. Every such Advance returns true, so
  // the node is not taken for finished, and it registers no leaf, which the count at the end
  // shows.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(node->Advance(nan, 0.1f));
  EXPECT_TRUE(node->Advance(1.0f, inf));
  node->m_rate = nan;
  EXPECT_TRUE(node->Advance(1.0f, 0.1f));
  node->m_rate = 1.0f;
  node->SetTime(inf);
  EXPECT_FLOAT_EQ(node->Seconds(), 0.5f);
  EXPECT_EQ(skeleton.Leaves().Count(), 0u);
}

TEST_F(BlendControlTest, StopMotionQuantisesTheSampleTime) {
  auto r = Record(1.0f);
  for (auto [time, sampled] : {std::pair{0.26f, 0.3f}, std::pair{0.24f, 0.2f}}) {
    auto node = Node(r.get(), false);
    // Ten samples a second put the sample times on a grid of 0.1 seconds, and the nearest point
    // wins: 0.26 goes up to 0.3 and 0.24 down to 0.2.
    node->m_stopMotionRate = 10.0f;
    node->SetTime(time);
    // A step of zero length sets the weight and registers the leaf without moving the time.
    node->Advance(1.0f, 0.0f);
    float remaining[5] = {1, 1, 1, 1, 1}, fill[4] = {};
    Array<SampleJob> jobs{kMem_AnimRuntime};
    Array<RootMotionJob> roots{kMem_AnimRuntime};
    BlendNode_Control::BuildSampleJob(node.get(), 1.0f, 0, remaining, fill, jobs, roots);
    ASSERT_EQ(jobs.Count(), 1u);
    EXPECT_NEAR(jobs[0].sampleTime, sampled, 1e-6f);
    skeleton.ClearStep();
  }
}

TEST_F(BlendControlTest, BindCountsPairsAndUnmappedJointsPerLevel) {
  // Three tracks on joints 0, 1 and 3: joint 2 takes the bind pose.
  ClipShape clip;
  clip.joints = 3;
  auto r = blend_test::MakeClipRecord(clip);
  // The third track is moved from joint 2 to joint 3. Level 0 then has three pairs and one joint
  // without a track; level 1 stops at joint 1 and is fully mapped.
  r->m_trackJoints[2] = 3;
  auto node = Node(r.get(), false);
  EXPECT_EQ(node->PairCount(0), 3u);
  EXPECT_EQ(node->UnmappedCount(0), 1u);
  EXPECT_EQ(node->PairCount(1), 2u);
  EXPECT_EQ(node->UnmappedCount(1), 0u);
  node->Advance(0.5f, 0.0f);
  float remaining[5] = {1, 1, 1, 1, 1}, fill[4] = {};
  Array<SampleJob> jobs{kMem_AnimRuntime};
  Array<RootMotionJob> roots{kMem_AnimRuntime};
  BlendNode_Control::BuildSampleJob(node.get(), 1.0f, 0, remaining, fill, jobs, roots);
  ASSERT_EQ(jobs.Count(), 1u);
  EXPECT_EQ(jobs[0].pairsAtLevel, 3);
  EXPECT_EQ(jobs[0].pairsAtCoarsest, 2);
  EXPECT_EQ(jobs[0].tracksToDecode, 3);
  // Joint 2 has no track, so its claim of 0.5 goes to the bind-pose fill, while joint 3 is sampled
  // and keeps 1 - 0.5 for nodes further down.
  EXPECT_FLOAT_EQ(fill[2], 0.5f);
  EXPECT_FLOAT_EQ(remaining[3], 0.5f);
  // A mask on joint 2 drives joint 2 and its descendant 3 only.
  BlendNode_Control masked(r.get(), false, Name("J2"), 0u, false);
  masked.Bind(&skeleton);
  EXPECT_EQ(masked.PairCount(0), 1u);
  EXPECT_EQ(masked.UnmappedCount(0), 1u);
  // A mask name the rig lacks leaves the node driving no joint; it does not fall back to the root.
  BlendNode_Control nowhere(r.get(), false, Name("Nope"), 0u, false);
  nowhere.Bind(&skeleton);
  EXPECT_EQ(nowhere.PairCount(0) + nowhere.UnmappedCount(0), 0u);
  skeleton.ClearStep();
}

// A job takes how its pairs run from its node, found when the node bound, for
// the level it samples, and samples to the bits of a job that leaves the
// evaluation to find out, in both built forms. Tracks on joints 0, 1 and 3 give
// pairs whose joints run at the coarse level only; tracks from joint 1, or a
// mask from it, pairs that start past the root.
TEST_F(BlendControlTest, PairRunsKnownAtTheBindSampleAsTheEvaluationFindsThem) {
  const struct {
    const char* mask;
    // Entry t is the joint that track t drives; just the first "tracks" entries are used.
    uint8_t trackJoints[4];
    uint32_t tracks;
  } kCases[] = {{nullptr, {0, 1, 3}, 3},
                {nullptr, {0, 1, 2, 3}, 4},
                {nullptr, {1, 2, 3}, 3},
                {"J1", {0, 1, 2, 3}, 4}};
  for (const auto& c : kCases) {
    ClipShape clip;
    clip.joints = c.tracks;
    auto r = blend_test::MakeClipRecord(clip);
    for (uint32_t t = 0; t < c.tracks; ++t) r->m_trackJoints[t] = c.trackJoints[t];
    BlendNode_Control node(r.get(), false, c.mask ? Name(c.mask) : BlendNode_Control::RootMask(),
                           0u, false);
    node.Bind(&skeleton);
    node.Advance(0.3f, 0.0f);
    for (uint32_t level = 0; level < 2; ++level) {
      const uint32_t n = rig->LevelCount(level);
      // BuildSampleJob lowers the remaining weights, so each level starts from fresh arrays.
      float remaining[5] = {1, 1, 1, 1, 1}, fill[4] = {};
      Array<SampleJob> jobs{kMem_AnimRuntime};
      Array<RootMotionJob> roots{kMem_AnimRuntime};
      BlendNode_Control::BuildSampleJob(&node, 0.75f, level, remaining, fill, jobs, roots);
      ASSERT_EQ(jobs.Count(), 1u);
      // Without this check a job lacking the flag would be compared with its own equal, and the
      // test would pass without proving anything.
      ASSERT_NE(jobs[0].pairRuns & kPairsKnown, 0);
      SampleJob unknown = jobs[0];
      // Clearing the field drops the known flag, so the evaluation has to work the runs out
      // itself; the rest of the job is identical.
      unknown.pairRuns = 0;
      for (int form = 0; form < 2; ++form) {
        pose_kernels::AllowAvx2(form == 1);
        JointTransform known[4], found[4];
        Skeleton::SampleAndAccumulate(known, n, n, n, rig->m_bindPose, nullptr, nullptr, 0,
                                      &jobs[0], 1);
        Skeleton::SampleAndAccumulate(found, n, n, n, rig->m_bindPose, nullptr, nullptr, 0,
                                      &unknown, 1);
        // A byte comparison is stricter than comparing floats: it also tells 0.0 from -0.0.
        EXPECT_EQ(memcmp(known, found, n * sizeof(JointTransform)), 0)
            << "tracks " << c.tracks << " from joint " << int(c.trackJoints[0]) << " mask "
            << (c.mask ? c.mask : "root") << " level " << level << " avx2 " << form;
      }
      // The switch outlives this test, so it is put back for those that follow.
      pose_kernels::AllowAvx2(true);
    }
  }
  skeleton.ClearStep();
}

// Each joint of the node claims the smaller of the weight and what is left (a
// NaN weight claims what is left), keeps the rest, and the largest claim above
// zero is the job's; joints outside the node keep theirs. Runs of six joints
// from the root and of four from joint 2, each claim checked to the bit.
TEST(BlendControlClaimTest, EachJointClaimsTheSmallerOfTheWeightAndWhatIsLeft) {
  // The fixture's rig has four joints, so this test builds its own with six.
  std::unique_ptr<Rig> rig = blend_test::MakeRig(6, {6});
  Skeleton skeleton{rig.get()};
  ClipShape shape;
  shape.joints = 6;
  auto r = blend_test::MakeClipRecord(shape);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With weight 0.4 and 0.2, 0, 1, 0.5, 0.1, 0.9 left, the claims are 0.2, 0, 0.4, 0.4, 0.1, 0.4
  // and the largest is 0.4. A weight of -0.5 claims -0.5, which raises what is left from 1 to 1.5.
  const struct {
    const char* mask;
    uint32_t first;
    float w;
    float left[6];
  } kCases[] = {
      {nullptr, 0, 0.3f, {1, 1, 1, 1, 1, 1}},
      {nullptr, 0, 0.4f, {0.2f, 0.0f, 1.0f, 0.5f, 0.1f, 0.9f}},
      {nullptr, 0, 2.0f, {1.0f, 0.25f, 0.0f, 1.0f, 0.75f, 0.5f}},
      {nullptr, 0, -0.5f, {1, 1, 1, 1, 1, 1}},
      {nullptr, 0, nan, {0.5f, 1.0f, 0.0f, 1.0f, 0.25f, 1.0f}},
      {nullptr, 0, 0.6f, {0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 0.0f}},
      {"J2", 2, 0.8f, {0.9f, 0.9f, 0.3f, 1.0f, 0.0f, 0.85f}},
  };
  for (const auto& c : kCases) {
    BlendNode_Control node(r.get(), false, c.mask ? Name(c.mask) : BlendNode_Control::RootMask(),
                           0u, false);
    node.Bind(&skeleton);
    float remaining[7], fill[6] = {};
    for (uint32_t j = 0; j < 6; ++j) remaining[j] = c.left[j];
    // One slot past the joints; it must still be 1 afterwards, so the claims have to stop at the
    // last joint.
    remaining[6] = 1.0f;
    Array<SampleJob> jobs{kMem_AnimRuntime};
    Array<RootMotionJob> roots{kMem_AnimRuntime};
    BlendNode_Control::BuildSampleJob(&node, c.w, 0, remaining, fill, jobs, roots);
    ASSERT_EQ(jobs.Count(), 1u);
    ASSERT_EQ(jobs[0].pairsAtLevel, 6 - c.first);
    float largest = 0.0f;
    for (uint32_t j = 0; j < 6; ++j) {
      if (j < c.first) {
        EXPECT_EQ(remaining[j], c.left[j]) << "joint " << j;
        continue;
      }
      // The order of the operands matters: a comparison with NaN is false, so a NaN weight selects
      // what is left. Written as left < w ? left : w, it would select the NaN.
      const float claimed = c.w < c.left[j] ? c.w : c.left[j];
      // Track weights are indexed by pair, not by joint: under the mask on J2, joint 2 is entry 0.
      EXPECT_EQ(jobs[0].trackWeights[j - c.first], claimed) << "joint " << j << " weight " << c.w;
      EXPECT_EQ(remaining[j], c.left[j] - claimed) << "joint " << j << " weight " << c.w;
      // The search starts at zero, so a negative claim never becomes the largest.
      if (claimed > largest) largest = claimed;
    }
    EXPECT_EQ(remaining[6], 1.0f);
    EXPECT_EQ(jobs[0].largestClaim, largest) << "weight " << c.w;
  }
}

TEST_F(BlendControlTest, EventsFireOnceOnTheirSideOfTheStep) {
  auto r = Record(1.0f);
  for (float t : {0.25f, 0.5f}) {
    AnimEventKey& key = *r->m_events.AddDefault();
    key.m_event = new AnimEvent_LoopWindow;
    key.m_time = t;
  }
  auto node = Node(r.get(), false);
  node->SetTime(0.25f);  // an event exactly at the previous time fires
  // A step fires events from its previous time up to but not including its current one: from 0.25
  // to 0.5 that is the first key alone. Leaving out the end keeps the key at 0.5 from firing
  // twice.
  node->Advance(1.0f, 0.25f);
  uint8_t claims[256] = {};
  EXPECT_TRUE(node->PostEvents(claims));
  EXPECT_EQ(node->ActiveEventCount(), 1u);
  // The one at 0.5 = the current time fires with the next step.
  node->Advance(1.0f, 0.1f);
  // A cleared array stands for a new step in which no joint is claimed yet. The call below marks
  // the node's joints in it, and the lower node is then given the same marks.
  uint8_t again[256] = {};
  node->PostEvents(again);
  // The count covers events still active, so the first is included along with the second.
  EXPECT_EQ(node->ActiveEventCount(), 2u);
  // A node below one that claimed every joint fires nothing.
  auto lower = Node(r.get(), false);
  lower->SetTime(0.2f);
  // This step runs from 0.2 to 0.6 and passes both keys, so the claims are the one reason nothing
  // fires.
  lower->Advance(1.0f, 0.4f);
  lower->PostEvents(again);
  EXPECT_EQ(lower->ActiveEventCount(), 0u);
  node->Unbind();
  EXPECT_EQ(node->ActiveEventCount(), 0u);
  skeleton.ClearStep();
}

TEST_F(BlendControlTest, RemappedCopiesKeepTheIdAndFollowTheSource) {
  auto r = Record(2.0f);
  auto node = Node(r.get(), true);
  node->SetTime(0.5f);
  node->Advance(0.8f, 0.1f);
  std::unique_ptr<BlendNode> copy(node->CreateRemapped(&skeleton, nullptr, 0.5f));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetId(), node->GetId());
  auto* c = static_cast<BlendNode_Control*>(copy.get());
  EXPECT_FLOAT_EQ(c->Seconds(), node->Seconds());
  // The copy takes the weight passed in, not the 0.8 its source was advanced with.
  EXPECT_FLOAT_EQ(c->Weight(), 0.5f);
  std::unique_ptr<BlendNode> clone(node->CloneRemapped(nullptr));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetId(), node->GetId());
  EXPECT_TRUE(clone->m_mirror);
  EXPECT_TRUE(node->CopyStateTo(nullptr, clone.get()));
  EXPECT_FLOAT_EQ(static_cast<BlendNode_Control*>(clone.get())->Seconds(), node->Seconds());
  BlendNode_Control other(r.get(), true, BlendNode_Control::RootMask(), 0u, false);
  // This node has the same clip and settings but its own id, so it is no copy of the source and
  // does not follow it.
  EXPECT_FALSE(other.SyncFrom(*node, 1.0f));
  copy->Unbind();
  skeleton.ClearStep();
}

}  // namespace
