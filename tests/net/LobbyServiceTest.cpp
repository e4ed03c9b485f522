/*
 * Tests the lobby service's rules on membership, ownership, data, listing, invitations and limits.
 * Some tests work through LobbyHarness, where clients make requests and Pump carries them to the
 * core and brings back the callbacks that LobbyEventLog keeps. Others hand raw frames straight to
 * a ServiceCore, to send what a client would not, or fill it through its ForTest calls. Receive's
 * result tells whether the connection may go on, and RefusedCount tells what was turned down.
 */
#include "platform/online/LobbyService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LobbyHarness.h"

namespace {

// The log must already be listening on that seat. The result is 0 when creation failed or no
// answer came.
uint64_t LsCreateLobby(LobbyHarness& h, size_t seat, LobbyEventLog& log, uint8_t type,
                       uint32_t limit) {
  h[seat].CreateLobby(type, limit);
  h.Pump();
  const auto* created = log.Last(lobby::kLobbyCreated);
  return created && created->ok ? created->lobby : 0;
}

// One raw frame: length, op, body.
std::vector<uint8_t> LsFrame(uint8_t op, const std::vector<uint8_t>& body) {
  // The length covers the op byte as well as the body but not its own four bytes, and goes out
  // lowest byte first.
  const uint32_t length = uint32_t(body.size() + 1);
  std::vector<uint8_t> out = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                              uint8_t(length >> 24), op};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> LsHello(uint64_t user) {
  std::vector<uint8_t> body;
  for (int i = 0; i < 8; ++i) body.push_back(uint8_t(user >> (8 * i)));
  return LsFrame(lobby::kOpHello, body);
}

}  // namespace

TEST(LobbyServiceTest, LobbiesPassToTheOldestMemberAndGoWithTheLast) {
  LobbyHarness h;
  LobbyEventLog a, b, c;
  h.Add(11);
  h.Add(22);
  h.Add(33);
  h[0].AddListener(&a);
  h[1].AddListener(&b);
  h[2].AddListener(&c);
  const uint64_t id = LsCreateLobby(h, 0, a, lobby::kPublic, 3);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(h[0].GetLobbyOwner(id), 11u);
  // Pump serves the seats in order, so 22 joins before 33 and is the older member when the owner
  // leaves.
  h[1].JoinLobby(id);
  h[2].JoinLobby(id);
  h.Pump();
  ASSERT_NE(b.Last(lobby::kLobbyEnter), nullptr);
  EXPECT_TRUE(b.Last(lobby::kLobbyEnter)->ok);
  EXPECT_EQ(h[2].GetNumLobbyMembers(id), 3);
  // Full: a fourth is refused.
  LobbyEventLog d;
  h.Add(44);
  h[3].AddListener(&d);
  h[3].JoinLobby(id);
  h.Pump();
  ASSERT_NE(d.Last(lobby::kLobbyEnter), nullptr);
  EXPECT_FALSE(d.Last(lobby::kLobbyEnter)->ok);
  // The owner leaves: the oldest member (22) owns it now and may write its data.
  h[0].LeaveLobby(id);
  h.Pump();
  // The pump before this is needed: the client checks ownership itself and has to have heard that
  // 11 left.
  EXPECT_TRUE(h[1].SetLobbyData(id, "k", "v"));
  h.Pump();
  EXPECT_EQ(h[2].GetLobbyOwner(id), 22u);
  EXPECT_STREQ(h[2].GetLobbyData(id, "k"), "v");
  EXPECT_EQ(h[2].GetNumLobbyMembers(id), 2);
  // A closed connection leaves its lobbies; the last member takes it away.
  h.Drop(1);
  h[2].LeaveLobby(id);
  h.Pump();
  // 22 went with its connection and 33 by leaving, so nobody is left to hold the lobby.
  EXPECT_EQ(h.core.LobbyCount(), 0u);
  // Asking about a lobby that is gone still gets an answer, with ok false.
  h[3].RequestLobbyData(id);
  h.Pump();
  ASSERT_NE(d.Last(lobby::kLobbyDataUpdate), nullptr);
  EXPECT_FALSE(d.Last(lobby::kLobbyDataUpdate)->ok);
}

