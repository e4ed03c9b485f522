/*
 * Runs whole lockstep games inside one process and checks the gateway that paces them: delays,
 * pauses, checksums, message bytes, dropped messages, departures, recording and playback. Each
 * peer has its own world and gateway; networked peers share one session and exchange messages when
 * it is pumped. The tests move everything by hand, either one peer at a time with Advance or all
 * of them in rounds, so message order is repeatable. Recordings are built byte by byte or made by
 * a real run, then played back through the same gateway.
 */
#include "world/sync/DeterministicGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../WorldTestClasses.h"
#include "net/NetSession.h"
#include "resources/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/InputMessage.h"
#include "world/SimWorld.h"
#include "world/sync/LocalPeer.h"
#include "world/sync/SetupData.h"
#include "world/sync/SyncMessages.h"

namespace {

constexpr uint32_t kSession = 0x77;

// Takes the byte count along, so zero bytes inside a message survive and take part in the
// comparison.
std::string AsText(const Array<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count());
}

class GatewayTest : public WorldTest {
 protected:
  void TearDown() override {
    // The peers joined the session by reference, so they are destroyed before it.
    m_peers.clear();
    delete m_net;
    m_net = nullptr;
    // The desync flag sits in a process-wide manager and would otherwise carry over into the next
    // test.
    SessionManager::Instance().SetDesync(false);
    WorldTest::TearDown();
  }
  // Must run before Rounds or P with an index. The assertion inside returns from this helper only,
  // not from the test that called it.
  void MakeNetwork(int count) {
    NetSessionSetup setup;
    setup.sessionId = kSession;
    setup.peerCount = count;
    for (int i = 0; i < count; ++i) setup.development[i] = true;
    m_net = NetSession::Create(setup);
    ASSERT_NE(m_net, nullptr);
    for (int i = 0; i < count; ++i) {
      auto peer = std::make_unique<LocalPeer>();
      peer->Join(*m_net, i, count);
      m_peers.push_back(std::move(peer));
    }
  }
  // One round lets each connected peer try one step, then delivers what was sent. Whatever a peer
  // sends in round r therefore reaches the others before round r + 1. The endpoint index comes
  // from the peer's place in the vector, so peers must stay in join order; a disconnected one no
  // longer steps.
  void Rounds(int n) {
    for (int r = 0; r < n; ++r) {
      for (auto& peer : m_peers)
        if (m_net->GetEndpoint(int(&peer - &m_peers[0])).IsConnected()) peer->Advance();
      m_net->PumpAll();
    }
  }
  LocalPeer& P(int i) { return *m_peers[size_t(i)]; }

  NetSession* m_net = nullptr;
  std::vector<std::unique_ptr<LocalPeer>> m_peers;
};

