/*
 * Checks the reference counting around message delivery, with a message class that counts its live
 * instances and a receiver that records what it sees during the call. Deliver holds one reference
 * while the receiver runs and then drops it, so a message nobody else holds is destroyed and the
 * caller's pointer becomes null. The live count is shared between tests, so a test that leaves a
 * message alive upsets the exact counts of a later one.
 */
#include <gtest/gtest.h>

#include "ReflectTestClasses.h"
#include "reflect/Message.h"

namespace {

int g_messagesAlive = 0;

class TestPing : public Message {
  RTTI_DECLARE_CLASS(TestPing)

 public:
  TestPing() { ++g_messagesAlive; }
  ~TestPing() override { --g_messagesAlive; }
  int m_strength = 3;
};
RTTI_DEFINE_CLASS(TestPing, Message, kMem_Object)
void TestPing::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestPing, m_strength, "Strength");
}

class Receiver : public RTTIObject {
 public:
  void OnMessage(Message* message) override {
    ++received;
    // Sampled inside the call, because the message may be gone once Deliver returns.
    countDuring = message->RefCount();
    wasPing = message->GetType()->IsA(TestPing::StaticType());
  }
  int received = 0;
  int countDuring = -1;
  bool wasPing = false;
};

TEST(MessageTest, MessagesAreAbstractReflectedObjects) {
  const RTTIType* type = Message::StaticType();
  EXPECT_STREQ(type->GetName().CStr(), "Message");
  EXPECT_EQ(type->Parent(), RTTIObject::StaticType());
  EXPECT_TRUE(type->IsAbstract());
  EXPECT_EQ(type->Category(), kMem_Object);
  EXPECT_EQ(type->Attributes().Count(), 0u);
  EXPECT_TRUE(TestPing::StaticType()->IsA(type));
}

TEST(MessageTest, DeliveringAFreshMessageDeletesIt) {
  Receiver receiver;
  Message* m = static_cast<Message*>(TestPing::StaticType()->Create());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->RefCount(), 0);
  EXPECT_EQ(g_messagesAlive, 1);
  Message::Deliver(m, receiver);
  EXPECT_EQ(receiver.received, 1);
  EXPECT_EQ(receiver.countDuring, 1);
  EXPECT_TRUE(receiver.wasPing);
  EXPECT_EQ(g_messagesAlive, 0);
  EXPECT_EQ(m, nullptr);
  Message::Deliver(m, receiver);  // null is ignored
  EXPECT_EQ(receiver.received, 1);
}

TEST(MessageTest, AHeldMessageSurvivesDeliveries) {
  Receiver a, b;
  Message* m = static_cast<Message*>(TestPing::StaticType()->Create());
  // The caller's own reference takes the count from 0 to 1. A delivery raises it to 2 and back to
  // 1, so the message stays alive and m is not cleared.
  m->AddRef();
  Message::Deliver(m, a);
  Message::Deliver(m, b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->RefCount(), 1);
  EXPECT_EQ(a.countDuring, 2);
  EXPECT_EQ(g_messagesAlive, 1);
  Message::Release(m);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(g_messagesAlive, 0);
}

}  // namespace
