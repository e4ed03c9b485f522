// Two sockets over ENet on loopback in one process, each with its service thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/NetSocket.h"
#include "platform/Time.h"
#include "platform/online/OnlineTransport.h"

struct EnetOwner : NetChannelCallbacks {
  void OnConnectRequest(int index, const uint8_t*, uint32_t) override { attached.push_back(index); }
  void OnDisconnected(int index, int reason, bool) override {
    gone.push_back(std::to_string(index) + ":" + std::to_string(reason));
  }
  void OnReceive(int, const uint8_t* data, uint32_t size) override {
    if (size == 2 && data[0] == 'S') system.push_back(data[1]);
    if (size == 2 && data[0] == 'U') ++unreliable;
  }
  void WriteLocalGUID(NetWriter& writer) override { writer.WriteU64(1); }
  std::vector<int> attached;
  std::vector<std::string> gone;
  std::vector<uint8_t> system;
  int unreliable = 0;
};

struct NetSocketEnetTest : ::testing::Test {
  static constexpr uint64_t kKey = 0x5EED;
  void Make(const OnlineImpairment& impairment = OnlineImpairment()) {
    ta.reset(CreateEnetTransport(0, impairment));
    tb.reset(CreateEnetTransport(0, impairment));
    ASSERT_TRUE(ta && tb);
    sa = std::make_unique<NetSocket>(ta.get());
    sb = std::make_unique<NetSocket>(tb.get());
    sa->OpenChannel(kKey, &oa);
    sb->OpenChannel(kKey, &ob);
    NetAddress to;
    to.SetGUID(tb->GetLocalId());
    ASSERT_TRUE(sa->Connect(kKey, &to, 0));
  }
  // Ticks both until `done` holds or `seconds` pass; whether it held.
  template <class F>
  bool RunUntil(double seconds, F done) {
    const double end = platform::time::Seconds() + seconds;
    while (platform::time::Seconds() < end) {
      sa->Tick(0.001f);
      sb->Tick(0.001f);
      if (done()) return true;
      platform::time::SleepMs(1);
    }
    return false;
  }
  void TearDown() override {
    sa.reset();
    sb.reset();
  }
  EnetOwner oa, ob;
  std::unique_ptr<OnlineTransport> ta, tb;
  std::unique_ptr<NetSocket> sa, sb;
};

TEST_F(NetSocketEnetTest, PacketsCrossInOrderAndPingsComeBack) {
  Make();
  ASSERT_TRUE(RunUntil(5, [&] { return !ob.attached.empty(); }));
  for (int i = 0; i < 200; ++i) {
    const uint8_t s[2] = {'S', uint8_t(i)}, u[2] = {'U', uint8_t(i)};
    ASSERT_TRUE(sa->Send(s, 2, 0, kKey, NetDelivery::System));
    ASSERT_TRUE(sa->Send(u, 2, 0, kKey, NetDelivery::Unreliable));
  }
  ASSERT_TRUE(RunUntil(
      10, [&] { return ob.system.size() == 200 && sa->GetConnection(0)->ping.meanLatency > 0; }));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ob.system[uint32_t(i)], uint8_t(i));
  EXPECT_GT(ob.unreliable, 0);
}

TEST_F(NetSocketEnetTest, ReliablePacketsSurviveLossAndDelayInOrder) {
  OnlineImpairment impairment;
  impairment.loss = 0.2f;
  impairment.delayMs = 20;
  impairment.jitterMs = 10;
  impairment.seed = 7;
  Make(impairment);
  ASSERT_TRUE(RunUntil(10, [&] { return !ob.attached.empty(); }));
  // A tick between sends, so each pair leaves in a datagram of its own: sent in
  // one tick they would share one or two, and the loss could spare them all.
  for (int i = 0; i < 100; ++i) {
    const uint8_t s[2] = {'S', uint8_t(i)}, u[2] = {'U', uint8_t(i)};
    sa->Send(s, 2, 0, kKey, NetDelivery::System);
    sa->Send(u, 2, 0, kKey, NetDelivery::Unreliable);
    sa->Tick(0.001f);
    sb->Tick(0.001f);
  }
  ASSERT_TRUE(RunUntil(20, [&] { return ob.system.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ob.system[uint32_t(i)], uint8_t(i));
  EXPECT_LT(ob.unreliable, 100);
  RunUntil(1.5, [] { return false; });
  // Both ways delayed: a round trip of at least twice the delay.
  EXPECT_GT(sa->GetConnection(0)->ping.meanLatency, 35.0f);
}

// The service thread keeps acknowledging while the game's thread is busy, so a
// frame longer than the transport's time-out loses nobody.
TEST_F(NetSocketEnetTest, ALongFrameOnTheGameThreadLosesNoPeer) {
  Make();
  ASSERT_TRUE(RunUntil(5, [&] { return !ob.attached.empty(); }));
  platform::time::SleepMs(5500);
  RunUntil(0.5, [] { return false; });
  EXPECT_TRUE(oa.gone.empty());
  EXPECT_TRUE(ob.gone.empty());
  EXPECT_FALSE(sb->IsDetached(0, kKey));
}

TEST_F(NetSocketEnetTest, AClosedPeerIsDetachedWithItsReason) {
  Make();
  ASSERT_TRUE(RunUntil(5, [&] { return !ob.attached.empty(); }));
  sa->Disconnect(0, kKey, 23);
  ASSERT_TRUE(RunUntil(5, [&] { return !ob.gone.empty(); }));
  EXPECT_EQ(ob.gone, std::vector<std::string>{"0:23"});
  // The transport's own disconnect that follows finds no connection to lose.
  RunUntil(1, [] { return false; });
  EXPECT_EQ(ob.gone.size(), 1u);
}