TEST_F(GatewayTest, ALocalOnePlayerGameNeverWaitsAndGivesAnEmptyPad) {
  LocalPeer peer;
  peer.JoinLocal(1);
  DeterministicGateway& gateway = peer.Gateway();
  gateway.Tick();
  EXPECT_TRUE(gateway.IsRunning());
  EXPECT_EQ(gateway.GetInputDelay(), 0);
  EXPECT_TRUE(gateway.IsReady());
  Array<InputMessage*> row;
  gateway.ProduceTick(row);
  ASSERT_EQ(row.Count(), 1u);
  // A null slot stands for the empty pad: the row still has its one column, but no message in it.
  EXPECT_EQ(row[0], nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(peer.Advance());
  EXPECT_EQ(peer.World().GetTotalTicks(), 5u);
}

TEST_F(GatewayTest, InputDelaysAreClampedAndANetworkGameStartsWithTwo) {
  GameSession session(nullptr);
  DeterministicGateway gateway(session, SyncEnvironment::Process());
  SetupData setup;
  LocalPeer::MakeSetup(setup, 1);
  // A requested delay of 15 comes back as 10. The second call fails even though its 3 is in range,
  // because the setup is accepted once per gateway.
  ASSERT_TRUE(gateway.SetGameSetup(setup, 15, false));
  EXPECT_EQ(gateway.GetInputDelay(), 10);
  EXPECT_FALSE(gateway.SetGameSetup(setup, 3, false)) << "only once";
  MakeNetwork(2);
  Rounds(1);
  EXPECT_EQ(P(0).Gateway().GetInputDelay(), 2);
  // After a single round the queue holds two rows, the same number as the delay.
  EXPECT_EQ(P(0).Gateway().GetPlayerQueue()->GetRowCount(), 2u);
}

TEST_F(GatewayTest, ReleasingEveryPauseSendsOneMessage) {
  LocalPeer peer;
  peer.JoinLocal(1);
  DeterministicGateway& gateway = peer.Gateway();
  gateway.Tick();
  // Three pushes count up to 3 but pause the game once; a single release with true takes the count
  // straight to 0.
  for (int i = 0; i < 3; ++i) gateway.PushPause();
  EXPECT_EQ(gateway.GetPauseCount(), 3);
  EXPECT_TRUE(gateway.IsPaused());
  gateway.ReleasePause(true);
  EXPECT_EQ(gateway.GetPauseCount(), 0);
  // One toggle: a second would have paused again.
  EXPECT_FALSE(gateway.IsPaused());
  // With the count already at 0 nothing may be sent: the pause message is a toggle, so a stray one
  // would pause the game.
  gateway.ReleasePause(true);
  EXPECT_FALSE(gateway.IsPaused());
}

TEST_F(GatewayTest, ChecksumsGoOutEveryThirtyTicksNeverAtZero) {
  LocalPeer peer;
  peer.JoinLocal(1);
  // The first step is tick 0, so 91 steps are needed for tick 90 to take place.
  for (int i = 0; i < 91; ++i) ASSERT_TRUE(peer.Advance());
  const Array<uint32_t>& sent = peer.Gateway().GetSentChecksums();
  // The array is flat, two entries for each report with the tick first: ticks 30, 60 and 90 make
  // six entries, at indexes 0, 2 and 4.
  ASSERT_EQ(sent.Count(), 6u);
  EXPECT_EQ(sent[0], 30u);
  EXPECT_EQ(sent[2], 60u);
  EXPECT_EQ(sent[4], 90u);
  // The players' reports agree with themselves.
  EXPECT_EQ(peer.Dialogs().Count(), 0u);
}

TEST_F(GatewayTest, NetMsgInputBodiesAreTheEncodedMessageWithItsCount) {
  // Takes over the message and deletes it once its body is written, so callers pass a fresh one.
  auto body = [](InputMessage* message) {
    NetMsgInput wrapped(message);
    Array<uint8_t> bytes(kMem_Temp1);
    NetWriter writer(bytes);
    wrapped.WriteBody(writer);
    delete message;
    return AsText(bytes);
  };
  // The count is four bytes, lowest first, and covers the type byte: 1, then type 3 for a pause.
  // The heartbeat below has octal 21, which is 17, then type 1, for 21 bytes in all.
  EXPECT_EQ(body(InputMessage::Create(kInputMessage_Pause)), std::string("\1\0\0\0\3", 5));
  const std::string heartbeat = body(InputMessage::Create(kInputMessage_Heartbeat));
  EXPECT_EQ(heartbeat.size(), 4u + 17u);
  EXPECT_EQ(heartbeat.substr(0, 5), std::string("\21\0\0\0\1", 5));
}

TEST_F(GatewayTest, ASyncResponseCarriesEmptySlotsAsEmptyEntries) {
  Array<InputMessage*> messages(kMem_Temp1);
  messages.Add(nullptr);
  messages.Add(InputMessage::Create(kInputMessage_Pause));
  NetMsgSyncResponse response(2, 40, messages);
  // The pause is deleted before the body is written, so the response must hold its own encoded
  // copy from construction on.
  delete messages[1];
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  response.WriteBody(writer);
  // The escapes are octal: player 2, then \50 for 40, then a count of 2. The empty slot is a
  // length of 0 and nothing more; the pause is a length of 1 and type 3. That makes five four-byte
  // numbers and one byte, 21 in all.
  EXPECT_EQ(AsText(bytes), std::string("\2\0\0\0\50\0\0\0\2\0\0\0\0\0\0\0\1\0\0\0\3", 21));
  NetMsgSyncResponse back;
  NetReader reader(bytes.Data(), bytes.Count());
  ASSERT_TRUE(back.ReadBody(reader));
  EXPECT_EQ(back.m_entries.Count(), 2u);
  EXPECT_TRUE(back.m_entries[0].IsEmpty());
  // Entries beyond the bytes fail before anything is allocated for them.
  for (uint32_t cut = 0; cut < bytes.Count(); ++cut) {
    // Each cut from 0 to 20 loses at least the last byte, so no prefix of the body may read as a
    // whole message.
    NetReader shortReader(bytes.Data(), cut);
    NetMsgSyncResponse partial;
    EXPECT_FALSE(partial.ReadBody(shortReader)) << cut;
  }
  Array<uint8_t> huge(kMem_Temp1);
  NetWriter hugeWriter(huge);
  hugeWriter.WriteI32(0);
  hugeWriter.WriteI32(0);
  // Claims over four billion entries with no bytes behind them; a reader that trusted the count
  // would try to make room for them all.
  hugeWriter.WriteU32(0xFFFFFFFFu);
  NetReader hugeReader(huge.Data(), huge.Count());
  EXPECT_FALSE(back.ReadBody(hugeReader));
}

TEST_F(GatewayTest, BadLockstepMessagesAreDroppedWithANetLine) {
  MakeNetwork(3);
  Rounds(3);
  struct Case {
    const char* name;
    uint8_t id;
    int sender;
    std::function<void(NetWriter&)> body;
    const char* line;
  };
  // The returned function deletes its message after encoding it, so each case's body may run once
  // only.
  auto input = [](InputMessage* message) {
    return [message](NetWriter& w) {
      Array<uint8_t> encoded(kMem_Temp1);
      message->Write(encoded);
      delete message;
      w.WriteBytes(encoded.Data(), encoded.Count());
    };
  };
  auto removeOutside = new InputMessage_RemovePlayer;
  removeOutside->m_player = 7;
  auto surrender = new InputMessage_Surrender;
  surrender->m_team = 13;
  const std::vector<Case> cases = {
      {"a sync request from a peer not the host", kNetMsg_SyncRequest, 1,
       [](NetWriter& w) { w.WriteI32(2); }, "not the host"},
      {"a sync request for a player outside", kNetMsg_SyncRequest, 0,
       [](NetWriter& w) { w.WriteI32(5); }, "outside the session"},
      {"a sync response for a player outside", kNetMsg_SyncResponse, 1,
       [](NetWriter& w) {
         // Covers the negative side of the player range; the sync request above, with 5 in a
         // session of three, covers the upper side.
         w.WriteI32(-1);
         w.WriteI32(0);
         w.WriteU32(0);
       },
       "outside the session"},
      {"an input delay out of range", kNetMsg_InputDelay, 1, [](NetWriter& w) { w.WriteI32(99); },
       "input delay of 99"},
      {"a remove-player message for a player outside", kNetMsg_Input, 0, input(removeOutside),
       "outside the game"},
      {"a surrender of team 13", kNetMsg_Input, 2, input(surrender), "surrender of team 13"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Array<uint8_t> bytes(kMem_Temp1);
    NetWriter writer(bytes);
    // A raw message is its id, the relay byte, then the body. It is built by hand because the
    // cases need senders and values that the ordinary calls would not produce.
    writer.WriteU8(c.id);
    writer.WriteU8(kNetNoRelay);
    c.body(writer);
    for (int to = 0; to < 3; ++to)
      m_net->GetEndpoint(to).Deliver(c.sender, bytes.Data(), bytes.Count());
    // The rounds let the peers take in the message and step on before the checks. The departed
    // list must still be empty and column 1 still in the game, so a dropped message leaves no
    // half-done removal.
    Rounds(6);
    bool found = false;
    for (const LogCapture::Line& line : log.Lines())
      found |= line.channel == kLogCh_Net && line.text.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << c.name;
    EXPECT_TRUE(P(0).Gateway().GetDeparted().IsEmpty()) << c.name;
    EXPECT_FALSE(P(0).Gateway().GetPlayerQueue()->IsExcluded(1)) << c.name;
  }
  // Every peer still runs in step.
  EXPECT_EQ(P(0).World().GetTotalTicks(), P(2).World().GetTotalTicks());
}

// A departed player is removed only once both others answered; only the host
// sends the remove message; every peer excludes the column.
TEST_F(GatewayTest, ThreePeersRemoveADepartedPlayerOnlyAfterBothOthersAnswered) {
  MakeNetwork(3);
  Rounds(20);
  m_net->GetEndpoint(2).SetConnected(false);
  NetMsgSyncRequest request;
  request.m_player = 2;
  // Broadcast also reaches the sender, so the host handles its own request and its own answer in
  // its pumps. The separate pumps below fix the order in which the answers are counted.
  m_net->GetEndpoint(0).Broadcast(request);
  NetEndpoint& host = m_net->GetEndpoint(0);
  NetEndpoint& other = m_net->GetEndpoint(1);
  host.Pump();  // the request: the host answers
  host.Pump();  // its own answer
  EXPECT_FALSE(P(0).Gateway().GetPlayerQueue()->IsExcluded(2));
  // The last known row stays -1 while an answer is outstanding, since the other peer may hold
  // later input from the departed player.
  EXPECT_EQ(P(0).Gateway().LastKnownRow(2), -1);
  other.Pump();  // the request and the host's answer: peer 1 answers
  EXPECT_FALSE(P(1).Gateway().GetPlayerQueue()->IsExcluded(2));
  other.Pump();  // its own answer: both remaining peers have answered
  EXPECT_TRUE(P(1).Gateway().GetPlayerQueue()->IsExcluded(2));
  EXPECT_FALSE(P(0).Gateway().GetPlayerQueue()->IsExcluded(2));
  host.Pump();  // peer 1's answer
  EXPECT_TRUE(P(0).Gateway().GetPlayerQueue()->IsExcluded(2));
  // Both must settle on the same last row, or they would drop the player at different ticks and
  // fall out of step.
  EXPECT_EQ(P(0).Gateway().LastKnownRow(2), P(1).Gateway().LastKnownRow(2));
  // Delivers the remove message the host sent, so that both queues can be searched for it.
  m_net->PumpAll();
  for (int i = 0; i < 2; ++i) {
    int removes = 0;
    const InputQueue& queue = *P(i).Gateway().GetPlayerQueue();
    for (uint32_t r = 0; r < queue.GetRowCount(); ++r)
      for (uint32_t c = 0; c < 3; ++c)
        if (queue.GetRow(r)[c] && queue.GetRow(r)[c]->GetType() == kInputMessage_RemovePlayer) {
          // Column 0 is the host's. A remove message in any other column, or a second one, would
          // mean a peer other than the host had also sent it.
          EXPECT_EQ(c, 0u);
          ++removes;
        }
    EXPECT_EQ(removes, 1) << i;
  }
  // The two go on without player 2.
  const uint32_t before = P(0).World().GetTotalTicks();
  Rounds(10);
  // Ten rounds give exactly ten ticks on both peers, so neither waits for input from the empty
  // column.
  EXPECT_EQ(P(0).World().GetTotalTicks(), before + 10);
  EXPECT_EQ(P(1).World().GetTotalTicks(), before + 10);
}

// The host leaving: the session names the lowest peer left as host, which speaks
// for the session and sends the removal; the other answers and both exclude the
// host's column at one row and go on. A second removal of a player, or one sent
// from a removed player's column, is dropped on every peer alike.
TEST_F(GatewayTest, WhenTheHostLeavesTheNextPeerRemovesItAndEachPlayerGoesOnce) {
  MakeNetwork(3);
  Rounds(20);
  m_net->GetEndpoint(0).SetConnected(false);
  ASSERT_EQ(m_net->GetHost(), 1);
  EXPECT_TRUE(P(1).Gateway().IsLocalHost());
  EXPECT_FALSE(P(2).Gateway().IsLocalHost());
  int64_t rows[3] = {-1, -1, -1};
  // The hook is a plain function with a user pointer, so each peer gets the address of its own
  // slot. It notes the row for player 0 only, and -1 means it has not been called.
  auto note = [](void* user, DeterministicGateway&, int player, int64_t row) {
    if (player == 0) *static_cast<int64_t*>(user) = row;
  };
  P(1).Gateway().SetRemovedHook(note, &rows[1]);
  P(2).Gateway().SetRemovedHook(note, &rows[2]);
  {
    // Peer 2 is not the host: its word about who left is dropped.
    LogCapture log;
    NetMsgSyncRequest request;
    request.m_player = 0;
    m_net->GetEndpoint(2).Broadcast(request);
    m_net->PumpAll();
    // One line comes from each peer still connected, including peer 2, which receives its own
    // broadcast.
    EXPECT_EQ(log.Count("not the host"), 2);
    EXPECT_TRUE(P(1).Gateway().GetDeparted().IsEmpty());
  }
  NetMsgSyncRequest request;
  request.m_player = 0;
  m_net->GetEndpoint(1).Broadcast(request);
  m_net->PumpAll();
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(P(i).Gateway().GetPlayerQueue()->IsExcluded(0)) << i;
  const uint32_t before = P(1).World().GetTotalTicks();
  Rounds(10);
  EXPECT_EQ(P(1).World().GetTotalTicks(), before + 10);
  EXPECT_EQ(P(2).World().GetTotalTicks(), before + 10);
  // Equal rows show that both peers removed the player at the same point of the game, not merely
  // that both removed it.
  EXPECT_GE(rows[1], 0);
  EXPECT_EQ(rows[1], rows[2]);

  // Again for player 0, and from player 0's column: both dropped on both peers.
  LogCapture log;
  // Column 1 is the present host, which may send removals but names a player already gone; column
  // 0 belongs to the removed player itself.
  for (int column : {1, 0}) {
    auto* again = new InputMessage_RemovePlayer;
    again->m_player = 0;
    again->m_tick = int32_t(rows[1]);
    Array<uint8_t> encoded(kMem_Temp1), bytes(kMem_Temp1);
    again->Write(encoded);
    delete again;
    NetWriter writer(bytes);
    writer.WriteU8(kNetMsg_Input);
    writer.WriteU8(kNetNoRelay);
    writer.WriteBytes(encoded.Data(), encoded.Count());
    for (int to = 1; to < 3; ++to)
      m_net->GetEndpoint(to).Deliver(column, bytes.Data(), bytes.Count());
  }
  // Set back so that a second call of the hook on either peer would show as a row other than -1.
  rows[1] = rows[2] = -1;
  Rounds(10);
  // Four deliveries are made, two messages to two peers, but this wording is expected twice only,
  // so it does not mark every drop.
  EXPECT_EQ(log.Count("who left already"), 2);
  EXPECT_EQ(rows[1], -1);
  EXPECT_EQ(rows[2], -1);
  EXPECT_EQ(P(1).World().GetTotalTicks(), P(2).World().GetTotalTicks());
}

// Recordings

class RecordingTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // The write root is process-wide. It points at this test's own folder, so record names start
    // from nothing each time, and TearDown sets it back while that folder still exists.
    FileSystem::SetWriteRoot(m_dir.Path().c_str());
  }
  void TearDown() override {
    FileSystem::SetWriteRoot("");
    GatewayTest::TearDown();
  }
  // A recording: header, a setup of `players` in the game, then `rows` bytes.
  static std::string File(int players, const std::string& rows, uint32_t version = 6,
                          const char* magic = "CPSM") {
    SetupData setup;
    LocalPeer::MakeSetup(setup, players);
    Array<uint8_t> bytes(kMem_Temp1);
    bytes.Append(reinterpret_cast<const uint8_t*>(magic), 4);
    // The version goes out lowest byte first: 6 becomes 6, 0, 0, 0, as the replay test finds it in
    // a real recording.
    for (int i = 0; i < 4; ++i) bytes.Add(uint8_t(version >> (8 * i)));
    // Four bytes of magic, four of version and these twelve zeros make a header of 20 bytes, so
    // the setup starts at offset 20. The bad-recording cases patch bytes by that offset.
    for (int i = 0; i < 12; ++i) bytes.Add(0);
    InputTransfer out(bytes);
    setup.WriteBody(out);
    return AsText(bytes) + rows;
  }
  // One slot of a row in 18 bytes: a presence byte of 1, message type 1, then a 16-byte body whose
  // first byte is the mark. A row holds one such entry for each player.
  static std::string HeartbeatEntry(uint8_t mark) {
    return std::string("\1\1", 2) + char(mark) + std::string(15, '\0');
  }
  TempDir m_dir;
};

