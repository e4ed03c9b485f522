// Console commands in an in-process lockstep game of two peers: where they run,
// on which tick, and when a peer drops them.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "net/NetSession.h"
#include "script/Console.h"
#include "script/ConsolePeerCommands.h"
#include "support/LogCapture.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/LocalPeer.h"

namespace {

// One call of Note(), recorded as the peer and tick it ran under. Equality is defined so that a
// whole list of runs can be compared at once.
struct CommandRun {
  int peer;
  uint32_t tick;
  bool operator==(const CommandRun& other) const {
    return peer == other.peer && tick == other.tick;
  }
};

// Which peer is advancing, and what the command saw when it ran.
int g_peerAdvancing = -1;
uint32_t g_peerTick = 0;
std::vector<CommandRun> g_commandRuns;

// Both peers run their commands in the one console state, so the function cannot tell from its Lua
// state who is calling; it reads the globals that Advance sets. It returns 0 because it pushes no
// results.
int NoteCommandRun(lua_State*) {
  g_commandRuns.push_back(CommandRun{g_peerAdvancing, g_peerTick});
  return 0;
}

class ConsolePeerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationManager::Instance().Init();
    InstallConsolePeerCommands();
    lua_State* console = Console::Instance().State();
    ASSERT_NE(console, nullptr);
    lua_register(console, "Note", &NoteCommandRun);
    g_commandRuns.clear();
    g_peerAdvancing = -1;
    g_peerTick = 0;
  }
  void TearDown() override {
    // The peers go before the session they joined. The session may still be null here, when Make
    // was not called, and deleting null does nothing.
    m_peers.clear();
    delete m_net;
    m_net = nullptr;
    Console::Instance().Shutdown();
    SimulationManager::Instance().Shutdown();
  }

  // Peers join in index order, so peer 1 is the newest session and the one the console sends
  // through.
  void Make(bool firstDevelopment, bool secondDevelopment) {
    NetSessionSetup setup;
    setup.sessionId = 5;
    setup.peerCount = 2;
    setup.development[0] = firstDevelopment;
    setup.development[1] = secondDevelopment;
    m_net = NetSession::Create(setup);
    ASSERT_NE(m_net, nullptr);
    for (int i = 0; i < 2; ++i) {
      auto peer = std::make_unique<LocalPeer>();
      peer->Join(*m_net, i, 2);
      m_peers.push_back(std::move(peer));
    }
  }
  void Advance(int peer) {
    g_peerAdvancing = peer;
    // The tick is read before the step, so a command run during the step is recorded with the
    // count at its start. Resetting the peer to -1 afterwards marks runs that happen outside any
    // step.
    g_peerTick = m_peers[size_t(peer)]->World().GetTotalTicks();
    m_peers[size_t(peer)]->Advance();
    g_peerAdvancing = -1;
  }
  void Rounds(int n) {
    for (int r = 0; r < n; ++r) {
      for (int p = 0; p < 2; ++p) Advance(p);
      m_net->PumpAll();
    }
  }

  NetSession* m_net = nullptr;
  std::vector<std::unique_ptr<LocalPeer>> m_peers;
};

TEST_F(ConsolePeerCommandsTest, ACommandRunsOnEveryPeerOnOneTickOnlyWhenBothAgreed) {
  struct Case {
    bool first, second;
    bool runs;
    int dropped;
  };
  // One development flag is not enough: with only the first peer's set, nothing runs and two lines
  // are still expected.
  const Case cases[] = {
      {true, true, true, 0},
      {true, false, false, 2},
      {false, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.second));
    // The fixture is set up once per test, so the loop rebuilds it by hand to give each case new
    // peers, a new session and an empty run list.
    TearDown();
    SetUp();
    Make(c.first, c.second);
    LogCapture log;
    Rounds(4);
    // The newest session is the second peer's: it sends.
    EXPECT_TRUE(Console::Instance().QueueCommand("Note()", false));
    EXPECT_TRUE(g_commandRuns.empty()) << "ran at once";
    Rounds(6);
    if (c.runs) {
      ASSERT_EQ(g_commandRuns.size(), 2u);
      EXPECT_EQ(g_commandRuns[0].peer, 0);
      EXPECT_EQ(g_commandRuns[1].peer, 1);
      // The same tick on both, a little after the sender's.
      EXPECT_EQ(g_commandRuns[0].tick, g_commandRuns[1].tick);
      EXPECT_GE(g_commandRuns[0].tick, 3u);
    } else {
      EXPECT_TRUE(g_commandRuns.empty());
    }
    int dropped = 0;
    for (const LogCapture::Line& line : log.Lines())
      if (line.text.find("not agreed") != std::string::npos) {
        EXPECT_EQ(line.channel, kLogCh_Net);
        ++dropped;
      }
    EXPECT_EQ(dropped, c.dropped);
  }
}

TEST_F(ConsolePeerCommandsTest, OverlongLinesAreRefusedBeforeTheyAreSent) {
  Make(true, true);
  Rounds(2);
  LogCapture log;
  // The limit itself is accepted and one character more is refused. Spaces make a valid Lua chunk
  // that does nothing, so only the length matters.
  const std::string longest(DeterministicGateway::kMaxCommandLength, ' ');
  const std::string over(DeterministicGateway::kMaxCommandLength + 1, ' ');
  EXPECT_TRUE(Console::Instance().QueueCommand(longest.c_str(), false));
  EXPECT_FALSE(Console::Instance().QueueCommand(over.c_str(), false));
  EXPECT_TRUE(log.Contains("is refused"));
}

TEST_F(ConsolePeerCommandsTest, LocalOnlyCommandsRunAtOnceOnTheSenderAlone) {
  Make(true, true);
  EXPECT_TRUE(Console::Instance().QueueCommand("Note()", true));
  Rounds(4);
  // The command ran inside QueueCommand, before any Advance, hence peer -1 and tick 0. Still
  // finding a single entry after four rounds shows that it was not sent to the peers.
  EXPECT_EQ(g_commandRuns, (std::vector<CommandRun>{{-1, 0}}));
}

}  // namespace
