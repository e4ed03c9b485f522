/*
 * Runs several lockstep peers in one process and checks that they notice when their worlds differ.
 * Two checks are covered: a checksum sent every 30 ticks, whose difference queues a dialog and
 * stops the gateway, and a full comparison of per-group words, which holds the game until every
 * peer's words are there and match. A test calls Make, changes one peer if it wants a difference,
 * then calls Start and Rounds, in which peers step and the session delivers their messages.
 * Further tests call the gateway or sync manager directly, or deliver hand-made bytes to an
 * endpoint. The desync flag is shared by the whole process, so Drop clears it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "../WorldTestClasses.h"
#include "audio/SoundManager.h"
#include "core/InputHook.h"
#include "core/math/Random.h"
#include "net/NetSession.h"
#include "net/SyncTrace.h"
#include "reflect/ReflectRegistration.h"
#include "support/LogCapture.h"
#include "ui/SystemDialogQueue.h"
#include "world/components/CoSoundEmitter.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/LocalPeer.h"
#include "world/InputMessage.h"
#include "world/sync/SyncMessages.h"

namespace {

// Presentation: it may exist on one peer only.
class SyncTestView : public Component {
  RTTI_DECLARE_CLASS(SyncTestView)
};
// Derives from a grouped simulation class, but is presentation all the same.
class SyncTestViewTransform : public CoTransform {
  RTTI_DECLARE_CLASS(SyncTestViewTransform)
};

}  // namespace

RTTI_DEFINE_CLASS(SyncTestView, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncTestView)
RTTI_DEFINE_CLASS(SyncTestViewTransform, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(SyncTestViewTransform)

namespace {

constexpr uint32_t kSessionId = 77;

// The counts are compared first because std::equal would otherwise read b as far as a is long.
bool Same(const Array<uint32_t>& a, const Array<uint32_t>& b) {
  return a.Count() == b.Count() && std::equal(a.begin(), a.end(), b.begin());
}

bool RegisterSyncTestClasses() {
  // The static makes the registration run once per process although SetUp calls this for every
  // test; later calls return the remembered result.
  static const bool ok = [] {
    static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(SyncTestView),
                                              RTTI_CLASS_ENTRY(SyncTestViewTransform)};
    AddSyncExcludedClass("SyncTestView");
    AddSyncExcludedClass("SyncTestViewTransform");
    return RegisterClasses("sync tests", kClasses);
  }();
  return ok;
}

// Lockstep peers of one in-process session, each with its own world 0, second
// generator, dialog queue, game session and gateway. Each world holds three
// entities with a controller in TestState and a loose component.
struct Switch {
  // Compared with the peer's tick count just before it steps, so the switch takes effect ahead of
  // the following tick.
  uint32_t tick;
  bool on;
};

// Holds one session at a time. A test that loops over a table must call Drop before the next Make,
// or the new peers would be added to the old ones.
class SyncPeers : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterSyncTestClasses());
  }

  void TearDown() override {
    // The peers' worlds go while the base fixture is still set up.
    Drop();
    WorldTest::TearDown();
  }
  // The peers and their session gone, for the next case of a table.
  void Drop() {
    // The peers have joined the session, so they are destroyed before it. Calling Drop twice does
    // no harm: the list is then empty and deleting a null pointer does nothing.
    m_peers.clear();
    delete m_net;
    m_net = nullptr;
    SessionManager::Instance().SetDesync(false);
  }

  // Peers set up, not yet started. `first` and `last` add to a peer's world before
  // and after the units.
  using Extra = std::function<void(int peer, SimWorld& world)>;
  // `full` turns on the comparison of the words and `background` the trace that feeds the tick
  // checksum. All worlds are built alike, so a difference comes only from `first`, `last` or a
  // change the test makes afterwards.
  void Make(int count, bool full, bool background = false, const Extra& first = {},
            const Extra& last = {}) {
    NetSessionSetup setup;
    setup.sessionId = kSessionId;
    setup.peerCount = count;
    m_net = NetSession::Create(setup);
    ASSERT_NE(m_net, nullptr);
    for (int i = 0; i < count; ++i) {
      auto peer = std::make_unique<LocalPeer>();
      if (first) first(i, peer->World());
      for (int e = 0; e < 3; ++e) {
        Entity* entity = Entity::Create(Name("Unit"), &peer->World());
        auto* controller = static_cast<TestController*>(TestController::StaticType()->Create());
        entity->AddComponent(controller);
        controller->AddState<TestState>();
        controller->AddState<TestStateB>();
        // Every controller begins in TestState. Tests create a mismatch by moving one peer's first
        // controller to TestStateB.
        controller->GetStateMachine()->GotoState<TestState>();
        entity->AddComponent(static_cast<Component*>(TestCoOther::StaticType()->Create()));
      }
      if (last) last(i, peer->World());
      peer->Join(*m_net, i, count);
      peer->Sync().SetChecksumEnabled(full);
      peer->Sync().SetBackgroundEnabled(background);
      m_peers.push_back(std::move(peer));
    }
  }
  // The games start, and every peer hears every other's input delay.
  void Start() {
    // This first step only starts a game and counts no tick: after Start and 29 rounds the worlds
    // are at tick 29. All peers step before the pump, so that each one's delay is already sent
    // when messages are delivered.
    for (auto& peer : m_peers) peer->Advance();
    m_net->PumpAll();
  }
  void Advance(LocalPeer& peer) {
    // A held peer keeps its tick count, so it meets the same switch again in each round until it
    // moves on.
    for (const Switch& s : m_switches)
      if (s.tick == peer.World().GetTotalTicks()) peer.Sync().SetChecksumEnabled(s.on);
    peer.Advance();
  }
  void Rounds(int n) {
    for (int r = 0; r < n; ++r) {
      // Nobody hears anything until all have stepped, which keeps the peers level within a round.
      for (auto& peer : m_peers) Advance(*peer);
      m_net->PumpAll();
    }
  }
  // Rounds in which the last peer steps and is heard before the others step: it
  // runs half a tick ahead of them.
  void RoundsLastAhead(int n) {
    for (int r = 0; r < n; ++r) {
      Advance(*m_peers.back());
      m_net->PumpAll();
      for (size_t i = 0; i + 1 < m_peers.size(); ++i) Advance(*m_peers[i]);
      m_net->PumpAll();
    }
  }
  LocalPeer& P(int i) { return *m_peers[size_t(i)]; }
  TestController* FirstController(int peer) {
    // Make puts three controllers in every world, so the group is there and has a first element.
    const int group = P(peer).World().FindComponentGroup(TestController::StaticType());
    return static_cast<TestController*>(P(peer).World().GetGroup(uint32_t(group))[0]);
  }
  // The layout word of the controller group.
  uint32_t ControllerWord(int peer) {
    Array<char> text(kMem_Temp1);
    SyncManager& sync = P(peer).Sync();
    // Words of component groups count from 1. The controllers' group is recognised by its three
    // objects, one for each unit; 0 means that no group had three, which callers have to rule out.
    for (uint32_t word = 1; word <= sync.GetGroupCount(); ++word) {
      text.Clear();
      if (sync.GatherSyncText(word, text) == 3) return word;
    }
    return 0;
  }

  // Owned by the fixture: Make creates it and Drop deletes it.
  NetSession* m_net = nullptr;
  std::vector<std::unique_ptr<LocalPeer>> m_peers;
  // The full check switched at given ticks on every peer, as a console command
  // riding the lockstep does.
  std::vector<Switch> m_switches;
};

TEST_F(SyncPeers, WithTheFullCheckOffNothingIsSentBeforeTickThirtyAndNothingHolds) {
  Make(3, false);
  Start();
  Rounds(29);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(P(i).World().GetTotalTicks(), 29u);
    EXPECT_EQ(P(i).Gateway().GetSentChecksums().Count(), 0u) << i;
    EXPECT_TRUE(P(i).Sync().IsInSync());
  }
  // This makes 95 rounds in all, past ticks 30, 60 and 90 but short of 120, hence three pairs or
  // six words for each peer.
  Rounds(66);
  for (int i = 0; i < 3; ++i) {
    // {tick, value} pairs.
    const auto& sent = P(i).Gateway().GetSentChecksums();
    ASSERT_EQ(sent.Count(), 6u);
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(sent[2 * k], 30u * (k + 1));
      EXPECT_EQ(sent[2 * k + 1], P(0).Gateway().GetSentChecksums()[2 * k + 1]);
    }
    EXPECT_EQ(P(i).Dialogs().Count(), 0u);
    EXPECT_FALSE(P(i).Gateway().IsStopped());
  }
}

TEST_F(SyncPeers, DifferentTickChecksumsQueueOneDialogOnEveryPeerAndStopTheGateways) {
  Make(3, false);
  // One extra draw puts peer 2's second generator a step ahead of the others, while the worlds
  // themselves stay alike.
  P(2).Second().NextUInt32();
  Start();
  // More rounds than the game can use: the gateways stop it at tick 34, and the remaining rounds
  // change nothing.
  Rounds(40);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(P(i).Dialogs().Count(), 1u) << i;
    EXPECT_STREQ(P(i).Dialogs().At(0).message.CStr(), "<missing system linecode>");
    EXPECT_STREQ(P(i).Dialogs().At(0).text.CStr(), "<missing system linecode>");
    EXPECT_EQ(P(i).Dialogs().At(0).value, 1);
    EXPECT_TRUE(P(i).Gateway().IsStopped());
    // Tick 30's checksum went out with the 31st tick and was applied with the
    // rows of its input delay; nothing moved after it.
    EXPECT_EQ(P(i).World().GetTotalTicks(), 34u);
  }
  EXPECT_TRUE(SessionManager::Instance().HasDesync());
  // A later difference is not reported again.
  P(0).Gateway().RecordChecksum(1, 60, 5);
  P(0).Gateway().RecordChecksum(2, 60, 6);
  EXPECT_EQ(P(0).Dialogs().Count(), 1u);
}

// Global so that the lambda in the hook can count without capturing anything. It outlives the
// test, which therefore sets it to 0 first.
int g_rumbleStops = 0;

TEST_F(SyncPeers, ADesyncDropsWhatIsQueuedAndStopsEverySoundAndRumble) {
  SoundManager& sound = SoundManager::Instance();
  sound.Init();
  sound.AddCue(Name("Horn"), 100.f, nullptr, 0);
  SoundCue cue{Name("Horn")};
  const SoundHandle playing = sound.PlayCueAt(cue, {0, 0, 0}, false);
  ASSERT_NE(sound.ResolveHandle(playing), nullptr);
  // The hook lives on this test's stack, so it is taken out again with SetInputHook(nullptr)
  // before the test ends.
  const InputHook hook{nullptr, [] { ++g_rumbleStops; }};
  SetInputHook(&hook);
  g_rumbleStops = 0;
  Make(2, false);
  Start();
  // A report from peer 1 waits in peer 0's inbox when the checksums disagree.
  NetMsgDesync report;  // an empty report: stored whenever it is applied
  m_net->GetEndpoint(1).SendTo(0, report);
  ASSERT_EQ(m_net->GetEndpoint(0).QueuedCount(), 1u);
  // Two different values for tick 30, entered by hand, cause the desync at once without playing
  // thirty ticks.
  P(0).Gateway().RecordChecksum(0, 30, 1);
  P(0).Gateway().RecordChecksum(1, 30, 2);
  // Zero messages handled: the desync had already emptied the inbox, so the pump finds nothing to
  // apply.
  EXPECT_EQ(m_net->GetEndpoint(0).Pump(), 0u);
  EXPECT_TRUE(P(0).Sync().IsDesyncReported());
  EXPECT_TRUE(P(0).Gateway().IsStopped());
  // The report behind the word was never applied.
  EXPECT_EQ(P(0).Sync().GetDesyncReport(1), nullptr);
  EXPECT_EQ(m_net->GetEndpoint(0).QueuedCount(), 0u);
  EXPECT_EQ(g_rumbleStops, 1);
  SoundInstance* instance = sound.ResolveHandle(playing);
  // A stopped sound may have lost its handle or may still resolve to an instance that no longer
  // plays; both count as stopped.
  EXPECT_TRUE(instance == nullptr || !instance->IsPlaying());
  SetInputHook(nullptr);
  sound.Shutdown();
}

TEST_F(SyncPeers, TheDialogTakesItsTextsFromTheSystemTable) {
  Array<String> table(kMem_Temp1);
  // The dialog's two texts are entries 13 and 58, so the table needs at least 59 entries.
  table.Resize(60);
  table[13] = "Error";
  table[58] = "The game went out of sync.";
  SystemLineCodes::Install(&table);
  Make(2, false);
  P(0).Gateway().RecordChecksum(0, 30, 1);
  P(0).Gateway().RecordChecksum(1, 30, 2);
  // The table is taken out before the dialog is read, which shows that the texts were fetched when
  // the dialog was queued. Doing it ahead of the assertion also keeps a failed test from leaving a
  // pointer to this local table behind.
  SystemLineCodes::Install(nullptr);
  ASSERT_EQ(P(0).Dialogs().Count(), 1u);
  EXPECT_STREQ(P(0).Dialogs().At(0).message.CStr(), "Error");
  EXPECT_STREQ(P(0).Dialogs().At(0).text.CStr(), "The game went out of sync.");
}

TEST_F(SyncPeers, ChecksumReportsAreComparedWithinTheirWindow) {
  Make(3, false);
  DeterministicGateway& gateway = P(0).Gateway();
  // Reports are entered directly, so the order of arrival is fixed and no tick has to run.
  gateway.RecordChecksum(0, 60, 5);
  gateway.RecordChecksum(1, 60, 5);
  EXPECT_EQ(P(0).Dialogs().Count(), 0u);
  gateway.RecordChecksum(2, 60, 0);  // 0 is no value
  EXPECT_EQ(P(0).Dialogs().Count(), 0u);
  // A report for tick 90 drops tick 60's: 90 - 10 is past it.
  gateway.RecordChecksum(0, 90, 1);
  ASSERT_EQ(gateway.GetChecksumReports().Count(), 1u);
  EXPECT_EQ(gateway.GetChecksumReports()[0]->tick, 90u);
  // Had the two earlier values of 5 been kept, this 7 would differ from them and queue the dialog
  // here. An older tick is still accepted after a newer one.
  gateway.RecordChecksum(1, 60, 7);  // tick 60 starts again, alone
  EXPECT_EQ(P(0).Dialogs().Count(), 0u);
  // The 5 now meets the 7 of peer 1, and that pair is the first real difference.
  gateway.RecordChecksum(0, 60, 5);
  EXPECT_EQ(P(0).Dialogs().Count(), 1u);
  gateway.RecordChecksum(2, 60, 9);  // a third report changes nothing
  EXPECT_EQ(P(0).Dialogs().Count(), 1u);
}

TEST_F(SyncPeers, IdenticalPeersMatchOnceAndGoOn) {
  Make(3, true);
  Start();
  Rounds(10);
  for (int i = 0; i < 3; ++i) {
    // Ten rounds give ten ticks: when the check is on from the start, Start already brings every
    // peer's first words, and no round is lost to waiting.
    EXPECT_EQ(P(i).World().GetTotalTicks(), 10u) << i;
    EXPECT_TRUE(P(i).Sync().IsCompared());
    EXPECT_TRUE(P(i).Sync().IsMatch());
    // Rows after the one comparison are never compared: none is kept.
    EXPECT_EQ(P(i).Sync().GetRowCount(), 0u);
    EXPECT_EQ(P(i).Sync().GetDesyncReport(0), nullptr);
  }
}

TEST_F(SyncPeers, AMismatchSendsEveryPeerTheDifferingObjectsAndHoldsTheGateways) {
  Make(3, true);
  // Changed before Start, so the very first comparison fails and no world gets past tick 0.
  FirstController(2)->GetStateMachine()->GotoState<TestStateB>();
  Start();
  Rounds(5);
  const uint32_t groups = P(0).Sync().GetGroupCount();
  const uint32_t word = ControllerWord(0);
  ASSERT_GT(word, 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(P(i).World().GetTotalTicks(), 0u) << i;
    EXPECT_FALSE(P(i).Sync().IsInSync());
    // Every peer compared and sent its report to every peer.
    for (int from = 0; from < 3; ++from) {
      const NetMsgDesync* report = P(i).Sync().GetDesyncReport(from);
      ASSERT_NE(report, nullptr) << i << " from " << from;
      const Array<uint32_t>& w = report->m_words;
      // One report with one differing group: the size of the layout, the index of the word, the
      // number of objects, then a checksum for each of the three objects, 3 + 3 = 6 words. Objects
      // that are alike on all peers are listed too.
      ASSERT_EQ(w.Count(), 6u);
      EXPECT_EQ(w[0], groups + 1);
      EXPECT_EQ(w[1], word);
      EXPECT_EQ(w[2], 3u);
      // The objects of the sender's world: peer 2's first controller differs.
      for (uint32_t k = 0; k < 3; ++k) {
        // The checksum is worked out again from the sender's own world. That is possible because
        // the held worlds have not changed since the report was made.
        Array<char> text(kMem_Temp1);
        SyncManager::AppendSyncText(
            P(from).World().GetGroup(
                uint32_t(P(from).World().FindComponentGroup(TestController::StaticType())))[k],
            text);
        EXPECT_EQ(w[3 + k], SyncTrace::ObjectChecksum(text.Data(), text.Count()));
      }
    }
  }
}

TEST_F(SyncPeers, SwitchingTheCheckOffAndOnComparesTheNextRowEvenDuringTheGame) {
  Make(2, true);
  FirstController(1)->GetStateMachine()->GotoState<TestStateB>();
  Start();
  Rounds(3);
  EXPECT_EQ(P(0).World().GetTotalTicks(), 0u);
  // The worlds are made equal again while both are held at tick 0, so nothing else has drifted
  // apart in the meantime.
  FirstController(1)->GetStateMachine()->GotoState<TestState>();
  for (int i = 0; i < 2; ++i) P(i).Sync().SetChecksumEnabled(false);
  Rounds(3);
  EXPECT_EQ(P(0).World().GetTotalTicks(), 3u);
  for (int i = 0; i < 2; ++i) P(i).Sync().SetChecksumEnabled(true);
  // One of these rounds goes by waiting for the other peer's words, so three rounds add two ticks
  // and 3 + 2 gives 5.
  Rounds(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(P(i).Sync().IsMatch()) << i;
    EXPECT_EQ(P(i).World().GetTotalTicks(), 5u) << i;
  }
}

TEST_F(SyncPeers, ARowIsCompleteOnlyWhenEveryPeerHasAnEntry) {
  Make(3, true);
  SyncManager& sync = P(0).Sync();
  Array<uint32_t> words(kMem_Temp1);
  words.Add(1);
  sync.ComputeWorldChecksums(words);
  sync.StoreChecksum(0, words.Data(), words.Count());
  sync.StoreChecksum(1, words.Data(), words.Count());
  // Peer 0's place in the first row is taken, so this entry opens a new row instead of replacing
  // the old one.
  sync.StoreChecksum(0, words.Data(), words.Count());  // the start of a second row
  EXPECT_FALSE(sync.IsInSync());
  EXPECT_EQ(sync.GetRowCount(), 2u);
  // The entry goes to the oldest row still lacking peer 2. That row is now complete, is compared
  // and leaves the line, taking the count from 2 to 1.
  sync.StoreChecksum(2, words.Data(), words.Count());
  EXPECT_TRUE(sync.IsInSync());
  // The second row, still waiting for peers 1 and 2, stays in line.
  EXPECT_EQ(sync.GetRowCount(), 1u);
}

TEST_F(SyncPeers, AFloodOfRowsIsCapped) {
  Make(2, true);
  SyncManager& sync = P(0).Sync();
  const uint32_t word = 1;
  LogCapture log;
  // Peer 1 alone sends, so no row can be completed and every entry needs a new one. The last five
  // find the line full and are dropped.
  for (uint32_t i = 0; i < SyncManager::kMaxRows + 5; ++i) sync.StoreChecksum(1, &word, 1);
  EXPECT_EQ(sync.GetRowCount(), SyncManager::kMaxRows);
  int lines = 0;
  for (const LogCapture::Line& line : log.Lines())
    lines += line.text.find("rows already wait") != std::string::npos;
  // Five entries were refused but only the first refusal is logged, so a flood does not fill the
  // log as well.
  EXPECT_EQ(lines, 1);
}

TEST_F(SyncPeers, PresentationComponentsLeaveTheWordsAlone) {
  Make(2, true);
  Entity* view = Entity::Create(Name("View"), &P(0).World());
  // Both excluded classes are added on peer 0 only. The second one derives from CoTransform, so it
  // also tests that exclusion wins over the class it inherits from.
  view->AddComponent(static_cast<Component*>(SyncTestView::StaticType()->Create()));
  view->AddComponent(static_cast<Component*>(SyncTestViewTransform::StaticType()->Create()));
  Array<uint32_t> a(kMem_Temp1), b(kMem_Temp1);
  // The words are computed before the game starts, which separates a wrong checksum from a fault
  // in the exchange tested further down.
  P(0).Sync().ComputeWorldChecksums(a);
  P(1).Sync().ComputeWorldChecksums(b);
  EXPECT_TRUE(Same(a, b));
  Start();
  Rounds(2);
  EXPECT_TRUE(P(0).Sync().IsMatch());
  EXPECT_EQ(P(1).World().GetTotalTicks(), 2u);
}

TEST_F(SyncPeers, TheBackgroundCheckFoldsTheTraceIntoTheTickChecksum) {
  Make(2, false, true);
  // With the full check off this difference does not hold the game at tick 0. It has to come out
  // through the trace, in the checksum of tick 30.
  FirstController(1)->GetStateMachine()->GotoState<TestStateB>();
  Start();
  EXPECT_TRUE(P(0).Sync().GetTrace().IsActive());
  // Tick 30's checksums are applied with the rows of the input delay.
  Rounds(35);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(P(i).Sync().GetTraceHash(), 1u);
    EXPECT_EQ(P(i).Dialogs().Count(), 1u) << i;
  }
  // The entry of the newest tick records every simulation component's text.
  EXPECT_NE(strstr(P(0).Sync().GetTrace().CurrentEntry(), "TestController\n\t\tTestState\n"),
            nullptr);
}

TEST_F(SyncPeers, TheTraceStopsOutsideANetworkGame) {
  Make(2, false, true);
  GameSession local(nullptr);
  // The second gateway borrows peer 0's world, generator and dialog queue; the peers themselves
  // are never started here.
  SyncEnvironment environment{&P(0).World(), &P(0).Second(), &P(0).Dialogs()};
  DeterministicGateway gateway(local, environment, 1);
  // Both checks are switched on before the game starts, so it is the local session, not a missing
  // setting, that keeps the trace inactive.
  gateway.GetSyncManager().SetBackgroundEnabled(true);
  gateway.GetSyncManager().SetChecksumEnabled(true);
  gateway.StartGame();
  EXPECT_FALSE(gateway.GetSyncManager().GetTrace().IsActive());
  // Nobody to compare with: a local game never waits for the full check.
  EXPECT_TRUE(gateway.IsReady());
  gateway.OnStep(0);
  // A step without a trace must leave no hook in the world.
  EXPECT_EQ(P(0).World().GetTraceHook(), nullptr);
}

// Bytes of one lockstep message as a peer would send them.
Array<uint8_t> Encode(uint8_t id, const Array<uint32_t>& words) {
  // The frame is built by hand: the id, the relay byte, then the words with their count in front.
  // Cases below cut or lengthen the result to get bytes that a message class would not write.
  Array<uint8_t> bytes(kMem_Temp1);
  NetWriter writer(bytes);
  writer.WriteU8(id);
  writer.WriteU8(kNetNoRelay);
  writer.WriteWords(words.Data(), words.Count());
  return bytes;
}

TEST_F(SyncPeers, BadMessagesAreDroppedWithANetLine) {
  Make(3, true);
  const uint32_t layout = P(0).Sync().GetLayoutWordCount();
  const uint32_t groups = P(0).Sync().GetGroupCount();
  Array<uint32_t> good(kMem_Temp1);
  good.Add(1);
  P(0).Sync().ComputeWorldChecksums(good);
  // One word more than a valid row, the smallest excess that must be refused.
  Array<uint32_t> tooLong(good);
  tooLong.Add(0);
  auto list = [](std::initializer_list<uint32_t> w) {
    Array<uint32_t> a(kMem_Temp1);
    for (uint32_t x : w) a.Add(x);
    return a;
  };
  // `line` is a part of the text expected on the net log channel. `session` defaults to the real
  // one, so only cases about a foreign session name it.
  struct Case {
    const char* name;
    Array<uint8_t> bytes;
    int sender;
    const char* line;
    uint32_t session = kSessionId;
  };
  std::vector<Case> cases;
  // With three peers the valid indices are 0 to 2, so 3 is the first one outside.
  cases.push_back(
      {"peer past the session", Encode(kNetMsg_Checksum, good), 3, "peer index 3 outside 0 to 2"});
  cases.push_back({"negative peer", Encode(kNetMsg_Checksum, good), -1, "peer index -1 outside"});
  cases.push_back(
      {"another session", Encode(kNetMsg_Checksum, good), 1, "of session 78", kSessionId + 1});
  cases.push_back(
      {"more words than the layout", Encode(kNetMsg_Checksum, tooLong), 1, "the layout has"});
  // A report starts with the number of groups plus one; giving the plain number of groups makes it
  // look like one from a different layout.
  cases.push_back({"report of another layout", Encode(kNetMsg_Desync, list({groups, 1})), 1,
                   "does not fit the layout"});
  // Indices run up to layout - 1, so the layout's own size is the first that does not fit.
  cases.push_back({"report index past the layout",
                   Encode(kNetMsg_Desync, list({groups + 1, layout})), 1,
                   "does not fit the layout"});
  cases.push_back({"report indices falling",
                   Encode(kNetMsg_Desync, list({groups + 1, layout - 1, layout - 2})), 1,
                   "does not fit the layout"});
  // Word 1 claims five objects but only two checksums follow.
  cases.push_back({"report count past its words",
                   Encode(kNetMsg_Desync, list({groups + 1, 1, 5, 1, 2})), 1,
                   "does not fit the layout"});
  {
    InputMessage_Checksum checksum;
    checksum.m_tick = 30;
    NetMsgInput input(&checksum);
    Array<uint8_t> bytes(kMem_Temp1);
    NetMessage::Encode(input, bytes);
    cases.push_back({"input of another session", bytes, 1, "of session 78", kSessionId + 1});
    // The first byte tells the input's type. The session is the right one this time, so the
    // message gets as far as the decoding of its type.
    input.m_bytes[0] = 9;
    bytes.Clear();
    NetMessage::Encode(input, bytes);
    cases.push_back({"input of an unknown type", bytes, 1, "unreadable input message"});
  }
  {
    Array<uint8_t> truncated = Encode(kNetMsg_Checksum, good);
    // Two bytes less cuts the last four-byte word in half.
    truncated.Resize(truncated.Count() - 2);
    cases.push_back({"truncated", truncated, 1, "malformed NetMsgChecksum"});
    Array<uint8_t> trailing = Encode(kNetMsg_Checksum, good);
    // Bytes left over are refused just like missing ones: a body has to be used up exactly.
    trailing.Add(0);
    cases.push_back({"trailing byte", trailing, 1, "malformed NetMsgChecksum"});
    Array<uint8_t> unknown(kMem_Temp1);
    unknown.Add(200);
    cases.push_back({"unknown id", unknown, 1, "unknown id 200"});
    Array<uint8_t> huge(kMem_Temp1);
    NetWriter writer(huge);
    writer.WriteU8(kNetMsg_Desync);
    writer.WriteU8(kNetNoRelay);
    // At four bytes a word this is 2 to the power of 32 bytes, which becomes 0 in 32-bit
    // arithmetic, so a size check that multiplies in 32 bits would let it through.
    writer.WriteU32(0x40000000u);  // a count no body holds
    cases.push_back({"count past the bytes", huge, 1, "malformed NetMsgDesync"});
  }
  for (const Case& c : cases) {
    // A new capture for each case, so a line logged for an earlier one cannot satisfy this one.
    LogCapture log;
    m_net->GetEndpoint(0).Deliver(c.sender, c.bytes.Data(), c.bytes.Count(), c.session);
    // A bad message still counts as handled: it is taken out of the inbox and must leave neither a
    // row nor a report behind.
    EXPECT_EQ(m_net->GetEndpoint(0).Pump(), 1u) << c.name;
    bool found = false;
    for (const LogCapture::Line& line : log.Lines())
      found |= line.channel == kLogCh_Net && line.text.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << c.name;
    EXPECT_EQ(P(0).Sync().GetRowCount(), 0u) << c.name;
    for (int from = 0; from < 3; ++from)
      EXPECT_EQ(P(0).Sync().GetDesyncReport(from), nullptr) << c.name;
  }
  // A well-formed report and empty report are kept.
  const Array<uint32_t> fine = list({groups + 1, 1, 2, 7, 8, layout - 1});
  Array<uint8_t> bytes = Encode(kNetMsg_Desync, fine);
  m_net->GetEndpoint(0).Deliver(1, bytes.Data(), bytes.Count());
  // The buffer is refilled before the pump, so the report delivered above must have been copied by
  // then.
  bytes = Encode(kNetMsg_Desync, list({}));
  m_net->GetEndpoint(0).Deliver(2, bytes.Data(), bytes.Count());
  m_net->GetEndpoint(0).Pump();
  ASSERT_NE(P(0).Sync().GetDesyncReport(1), nullptr);
  EXPECT_TRUE(Same(P(0).Sync().GetDesyncReport(1)->m_words, fine));
  ASSERT_NE(P(0).Sync().GetDesyncReport(2), nullptr);
  // An empty report is kept as a report without words, which is not the same as having none, where
  // the pointer is null.
  EXPECT_EQ(P(0).Sync().GetDesyncReport(2)->m_words.Count(), 0u);
}

TEST_F(SyncPeers, ACheckSwitchedAtOneTickOnEveryPeerMatchesWithAPeerAheadByHalfATick) {
  struct Case {
    const char* name;
    int peers;
    bool ahead;
    std::vector<Switch> switches;
  };
  const Case cases[] = {
      {"two in step", 2, false, {{5, true}}},
      {"two, the last ahead", 2, true, {{5, true}}},
      {"three, the last ahead", 3, true, {{5, true}}},
      {"off and on again, the last ahead", 2, true, {{5, true}, {9, false}, {14, true}}},
      {"off and on at the next tick, the last ahead", 3, true, {{5, true}, {9, false}, {10, true}}},
  };
  for (const Case& c : cases) {
    // Set before the peers step, since Advance looks the switches up each time. Drop does not
    // clear them.
    m_switches = c.switches;
    Make(c.peers, false);
    Start();
    LogCapture log;
    if (c.ahead) RoundsLastAhead(30);
    else Rounds(30);
    // Each switch on waits one round for every peer's first words.
    uint32_t ons = 0;
    // Counts the switches on. With {5, on}, {9, off}, {14, on} two rounds are lost to waiting, so
    // 30 rounds reach tick 28.
    for (const Switch& s : c.switches) ons += s.on;
    for (int i = 0; i < c.peers; ++i) {
      EXPECT_EQ(P(i).World().GetTotalTicks(), 30u - ons) << c.name << " peer " << i;
      EXPECT_TRUE(P(i).Sync().IsCompared()) << c.name << " peer " << i;
      EXPECT_TRUE(P(i).Sync().IsMatch()) << c.name << " peer " << i;
      EXPECT_LE(P(i).Sync().GetRowCount(), 1u) << c.name << " peer " << i;
      for (int from = 0; from < c.peers; ++from)
        EXPECT_EQ(P(i).Sync().GetDesyncReport(from), nullptr) << c.name << " peer " << i;
    }
    // The first line is indexed only when the expectation fails, because the message after the
    // macro is not evaluated otherwise. An empty log is therefore never indexed.
    EXPECT_TRUE(log.Lines().empty()) << c.name << ": " << log.Lines()[0].text;
    Drop();
  }
  m_switches.clear();
}

TEST_F(SyncPeers, ACheckSwitchedOnAtOnePeerOnlyWaitsAndSaysWhyOnce) {
  Make(3, false);
  Start();
  // Only peer 1 expects words now. The others send none, so it can never complete a row and stays
  // at tick 0.
  P(1).Sync().SetChecksumEnabled(true);
  LogCapture log;
  Rounds(100);
  EXPECT_EQ(P(1).World().GetTotalTicks(), 0u);
  // The others run through the rows of the held peer's input delay, then wait
  // for its input.
  EXPECT_EQ(P(0).World().GetTotalTicks(), uint32_t(DeterministicGateway::kNetworkDelay));
  // A hundred rounds of waiting produce one line, and the two peers that lack peer 1's input log
  // nothing.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Net);
  EXPECT_NE(log.Lines()[0].text.find("waits for peer 0's words"), std::string::npos)
      << log.Lines()[0].text;
}

template <class T>
Component* New() {
  return static_cast<Component*>(T::StaticType()->Create());
}

// The cases show the rule: an entity is left out if it is flagged local only, or if it has a
// presentation component and nothing but a transform beside it. A transform alone, or any further
// simulation component, keeps it in the check.
TEST_F(SyncPeers, AnEntityOfOnePeerOnlyIsLeftOutWholeWhenItIsPresentationOrLocal) {
  struct Case {
    const char* name;
    std::function<void(Entity*)> build;
    bool leftOut;
  };
  const Case cases[] = {
      {"a sound emitter with a plain transform",
       [](Entity* e) {
         e->AddComponent(New<CoTransform>());
         e->AddComponent(New<CoSoundEmitter>());
       },
       true},
      {"a view with a plain transform",
       [](Entity* e) {
         e->AddComponent(New<SyncTestView>());
         e->AddComponent(New<CoTransform>());
       },
       true},
      {"simulation classes flagged local only",
       [](Entity* e) {
         // Both components below belong to the simulation, so the flag alone decides here.
         e->SetLocalOnly(true);
         e->AddComponent(New<CoTransform>());
         e->AddComponent(New<TestCoBar>());
       },
       true},
      {"a plain transform alone", [](Entity* e) { e->AddComponent(New<CoTransform>()); }, false},
      {"a view beside a simulation component",
       [](Entity* e) {
         e->AddComponent(New<SyncTestView>());
         e->AddComponent(New<CoTransform>());
         // This component turns the previous view case around: the entity now counts, and having
         // it on one peer only is a mismatch.
         e->AddComponent(New<TestCoBar>());
       },
       false},
  };
  for (const Case& c : cases) {
    Entity* lone = nullptr;
    // Both checks are on, and only peer 0 gets the extra entity. The callback stores the pointer,
    // which is valid until Drop destroys the world.
    Make(2, true, true, {}, [&](int peer, SimWorld& world) {
      if (peer != 0) return;
      lone = Entity::Create(Name("Lone"), &world);
      c.build(lone);
    });
    EXPECT_EQ(IsEntityLeftOutOfSync(lone), c.leftOut) << c.name;
    Array<uint32_t> a(kMem_Temp1), b(kMem_Temp1);
    P(0).Sync().ComputeWorldChecksums(a);
    P(1).Sync().ComputeWorldChecksums(b);
    // If the entity is left out the words agree although only one world has it; otherwise they
    // must differ.
    EXPECT_EQ(Same(a, b), c.leftOut) << c.name;
    Start();
    Rounds(32);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(P(i).Sync().IsMatch(), c.leftOut) << c.name << " peer " << i;
      // The background check's trace leaves it out too: the tick checksums agree.
      EXPECT_EQ(P(i).Dialogs().Count(), 0u) << c.name << " peer " << i;
      // A counted entity fails the first comparison and holds both peers at tick 0, where no tick
      // checksum is sent. That is why the dialog count is 0 in every case.
      EXPECT_EQ(P(i).World().GetTotalTicks(), c.leftOut ? 32u : 0u) << c.name << " peer " << i;
    }
    Drop();
  }
}

TEST_F(SyncPeers, RemovingAPresentationComponentOnOnePeerKeepsTheTickOrder) {
  // Peer 0's world starts with a view; every world ends with a loose component of
  // its own class, after the units' loose ones.
  Entity* view = nullptr;
  // The view goes in ahead of the units and the TestCoBar behind them, so the removal below leaves
  // a gap at the front of the list and the component that must not move is at its end.
  Make(
      2, true, false,
      [&](int peer, SimWorld& world) {
        if (peer != 0) return;
        view = Entity::Create(Name("View"), &world);
        view->AddComponent(New<SyncTestView>());
        view->AddComponent(New<SyncTestViewTransform>());
      },
      [](int, SimWorld& world) {
        Entity::Create(Name("Bar"), &world)->AddComponent(New<TestCoBar>());
      });
  // Filling the gap with the last element would bring peer 0's TestCoBar before its three
  // TestCoOther, while peer 1 keeps it last. The removal has to close the gap and preserve the
  // order.
  ASSERT_TRUE(view->DestroyComponentOfClass(SyncTestView::StaticType()));
  auto classes = [&](int peer) {
    std::string out;
    for (const Component* c : P(peer).World().GetUngrouped())
      if (IsComponentSyncChecked(c)) out += std::string(c->GetType()->GetName().CStr()) + " ";
    return out;
  };
  EXPECT_EQ(classes(0), "TestCoOther TestCoOther TestCoOther TestCoBar ");
  EXPECT_EQ(classes(0), classes(1));
  // Equal lists are not enough: the full check must also match, and the game must run its three
  // ticks without being held.
  Start();
  Rounds(3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(P(i).Sync().IsMatch()) << i;
    EXPECT_EQ(P(i).World().GetTotalTicks(), 3u) << i;
  }
}

}  // namespace
