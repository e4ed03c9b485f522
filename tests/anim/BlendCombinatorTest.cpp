/*
 * Checks how combinator nodes share weight, time, events and skeleton binding among their
 * children, and how mirrors of them are made and kept up to date. Weights are multiplied on the
 * way down, while the answers for time and end of play come back from the first child. Recording
 * leaves stand in for real clips in the list and cross-fade tests and write to one log, which
 * shows the order of calls. A mirror is made in two steps, CloneRemapped for the node and
 * CopyStateTo for its contents. The motion tests use real clips with recorded speeds, from which a
 * requested speed picks the clips, their rates and their weights.
 */
#include "anim/BlendCombinators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BlendTestClips.h"
#include "anim/BlendNode_Control.h"
#include "anim/Skeleton.h"

namespace {

// A leaf that records what it is told, in one log shared by a tree.
struct Calls {
  std::vector<std::string> lines;
};
class RecordingLeaf : public BlendNode {
 public:
  RecordingLeaf(Calls* calls, std::string name) : BlendNode(kBNK_Animation), m_calls(calls) {
    m_name = std::move(name);
  }
  // The unused bool keeps this apart from the copy constructor. The base gets the source node, by
  // which the clone carries the same id; weight, time and flags start from their defaults, and the
  // added quote marks a clone in the log.
  RecordingLeaf(const RecordingLeaf& source, bool)
      : BlendNode(kBNK_Animation, source), m_calls(source.m_calls), m_name(source.m_name + "'") {}
  float GetTime() const override { return m_time; }
  void SetTime(float f) override { m_time = f; }
  BlendNode* CloneRemapped(const AnimMap*) const override {
    return m_cloneable ? new RecordingLeaf(*this, true) : nullptr;
  }
  // The cast assumes a clone made by CloneRemapped. A false m_matches copies nothing and reports a
  // mismatch, which lets a test make a parent drop the child.
  bool CopyStateTo(const AnimMap*, BlendNode* clone) const override {
    if (m_matches) static_cast<RecordingLeaf*>(clone)->m_time = m_time;
    return m_matches;
  }
  bool Advance(float weight, float) override {
    m_weight = weight;
    return m_playing;
  }
  // A true answer claims all joints for this leaf, which stops the parent from asking lighter
  // children.
  bool PostEvents(uint8_t*) override {
    m_calls->lines.push_back("post " + m_name);
    return m_drivesAll;
  }
  void ReleaseEvents() override { m_calls->lines.push_back("release " + m_name); }

  Calls* m_calls;
  std::string m_name;
  // Not a weight a parent would pass, so a leaf that Advance has not reached can be recognised.
  float m_weight = -1.0f;
  float m_time = 0.0f;
  bool m_playing = true;
  bool m_drivesAll = false;
  bool m_cloneable = true;
  bool m_matches = true;
};

struct BlendCombinatorTest : ::testing::Test {
  Calls calls;
  // Returns a bare pointer that the tests hand to a combinator.
  RecordingLeaf* Leaf(const char* name) { return new RecordingLeaf(&calls, name); }
};

TEST_F(BlendCombinatorTest, ChildrenAdvanceWithTheirShareAndTheFirstAnswers) {
  BlendNode_Blend blend;
  EXPECT_TRUE(blend.Advance(1.0f, 0.1f));  // no children: still playing
  // With no child to ask, the time reads as 1.
  EXPECT_EQ(blend.GetTime(), 1.0f);
  EXPECT_FALSE(blend.PostEvents(nullptr));
  RecordingLeaf* a = Leaf("a");
  RecordingLeaf* b = Leaf("b");
  blend.AddChild(a, 0.7f);
  blend.AddChild(b, 0.3f);
  EXPECT_EQ(blend.GetKind(), kBNK_Combinator);
  EXPECT_TRUE(blend.Advance(0.5f, 0.1f));
  // The node's weight times the child's share: 0.5 * 0.7 = 0.35, and 0.5 * 0.3 = 0.15 for the
  // other.
  EXPECT_FLOAT_EQ(a->m_weight, 0.35f);
  EXPECT_FLOAT_EQ(b->m_weight, 0.15f);
  // Only the first child's end counts.
  b->m_playing = false;
  EXPECT_TRUE(blend.Advance(0.5f, 0.1f));
  a->m_playing = false;
  b->m_playing = true;
  EXPECT_FALSE(blend.Advance(0.5f, 0.1f));
  // Setting goes to both children, while reading below comes from the first: a is moved to 0.4 and
  // b stays at 0.25.
  blend.SetTime(0.25f);
  EXPECT_EQ(a->m_time, 0.25f);
  EXPECT_EQ(b->m_time, 0.25f);
  a->m_time = 0.4f;
  EXPECT_EQ(blend.GetTime(), 0.4f);
  blend.ReleaseEvents();
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"release a", "release b"}));
}