TEST(LobbyServiceTest, DataReachesMembersAndOnlyTheOwnerWritesIt) {
  LobbyHarness h;
  LobbyEventLog a, b;
  h.Add(11);
  h.Add(22);
  h[0].AddListener(&a);
  h[1].AddListener(&b);
  const uint64_t id = LsCreateLobby(h, 0, a, lobby::kPublic, 4);
  h[1].JoinLobby(id);
  h.Pump();
  h[0].SetLobbyData(id, "session_info", "x");
  h.Pump();
  ASSERT_NE(b.Last(lobby::kLobbyDataUpdate), nullptr);
  EXPECT_TRUE(b.Last(lobby::kLobbyDataUpdate)->ok);
  EXPECT_STREQ(h[1].GetLobbyData(id, "session_info"), "x");
  // The member's client knows it is not the owner; a raw write is refused and counted.
  EXPECT_FALSE(h[1].SetLobbyData(id, "session_info", "y"));
  const uint32_t refused = h.core.RefusedCount();
  std::vector<uint8_t> body;
  // The lobby id in eight bytes, lowest first, then key and value, each a four-byte length
  // followed by its text.
  for (int i = 0; i < 8; ++i) body.push_back(uint8_t(id >> (8 * i)));
  for (uint8_t v : std::vector<uint8_t>{1, 0, 0, 0, 'k', 1, 0, 0, 0, 'y'}) body.push_back(v);
  const auto frame = LsFrame(lobby::kOpSetData, body);
  // Receive stays true: a write without the right to it is counted as refused but does not cost
  // the connection, unlike the malformed frames tested further down.
  EXPECT_TRUE(h.core.Receive(h.seats[1].connection, frame.data(), uint32_t(frame.size())));
  EXPECT_EQ(h.core.RefusedCount(), refused + 1);
  h.Pump();
  // A key that was not set reads as an empty text, so the raw write left no trace.
  EXPECT_STREQ(h[0].GetLobbyData(id, "k"), "");
}

TEST(LobbyServiceTest, ListsPublicJoinableLobbiesInIdOrderThroughTextComparisons) {
  lobby::ServiceCore core;
  const uint64_t a = core.AddLobbyForTest(1, lobby::kPublic, 4);
  const uint64_t b = core.AddLobbyForTest(2, lobby::kPublic, 4);
  const uint64_t friends = core.AddLobbyForTest(3, lobby::kFriendsOnly, 4);
  const uint64_t hidden = core.AddLobbyForTest(4, lobby::kPrivate, 4);
  core.SetDataForTest(a, "0", "10");
  core.SetDataForTest(b, "0", "9");
  // The friends-only and private lobbies hold the same value as b, so they would turn up in the
  // results below if the type were not checked.
  core.SetDataForTest(friends, "0", "9");
  core.SetDataForTest(hidden, "0", "9");
  // Each case filters on key "0", where a holds "10" and b holds "9". Since '1' sorts before '9',
  // a counts as less than "9", the reverse of the order as numbers.
  struct Case {
    int comparison;
    const char* value;
    std::vector<uint64_t> want;
  };
  // Texts compare as texts: "10" is before "9".
  const Case cases[] = {
      {lobby::kEqual, "9", {b}},        {lobby::kNotEqual, "9", {a}},
      {lobby::kLess, "9", {a}},         {lobby::kGreater, "10", {b}},
      {lobby::kEqualOrLess, "10", {a}}, {lobby::kEqualOrGreater, "10", {a, b}},
      {lobby::kEqual, "", {}},          {42, "9", {b}},  // unknown: Equal
  };
  for (const Case& c : cases) {
    lobby::Filter f;
    f.key = "0";
    f.value = c.value;
    f.comparison = int8_t(c.comparison);
    Array<uint64_t> found;
    core.List(&f, 1, found);
    EXPECT_EQ(std::vector<uint64_t>(found.begin(), found.end()), c.want)
        << c.comparison << " " << c.value;
  }
  // A missing key reads as an empty text.
  lobby::Filter missing;
  missing.key = "7";
  missing.value = "";
  Array<uint64_t> found;
  core.List(&missing, 1, found);
  // Both public lobbies lack key "7", so both equal the empty value.
  EXPECT_EQ(found.Count(), 2u);
  // With a and b that makes 62 public lobbies, more than one list may return. The lowest id stays
  // first when the list is cut.
  for (int i = 0; i < 60; ++i) core.AddLobbyForTest(9, lobby::kPublic, 2);
  core.List(nullptr, 0, found);
  EXPECT_EQ(found.Count(), lobby::kMaxListed);
  EXPECT_EQ(found[0], a);
}

