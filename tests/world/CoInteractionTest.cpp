/*
 * Tests who may use an object, how long an interaction holds its actor, and how messages are built
 * and freed. The fixture makes a lever and two actors on one team, so a plain actor is accepted
 * until a test changes one condition. An interaction begins by messaging the object's listeners,
 * and a listener that calls SetKeepActor during that message turns a momentary use into a lasting
 * one. The last tests hand messages to Message::Deliver, which frees them and clears the caller's
 * pointer.
 */
#include <gtest/gtest.h>

#include "WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoInteraction.h"
#include "world/CoTeam.h"
#include "world/EntityMessages.h"

namespace {

// Answers the interaction message; keeps the actor when asked to.
class InteractionReceiver : public RTTIObject {
 public:
  // Runs while BeginInteraction is still sending its message, so SetKeepActor takes effect before
  // that call decides whether to hold on to the actor.
  void OnMessage(Message* message) override {
    if (!IsMessage<InteractionMessage>(message)) return;
    auto* m = static_cast<InteractionMessage*>(message);
    m_actors.push_back(m->m_actor.Get());
    if (m_keep) m_interaction->SetKeepActor(true);
  }
  // Must be set before a message arrives when m_keep is true, because OnMessage dereferences it
  // without a check.
  CoInteraction* m_interaction = nullptr;
  bool m_keep = false;
  std::vector<Entity*> m_actors;
};

class InteractionTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    m_object = MakeTeamed("Lever", kTEAM_Player0);
    m_interaction = new (kMem_Entity) CoInteraction();
    m_object->AddComponent(m_interaction);
    m_a = MakeTeamed("ActorA", kTEAM_Player0);
    m_b = MakeTeamed("ActorB", kTEAM_Player0);
  }
  // Begins with a receiver that keeps the actor.
  void BeginKept(Entity* actor) {
    // The receiver is a local and the object is given its address, so it has to be removed again
    // before this function returns.
    InteractionReceiver receiver;
    receiver.m_interaction = m_interaction;
    receiver.m_keep = true;
    m_object->AddMessageListener(&receiver);
    m_interaction->BeginInteraction(actor);
    m_object->RemoveMessageListener(&receiver);
  }

 public:  // the case table's arrangers reach these
  Entity* m_object = nullptr;
  CoInteraction* m_interaction = nullptr;
  Entity* m_a = nullptr;
  Entity* m_b = nullptr;
};

TEST_F(InteractionTest, TheDistanceLimitIsInclusive) {
  // The second argument is a squared distance: 49 corresponds to a limit of 7 units, and 49.01 is
  // already outside.
  EXPECT_TRUE(m_interaction->CanInteract(m_a, 49.0f));
  EXPECT_FALSE(m_interaction->CanInteract(m_a, 49.01f));
  m_interaction->SetInteractionDistance(3.f);
  EXPECT_EQ(m_interaction->GetInteractionDistanceSquared(), 9.f);
  EXPECT_TRUE(m_interaction->CanInteract(m_a, 9.f));
  EXPECT_FALSE(m_interaction->CanInteract(m_a, 9.01f));
}

TEST_F(InteractionTest, TheDistanceAttributeKeepsTheSquareAndRefusesBadValues) {
  const Attribute* distance =
      CoInteraction::StaticType()->FindAttributeByName(Name("InteractionDistance"));
  ASSERT_NE(distance, nullptr);
  ASSERT_TRUE(distance->SetValue(m_interaction, Any(4.f)));
  EXPECT_EQ(m_interaction->GetInteractionDistanceSquared(), 16.f);
  // Capturing starts after the valid set, so the two lines counted belong to the NaN and the -1.
  // Both leave the earlier distance of 4 in place.
  LogCapture log;
  m_interaction->SetInteractionDistance(std::numeric_limits<float>::quiet_NaN());
  m_interaction->SetInteractionDistance(-1.f);
  EXPECT_EQ(m_interaction->GetInteractionDistance(), 4.f);
  EXPECT_EQ(log.Count(), 2u);
}

TEST_F(InteractionTest, InUseByARefusesBAndAcceptsAAgain) {
  BeginKept(m_a);
  ASSERT_TRUE(m_interaction->IsInUse());
  // A squared distance of 1 is well inside the limit, so the answers here depend on who holds the
  // object. The holder itself is still accepted.
  EXPECT_FALSE(m_interaction->CanInteract(m_b, 1.f));
  EXPECT_TRUE(m_interaction->CanInteract(m_a, 1.f));
  m_interaction->EndInteraction(0);
  EXPECT_FALSE(m_interaction->IsInUse());
  EXPECT_TRUE(m_interaction->CanInteract(m_b, 1.f));
}