TEST_F(BlendCombinatorTest, EventsAreAskedHeaviestFirstUntilOneDrivesEveryJoint) {
  // The leaves are named by their index, so asked lists children in the order of the calls. With
  // weights 0.2, 0.5, 0.5 and child 2 driving all joints, 1 is asked first, then 2, and 0 is left
  // out.
  struct Case {
    std::vector<float> weights;
    int drivesAll;  // index of the child answering true, -1 for none
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {{0.5f, 0.5f}, -1, {"post 0", "post 1"}},  // equals: the first first
      {{0.4f, 0.6f}, -1, {"post 1", "post 0"}},
      {{0.2f, 0.5f, 0.5f}, -1, {"post 1", "post 2", "post 0"}},
      {{0.2f, 0.5f, 0.5f}, 2, {"post 1", "post 2"}},
      {{0.9f}, 0, {"post 0"}},
  };
  for (const Case& c : cases) {
    // All rows share the fixture's log, so the lines of the row before have to go.
    calls.lines.clear();
    BlendNode_Overlap overlap;
    for (size_t i = 0; i < c.weights.size(); ++i) {
      RecordingLeaf* leaf = Leaf(std::to_string(i).c_str());
      leaf->m_drivesAll = int(i) == c.drivesAll;
      overlap.AddChild(leaf, c.weights[i]);
    }
    // The combinator passes the answer on: true as soon as one asked child drives all joints.
    EXPECT_EQ(overlap.PostEvents(nullptr), c.drivesAll >= 0);
    EXPECT_EQ(calls.lines, c.asked);
  }
}

TEST_F(BlendCombinatorTest, ACrossFadeSplitsOneWeightBetweenTwoChildren) {
  RecordingLeaf* a = Leaf("a");
  RecordingLeaf* b = Leaf("b");
  BlendNode_CrossFade fade(a, b);
  EXPECT_EQ(fade.ChildAt(0).weight, 1.0f);
  EXPECT_EQ(fade.ChildAt(1).weight, 0.0f);
  fade.SetBlend(0.25f);
  fade.Advance(0.8f, 0.1f);
  // At blend 0.25 the first child keeps 0.75 of the weight: 0.8 * 0.75 = 0.6. The second gets 0.8
  // * 0.25 = 0.2.
  EXPECT_FLOAT_EQ(a->m_weight, 0.6f);
  EXPECT_FLOAT_EQ(b->m_weight, 0.2f);
  fade.SetBlend(std::nanf(""));  // refused, logged
  EXPECT_EQ(fade.ChildAt(1).weight, 0.25f);
}