TEST_F(RecordingTest, TwoPlayersOf1800HeartbeatRowsTake64800Bytes) {
  std::string rows;
  // Each row is two entries of 18 bytes, so 36 bytes, and 1800 rows make 64800.
  for (int i = 0; i < 1800; ++i) rows += HeartbeatEntry(1) + HeartbeatEntry(2);
  EXPECT_EQ(rows.size(), 64800u);
  m_dir.Write("rec/Auto_0.input", File(2, rows));
  LocalPeer peer;
  peer.JoinLocal(1);
  ASSERT_TRUE(peer.Gateway().StartPlayback("rec", "Auto_0.input"));
  uint32_t steps = 0;
  while (peer.Advance()) ++steps;
  // The loop ends because this two-player game cannot step beyond its last row. The peer joined as
  // one player; the count of 2 checked below comes from the recording's setup.
  EXPECT_EQ(steps, 1800u);
  EXPECT_EQ(peer.Gateway().GetNumPlayers(), 2);
  EXPECT_EQ(peer.Gateway().GetPlaybackProgress(), 1.f);
}

TEST_F(RecordingTest, APauseOnlyRowTogglesThePauseAndAddsNoRow) {
  // Presence byte 1 and type 3, with no body. As the file has one player, these two bytes are a
  // whole row.
  const std::string pause = std::string("\1\3", 2);
  m_dir.Write("Auto_1.input", File(1, pause + HeartbeatEntry(1)));
  LocalPeer peer;
  peer.JoinLocal(1);
  ASSERT_TRUE(peer.Gateway().StartPlayback("", "Auto_1.input"));
  peer.Gateway().Tick();
  EXPECT_FALSE(peer.Gateway().IsReady());  // paused: the pause was read first
  EXPECT_TRUE(peer.Gateway().GetPlayerQueue()->GetPauseFlag(0));
  // The one row is the heartbeat that follows the pause; the pause changes the flag and is not
  // queued as a row.
  EXPECT_EQ(peer.Gateway().GetPlayerQueue()->GetRowCount(), 1u);
}

