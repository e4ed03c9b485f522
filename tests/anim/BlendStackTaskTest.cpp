// Stacks stepped as tasks of a dispatcher's pool give what stepping them at
// once gives.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BlendTestClips.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/Skeleton.h"
#include "core/TaskDispatcher.h"
#include "core/Thread.h"
#include "core/ThreadPool.h"

namespace {

// Members are destroyed in reverse order, so the stack goes before the skeleton whose raw pointer
// it was built with.
struct Character {
  std::unique_ptr<Skeleton> skeleton;
  std::unique_ptr<BlendStack> stack;
};

TEST(BlendStackTaskTest, TaskStepsMatchInlineSteps) {
  std::unique_ptr<Rig> rig = blend_test::MakeRig(6, {6, 3});
  blend_test::ClipShape clip;
  clip.joints = 6;
  clip.rootMotion = true;
  auto record = blend_test::MakeClipRecord(clip);
  ThreadPool pool(2, Thread::kDefaultPriority, "Anim");
  TaskDispatcher dispatcher(&pool, 0, 0, 0);
  std::vector<Character> characters(8);
  for (size_t i = 0; i < characters.size(); ++i) {
    Character& c = characters[i];
    c.skeleton = std::make_unique<Skeleton>(rig.get());
    c.stack = std::make_unique<BlendStack>(c.skeleton.get(), 0.0f);
    auto* node =
        new BlendNode_Control(record.get(), true, BlendNode_Control::RootMask(), 3u, false);
    node->m_rate = 1.0f + 0.1f * float(i % 2);
    c.stack->AddNode(node, kAP_Idle, 0.0f, 0.0f);
  }
  for (int step = 0; step < 40; ++step) {
    // Characters 0, 1, 4, 5 step as tasks, 2, 3, 6, 7 at once; i and i + 2 share a rate.
    for (size_t i = 0; i < characters.size(); ++i) {
      characters[i].skeleton->m_breatheTotal = 0.0f;
      characters[i].stack->Update(i % 4 < 2 ? &dispatcher : nullptr, 0.05f);
    }
    // The tasks must have ended before a pose is read, since one still being written could match
    // or differ by chance.
    ASSERT_TRUE(dispatcher.Wait(true));
    // With i at 0 and 4 and k at 0 and 1, the pairs are 0 with 2, 1 with 3, 4 with 6 and 5 with 7:
    // a character stepped as a task against one of the same rate stepped at once.
    for (size_t i = 0; i + 2 < characters.size(); i += 4)
      for (size_t k = 0; k < 2; ++k) {
        Skeleton& a = *characters[i + k].skeleton;
        Skeleton& b = *characters[i + k + 2].skeleton;
        // No tolerance is allowed here: both paths must give equal floats, not merely close ones.
        EXPECT_EQ(a.m_rootDelta.position.z, b.m_rootDelta.position.z);
        EXPECT_EQ(a.Pose().Locals()[2].translation.y, b.Pose().Locals()[2].translation.y);
      }
    for (Character& c : characters) {
      c.stack->DeliverCompletions();
      c.skeleton->ClearStep();
    }
  }
}

}  // namespace
