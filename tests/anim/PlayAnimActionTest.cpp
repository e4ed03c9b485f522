// The play-animation action on a skeleton in a world step: loop counts, time
// limits, loop windows and the start position.
#include "anim/PlayAnimAction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "SkeletonWorld.h"

namespace {

using blend_test::ClipShape;
using PlayAnimActionTest = skeleton_test::SkeletonWorldTest;

// Records what each wrap answered, in a list that outlives the action (the
// framework deletes an action once it has ended).
std::vector<bool> g_answers;
// Passes the decision of the real action through unchanged, so counting the wraps does not alter
// playback. True means the clip goes round again, false that this wrap was the last.
class CountingAction : public PlayAnimAction {
 public:
  template <class... A>
  explicit CountingAction(A... args) : PlayAnimAction(args...) {
    // The list is shared by all actions, so building a second one in a test drops the answers of
    // the first.
    g_answers.clear();
  }
  bool OnLoop(BlendNode_Control* node, float overshoot, bool window) override {
    const bool answer = PlayAnimAction::OnLoop(node, overshoot, window);
    g_answers.push_back(answer);
    return answer;
  }
};

// Puts the action under a root owned by the skeleton, so a test drives it by updating the root.
// The raw action pointer may dangle once the action has ended; after that, tests read g_answers or
// the blend stack instead.
struct Runner {
  Action root;
  CountingAction* action;
  Runner(CoSkeleton* owner, CountingAction* a) : action(a) {
    root.SetOwner(owner);
    root.AddChild(a);
  }
};

TEST_F(PlayAnimActionTest, LoopCountsEndTheActionAtTheirWrapAndTheClipPlaysOut) {
  auto record = blend_test::MakeClipRecord(ClipShape{});  // 1 s
  CoSkeleton* s = Make("Actor", rig.get());
  auto* action = new CountingAction(record.get(), 3);
  Runner run(s, action);
  int steps = 0;
  ActionStatus status = ActionStatus::InProgress;
  // The cap of 200 steps ends the test when a wrap never comes, instead of hanging it.
  for (; steps < 200 && g_answers.size() < 3; ++steps) {
    World()->Step();
    status = run.root.Update(World()->GetStepLength());
  }
  ASSERT_EQ(g_answers.size(), 3u);
  EXPECT_TRUE(g_answers[0]);
  EXPECT_TRUE(g_answers[1]);
  EXPECT_FALSE(g_answers[2]);
  // Three plays of 1 s at 30 steps a second make 90 steps; one step of slack covers rounding of
  // the summed time.
  EXPECT_NEAR(steps, 90, 1);
  (void)status;
  // The action's own step succeeds; the node left behind plays to its end.
  EXPECT_EQ(run.root.Update(0.0f), ActionStatus::Succeeded);
  BlendStack::Layer* layer = s->GetBlendStack()->GetLayer(PlayAnimAction::kDefaultPriority);
  ASSERT_NE(layer, nullptr);
  // 60 steps are 2 s, more than the whole clip lasts.
  for (int i = 0; i < 60; ++i) World()->Step();
  uint32_t live = 0;
  // An entry may remain with a null node, so nodes are counted rather than entries.
  for (const BlendStack::Entry& e : layer->entries) live += e.node != nullptr;
  EXPECT_EQ(live, 0u) << "played out and faded";
}

TEST_F(PlayAnimActionTest, OnePlayOfANonLoopingClipSucceedsByCompletion) {
  auto record = blend_test::MakeClipRecord(ClipShape{});
  CoSkeleton* s = Make("Actor", rig.get());
  auto* action = new CountingAction(record.get(), 1);
  Runner run(s, action);
  // An update of zero seconds is enough to start the action and create its node.
  run.root.Update(0.0f);
  ASSERT_NE(action->GetNode(), nullptr);
  EXPECT_FALSE(action->GetNode()->m_looping);
  int steps = 0;
  // The updates pass no time, so the action must notice its end from the node, which the world
  // step moves on.
  while (steps < 100 && run.root.Update(0.0f) == ActionStatus::InProgress) {
    World()->Step();
    ++steps;
  }
  EXPECT_TRUE(g_answers.empty());
  EXPECT_NEAR(steps, 30, 1);
}

TEST_F(PlayAnimActionTest, ATimeLimitEndsAnEndlessPlayAndTheNodeFadesOut) {
  auto record = blend_test::MakeClipRecord(ClipShape{});
  CoSkeleton* s = Make("Actor", rig.get());
  auto* action = new CountingAction(record.get(), -1);
  // With a loop count of -1 no wrap ends the play, which leaves the limit: 2 s at 30 updates a
  // second is 60 updates.
  action->m_timeLimit = 2.0f;
  action->m_blendOut = 0.5f;
  Runner run(s, action);
  const float h = World()->GetStepLength();
  int updates = 0;
  ActionStatus status = ActionStatus::InProgress;
  BlendNode_Control* node = nullptr;
  while (updates < 100 && status == ActionStatus::InProgress) {
    World()->Step();
    status = run.root.Update(h);
    // Taken while the action is still alive, since its pointer must not be used once the loop has
    // seen it end.
    if (!node) node = action->GetNode();
    ++updates;
  }
  EXPECT_NEAR(updates, 60, 1);
  EXPECT_TRUE(std::all_of(g_answers.begin(), g_answers.end(), [](bool b) { return b; }));
  // Deactivated: the node fades over the blend-out time.
  uint32_t layer = 0, entry = 0;
  ASSERT_TRUE(s->GetBlendStack()->FindNode(node, &layer, &entry));
  const BlendStack::Entry& e = s->GetBlendStack()->GetLayer(int32_t(layer))->entries[entry];
  EXPECT_TRUE(e.fadingOut);
  EXPECT_FLOAT_EQ(e.blendOutTime, 0.5f);
}

// The window runs from 0.3 to 0.6 s. Two plays of it put the second answer at 0.6 + 0.3 = 0.9 s,
// about 27 steps in and well under the cap of 60.
TEST_F(PlayAnimActionTest, ALoopWindowPlaysTheIntroTheWindowOnceMoreAndTheOutro) {
  auto record = blend_test::MakeClipRecord(ClipShape{}, 0.3f, 0.6f);
  CoSkeleton* s = Make("Waver", rig.get());
  auto* action = new CountingAction(record.get(), 2);
  Runner run(s, action);
  run.root.Update(0.0f);
  BlendNode_Control* node = action->GetNode();
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->m_loopWindowActive);
  EXPECT_FALSE(node->m_looping);
  std::vector<float> times;
  for (int i = 0; i < 60 && g_answers.size() < 2; ++i) {
    World()->Step();
    run.root.Update(World()->GetStepLength());
    times.push_back(node->Seconds());
  }
  ASSERT_EQ(g_answers.size(), 2u);
  EXPECT_TRUE(g_answers[0]);
  EXPECT_FALSE(g_answers[1]);
  // One jump back into the window; then on through the outro.
  int backs = 0;
  // Time falls between two readings just where the node jumped back, so drops count the jumps.
  for (size_t i = 1; i < times.size(); ++i) backs += times[i] < times[i - 1];
  EXPECT_EQ(backs, 1);
  // The node goes once it has played out: it is watched, not read after that.
  BlendNodeRef<BlendNode_Control> watched(node);
  float last = node->Seconds();
  // 20 steps are about 0.67 s, enough for the outro of 0.4 s from 0.6 to 1.0.
  for (int i = 0; i < 20 && watched; ++i) {
    World()->Step();
    if (watched) last = watched->Seconds();
  }
  EXPECT_GT(last, 0.9f);
}