TEST_F(RecordingTest, ARecordedGameReplaysBitForBit) {
  const std::string dir = "records";
  uint32_t hashes[2] = {};
  {
    LocalPeer peer;
    // The same entity is made before joining in both runs, so both worlds start from the same
    // state and their hashes can be compared.
    Entity::Create(Name("Unit"), &peer.World());
    peer.JoinLocal(1);
    ASSERT_TRUE(peer.Gateway().StartRecording(dir.c_str()));
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(peer.Advance());
    hashes[0] = peer.World().ComputeStateHash();
    // The file is closed before it is read below, so that all 70 steps are in it.
    peer.Gateway().CloseRecording();
  }
  const std::string file = TempDir::ReadAll(m_dir / (dir + "/Auto_0.input"));
  ASSERT_GE(file.size(), 20u);
  EXPECT_EQ(file.substr(0, 8), std::string("CPSM\6\0\0\0", 8));
  EXPECT_EQ(file.substr(8, 12), std::string(12, '\0'));
  {
    LocalPeer peer;
    Entity::Create(Name("Unit"), &peer.World());
    peer.JoinLocal(1);
    ASSERT_TRUE(peer.Gateway().StartPlayback(dir.c_str(), ""));
    // A one-player game never waits: past the recording it would go on with
    // empty pads.
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(peer.Advance());
    // Full progress after 70 steps shows the hash is taken once every recorded row has played, at
    // the same tick as in the first run.
    EXPECT_EQ(peer.Gateway().GetPlaybackProgress(), 1.f);
    hashes[1] = peer.World().ComputeStateHash();
    EXPECT_FALSE(peer.Gateway().GetPlaybackMismatch());
    // Live input is ignored during playback.
    EXPECT_TRUE(peer.Gateway().IsPlayback());
  }
  EXPECT_EQ(hashes[0], hashes[1]);
}

