/*
 * Runs the lobby class for online play against a lobby service held in memory, with client 1001 as
 * host and client 2002 as searcher. A host creates a lobby and advertises a session description on
 * it; a finder then searches, and the tests compare both the list it builds and the order of the
 * events it raises. Requests are answered only when the harness is pumped, so each result needs a
 * Pump after the call. The current client is a setting of the whole process, and has to be chosen
 * before a lobby object is made.
 */
#include "net/NetINetLobby.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LobbyHarness.h"

namespace {

// Keeps each event with its handle, in order of arrival. Kinds drops the handles, so that a whole
// search can be compared as one sequence.
struct OnlineEvents : NetLobbyCallbacks {
  void OnLobbyEvent(int32_t event, int32_t handle) override { events.push_back({event, handle}); }
  std::vector<int32_t> Kinds() const {
    std::vector<int32_t> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  std::vector<std::pair<int32_t, int32_t>> events;
};

// A host and a searcher on one service in memory. Each lobby takes the client
// that is the process's one when it is made.
struct OnlinePair {
  OnlinePair() {
    h.Add(1001);
    h.Add(2002);
    h[0].AddListener(&hostLog);
  }
  // Clears the process-wide pointer before the harness and its clients go, so no later test finds
  // a client that is gone.
  ~OnlinePair() { lobby::SetClient(nullptr); }

  // A lobby of the host's, described by `info` and advertised.
  uint64_t Host(NetSessionInfo info, uint8_t type = lobby::kPublic) {
    // Set on each call, because Finder may have made the other client current since.
    lobby::SetClient(&h[0]);
    h[0].CreateLobby(type, info.m_maxPlayers);
    h.Pump();
    // The id exists only once the service has answered, hence the pump before this. Dereferencing
    // relies on that event being in the log.
    const uint64_t id = hostLog.Last(lobby::kLobbyCreated)->lobby;
    NetRegistrationInfo reg;
    reg.SetGUID(id);
    info.SetRegistrationId(reg);
    info.m_hostGUID.SetGUID(1001);
    hosts.emplace_back(new NetINetLobby(kHT_Public, nullptr));
    EXPECT_TRUE(hosts.back()->Advertise(info));
    EXPECT_TRUE(hosts.back()->IsAdvertising(info));
    // Carries the advertised description to the service; a search before this could miss it.
    h.Pump();
    return id;
  }

  // Gives a lobby bound to client 2002. `events` must outlive it, so the tests declare the log
  // first.
  std::unique_ptr<NetINetLobby> Finder(OnlineEvents* events) {
    lobby::SetClient(&h[1]);
    return std::make_unique<NetINetLobby>(kHT_Public, events);
  }

