// The front end's lobby glue over the lobby stand-in and a local session
// manager: what searching, hosting, joining, team and class changes do to the
// state, the system messages and the shipped front-end movie's variables.
#include <gtest/gtest.h>

#include <string>

#include "game/FrontEnd.h"
#include "ui/SystemDialogQueue.h"
#include "rules/LocalSessionManager.h"
#include "support/BuiltPath.h"
#include "support/FlashTestData.h"
#include "ui/FlashManager.h"
#include "world/stubs/Lobby.h"
#include "world/sync/SetupData.h"

namespace {

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_flash.Start(), nullptr);
    LocalSessionManager::Register();
    SessionSetupParams params;
    params.classPrefix = "Local";
    ASSERT_NE(SessionManager::Create(params, nullptr), nullptr);
    Lobby::Instance().Reset();
    SystemDialogQueue::Instance().Clear();
    m_front = FrontEnd::Create();
    m_front->Update();  // the movie shows, state 0
  }
  void TearDown() override {
    FrontEnd::Destroy();
    SessionManager::Destroy();
    Lobby::Instance().Reset();
    SystemDialogQueue::Instance().Clear();
    m_flash.Stop();
  }
  std::string Variable(const char* name) const {
    EXPECT_NE(m_front->GetMovie(), nullptr);
    return m_front->GetMovie() ? m_front->GetMovie()->GetVariable(name).ToText() : "";
  }
  // The newest system message (the front end has not taken it yet).
  static std::string Newest() {
    const SystemDialogQueue& q = SystemDialogQueue::Instance();
    return q.Count() ? q.At(q.Count() - 1).text.CStr() : "";
  }
  static Array<Lobby::FoundGame> Games(std::initializer_list<std::pair<int, int>> counts) {
    Array<Lobby::FoundGame> games{kMem_Network};
    for (auto [members, limit] : counts) {
      Lobby::FoundGame* g = games.AddDefault();
      g->members = members;
      g->limit = limit;
    }
    return games;
  }
  FlashTestData m_flash{BuiltPath(TALVEK_DATA_DIR)};
  FrontEnd* m_front = nullptr;
};

TEST_F(FrontEndTest, HostingALocalGameGoesToTheLobbyAndRefusesASearch) {
  EXPECT_EQ(m_front->GetState(), FrontEnd::kIdle);
  EXPECT_EQ(Variable("g_iState"), "0");
  EXPECT_TRUE(m_front->HostGame(kHT_None));
  EXPECT_EQ(m_front->GetState(), FrontEnd::kHosting);
  EXPECT_FALSE(m_front->FindGames());  // only from state 0, nothing done
  EXPECT_EQ(m_front->GetState(), FrontEnd::kHosting);
  m_front->Update();
  EXPECT_EQ(Variable("g_iState"), "2");
  m_front->Update();
  EXPECT_EQ(m_front->GetState(), FrontEnd::kInLobby);
  m_front->Update();  // the lobby's variables from the first frame in it
  EXPECT_EQ(Variable("g_iPlayerCount"), "1");
  EXPECT_EQ(Variable("g_sDifficulty"), "NORMAL");
}

TEST_F(FrontEndTest, ASearchThatFindsOnlyFullGamesHostsAPublicGame) {
  struct Case {
    std::initializer_list<std::pair<int, int>> games;
    int32_t state;
    const char* message;
  } cases[] = {
      // Full games: a public game is hosted, which a local manager cannot make.
      {{{4, 4}, {2, 2}}, FrontEnd::kIdle, "The game could not be created!"},
      {{}, FrontEnd::kIdle, "The game could not be created!"},
      // An open game is joined.
      {{{4, 4}, {1, 4}}, FrontEnd::kJoining, ""},
  };
  for (const Case& c : cases) {
    SystemDialogQueue::Instance().Clear();
    Lobby::Instance().m_signedIn = Lobby::Instance().m_loggedOn = true;
    ASSERT_TRUE(m_front->FindGames());
    EXPECT_EQ(m_front->GetState(), FrontEnd::kSearching);
    Lobby::Instance().FinishSearch(Games(c.games));
    m_front->Update();
    EXPECT_EQ(m_front->GetState(), c.state);
    EXPECT_EQ(Newest().rfind(c.message, 0), 0u) << Newest();
    Lobby::Instance().StopFindingGames();
    m_front->Update();  // a join in progress goes back to idle without a session
    if (m_front->GetState() != FrontEnd::kIdle) m_front->StopFindingGames();
  }
}

TEST_F(FrontEndTest, PublicGamesNeedASignedInPlayerAndLocalOnesDoNot) {
  EXPECT_FALSE(m_front->HostGame(kHT_Public));
  EXPECT_EQ(Newest(), "You are not signed into the online service!  Please run its client!");
  EXPECT_EQ(m_front->GetState(), FrontEnd::kIdle);
  m_front->Update();
  EXPECT_EQ(Variable("g_sMessage"),
            "You are not signed into the online service!  Please run its client!");
  EXPECT_TRUE(m_front->HostGame(kHT_LAN));
  Lobby::Instance().m_searchFails = true;
  FrontEnd::Destroy();
  m_front = FrontEnd::Create();
  m_front->Update();
  EXPECT_FALSE(m_front->FindGames());  // a session is active: the state is joining
}

TEST_F(FrontEndTest, TheNextTeamSkipsAFullTeamAndClassesGoRound) {
  ASSERT_TRUE(m_front->HostGame(kHT_None));
  SetupData* setup = SessionManager::Instance().GetActiveSession()->GetSetupData();
  setup->playerSlots = 3;
  setup->teamSlots = 3;
  for (int i : {1, 2}) {
    PlayerSetupData* player = setup->CreatePlayerSetupData();
    player->slot = i;
    setup->players.Add(player);
  }
  setup->game->maxPlayers = 6;  // two a team
  for (int i : {1, 2}) {
    setup->GetPlayer(i)->state = PlayerSetupData::kInGame;
    setup->GetPlayer(i)->team = 1;
  }
  m_front->ChangeTeam(+1);
  EXPECT_EQ(setup->GetPlayer(0)->team, 2);  // team 1 is full
  m_front->ChangeTeam(-1);
  EXPECT_EQ(setup->GetPlayer(0)->team, 0);
  const int32_t first = Lobby::Instance().GetClass(0);
  for (int i = 0; i < 3; ++i) m_front->ChangeClass();
  EXPECT_EQ(Lobby::Instance().GetClass(0), first);
  m_front->ChangeClass();
  EXPECT_EQ(Lobby::Instance().GetClass(0), (first + 1) % 3);
}

}  // namespace