TEST_F(PlayAnimActionTest, AStartPositionStartsPartWayAndABadAnimationPlaysNothing) {
  auto record = blend_test::MakeClipRecord(ClipShape{});
  CoSkeleton* s = Make("Actor", rig.get());
  auto* action = new CountingAction(record.get(), 1);
  action->m_startPosition = 0.5f;
  Runner run(s, action);
  run.root.Update(0.0f);
  ASSERT_NE(action->GetNode(), nullptr);
  EXPECT_FLOAT_EQ(action->GetTime(), 0.5f);
  // The -1 shows that start is written as 0 even when the call answers that there is no window.
  float start = -1, end = -1;
  EXPECT_FALSE(action->GetLoopWindow(start, end));
  EXPECT_EQ(start, 0.0f);
  EXPECT_FALSE(action->IsPastLoopWindow());

  auto* nothing = new CountingAction(RsRef<AnimResource>(), 1);
  Runner idle(s, nothing);
  // Without a clip the action neither fails nor ends: it stays in progress with no node, and
  // counts as past its loop window.
  EXPECT_EQ(idle.root.Update(0.1f), ActionStatus::InProgress);
  EXPECT_EQ(nothing->GetNode(), nullptr);
  EXPECT_TRUE(nothing->IsPastLoopWindow());
}

}  // namespace
