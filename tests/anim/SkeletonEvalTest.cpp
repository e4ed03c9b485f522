// A skeleton's evaluation of its leaves, mirroring another's leaves, and the
// merge of leaf lists.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "BlendTestClips.h"
#include "anim/BlendNode.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/RigBuilder.h"
#include "anim/Skeleton.h"

namespace {

// Counts the leaves alive, made by either constructor, so a test can tell whether a mirror freed
// its copies.
int g_mirrorLeaves = 0;

// A timed leaf: syncs with a leaf of its id, remaps into a new one of that id,
// and fades by the weight it is asked to consume.
class TimedLeaf : public BlendNode {
 public:
  explicit TimedLeaf(int32_t priority, bool timed = true) : BlendNode(kBNK_Animation) {
    m_priority = priority;
    m_timed = timed;
    ++g_mirrorLeaves;
  }
  // The unused bool sets this apart from the copy constructor. The weight and timeline flag keep
  // their defaults instead of following the source.
  TimedLeaf(const TimedLeaf& source, bool) : BlendNode(kBNK_Animation, source) {
    m_priority = source.m_priority;
    m_mirror = true;
    ++g_mirrorLeaves;
  }
  ~TimedLeaf() override { --g_mirrorLeaves; }
  bool HasTimeline() const override { return m_timed; }
  // The count goes up on the source leaf, not on the copy, so a test can tell how often a new node
  // was made rather than synchronised.
  BlendNode* CreateRemapped(Skeleton* skeleton, const AnimMap*, float weight) override {
    auto* copy = new TimedLeaf(*this, true);
    copy->Bind(skeleton);
    copy->m_weight = weight;
    ++m_remaps;
    return copy;
  }
  // A leaf with another id is refused before anything changes.
  bool SyncFrom(const BlendNode& other, float weight) override {
    if (other.GetId() != GetId()) return false;
    m_weight = weight;
    return true;
  }
  // Answers true once the weight is used up. The comparison with the epsilon lets a remainder from
  // rounding count as zero: a weight of 1 reduced by 0.2 is finished at the fifth call.
  bool ConsumeWeight(float amount) override {
    m_weight -= amount;
    return m_weight <= kBlendEpsilon;
  }
  BlendNode* CloneRemapped(const AnimMap*) const override { return nullptr; }
  bool CopyStateTo(const AnimMap*, BlendNode*) const override { return false; }
  bool Advance(float, float) override { return true; }
  bool PostEvents(uint8_t*) override { return false; }
  void ReleaseEvents() override {}
  float m_weight = 1.0f;
  int m_remaps = 0;
  bool m_timed = true;
};

// Member order matters. The skeleton is built from the chain and so follows it, and the leaves
// come after the skeleton and the clip record they point to, so they are destroyed first. The
// mirroring tests build their own skeletons on the one-joint rig.
struct SkeletonEvalTest : ::testing::Test {
  std::unique_ptr<Rig> rig = blend_test::MakeRig(1, {1});
  // Evaluation of real playback leaves on a four-joint chain (levels 4 and 2):
  // every track holds translation (0, 2, 0), the bind pose (0, 1, 0).
  std::unique_ptr<Rig> chain = blend_test::MakeRig(4, {4, 2});
  Skeleton skeleton{chain.get()};
  std::unique_ptr<AnimResource> record = Clip(4);
  // Counts how often the skeleton reports a leaf as skipped, then lets the normal handling run.
  struct SkippedLeaf : BlendNode_Control {
    using BlendNode_Control::BlendNode_Control;
    int skipped = 0;
    void OnSkipped() override {
      ++skipped;
      BlendNode_Control::OnSkipped();
    }
  };
  // Leaves advanced with exact weights, highest priority first.
  std::vector<std::pair<std::unique_ptr<SkippedLeaf>, float>> leaves;

