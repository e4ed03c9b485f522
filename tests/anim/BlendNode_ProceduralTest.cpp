// Procedural leaves' claims and blend factors, and the pose leaf's capture.
#include "anim/BlendNode_Procedural.h"

#include <gtest/gtest.h>

#include <memory>

#include "BlendTestClips.h"
#include "anim/BlendNode_Pose.h"
#include "anim/BlendStack.h"
#include "anim/Skeleton.h"

namespace {

// Claims and records its blend factors; changes nothing.
class Probe : public BlendNode_Procedural {
 public:
  // The joints are just stored here; they reach the base class in Bind.
  explicit Probe(std::initializer_list<uint8_t> joints) {
    for (uint8_t j : joints) m_list.push_back(j);
  }
  // Passes joint indices straight to SetJoints, with no lookup by name, so a test controls exactly
  // which joints are claimed and in what order they are listed.
  void Bind(Skeleton* skeleton) override {
    m_skeleton = skeleton;
    SetJoints(m_list.data(), uint32_t(m_list.size()));
  }
  void Apply(float* totals, Skeleton&) override {
    // Factors are recorded in the order of the joint list, one per joint for each call.
    for (uint32_t i = 0; i < m_jointCount; ++i) factors.push_back(BlendFactor(totals, i));
    order.push_back(this);
  }
  std::vector<uint8_t> m_list;
  std::vector<float> factors;
  // Shared by all probes, so that it shows the order between them. The fixture clears it after
  // each test; otherwise the next test would count old entries.
  static inline std::vector<const Probe*> order;
};

struct BlendProceduralTest : ::testing::Test {
  std::unique_ptr<Rig> rig = blend_test::MakeRig(8, {8, 4}, true);
  Skeleton skeleton{rig.get()};
  void Step(BlendStack& stack) {
    skeleton.m_breatheTotal = 0.0f;
    stack.Update(nullptr, 0.1f);
  }
  void TearDown() override { Probe::order.clear(); }
};

// The weights a step leaves are its own: none left over from an earlier step,
// with or without a procedural leaf in between (none applied here).
TEST_F(BlendProceduralTest, EachStepStartsFromClearedWeights) {
  Probe probe({2, 5});
  probe.Bind(&skeleton);
  // Two steps without the leaf show that its weights go away, and two with it in a row show that
  // they do not add up: the claim stays 0.5 and does not become 1.0.
  const struct {
    bool leaf;
    float claimed;
  } steps[] = {{true, 0.5f}, {false, 0.0f}, {false, 0.0f}, {true, 0.5f}, {true, 0.5f}};
  for (const auto& step : steps) {
    skeleton.ClearStep();
    skeleton.m_breatheTotal = 0.0f;
    if (step.leaf) probe.Advance(0.5f, 0.0f);  // registers the leaf
    skeleton.Update(0.1f);
    for (uint32_t j = 0; j < 8; ++j)
      EXPECT_FLOAT_EQ(skeleton.ProceduralWeights()[j], j == 2 || j == 5 ? step.claimed : 0.0f)
          << "joint " << j;
  }
  skeleton.ClearStep();
}

TEST_F(BlendProceduralTest, FactorsLeaveEachNodeItsClaimedShare) {
  BlendStack stack(&skeleton, 0.0f);
  auto* b = new Probe({2});
  auto* a = new Probe({2});
  stack.AddNode(b, kAP_Gesture, 0.0f, 0.0f, 0.5f);  // claims first
  stack.AddNode(a, kAP_Idle, 0.0f, 0.0f, 0.3f);
  // Effective weights are smoothed: set them so the claims are 0.5 and 0.3.
  Step(stack);
  EXPECT_FLOAT_EQ(b->ClaimAt(0), b->Weight());
  EXPECT_TRUE(skeleton.ApplyProceduralNodes());
  // The nodes were applied by the call before, so a second call in the same step has nothing to
  // do.
  EXPECT_FALSE(skeleton.ApplyProceduralNodes());
  skeleton.ClearStep();
  // The arithmetic itself, with claims 0.3 (A, applied first) and 0.5 (B).
  float totals[8] = {0, 0, 0.8f};
  Probe pa({2}), pb({2});
  pa.Bind(&skeleton);
  pb.Bind(&skeleton);
  const float remaining[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  float claimed[8] = {};
  pa.Advance(0.3f, 0.0f);
  pb.Advance(0.5f, 0.0f);
  // Drops the registrations made by Advance, as the claims are made by hand below.
  skeleton.ClearStep();
  EXPECT_TRUE(BlendNode_Procedural::ClaimWeights(&pa, claimed, 1.0f, 8, remaining));
  EXPECT_TRUE(BlendNode_Procedural::ClaimWeights(&pb, claimed, 1.0f, 8, remaining));
  EXPECT_FLOAT_EQ(claimed[2], 0.8f);
  // The factors fit claim / (1 - claims still to be applied): 0.3 / (1 - 0.5) = 0.6, then 0.5 / 1
  // = 0.5. Blending the second over the first leaves A 0.6 * 0.5 = 0.3, B 0.5 and the pose beneath
  // 0.2. The calls share totals and must follow the order of application.
  EXPECT_NEAR(pa.BlendFactor(totals, 0), 0.6f, 1e-6f);
  EXPECT_NEAR(pb.BlendFactor(totals, 0), 0.5f, 1e-6f);
  // One node claiming 0.6 alone.
  float alone[8] = {0, 0, 0.6f};
  Probe pc({2});
  pc.Bind(&skeleton);
  pc.Advance(0.6f, 0.0f);
  skeleton.ClearStep();
  // Claims go to a separate array so that the hand-written total stays at 0.6.
  float none[8] = {};
  BlendNode_Procedural::ClaimWeights(&pc, none, 1.0f, 8, remaining);
  EXPECT_NEAR(pc.BlendFactor(alone, 0), 0.6f, 1e-6f);
}

TEST_F(BlendProceduralTest, ClaimsRespectWhatSampledLeavesLeftAndTheLevel) {
  Probe p({3, 6});
  p.Bind(&skeleton);
  p.Advance(1.0f, 0.0f);
  skeleton.ClearStep();
  float totals[8] = {};
  const float remaining[9] = {1, 1, 1, 0, 1, 1, 1, 1, 1};
  // Only joints below 4 count at this level. The result is true although both claims are zero,
  // because joint 3 lies within the level; the node with joint 6 alone gets false.
  EXPECT_TRUE(BlendNode_Procedural::ClaimWeights(&p, totals, 1.0f, 4, remaining));
  EXPECT_FLOAT_EQ(p.ClaimAt(0), 0.0f);  // fully claimed by an animation
  EXPECT_FLOAT_EQ(p.ClaimAt(1), 0.0f);  // beyond the level
  Probe high({6});
  high.Bind(&skeleton);
  EXPECT_FALSE(BlendNode_Procedural::ClaimWeights(&high, totals, 1.0f, 4, remaining));
}

TEST_F(BlendProceduralTest, TheLowestJointOrdersApplication) {
  BlendStack stack(&skeleton, 0.0f);
  auto* five = new Probe({5});
  auto* sevenThree = new Probe({7, 3});
  stack.AddNode(five, kAP_Gesture, 0.0f, 0.0f, 1.0f);
  stack.AddNode(sevenThree, kAP_Idle, 0.0f, 0.0f, 1.0f);
  // The key is the lowest joint whatever the list order, so this node goes before the one on joint
  // 5 despite that one's gesture priority.
  EXPECT_EQ(sevenThree->OrderKey(), 3);
  Step(stack);
  skeleton.ApplyProceduralNodes();
  ASSERT_EQ(Probe::order.size(), 2u);
  EXPECT_EQ(Probe::order[0], sevenThree);
  EXPECT_EQ(Probe::order[1], five);
  skeleton.ClearStep();
}

TEST_F(BlendProceduralTest, APoseCapturesTheCurrentLevelAndReplaysIt) {
  std::unique_ptr<Rig> big = blend_test::MakeRig(30, {30, 20, 5});
  Skeleton s(big.get());
  s.m_requestedLevel = 1;
  BlendStack stack(&s, 0.0f);
  stack.Update(nullptr, 0.0f);  // the level takes effect
  s.ClearStep();
  // Written before the node is added, because the pose is captured at that point.
  s.Pose().Locals()[4].translation.y = 7.0f;
  auto* pose = new BlendNode_Pose;
  stack.AddNode(pose, kAP_Idle, 0.0f, 0.0f);
  EXPECT_EQ(pose->CapturedCount(), 20u);
  // Overwrites the captured value, so a 7 after the update can only come from the replay.
  s.Pose().Locals()[4].translation.y = 0.0f;
  stack.Update(nullptr, 0.1f);
  EXPECT_FLOAT_EQ(s.Pose().Locals()[4].translation.y, 7.0f);
  uint8_t claims[256] = {};
  EXPECT_TRUE(pose->PostEvents(claims));
  EXPECT_EQ(claims[4], 1);
  s.ClearStep();
}

TEST_F(BlendProceduralTest, AdjustAddsOffsetsInTheJointsFrame) {
  // The second name is not in the rig and must not disturb the first.
  Name names[2] = {Name("J2"), Name("Nope")};
  BlendStack stack(&skeleton, 0.0f);
  auto* adjust = new BlendNode_Adjust(4, names, 2);
  stack.AddNode(adjust, kAP_Gesture, 0.0f, 0.0f);
  adjust->SetAdjustment({{0, 0.5f, 0}, {0, 0, 0, 1}}, Name("J2"));
  Step(stack);
  skeleton.ApplyProceduralNodes();
  // The offset of 0.5 is added to the joint's local height of 1 and does not replace it.
  EXPECT_FLOAT_EQ(skeleton.Pose().GetLocalTransform(2).translation.y, 1.5f);
  skeleton.ClearStep();
}

TEST_F(BlendProceduralTest, ManualSetsModelTransformsAndKeepsOnlyTheNamesGiven) {
  Name one[1] = {Name("J3")};
  BlendNode_Manual single(one, 1);
  EXPECT_EQ(single.RecordCount(), 1u);
  BlendStack stack(&skeleton, 0.0f);
  auto* manual = new BlendNode_Manual(one, 1);
  stack.AddNode(manual, kAP_Gesture, 0.0f, 0.0f);
  manual->SetJointTransform({{4, 5, 6}, {0, 0, 0, 1}}, Name("J3"));
  Step(stack);
  skeleton.ApplyProceduralNodes();
  // The transform was given in model space, so it reads back as set, without the parents' offsets
  // on top.
  const JointTransform& model = skeleton.Pose().GetModelTransform(3);
  EXPECT_FLOAT_EQ(model.translation.x, 4.0f);
  EXPECT_FLOAT_EQ(model.translation.z, 6.0f);
  skeleton.ClearStep();
}

}  // namespace
