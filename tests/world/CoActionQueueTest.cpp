// The action queue: its one state made and entered on attach, the queued actions
// run in order, and "HasActions" as the queue stands.
#include <gtest/gtest.h>

#include "WorldTestClasses.h"
#include "reflect/Attribute.h"
#include "world/CoActionQueue.h"
#include "world/Entity.h"
#include "world/SleepAction.h"

namespace {

class CoActionQueueTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    queue = new (kMem_Entity) CoActionQueue;
    MakeEntity("Queue")->AddComponent(queue);
  }
  // Reads the value through the reflected attribute and not through a C++ call, so the attribute's
  // registration and getter are tested as well.
  bool HasActions() const {
    const Attribute* a = queue->GetType()->FindAttributeByName(Name("HasActions"));
    Any value;
    a->GetValue(value, queue);
    return value.GetAs<bool>();
  }
  // A sleep of one frame spans two steps: the first step starts it and the second ends it. The
  // cancellation test passes -1, which is still running after its step.
  static SleepAction* Frames(int32_t frames) {
    auto* sleep = new (kMem_Entity) SleepAction;
    sleep->m_frames = frames;
    return sleep;
  }
  Action& Root() { return queue->GetStateMachine()->GetRootAction(); }
  CoActionQueue* queue = nullptr;
};

TEST_F(CoActionQueueTest, AttachEntersTheOneDefaultState) {
  ASSERT_NE(queue->GetStateMachine(), nullptr);
  KQ::State* current = queue->GetCurrentState();
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(current->GetType()->GetName().CStr(), "CoActionQueue::Default");
  // AddComponent has already attached the queue, so this is a second attach. It must neither add
  // another state nor replace the current one.
  queue->OnAttach();
  EXPECT_EQ(queue->GetStateMachine()->GetStates().Count(), 1u);
  EXPECT_EQ(queue->GetCurrentState(), current);
  const Attribute* a = queue->GetType()->FindAttributeByName(Name("HasActions"));
  ASSERT_NE(a, nullptr);
  // The value is worked out from the queue as it stands, so it can't be set and is not saved.
  EXPECT_TRUE(a->GetFlags() & kAF_ReadOnly);
  EXPECT_FALSE(a->GetFlags() & kAF_Persistent);
}

TEST_F(CoActionQueueTest, ActionsRunOneAfterAnother) {
  auto* first = Frames(1);
  auto* second = Frames(1);
  Root().AddChild(first);
  Root().AddChild(second);
  EXPECT_TRUE(HasActions());
  // Three steps finish two one-frame sleeps, because the end of the first and the start of the
  // second share the middle step.
  World()->Step();
  EXPECT_EQ(Root().GetFirstChild(), first);
  World()->Step();  // the first ends and the second starts in the same update
  EXPECT_EQ(Root().GetFirstChild(), second);
  EXPECT_TRUE(HasActions());
  World()->Step();
  EXPECT_FALSE(HasActions());
  EXPECT_EQ(Root().GetFirstChild(), nullptr);
}

TEST_F(CoActionQueueTest, ACancelledFirstActionCountsAsNone) {
  EXPECT_FALSE(HasActions());
  Root().AddChild(Frames(-1));
  World()->Step();
  EXPECT_TRUE(HasActions());
  Root().ClearChildren();
  // The cancelled action stays linked until the next step, so HasActions can't simply test for a
  // first child; it has to disregard a destroyed one.
  ASSERT_NE(Root().GetFirstChild(), nullptr);
  EXPECT_EQ(Root().GetFirstChild()->GetStatus(), ActionStatus::Destroyed);
  EXPECT_FALSE(HasActions());
  World()->Step();
  EXPECT_EQ(Root().GetFirstChild(), nullptr);
}

}  // namespace
