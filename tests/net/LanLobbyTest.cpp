/*
 * Tests how games on a local network are advertised and found. One NetLANLobby sends queries,
 * another answers with a description of its game, and the finder lists it and reports through
 * NetLobbyCallbacks. Some tests let real sockets on loopback exchange the datagrams, driven by
 * Update; others build the bytes by hand and pass them to HandleDatagram, which needs no second
 * lobby. The first port and the broadcast setting are shared by all lobbies in the process, so a
 * test picks its ports before a lobby opens and the fixture puts both back.
 */
#include "net/NetLANLobby.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "net/NetMessage.h"
#include "platform/Time.h"

namespace {

// Keeps events in the order of arrival. The logs are declared before the lobbies that point to
// them, so they outlive them.
struct LanEvents : NetLobbyCallbacks {
  void OnLobbyEvent(int32_t event, int32_t handle) override { events.push_back({event, handle}); }
  bool Has(int32_t event) const {
    for (const auto& e : events)
      if (e.first == event) return true;
    return false;
  }
  std::vector<std::pair<int32_t, int32_t>> events;
};

NetSessionInfo LanInfo(const char* name) {
  NetSessionInfo info;
  info.m_hostType = kHT_LAN;
  info.m_gameName.FromUtf8(name);
  info.m_maxPlayers = 4;
  info.m_maxTeams = 2;
  info.m_address.SetIPv4(0x01020304u);  // replaced by where the reply came from
  return info;
}

void LanPutU32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first, whatever the machine's own order; the 64-bit form below sends its low half
  // first to match.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void LanPutU64(std::vector<uint8_t>& out, uint64_t v) {
  LanPutU32(out, uint32_t(v));
  LanPutU32(out, uint32_t(v >> 32));
}

// A reply has a 24-byte header: magic, kind 2, the searcher's id and the advertiser's id. The
// description follows at byte 24, an offset the tests of damaged datagrams rely on.
std::vector<uint8_t> LanReply(uint64_t searcher, uint64_t advertiser, const NetSessionInfo& info) {
  std::vector<uint8_t> out;
  LanPutU32(out, GetNetMagic());
  LanPutU32(out, 2);
  LanPutU64(out, searcher);
  LanPutU64(out, advertiser);
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  info.WriteBinary(writer);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// In network byte order, as the session's address is compared.
const uint32_t kSource = htonl(0x0A4D0001u);  // 10.77.0.1

}  // namespace

// Ports of their own, so runs beside netdemo's do not meet; loopback only.
class LanLobbyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(NetLANLobby::SetBroadcastSetting("127.255.255.255")); }
  // Each test has five ports of its own: ctest runs them side by side.
  void UsePorts(uint16_t first) { NetLANLobby::SetFirstPort(first); }
  void TearDown() override {
    NetLANLobby::SetFirstPort(kLanLobbyFirstPort);
    NetLANLobby::SetBroadcastSetting(nullptr);
  }
};

