/*
 * Exercises a controller's state machine through its three ways of changing state: an explicit
 * GotoState, SelectState by score, and the periodic selection inside Update. The fixture adds
 * three test states in the order A, B, C and keeps pointers to them, so tests can set scores and
 * exit permission directly. States and actions write what happens to them into a shared trace, and
 * comparing its text checks the order of calls as well as the outcome. A separate test covers
 * creating states by class name.
 */
#include <gtest/gtest.h>

#include "WorldTestClasses.h"

namespace {

// A controller with states A, B and C, attached to an entity of world 0.
class StateMachineTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Entity* e = MakeEntity("Agent");
    ctl = static_cast<TestController*>(TestController::StaticType()->Create());
    e->AddComponent(ctl);
    ASSERT_TRUE(ctl->AddState<TestState>());
    ASSERT_TRUE(ctl->AddState<TestStateB>());
    ASSERT_TRUE(ctl->AddState<TestStateC>());
    machine = ctl->GetStateMachine();
    a = static_cast<TestState*>(machine->FindState(Name("TestState")));
    b = static_cast<TestState*>(machine->FindState(Name("TestStateB")));
    c = static_cast<TestState*>(machine->FindState(Name("TestStateC")));
    // Cleared last, so that nothing traced while the controller was being built shows up in a
    // test's expected text.
    Trace().clear();
  }
  void Update(float dt = 0.25f) { machine->Update(dt); }

  TestController* ctl = nullptr;
  StateMachine* machine = nullptr;
  TestState *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(StateMachineTest, ExplicitTransitions) {
  struct Case {
    const char* target;
    bool locked;
    const char* trace;
    const char* currentAfter;  // null: none
  };
  // The rows build on each other, because the machine keeps its current state between them. The
  // first starts with no state, hence an enter without an exit, and the third leaves TestStateB
  // current for the rest.
  const Case cases[] = {
      {"TestState", false, "enter:A", "TestState"},
      {"TestState", false, "", "TestState"},  // to the current one: no exit, no enter
      {"TestStateB", false, "exit:A enter:B", "TestStateB"},
      {"TestStateC", true, "", "TestStateB"},                // locked: ignored
      {"CoController::BaseState", false, "", "TestStateB"},  // a class it lacks: nothing
      {"NoSuchState", false, "", "TestStateB"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    machine->SetLocked(k.locked);
    KQ::State* answer = ctl->GotoState(Name(k.target));
    // Reading the text must also empty the trace: the loop never clears it, yet the second row
    // expects nothing after the first row's enter:A.
    EXPECT_EQ(TraceText(), k.trace);
    ASSERT_NE(machine->GetCurrent(), nullptr);
    EXPECT_STREQ(machine->GetCurrent()->GetType()->GetName().CStr(), k.currentAfter);
    if (!machine->FindState(Name(k.target))) {
      EXPECT_EQ(answer, nullptr);
    }
  }
}

TEST_F(StateMachineTest, SelectionByScore) {
  struct Case {
    float sa, sb, sc;
    const char* chosen;  // null: no selection
  };
  // The rows fit a search that starts from -1 and takes a strictly greater score: -0.5 beats it,
  // -1 does not, and of two equal scores the earlier state stays.
  const Case cases[] = {
      {0.f, 0.f, -1.f, "TestState"},  // a tie goes to the first in list order
      {0.f, 0.5f, 0.f, "TestStateB"},
      {-1.f, -1.f, -1.f, nullptr},  // -1 never wins
      {-2.f, -1.f, -0.5f, "TestStateC"},
  };
  for (const Case& k : cases) {
    // Leaving the current state first makes each row a selection from nothing; otherwise the row
    // that expects no choice could still show the previous winner.
    machine->ExitCurrent();
    Trace().clear();
    a->m_score = k.sa, b->m_score = k.sb, c->m_score = k.sc;
    machine->SelectState();
    if (!k.chosen) {
      EXPECT_EQ(machine->GetCurrent(), nullptr);
    } else {
      ASSERT_NE(machine->GetCurrent(), nullptr);
      EXPECT_STREQ(machine->GetCurrent()->GetType()->GetName().CStr(), k.chosen);
    }
  }
}

TEST_F(StateMachineTest, PeriodicSelectionRunsWhenTheIntervalHasPassed) {
  // The first update selects at once; after that two updates of 0.25 s are needed to fill the 0.5
  // s interval.
  machine->SetPeriodicSelection(0.5f);
  // Before each update the state that is not current scores best, so every
  // selection shows as a change. Updates of 0.25 s: selections at 1, 3 and 5.
  std::vector<int> selections;
  for (int i = 1; i <= 6; ++i) {
    KQ::State* before = machine->GetCurrent();
    a->m_score = before == a ? 0.f : 1.f;
    b->m_score = before == a ? 1.f : 0.f;
    Update();
    if (machine->GetCurrent() != before) selections.push_back(i);
  }
  EXPECT_EQ(selections, (std::vector<int>{1, 3, 5}));
}

TEST_F(StateMachineTest, ARefusedSelectionIsRetriedEveryUpdateUntilTheStateMayLeave) {
  ctl->GotoState(Name("TestState"));
  // Three updates add up to 0.75 s, far below 100, so after the first selection the timer cannot
  // be what brings about the change to B.
  machine->SetPeriodicSelection(100.f);
  a->m_canExit = false;
  b->m_score = 1.f;
  Update();  // timer due: refused
  EXPECT_EQ(machine->GetCurrent(), a);
  EXPECT_TRUE(machine->IsSelectionPending());
  Update();
  EXPECT_EQ(machine->GetCurrent(), a);
  a->m_canExit = true;
  Update();  // without waiting for the timer
  EXPECT_EQ(machine->GetCurrent(), b);
  EXPECT_FALSE(machine->IsSelectionPending());
  // The machine keeps the score with which the current state won, here the 1 given to B.
  EXPECT_FLOAT_EQ(machine->GetCurrentScore(), 1.f);
}

TEST_F(StateMachineTest, LockedMachineStillUpdatesItsState) {
  ctl->GotoState(Name("TestState"));
  // An interval of 0 and a score of 5 for B would make the next update leave A, so only the lock
  // can hold it there.
  machine->SetPeriodicSelection(0.f);
  b->m_score = 5.f;
  machine->SetLocked(true);
  Trace().clear();
  Update();
  EXPECT_EQ(TraceText(), "update:A idle:A");
  EXPECT_EQ(machine->GetCurrent(), a);
}

TEST_F(StateMachineTest, UpdateIdleWaitsForRunningActionsAndItsActionsStartAtOnce) {
  ctl->GotoState(Name("TestState"));
  // The delete:run in the later trace shows that the machine's side deletes a finished action, so
  // the test must not touch the pointer after the second update.
  auto* running = new TestAction("run");
  running->m_thinkAnswer = ActionStatus::InProgress;
  a->AddAction(running);
  Trace().clear();
  Update();
  EXPECT_EQ(TraceText(), "update:A on:run tick:run think:run");  // still running: no idle
  running->m_thinkAnswer = ActionStatus::Succeeded;
  auto* queued = new TestAction("late");
  a->m_queueOnIdle = queued;
  Update();
  // The root's pass ends with no child running, so the idle update runs and the
  // action it queues starts in this same update.
  EXPECT_EQ(TraceText(),
            "update:A tick:run think:run off:run delete:run idle:A on:late tick:late think:late "
            "off:late delete:late");
}

TEST_F(StateMachineTest, ATransitionDropsTheOldStatesActions) {
  ctl->GotoState(Name("TestState"));
  auto* first = new TestAction("first");
  first->m_thinkAnswer = ActionStatus::InProgress;
  auto* second = new TestAction("second");
  a->AddAction(first);
  a->AddAction(second);
  Update();
  Trace().clear();
  ctl->GotoState(Name("TestStateB"));
  // The order matters: A exits, then its actions are dropped, and only then is B entered. The
  // first action had started and is told to stop; the second is deleted without an off.
  EXPECT_EQ(TraceText(), "exit:A off:first delete:second enter:B");
  EXPECT_EQ(a->FirstActiveAction(), nullptr);
}

TEST_F(StateMachineTest, AddingAndRemovingStates) {
  EXPECT_FALSE(ctl->AddState<TestState>());  // once only
  EXPECT_EQ(machine->GetStates().Count(), 3u);
  EXPECT_FALSE(ctl->AddState<CoController::BaseState>());  // abstract
  // FindStateIsA also matches a base class and returns the first state in the list that derives
  // from it, while FindState wants the exact class.
  EXPECT_EQ(machine->FindStateIsA(Name("CoController::BaseState")), a);
  EXPECT_EQ(machine->FindState(Name("CoController::BaseState")), nullptr);
  EXPECT_TRUE(machine->RemoveState(Name("TestStateB")));
  EXPECT_FALSE(machine->RemoveState(Name("TestStateB")));
  EXPECT_EQ(machine->GetStates().Count(), 2u);
  machine->Clear();
  EXPECT_EQ(machine->GetStates().Count(), 0u);
  EXPECT_EQ(machine->GetCurrent(), nullptr);
}

TEST(CreateStateByType, RefusesWhatIsNotAConcreteState) {
  // This test has no fixture, so it must register the classes itself before looking them up by
  // name.
  ASSERT_TRUE(RegisterWorldTestClasses());
  struct Case {
    const char* name;
    bool made;
  };
  const Case cases[] = {
      {"State", true},      {"TestStateB", true}, {"CoController::BaseState", false},
      {"TestCoBar", false}, {"Entity", false},    {"NoSuchClass", false},
      {"", false},
  };
  for (const Case& k : cases) {
    KQ::State* state = CreateStateByType(Name(k.name));
    EXPECT_EQ(state != nullptr, k.made) << k.name;
    // A state that was made belongs to the caller; for the refused names the pointer is null and
    // delete does nothing.
    delete state;
  }
}

}  // namespace
