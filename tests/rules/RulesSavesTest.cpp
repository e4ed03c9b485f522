// The rules' missions, respawners and save states: completed lists, respawn
// points and their matching, the order respawners are updated in, the kinds of
// a recorded save, the text of a save and a restore from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/SimulationManager.h"
#include "world/EntityMessages.h"
#include "rules/GameProfile.h"
#include "rules/Mission.h"
#include "rules/SaveGameData.h"
#include "rules/StatTable.h"
#include "world/WorldTestClasses.h"

namespace {

// Every name counts as having data, so the tests can start missions under names of their own.
bool AnyMissionHasData(const char*) { return true; }
// Reports a loaded level although these tests load none.
bool RulesLevelLoaded() { return true; }

// Goes through the entity's message path, as the respawners listen for the message. The tests
// check its effects straight after the call.
void KillEntity(Entity* entity) {
  Message* killed = new (kMem_Entity) KilledMessage();
  Message::Deliver(killed, *entity);
}

// Records which respawner each update visited.
class OrderRules : public GameRules {
 public:
  // The index is noted before the base call, because that call may remove the respawner and shift
  // the ones after it.
  void UpdateRespawn(uint32_t index, float dt) override {
    visited.push_back(int(index));
    GameRules::UpdateRespawn(index, dt);
  }
  std::vector<int> visited;
};

class NoAutoSave : public GameRules {
 public:
  bool AutoSaveEnabled() override { return false; }
};

// The two lookups and the write root are process-wide, so TearDown clears the first two and puts
// back the old root.
class RulesSavesTest : public RulesTest {
 protected:
  void SetUp() override {
    RulesTest::SetUp();
    Mission::SetDataLookup(&AnyMissionHasData);
    SaveFile::SetLevelLoadedQuery(&RulesLevelLoaded);
    m_oldRoot = FileSystem::WriteRoot();
    FileSystem::SetWriteRoot(m_dir.Path().c_str());
  }
  void TearDown() override {
    SessionManager::Instance().SetGameProfile(nullptr);
    Mission::SetDataLookup(nullptr);
    SaveFile::SetLevelLoadedQuery(nullptr);
    FileSystem::SetWriteRoot(m_oldRoot.c_str());
    RulesTest::TearDown();
  }
  // Adds a hero at the given place to the end of the rules' player list, so the first call on
  // fresh rules makes player 0, whose place the saves record.
  Entity* Placed(GameRules& rules, vec3 at) {
    Entity* e = MakeTeamed("Hero", kTEAM_Player0);
    auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    e->AddComponent(t);
    t->SetWorldPosition(at);
    rules.GetPlayers().Add(EntityRef(e));
    return e;
  }
  TempDir m_dir;
  std::string m_oldRoot;
};

TEST_F(RulesSavesTest, ACompletedMissionIsCountedOnceAcrossBothLists) {
  // The table is shared between tests, and the counts below need it empty.
  StatTable::ClearAll();
  m_rules.SetMissionCompleted(Name("Harbour"), false);
  m_rules.SetMissionCompleted(Name("Harbour"), false);
  // The flag chooses the list: false is primary, true secondary. Harbour is already in the primary
  // list, so neither its repeat nor its secondary completion counts, and Tower is the single
  // secondary entry.
  m_rules.SetMissionCompleted(Name("Harbour"), true);
  m_rules.SetMissionCompleted(Name("Tower"), true);
  EXPECT_EQ(m_rules.GetCompletedPrimaryMissions().Count(), 1u);
  EXPECT_EQ(m_rules.GetCompletedSecondaryMissions().Count(), 1u);
  EXPECT_EQ(StatTable::Global().Find(Name("PrimaryMissionsCompleted"))->Count(), 1u);
  EXPECT_EQ(StatTable::Global().Find(Name("SecondaryMissionsCompleted"))->Count(), 1u);
  m_rules.ClearCompletedMissions();
  EXPECT_FALSE(m_rules.IsMissionComplete(Name("Harbour")));
}

TEST_F(RulesSavesTest, RespawnPointsMatchByTeamNameAndPlayer) {
  GameRules rules;
  rules.SetRespawnPoint({1, 0, 0}, quat::kIdentity, Name("Player"), 2, 0);
  // An unnamed point with -1 for team and player suits any type and team.
  rules.SetRespawnPoint({2, 0, 0}, quat::kIdentity, Name(), -1, -1);
  rules.SetRespawnPoint({3, 0, 0}, quat::kIdentity, Name("Player"), 2, 0);  // updates the first
  // Three calls give two points: name, team and player together identify a point, and the third
  // call matched the first in all of them.
  ASSERT_EQ(rules.GetRespawnPoints().Count(), 2u);
  Entity* hero = MakeEntity("Hero");
  const RTTIType* entityType = hero->GetType();  // named "Entity", not "Player"
  // The x of 2 is expected throughout, because the named point wants a "Player" type and the
  // hero's type is "Entity". Even the query for team 2 falls to the open point.
  struct Case {
    int team, player;
    float x;
  } cases[] = {{2, -1, 2}, {-1, -1, 2}, {5, -1, 2}};
  for (const Case& c : cases) {
    RespawnPoint found;
    ASSERT_TRUE(rules.FindRespawnPoint(&found, c.team, entityType, c.player));
    EXPECT_EQ(found.position.x, c.x) << c.team << " " << c.player;
  }
  // A query for player 0 takes only points of player 0; here only the "Player" one.
  RespawnPoint none;
  EXPECT_FALSE(rules.FindRespawnPoint(&none, 2, entityType, 0));
  // A "Player" point for a type whose ancestors include one so named.
  GameRules only;
  only.SetRespawnPoint({7, 0, 0}, quat::kIdentity, Name("Entity"), -1, -1);
  RespawnPoint found;
  EXPECT_TRUE(only.FindRespawnPoint(&found, 4, entityType, -1));
  GameRules players;
  players.SetRespawnPoint({7, 0, 0}, quat::kIdentity, Name("Player"), -1, -1);
  EXPECT_FALSE(players.FindRespawnPoint(&found, -1, entityType, -1));
}

TEST_F(RulesSavesTest, RespawnersCountDownLastToFirstAndARemovalSkipsNone) {
  OrderRules rules;
  Entity* a = MakeEntity("A");
  Entity* b = MakeEntity("B");
  Entity* c = MakeEntity("C");
  rules.RegisterForRespawn(a, -1, 1.f, false);
  rules.RegisterForRespawn(b, -1, 0.5f, false);
  rules.RegisterForRespawn(c, -1, 1.f, false);
  // With the first delay of 0.5, b would still be waiting after the 0.3 update below, so its
  // removal there proves that 0.25 took effect.
  rules.RegisterForRespawn(b, -1, 0.25f, false);  // only the delay changes
  ASSERT_EQ(rules.GetRespawnerCount(), 3u);
  EXPECT_TRUE(rules.IsRegisteredForRespawn(b));
  // Registration alone starts no countdown. The entity has to be killed first.
  EXPECT_FALSE(rules.IsAwaitingRespawn(b));
  KillEntity(a);
  KillEntity(b);
  KillEntity(c);
  EXPECT_TRUE(rules.IsAwaitingRespawn(b));
  // b's countdown ends first; no prototype of its name: dropped, the others stay.
  rules.UpdateRespawners(0.3f);
  // Dropping b at index 1 moves c down into its place. Going from last to first, the next index is
  // 0, so a still gets its turn; going upward, the entry that moved would be missed.
  EXPECT_EQ(rules.visited, (std::vector<int>{2, 1, 0}));
  ASSERT_EQ(rules.GetRespawnerCount(), 2u);
  rules.visited.clear();
  // The two waiting since the start have now had 0.3 + 1 = 1.3 seconds, past their delay of 1.
  rules.UpdateRespawners(1.f);
  EXPECT_EQ(rules.visited, (std::vector<int>{1, 0}));
  EXPECT_EQ(rules.GetRespawnerCount(), 0u);
}

TEST_F(RulesSavesTest, AReloadOnDeathFadesAtHalfTheDelayAndRestoresAfterTheCountdown) {
  // Static because the fade hook is a lambda without captures.
  static float hold, rate;
  GameRules::SetFadeHook([](float h, float r) {
    hold = h;
    rate = r;
  });
  Entity* hero = Placed(m_rules, {3, 0, 4});
  m_rules.SetLoadCheckpointOnDeath(hero, 0, true);
  ASSERT_EQ(m_rules.GetRespawnerCount(), 1u);
  // Registers the same entity again, which changes its delay to 4. Half of that is the hold of 2
  // expected once it is killed.
  m_rules.RegisterForRespawn(hero, 0, 4.f, true);
  KillEntity(hero);
  EXPECT_EQ(hold, 2.f);
  EXPECT_NEAR(rate, 0.5f, 1e-4);
  // 3.9 of the 4 seconds have passed, so nothing may be requested yet. The next 0.2 brings the
  // total to 4.1 and runs the countdown out.
  m_rules.UpdateRespawners(3.9f);
  EXPECT_FALSE(m_rules.IsRestoreAutoSaveRequested());
  m_rules.UpdateRespawners(0.2f);
  EXPECT_TRUE(m_rules.IsRestoreAutoSaveRequested());
  EXPECT_EQ(m_rules.GetRespawnerCount(), 0u);
  GameRules::SetFadeHook(nullptr);
}

TEST_F(RulesSavesTest, KindZeroKeepsTheLastSavedPlaceAndKindsOneToThreeTakeTheCurrent) {
  Entity* hero = Placed(m_rules, {1, 0, 1});
  m_rules.SaveProgress(2, false, nullptr, nullptr);
  EXPECT_EQ(m_rules.GetLastSaveState().m_playerPosition.x, 1.f);
  hero->GetComponent<CoTransform>()->SetWorldPosition({5, 0, 5});
  // The hero now stands at 5, but kind 0 writes the place of the previous save, so x stays 1.
  m_rules.SaveProgress(0, false, nullptr, nullptr);
  EXPECT_EQ(m_rules.GetLastSaveState().m_playerPosition.x, 1.f);
  // The hero moves to 10, 20 and 30 in turn, a new place for each kind, so a stale position cannot
  // pass.
  for (int kind : {1, 2, 3}) {
    hero->GetComponent<CoTransform>()->SetWorldPosition({float(kind * 10), 0, 0});
    m_rules.SaveProgress(kind, false, nullptr, nullptr);
    EXPECT_EQ(m_rules.GetLastSaveState().m_playerPosition.x, float(kind * 10)) << kind;
  }
  // A given place replaces the player's; kind 1 to the checkpoint leaves the auto text.
  const String autoText = m_rules.GetAutoSaveText();
  const vec3 at{7, 8, 9};
  const quat facing{0, 1, 0, 0};
  // The second argument sends the save to the checkpoint text, which is why the auto-save text
  // must be the same afterwards.
  m_rules.SaveProgress(1, true, &at, &facing);
  EXPECT_EQ(m_rules.GetLastSaveState().m_playerPosition.z, 9.f);
  EXPECT_TRUE(m_rules.GetAutoSaveText() == autoText);
  EXPECT_GT(m_rules.GetCheckpointText().Length(), 0u);
}

TEST_F(RulesSavesTest, WithoutAutoSavingACheckpointQueuesTheUnlocksNotTheAutoSave) {
  GameProfile profile;
  SessionManager::Instance().SetGameProfile(&profile);
  NoAutoSave rules;
  Placed(rules, {1, 2, 3});
  SaveGameData data;
  rules.FillSaveGameData(data, true);
  rules.StoreSaveText(rules.GetAutoSaveText(), data);
  // The auto-save text is still filled in memory. What is left out is queuing it as a file.
  EXPECT_NE(std::string(rules.GetAutoSaveText().CStr()).find("PlayerPosition"), std::string::npos);
  ASSERT_EQ(profile.GetSaveQueue().GetPendingCount(), 1u);
  EXPECT_STREQ(profile.GetSaveQueue().GetPending(0).fileName.CStr(), "unlocks.sav");
  // With auto saving, the auto save is queued too.
  Placed(m_rules, {1, 2, 3});
  m_rules.StoreSaveText(m_rules.GetAutoSaveText(), data);
  // Two pending and not three: the unlocks from the first store are not queued twice. The auto
  // save stands ahead of them.
  ASSERT_EQ(profile.GetSaveQueue().GetPendingCount(), 2u);
  EXPECT_STREQ(profile.GetSaveQueue().GetPending(0).fileName.CStr(), "auto.sav");
  EXPECT_STREQ(profile.GetSaveQueue().GetPending(1).fileName.CStr(), "unlocks.sav");
}

TEST_F(RulesSavesTest, TheCheckpointAndTheMissionTreeTravelInsideTheSaveText) {
  Placed(m_rules, {4, 0, 6});
  m_rules.CreateRootMissionNamed("GameMission");
  // The number 2 is looked for again after the restore, to show that it travels with the mission.
  Mission* harbour = m_rules.GetRootMission()->StartChild("Harbour/Harbour", 2, "east");
  ASSERT_NE(harbour, nullptr);
  harbour->StartChild("Harbour/Docks", 0, nullptr);
  m_rules.SetMissionCompleted(Name("Tower"), false);
  // The checkpoint is itself text placed inside a text, so the quotes check that it is escaped on
  // the way out and restored on the way in.
  m_rules.GetCheckpointText().Assign("checkpoint \"quoted\" text");
  SaveGameData data;
  m_rules.FillSaveGameData(data, true);
  m_rules.StoreSaveText(m_rules.GetAutoSaveText(), data);
  const std::string text = m_rules.GetAutoSaveText().CStr();
  EXPECT_NE(text.find("SerializedCheckpoint"), std::string::npos) << text;

  // A restore puts back the lists, the tree and the checkpoint text.
  GameRules other;
  // Restored into separate rules, so nothing found below can be left over from the ones that
  // saved.
  other.RestoreSaveState(String(text.c_str()));
  EXPECT_TRUE(other.IsMissionComplete(Name("Tower")));
  EXPECT_STREQ(other.GetCheckpointText().CStr(), "checkpoint \"quoted\" text");
  ASSERT_NE(other.GetRootMission(), nullptr);
  Mission* docks = other.GetRootMission()->FindByName(Name("Harbour/Docks"));
  ASSERT_NE(docks, nullptr);
  EXPECT_EQ(docks->GetParent()->GetCode(), Name("Harbour"));
  EXPECT_EQ(other.GetRootMission()->FindByCode(Name("Harbour"))->GetNumber(), 2);
  // The running state is restored along with the tree: the deepest running mission is again Docks,
  // below Harbour.
  EXPECT_EQ(other.GetRootMission()->FindRunningLeaf(), docks);
  EXPECT_EQ(other.GetLastSaveState().m_playerPosition.z, 6.f);
  EXPECT_FALSE(other.IsRestoring());
}

TEST_F(RulesSavesTest, ATextThatIsNoSaveRestoresDefaultsAndSaysSo) {
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {"Mission { Name = \"x\"; }", "restore: the save text does not start with SaveGameData"},
      {"not a text {{{", "restore: the save text does not start with SaveGameData"},
      // A save that starts right and breaks later says so, and where.
      {"SaveGameData { Pla", "SaveGameData did not read whole, stopping at line 1"},
      {"SaveGameData {\n PlayerPosition = [1, 2,\n", "did not read whole, stopping at line 3"},
  };
  for (const auto& c : cases) {
    const char* bad = c.text;
    LogCapture log;
    GameRules rules;
    rules.RestoreSaveState(String(bad));
    EXPECT_TRUE(log.Contains(c.said)) << bad;
    // A failed read leaves the default position 0, and the restoring flag has to be cleared on
    // this path too.
    EXPECT_EQ(rules.GetLastSaveState().m_playerPosition.x, 0.f) << bad;
    EXPECT_FALSE(rules.IsRestoring()) << bad;
  }
  GameRules rules;
  rules.RestoreSaveState(String(""));  // nothing at all
  EXPECT_EQ(rules.GetRootMission(), nullptr);
}