TEST_F(LanLobbyTest, AnAdvertisedGameIsFoundFromWhereItsReplyCame) {
  UsePorts(2140);
  LanEvents ads, finds;
  NetLANLobby advertiser(kHT_LAN, &ads), finder(kHT_LAN, &finds);
  ASSERT_TRUE(advertiser.Advertise(LanInfo("Ann")));
  EXPECT_TRUE(advertiser.IsAdvertising(NetSessionInfo()));
  ASSERT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  // At most 200 rounds, which add up to 0.2 s on the lobbies' clocks, so the three-second search
  // cannot run out while it waits for real packets.
  for (int i = 0; i < 200 && finder.GetSessions().Count() == 0; ++i) {
    // The advertiser goes first, so it can answer a query before the finder looks for the reply in
    // the same round.
    advertiser.Update(0.001f);
    finder.Update(0.001f);
    platform::time::SleepMs(2);
  }
  ASSERT_EQ(finder.GetSessions().Count(), 1u);
  const NetSessionInfo* found = finder.GetSessions().Get(finder.GetSessions().HandleAt(0));
  EXPECT_EQ(found->m_address.GetIPv4(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(found->m_maxPlayers, 4u);
  EXPECT_TRUE(finds.Has(kLE_SessionAdded));
  // A second search while one runs goes on without restarting the timer.
  finder.Update(2.5f);
  EXPECT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  // 2.5 + 0.6 is past the three seconds, so the search ends. Had the second FindSessions restarted
  // the timer, 0.6 would leave it running.
  finder.Update(0.6f);
  EXPECT_TRUE(finds.Has(kLE_SearchDone));
  EXPECT_FALSE(finder.IsFinding());
  EXPECT_EQ(finder.GetPort(), 0);  // closed on the way back to idle
}

TEST_F(LanLobbyTest, ASearchEndsAtTheFourthSecondStep) {
  UsePorts(2145);
  LanEvents events;
  NetLANLobby finder(kHT_LAN, &events);
  ASSERT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  // 3 - 1 - 1 - 1 is exactly 0 in floating point, so the case of a timer at zero is really met.
  for (int i = 0; i < 3; ++i) finder.Update(1.0f);
  EXPECT_TRUE(finder.IsFinding());  // a timer of exactly 0 stays open
  finder.Update(1.0f);
  EXPECT_FALSE(finder.IsFinding());
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, kLE_SearchDone);
}

TEST_F(LanLobbyTest, RepliesAreListedOncePerAdvertiserAndOnlyForLanGames) {
  UsePorts(2150);
  LanEvents events;
  NetLANLobby finder(kHT_LAN, &events);
  ASSERT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  const uint64_t me = finder.GetLobbyId();
  NetSessionInfo online = LanInfo("Online");
  online.m_hostType = kHT_Public;
  // Advertiser 7 is turned away here for its host type and accepted below with a LAN game, so a
  // refused reply does not mark its sender as already seen.
  auto a = LanReply(me, 7, online);
  finder.HandleDatagram(a.data(), uint32_t(a.size()), kSource, 2171);
  EXPECT_EQ(finder.GetSessions().Count(), 0u);
  auto b = LanReply(me, 7, LanInfo("Ann"));
  finder.HandleDatagram(b.data(), uint32_t(b.size()), kSource, 2171);
  // The same advertiser id again adds no second entry.
  finder.HandleDatagram(b.data(), uint32_t(b.size()), kSource, 2171);
  ASSERT_EQ(finder.GetSessions().Count(), 1u);
  EXPECT_EQ(finder.GetSessions().Get(0)->m_address.GetIPv4(), kSource);
  // Replies meant for another searcher pass by.
  auto other = LanReply(me + 1, 8, LanInfo("Bob"));
  finder.HandleDatagram(other.data(), uint32_t(other.size()), kSource, 2171);
  EXPECT_EQ(finder.GetSessions().Count(), 1u);
  // Distinct advertisers by the thousand: 64 a search.
  for (uint64_t id = 100; id < 10100; ++id) {
    auto flood = LanReply(me, id, LanInfo("F"));
    finder.HandleDatagram(flood.data(), uint32_t(flood.size()), kSource, 2171);
  }
  EXPECT_EQ(finder.GetSessions().Count(), kLanLobbyMaxSessions);
  // 10000 - 63 = 9937. The total has no room for the public game, the repeated reply or the one
  // for another searcher: those are ignored without being counted as dropped.
  EXPECT_EQ(finder.GetDroppedCount(), 10000u - (kLanLobbyMaxSessions - 1));
}

TEST_F(LanLobbyTest, BadDatagramsAreDroppedAndCounted) {
  UsePorts(2155);
  LanEvents events;
  NetLANLobby finder(kHT_LAN, &events);
  ASSERT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  const uint64_t me = finder.GetLobbyId();
  const std::vector<uint8_t> good = LanReply(me, 9, LanInfo("Ann"));
  std::vector<uint8_t> magic = good;
  // One flipped bit is enough to make it foreign.
  magic[0] ^= 1;
  std::vector<uint8_t> kind3 = good;
  kind3[4] = 3;
  std::vector<uint8_t> shortQuery;
  LanPutU32(shortQuery, GetNetMagic());
  LanPutU32(shortQuery, 1);
  // One byte short of a query's 16: magic, kind and searcher id.
  shortQuery.resize(15);
  const std::vector<uint8_t> shortReply(good.begin(), good.begin() + 23);
  std::vector<uint8_t> longName = good;
  // The description starts at byte 24 and the count's low bytes are at 28 and 29. They now claim
  // at least 32767 characters, far more than follow.
  longName[24 + 4] = 0xFF;  // the name's count
  longName[24 + 5] = 0x7F;
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  NetSessionInfo typed = LanInfo("T");
  std::vector<uint8_t> big(300, 1);
  typed.m_params.SetTyped(1, kTP_WString, big.data(), uint32_t(big.size()));
  const std::vector<uint8_t> tooMuchData = LanReply(me, 9, typed);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    // Zero means the vector's own size. The last case claims more bytes than it holds, so it has
    // to be refused by its size before anything is read.
    uint32_t size;
  } cases[] = {
      {"another magic", magic, 0},
      {"kind 3", kind3, 0},
      {"a 15-byte query", shortQuery, 0},
      {"a reply under 24 bytes", shortReply, 0},
      {"a name past the bytes", longName, 0},
      {"a description cut short", cut, 0},
      {"typed data over 256 bytes", tooMuchData, 0},
      {"cut by the receive", good, kLanLobbyReceiveRoom + 1},
  };
  uint32_t dropped = 0;
  for (const auto& c : cases) {
    finder.HandleDatagram(c.bytes.data(), c.size ? c.size : uint32_t(c.bytes.size()), kSource,
                          2171);
    // Each case must raise the count by exactly one.
    EXPECT_EQ(finder.GetDroppedCount(), ++dropped) << c.what;
    EXPECT_EQ(finder.GetSessions().Count(), 0u) << c.what;
  }
}

