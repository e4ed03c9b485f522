/*
 * Runs small trees of actions through Update and compares the order of their callbacks with an
 * expected trace. An update ticks an action, then runs its children, and lets it think once no
 * child holds it up; a finished child is deactivated and deleted within the same pass. The trace
 * is one shared log, so the fixture clears it around each test, and cases that destroy a tree
 * clear it again.
 */
#include <gtest/gtest.h>

#include "WorldTestClasses.h"

namespace {

class ActionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterWorldTestClasses());
    Trace().clear();
  }
  void TearDown() override { Trace().clear(); }
  // The parent owns the child and deletes it once it finishes, so the returned pointer is good
  // only while the child is still in the tree.
  TestAction* Child(Action& parent, const char* tag) {
    auto* a = new TestAction(tag);
    parent.AddChild(a);
    return a;
  }
};

TEST_F(ActionTest, APlainActionWithoutChildrenSucceedsInItsFirstUpdate) {
  Action root;
  EXPECT_EQ(root.GetStatus(), ActionStatus::Inactive);
  EXPECT_EQ(root.Update(0.1f), ActionStatus::Succeeded);
}

TEST_F(ActionTest, ChildrenRunInOrderAndFinishedOnesLeaveInTheSamePass) {
  struct Case {
    const char* name;
    void (*arrange)(TestAction* x, TestAction* y, TestAction* z);
    const char* trace;
    ActionStatus rootStatus;
  };
  // The middle case has no tick or think for x, because success in OnActivated ends it before its
  // update. In the last case a failed tick skips think, and y and z never start because the parent
  // fails first.
  const Case cases[] = {
      {"two succeed at once, the third starts in the same update",
       [](TestAction*, TestAction*, TestAction* z) { z->m_thinkAnswer = ActionStatus::InProgress; },
       "on:x tick:x think:x off:x delete:x on:y tick:y think:y off:y delete:y on:z tick:z think:z",
       ActionStatus::InProgress},
      {"succeeding from OnActivated skips its update",
       [](TestAction* x, TestAction*, TestAction* z) {
         x->m_succeedOnActivate = true;
         z->m_thinkAnswer = ActionStatus::InProgress;
       },
       "on:x off:x delete:x on:y tick:y think:y off:y delete:y on:z tick:z think:z",
       ActionStatus::InProgress},
      {"a failing child fails its parent",
       [](TestAction* x, TestAction*, TestAction*) { x->m_tickAnswer = ActionStatus::Failed; },
       "on:x tick:x off:x delete:x", ActionStatus::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace().clear();
    {
      Action root;
      TestAction* x = Child(root, "x");
      TestAction* y = Child(root, "y");
      TestAction* z = Child(root, "z");
      c.arrange(x, y, z);
      EXPECT_EQ(root.Update(0.1f), c.rootStatus);
      // Compared while root is still alive, since its destructor adds the deletions of the
      // children that are left. The clear after the block discards those.
      EXPECT_EQ(TraceText(), c.trace);
    }
    Trace().clear();
  }
}

TEST_F(ActionTest, AnAbsorbedFailureStartsTheNextChildByItsBlocking) {
  // A blocking child ends the children's pass: the next child starts only in
  // the pass after the parent's OnThink; a non-blocking one lets it start at once.
  struct Case {
    bool blocking;
    const char* trace;
  };
  // In both cases x fails and y starts within a single Update. With blocking, think:p comes
  // between the two; without it, y starts at once and, being in progress, keeps the parent from
  // thinking.
  const Case cases[] = {
      {true, "tick:p on:x tick:x off:x delete:x think:p on:y tick:y think:y"},
      {false, "tick:p on:x tick:x off:x delete:x on:y tick:y think:y"},
  };
  for (const Case& c : cases) {
    TestAction parent("p");
    parent.m_absorbChildFailure = true;
    parent.m_thinkAnswer = ActionStatus::InProgress;
    TestAction* x = Child(parent, "x");
    TestAction* y = Child(parent, "y");
    x->m_tickAnswer = ActionStatus::Failed;
    x->m_blocking = c.blocking;
    y->m_thinkAnswer = ActionStatus::InProgress;
    // Also drops what the previous case's parent logged as it was destroyed.
    Trace().clear();
    EXPECT_EQ(parent.Update(0.1f), ActionStatus::InProgress);
    EXPECT_EQ(TraceText(), c.trace);
  }
  Trace().clear();
}

TEST_F(ActionTest, ClearingCancelsOnceAndTheNextPassRemoves) {
  Action root;
  TestAction* running = Child(root, "run");
  running->m_thinkAnswer = ActionStatus::InProgress;
  Child(root, "later");
  root.Update(0.1f);
  Trace().clear();
  root.ClearChildren();
  // The running first child is deactivated but stays linked as Destroyed until the next update,
  // while the queued one is deleted at once. Code that wants a usable child must therefore call
  // GetFirstLiveChild, as GetFirstChild still returns the cancelled one.
  EXPECT_EQ(TraceText(), "off:run delete:later");
  EXPECT_EQ(running->GetStatus(), ActionStatus::Destroyed);
  EXPECT_EQ(root.GetFirstChild(), running);
  EXPECT_EQ(root.GetFirstLiveChild(), nullptr);
  root.ClearChildren();  // no second deactivation
  EXPECT_EQ(TraceText(), "");
  EXPECT_EQ(running->m_deactivations, 1);
  root.Update(0.1f);
  EXPECT_EQ(TraceText(), "delete:run");
  EXPECT_FALSE(root.HasChildren());
}

TEST_F(ActionTest, ClearingAnUnstartedFirstChildNeverActivatesIt) {
  {
    Action root;
    TestAction* waiting = Child(root, "wait");
    root.ClearChildren();
    EXPECT_EQ(waiting->GetStatus(), ActionStatus::Destroyed);
    root.Update(0.1f);
    // Even unstarted, the first child waits for the next pass to be removed. There is no "off"
    // entry because it was never activated.
    EXPECT_EQ(TraceText(), "delete:wait");
  }
  {
    Action root;
    Child(root, "wait");
    root.ClearChildren();
  }  // the destructor removes it too
  EXPECT_EQ(TraceText(), "delete:wait");
}

TEST_F(ActionTest, DeletingAnActionDeactivatesItsRunningChildAndDeletesTheSubtree) {
  auto* top = new TestAction("top");
  top->m_thinkAnswer = ActionStatus::InProgress;
  TestAction* mid = Child(*top, "mid");
  mid->m_thinkAnswer = ActionStatus::InProgress;
  Child(*mid, "leaf")->m_thinkAnswer = ActionStatus::InProgress;
  Child(*top, "queued");
  top->SetStatus(ActionStatus::InProgress);
  top->Update(0.1f);
  EXPECT_EQ(TraceText(), "tick:top on:mid tick:mid on:leaf tick:leaf think:leaf");
  delete top;
  // The derived destructor logs top first, then the base part takes down the children.
  // Deactivation runs from mid to leaf before anything below top is deleted; queued never started,
  // so it is deleted without an "off".
  EXPECT_EQ(TraceText(), "delete:top off:mid off:leaf delete:queued delete:mid delete:leaf");
}

TEST_F(ActionTest, ChildrenInheritTheOwner) {
  Action root;
  TestController owner;
  // The owner is set before any child is added, and each AddChild passes it one level down.
  root.SetOwner(&owner);
  TestAction* child = Child(root, "c");
  TestAction* grandchild = Child(*child, "g");
  EXPECT_EQ(child->GetOwner(), &owner);
  EXPECT_EQ(grandchild->GetComponent(), &owner);
  // The controller is not attached to an entity, so there is none to report even though the owner
  // is known.
  EXPECT_EQ(grandchild->GetEntity(), nullptr);
}

TEST(ActionStatusText, NamesEveryStatus) {
  EXPECT_STREQ(ActionStatusText(ActionStatus::Inactive), "Inactive");
  EXPECT_STREQ(ActionStatusText(ActionStatus::InProgress), "InProgress");
  EXPECT_STREQ(ActionStatusText(ActionStatus::Succeeded), "Succeeded");
  EXPECT_STREQ(ActionStatusText(ActionStatus::Failed), "Failed");
  EXPECT_STREQ(ActionStatusText(ActionStatus::Destroyed), "Destroyed");
}

}  // namespace