// Hostile trees: children given twice, a tree where a child belongs, missions
// nested past the reader's depth. Whatever is read is owned once; nothing leaks.
TEST_F(RulesSavesTest, HostileMissionTreesAreReadWithoutLosingAMission) {
  std::string deep = "Mission{Children=[";
  // None of these missions is closed, so the reader meets great depth and a premature end in the
  // same text.
  for (int i = 0; i < 100; ++i) deep += "Mission{Children=[";
  const char* texts[] = {
      "SaveGameData{}Mission{Name=a;Children=[Mission{Name=b;}];Children=[Mission{Name=c;}];}"
      "Checkpoint{SerializedCheckpoint=x;}",
      "SaveGameData{}Mission{Children=[SaveGameData{}];}Checkpoint{}",
      "SaveGameData{}Checkpoint{SerializedCheckpoint=y;}",
  };
  for (const char* text : texts) {
    GameRules rules;
    rules.RestoreSaveState(String(text));
    // The property common to all these texts is that the restore finishes. What became of the tree
    // is checked for the first text alone, further down.
    EXPECT_FALSE(rules.IsRestoring()) << text;
  }
  GameRules rules;
  rules.RestoreSaveState(String(("SaveGameData{}" + deep).c_str()));
  EXPECT_FALSE(rules.IsRestoring());
  GameRules first;
  first.RestoreSaveState(String(texts[0]));
  ASSERT_NE(first.GetRootMission(), nullptr);
  // The second Children list replaces the first, so b is gone and c remains.
  EXPECT_EQ(first.GetRootMission()->FindByName(Name("b")), nullptr);
  EXPECT_NE(first.GetRootMission()->FindByName(Name("c")), nullptr);
}

