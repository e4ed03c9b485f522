// A local game from host to end: the session manager made by class name, the
// rules it makes beginning the level and spawning the player, the player walking
// by the stick, pausing, and a recorded game replaying to the same world hashes.
#include "rules/LocalSessionManager.h"

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "world/level/LevelFixture.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "rules/GameRules.h"
#include "rules/HUD.h"
#include "world/Prototype.h"
#include "input/PadState.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/PlayerCameraLink.h"
#include "rules/StatTable.h"
#include "world/components/CoPlayerStart.h"
#include "world/level/ObjectData.h"
#include "rules/stubs/DemoRules.h"
#include "world/stubs/RecordingSceneGraph.h"
#include "world/stubs/StubLog.h"
#include "support/FlatGroundTiles.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/GatewayInputStream.h"
#include "world/sync/SetupData.h"

namespace {

// WriteLevel stores the level under this path and LevelPath hands the same text to the rules, so
// the file and the lookup have to keep sharing it.
constexpr const char* kLevel = "w/demo.LevelData";

// What the application hears; like the game's application it starts and ends
// the game from the start and end callbacks.
class Callbacks : public SessionManagerCallbacks {
 public:
  // A null session gets an event text of its own, so a test comparing the event list fails on it
  // instead of taking it for a normal start.
  void OnGameStarted(GameSession* session) override {
    events.push_back(session ? "started" : "started without a session");
    SessionManager::Instance().StartGame(session);
  }
  void OnGameEnded() override {
    events.push_back("ended");
    SessionManager::Instance().EndGame();
  }
  void OnGamePaused() override { events.push_back("paused"); }
  void OnGameResumed() override { events.push_back("resumed"); }
  // Tests compare the whole list in order, so a notice sent twice shows up as an extra entry.
  std::vector<std::string> events;
};

// The stick: right for the first 40 steps, then down.
struct Walk {
  // Counts reads of the pad, not world ticks, because WalkPad is what raises it.
  int step = 0;
};
void WalkPad(void* user, PadState& out) {
  // The pointer is the Walk given to SetLocalPadReader, so the count carries on from one read to
  // the next.
  auto* walk = static_cast<Walk*>(user);
  out = PadState();
  // Reads 0 to 39 push axis 0 and read 40 onward pushes axis 1. The walk test depends on the turn
  // coming after its first 30 advances and within the next 30.
  if (walk->step < 40) out.axes[0] = 127;
  else out.axes[1] = -127;
  ++walk->step;
}

// Id 7 is the one known level. For another id, such as the 99 used further down, the result is
// false and the output string is left as it was.
bool LevelPath(int32_t id, String& out) {
  if (id != 7) return false;
  out.Assign(kLevel);
  return true;
}

// Runs a session against a small level written to disk. Much of what SetUp installs is
// process-wide (lookups, services, prototypes, the write root), so whatever is added there needs
// its counterpart in TearDown.
class LocalSessionTest : public LevelResourceFixture {
 protected:
  void SetUp() override {
    LevelResourceFixture::SetUp();
    // Both prototypes in the text below derive from BaseEntity, so it has to be registered before
    // they are read.
    Prototype::RegisterBaseEntity();
    m_dir.Write("Data/Demo.proto",
                "Prototype PlayerStart : BaseEntity { Add CoTransform; Add CoPlayerStart { Team = "
                "kTEAM_Player0; } }\n"
                "Prototype Player : BaseEntity { Add CoTransform; Add DemoPlayerController; }\n");
    // WriteLevel finds PlayerStart by name, so the prototypes must be loaded before it is called.
    ASSERT_TRUE(PrototypeRsMgr::LoadFile((m_dir.Path() + "/Data/Demo.proto").c_str()));
    WriteLevel();
    SimulationManager::Instance().Init();
    RecordingSceneGraph::Get().Reset();
    // The level's tiles stand on a flat ground at 3.
    m_terrain.ground = 3.f;
    m_terrain.Install();
    StubLog::Clear();
    // Kept so that a test may replace the services, as the walk test does, and TearDown can put
    // them back.
    m_saved = SimServices::Get();
    GameRules::SetLevelPathLookup(&LevelPath);
    FileSystem::SetWriteRoot(m_dir.Path().c_str());
  }
  // The manager goes first, while the world, the domains and the prototypes its game uses still
  // exist. The level is then unloaded and its deleted entities flushed before the domains and the
  // simulation shut down, and the prototypes are unloaded after the entities made from them.
  void TearDown() override {
    SessionManager::Destroy();
    StatTable::ClearAll();
    GameRules::SetLevelNameLookup(nullptr);
    GatewayInputStream::SetLocalPadReader(nullptr, nullptr);
    GameRules::SetLevelPathLookup(nullptr);
    SimServices::Set(m_saved);
    SimulationManager& sim = SimulationManager::Instance();
    sim.UnloadLevel();
    sim.FlushDeletedEntities();
    Domain::ShutdownDomains();
    sim.Shutdown();
    FileSystem::SetWriteRoot("");
    LevelResourceFixture::TearDown();
    PrototypeRsMgr::UnloadAll();
    RecordingSceneGraph::Get().Reset();
    m_terrain.Uninstall();
    StubLog::Clear();
  }
  FlatGroundServices m_terrain;
  // Builds one placed player start in memory, serialises it, and writes three files: the objects,
  // a tile, and the level text that refers to the other two by path. Renaming one of those two
  // files means changing the level text as well.
  void WriteLevel() {
    ObjectData data;
    auto* start = new (kMem_Level) PlacedObject;
    start->name = Name("PlayerStart");
    // The height 0 lies below the ground at 3, so a player found at y 3 shows that spawning took
    // its height from the ground and not from the start.
    start->position = vec3{10.f, 0.f, 20.f};
    start->prototype = RTTIPrototype::Find("PlayerStart");
    // A fatal failure here returns from WriteLevel alone. SetUp still runs to its end, and
    // googletest then skips the test body.
    ASSERT_NE(start->prototype, nullptr);
    // The placed object's reference to the prototype is counted by hand.
    start->prototype->AddRef();
    data.m_placedObjects.Add(start);
    Array<uint8_t> bytes(kMem_Temp1);
    data.Write(bytes);
    // The length is passed along because the data is binary: a string built from the pointer alone
    // would end at the first zero byte.
    m_dir.Write("w/objects.ObjDt",
                std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    m_dir.Write("w/t.TileData", "TileData{Center=<0,0,0>;}");
    m_dir.Write(kLevel, "LevelData{Tiles={<0,0>=@w/t.TileData;};GlobalObjects=@w/objects.ObjDt;}");
  }
  // The manager's class is found from the prefix, so "Local" yields a LocalSessionManager and the
  // downcast holds. A null from Create passes through the cast as null, which is why callers check
  // the result.
  LocalSessionManager* Make(int recordMode = 0) {
    SessionSetupParams params;
    params.classPrefix = "Local";
    params.recordMode = recordMode;
    params.recordDirectory = "replay";
    SessionManager* manager = SessionManager::Create(params, &m_callbacks);
    return static_cast<LocalSessionManager*>(manager);
  }
  // Hosts a game on the test level and launches it as the front end does.
  bool Start(LocalSessionManager* manager) {
    // HostGame returns 0 on success and an error code otherwise, so a plain truth test would read
    // it backwards.
    if (manager->HostGame(kHT_None, 0) != 0) return false;
    // The setup exists once the game is hosted, and the level id must be in it before the launch,
    // when the rules turn the id into a path through LevelPath.
    manager->GetSetup()->game->levelId = 7;
    return manager->LaunchGame(manager->GetSession());
  }
  // The gateway's frame tick and one world-0 step when it is ready.
  static bool Advance() {
    // The session, gateway and world are looked up afresh on each call, because a test may end the
    // game between two advances. Once it has ended, this returns false instead of using a stale
    // pointer.
    GameSession* session = SessionManager::Instance().GetActiveSession();
    DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    if (!gateway || !world) return false;
    gateway->Tick();
    // The gateway has ticked by now, but the world has not. A false result therefore means that no
    // world step was taken, which is how the tests observe a pause or a stopped gateway.
    if (gateway->IsStopped() || !world->IsReady()) return false;
    world->Step();
    return true;
  }
  // Null when no rules are active or when entry 0 has no entity, so tests assert on it before they
  // use the player.
  static Entity* Player() {
    GameRules* rules = GameRules::Active();
    return rules ? rules->GetPlayerEntity(0) : nullptr;
  }
  // Precondition: player 0 exists and has a CoTransform. Neither is checked here.
  static vec3 PlayerAt() { return Player()->GetComponent<CoTransform>()->GetWorldPosition(); }

  // Being a fixture member, it outlives the manager that holds its address, since TearDown
  // destroys the manager first.
  Callbacks m_callbacks;
  SimServices m_saved;
};

TEST_F(LocalSessionTest, ManagersAreMadeByClassNameAndOnlyKnownOnes) {
  LogCapture log;
  EXPECT_EQ(SessionManager::Get(), nullptr);
  // Without a manager the inert one answers: no sessions, no games hosted.
  EXPECT_FALSE(SessionManager::Instance().IsGameActive());
  EXPECT_NE(SessionManager::Instance().HostGame(kHT_None, 0), 0);
  SessionSetupParams params;
  params.classPrefix = "Lan";
  // The class name is the prefix followed by "SessionManager", so "Lan" asks for
  // "LanSessionManager". Nothing is registered under that name: the result is null and the log
  // names the class that was sought.
  EXPECT_EQ(SessionManager::Create(params, nullptr), nullptr);
  EXPECT_TRUE(log.Contains("no session manager class \"LanSessionManager\""));
  // The name is already taken, so the second registration is refused. Its factory returns null, so
  // if it had replaced the first one, the Make below would fail too.
  EXPECT_FALSE(SessionManager::RegisterClass(LocalSessionManager::kClassName,
                                             [] { return static_cast<SessionManager*>(nullptr); }));
  LocalSessionManager* manager = Make();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(SessionManager::Get(), manager);
  EXPECT_EQ(&SessionManager::Instance(), manager);
  // Only local games (and games on this network, hosted alike).
  EXPECT_EQ(manager->HostGame(kHT_Public, 0), 2);
  // The code of the refused call can still be read from the manager afterwards, and the refusal
  // does not stop the next HostGame from succeeding.
  EXPECT_EQ(manager->GetLastError(), 2);
  EXPECT_EQ(manager->HostGame(kHT_None, 0), 0);
  ASSERT_NE(manager->GetSetup(), nullptr);
  EXPECT_EQ(manager->GetSetup()->GetNumPlayers(), 1);
  // Hosting alone makes the session the active one. The game does not become active until it is
  // started.
  EXPECT_EQ(SessionManager::Instance().GetActiveSession(), manager->GetSession());
  // Hosted but not started: no rules, no game.
  EXPECT_FALSE(manager->IsGameActive());
  EXPECT_FALSE(manager->HasPlayers());
  // Starting without a session is refused with false, even though a hosted session is waiting.
  EXPECT_FALSE(manager->StartGame(nullptr));
  SessionManager::Destroy();
  EXPECT_EQ(SessionManager::Get(), nullptr);
}

TEST_F(LocalSessionTest, AStartedGameLoadsTheLevelSpawnsThePlayerAndWalksIt) {
  LogCapture log;
  // The log is shared by the whole process, so the old threshold is kept and set back once the
  // line has been checked.
  const int threshold = Log::Get().Threshold(kLogCh_Game);
  // The "Level loaded." line is logged at a level of its own, and the threshold is moved to that
  // level so that the capture receives it.
  Log::Get().SetThreshold(kLogCh_Game, GameRules::kLevelLoadedLevel);
  LocalSessionManager* manager = Make();
  ASSERT_NE(manager, nullptr);
  Walk walk;
  // The reader is installed before the game starts, so that the count in walk begins with the
  // game's first read of the pad.
  GatewayInputStream::SetLocalPadReader(&WalkPad, &walk);
  // Stand-ins installed after the manager do not keep the game from ticking.
  SimServices::Set(SimServices::StandIns());
  ASSERT_TRUE(Start(manager));
  EXPECT_TRUE(log.Contains("!201 Level loaded."));
  Log::Get().SetThreshold(kLogCh_Game, threshold);
  EXPECT_TRUE(manager->IsGameActive());
  EXPECT_TRUE(manager->HasPlayers());
  // The start is heard during LaunchGame itself. No manager Tick has run yet.
  EXPECT_EQ(m_callbacks.events, (std::vector<std::string>{"started"}));
  ASSERT_NE(Player(), nullptr);
  // At the team's start, on the ground.
  vec3 at = PlayerAt();
  EXPECT_EQ(at.x, 10.f);
  EXPECT_EQ(at.y, 3.f);
  EXPECT_EQ(at.z, 20.f);
  EXPECT_TRUE(log.Contains("player 0 spawned at 10 3 20"));
  // Beginning the level also records a respawn point, one for the single player.
  ASSERT_EQ(GameRules::Of(manager->GetSession())->GetRespawnPoints().Count(), 1u);

  for (int i = 0; i < 30; ++i) ASSERT_TRUE(Advance());
  const vec3 right = PlayerAt();
  // A lower bound is enough to show movement along x without tying the test to a walking speed.
  EXPECT_GT(right.x, at.x + 4.f);
  // Exact equality is right here, since the stick has not yet been pushed along axis 1 and nothing
  // else should change z.
  EXPECT_EQ(right.z, at.z);
  EXPECT_TRUE(log.Contains("world 0 tick 30 hash "));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(Advance());
  const vec3 down = PlayerAt();
  // The stick turns at read 40, so this second run of 30 steps is partly rightward and partly
  // down. A negative axis 1 goes with a falling z.
  EXPECT_LT(down.z, right.z);

  // A pause holds world 0; the application hears each change once.
  GameRules* rules = GameRules::Of(manager->GetSession());
  rules->Pause();
  manager->Tick(0.f);
  // The second tick sees the same pause again. A second "paused" would appear in the event list
  // compared at the end.
  manager->Tick(0.f);
  EXPECT_TRUE(manager->IsGamePaused());
  // The resume line must name this same tick, which shows that the world did not move while it was
  // held.
  const uint32_t held = SimulationManager::Instance().GetWorld(0)->GetTotalTicks();
  EXPECT_TRUE(log.Contains("game paused at tick " + std::to_string(held)));
  EXPECT_FALSE(Advance());
  rules->Unpause();
  manager->Tick(0.f);
  EXPECT_FALSE(manager->IsGamePaused());
  EXPECT_TRUE(log.Contains("game resumed at tick " + std::to_string(held)));
  EXPECT_TRUE(Advance());

  // The gateway ends the game: world 0 takes no further tick, and the next
  // frame the application hears the end, which ends the game.
  const uint32_t last = SimulationManager::Instance().GetWorld(0)->GetTotalTicks();
  manager->GetSession()->GetGateway()->EndGame(false);
  EXPECT_FALSE(Advance());
  EXPECT_EQ(SimulationManager::Instance().GetWorld(0)->GetTotalTicks(), last);
  EXPECT_TRUE(manager->IsGameActive());
  manager->Tick(0.f);
  EXPECT_FALSE(manager->IsGameActive());
  // The manager outlives the game but its session does not, so nothing may be reached through
  // GetSession from here on.
  EXPECT_EQ(SessionManager::Instance().GetActiveSession(), nullptr);
  EXPECT_EQ(m_callbacks.events,
            (std::vector<std::string>{"started", "paused", "resumed", "ended"}));
}

TEST_F(LocalSessionTest, WithoutAnApplicationTheManagerStartsAndEndsTheGameItself) {
  SessionSetupParams params;
  params.classPrefix = "Local";
  // With null callbacks nobody else calls StartGame or EndGame, so the launch and the tick below
  // have to do both.
  auto* manager = static_cast<LocalSessionManager*>(SessionManager::Create(params, nullptr));
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(Start(manager));
  EXPECT_TRUE(manager->IsGameActive());
  ASSERT_NE(Player(), nullptr);
  ASSERT_TRUE(Advance());
  manager->GetSession()->GetGateway()->EndGame(false);
  // One tick is enough for the manager to see that the gateway has stopped and to end the game.
  manager->Tick(0.f);
  EXPECT_FALSE(manager->IsGameActive());
  EXPECT_EQ(SessionManager::Instance().GetActiveSession(), nullptr);
}

// Rules that note whether the gateway carried its loading mark while the level
// loaded, while each player spawned and while the level unloaded.
class MarkNotingRules : public DemoRules {
 public:
  // Static because the manager makes the rules through a factory and the entries are read after
  // the game has ended, when that rules object can no longer be relied on.
  static std::vector<std::string> seen;
  // Asks the gateway of the active session, and answers false when there is no session or no
  // gateway.
  static bool Marked() {
    GameSession* session = SessionManager::Instance().GetActiveSession();
    return session && session->GetGateway() &&
           session->GetGateway()->GetSyncManager().IsTickInProgress();
  }
  // Replaces what DemoRules does here instead of adding to it, and so does OnLevelUnloading.
  // SpawnPlayer does call the base, because the test needs a real player.
  void OnLevelLoaded() override { seen.push_back(Marked() ? "loaded marked" : "loaded"); }
  Entity* SpawnPlayer(int teamKey, vec3 position, quat rotation, const PlayerSetupData* player,
                      int indexInTeam, int32_t a, int count, int32_t b) override {
    // Noted before the base call, so the entry shows the mark as it stood when spawning began.
    seen.push_back(Marked() ? "spawn marked" : "spawn");
    return DemoRules::SpawnPlayer(teamKey, position, rotation, player, indexInTeam, a, count, b);
  }
  void OnLevelUnloading() override { seen.push_back(Marked() ? "unload marked" : "unload"); }
};
std::vector<std::string> MarkNotingRules::seen;

TEST_F(LocalSessionTest, TheGatewayIsMarkedLoadingOnlyWhileALevelLoadsSpawnsOrUnloads) {
  // The list is static and keeps its entries between runs, so it is emptied before the exact
  // comparison at the end.
  MarkNotingRules::seen.clear();
  // The factory is process-wide. It is set before the manager is made and cleared at the end, or
  // later tests would play by these rules.
  LocalSessionManager::SetRulesFactory([]() -> SessionRules* { return new MarkNotingRules; });
  LocalSessionManager* manager = Make();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(Start(manager));
  GameRules* rules = GameRules::Of(manager->GetSession());
  // The reference points into the session's gateway, so it must not be used once EndGame has run.
  SyncManager& sync = manager->GetSession()->GetGateway()->GetSyncManager();
  EXPECT_FALSE(sync.IsTickInProgress());
  // A load that fails clears the mark as well.
  LogCapture log;
  EXPECT_FALSE(rules->LoadLevel(false, String("w/missing.LevelData")));
  EXPECT_FALSE(sync.IsTickInProgress());
  // ... and leaves the running level, its player and its streams alone.
  ASSERT_NE(Player(), nullptr);
  EXPECT_TRUE(Advance());
  // Ends the game directly, without the gateway or a tick, and the running level unloads as part
  // of it.
  manager->EndGame();
  LocalSessionManager::SetRulesFactory(nullptr);
  // Three entries and no more: the failed load added neither a "loaded" nor an "unload", so the
  // rules were not told of it in either way.
  EXPECT_EQ(MarkNotingRules::seen,
            (std::vector<std::string>{"loaded marked", "spawn marked", "unload marked"}));
}

TEST_F(LocalSessionTest, TheLocalPlayerGetsADisplayThatHearsOfLeavingAndWaitingPlayers) {
  LocalSessionManager* manager = Make();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(Start(manager));
  // The name is set in the setup after the launch, and the wait notice below still shows it, so it
  // is read when the notice is made.
  manager->GetSetup()->GetPlayer(0)->name.Assign(u"Ana");
  HUD* hud = GetLocalPlayerHUD();
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->GetOwner(), Player());
  GameRules* rules = GameRules::Of(manager->GetSession());
  rules->OnPlayerLeft(Player());
  EXPECT_EQ(hud->GetQueuedNotices(), 1u);
  // Not a player's entity: no notice.
  rules->OnPlayerLeft(nullptr);
  EXPECT_EQ(hud->GetQueuedNotices(), 1u);
  // A wait notice becomes the current one at once, whereas the notice of a leaving player went
  // into the queue.
  rules->ShowWaitNotice(0);
  EXPECT_STREQ(hud->GetCurrentNotice().CStr(), "Ana");
  // The setup has one player, so index 3 has no entry. The call must cope with that, and the hold
  // afterwards is still that of an immediate notice.
  rules->ShowWaitNotice(3);
  EXPECT_EQ(hud->GetNoticeHold(), HUD::kImmediateNoticeSeconds);
  manager->EndGame();
  EXPECT_EQ(GetLocalPlayerHUD(), nullptr);
}

TEST_F(LocalSessionTest, ARecordedGameReplaysToTheSameWorldHashes) {
  // Samples of one run: the world's state hash and the player's x and z, taken at the same moments
  // so that two runs compare entry by entry.
  struct Run {
    std::vector<uint32_t> hashes;
    std::vector<float> xs, zs;
  };
  auto play = [&](int mode, bool pad) {
    Run run;
    Walk walk;
    // Playback gets no pad reader, so whatever movement it shows has to come from the recording.
    GatewayInputStream::SetLocalPadReader(pad ? &WalkPad : nullptr, pad ? &walk : nullptr);
    LocalSessionManager* manager = Make(mode);
    // googletest's ASSERT macros return without a value and cannot be used in a lambda that
    // returns a Run, so the check is an EXPECT followed by an explicit return.
    EXPECT_NE(manager, nullptr);
    if (!manager || !Start(manager)) return run;
    for (int i = 0; i < 90; ++i) {
      if (!Advance()) break;
      // Samples are taken at i = 29, 59 and 89, that is after 30, 60 and 90 steps, which gives
      // three per full run.
      if ((i + 1) % 30 == 0) {
        run.hashes.push_back(SimulationManager::Instance().GetWorld(0)->ComputeStateHash());
        run.xs.push_back(PlayerAt().x);
        run.zs.push_back(PlayerAt().z);
      }
    }
    // The first game must be over before the next call makes a manager of its own. It also happens
    // before walk, which the pad reader points to, goes out of scope.
    SessionManager::Destroy();
    return run;
  };
  const Run recorded = play(LocalSessionManager::kRecord, true);
  // A failed start returns an empty Run, and two empty runs would compare equal. The size check
  // rules that out.
  ASSERT_EQ(recorded.hashes.size(), 3u);
  const Run replayed = play(LocalSessionManager::kPlayback, false);
  EXPECT_EQ(replayed.hashes, recorded.hashes);
  // The floats are compared exactly on purpose: a replay must repeat the same arithmetic, not come
  // close to it.
  EXPECT_EQ(replayed.xs, recorded.xs);
  EXPECT_EQ(replayed.zs, recorded.zs);
  // Without the recording the player would have stood still.
  EXPECT_GT(replayed.xs.back(), 10.f);
}

// ---- The rules' level sequence and step, without a session ----

class RulesLevelTest : public LocalSessionTest {
 protected:
  // World 0 over a flat ground at 3, as the level's tiles would be.
  static void LayGround() {
    SimulationManager::Instance().CreateWorlds();
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    // AddStart comes through here for each start, so a world that already has its ground keeps it.
    if (world->GetTileManager()) return;
    auto* tiles = new (kMem_Level) FlatGroundTiles();
    tiles->SetFlatGround(3.f);
    world->SetTileManager(tiles);
  }
  // A start of the team at the position, in world 0.
  static void AddStart(TeamType team, vec3 at) {
    // Also creates world 0, which the entity below is made in.
    LayGround();
    Entity* e = Entity::Create(Name("Start"), SimulationManager::Instance().GetWorld(0));
    auto* start = static_cast<CoPlayerStart*>(CoPlayerStart::StaticType()->Create());
    start->m_team = team;
    e->AddComponent(start);
    auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    t->SetLocalPosition(at);
    e->AddComponent(t);
  }
};

TEST_F(RulesLevelTest, PlayerStartsAreTakenByTeamKeyAndIndexInTeam) {
  // The other team's start is placed between the two of this team, so an index counted over all
  // starts would give a different answer from one counted within the team.
  AddStart(kTEAM_Player0, {1, 3, 1});
  AddStart(kTEAM_Player1, {5, 3, 5});
  AddStart(kTEAM_Player0, {2, 3, 2});
  struct Case {
    int key, k;
    vec3 expected;
  };
  // Key 1 stands for kTEAM_Player0 and key 2 for kTEAM_Player1. Key 1 with index 1 must pass over
  // the start at 5 and reach the one at 2. The fallback height 5 is 2 above the ground at 3.
  const Case cases[] = {
      {1, 0, {1, 3, 1}},
      {1, 1, {2, 3, 2}},
      {2, 0, {5, 3, 5}},
      // Fewer starts than asked for: above the origin's ground, facing along the identity.
      {1, 2, {0, 5, 0}},
      {2, 1, {0, 5, 0}},
      {3, 0, {0, 5, 0}},
  };
  GameRules rules;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.k);
    // Filled with values that no case expects, so an output left unwritten fails the comparison.
    vec3 at{-1, -1, -1};
    quat facing{1, 1, 1, 1};
    rules.FindPlayerStart(&facing, &at, c.key, c.k);
    EXPECT_EQ(at.x, c.expected.x);
    EXPECT_EQ(at.y, c.expected.y);
    EXPECT_EQ(at.z, c.expected.z);
    // Height 5 occurs in the fallback cases alone, as the starts themselves are all at 3. The
    // facing of a real start is not checked.
    if (c.expected.y == 5) {
      EXPECT_EQ(facing, quat::kIdentity);
    }
  }
}