TEST_F(BlendCombinatorTest, BindingReachesEveryChildWithTheStopMotionRate) {
  std::unique_ptr<Rig> rig = blend_test::MakeRig(1, {1});
  Skeleton skeleton(rig.get());
  BlendNode_Blend outer;
  auto* inner = new BlendNode_Overlap;
  RecordingLeaf* early = Leaf("early");
  inner->AddChild(early, 1.0f);
  outer.AddChild(inner, 1.0f);
  // Set before Bind, which hands it down through the inner node to the leaf two levels below.
  outer.m_stopMotionRate = 10.0f;
  outer.Bind(&skeleton);
  EXPECT_EQ(early->GetSkeleton(), &skeleton);
  EXPECT_EQ(early->m_stopMotionRate, 10.0f);
  RecordingLeaf* late = Leaf("late");
  inner->AddChild(late, 0.5f);  // bound at once
  EXPECT_EQ(late->GetSkeleton(), &skeleton);
  // Unbinding from the top also has to reach the child that was added after the bind.
  outer.Unbind();
  EXPECT_EQ(early->GetSkeleton(), nullptr);
  EXPECT_EQ(late->GetSkeleton(), nullptr);
  EXPECT_EQ(outer.GetSkeleton(), nullptr);
}

TEST_F(BlendCombinatorTest, AMirrorIsAPlainListRebuiltOnlyWhenItsChildrenDiffer) {
  BlendNode_CrossFade source(Leaf("a"), Leaf("b"));
  source.SetBlend(0.3f);
  // The clone starts with no children; they come with the first CopyStateTo. It keeps the id but
  // is not a cross-fade, so its weights are plain list entries that no SetBlend controls.
  std::unique_ptr<BlendNode> clone(source.CloneRemapped(nullptr));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetId(), source.GetId());
  EXPECT_TRUE(clone->m_mirror);
  auto* list = dynamic_cast<BlendNode_BlendBase*>(clone.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(dynamic_cast<BlendNode_CrossFade*>(clone.get()), nullptr);
  EXPECT_EQ(list->ChildCount(), 0u);

  auto* a = static_cast<RecordingLeaf*>(source.ChildAt(0).node);
  a->m_time = 0.6f;
  // The child counts differ, 2 against 0, so the list is rebuilt: children are cloned, and their
  // weights and state are copied.
  ASSERT_TRUE(source.CopyStateTo(nullptr, clone.get()));
  ASSERT_EQ(list->ChildCount(), 2u);
  auto* a2 = static_cast<RecordingLeaf*>(list->ChildAt(0).node);
  EXPECT_EQ(a2->m_name, "a'");
  EXPECT_EQ(a2->GetId(), a->GetId());
  EXPECT_TRUE(a2->m_mirror);
  EXPECT_EQ(a2->m_time, 0.6f);
  EXPECT_FLOAT_EQ(list->ChildAt(1).weight, 0.3f);

  // Same count: weights stay the clone's, state follows.
  source.SetBlend(0.9f);
  a->m_time = 0.7f;
  ASSERT_TRUE(source.CopyStateTo(nullptr, clone.get()));
  // The source now blends at 0.9, but with equal counts the weights from the rebuild stay.
  EXPECT_FLOAT_EQ(list->ChildAt(1).weight, 0.3f);
  EXPECT_EQ(a2->m_time, 0.7f);

  // A child that no longer matches leaves an empty place, skipped from then on.
  static_cast<RecordingLeaf*>(source.ChildAt(1).node)->m_matches = false;
  // Still true, although a child was dropped: its place is emptied so that the count remains 2 and
  // no rebuild follows.
  ASSERT_TRUE(source.CopyStateTo(nullptr, clone.get()));
  EXPECT_EQ(list->ChildAt(1).node, nullptr);
  EXPECT_EQ(list->ChildAt(1).weight, 0.0f);
  // Advance has to step over the empty second place; the first child still answers.
  EXPECT_TRUE(list->Advance(1.0f, 0.1f));
  calls.lines.clear();
  list->PostEvents(nullptr);
  EXPECT_EQ(calls.lines, (std::vector<std::string>{"post a'"}));

  // A child that cannot be cloned keeps its place empty with its weight.
  BlendNode_Blend other;
  RecordingLeaf* stubborn = Leaf("s");
  stubborn->m_cloneable = false;
  other.AddChild(stubborn, 0.4f);
  std::unique_ptr<BlendNode> otherClone(other.CloneRemapped(nullptr));
  ASSERT_TRUE(other.CopyStateTo(nullptr, otherClone.get()));
  auto* otherList = static_cast<BlendNode_BlendBase*>(otherClone.get());
  ASSERT_EQ(otherList->ChildCount(), 1u);
  EXPECT_EQ(otherList->ChildAt(0).node, nullptr);
  EXPECT_FLOAT_EQ(otherList->ChildAt(0).weight, 0.4f);
  // The first place is empty, so the time falls back to 1, as for a list without children.
  EXPECT_EQ(otherList->GetTime(), 1.0f);
  // Not a list: no state to copy.
  RecordingLeaf leaf(&calls, "x");
  EXPECT_FALSE(source.CopyStateTo(nullptr, &leaf));
}

