/*
 * Checks how a blend stack weighs, fades, retires and mirrors its entries, using leaves that
 * record what the stack does to them. A test hands raw leaves to the stack, which owns them once
 * AddNode returns 0, then steps it and reads weights from both the entry and the leaf. A step
 * updates the stack first and delivers completions after. A global count of living leaves ties the
 * tests together: the fixture destroys the stack at the end and expects the count to be back at 0.
 */
#include "anim/BlendStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BlendTestClips.h"
#include "anim/Skeleton.h"

namespace {

// Counts the leaves alive, keeps the weight it was last advanced with, and
// finishes when told.
int g_alive = 0;
class StackLeaf : public BlendNode {
 public:
  StackLeaf() : BlendNode(kBNK_Animation) { ++g_alive; }
  // Clones count as alive too, because the destructor lowers the count for them as well. The
  // unused bool keeps this apart from the copy constructor.
  StackLeaf(const StackLeaf& source, bool) : BlendNode(kBNK_Animation, source) {
    ++g_alive;
    m_time = source.m_time;
  }
  ~StackLeaf() override { --g_alive; }
  BlendNode* CloneRemapped(const AnimMap*) const override { return new StackLeaf(*this, true); }
  // Copies the time even when it reports failure; the result is what tells the mirroring stack
  // whether the clone still fits its source.
  bool CopyStateTo(const AnimMap*, BlendNode* clone) const override {
    static_cast<StackLeaf*>(clone)->m_time = m_time;
    return m_copies;
  }
  // Returning false reports the node as finished, which starts its completion and blend-out.
  bool Advance(float weight, float) override {
    m_weight = weight;
    ++m_advances;
    return !m_finish;
  }
  bool PostEvents(uint8_t*) override { return false; }
  void ReleaseEvents() override { ++m_releases; }
  float m_weight = -1.0f;
  float m_time = 0.0f;
  int m_advances = 0;
  int m_releases = 0;
  bool m_finish = false;
  bool m_copies = true;
};

// Answers OnDelete as told and remembers who asked.
struct Keeper : BlendNode::DeleteListener, BlendNode::CompleteListener {
  bool answer = true;
  std::vector<BlendNode*> deleted, completed;
  // Returning true lets the stack delete the node, false leaves it to the listener. Both pointers
  // are cleared because a keeper is local to its test body and is gone before TearDown destroys
  // the stack.
  bool OnDelete(BlendNode* node) override {
    deleted.push_back(node);
    node->m_deleteListener = nullptr;
    node->m_completeListener = nullptr;
    return answer;
  }
  void OnComplete(BlendNode* node) override { completed.push_back(node); }
};

struct BlendStackTest : ::testing::Test {
  std::unique_ptr<Rig> rig = blend_test::MakeRig(1, {1});
  Skeleton skeleton{rig.get()};
  std::unique_ptr<BlendStack> stack = std::make_unique<BlendStack>(&skeleton, 0.0f);
  void TearDown() override {
    stack.reset();
    EXPECT_EQ(g_alive, 0);
  }
  // Looks the entry up afresh on each call, so the node must still be in the stack; after a step
  // that deletes it, check the counts instead.
  BlendStack::Entry& EntryOf(BlendNode* node) {
    uint32_t l = 0, i = 0;
    EXPECT_TRUE(stack->FindNode(node, &l, &i));
    return stack->GetLayer(int32_t(l))->entries[i];
  }
  // Tests that look at the state between the two calls use Update and DeliverCompletions
  // themselves.
  void Step(float dt) {
    stack->Update(dt);
    stack->DeliverCompletions();
  }
};

TEST_F(BlendStackTest, BlendInTimesSetTheStartingWeightAndRate) {
  auto* now = new StackLeaf;
  auto* soon = new StackLeaf;
  ASSERT_EQ(stack->AddNode(now, kAP_Idle, 0.0f, 0.3f), 0);
  ASSERT_EQ(stack->AddNode(soon, kAP_Gesture, 0.2f, 0.3f), 0);
  EXPECT_EQ(now->GetSkeleton(), &skeleton);
  EXPECT_EQ(now->m_priority, kAP_Idle);
  // The layer count reaches up to the highest priority used, not the number of layers that hold
  // nodes.
  EXPECT_EQ(stack->LayerCount(), uint32_t(kAP_Gesture + 1));
  EXPECT_EQ(EntryOf(now).weight, 1.0f);
  EXPECT_EQ(EntryOf(now).fadeRate, 1.0f);
  EXPECT_EQ(EntryOf(soon).weight, 0.0f);
  // The rate is one over the blend-in time: 1 / 0.2 = 5 per second, so a step of 0.1 s brings the
  // weight to 0.5.
  EXPECT_FLOAT_EQ(EntryOf(soon).fadeRate, 5.0f);
  Step(0.1f);
  EXPECT_FLOAT_EQ(EntryOf(soon).weight, 0.5f);
  EXPECT_FLOAT_EQ(EntryOf(soon).effectiveWeight, 0.5f);
  EXPECT_FLOAT_EQ(soon->m_weight, 0.5f);
  // A half-weight entry in a higher layer does not lower the weight given to this one; only
  // entries sharing a layer cover each other.
  EXPECT_FLOAT_EQ(now->m_weight, 1.0f);
  // Both post events: the top layer first.
  ASSERT_EQ(skeleton.EventNodes().Count(), 2u);
  EXPECT_EQ(skeleton.EventNodes()[0], soon);
  // An initial weight wins over the blend-in time and is clamped.
  auto* given = new StackLeaf;
  stack->AddNode(given, kAP_Turn, 0.2f, 0.3f, 7.0f);
  EXPECT_EQ(EntryOf(given).weight, 1.0f);
}

TEST_F(BlendStackTest, TheNewerEntryCoversFirstAndRetiresTheOlderOnceFull) {
  Keeper keeper;
  auto* older = new StackLeaf;
  auto* newer = new StackLeaf;
  older->m_deleteListener = &keeper;
  stack->AddNode(older, kAP_Idle, 0.0f, 0.3f);
  // Starts at 0.5 and rises at 5 per second. The older entry gets what the newer leaves, 1 - 0.5 =
  // 0.5, and nothing once the newer is full after 0.1 s.
  stack->AddNode(newer, kAP_Idle, 0.2f, 0.3f, 0.5f);
  Step(0.0f);
  EXPECT_FLOAT_EQ(newer->m_weight, 0.5f);
  EXPECT_FLOAT_EQ(older->m_weight, 0.5f);
  Step(0.1f);  // the newer reaches 1: the older goes in the same step
  EXPECT_FLOAT_EQ(newer->m_weight, 1.0f);
  // The older leaf is already deleted here, so its pointer may be compared but not followed.
  EXPECT_EQ(keeper.deleted, std::vector<BlendNode*>{older});
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(stack->GetLayer(kAP_Idle)->entries.Count(), 1u);
}

TEST_F(BlendStackTest, RemovingFadesOutOrDeletesAtOnce) {
  auto* quick = new StackLeaf;
  auto* slow = new StackLeaf;
  stack->AddNode(quick, kAP_Idle, 0.0f, 0.3f);
  stack->AddNode(slow, kAP_Gesture, 0.0f, 0.3f);
  // A fade time this close to zero counts as none: the node is gone before any step.
  stack->RemoveNode(quick, 0.00001f);
  EXPECT_EQ(g_alive, 1);
  // Fading over 0.5 s takes 0.2 off per 0.1 s step: 0.8 after the first, 0.2 after the fourth, and
  // deletion on the fifth.
  stack->RemoveNode(slow, 0.5f);
  Step(0.1f);
  EXPECT_FLOAT_EQ(EntryOf(slow).weight, 0.8f);
  EXPECT_EQ(slow->m_releases, 1);  // fading out: it hands its events back
  for (int i = 0; i < 3; ++i) Step(0.1f);
  EXPECT_NEAR(EntryOf(slow).weight, 0.2f, 1e-5f);
  Step(0.1f);
  EXPECT_EQ(g_alive, 0);
}

TEST_F(BlendStackTest, AHeldFadeKeepsTheEntryAndCanBringItBack) {
  auto* node = new StackLeaf;
  stack->AddNode(node, kAP_Idle, 0.0f, 0.3f);
  EXPECT_TRUE(stack->FadeNode(node, 0.5f, -1.0f));
  // Eight steps of 0.2 would take off 1.6, but the weight stops at 0 and the held entry stays,
  // unlike one faded by RemoveNode.
  for (int i = 0; i < 8; ++i) Step(0.1f);
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(EntryOf(node).weight, 0.0f);
  EXPECT_TRUE(EntryOf(node).held);
  EXPECT_TRUE(stack->FadeNode(node, 0.5f, 1.0f));
  Step(0.25f);
  EXPECT_FLOAT_EQ(EntryOf(node).weight, 0.5f);
  // Time 0 with direction -1: 0 at once, rate -1.
  EXPECT_TRUE(stack->FadeNode(node, 0.0f, -1.0f));
  EXPECT_EQ(EntryOf(node).weight, 0.0f);
  EXPECT_EQ(EntryOf(node).fadeRate, -1.0f);
  StackLeaf stranger;
  EXPECT_FALSE(stack->FadeNode(&stranger, 0.5f, 1.0f));
  EXPECT_EQ(stack->GetNodeWeight(&stranger), 0.0f);
}

TEST_F(BlendStackTest, FinishedNodesCompleteThenFadeWithTheirBlendOut) {
  Keeper keeper;
  auto* node = new StackLeaf;
  node->m_completeListener = &keeper;
  stack->AddNode(node, kAP_Idle, 0.0f, 0.2f);
  node->m_finish = true;
  // Only Update is called, so that the queued completion can be seen before it is delivered. The
  // weight is still 1 after this step; the fade begins with the next one, at 1 / 0.2 = 5 per
  // second.
  stack->Update(0.1f);
  EXPECT_EQ(stack->PendingCompletions(), 1);
  EXPECT_TRUE(keeper.completed.empty());  // told on the simulation thread
  stack->DeliverCompletions();
  EXPECT_EQ(keeper.completed, std::vector<BlendNode*>{node});
  EXPECT_EQ(stack->PendingCompletions(), 0);
  Step(0.1f);
  EXPECT_FLOAT_EQ(EntryOf(node).weight, 0.5f);
  EXPECT_EQ(keeper.completed.size(), 1u);  // told once, not again while fading
  Step(0.1f);
  EXPECT_EQ(g_alive, 0);
}

TEST_F(BlendStackTest, ADeleteListenerMayTakeTheNodeOver) {
  Keeper keeper;
  keeper.answer = false;
  auto* node = new StackLeaf;
  node->m_deleteListener = &keeper;
  stack->AddNode(node, kAP_Idle, 0.0f, 0.0f);
  stack->RemoveNode(node);
  EXPECT_EQ(keeper.deleted, std::vector<BlendNode*>{node});
  EXPECT_EQ(node->GetSkeleton(), nullptr);
  uint32_t l, i;
  EXPECT_FALSE(stack->FindNode(node, &l, &i));
  Step(0.1f);
  EXPECT_EQ(node->m_advances, 0);
  // The listener answered false, so the stack let go of the node without deleting it; TearDown's
  // count would be off by one otherwise.
  delete node;
}

TEST_F(BlendStackTest, BadValuesAreRefusedAndLeaveTheNodeWithTheCaller) {
  auto* node = new StackLeaf;
  EXPECT_EQ(stack->AddNode(node, 26, 0.0f, 0.0f), -1);
  EXPECT_EQ(stack->AddNode(node, -1, 0.0f, 0.0f), -1);
  EXPECT_EQ(stack->AddNode(node, kAP_Idle, std::nanf(""), 0.0f), -1);
  EXPECT_EQ(stack->AddNode(node, kAP_Idle, 0.0f, INFINITY), -1);
  EXPECT_EQ(stack->AddNode(node, kAP_Idle, 0.0f, 0.0f, std::nanf("")), -1);
  // A refused node is left untouched, which is why the same one can be added just below.
  EXPECT_EQ(node->GetSkeleton(), nullptr);
  ASSERT_EQ(stack->AddNode(node, kAP_Idle, 0.0f, 0.0f), 0);
  EXPECT_FALSE(stack->FadeNode(node, std::nanf(""), 1.0f));
  // A step time that is not a number advances nothing.
  stack->Update(std::nanf(""));
  EXPECT_EQ(node->m_advances, 0);
}

TEST_F(BlendStackTest, AMirroredLayerKeepsItsClonesWhileIdsMatch) {
  // Local to the test, so it is destroyed with its two leaves before TearDown counts.
  BlendStack master(&skeleton, 0.0f);
  auto* a = new StackLeaf;
  auto* b = new StackLeaf;
  master.AddNode(a, kAP_Idle, 0.0f, 0.3f);
  master.AddNode(b, kAP_Idle, 0.2f, 0.3f);
  a->m_time = 0.4f;
  stack->MirrorFrom(kAP_Idle, master.GetLayer(kAP_Idle), nullptr);
  BlendStack::Layer* mirror = stack->GetLayer(kAP_Idle);
  ASSERT_EQ(mirror->entries.Count(), 2u);
  BlendNode* first = mirror->entries[0].node;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetId(), a->GetId());
  EXPECT_TRUE(first->m_mirror);
  EXPECT_EQ(static_cast<StackLeaf*>(first)->m_time, 0.4f);
  EXPECT_FLOAT_EQ(mirror->entries[1].fadeRate, 5.0f);
  a->m_time = 0.5f;
  stack->MirrorFrom(kAP_Idle, master.GetLayer(kAP_Idle), nullptr);
  EXPECT_EQ(mirror->entries[0].node, first);  // synchronised, not made again
  EXPECT_EQ(static_cast<StackLeaf*>(first)->m_time, 0.5f);
  // A source that no longer matches its clone: a fresh clone is tried, then none.
  b->m_copies = false;
  stack->MirrorFrom(kAP_Idle, master.GetLayer(kAP_Idle), nullptr);
  EXPECT_EQ(mirror->entries[1].node, nullptr);
  // The source gone: the mirrored layer empties.
  stack->MirrorFrom(kAP_Idle, nullptr, nullptr);
  EXPECT_EQ(mirror->entries.Count(), 0u);
  // Only the two sources are left; the clones went with the mirrored entries.
  EXPECT_EQ(g_alive, 2);
}

}  // namespace