TEST_F(RecordingTest, TheNewestAutoRecordingIsChosenAndOddNamesNever) {
  // Keeps the write times apart so that the newest file is certain: Auto_3 must win over Auto_7 by
  // age although its number is lower.
  auto later = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  m_dir.Write("r/Auto_7.input", File(1, ""));
  later();
  m_dir.Write("r/Auto_3.input", File(1, ""));
  later();
  // These are written last and so are the newest, but each breaks the name pattern: a small first
  // letter, two digits, a longer extension, and a letter for the digit.
  for (const char* odd : {"r/auto_5.input", "r/Auto_12.input", "r/Auto_5.inputx", "r/Auto_x.input"})
    m_dir.Write(odd, File(1, ""));
  String name;
  ASSERT_TRUE(DeterministicGateway::FindNewestRecording(name, "r"));
  EXPECT_STREQ(name.CStr(), "Auto_3.input");
  EXPECT_FALSE(DeterministicGateway::FindNewestRecording(name, "missing"));
}

TEST_F(RecordingTest, RecordModeTakesTheFirstMissingName) {
  // Names 0 and 1 are taken, so the recording goes to Auto_2. What the files hold does not matter,
  // only that they exist.
  m_dir.Write("w/Auto_0.input", "x");
  m_dir.Write("w/Auto_1.input", "x");
  LocalPeer peer;
  peer.JoinLocal(1);
  ASSERT_TRUE(peer.Gateway().StartRecording("w"));
  peer.Gateway().CloseRecording();
  EXPECT_EQ(TempDir::ReadAll(m_dir / "w/Auto_2.input").substr(0, 4), "CPSM");
}