TEST_F(RulesLevelTest, OnlyTheFirstEntriesInTheGameAreVisited) {
  LogCapture log;
  DemoRules rules;
  SetupData setup;
  setup.playerSlots = 2;
  setup.teamSlots = 1;
  // The records are made from the slot counts, so the counts are set first and GetPlayer is used
  // afterwards.
  setup.EnsureRecords();
  setup.GetPlayer(0)->state = PlayerSetupData::kLeft;
  // One player is in the game, but in the second entry. The visit covers as many entries as there
  // are players in the game, counted from the front, so this one is passed over and logged.
  setup.GetPlayer(1)->state = PlayerSetupData::kInGame;
  setup.GetPlayer(1)->team = 0;
  LayGround();
  rules.SpawnPlayers(setup);
  // One entry takes part, so only entry 0 is visited; it has left.
  EXPECT_TRUE(rules.GetPlayers().IsEmpty());
  EXPECT_TRUE(log.Contains("player entry 1 is in the game but lies past the first 1 entries"));

  // Two of one team take its first and second start; each lands on the ground.
  AddStart(kTEAM_Player0, {1, 9, 1});
  AddStart(kTEAM_Player0, {4, 9, 4});
  setup.GetPlayer(0)->state = PlayerSetupData::kInGame;
  setup.GetPlayer(0)->team = 0;
  rules.SpawnPlayers(setup);
  ASSERT_EQ(rules.GetPlayers().Count(), 2u);
  const vec3 a = rules.GetPlayerEntity(0)->GetComponent<CoTransform>()->GetWorldPosition();
  const vec3 b = rules.GetPlayerEntity(1)->GetComponent<CoTransform>()->GetWorldPosition();
  EXPECT_EQ(a.x, 1.f);
  EXPECT_EQ(a.y, 3.f);
  EXPECT_EQ(b.x, 4.f);
  int index = -1;
  EXPECT_TRUE(rules.FindPlayerIndex(&index, rules.GetPlayerEntity(1)));
  EXPECT_EQ(index, 1);
  // A failed lookup also writes -1, so an index found earlier does not linger in the variable.
  EXPECT_FALSE(rules.FindPlayerIndex(&index, nullptr));
  EXPECT_EQ(index, -1);
  // Takes the players' current places in player order, so point 1 belongs to the second player, at
  // x 4.
  rules.SetRespawnPointsAtPlayers();
  ASSERT_EQ(rules.GetRespawnPoints().Count(), 2u);
  EXPECT_EQ(rules.GetRespawnPoints()[1].position.x, 4.f);
}

