/*
 * Drives two sockets against each other through a switch in memory, on a clock that moves when a
 * test advances it, so timeouts of seconds pass in no real time. Most tests call Attach to run the
 * hello exchange, then send through a socket or put raw bytes into B's transport with Inject, let
 * Run step the switch and both sockets, and read what happened from the strings a SocketOwner has
 * written down. Packets move only when the switch advances and the receiving socket ticks, so an
 * expectation on the far side needs a Run first. The remaining tests take the ping tracker, the
 * switch and the transport's helper functions on their own.
 */
#include "net/NetSocket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/online/InProcessTransport.h"
#include "support/LogCapture.h"

// Writes down what the socket tells a channel's owner.
struct SocketOwner : NetChannelCallbacks {
  explicit SocketOwner(uint64_t guid = 0x0102030405060708ull) : guid(guid) {}
  void OnConnectRequest(int index, const uint8_t*, uint32_t size) override {
    events.push_back("attach " + std::to_string(index) + " " + std::to_string(size));
  }
  void OnConnectFailed(int context) override {
    events.push_back("failed " + std::to_string(context));
  }
  // The last word tells the two ends of one goodbye apart: the side that called Disconnect logs
  // "local", the side that was told logs "remote".
  void OnDisconnected(int index, int reason, bool local) override {
    events.push_back("detach " + std::to_string(index) + " " + std::to_string(reason) +
                     (local ? " local" : " remote"));
  }
  void OnConnectionClosed(int index, int reason) override {
    events.push_back("closed " + std::to_string(index) + " " + std::to_string(reason));
  }
  // The payload follows the connection index as text, so "hi" from connection 0 reads "0:hi". An
  // index of -1 appears when a socket hears its own broadcast without being attached to itself.
  void OnReceive(int index, const uint8_t* data, uint32_t size) override {
    received.push_back(std::to_string(index) + ":" + std::string(data, data + size));
  }
  // These eight bytes are what the hello carries, and why the other side's attach event ends in 8.
  void WriteLocalGUID(NetWriter& writer) override { writer.WriteU64(guid); }
  // Looks for an exact match anywhere in the log. It says nothing of order or repeats; tests that
  // care compare the vector or its size.
  bool Saw(const std::string& event) const {
    for (const std::string& e : events)
      if (e == event) return true;
    return false;
  }
  uint64_t guid;
  std::vector<std::string> events;
  std::vector<std::string> received;
};

namespace {

constexpr uint64_t kKeyA = 0xA1A1;
constexpr uint64_t kKeyB = 0xB2B2;
constexpr uint64_t kKeyC = 0xC3C3;

NetAddress AddressOf(uint64_t id) {
  NetAddress address;
  address.SetGUID(id);
  return address;
}

}  // namespace