// A record folder above or beside the write root is refused with a warning: the
// recording lands in the write root and playback reads from there.
TEST_F(RecordingTest, ARecordFolderOutsideTheWriteRootIsRefused) {
  // Lies under the test's folder but is given as a full path, and is refused like the two that
  // climb out with dots.
  const std::string absolute = m_dir / "elsewhere";
  for (const std::string& folder : {std::string("../escape"), std::string("a/../../x"), absolute}) {
    SCOPED_TRACE(folder);
    LogCapture log;
    {
      LocalPeer peer;
      peer.JoinLocal(1);
      ASSERT_TRUE(peer.Gateway().StartRecording(folder.c_str()));
      peer.Gateway().CloseRecording();
    }
    // Counted before FindNewestRecording is called with the same bad folder, so the one warning
    // belongs to StartRecording.
    EXPECT_EQ(log.Count("record.directory"), 1);
    EXPECT_EQ(TempDir::ReadAll(m_dir / "Auto_0.input").substr(0, 4), "CPSM");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "elsewhere"));
    String name;
    EXPECT_TRUE(DeterministicGateway::FindNewestRecording(name, folder.c_str()));
    EXPECT_STREQ(name.CStr(), "Auto_0.input");
    // Without this the next folder's recording would find Auto_0 taken and go to Auto_1, and the
    // checks would read the old file.
    std::filesystem::remove(m_dir / "Auto_0.input");
  }
}

