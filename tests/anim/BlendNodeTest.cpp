/*
 * Two small node types, a leaf that can hold an animation and a group that owns children, give the
 * abstract BlendNode enough behaviour to test. A leaf is bound to a skeleton, and its Advance then
 * registers it there when its weight is high enough, which the tests read back through the
 * skeleton's leaf list and breathe total. Other tests compare ids between nodes and clones, walk a
 * tree of nodes for its animations, and follow the delete listener as a node reference moves
 * between nodes.
 */
#include "anim/BlendNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "BlendTestClips.h"
#include "anim/Skeleton.h"

namespace {

// A leaf that registers as leaves do and may name an animation.
class TestLeaf : public BlendNode {
 public:
  explicit TestLeaf(RsHandle anim = kRsNullHandle) : BlendNode(kBNK_Animation) {
    m_anim.SetHandle(anim);
  }
  // The unnamed bool does nothing but tell this constructor apart from the copy constructor.
  // Handing the source to the base is what makes the new leaf report the source's id.
  TestLeaf(const TestLeaf& source, bool) : BlendNode(kBNK_Animation, source) {
    m_anim = source.m_anim;
    m_mirror = true;
  }
  // Yields the address of m_anim once, or nothing when the handle is null. The iterator points
  // into the leaf, so the leaf must outlive it; the caller deletes it.
  NodeIterator* CreateIterator() const override {
    struct Once : NodeIterator {
      const RsRef<AnimResource>* anim;
      const RsRef<AnimResource>* Next(const RsRef<AnimResource>** out) override {
        // The pointer is taken before it is cleared, so the next call returns null and writes null
        // to out as well.
        const RsRef<AnimResource>* r = anim;
        anim = nullptr;
        if (out) *out = r;
        return r;
      }
    };
    auto* it = new Once;
    it->anim = m_anim.IsNull() ? nullptr : &m_anim;
    return it;
  }
  BlendNode* CloneRemapped(const AnimMap*) const override { return new TestLeaf(*this, true); }
  bool CopyStateTo(const AnimMap*, BlendNode*) const override { return true; }
  bool Advance(float weight, float) override {
    // The weight is stored even when it is too low to register the leaf.
    m_weight = weight;
    if (weight > kBlendEpsilon) RegisterWithSkeleton(m_skeleton, this, m_priority, weight);
    return true;
  }
  bool PostEvents(uint8_t*) override { return false; }
  void ReleaseEvents() override {}

  RsRef<AnimResource> m_anim;
  float m_weight = 0.0f;
};

// Children in order; its iterator walks theirs.
class TestGroup : public BlendNode {
 public:
  TestGroup() : BlendNode(kBNK_Combinator) {}
  ~TestGroup() override {
    // The group owns its children, so they must come from new and belong to no other owner.
    for (BlendNode* child : m_children) delete child;
  }
  NodeIterator* CreateIterator() const override { return new NodeIterator_Children(m_children); }
  BlendNode* CloneRemapped(const AnimMap*) const override { return nullptr; }
  bool CopyStateTo(const AnimMap*, BlendNode*) const override { return false; }
  bool Advance(float, float) override { return true; }
  bool PostEvents(uint8_t*) override { return false; }
  void ReleaseEvents() override {}
  Array<BlendNode*> m_children{kMem_AnimRuntime};
};

TEST(BlendNodeTest, ANewNodeIsUnboundAtIdleWithNoPlaceInAStack) {
  TestLeaf leaf;
  EXPECT_EQ(leaf.GetKind(), kBNK_Animation);
  EXPECT_EQ(leaf.GetSkeleton(), nullptr);
  EXPECT_EQ(leaf.m_priority, kAP_Idle);
  EXPECT_EQ(leaf.m_layerIndex, 0xFFFF);
  EXPECT_EQ(leaf.m_entryIndex, 0xFFFF);
  EXPECT_EQ(leaf.m_stopMotionRate, 0.0f);
  EXPECT_FALSE(leaf.m_notifySkipped || leaf.m_mirror);
  EXPECT_EQ(leaf.m_deleteListener, nullptr);
  EXPECT_EQ(leaf.m_completeListener, nullptr);
  // Base behaviours of the optional operations.
  EXPECT_EQ(leaf.GetTime(), 0.0f);
  EXPECT_FALSE(leaf.HasTimeline());
  EXPECT_FALSE(leaf.ConsumeWeight(1.0f));
  EXPECT_FALSE(leaf.SyncFrom(leaf, 1.0f));
  EXPECT_EQ(leaf.CreateRemapped(nullptr, nullptr, 1.0f), nullptr);
  // Nodes come 16-byte aligned.
  std::unique_ptr<TestLeaf> heap(new TestLeaf);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.get()) % 16, 0u);
}