TEST(LobbyServiceTest, AnInvitationReachesTheInviteeAsAJoinRequest) {
  LobbyHarness h;
  LobbyEventLog a, b;
  h.Add(11);
  h.Add(22);
  h[0].AddListener(&a);
  h[1].AddListener(&b);
  const uint64_t id = LsCreateLobby(h, 0, a, lobby::kFriendsOnly, 4);
  h[0].InviteUserToLobby(id, 22);
  h.Pump();
  // The invited user has not asked for anything; the callback comes from the other client's
  // request and names the inviter.
  const auto* request = b.Last(lobby::kJoinRequested);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->lobby, id);
  EXPECT_EQ(request->other, 11u);
  // A friends-only lobby is never listed, but joins by id.
  h[1].RequestLobbyList();
  h[1].JoinLobby(id);
  h.Pump();
  EXPECT_TRUE(b.Last(lobby::kLobbyMatchList)->lobbies.empty());
  EXPECT_TRUE(b.Last(lobby::kLobbyEnter)->ok);
}

TEST(LobbyServiceTest, BadFramesAndConnectionsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The length bytes read 0x00010001, one more than 65536. It is refused on the length alone,
  // without waiting for a body.
  const std::vector<uint8_t> overLong = {0x01, 0x00, 0x01, 0x00, lobby::kOpHello};  // 65537
  const Case cases[] = {
      {"a length over 64 KiB", overLong},
      {"an unknown op", LsFrame(77, {})},
      {"a body that does not read", LsFrame(lobby::kOpCreate, {2, 1})},
      {"an empty frame", {0, 0, 0, 0}},
      {"a frame before the hello", LsFrame(lobby::kOpCreate, {2, 4, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    lobby::ServiceCore core;
    const int32_t connection = core.Open();
    // A valid hello goes first so that the bad frame is what gets refused; the last case leaves it
    // out, as its absence is the fault. The create body {2, 1} has a type but just one of the four
    // bytes of its limit.
    std::vector<uint8_t> bytes =
        c.what == std::string("a frame before the hello") ? std::vector<uint8_t>() : LsHello(5);
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_FALSE(core.Receive(connection, bytes.data(), uint32_t(bytes.size()))) << c.what;
    EXPECT_EQ(core.RefusedCount(), 1u) << c.what;
  }
  // A cut frame waits for the rest.
  lobby::ServiceCore core;
  const int32_t connection = core.Open();
  std::vector<uint8_t> bytes = LsHello(5);
  const auto create = LsFrame(lobby::kOpCreate, {2, 4, 0, 0, 0});
  // Two bytes of the limit are held back. The hello in the same buffer is complete and is handled
  // at once.
  bytes.insert(bytes.end(), create.begin(), create.end() - 2);
  EXPECT_TRUE(core.Receive(connection, bytes.data(), uint32_t(bytes.size())));
  EXPECT_EQ(core.LobbyCount(), 0u);
  // The last two bytes complete the frame kept from the first call, and the lobby appears.
  EXPECT_TRUE(core.Receive(connection, &*(create.end() - 2), 2));
  EXPECT_EQ(core.LobbyCount(), 1u);
  // A second connection claiming a logged-on user is refused.
  const int32_t twin = core.Open();
  const auto hello = LsHello(5);
  // User 5 is still logged on through the first connection.
  EXPECT_FALSE(core.Receive(twin, hello.data(), uint32_t(hello.size())));
  // The 257th connection.
  lobby::ServiceCore full;
  for (uint32_t i = 0; i < lobby::kMaxConnections; ++i) ASSERT_GE(full.Open(), 0);
  EXPECT_EQ(full.Open(), -1);
  EXPECT_EQ(full.RefusedCount(), 1u);
}

TEST(LobbyServiceTest, AClientThatDoesNotReadIsClosed) {
  lobby::ServiceCore core;
  const int32_t connection = core.Open();
  std::vector<uint8_t> bytes = LsHello(5);
  ASSERT_TRUE(core.Receive(connection, bytes.data(), uint32_t(bytes.size())));
  const uint64_t id = core.AddLobbyForTest(5, lobby::kPublic, 4);
  // Makes the answer far larger than the question: a 13-byte request brings back more than 8000
  // bytes.
  core.SetDataForTest(id, "big", std::string(8000, 'x').c_str());
  std::vector<uint8_t> body;
  for (int i = 0; i < 8; ++i) body.push_back(uint8_t(id >> (8 * i)));
  const auto request = LsFrame(lobby::kOpRequestData, body);
  bool open = true;
  // Nothing calls Consume, so the answers pile up in the core's output until Receive gives up on
  // the connection. A thousand rounds, about 8 MB of answers, bound the wait.
  for (int i = 0; i < 1000 && open; ++i)
    open = core.Receive(connection, request.data(), uint32_t(request.size()));
  EXPECT_FALSE(open);
  EXPECT_GE(core.RefusedCount(), 1u);
}