// Rules whose players are plain entities with a transform.
class SpawningRules : public GameRules {
 public:
  // Uses the position and rotation alone. The count goes up on direct calls as well, so a test
  // must include its own.
  Entity* SpawnPlayer(int, vec3 position, quat rotation, const PlayerSetupData*, int, int32_t, int,
                      int32_t) override {
    Entity* e = Entity::Create(Name("Hero"), SimulationManager::Instance().GetWorld(0),
                               Domain::GetKnown(kKD_Player));
    auto* t = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
    e->AddComponent(t);
    t->SetWorldPosition(position);
    t->SetWorldRotation(rotation);
    ++spawned;
    return e;
  }
  int spawned = 0;
};

TEST_F(RulesSavesTest, ARestoredPlayerStandsAtTheSavedPlaceFacingTheIdentity) {
  SpawningRules rules;
  Entity* hero = rules.SpawnPlayer(0, {1, 0, 1}, quat::kIdentity, nullptr, 0, 0, 0, 0);
  // A handle taken before the restore, to tell the old entity from a new one that may sit at the
  // same address.
  EntityRef heroRef(hero);
  rules.GetPlayers().Add(EntityRef(hero));
  rules.RegisterForRespawn(hero, 0, 1.f, false);
  const vec3 at{12, 0, -3};
  const quat turned{0, 0.7071068f, 0, 0.7071068f};
  // The given place differs from the hero's own (1, 0, 1), so the check for 12 and -3 shows that
  // the saved values were used.
  rules.SaveProgress(2, false, &at, &turned);
  ASSERT_NE(std::string(rules.GetAutoSaveText().CStr()).find("PlayerOrientation"),
            std::string::npos);
  // A copy is passed, so the text being read does not belong to the rules that are being restored.
  rules.RestoreSaveState(String(rules.GetAutoSaveText()));
  // One spawn is the direct call above and the other is the restore's.
  EXPECT_EQ(rules.spawned, 2);
  Entity* fresh = rules.GetPlayerEntity(0);
  ASSERT_NE(fresh, nullptr);
  // The saved player is gone; the new one may reuse its memory, not its handle.
  EXPECT_FALSE(heroRef.IsValid());
  EXPECT_NE(EntityRef(fresh), heroRef);
  const CoTransform* t = fresh->GetComponent<CoTransform>();
  EXPECT_EQ(t->GetWorldPosition().x, 12.f);
  EXPECT_EQ(t->GetWorldPosition().z, -3.f);
  const quat q = t->GetWorldRotation();
  // The turned facing was written to the text, yet the player is put back with the identity: w is
  // 1 and y is 0.
  EXPECT_EQ(q.w, 1.f);
  EXPECT_EQ(q.y, 0.f);
  // The restored player is no longer the registered one.
  EXPECT_EQ(rules.GetRespawnerCount(), 0u);
}