TEST_F(RecordingTest, BadRecordingsNameFileOffsetAndReasonAndTheGameRunsLive) {
  const std::string good = HeartbeatEntry(1);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string nobody = File(1, "");
  // The offset counts from the 20-byte header into the setup, to byte 62. It holds only while the
  // fields ahead of the player's state keep their size, so a change to the setup's layout must be
  // followed here.
  nobody[20 + 8 + 30 + 4] = 0;  // the player's state: empty
  std::string nine = File(1, "");
  // The setup's first byte is its number of slots, here one more than the limit of 8.
  nine[20] = 9;
  // Entries start with presence and type, and the escapes are octal unless marked x: \10 is type
  // 8, and \377 with three zeros is a count of 255 with a single byte behind it. The console
  // line's count is 0x1389, or 5001, for 5000 letters and the closing zero.
  const std::vector<Case> cases = {
      {"a short header", "CPSM\6\0", "header is cut short"},
      {"a wrong magic", File(1, "", 6, "XPSM"), "does not start with"},
      {"version 5", File(1, "", 5), "version 5 is not 6"},
      {"no player in the game", nobody, "no player in the game"},
      {"more than 8 slots", nine, "9 player slots"},
      {"a presence byte of 2", File(1, good + "\2"), "presence byte 2"},
      {"type 8", File(1, good + std::string("\1\10", 2)), "message type 8"},
      {"a count past the end", File(1, good + std::string("\1\0\377\0\0\0a", 7)),
       "type 0 is cut short"},
      {"a row cut short", File(1, good + good.substr(0, 9)), "type 1 is cut short"},
      {"a console line of 5000 bytes",
       File(1, good + std::string("\1\0\x89\x13\0\0", 6) + std::string(5000, 'a') + '\0'),
       "a console line of 5000 bytes is too long"},
  };
  for (const Case& c : cases) {
    m_dir.Write("bad/Auto_0.input", c.bytes);
    LogCapture log;
    LocalPeer peer;
    peer.JoinLocal(1);
    // The result is left unchecked because the cases fail at different points: some in the header
    // or setup, others not before a bad row is read. The failed flag after the steps covers both.
    peer.Gateway().StartPlayback("bad", "Auto_0.input");
    int steps = 0;
    for (int i = 0; i < 5; ++i) steps += peer.Advance();
    EXPECT_TRUE(peer.Gateway().IsPlaybackFailed()) << c.name;
    EXPECT_FALSE(peer.Gateway().IsPlayback()) << c.name;
    // Live from there: the game goes on.
    EXPECT_EQ(steps, 5) << c.name;
    // File, offset wording and reason must stand in one and the same line; finding them spread
    // over several lines does not count.
    bool named = false;
    for (const LogCapture::Line& line : log.Lines())
      named |= line.text.find("bad/Auto_0.input\" at byte") != std::string::npos &&
               line.text.find(c.reason) != std::string::npos;
    EXPECT_TRUE(named) << c.name << ": " << (log.Lines().empty() ? "" : log.Lines()[0].text);
  }
}

}  // namespace