TEST_F(InteractionTest, AnswersFollowTheirRules) {
  struct Case {
    const char* what;
    void (*arrange)(InteractionTest& t);
    bool expected;
  };
  const Case cases[] = {
      {"friendly", [](InteractionTest&) {}, true},
      {"disabled", [](InteractionTest& t) { t.m_interaction->m_disableInteraction = true; }, false},
      {"enemy",
       [](InteractionTest& t) { t.m_a->GetComponent<CoTeam>()->SetTeam(kTEAM_Hostile, true); },
       false},
      {"enemy allowed",
       [](InteractionTest& t) {
         t.m_a->GetComponent<CoTeam>()->SetTeam(kTEAM_Hostile, true);
         t.m_interaction->m_allowEnemy = true;
       },
       true},
      {"no team", [](InteractionTest& t) { t.m_a->DestroyComponentOfClass(CoTeam::StaticType()); },
       false},
      {"falling",
       [](InteractionTest& t) {
         // Builds the character body through its runtime type, then adds the falling state before
         // entering it by name.
         auto* body = static_cast<CoPhysicsCharacter*>(CoPhysicsCharacter::StaticType()->Create());
         t.m_a->AddComponent(body);
         body->AddState<CoPhysicsCharacter::PhysFalling>();
         body->GotoState(Name("CoPhysicsCharacter::PhysFalling"));
       },
       false},
      {"standing character",
       [](InteractionTest& t) {
         // The same component without the falling state is accepted, which shows that the refusal
         // above comes from the state and not from having a body.
         t.m_a->AddComponent(static_cast<Component*>(CoPhysicsCharacter::StaticType()->Create()));
       },
       true},
      {"dead object",
       [](InteractionTest& t) {
         auto* d = new (kMem_Entity) TestDamageable();
         t.m_object->AddComponent(d);
         d->Kill(0, nullptr);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh worlds and entities a case.
    TearDown();
    // The calls stay paired: the first TearDown undoes the framework's own SetUp, and the
    // framework's final TearDown undoes the last SetUp made here.
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(m_interaction->CanInteract(m_a, 1.f), c.expected);
  }
}

TEST_F(InteractionTest, AMomentaryInteractionLeavesNoActor) {
  InteractionReceiver receiver;
  receiver.m_interaction = m_interaction;
  m_object->AddMessageListener(&receiver);
  m_interaction->BeginInteraction(m_a);
  m_object->RemoveMessageListener(&receiver);
  EXPECT_EQ(receiver.m_actors, std::vector<Entity*>{m_a});
  EXPECT_FALSE(m_interaction->IsInUse());
  // Ending one not in use does nothing.
  m_interaction->EndInteraction(3);
  EXPECT_FALSE(m_interaction->IsInUse());
}

TEST_F(InteractionTest, AnInterruptingImpactReflexEndsTheInteraction) {
  BeginKept(m_a);
  // m_interrupt keeps its default here, and a reflex that does not interrupt leaves the actor in
  // place.
  Message* gentle = new (kMem_Entity) BeginImpactReflexMessage();
  Message::Deliver(gentle, *m_object);
  EXPECT_TRUE(m_interaction->IsInUse());
  auto* hard = new (kMem_Entity) BeginImpactReflexMessage();
  hard->m_interrupt = true;
  // Deliver sets the caller's pointer to null, so it needs a Message* variable; a pointer to the
  // derived type could not bind to it.
  Message* sent = hard;
  Message::Deliver(sent, *m_object);
  EXPECT_FALSE(m_interaction->IsInUse());
}

TEST_F(InteractionTest, AnActorThatDiesIsNoLongerUsingIt) {
  BeginKept(m_a);
  m_a->Destroy();
  // No step runs in this test, so the destroyed actor is flushed by hand. Afterwards GetActor must
  // give null and not the old address.
  World()->FlushDeletedEntities();
  EXPECT_FALSE(m_interaction->IsInUse());
  EXPECT_EQ(m_interaction->GetActor(), nullptr);
}

// ---- messages ----

int g_hookCalls = 0;

TEST_F(InteractionTest, ADeliveredMessageFromCountZeroIsFreedAfterTheHook) {
  // The lambda captures nothing, so its count lives at namespace scope and is zeroed before use.
  Message::SetDeliveryHook([](Message*, RTTIObject&) { ++g_hookCalls; });
  g_hookCalls = 0;
  auto* killed = static_cast<KilledMessage*>(KilledMessage::StaticType()->Create());
  ASSERT_NE(killed, nullptr);
  EXPECT_EQ(killed->RefCount(), 0);
  killed->m_victim.Set(m_a);
  Message* sent = killed;
  Message::Deliver(sent, *m_a);
  // The hook is static state shared by all deliveries; left installed, it would go on counting in
  // later tests.
  Message::SetDeliveryHook(nullptr);
  EXPECT_EQ(sent, nullptr);  // freed, and its handle released with it (ASan checks)
  EXPECT_EQ(g_hookCalls, 1);
}

TEST_F(InteractionTest, EveryMessageClassIsMadeByName) {
  const char* names[] = {
      "SimulationStatusMessage",  "KilledMessage",          "TeamChangedMessage",
      "TeamMateAddedMessage",     "TeamMateRemovedMessage", "PhysicsStateChanged",
      "PhysicsStopRootMotion",    "ResourceChangedMessage", "InteractionMessage",
      "BeginImpactReflexMessage", "EndImpactReflexMessage", "DummyMessage"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const RTTIType* type = RTTITypeRegistry::FindByName(name);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Parent(), Message::StaticType());
    RTTIObject* made = type->Create();
    ASSERT_NE(made, nullptr);
    Message* message = static_cast<Message*>(made);
    // Delivery doubles as cleanup: it frees the message just created, so the loop needs no delete.
    Message::Deliver(message, *m_object);
    EXPECT_EQ(message, nullptr);
  }
}

}  // namespace