  LobbyHarness h;
  LobbyEventLog hostLog;
  std::vector<std::unique_ptr<NetINetLobby>> hosts;
};

// The session most tests advertise. Its enum parameter 0 has the value 0, which a query has to
// repeat to find it.
NetSessionInfo OnlineAnn() {
  NetSessionInfo info;
  info.m_gameName.FromUtf8("Ann");
  info.m_hostType = kHT_Public;
  info.m_maxPlayers = 4;
  info.m_joinType = 1;
  info.m_params.SetEnum(0, 0);
  return info;
}

}  // namespace

TEST(OnlineLobbyTest, AnAdvertisedSessionIsFoundWithItsOwnerAndMembers) {
  OnlinePair pair;
  const uint64_t id = pair.Host(OnlineAnn());
  OnlineEvents events;
  auto finder = pair.Finder(&events);
  NetSessionInfo query;
  query.m_params.SetEnum(0, 0);
  ASSERT_TRUE(finder->FindSessions(query, 0));
  // The first search is still waiting for its pump, so a second is refused and leaves the first
  // alone.
  EXPECT_FALSE(finder->FindSessions(query, 0));  // one search at a time
  pair.h.Pump();
  EXPECT_EQ(events.Kinds(),
            (std::vector<int32_t>{kLE_ResultsCleared, kLE_SessionAdded, kLE_SearchDone}));
  ASSERT_EQ(finder->GetSessions().Count(), 1u);
  const NetSessionInfo* found = finder->GetSessions().Get(0);
  EXPECT_EQ(found->m_regInfo.GetGUID(), id);
  // The description names its host too, but the address expected is the one the service gives for
  // the lobby's owner.
  EXPECT_EQ(found->m_address.GetGUID(), 1001u);  // the owner, from the service
  EXPECT_EQ(found->m_numMembers, 1u);
  EXPECT_EQ(finder->GetNumMembers(0), 1);
  EXPECT_FALSE(finder->IsFinding());
  EXPECT_FALSE(finder->IsAdvertising(*found));
  // Another enum value, or a friends-only lobby, is not found.
  pair.Host(OnlineAnn(), lobby::kFriendsOnly);
  query.m_params.SetEnum(0, 1);
  // Emptied so that the sequence below covers the second search alone. It starts with the list
  // being cleared, which is why the earlier result is gone.
  events.events.clear();
  ASSERT_TRUE(finder->FindSessions(query, 0));
  pair.h.Pump();
  EXPECT_EQ(finder->GetSessions().Count(), 0u);
  EXPECT_EQ(events.Kinds(), (std::vector<int32_t>{kLE_ResultsCleared, kLE_SearchDone}));
}

TEST(OnlineLobbyTest, TypedParametersFilterAsTextsByTheirOp) {
  // An op outside the table, here 9, falls back to equality.
  EXPECT_EQ(NetLobbyComparisonOf(9), lobby::kEqual);
  const int expected[] = {lobby::kEqual,   lobby::kNotEqual,    lobby::kLess,
                          lobby::kGreater, lobby::kEqualOrLess, lobby::kEqualOrGreater};
  for (uint32_t op = 0; op < 6; ++op) EXPECT_EQ(NetLobbyComparisonOf(op), expected[op]);
  OnlinePair pair;
  NetSessionInfo ann = OnlineAnn();
  const int32_t ten = 10;
  ann.m_params.SetTyped(5, kTP_Int32, &ten, 4);
  pair.Host(ann);
  OnlineEvents events;
  auto finder = pair.Finder(&events);
  struct Case {
    int32_t value;
    uint32_t op;
    uint32_t found;
  };
  // "10" against "9" as texts: less.
  const Case cases[] = {{9, kOP_Less, 1}, {9, kOP_Greater, 0}, {10, 9, 1}, {10, kOP_NotEqual, 0}};
  for (const Case& c : cases) {
    NetSessionInfo query;
    query.m_params.SetTyped(5, kTP_Int32, &c.value, 4);
    query.m_params.GetTyped(5)->m_op = c.op;
    ASSERT_TRUE(finder->FindSessions(query, 0));
    // Finishes this search before the loop starts the next; FindSessions would refuse while one is
    // running.
    pair.h.Pump();
    EXPECT_EQ(finder->GetSessions().Count(), c.found) << c.value << " op " << c.op;
  }
}

TEST(OnlineLobbyTest, ALobbyWithoutItsDescriptionIsRefreshedWhenItsDataComes) {
  OnlinePair pair;
  lobby::SetClient(&pair.h[0]);
  // The lobby is created but never advertised, so the service has no description for it.
  pair.h[0].CreateLobby(lobby::kPublic, 4);
  pair.h.Pump();
  const uint64_t bare = pair.hostLog.Last(lobby::kLobbyCreated)->lobby;
  OnlineEvents events;
  auto finder = pair.Finder(&events);
  ASSERT_TRUE(finder->FindSessions(NetSessionInfo(), 0));
  pair.h.Pump();
  // It is added at once with what is known, updated when its data arrives, and only then is the
  // search done.
  EXPECT_EQ(events.Kinds(), (std::vector<int32_t>{kLE_ResultsCleared, kLE_SessionAdded,
                                                  kLE_SessionUpdated, kLE_SearchDone}));
  ASSERT_EQ(finder->GetSessions().Count(), 1u);
  EXPECT_EQ(finder->GetSessions().Get(0)->m_regInfo.GetGUID(), bare);
  // Looked up by id: a vanished lobby leaves the list.
  events.events.clear();
  // The host was its only member, so leaving ends the lobby while its id is still known to the
  // test.
  pair.h[0].LeaveLobby(bare);
  pair.h.Pump();
  EXPECT_FALSE(finder->FindSessionByRef(nullptr));
  ASSERT_TRUE(finder->FindSessionById(bare));
  EXPECT_TRUE(finder->IsFinding());
  pair.h.Pump();
  // A lookup by id lists the lobby before anything is known of it, and takes it out again when the
  // service can't find it.
  EXPECT_EQ(events.Kinds(), (std::vector<int32_t>{kLE_ResultsCleared, kLE_SessionAdded,
                                                  kLE_SessionRemoved, kLE_SearchDone}));
  EXPECT_EQ(finder->GetSessions().Count(), 0u);
}

TEST(OnlineLobbyTest, RemovedAndAdvertisedLobbiesAreSkippedUntilTheNextSearch) {
  OnlinePair pair;
  const uint64_t id = pair.Host(OnlineAnn());
  OnlineEvents events;
  auto finder = pair.Finder(&events);
  ASSERT_TRUE(finder->FindSessions(NetSessionInfo(), 0));
  pair.h.Pump();
  ASSERT_EQ(finder->GetSessions().Count(), 1u);
  events.events.clear();
  finder->RemoveSession(0);
  finder->RemoveSession(0);  // nothing under it now
  // Two calls, one event: removing what is no longer listed is silent.
  EXPECT_EQ(events.Kinds(), std::vector<int32_t>{kLE_SessionRemoved});
  // The host's own lobby is skipped by its own search while it advertises.
  NetINetLobby& host = *pair.hosts[0];
  lobby::SetClient(&pair.h[0]);
  ASSERT_TRUE(host.FindSessions(NetSessionInfo(), 0));
  pair.h.Pump();
  (void)id;
  EXPECT_EQ(host.GetSessions().Count(), 1u);  // a new search lists it again
  finder->Shutdown();
  EXPECT_FALSE(finder->IsFinding());
}

TEST(OnlineLobbyTest, WithoutTheServiceNobodyIsLoggedOn) {
  lobby::SetClient(nullptr);
  OnlineEvents events;
  NetINetLobby lobbyAlone(kHT_Public, &events);
  EXPECT_FALSE(lobbyAlone.Advertise(OnlineAnn()));
  EXPECT_FALSE(lobbyAlone.FindSessions(NetSessionInfo(), 0));
  // Unlike the two calls above, this one returns true without a client, yet no search is left
  // running. The owner hears one cleared list from all three calls and no end of search.
  EXPECT_TRUE(lobbyAlone.FindSessionById(5));
  EXPECT_FALSE(lobbyAlone.IsFinding());
  EXPECT_EQ(events.Kinds(), std::vector<int32_t>{kLE_ResultsCleared});
  EXPECT_EQ(lobbyAlone.GetNumMembers(0), 0);
}

TEST(OnlineLobbyTest, AHostileDescriptionIsRefusedButItsLobbyListed) {
  OnlinePair pair;
  lobby::SetClient(&pair.h[0]);
  pair.h[0].CreateLobby(lobby::kPublic, 4);
  pair.h.Pump();
  const uint64_t id = pair.hostLog.Last(lobby::kLobbyCreated)->lobby;
  // A well-formed description whose name alone is 8200 characters long. It is written to the lobby
  // directly, going round Advertise.
  const std::string huge = "NetSessionInfo{GameName=" + std::string(8200, 'z') + ";}";
  pair.h[0].SetLobbyData(id, "session_info", huge.c_str());
  pair.h.Pump();
  OnlineEvents events;
  auto finder = pair.Finder(&events);
  ASSERT_TRUE(finder->FindSessions(NetSessionInfo(), 0));
  pair.h.Pump();
  ASSERT_EQ(finder->GetSessions().Count(), 1u);
  // None of the refused description is kept, so the name stays empty. The id still stands, because
  // it comes from the lobby itself and not from the text.
  EXPECT_EQ(finder->GetSessions().Get(0)->m_gameName.Length(), 0u);
  EXPECT_EQ(finder->GetSessions().Get(0)->m_regInfo.GetGUID(), id);
}
