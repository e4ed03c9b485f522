#include "net/NetMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/NetMessageTable.h"

namespace {

// A class with a body of one word array, under a test-only id.
constexpr uint8_t kWordsId = 251;
class TestWords : public NetMessage {
 public:
  TestWords() : NetMessage(kWordsId, NetDelivery::Synchronized) {}
  const char* GetName() const override { return "TestWords"; }
  void WriteBody(NetWriter& writer) const override { SerializeArray32(writer, m_words); }
  bool ReadBody(NetReader& reader) override { return SerializeArray32(reader, m_words); }
  Array<uint32_t> m_words{kMem_Network};
};

std::vector<uint8_t> Frame(const NetMessage& message) {
  Array<uint8_t> bytes(kMem_Temp1);
  NetMessage::Encode(message, bytes);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

struct NetMessageTest : ::testing::Test {
  void SetUp() override {
    RegisterPumpMessages();
    NetMessageRegistry::Register(kWordsId, [] { return static_cast<NetMessage*>(new TestWords); });
  }
  void TearDown() override { NetMessageRegistry::Register(kWordsId, nullptr); }
};

TEST_F(NetMessageTest, APumpFrameDecodesAndEncodesToTheSameBytes) {
  const uint8_t one[] = {kNetMsg_PumpSystem};
  NetMessage* message = NetMessage::Decode(one, 1, 3, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->m_relayTarget, kNetNoRelay);
  EXPECT_EQ(message->m_senderConnection, 3);
  delete message;

  const uint8_t two[] = {19, 255};
  message = NetMessage::Decode(two, 2, 0, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message->GetName(), "NetMsgPumpSystem");
  EXPECT_EQ(message->GetDelivery(), NetDelivery::System);
  EXPECT_EQ(Frame(*message), (std::vector<uint8_t>{19, 255}));
  delete message;

  const uint8_t relayed[] = {17, 4};
  message = NetMessage::Decode(relayed, 2, 0, nullptr);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->m_relayTarget, 4);
  EXPECT_EQ(Frame(*message), (std::vector<uint8_t>{17, 4}));
  delete message;
}

TEST_F(NetMessageTest, BadFramesYieldNoMessageAndSayWhy) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    NetDecodeError error;
  } cases[] = {
      {"empty", {}, NetDecodeError::Empty},
      {"unknown id", {200, 255}, NetDecodeError::UnknownId},
      {"short body", {kWordsId, 255, 2, 0, 0, 0, 1, 0, 0, 0}, NetDecodeError::Malformed},
      {"no body", {kWordsId, 255}, NetDecodeError::Malformed},
      {"trailing bytes", {kWordsId, 255, 0, 0, 0, 0, 9}, NetDecodeError::Malformed},
      {"pump with a body", {19, 255, 0}, NetDecodeError::Malformed},
      // Fails on the count alone, before making room for a billion words.
      {"count past the bytes", {kWordsId, 255, 0, 0, 0, 0x40}, NetDecodeError::Malformed},
  };
  for (const auto& c : cases) {
    NetDecodeError error = NetDecodeError::None;
    EXPECT_EQ(NetMessage::Decode(c.bytes.data(), c.bytes.size(), 0, nullptr, &error), nullptr)
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(NetMessageTest, WordArraysTravelAsACountAndTheWords) {
  TestWords empty;
  EXPECT_EQ(Frame(empty), (std::vector<uint8_t>{kWordsId, 255, 0, 0, 0, 0}));
  const std::vector<uint8_t> bytes = Frame(empty);
  auto* back = static_cast<TestWords*>(NetMessage::Decode(bytes.data(), bytes.size(), 0, nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_words.Count(), 0u);
  delete back;

  TestWords two;
  two.m_words.Add(0x11223344u);
  two.m_words.Add(5);
  EXPECT_EQ(Frame(two),
            (std::vector<uint8_t>{kWordsId, 255, 2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0}));
}

TEST_F(NetMessageTest, ALaterRegistrationOfAnIdReplacesTheEarlier) {
  NetMessageRegistry::Register(5, [] { return static_cast<NetMessage*>(new NetMsgPumpImmediate); });
  NetMessageRegistry::Register(5, [] { return static_cast<NetMessage*>(new NetMsgPumpSystem); });
  NetMessage* message = NetMessageRegistry::Create(5);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message->GetName(), "NetMsgPumpSystem");
  delete message;
  NetMessageRegistry::Register(5, nullptr);
}

TEST_F(NetMessageTest, AReleasedRegistryDecodesNothingUntilFilledAgain) {
  NetMessageRegistry::Release();
  const uint8_t frame[] = {19, 255};
  NetDecodeError error;
  EXPECT_EQ(NetMessage::Decode(frame, 2, 0, nullptr, &error), nullptr);
  EXPECT_EQ(error, NetDecodeError::UnknownId);
  RegisterPumpMessages();
  NetMessage* message = NetMessage::Decode(frame, 2, 0, nullptr);
  EXPECT_NE(message, nullptr);
  delete message;
}

// Every registered class carries the id, kind and flag of its row.
TEST_F(NetMessageTest, RegisteredClassesMatchTheMessageTable) {
  int registered = 0;
  for (int id = 0; id < 256; ++id) {
    if (id == kWordsId) continue;
    NetMessage* message = NetMessageRegistry::Create(uint8_t(id));
    if (!message) continue;
    ++registered;
    const NetMessageRow* row = FindNetMessageRow(uint8_t(id));
    ASSERT_NE(row, nullptr) << "id " << id << " is not in the table";
    EXPECT_EQ(message->GetId(), id);
    EXPECT_STREQ(message->GetName(), row->name);
    EXPECT_EQ(message->GetDelivery(), row->delivery) << row->name;
    EXPECT_EQ(message->GetApplyLocally(), row->applyLocally) << row->name;
    EXPECT_EQ(message->m_relayTarget, kNetNoRelay) << row->name;
    EXPECT_EQ(message->m_senderIndex, -1) << row->name;
    delete message;
  }
  EXPECT_GE(registered, 4);  // the pump classes at least
}