TEST_F(LanLobbyTest, AnAdvertiserAnswersAtMostTwentyQueriesASecond) {
  UsePorts(2160);
  LanEvents events;
  NetLANLobby advertiser(kHT_LAN, &events);
  ASSERT_TRUE(advertiser.Advertise(LanInfo("Ann")));
  std::vector<uint8_t> query;
  LanPutU32(query, GetNetMagic());
  LanPutU32(query, 1);
  LanPutU64(query, 42);
  // No Update runs in between, so the lobby's clock stands still and the whole burst falls within
  // one second. Twenty are answered and 80 dropped.
  for (int i = 0; i < 100; ++i)
    advertiser.HandleDatagram(query.data(), uint32_t(query.size()), kSource, 2199);
  EXPECT_EQ(advertiser.GetDroppedCount(), 100u - kLanLobbyRepliesPerSecond);
}

TEST_F(LanLobbyTest, FivePortsServeFiveCopiesAndLongAdvertisementsAreRefused) {
  UsePorts(2165);
  std::vector<std::unique_ptr<NetLANLobby>> copies;
  // The copies are kept alive in the vector so that their ports stay taken; each new one gets the
  // next port up.
  for (int i = 0; i < 5; ++i) {
    copies.push_back(std::make_unique<NetLANLobby>(kHT_LAN, nullptr));
    ASSERT_TRUE(copies.back()->Advertise(LanInfo("Ann")));
    EXPECT_EQ(copies.back()->GetPort(), 2165 + i);
  }
  NetLANLobby sixth(kHT_LAN, nullptr);
  EXPECT_FALSE(sixth.Advertise(LanInfo("Ann")));
  EXPECT_FALSE(sixth.FindSessions(NetSessionInfo(), 0));
  // A failed start leaves the lobby idle.
  EXPECT_EQ(sixth.GetState(), NetLANLobby::kIdle);
  // Frees the five ports, which the lobby further down needs.
  copies.clear();
  EXPECT_FALSE(NetLANLobby::SetBroadcastSetting("300.1.1.1"));
  // One bad entry spoils the whole list, even after a good address.
  EXPECT_FALSE(NetLANLobby::SetBroadcastSetting("1.2.3.4,x"));
  NetSessionInfo wordy = LanInfo("W");
  // 130 parameters make the description too long to advertise, and the refusal leaves the lobby
  // advertising nothing.
  for (uint32_t k = 0; k < 130; ++k) wordy.m_params.SetEnum(k, k);
  NetLANLobby lobby(kHT_LAN, nullptr);
  EXPECT_FALSE(lobby.Advertise(wordy));
  EXPECT_FALSE(lobby.IsAdvertising(wordy));
  // Advertising again only replaces the advertisement.
  ASSERT_TRUE(lobby.Advertise(LanInfo("A")));
  const uint16_t port = lobby.GetPort();
  ASSERT_TRUE(lobby.Advertise(LanInfo("B")));
  // The same port shows that the socket was kept.
  EXPECT_EQ(lobby.GetPort(), port);
}

TEST_F(LanLobbyTest, ASecondSearchWhileOneRunsResendsNothing) {
  UsePorts(2135);
  // A plain socket on the first port hears every query sent to it.
  const int ear = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(ear, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons(2135);
  // Bound before the finder starts, which pushes the finder on to the second port.
  ASSERT_EQ(bind(ear, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Counts datagrams until 200 ms pass in silence, so a result of 0 means that nothing came in
  // that time.
  auto heard = [ear] {
    int count = 0;
    uint8_t buffer[64];
    pollfd p{ear, POLLIN, 0};
    while (poll(&p, 1, 200) > 0 && recv(ear, buffer, sizeof buffer, 0) > 0) ++count;
    return count;
  };
  NetLANLobby finder(kHT_LAN, nullptr);
  ASSERT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  EXPECT_EQ(finder.GetPort(), 2136);
  // The search sends one query to this port.
  EXPECT_EQ(heard(), 1);
  ASSERT_TRUE(finder.FindSessions(NetSessionInfo(), 0));
  EXPECT_EQ(heard(), 0);
  close(ear);
}