// Motion over clips of recorded speeds 1 and 3 (forward) and 2 (backward).
struct MotionClips {
  // Control nodes are built on bare pointers to these records, so a MotionClips must be declared
  // before the motion that uses it and is then destroyed after it.
  std::unique_ptr<AnimResource> slow = Record(1.0f), fast = Record(3.0f), back = Record(2.0f);
  static std::unique_ptr<AnimResource> Record(float speed) {
    blend_test::ClipShape clip;
    return blend_test::MakeRecord(blend_test::MakeCompressedClip(clip), 1.0f, -1, -1, speed);
  }
  static BlendNode_Control* Clip(const AnimResource* r) {
    return new BlendNode_Control(r, true, BlendNode_Control::RootMask(), 0u, false);
  }
  // The flag marks a clip as backward. The fast clip goes in before the slow one to show that the
  // order of adding does not matter.
  std::unique_ptr<BlendNode_Motion> Make() {
    auto motion = std::make_unique<BlendNode_Motion>();
    EXPECT_TRUE(motion->AddClip(Clip(fast.get()), false));  // sorted on the way in
    EXPECT_TRUE(motion->AddClip(Clip(slow.get()), false));
    EXPECT_TRUE(motion->AddClip(Clip(back.get()), true));
    return motion;
  }
};

TEST_F(BlendCombinatorTest, MotionBlendsTheTwoClipsThatBracketTheSpeed) {
  MotionClips clips;
  auto motion = clips.Make();
  EXPECT_TRUE(motion->Advance(1.0f, 0.1f));  // before any speed: nothing to play
  EXPECT_FLOAT_EQ(motion->GetMaxSpeed(), 3.0f);
  // The rate is the asked speed over the primary clip's recorded speed: 1.8 / 3 = 0.6. Above the
  // fastest clip it exceeds 1 (3.5 / 3), and below the slowest it drops (0.5 / 1), both without a
  // secondary. At 2.4 the primary has the full weight, yet the secondary is still chosen, at
  // weight 0.
  struct Case {
    float speed, primaryWeight, primaryRate;
    const AnimResource* primary;
    bool secondary;
  };
  const Case cases[] = {
      {1.8f, 0.002f, 0.6f, clips.fast.get(), true},
      {2.0f, 0.5f, 2.0f / 3.0f, clips.fast.get(), true},
      {2.4f, 1.0f, 0.8f, clips.fast.get(), true},
      {3.5f, 1.0f, 3.5f / 3.0f, clips.fast.get(), false},
      {0.5f, 1.0f, 0.5f, clips.slow.get(), false},
      {-2.0f, 1.0f, 1.0f, clips.back.get(), false},
      {0.0f, 1.0f, 0.0f, clips.slow.get(), false},
  };
  for (const Case& c : cases) {
    motion->SetSpeed(c.speed);
    ASSERT_NE(motion->Primary(), nullptr);
    EXPECT_EQ(motion->Primary()->Resource(), c.primary) << c.speed;
    EXPECT_EQ(motion->Secondary() != nullptr, c.secondary) << c.speed;
    EXPECT_NEAR(motion->PrimaryWeight(), c.primaryWeight, 1e-5f) << c.speed;
    // The two weights add up to 1, also when there is no secondary.
    EXPECT_NEAR(motion->SecondaryWeight() + motion->PrimaryWeight(), c.secondary ? 1.0f : 1.0f,
                1e-6f);
    EXPECT_NEAR(motion->Primary()->m_rate, c.primaryRate, 1e-5f) << c.speed;
  }
  // Relies on the table's last row, which leaves the speed at 0.
  EXPECT_EQ(motion->Primary()->m_rootFlags, 0u);  // standing still moves nothing
}