  static std::unique_ptr<AnimResource> Clip(uint32_t joints) {
    blend_test::ClipShape clip;
    clip.joints = joints;
    return blend_test::MakeClipRecord(clip);
  }
  // The fixture owns the node; the returned pointer holds until Reset, even when the vector grows.
  // Callers add leaves from the highest priority down, because Step advances them in this order.
  SkippedLeaf* Add(const AnimResource* r, int32_t priority, float weight) {
    auto node = std::make_unique<SkippedLeaf>(r, true, BlendNode_Control::RootMask(), 0u, false);
    node->m_notifySkipped = true;
    node->m_priority = priority;
    node->Bind(&skeleton);
    leaves.emplace_back(std::move(node), weight);
    return leaves.back().first.get();
  }
  // Last step's state is cleared first, then the leaves advance with their exact weights, and the
  // skeleton evaluates them last.
  void Step() {
    skeleton.ClearStep();
    skeleton.m_breatheTotal = 0.0f;
    for (auto& [node, weight] : leaves) node->Advance(weight, 0.1f);
    skeleton.Update(0.1f);
  }
  // The skeleton lets go of its raw leaf pointers before the leaves are destroyed.
  void Reset() {
    skeleton.ClearStep();
    leaves.clear();
  }
  float Y(uint32_t joint) { return skeleton.Pose().Locals()[joint].translation.y; }
  // Skeletons list these leaves by raw pointer, so the fixture keeps them alive until the test
  // ends.
  std::vector<std::unique_ptr<TimedLeaf>> owned;
  TimedLeaf* Leaf(int32_t priority, bool timed = true) {
    owned.push_back(std::make_unique<TimedLeaf>(priority, timed));
    return owned.back().get();
  }
  static std::vector<int32_t> Priorities(const Array<BlendNode*>& list) {
    std::vector<int32_t> out;
    for (const BlendNode* n : list) out.push_back(n->m_priority);
    return out;
  }
};

TEST_F(SkeletonEvalTest, MergedListsKeepDescendingPriorityOthersFirstAmongEquals) {
  Array<BlendNode*> target{kMem_AnimRuntime}, other{kMem_AnimRuntime};
  for (int32_t p : {7, 5, 2, 1}) target.Add(Leaf(p));
  for (int32_t p : {9, 5, 1, 0}) other.Add(Leaf(p));
  // Fetched before the merge, which moves the target's entries to new places.
  BlendNode* ownFive = target[1];
  BlendNode* otherFive = other[1];
  Skeleton::MergeLeaves(target, other);
  EXPECT_EQ(Priorities(target), (std::vector<int32_t>{9, 7, 5, 5, 2, 1, 1, 0}));
  EXPECT_EQ(target[2], otherFive);
  EXPECT_EQ(target[3], ownFive);
  Array<BlendNode*> empty{kMem_AnimRuntime};
  // The second merge also shows that the first left the other list intact.
  Skeleton::MergeLeaves(empty, other);
  EXPECT_EQ(Priorities(empty), (std::vector<int32_t>{9, 5, 1, 0}));
}

TEST_F(SkeletonEvalTest, APoseSourceKeepingItsIdsIsMirroredWithoutNewNodes) {
  Skeleton source(rig.get());
  TimedLeaf* walk = Leaf(kAP_Movement);
  TimedLeaf* look = Leaf(kAP_HeadLook, false);  // no timeline: not mirrored
  source.Leaves().Add(look);
  source.Leaves().Add(walk);
  {
    // The inner scope destroys the mirror, and with it the copies it still holds, before the
    // leaves are counted at the end.
    Skeleton mirror(rig.get());
    // One step of 0.1 s in a blend of 0.5 s gives a weight of 0.1 / 0.5 = 0.2.
    mirror.UpdatePoseSource(&source, nullptr, 0.1f, 0.5f);
    ASSERT_EQ(mirror.MirroredLeaves().Count(), 1u);
    BlendNode* copy = mirror.MirroredLeaves()[0];
    EXPECT_EQ(copy->GetId(), walk->GetId());
    EXPECT_FLOAT_EQ(mirror.MirrorBlendWeight(), 0.2f);
    EXPECT_FLOAT_EQ(static_cast<TimedLeaf*>(copy)->m_weight, 0.2f);
    EXPECT_EQ(mirror.Leaves().Count(), 1u);
    EXPECT_EQ(mirror.EventNodes().Count(), 1u);
    // Three more steps bring the weight to 4 * 0.2 = 0.8. The lists are emptied by hand, as these
    // skeletons run no full step that would do it.
    for (int i = 0; i < 3; ++i) {
      mirror.Leaves().Clear();
      mirror.EventNodes().Clear();
      mirror.UpdatePoseSource(&source, nullptr, 0.1f, 0.5f);
    }
    EXPECT_EQ(walk->m_remaps, 1);  // synchronised every step after the first
    EXPECT_EQ(mirror.MirroredLeaves()[0], copy);
    EXPECT_FLOAT_EQ(static_cast<TimedLeaf*>(copy)->m_weight, 0.8f);

    // The source gone with a blend of 0.5: the leaf fades over 0.5 s.
    mirror.StopMirroring(0.5f);
    // The leaf has moved from the mirrored list to the fading one and is still the same node.
    EXPECT_EQ(mirror.MirroredLeaves().Count(), 0u);
    ASSERT_EQ(mirror.FadingLeaves().Count(), 1u);
    // A full weight gives the fade a round length: 0.1 / 0.5 = 0.2 goes each step, so it takes
    // five. The blend time of 0 passed below does not shorten it.
    static_cast<TimedLeaf*>(copy)->m_weight = 1.0f;
    int steps = 0;
    while (mirror.FadingLeaves().Count() != 0 && steps < 20) {
      mirror.Leaves().Clear();
      mirror.UpdatePoseSource(nullptr, nullptr, 0.1f, 0.0f);
      ++steps;
    }
    EXPECT_EQ(steps, 5);
  }
  EXPECT_EQ(g_mirrorLeaves, 2);  // only the source's own
}

TEST_F(SkeletonEvalTest, TheSourcesBreathingReplacesTheSkeletonsOwn) {
  Skeleton source(rig.get());
  source.Leaves().Add(Leaf(kAP_Breathe));
  Skeleton mirror(rig.get());
  TimedLeaf* idle = Leaf(kAP_Idle);
  mirror.Leaves().Add(idle);
  // Two breathing leaves of its own, both of which must give way to the single one from the
  // source.
  mirror.Leaves().Add(Leaf(kAP_Breathe));
  mirror.Leaves().Add(Leaf(kAP_Breathe));
  mirror.UpdatePoseSource(&source, nullptr, 0.1f, 0.0f);
  ASSERT_EQ(mirror.Leaves().Count(), 2u);
  EXPECT_EQ(mirror.Leaves()[0], idle);
  // The flag is set on remapped copies, so it tells the source's breathing from the skeleton's
  // own.
  EXPECT_TRUE(mirror.Leaves()[1]->m_mirror);
  EXPECT_FLOAT_EQ(mirror.MirrorBlendWeight(), 1.0f);  // no blend time: at once
  // Without a source the mirrored leaves go at once.
  mirror.Leaves().Clear();
  mirror.UpdatePoseSource(nullptr, nullptr, 0.1f, 0.0f);
  EXPECT_EQ(mirror.MirroredLeaves().Count(), 0u);
  EXPECT_EQ(mirror.Leaves().Count(), 0u);
}

// What the leaves leave of a whole weight is filled from the bind pose. At 0.4 a joint gets 0.4 *
// 2 + 0.6 * 1 = 1.4, while the root, whose bind height is 0, gets 0.8.
TEST_F(SkeletonEvalTest, PartialWeightsAreFilledWithTheBindPose) {
  for (auto [weight, fill, y] : {std::tuple{1.0f, 0.0f, 2.0f}, std::tuple{0.4f, 0.6f, 1.4f}}) {
    Add(record.get(), kAP_Idle, weight);
    Step();
    EXPECT_NEAR(skeleton.LargestBindFill(), fill, 1e-6f);
    EXPECT_NEAR(Y(0), 2.0f * weight, 1e-5f);  // the root's bind pose is at 0
    for (uint32_t j = 0; j < 4; ++j) EXPECT_NEAR(skeleton.BindFillWeights()[j], fill, 1e-6f);
    for (uint32_t j = 1; j < 4; ++j) EXPECT_NEAR(Y(j), y, 1e-5f) << "joint " << j;
    Reset();
  }
}

// Steps one after another on one skeleton: each step's fill is its own, the
// joints a coarser level leaves out at zero, none left over from before.
TEST_F(SkeletonEvalTest, EachStepsBindFillReplacesTheLastOnes) {
  Add(record.get(), kAP_Idle, 1.0f);
  const struct {
    float weight;
    uint8_t level;
    float fill;  // of the evaluated joints
  } steps[] = {{0.4f, 0, 0.6f}, {0.4f, 1, 0.6f}, {1.0f, 0, 0.0f},
               {1.0f, 0, 0.0f}, {0.7f, 0, 0.3f}, {1.0f, 1, 0.0f}};
  for (const auto& step : steps) {
    // Changes the weight of the one leaf in place, so all steps run on the same node and skeleton.
    leaves[0].second = step.weight;
    skeleton.m_requestedLevel = step.level;
    Step();
    // Read after the step, because a requested level takes effect during the evaluation.
    const uint32_t n = skeleton.CurrentLevelJointCount();
    EXPECT_NEAR(skeleton.LargestBindFill(), step.fill, 1e-6f);
    for (uint32_t j = 0; j < 4; ++j)
      EXPECT_NEAR(skeleton.BindFillWeights()[j], j < n ? step.fill : 0.0f, 1e-6f)
          << "joint " << j << ", weight " << step.weight;
    // The last joint of the level is never the root, so its bind height is 1: a weight of 0.7
    // gives 1.4 + 0.3 = 1.7.
    EXPECT_NEAR(Y(n - 1), 2.0f * step.weight + step.fill, 1e-5f);
  }
  Reset();
}

TEST_F(SkeletonEvalTest, BreatheLeavesScaleUpToAWholeAndLowerLeavesAreSkipped) {
  // Two breathing leaves of 0.25 sum to 0.5 and are scaled up to a whole: 0.25 / 0.5 = 0.5 each,
  // with nothing left for the bind pose.
  Add(record.get(), kAP_Breathe, 0.25f);
  Add(record.get(), kAP_Breathe, 0.25f);
  Step();
  ASSERT_EQ(skeleton.SampleJobs().Count(), 2u);
  EXPECT_FLOAT_EQ(skeleton.SampleJobs()[0].trackWeights[0], 0.5f);
  EXPECT_FLOAT_EQ(skeleton.SampleJobs()[1].trackWeights[0], 0.5f);
  EXPECT_FLOAT_EQ(skeleton.LargestBindFill(), 0.0f);
  Reset();
  // A full weight at the top leaves nothing for lower priorities, so those leaves are not sampled
  // and are each told once that they were skipped.
  SkippedLeaf* top = Add(record.get(), kAP_Gesture, 1.0f);
  SkippedLeaf* low = Add(record.get(), kAP_Idle, 1.0f);
  SkippedLeaf* lower = Add(record.get(), kAP_AnimSimulation, 1.0f);
  Step();
  EXPECT_EQ(skeleton.SampleJobs().Count(), 1u);
  EXPECT_EQ(skeleton.Params().contributing, 1);
  EXPECT_EQ(top->skipped, 0);
  EXPECT_EQ(low->skipped, 1);
  EXPECT_EQ(lower->skipped, 1);
  Reset();
}

TEST_F(SkeletonEvalTest, ALevelChangeAppliesAtTheNextEvaluationAndReenteringJointsStartAfresh) {
  Add(record.get(), kAP_Idle, 0.4f);
  skeleton.m_requestedLevel = 1;
  Step();
  EXPECT_EQ(skeleton.m_currentLevel, 1);
  EXPECT_EQ(skeleton.Params().levelJoints, 2);
  skeleton.Pose().Locals()[3].translation.y = 50.0f;  // left over from long ago
  skeleton.m_requestedLevel = 0;
  EXPECT_EQ(skeleton.CurrentLevelJointCount(), 2u);  // not before the evaluation
  Step();
  EXPECT_EQ(skeleton.CurrentLevelJointCount(), 4u);
  // 0.4 * 2 + 0.6 * 1 = 1.4 again, so none of the stale 50 was blended in.
  EXPECT_NEAR(Y(3), 1.4f, 1e-5f);
  // A level past the rig's is its coarsest.
  skeleton.m_requestedLevel = 7;
  Step();
  EXPECT_EQ(skeleton.m_currentLevel, 1);
  Reset();
}

TEST_F(SkeletonEvalTest, AnEmptyStepGivesTheBindPoseAndNoRootMotion) {
  Step();
  // Starts at joint 1 because the root's bind height is 0, not 1.
  for (uint32_t j = 1; j < 4; ++j) EXPECT_FLOAT_EQ(Y(j), 1.0f);
  EXPECT_EQ(skeleton.RootMotionFlags(), 0);
  EXPECT_FLOAT_EQ(skeleton.m_rootDelta.rotation.w, 1.0f);
}

TEST_F(SkeletonEvalTest, RootMotionFollowsTheHighestLeafThroughAWrap) {
  blend_test::ClipShape clip;
  clip.joints = 4;
  clip.rootMotion = true;
  auto moving = blend_test::MakeClipRecord(clip);
  // Declared after the clip and the skeleton, so the stack and its node go before what they point
  // to.
  BlendStack stack(&skeleton, 0.0f);
  auto* node = new BlendNode_Control(moving.get(), true, BlendNode_Control::RootMask(),
                                     BlendNode_Control::kRootTranslation, false);
  stack.AddNode(node, kAP_Idle, 0.0f, 0.0f);
  // From 0.95 a step of 0.1 s wraps to 0.05. The movement is 0.05 up to the end plus 0.05 from the
  // start, 0.1 in all; the plain difference of the two times would be -0.9.
  node->SetTime(0.95f);
  // Reset by hand, since this test updates through the stack instead of Step.
  skeleton.m_breatheTotal = 0.0f;
  stack.Update(nullptr, 0.1f);
  EXPECT_NEAR(skeleton.m_rootDelta.position.z, 0.1f, 1e-4f);
  EXPECT_NEAR(skeleton.Pose().Locals()[1].translation.y, 2.0f, 1e-5f);
  EXPECT_EQ(skeleton.RootMotionFlags(), 2);
  // Clears what the step gathered while the node still exists, before the stack is destroyed.
  skeleton.ClearStep();
}

}  // namespace