// A switch with two transports, ids 1 and 2, and a socket on each. Channels are left to the tests,
// since which keys are open on which side is often the point.
struct SocketServiceTest : ::testing::Test {
  void SetUp() override {
    a = net.Add(1);
    b = net.Add(2);
    sa = std::make_unique<NetSocket>(a);
    sb = std::make_unique<NetSocket>(b);
  }
  // Frames of 10 ms on both sides.
  void Run(float seconds) {
    // The small margin absorbs rounding in the summed time: Run(0.05f) makes five frames, where a
    // sum landing just under 0.05 would otherwise add a sixth.
    for (float t = 0; t < seconds - 1e-4f; t += 0.01f) {
      // The switch moves first, so that packets falling due in this frame can be read by the ticks
      // below.
      net.Advance(0.01f);
      if (sa) sa->Tick(0.01f);
      if (sb) sb->Tick(0.01f);
    }
  }
  // A and B both on key A, A having connected to B.
  void Attach() {
    ASSERT_NE(sa->OpenChannel(kKeyA, &oa), nullptr);
    ASSERT_NE(sb->OpenChannel(kKeyA, &ob), nullptr);
    // Only A connects. B has the key open and attaches when the hello comes in, which takes a few
    // frames.
    const NetAddress to = AddressOf(b->GetLocalId());
    ASSERT_TRUE(sa->Connect(kKeyA, &to, 7));
    Run(0.05f);
    // Connection 0 with the eight bytes of A's GUID. Tests that call Attach rely on index 0 on
    // both sides from here on.
    ASSERT_TRUE(ob.Saw("attach 0 8"));
  }
  // Hands bytes to B's transport as if `from` had sent them on that transport channel. It goes
  // round A's socket, so malformed packets and peers with no transport of their own can be played.
  void Inject(int channel, const std::vector<uint8_t>& bytes, uint64_t from = 0x99) {
    b->Inject(from, channel, bytes.data(), uint32_t(bytes.size()));
  }
  // Builds a packet that names its key in front, lowest byte first: 0xA1A1 becomes A1 A1 and six
  // zero bytes, then the payload. Tests inject these on channel 8 + 2, whose route reads the key
  // from the packet and not from the channel number.
  static std::vector<uint8_t> Routed(uint64_t key, std::vector<uint8_t> payload) {
    std::vector<uint8_t> out;
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(key >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }

  // Owners outlive the sockets, which tell them of the channels they close.
  SocketOwner oa, ob, spare[4];
  // Declared before the sockets so that it is destroyed after them; they were built on raw
  // pointers to transports which it handed out.
  InProcessSwitch net;
  InProcessTransport* a = nullptr;
  InProcessTransport* b = nullptr;
  std::unique_ptr<NetSocket> sa, sb;
};

TEST_F(SocketServiceTest, APeerAttachesByHelloAndTradesPacketsInBothDirections) {
  Attach();
  EXPECT_TRUE(oa.Saw("attach 0 0"));  // our own hello, no data
  EXPECT_FALSE(sa->IsDetached(0, kKeyA));
  EXPECT_FALSE(sb->IsDetached(0, kKeyA));
  const uint8_t hi[] = {'h', 'i'};
  EXPECT_TRUE(sa->Send(hi, 2, 0, kKeyA, NetDelivery::System));
  EXPECT_TRUE(sb->Send(hi, 2, 0, kKeyA, NetDelivery::Unreliable));
  Run(0.05f);
  EXPECT_EQ(ob.received, std::vector<std::string>{"0:hi"});
  EXPECT_EQ(oa.received, std::vector<std::string>{"0:hi"});
  // Sending on a key the peer is not attached to sends nothing.
  EXPECT_FALSE(sa->Send(hi, 2, 0, kKeyB, NetDelivery::System));
  // Pings every 0.1 s measure the link.
  Run(1.0f);
  // About ten pings fit in the time run, so a bound of five leaves room for where the first one
  // falls.
  EXPECT_GT(sa->GetConnection(0)->ping.pingsSent, 5u);
  EXPECT_GT(sb->GetConnection(0)->ping.pingsSent, 5u);
  EXPECT_GT(sa->GetConnection(0)->ping.meanLatency, 0.0f);
  EXPECT_EQ(sa->GetPacketLoss(0), 0.0f);
}

// The control mark is two bytes A5, but it counts as one only when a code follows. A payload of
// just these two bytes must still reach the owner unchanged.
TEST_F(SocketServiceTest, TwoBytesA5A5AreDataAndThreeAreControl) {
  Attach();
  const uint8_t two[] = {0xA5, 0xA5};
  ASSERT_TRUE(sa->Send(two, 2, 0, kKeyA, NetDelivery::System));
  Run(0.05f);
  ASSERT_EQ(ob.received.size(), 1u);
  EXPECT_EQ(ob.received[0], std::string("0:\xA5\xA5"));
  // Sent through the ordinary Send, the bytes still read as a ping at the other end, because the
  // receiver judges by content alone.
  const uint8_t ping[] = {0xA5, 0xA5, NetSocket::kPing, 9};
  ASSERT_TRUE(sa->Send(ping, 4, 0, kKeyA, NetDelivery::System));
  Run(0.05f);
  EXPECT_EQ(ob.received.size(), 1u);  // answered with a pong, not handed over
}

TEST_F(SocketServiceTest, AFourthChannelIsRefusedAndAnOpenOneFound) {
  SocketOwner &o1 = spare[0], &o2 = spare[1], &o3 = spare[2], &o4 = spare[3];
  NetChannel* first = sa->OpenChannel(1, &o1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(sa->OpenChannel(2, &o2), nullptr);
  ASSERT_NE(sa->OpenChannel(3, &o3), nullptr);
  EXPECT_EQ(sa->OpenChannel(4, &o4), nullptr);
  // An open key is found by the key alone: passing another owner gives back the same channel and
  // takes no slot.
  EXPECT_EQ(sa->OpenChannel(1, &o4), first);
  EXPECT_EQ(sa->GetRoute(3), 2);  // slot 2 sends with its key in front
  // Key 2 held slot 1. Closing it frees that slot, and key 4 lands there while keys 1 and 3 stay
  // where they were.
  sa->CloseChannel(2);
  EXPECT_NE(sa->OpenChannel(4, &o4), nullptr);
  EXPECT_EQ(sa->GetSlotKey(1), 4u);
}

TEST_F(SocketServiceTest, ARekeyedChannelKeepsTakingItsOldKeyUntilTheOldKeyOpensAgain) {
  Attach();
  sb->RekeyChannel(kKeyA, kKeyB);
  // A peer that has not heard of the new key still sends with the old one. The packet must reach
  // the channel now called B, with the connection still attached there.
  Inject(8 + 2, Routed(kKeyA, {'o', 'l', 'd'}), a->GetLocalId());
  Run(0.02f);
  EXPECT_EQ(ob.received, std::vector<std::string>{"0:old"});  // the state moved with the key
  SocketOwner& again = spare[0];
  // Opening A again ends the forwarding. The next packet for A belongs to the new channel, where
  // this peer never said hello, so neither owner gets it.
  ASSERT_NE(sb->OpenChannel(kKeyA, &again), nullptr);
  Inject(8 + 2, Routed(kKeyA, {'n', 'e', 'w'}), a->GetLocalId());
  Run(0.02f);
  EXPECT_EQ(ob.received.size(), 1u);
  EXPECT_TRUE(again.received.empty());  // not attached to the new channel A
}

TEST_F(SocketServiceTest, AnAliasOntoAKeyThatIsAnAliasTargetIsIgnored) {
  ASSERT_NE(sb->OpenChannel(kKeyC, &ob), nullptr);
  sb->AddAlias(kKeyA, kKeyB);  // A → B
  sb->AddAlias(kKeyB, kKeyC);  // ignored: B is the target of A
  sb->AddAlias(kKeyA, kKeyA);  // ignored: itself
  // The mark, the hello code, one more byte, then an eight-byte id. With the id any shorter the
  // hello is dropped.
  const uint8_t hello[] = {0xA5, 0xA5, NetSocket::kHello, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  Inject(8 + 2, Routed(kKeyB, std::vector<uint8_t>(hello, hello + sizeof hello)));
  Run(0.02f);
  // Had B been forwarded to C, this hello would have attached the peer there and `ob` would have
  // logged it.
  EXPECT_TRUE(ob.events.empty());
  // A key that is no alias's target is accepted as a source, which shows that the refusal above
  // came from B's role and not from C.
  sb->AddAlias(kKeyB + 1, kKeyC);
  Inject(8 + 2, Routed(kKeyB + 1, std::vector<uint8_t>(hello, hello + sizeof hello)));
  Run(0.02f);
  EXPECT_TRUE(ob.Saw("attach 0 8"));
}

TEST_F(SocketServiceTest, AnAcceptedPeerThatNeverSaysHelloIsDroppedAfterFiveSeconds) {
  ASSERT_NE(sb->OpenChannel(kKeyA, &ob), nullptr);
  ASSERT_NE(sa->OpenChannel(kKeyA, &oa), nullptr);
  const uint8_t data[] = {'x'};
  // A packet with no hello: the session is accepted, the data is not.
  a->SendP2PPacket(b->GetLocalId(), data, 1, OnlineSendType::Reliable, 2);
  Run(0.1f);
  ASSERT_NE(sb->GetConnection(0), nullptr);
  // This brings the total to 4.9 s, just inside the limit; the 0.2 s after it crosses five. The
  // owner hears nothing at either point, because a peer that never attached has nothing to detach
  // from.
  Run(4.8f);
  EXPECT_NE(sb->GetConnection(0), nullptr);
  Run(0.2f);
  EXPECT_EQ(sb->GetConnection(0), nullptr);
  EXPECT_TRUE(ob.events.empty());
  EXPECT_TRUE(ob.received.empty());
}

TEST_F(SocketServiceTest, AGoodbyeDetachesOneKeyAndTheConnectionLivesOnTheOther) {
  SocketOwner &oa2 = spare[0], &ob2 = spare[1];
  Attach();
  ASSERT_NE(sa->OpenChannel(kKeyB, &oa2), nullptr);
  ASSERT_NE(sb->OpenChannel(kKeyB, &ob2), nullptr);
  const NetAddress to = AddressOf(b->GetLocalId());
  // The same peer connects on a second key. It shares connection 0, so ob2 also sees index 0.
  ASSERT_TRUE(sa->Connect(kKeyB, &to, 8));
  Run(0.05f);
  ASSERT_TRUE(ob2.Saw("attach 0 8"));
  sa->Disconnect(0, kKeyA, 23);
  // The local side is told inside Disconnect, before any tick; the remote side has to wait for the
  // goodbye to travel.
  EXPECT_TRUE(oa.Saw("detach 0 23 local"));
  EXPECT_TRUE(oa.Saw("closed 0 23"));
  Run(0.05f);
  EXPECT_TRUE(ob.Saw("detach 0 23 remote"));
  EXPECT_TRUE(sb->IsDetached(0, kKeyA));
  EXPECT_FALSE(sb->IsDetached(0, kKeyB));
  // The last key's goodbye ends the connection on both sides.
  sa->Disconnect(0, kKeyB, 4);
  // No key is left attached, so the connection goes at once on this side, again without a tick.
  EXPECT_EQ(sa->GetConnection(0), nullptr);
  Run(0.05f);
  EXPECT_TRUE(ob2.Saw("detach 0 4 remote"));
  EXPECT_EQ(sb->GetConnection(0), nullptr);
}

TEST_F(SocketServiceTest, APeerThatGoesSilentIsReportedLostByTheTransport) {
  Attach();
  net.Cut(a);
  // Stops half a second short of the switch's own timeout. The one second that follows passes it,
  // and the loss arrives as a remote detach with reason 0.
  Run(InProcessSwitch::kTimeout - 0.5f);
  EXPECT_FALSE(ob.Saw("detach 0 0 remote"));  // the silence check itself stays off
  Run(1.0f);
  EXPECT_TRUE(ob.Saw("detach 0 0 remote"));
  EXPECT_EQ(sb->GetConnection(0), nullptr);
}

// A ping stays outstanding until it is more than 20 sequences old. Sequences are bytes, so ages
// have to be taken modulo 256: from 254 to 18 is 20 steps, from 254 to 19 is 21.
TEST(NetPingTrackerTest, PingsAreCountedLostOutsideTheWindowAndSequencesWrap) {
  NetPingTracker ping;
  ping.nextSequence = 254;
  EXPECT_EQ(ping.NextPing(0), 254);
  EXPECT_EQ(ping.NextPing(0), 255);
  EXPECT_EQ(ping.NextPing(0), 0);
  // Wrapping from 255 to 0 by itself must not make the two earlier pings look old.
  EXPECT_EQ(ping.pingsLost, 0u);
  // 254 is 21 behind the ping after 18 more (19 is 21 past 254 modulo 256).
  for (int i = 1; i <= 18; ++i) ping.NextPing(0);
  EXPECT_EQ(ping.nextSequence, 19);
  EXPECT_EQ(ping.pingsLost, 0u);  // 18 is 20 past 254
  ping.NextPing(0);
  EXPECT_EQ(ping.pingsLost, 1u);
  // A pong that comes after its ping was counted lost is refused, so one ping is never both lost
  // and measured.
  EXPECT_FALSE(ping.OnPong(254, 1, 0.5f));  // already given up
}

// Times go in as seconds and latencies come out in milliseconds. The factor is the weight of the
// old value, here one that decays to a tenth over twenty steps of 0.05.
TEST(NetPingTrackerTest, SamplesAreSmoothedIntoMeanAndJitter) {
  const float a = std::pow(0.1f, 0.05f);
  EXPECT_NEAR(a, 0.891251f, 1e-6f);
  NetPingTracker ping;
  ping.NextPing(0);
  ping.NextPing(0);
  EXPECT_TRUE(ping.OnPong(0, 0.050f, a));
  EXPECT_TRUE(ping.OnPong(1, 0.100f, a));
  EXPECT_FALSE(ping.OnPong(1, 0.100f, a));
  // The first sample is taken whole, so the mean starts at 50. The second gives 50 * 0.891251 +
  // 100 * 0.108749 = 55.4375. The repeated pong in between changes nothing.
  EXPECT_NEAR(ping.meanLatency, 55.4375f, 1e-3f);
  // The squares are smoothed the same way: 2500 and 10000 give 3315.6. Less the squared mean,
  // 3073.3, that leaves 242.3, whose root is 15.566.
  EXPECT_NEAR(ping.GetJitter(), 15.566f, 1e-2f);
  EXPECT_NEAR(ping.lastLatency, 100.0f, 1e-3f);
}

TEST_F(SocketServiceTest, PacketLossIsLostOverAtLeastAHundredPings) {
  Attach();
  NetPingTracker& ping = sb->GetConnection(0)->ping;
  const struct {
    uint32_t sent, lost;
    float loss;
  } cases[] = {{40, 5, 0.05f}, {200, 30, 0.15f}, {0, 0, 0.0f}};
  for (const auto& c : cases) {
    ping.pingsSent = c.sent;
    ping.pingsLost = c.lost;
    EXPECT_FLOAT_EQ(sb->GetPacketLoss(0), c.loss) << c.sent;
  }
  // An index with no connection reads as no loss.
  EXPECT_EQ(sb->GetPacketLoss(5), 0.0f);
  sb->ResetPing(0, 80);
  EXPECT_EQ(ping.meanLatency, 80.0f);
  // The square is seeded to match the mean, 80 * 80, so the spread between the two starts at nil.
  EXPECT_EQ(ping.meanSquared, 6400.0f);
  EXPECT_EQ(ping.pingsSent, 0u);
  EXPECT_EQ(ping.nextSequence, 0);
}

TEST_F(SocketServiceTest, ABroadcastReachesItsOwnSocketOwnerOnTheNextTick) {
  ASSERT_NE(sa->OpenChannel(kKeyA, &oa), nullptr);
  const uint8_t bytes[] = {'m', 'e'};
  EXPECT_TRUE(sa->Broadcast(bytes, 2, kKeyA, NetDelivery::Synchronized));
  // The owner is not called from inside Broadcast; its own copy waits for the next Tick.
  EXPECT_TRUE(oa.received.empty());
  sa->Tick(0.01f);
  EXPECT_EQ(oa.received, std::vector<std::string>{"-1:me"});
  // Once the socket is attached to itself, the same broadcast comes back under the local
  // connection's index in place of -1.
  ASSERT_TRUE(sa->AttachSelf(kKeyA));
  const int local = sa->GetConnections().m_localIndex;
  EXPECT_TRUE(sa->Broadcast(bytes, 2, kKeyA, NetDelivery::Synchronized));
  sa->Tick(0.01f);
  EXPECT_EQ(oa.received.back(), std::to_string(local) + ":me");
  EXPECT_FALSE(sa->IsDetached(local, kKeyA));
}

TEST_F(SocketServiceTest, PacketsOfOneTickAreHandedOverInChannelOrder) {
  Attach();
  const uint8_t sync[] = {'s'}, immediate[] = {'i'}, system[] = {'y'};
  // Sent in the reverse of the order expected below, and read in a single tick, so arrival order
  // can't give the right answer by chance.
  sa->Send(system, 1, 0, kKeyA, NetDelivery::System);
  sa->Send(immediate, 1, 0, kKeyA, NetDelivery::Immediate);
  sa->Send(sync, 1, 0, kKeyA, NetDelivery::Synchronized);
  net.Advance(0.01f);
  sb->Tick(0.01f);
  EXPECT_EQ(ob.received, (std::vector<std::string>{"0:s", "0:i", "0:y"}));
}

TEST_F(SocketServiceTest, ThirdSlotFollowsTheOtherSlots) {
  SocketOwner &o2 = spare[0], &o3 = spare[1];
  Attach();
  ASSERT_NE(sb->OpenChannel(kKeyB, &o2), nullptr);
  ASSERT_NE(sb->OpenChannel(kKeyC, &o3), nullptr);
  const uint8_t hello[] = {0xA5, 0xA5, NetSocket::kHello, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // A is already attached on key A, so this hello completes the first two slots. C gets none of
  // its own and must become attached all the same.
  Inject(8 + 2, Routed(kKeyB, std::vector<uint8_t>(hello, hello + sizeof hello)), a->GetLocalId());
  Run(0.02f);
  EXPECT_EQ(sb->GetConnection(0)->GetState(kKeyC), Attached);
  EXPECT_EQ(sb->GetConnectivityClass(kKeyA, 5), 0);
  // Leaving out the local connection (none here: -1) starts from class 1.
  EXPECT_EQ(sb->GetConnectivityClass(kKeyA, -1), 1);
}

TEST_F(SocketServiceTest, BadPacketsAreDroppedAndCountedOnceASecondPerPeerAndReason) {
  Attach();
  // One byte over the limit. SendP2PPacket would refuse it, but Inject passes it on, which puts
  // the receiver's own size check to the test.
  std::vector<uint8_t> huge(kOnlineMaxPacket + 1, 1);
  const struct {
    const char* name;
    int channel;
    std::vector<uint8_t> bytes;
    uint64_t from;
    const char* line;
  } cases[] = {
      {"route 2 short", 8 + 2, {1, 2, 3}, 0x77, "route-2 under 8 bytes"},
      {"too big", 2, huge, 0x77, "over 256 KiB"},
      {"control code 0", 2, {0xA5, 0xA5, 0, 0}, 0x77, "unknown control code"},
      {"control code 5", 2, {0xA5, 0xA5, 5}, 0x77, "unknown control code"},
      {"hello of 3 bytes", 2, {0xA5, 0xA5, 1, 0, 1, 2, 3}, 0x77, "hello without an 8-byte id"},
      {"data unattached", 2, {'x'}, 0x78, "data on a key it is not attached to"},
      {"pong for nothing", 3, {0xA5, 0xA5, 4, 200}, 0x77, "pong for no outstanding ping"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const uint32_t dropped = sb->GetDroppedCount();
    for (int i = 0; i < 3; ++i) Inject(c.channel, c.bytes, c.from);
    // Just over a second, so the summary for this case is written while its LogCapture is still
    // alive and the next case starts a new count.
    Run(1.01f);
    // Each of the three packets counts, though they share one log line.
    EXPECT_EQ(sb->GetDroppedCount(), dropped + 3) << c.name;
    EXPECT_TRUE(log.Contains("dropped 3 packets from peer 0x00000000000000" +
                             std::string(c.from == 0x77 ? "77" : "78") + ": " + c.line))
        << c.name;
    EXPECT_TRUE(ob.received.empty()) << c.name;
  }
  EXPECT_EQ(ob.events.size(), 1u);  // only the first attach
}

TEST_F(SocketServiceTest, ASeventeenthPeerIsDropped) {
  ASSERT_NE(sb->OpenChannel(kKeyA, &ob), nullptr);
  const uint8_t hello[] = {0xA5, 0xA5, NetSocket::kHello, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Ids 1 to 17 against 16 connections. The last is 0x11, the peer named in the log line.
  for (uint64_t peer = 1; peer <= 17; ++peer) b->Inject(peer, 2, hello, sizeof hello);
  LogCapture log;
  Run(1.01f);
  EXPECT_EQ(ob.events.size(), 16u);
  EXPECT_TRUE(log.Contains("dropped 1 packet from peer 0x0000000000000011: no free connection"));
}

TEST_F(SocketServiceTest, AReliableSendTheTransportRefusesIsReported) {
  Attach();
  std::vector<uint8_t> huge(kOnlineMaxPacket + 1, 0);
  EXPECT_FALSE(sa->Send(huge.data(), uint32_t(huge.size()), 0, kKeyA, NetDelivery::System));
  EXPECT_EQ(sa->GetConnection(0)->refusedSends, 1u);
  ASSERT_TRUE(sa->AttachSelf(kKeyA));
  // The attached local connection doesn't hide the refusal: the call fails, and it is counted on
  // the peer's connection.
  EXPECT_FALSE(sa->Broadcast(huge.data(), uint32_t(huge.size()), kKeyA, NetDelivery::Immediate));
  EXPECT_EQ(sa->GetConnection(0)->refusedSends, 2u);
  // An unreliable one may be lost anyway: not an error.
  EXPECT_TRUE(sa->Send(huge.data(), uint32_t(huge.size()), 0, kKeyA, NetDelivery::Unreliable));
}

TEST(InProcessSwitchTest, LossDelayAndJitterAreSeededAndKeepReliableOrder) {
  OnlineImpairment impairment;
  impairment.loss = 0.3f;
  impairment.delayMs = 50;
  impairment.jitterMs = 40;
  impairment.seed = 3;
  // Everything is built afresh inside the lambda, so two runs share nothing but the seed and the
  // settings.
  auto run = [&](std::vector<std::string>* order) {
    InProcessSwitch net(impairment);
    InProcessTransport* a = net.Add(1);
    InProcessTransport* b = net.Add(2);
    for (uint8_t i = 0; i < 50; ++i) {
      const uint8_t r[2] = {'R', i}, u[2] = {'U', i};
      a->SendP2PPacket(b->GetLocalId(), r, 2, OnlineSendType::Reliable, 2);
      a->SendP2PPacket(b->GetLocalId(), u, 2, OnlineSendType::Unreliable, 3);
      // Packets leave 5 ms apart while jitter reaches 40 ms, so a later unreliable packet can
      // overtake an earlier one.
      net.Advance(0.005f);
    }
    net.Advance(0.02f);
    OnlineSessionEvent event;
    EXPECT_TRUE(b->PollSessionEvent(&event));
    EXPECT_EQ(event.kind, OnlineSessionEvent::kSessionRequest);
    EXPECT_EQ(event.peer, a->GetLocalId());
    EXPECT_FALSE(b->IsP2PPacketAvailable(nullptr, 2));  // held until accepted
    b->AcceptP2PSessionWithUser(event.peer);
    // Long enough for the slowest packet to arrive, resent ones included.
    net.Advance(2.0f);
    // Each channel is emptied in turn, so the order between reliable and unreliable packets is not
    // part of the result.
    for (int channel : {2, 3}) {
      uint8_t bytes[2];
      uint32_t size;
      uint64_t sender;
      while (b->ReadP2PPacket(bytes, 2, &size, &sender, channel))
        order->push_back(std::string(1, char(bytes[0])) + std::to_string(bytes[1]));
    }
  };
  std::vector<std::string> first, second;
  run(&first);
  run(&second);
  EXPECT_EQ(first, second);
  int reliable = 0, unreliable = 0;
  bool reordered = false;
  int last = -1;
  for (const std::string& p : first) {
    const int n = std::stoi(p.substr(1));
    if (p[0] == 'R') {
      // Counts and checks order at once: the numbers must run 0, 1, 2 with no gap or repeat.
      EXPECT_EQ(n, reliable++);
    }
    if (p[0] == 'U') {
      ++unreliable;
      reordered = reordered || n < last;
      last = n;
    }
  }
  EXPECT_EQ(reliable, 50);
  // A loss of 0.3 leaves about 35 of 50. The bounds only ask that some were lost and most of the
  // rest came through.
  EXPECT_LT(unreliable, 50);
  EXPECT_GT(unreliable, 20);
  EXPECT_TRUE(reordered);
}

TEST(InProcessSwitchTest, AnUnacceptedSessionIsDroppedWithItsPacketsAfterFiveSeconds) {
  InProcessSwitch net;
  InProcessTransport* a = net.Add(1);
  InProcessTransport* b = net.Add(2);
  const uint8_t x = 'x';
  a->SendP2PPacket(b->GetLocalId(), &x, 1, OnlineSendType::Reliable, 0);
  // The first step delivers the packet and opens the session request; the second lets that request
  // expire.
  net.Advance(0.1f);
  net.Advance(5.5f);
  EXPECT_FALSE(b->AcceptP2PSessionWithUser(a->GetLocalId()));
  EXPECT_FALSE(b->IsP2PPacketAvailable(nullptr, 0));
  // Too big, or on a channel past the twelve: refused.
  std::vector<uint8_t> huge(kOnlineMaxPacket + 1);
  EXPECT_FALSE(a->SendP2PPacket(b->GetLocalId(), huge.data(), uint32_t(huge.size()),
                                OnlineSendType::Reliable, 0));
  EXPECT_FALSE(a->SendP2PPacket(b->GetLocalId(), &x, 1, OnlineSendType::Reliable, 12));
}

TEST(OnlineTransportTest, ImpairmentTextIsReadStrictly) {
  const struct {
    const char* text;
    bool ok;
    float loss, delay, jitter;
  } cases[] = {
      {"loss=0.05,delay=100,jitter=20", true, 0.05f, 100, 20},
      {"delay=30", true, 0, 30, 0},
      {"", true, 0, 0, 0},
      {"loss=2", false, 0, 0, 0},
      {"loss=-0.1", false, 0, 0, 0},
      {"drop=0.1", false, 0, 0, 0},
      {"delay=10ms", false, 0, 0, 0},
      {"delay", false, 0, 0, 0},
  };
  // A refused text must leave the settings at their zeros, so each failing row expects 0
  // throughout, even where the number itself could be read.
  for (const auto& c : cases) {
    OnlineImpairment impairment;
    EXPECT_EQ(ParseImpairment(c.text, &impairment), c.ok) << c.text;
    EXPECT_FLOAT_EQ(impairment.loss, c.loss) << c.text;
    EXPECT_FLOAT_EQ(impairment.delayMs, c.delay) << c.text;
    EXPECT_FLOAT_EQ(impairment.jitterMs, c.jitter) << c.text;
  }
  // Address and port are packed into one id and must come back out unchanged.
  EXPECT_EQ(OnlinePeerPort(MakeOnlinePeerId(0x7F000001u, 2210, 9)), 2210);
  EXPECT_EQ(OnlinePeerAddress(MakeOnlinePeerId(0x7F000001u, 2210, 9)), 0x7F000001u);
  char name[32];
  GetPersonaName("Tove", name, sizeof name);
  EXPECT_STREQ(name, "Tove");
  GetPersonaName("", name, sizeof name);
  EXPECT_NE(name[0], '\0');
}

TEST(NetworkStartupTest, TheTransportGoesByTheSettingsNameElseTheLoginName) {
  ASSERT_EQ(NetworkStartup(0, nullptr, "Tove"), 0);
  EXPECT_STREQ(GetOnlineTransport()->GetLocalName(), "Tove");
  // Shut down before starting again, so the second start picks its name anew.
  NetworkShutdown();
  char login[OnlineTransport::kNameRoom];
  GetPersonaName(nullptr, login, sizeof login);
  ASSERT_EQ(NetworkStartup(0, nullptr, ""), 0);
  EXPECT_STREQ(GetOnlineTransport()->GetLocalName(), login);
  NetworkShutdown();
}
