#include <gtest/gtest.h>

#include <string>

#include "WorldTestClasses.h"
#include "core/math/Random.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"

namespace {

using ComponentTestF = WorldTest;

TestCoBar* Bar(const char* tag) {
  auto* c = static_cast<TestCoBar*>(TestCoBar::StaticType()->Create());
  c->m_tag = tag;
  return c;
}

TEST_F(ComponentTestF, SerialNumbersFollowConstructionOrder) {
  TestCoBar* a = Bar("a");
  TestCoBar* b = Bar("b");
  EXPECT_EQ(b->GetSerial(), a->GetSerial() + 1);
  delete a;
  delete b;
}

// A destructor that flushes the queue itself deletes what was queued by then,
// before the rest of the outer flush's list, as a flush taking the list out
// whole at each pass does.
TEST_F(ComponentTestF, AFlushFromADestructorDeletesWhatWasQueuedByThen) {
  struct Flushing : TestCoBar {
    ~Flushing() override {
      m_inner->QueueDestroy();
      Component::DeleteQueued();
    }
    Component* m_inner = nullptr;
  };
  auto* first = new Flushing;
  first->m_tag = "first";
  first->m_inner = Bar("inner");
  TestCoBar* second = Bar("second");
  first->QueueDestroy();
  second->QueueDestroy();
  Component::DeleteQueued();
  EXPECT_EQ(TraceText(), "delete:inner delete:first delete:second");
  // Between components queued by the same pass: the inner flush takes what the
  // pass's earlier deletions queued and its own, never the rest of the pass,
  // and what the pass's later deletions queue waits for the next pass.
  TestCoBar* before = Bar("before");
  before->m_queueOnDelete = Bar("queuedBefore");
  auto* middle = new Flushing;
  middle->m_tag = "middle";
  middle->m_inner = Bar("inner");
  TestCoBar* after = Bar("after");
  after->m_queueOnDelete = Bar("queuedAfter");
  before->QueueDestroy();
  middle->QueueDestroy();
  after->QueueDestroy();
  EXPECT_EQ(Component::QueuedCount(), 3u);
  Component::DeleteQueued();
  EXPECT_EQ(TraceText(),
            "delete:before delete:queuedBefore delete:inner delete:middle delete:after "
            "delete:queuedAfter");
  // Both lists work as before afterwards.
  for (int round = 0; round < 2; ++round) {
    Bar("again")->QueueDestroy();
    Component::DeleteQueued();
    EXPECT_EQ(TraceText(), "delete:again");
  }
  EXPECT_EQ(Component::QueuedCount(), 0u);
}

TEST_F(ComponentTestF, QueuedComponentsAreDeletedOnceIncludingThoseQueuedByTheFlush) {
  TestCoBar* first = Bar("first");
  TestCoBar* second = Bar("second");
  first->m_queueOnDelete = second;
  first->QueueDestroy();
  first->QueueDestroy();
  EXPECT_EQ(Component::QueuedCount(), 1u);
  Component::DeleteQueued();
  EXPECT_EQ(TraceText(), "delete:first delete:second");
  EXPECT_EQ(Component::QueuedCount(), 0u);
}

TEST_F(ComponentTestF, RandomComesFromTheWorldElseTheGlobalGenerator) {
  TestCoBar* loose = Bar("loose");
  EXPECT_EQ(loose->GetRandom(), &Random::Global(0));
  Entity* worldless = MakeEntity("Nowhere", -1);
  TestCoBar* attached = Bar("attached");
  worldless->AddComponent(attached);
  EXPECT_EQ(attached->GetRandom(), &Random::Global(0));
  Entity* placed = MakeEntity("Somewhere", 1);
  TestCoBar* inWorld = Bar("inWorld");
  placed->AddComponent(inWorld);
  EXPECT_EQ(inWorld->GetRandom(), &World(1)->GetRandom());
  delete loose;
  delete worldless;
}

TEST_F(ComponentTestF, CreateComponentByTypeMakesOnlyConcreteComponents) {
  struct Case {
    const char* name;
    bool made;
  };
  const Case cases[] = {
      {"TestCoFoo", true},    {"TestController", true}, {"CoController", false},
      {"CoVoiceBase", false}, {"Component", false},     {"State", false},
      {"Entity", false},      {"NoSuchClass", false},   {"", false},
  };
  for (const Case& c : cases) {
    Component* component = CreateComponentByType(Name(c.name));
    EXPECT_EQ(component != nullptr, c.made) << c.name;
    if (component) {
      EXPECT_EQ(component->GetOwner(), nullptr);
    }
    delete component;
  }
}

TEST_F(ComponentTestF, StatesReplaceTheOldOnesAndCurrentStateIsNullWithoutAMachine) {
  TestController* ctl = static_cast<TestController*>(TestController::StaticType()->Create());
  EXPECT_EQ(ctl->GetCurrentState(), nullptr);
  EXPECT_EQ(ctl->GetStates().Count(), 0u);
  MakeEntity("Agent")->AddComponent(ctl);
  ctl->AddState<TestState>();
  ctl->GotoState(Name("TestState"));
  Trace().clear();

  Array<KQ::State*> fresh;
  fresh.Add(CreateStateByType(Name("TestStateB")));
  fresh.Add(CreateStateByType(Name("TestStateC")));
  ctl->SetStates(fresh);
  EXPECT_EQ(TraceText(), "exit:A");  // the old state left before it was deleted
  EXPECT_EQ(ctl->GetStates().Count(), 2u);
  EXPECT_EQ(ctl->GetCurrentState(), nullptr);

  // Its own states given back (as a script copying the list would) are kept.
  ctl->GotoState(Name("TestStateB"));
  Array<KQ::State*> same = ctl->GetStates();
  same.Add(same[0]);  // a repeated entry is added once
  ctl->SetStates(same);
  EXPECT_EQ(ctl->GetStates().Count(), 2u);
  EXPECT_EQ(ctl->GetStates()[0]->GetType(), TestStateB::StaticType());
}

TEST_F(ComponentTestF, StatesTextRoundTripsAndABadElementFailsTheWholeList) {
  const std::string good = "TestController{States=[TestState{Score=2;},TestStateB{}];}";
  TextInputDataStream in(good.c_str(), uint32_t(good.size()));
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObject(in, object));
  EXPECT_FALSE(in.HasError());
  auto* ctl = static_cast<TestController*>(object);
  ASSERT_EQ(ctl->GetStates().Count(), 2u);
  EXPECT_FLOAT_EQ(static_cast<TestState*>(ctl->GetStates()[0])->m_score, 2.f);
  TextOutputDataStream out;
  WriteObject(out, ctl);
  const std::string written = out.GetText().CStr();
  EXPECT_NE(written.find("TestStateB"), std::string::npos);
  EXPECT_EQ(written.find("CurrentState"), std::string::npos);  // read only: never written

  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"TestController{States=[TestState{},TestCoBar{}];}", "'TestCoBar' is not a state class"},
      {"TestController{States=[NoSuchState{}];}", "'NoSuchState' is not a state class"},
      {"TestController{States=[CoController::BaseState{}];}", "is not a state class"},
      {"TestController{States=TestState{};}", "expected token '[', got something else"},
      {"TestController{States=[TestState{}", ""},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    TextInputDataStream bin(c.text, 0);
    RTTIObject* target = ctl;
    ReadObject(bin, target);
    EXPECT_TRUE(bin.HasError());
    EXPECT_TRUE(log.Contains(c.error));
    // The failed list changed nothing.
    EXPECT_EQ(ctl->GetStates().Count(), 2u);
  }
  // The current state can be read past without effect.
  const std::string withCurrent = "TestController{CurrentState=TestStateC{};}";
  TextInputDataStream cin(withCurrent.c_str(), uint32_t(withCurrent.size()));
  RTTIObject* target = ctl;
  ReadObject(cin, target);
  EXPECT_EQ(ctl->GetCurrentState(), nullptr);
  delete ctl;
}

}  // namespace