TEST_F(RulesSavesTest, MissionsWithoutDataStartNothing) {
  // Replaces the fixture's lookup so that one name has no data. TearDown clears it.
  Mission::SetDataLookup([](const char* name) { return std::string(name) != "Ghost"; });
  LogCapture log;
  Mission root(nullptr, Name("GameMission"));
  EXPECT_EQ(root.StartChild("Ghost", 0, nullptr), nullptr);
  EXPECT_TRUE(log.Contains("mission \"Ghost\" has no data"));
  Mission* a = root.StartChild("A", 0, nullptr);
  // Gives back the running child itself and not a bool, null when there is none.
  EXPECT_EQ(root.HasRunningChild(), a);
  a->Cancel();
  EXPECT_EQ(root.HasRunningChild(), nullptr);
  // A root with nothing running below it is not counted as a leaf itself, so the result is null.
  EXPECT_EQ(root.FindRunningLeaf(), nullptr);
}

TEST_F(RulesSavesTest, AbortNeedsAGrandparentAndACheckpoint) {
  m_rules.CreateRootMissionNamed("GameMission");
  Mission* main = m_rules.GetRootMission()->StartChild("Main", 0, nullptr);
  // Main hangs directly under the root, so it has a parent but no grandparent, and the missing
  // checkpoint is not yet the deciding point.
  EXPECT_FALSE(m_rules.CanAbortCurrentMission());
  Mission* sub = main->StartChild("Sub", 0, nullptr);
  EXPECT_FALSE(m_rules.CanAbortCurrentMission());  // no checkpoint yet
  m_rules.GetCheckpointText().Assign("c");
  EXPECT_TRUE(m_rules.CanAbortCurrentMission());
  sub->SetSkirmish(true);
  EXPECT_TRUE(m_rules.IsSkirmishMissionActive());
  sub->SetSkirmish(false);
  main->SetPrimary(true);
  // The search goes upward from Sub. Main is primary and ends it, so the skirmish mark on the root
  // above is not reached.
  m_rules.GetRootMission()->SetSkirmish(true);
  EXPECT_FALSE(m_rules.IsSkirmishMissionActive());  // the walk stops at the primary
}

}  // namespace
