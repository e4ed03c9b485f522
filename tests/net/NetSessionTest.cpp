#include "net/NetSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetMessage.h"
#include "support/LogCapture.h"

namespace {

constexpr uint8_t kTestId = 250;

// Records who applied which text, from whom.
std::vector<std::string> g_applied;

class TestText : public NetMessage {
 public:
  TestText() : NetMessage(kTestId, NetDelivery::Immediate) {}
  const char* GetName() const override { return "TestText"; }
  void WriteBody(NetWriter& writer) const override {
    writer.WriteU8(uint8_t(m_text.size()));
    for (char c : m_text) writer.WriteU8(uint8_t(c));
  }
  bool ReadBody(NetReader& reader) override {
    uint8_t length;
    if (!reader.ReadU8(length)) return false;
    m_text.clear();
    for (uint8_t i = 0; i < length; ++i) {
      uint8_t c;
      if (!reader.ReadU8(c)) return false;
      m_text += char(c);
    }
    return true;
  }
  void Apply() override {
    g_applied.push_back(std::to_string(m_session->GetIndex()) + "<" +
                        std::to_string(m_senderIndex) + ":" + m_text);
    // Answered while applying: the answer is queued, never applied inside this call.
    if (m_text == "stop") m_session->ClearInbox();
    if (m_text == "ping") {
      TestText pong;
      pong.m_text = "pong";
      m_session->SendTo(m_senderIndex, pong);
    }
  }
  std::string m_text;
};

struct NetSessionTest : ::testing::Test {
  void SetUp() override {
    NetMessageRegistry::Register(kTestId, [] { return static_cast<NetMessage*>(new TestText); });
    g_applied.clear();
  }
  void TearDown() override { NetMessageRegistry::Register(kTestId, nullptr); }
};

TEST_F(NetSessionTest, ASessionTakesTwoToEightPeers) {
  const struct {
    int peers;
    bool made;
  } cases[] = {{-1, false}, {0, false}, {1, false}, {2, true}, {8, true}, {9, false}};
  for (const auto& c : cases) {
    LogCapture log;
    NetSessionSetup setup;
    setup.peerCount = c.peers;
    NetSession* session = NetSession::Create(setup);
    EXPECT_EQ(session != nullptr, c.made) << c.peers;
    EXPECT_EQ(log.Contains("a session needs 2 to 8 peers"), !c.made) << c.peers;
    delete session;
  }
}

TEST_F(NetSessionTest, TheSetUpCarriesEverySidesDevelopmentFlag) {
  NetSessionSetup setup;
  setup.peerCount = 3;
  setup.development[0] = setup.development[2] = true;
  NetSession* session = NetSession::Create(setup);
  EXPECT_TRUE(session->IsDevelopmentPeer(0));
  EXPECT_FALSE(session->IsDevelopmentPeer(1));
  EXPECT_FALSE(session->DevelopmentAgreed());
  delete session;
  setup.development[1] = true;
  session = NetSession::Create(setup);
  EXPECT_TRUE(session->DevelopmentAgreed());
  delete session;
}

TEST_F(NetSessionTest, ABroadcastReachesEveryPeerAndAnswersFollowInPeerOrder) {
  NetSessionSetup setup;
  setup.sessionId = 9;
  setup.peerCount = 3;
  NetSession* session = NetSession::Create(setup);
  TestText ping;
  ping.m_text = "ping";
  session->GetEndpoint(1).Broadcast(ping);
  EXPECT_EQ(session->GetEndpoint(1).GetBytesSent(), 3u * 7u);
  session->PumpAll();
  // Peers pump in index order: peer 0's answer is already queued when peer 1 pumps.
  const std::vector<std::string> expected = {"0<1:ping", "1<1:ping", "1<0:pong",
                                             "2<1:ping", "1<1:pong", "1<2:pong"};
  EXPECT_EQ(g_applied, expected);
  delete session;
}

TEST_F(NetSessionTest, ClearingTheInboxWhileAMessageAppliesDropsTheRestOfThePump) {
  // "stop" clears its receiver's inbox as it is applied (as a desync does): what
  // came after it, in the same pump or arriving meanwhile, is never applied.
  NetSessionSetup setup;
  setup.peerCount = 2;
  NetSession* session = NetSession::Create(setup);
  NetEndpoint& receiver = session->GetEndpoint(0);
  for (const char* text : {"a", "stop", "b", "ping"}) {
    TestText message;
    message.m_text = text;
    session->GetEndpoint(1).SendTo(0, message);
  }
  EXPECT_EQ(receiver.Pump(), 4u);
  EXPECT_EQ(receiver.QueuedCount(), 0u);
  const std::vector<std::string> expected = {"0<1:a", "0<1:stop"};
  EXPECT_EQ(g_applied, expected);
  // The next pump is whole again.
  TestText later;
  later.m_text = "c";
  session->GetEndpoint(1).SendTo(0, later);
  EXPECT_EQ(receiver.Pump(), 1u);
  EXPECT_EQ(g_applied.back(), "0<1:c");
  delete session;
}

TEST_F(NetSessionTest, BrokenPacketsAreDroppedWithANetLine) {
  NetSessionSetup setup;
  setup.peerCount = 2;
  NetSession* session = NetSession::Create(setup);
  const struct {
    std::vector<uint8_t> bytes;
    const char* line;
  } cases[] = {
      {{}, "unknown id -1"},
      {{7}, "unknown id 7"},
      {{kTestId}, "malformed TestText"},
      {{kTestId, 255, 3, 'a', 'b'}, "malformed TestText"},
      {{kTestId, 255, 1, 'a', 'b'}, "malformed TestText"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    session->GetEndpoint(0).Deliver(1, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(session->GetEndpoint(0).Pump(), 1u);
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  EXPECT_TRUE(g_applied.empty());
  LogCapture log;
  TestText text;
  session->GetEndpoint(0).SendTo(2, text);
  EXPECT_TRUE(log.Contains("no peer 2 in a session of 2"));
  delete session;
}

TEST(NetReaderTest, AWordCountPastTheBytesFailsBeforeAllocating) {
  const uint8_t bytes[] = {0xff, 0xff, 0xff, 0x3f, 1, 0, 0, 0};
  NetReader reader(bytes, sizeof bytes);
  Array<uint32_t> words(kMem_Temp1);
  EXPECT_FALSE(reader.ReadWords(words));
  EXPECT_EQ(words.Count(), 0u);
  uint32_t value;
  EXPECT_FALSE(reader.ReadU32(value));
}

}  // namespace