TEST(BlendNodeTest, OnlyWeightsAboveTheThresholdRegisterAndBreatheWeightsAddUp) {
  // The first two weights bracket kBlendEpsilon: 0.00001 must not exceed it and 0.0000101 must,
  // which pins both its value and the strict comparison.
  std::unique_ptr<Rig> rig = blend_test::MakeRig(1, {1});
  Skeleton skeleton(rig.get());
  TestLeaf low, high, breathe, other;
  for (TestLeaf* leaf : {&low, &high, &breathe, &other}) leaf->Bind(&skeleton);
  breathe.m_priority = kAP_Breathe;
  low.Advance(0.00001f, 0.1f);
  EXPECT_EQ(skeleton.Leaves().Count(), 0u);
  high.Advance(0.0000101f, 0.1f);
  breathe.Advance(0.25f, 0.1f);
  other.Advance(0.5f, 0.1f);  // not a breathe leaf: no part of the total
  ASSERT_EQ(skeleton.Leaves().Count(), 3u);
  EXPECT_EQ(skeleton.Leaves()[0], &high);
  EXPECT_EQ(skeleton.Leaves()[1], &breathe);
  EXPECT_EQ(skeleton.Leaves()[2], &other);
  EXPECT_EQ(skeleton.m_breatheTotal, 0.25f);
  // A second Advance in the same step registers the leaf again, so the total becomes 0.25 + 0.25
  // and the list grows to four. Both numbers are exact in binary, so plain equality holds.
  breathe.Advance(0.25f, 0.1f);
  EXPECT_EQ(skeleton.m_breatheTotal, 0.5f);
  // Unbound, a leaf has nowhere to register.
  high.Unbind();
  high.Advance(1.0f, 0.1f);
  // Three leaves plus the repeated breathe leaf make four; the unbound one added nothing.
  EXPECT_EQ(skeleton.Leaves().Count(), 4u);
}

TEST(BlendNodeTest, IdsAreConsecutiveAndAClonePairsWithItsSource) {
  TestLeaf a, b;
  EXPECT_EQ(b.GetId(), a.GetId() + 1);
  std::unique_ptr<BlendNode> clone(a.CloneRemapped(nullptr));
  EXPECT_EQ(clone->GetId(), a.GetId());
  EXPECT_TRUE(clone->m_mirror);
  // The clone drew an id too: the next node does not repeat b's.
  TestLeaf c;
  // With a at n and b at n + 1, the clone uses up n + 2 although it reports n, so c gets n + 3.
  EXPECT_EQ(c.GetId(), b.GetId() + 2);
  EXPECT_EQ(BlendNode::PeekNextId(), c.GetId() + 1);
}

TEST(BlendNodeTest, TheChildIteratorSkipsChildrenWithoutAnimations) {
  // The tree holds an empty leaf, a leaf with 0x21 and a nested group with 0x31, so the walk has
  // to pass over the first and descend into the last.
  TestGroup group;
  group.m_children.Add(new TestLeaf);
  group.m_children.Add(new TestLeaf(RsHandle(0x21)));
  auto* inner = new TestGroup;
  inner->m_children.Add(new TestLeaf(RsHandle(0x31)));
  group.m_children.Add(inner);
  std::unique_ptr<BlendNode::NodeIterator> it(group.CreateIterator());
  const RsRef<AnimResource>* out = nullptr;
  const RsRef<AnimResource>* first = it->Next(&out);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, out);
  EXPECT_EQ(first->GetHandle(), RsHandle(0x21));
  const RsRef<AnimResource>* second = it->Next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetHandle(), RsHandle(0x31));
  // Here out still holds the first result, so finding null in it shows that the end of the walk is
  // written out too.
  EXPECT_EQ(it->Next(&out), nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(it->Next(), nullptr);
  // A node without children yields nothing.
  std::unique_ptr<BlendNode::NodeIterator> none(TestGroup().CreateIterator());
  EXPECT_EQ(none->Next(), nullptr);
}

TEST(BlendNodeTest, ANodeRefForgetsItsNodeOnDeletionAndLetsGoWhenItGoes) {
  TestLeaf leaf, other;
  {
    // The inner scope ends the reference while both leaves are alive, so its destructor's effect
    // on leaf can be checked afterwards.
    BlendNodeRef<TestLeaf> ref(&leaf);
    EXPECT_EQ(leaf.m_deleteListener, &ref);
    EXPECT_EQ(ref.Get(), &leaf);
    ref.Set(&other);  // moving on unhooks the old node
    EXPECT_EQ(leaf.m_deleteListener, nullptr);
    EXPECT_EQ(other.m_deleteListener, &ref);
    // The deletion notice is delivered by hand, which empties the reference without destroying the
    // node.
    EXPECT_TRUE(ref.OnDelete(&other));
    EXPECT_FALSE(ref);
    ref.Set(&leaf);
  }
  EXPECT_EQ(leaf.m_deleteListener, nullptr);  // the ref's end unhooked it
}

}  // namespace