// The demo rules tell the cameras of each spawned player, with its options.
TEST_F(RulesLevelTest, DemoRulesTellTheCamerasOfEachSpawnedPlayer) {
  struct Heard {
    Entity* player;
    bool invertX;
    float rotation;
  };
  // Static because the hook lambdas capture nothing and can reach only variables of static
  // duration. That is also why both are reset before use.
  static std::vector<Heard> heard;
  static int levels = 0;
  heard.clear();
  levels = 0;
  PlayerCameraHooks hooks;
  hooks.levelBegan = [] { ++levels; };
  hooks.playerSpawned = [](Entity* player, bool invertX, bool, float rotation, float) {
    heard.push_back({player, invertX, rotation});
  };
  // Began adds one and ending takes one away, so a level reported properly at both ends brings the
  // count back to 0.
  hooks.levelEnding = [] { --levels; };
  PlayerCameraHooks::Install(hooks);
  DemoRules rules;
  SetupData setup;
  setup.playerSlots = 2;
  setup.teamSlots = 1;
  setup.EnsureRecords();
  for (int i = 0; i < 2; ++i) {
    setup.GetPlayer(i)->state = PlayerSetupData::kInGame;
    setup.GetPlayer(i)->team = 0;
  }
  // Player 0 is left without options, so the test covers the default path next to the set one.
  setup.GetPlayer(1)->options = new (kMem_Network) PlayerOptions;
  setup.GetPlayer(1)->options->invertCameraX = 1;
  setup.GetPlayer(1)->options->cameraRotationSensitivity = 3.0f;
  SimulationManager::Instance().CreateWorlds();
  // No level file is loaded here, so the load and unload notices are given by hand.
  rules.OnLevelLoaded();
  EXPECT_EQ(levels, 1);
  rules.SpawnPlayers(setup);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].player, rules.GetPlayerEntity(0));
  EXPECT_FALSE(heard[0].invertX);
  EXPECT_FLOAT_EQ(heard[0].rotation, 1.0f);  // no options: the plain ones
  EXPECT_TRUE(heard[1].invertX);
  EXPECT_FLOAT_EQ(heard[1].rotation, 3.0f);
  rules.OnLevelUnloading();
  EXPECT_EQ(levels, 0);
  // The hooks are process-wide, and empty ones are installed so that later tests do not call into
  // this one.
  PlayerCameraHooks::Install(PlayerCameraHooks{});
}