TEST_F(BlendCombinatorTest, MotionKeepsTheSecondaryAtThePrimarysPhase) {
  MotionClips clips;
  auto motion = clips.Make();
  motion->SetSpeed(2.0f);
  motion->SetTime(0.25f);
  motion->Advance(1.0f, 0.3f);
  // The primary is the fast clip at rate 2 / 3, so 0.3 s moves it from 0.25 to 0.45.
  EXPECT_NEAR(motion->Primary()->GetTime(), 0.25f + 0.3f * 2.0f / 3.0f, 1e-5f);
  // The slow clip played at a rate of its own would have gone another distance; it is set to the
  // primary's phase instead, so the two stay in step.
  EXPECT_NEAR(motion->Secondary()->GetTime(), motion->Primary()->GetTime(), 1e-5f);
  // The phase carries over to a new primary.
  const float phase = motion->GetTime();
  // Speed 0.5 lies below the slowest clip, so the primary changes from fast to slow and has to
  // start from phase 0.45, not from 0.
  motion->SetSpeed(0.5f);
  EXPECT_NEAR(motion->GetTime(), phase, 1e-5f);
}

TEST_F(BlendCombinatorTest, MotionRefusesClipsWithoutSpeedAndBadSpeeds) {
  MotionClips clips;
  // The rate divides by the recorded speed, so a clip this slow would have to play 100000 times
  // faster to reach speed 1.
  auto still = MotionClips::Record(0.00001f);
  auto motion = clips.Make();
  std::unique_ptr<BlendNode_Control> clip(MotionClips::Clip(still.get()));
  // A refused clip stays with the caller, so the unique_ptr still owns and deletes it.
  EXPECT_FALSE(motion->AddClip(clip.get(), false));
  motion->SetSpeed(1.5f);
  motion->SetSpeed(std::nanf(""));
  // Speed 1.5 had chosen the slow clip as secondary, and the NaN must leave that choice as it was.
  EXPECT_EQ(motion->Secondary()->Resource(), clips.slow.get());
  BlendNode_Motion empty;
  // With no clips there is nothing to choose, and the node still counts as playing.
  empty.SetSpeed(1.0f);
  EXPECT_EQ(empty.Primary(), nullptr);
  EXPECT_TRUE(empty.Advance(1.0f, 0.1f));
}

TEST_F(BlendCombinatorTest, AMotionMirrorClonesEveryClipAndFollowsItsChoice) {
  MotionClips clips;
  auto motion = clips.Make();
  motion->SetSpeed(2.0f);
  motion->SetTime(0.5f);
  std::unique_ptr<BlendNode> clone(motion->CloneRemapped(nullptr));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetId(), motion->GetId());
  // The clone learns the choice here: same primary by id, its time 0.5 and, at speed 2, its weight
  // 0.5. No SetSpeed is called on the clone.
  EXPECT_TRUE(motion->CopyStateTo(nullptr, clone.get()));
  auto* m = static_cast<BlendNode_Motion*>(clone.get());
  ASSERT_NE(m->Primary(), nullptr);
  EXPECT_EQ(m->Primary()->GetId(), motion->Primary()->GetId());
  EXPECT_FLOAT_EQ(m->Primary()->GetTime(), 0.5f);
  EXPECT_FLOAT_EQ(m->PrimaryWeight(), 0.5f);
}

}  // namespace