TEST_F(RulesLevelTest, LevelPathsEndingInDaeBecomeTheirLevelData) {
  // The one level file that exists. Which case below finds its file beside the scene depends on
  // it.
  m_dir.Write("Data/Scenes/a.LevelData", "LevelData{}");
  // The resolved path stays empty when the file is not found, so its length serves as the answer.
  auto exists = [](const char* path) {
    String resolved;
    File::ResolveToString(String(path), &resolved);
    return resolved.Length() > 0;
  };
  struct Case {
    const char* in;
    const char* out;
  };
  // For a.dae the slashes are turned, the ending is swapped and the file is found, so the path
  // stands. For b.dae there is no such file in Scenes, so the folder is dropped and
  // Data/b.LevelData results. The last three do not end in ".dae" and come back unchanged.
  const Case cases[] = {
      {"Data\\Scenes\\a.dae", "Data/Scenes/a.LevelData"},
      {"Data\\Scenes\\b.dae", "Data/b.LevelData"},
      {"dae", "dae"},
      {".da", ".da"},
      {"x.LevelData", "x.LevelData"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(GameRules::RewriteLevelPath(String(c.in), exists).CStr(), c.out) << c.in;
}

TEST_F(RulesLevelTest, ALevelThatDoesNotLoadIsNamedAndTheGameGoesOn) {
  LogCapture log;
  GameRules rules;
  EXPECT_FALSE(rules.LoadLevel(false, String("w/missing.LevelData")));
  EXPECT_TRUE(log.Contains("level \"w/missing.LevelData\" did not load"));
  // An empty path has a message of its own, so it can be told apart from a file that is missing.
  EXPECT_FALSE(rules.LoadLevel(false, String("")));
  EXPECT_TRUE(log.Contains("the level path is empty"));
  // BeginLevel spawns all the same.
  DemoRules demo;
  SetupData setup;
  setup.playerSlots = 1;
  setup.teamSlots = 1;
  setup.EnsureRecords();
  setup.GetPlayer(0)->state = PlayerSetupData::kInGame;
  setup.game->levelId = 99;  // no such level
  demo.BeginLevel(setup);
  ASSERT_EQ(demo.GetPlayers().Count(), 1u);
  EXPECT_NE(demo.GetPlayerEntity(0), nullptr);
  // The auto-save countdown is started although the level itself did not load.
  EXPECT_EQ(demo.GetAutoSaveCountdown(), GameRules::kAutoSaveSeconds);
  demo.EndLevel();
}

TEST_F(RulesLevelTest, PlayerStatsAndTheMapNameAreRecordedForPlayersInTheGame) {
  // Knows the same single id as LevelPath. TearDown clears it.
  GameRules::SetLevelNameLookup([](int32_t id, int32_t* lineCode) {
    if (id != 7) return false;
    *lineCode = 42;
    return true;
  });
  SetupData setup;
  setup.playerSlots = 3;
  setup.teamSlots = 2;
  setup.EnsureRecords();
  const PlayerSetupData::State states[] = {PlayerSetupData::kInGame, PlayerSetupData::kLeft,
                                           PlayerSetupData::kInGame};
  for (int i = 0; i < 3; ++i) {
    setup.GetPlayer(i)->state = states[i];
    setup.GetPlayer(i)->team = i == 2 ? 1 : 0;
  }
  setup.GetPlayer(0)->name.Assign(u"Ana");
  // An unknown level leaves MapName out of the table altogether, rather than recording a default
  // number.
  setup.game->levelId = 99;  // no such level
  GameRules rules;
  rules.RecordPlayerStats(setup);
  EXPECT_EQ(StatTable::Global().Find(Name("MapName")), nullptr);
  // The player who left still has a place in the table, so the indices stay those of the setup;
  // the table in that place is empty.
  ASSERT_EQ(StatTable::PlayerCount(), 3u);
  // Team indices 0 and 1 are recorded as kTEAM_Player0 and kTEAM_Player1.
  const struct {
    int player;
    int64_t team;
  } teams[] = {{0, kTEAM_Player0}, {2, kTEAM_Player1}};
  for (const auto& t : teams) {
    const Array<StatValue>* team = StatTable::Player(t.player)->Find(Name("PlayerTeam"));
    ASSERT_NE(team, nullptr) << t.player;
    ASSERT_EQ(team->Count(), 1u);
    EXPECT_EQ((*team)[0].number, t.team);
  }
  EXPECT_TRUE((*StatTable::Player(0)->Find(Name("PlayerName")))[0].text == u"Ana");
  // A player who left records nothing; no game session: no local player's team.
  EXPECT_EQ(StatTable::Player(1)->Count(), 0u);
  EXPECT_EQ(StatTable::Global().Find(Name("MyTeam")), nullptr);
  setup.game->levelId = 7;
  rules.RecordPlayerStats(setup);
  const Array<StatValue>* map = StatTable::Global().Find(Name("MapName"));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ((*map)[0].number, 42);
  // Each record appends.
  EXPECT_EQ(StatTable::Player(0)->Find(Name("PlayerTeam"))->Count(), 2u);
}

// At file scope because the save hooks are lambdas without captures.
std::vector<std::string> g_saveCalls;

class NoAutoSaveRules : public GameRules {
 public:
  bool AutoSaveEnabled() override { return false; }
};

TEST_F(RulesLevelTest, TheStepRestoresCheckpointFirstAndCountsDownTheAutoSave) {
  RulesSaveHooks hooks;
  // The hook receives only the text, so a restore is told apart by comparing it with the
  // checkpoint's. The two texts set below must therefore differ.
  hooks.restoreSaveState = [](GameRules& r, const String& text) {
    g_saveCalls.push_back(text == r.GetCheckpointText() ? "checkpoint" : "auto");
  };
  hooks.saveProgress = [](GameRules&, int kind) {
    g_saveCalls.push_back("save " + std::to_string(kind));
  };
  GameRules::SetSaveHooks(hooks);
  g_saveCalls.clear();
  GameRules rules;
  rules.GetCheckpointText().Assign("C");
  rules.GetAutoSaveText().Assign("A");
  rules.RequestRestore(true, true);
  // Less than the 0.1 of the next tick, so the countdown runs out in the same tick that serves
  // both restores, and the order of all three calls can be seen.
  rules.SetAutoSaveCountdown(0.05f);
  rules.Tick(0.1f);
  EXPECT_EQ(g_saveCalls, (std::vector<std::string>{"checkpoint", "auto", "save 0"}));
  // The countdown starts again from the full value, and the 0.05 by which the tick overran is not
  // carried over.
  EXPECT_EQ(rules.GetAutoSaveCountdown(), GameRules::kAutoSaveSeconds);
  rules.Tick(0.1f);
  // Both restore requests were used up by the first tick, and the countdown has only just started
  // again.
  EXPECT_EQ(g_saveCalls.size(), 3u);

  NoAutoSaveRules quiet;
  quiet.SetAutoSaveCountdown(0.05f);
  quiet.Tick(1.f);
  // With auto saving off the countdown stands still, so it does not build up an overdue save.
  EXPECT_EQ(quiet.GetAutoSaveCountdown(), 0.05f);
  EXPECT_EQ(g_saveCalls.size(), 3u);
  GameRules::SetSaveHooks(RulesSaveHooks());
}

TEST_F(RulesLevelTest, NetworkGamesIgnoreThePauseOfTheRules) {
  GameRules rules;
  GameSession session(&rules, true);
  SessionManager::Instance().AddSession(&session);
  rules.Pause();
  EXPECT_EQ(session.GetPauseRequestCount(), 0u);
  // Puts one pause request on the session directly, so that an Unpause which did reach it would
  // have something to remove.
  session.PushPause(-1.f);
  rules.Unpause();
  EXPECT_EQ(session.GetPauseRequestCount(), 1u);
  // The session lives on the stack, so it is taken off the manager's list before it goes out of
  // scope.
  SessionManager::Instance().RemoveSession(&session);
}

TEST_F(RulesLevelTest, TestSystemTickRunsEachStepAndItsErrorsAreLogged) {
  LogCapture log;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  // The script raises an error on its second call alone, so a count of 3 after three ticks shows
  // that an error does not stop the later calls.
  ASSERT_EQ(luaL_dostring(L,
                          "n = 0 function TestSystem_Tick(dt) n = n + 1 "
                          "if n == 2 then error('boom') end end"),
            0);
  GameRules::SetScriptState(L);
  GameRules rules;
  for (int i = 0; i < 3; ++i) rules.Tick(1.f / 30.f);
  // The rules let go of the Lua state before it is closed at the end of the test.
  GameRules::SetScriptState(nullptr);
  lua_getglobal(L, "n");
  EXPECT_EQ(lua_tointeger(L, -1), 3);
  // The one value on the stack is n, pushed just above, so the three ticks, the failing one
  // included, left nothing behind.
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(log.Count("boom"), 1);
  lua_close(L);
}

}  // namespace
