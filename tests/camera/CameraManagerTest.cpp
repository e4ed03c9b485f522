/*
 * Checks how the camera manager gives each player a set of cameras, picks the active one and
 * chooses what the view shows. Most tests spawn a player whose controller records the manager's
 * notices, add a set for it, then switch cameras and look at both the set and the notices. The
 * cameras are made from prototypes, which must be loaded before a player is added. Tests of the
 * view also start a session, because that is where the manager finds the local player.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "camera/CameraFixture.h"
#include "camera/CoGameCameraController.h"
#include "support/LogCapture.h"
#include "world/CoControllerAgent.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/PlayerCameraLink.h"
#include "world/sync/SetupData.h"

namespace {

// Counts the camera manager's notices.
class NoticedController : public CoControllerPlayer {
 public:
  void OnCameraAdded(Entity* camera, int kind) override { added.Add({camera, kind}); }
  void OnCameraRemoved(Entity* camera, int kind) override { removed.Add({camera, kind}); }
  void OnActiveCameraChanged(Entity* camera, int kind) override { changed.Add({camera, kind}); }
  struct Notice {
    Entity* camera;
    int kind;
  };
  Array<Notice> added{kMem_Container}, removed{kMem_Container}, changed{kMem_Container};
};

class CameraManagerTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without its
    // prototypes.
    ASSERT_TRUE(LoadCameraPrototypes());
  }
  void TearDown() override {
    // The session is a member of the fixture and must leave the session manager before it is
    // destroyed. Tests that never started it come through here as well.
    SessionManager::Instance().RemoveSession(&m_session);
    CameraTest::TearDown();
  }
  // A player entity with a player controller in world 0, as the rules spawn it.
  Entity* SpawnPlayer(NoticedController** controller = nullptr) {
    Entity* player = Entity::Create(Name("Player"), World(0));
    auto* c = new (kMem_Entity) NoticedController();
    // The controller is attached before any call to AddPlayer, so it hears about the cameras from
    // the first one on.
    player->AddComponent(c);
    if (controller) *controller = c;
    return player;
  }
  void StartSession(Entity* localPlayer) {
    // The rules must list the player for the session to have a local one.
    m_rules.GetPlayers().Add(EntityRef(localPlayer));
    SessionManager::Instance().AddSession(&m_session);
  }
  CameraManager& manager = CameraManager::Instance();
  GameRules m_rules;
  // Declared after m_rules, whose address it takes, so it is built later and destroyed earlier.
  GameSession m_session{&m_rules};
};

TEST_F(CameraManagerTest, ANewSetHasThreeCamerasWithOnlyTheChaseOn) {
  NoticedController* controller = nullptr;
  Entity* player = SpawnPlayer(&controller);
  // The options are invert X, invert Y, rotation and movement sensitivity. Four different values
  // let the checks below catch any two that get swapped.
  PlayerCameraSet* set = manager.AddPlayer(player, true, false, 0.5f, 3.0f);
  ASSERT_NE(set, nullptr);
  EXPECT_NE(set->GetCamera(kCAMERA_Chase), nullptr);
  EXPECT_NE(set->GetCamera(kCAMERA_KillShot), nullptr);
  EXPECT_NE(set->GetCamera(kCAMERA_Scripted), nullptr);
  EXPECT_EQ(set->GetCamera(kCAMERA_Custom), nullptr);
  EXPECT_EQ(set->GetActiveKind(), kCAMERA_Chase);
  EXPECT_EQ(manager.GetActiveCamera(player), set->GetCamera(kCAMERA_Chase));
  // One notice for each camera, in the order of the kinds, 0 to 2. The custom kind gets neither a
  // camera nor a notice.
  ASSERT_EQ(controller->added.Count(), 3u);
  for (int kind = 0; kind < 3; ++kind) {
    EXPECT_EQ(controller->added[uint32_t(kind)].kind, kind);
    EXPECT_EQ(controller->added[uint32_t(kind)].camera, set->GetCamera(kind));
    Entity* camera = set->GetCamera(kind);
    // Presentation: every machine has its own.
    EXPECT_TRUE(camera->IsLocalOnly());
    // The cameras live in the player's own world.
    EXPECT_EQ(camera->GetWorld(), World(0));
    EXPECT_EQ(manager.FindPlayerOfCamera(camera), player);
  }
  CoCameraController* chase = CameraManager::FindController(set->GetCamera(kCAMERA_Chase));
  EXPECT_TRUE(chase->m_invertX);
  EXPECT_FALSE(chase->m_invertY);
  EXPECT_FLOAT_EQ(chase->m_rotationSensitivity, 0.5f);
  EXPECT_FLOAT_EQ(chase->m_movementSensitivity, 3.0f);
  EXPECT_EQ(manager.FindPlayerCameras(nullptr), nullptr);
  EXPECT_EQ(manager.FindPlayerOfCamera(nullptr), nullptr);
}

// What the rules call, as the camera library wires it: the level's script
// camera, a set per spawned player with its options (1, 1, no inversion when it
// has none), and every set gone at level end.
TEST_F(CameraManagerTest, TheRulesHooksGiveTheLevelAndItsPlayersTheirCameras) {
  PlayerCameraHooks::LevelBegan();
  Entity* script = manager.GetScriptCamera();
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->IsLocalOnly());

  // Sets one inversion and leaves the other at its default, with two different sensitivities, so a
  // mixed-up field shows in the first case.
  PlayerOptions options;
  options.invertCameraY = 1;
  options.cameraRotationSensitivity = 4.0f;
  options.cameraMoveSensitivity = 2.0f;
  struct Case {
    const PlayerOptions* options;
    bool invertX, invertY;
    float rotation, movement;
  } cases[] = {{&options, false, true, 4.0f, 2.0f}, {nullptr, false, false, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    Entity* player = SpawnPlayer();
    PlayerCameraHooks::PlayerSpawned(player, c.options);
    PlayerCameraSet* set = manager.FindPlayerCameras(player);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetActiveKind(), kCAMERA_Chase);
    CoCameraController* chase = CameraManager::FindController(set->GetCamera(kCAMERA_Chase));
    ASSERT_NE(chase, nullptr);
    EXPECT_EQ(chase->m_invertX, c.invertX);
    EXPECT_EQ(chase->m_invertY, c.invertY);
    EXPECT_FLOAT_EQ(chase->m_rotationSensitivity, c.rotation);
    EXPECT_FLOAT_EQ(chase->m_movementSensitivity, c.movement);
  }
  PlayerCameraHooks::PlayerSpawned(nullptr, &options);  // no player: nothing
  // Two sets for the two cases: the call without a player added none.
  EXPECT_EQ(manager.GetSetCount(), 2u);

  PlayerCameraHooks::LevelEnding();
  EXPECT_EQ(manager.GetSetCount(), 0u);
}

TEST_F(CameraManagerTest, TheHighestEnabledKindIsActive) {
  NoticedController* controller = nullptr;
  Entity* player = SpawnPlayer(&controller);
  PlayerCameraSet* set = manager.AddPlayer(player, false, false, 1.0f, 2.0f);
  Entity* killShot = manager.EnableKillShotCamera(player);
  EXPECT_EQ(killShot, set->GetCamera(kCAMERA_KillShot));
  EXPECT_EQ(set->GetActiveKind(), kCAMERA_KillShot);
  // A notice is sent when the kill-shot camera takes over from the chase camera or gives back to
  // it. Changes that involve the scripted camera send none, so the count stays at 1 until the end
  // of the test.
  ASSERT_EQ(controller->changed.Count(), 1u);  // from the chase camera: told once
  EXPECT_EQ(controller->changed[0].kind, kCAMERA_KillShot);
  manager.EnableKillShotCamera(player);  // already on: not from the chase camera
  EXPECT_EQ(controller->changed.Count(), 1u);

  manager.EnableCamera(player, kCAMERA_Scripted, true);
  EXPECT_EQ(set->GetActiveKind(), kCAMERA_Scripted);
  manager.DisableKillShotCamera(player);  // the scripted camera stays: no notice
  EXPECT_EQ(controller->changed.Count(), 1u);
  // The kill-shot camera is switched on underneath the scripted one. Nothing changes yet, but it
  // becomes active as soon as the scripted camera goes off.
  manager.EnableKillShotCamera(player);
  manager.EnableCamera(player, kCAMERA_Scripted, false);
  EXPECT_EQ(set->GetActiveKind(), kCAMERA_KillShot);
  manager.DisableKillShotCamera(player);
  EXPECT_EQ(set->GetActiveKind(), kCAMERA_Chase);
  ASSERT_EQ(controller->changed.Count(), 2u);
  EXPECT_EQ(controller->changed[1].kind, kCAMERA_Chase);
  EXPECT_EQ(controller->changed[1].camera, set->GetCamera(kCAMERA_Chase));
}

TEST_F(CameraManagerTest, TheOverrideGivesEveryoneTheScriptCamera) {
  Entity* one = SpawnPlayer();
  Entity* two = SpawnPlayer();
  manager.CreateScriptCamera();
  manager.AddPlayer(one, false, false, 1.0f, 2.0f);
  manager.AddPlayer(two, false, false, 1.0f, 2.0f);
  Array<Entity*> cameras(kMem_Container);
  manager.GetAllActiveCameras(cameras);
  // Without the override, each player adds their own active camera to the list.
  EXPECT_EQ(cameras.Count(), 2u);
  manager.SetOverride(true);
  EXPECT_EQ(manager.GetActiveCamera(one), manager.GetScriptCamera());
  EXPECT_EQ(manager.GetActiveCamera(two), manager.GetScriptCamera());
  cameras.Clear();
  manager.GetAllActiveCameras(cameras);
  // Both players now share one camera, which must be listed once and not once per player;
  // otherwise anything done to all active cameras would happen twice.
  ASSERT_EQ(cameras.Count(), 1u);
  EXPECT_EQ(cameras[0], manager.GetScriptCamera());
  Array<CoCamera*> components(kMem_Container);
  manager.GetAllActiveCameraComponents(components);
  EXPECT_EQ(components.Count(), 1u);

  // Level end: every camera goes, the override with them.
  manager.ClearPlayerCameras();
  EXPECT_FALSE(manager.GetOverride());
  EXPECT_EQ(manager.GetSetCount(), 0u);
  EXPECT_EQ(manager.GetPlayerCamera(one, kCAMERA_Chase), nullptr);
  // Deleting an entity is deferred. The sets are gone at once, but the script camera is checked
  // only after its world has flushed the deleted entities.
  World(0)->FlushDeletedEntities();
  EXPECT_EQ(manager.GetScriptCamera(), nullptr);
}

TEST_F(CameraManagerTest, TheViewCameraIsTheForcedOneThenTheLocalPlayers) {
  Entity* player = SpawnPlayer();
  manager.CreateScriptCamera();
  PlayerCameraSet* set = manager.AddPlayer(player, false, false, 1.0f, 2.0f);
  // The player has a set, but without a session nobody is the local player, so there is no view.
  EXPECT_EQ(manager.GetViewCamera(), nullptr);  // no session
  EXPECT_EQ(manager.GetDebugCamera(), nullptr);
  StartSession(player);
  EXPECT_EQ(manager.GetViewCamera(), set->GetCamera(kCAMERA_Chase));
  EXPECT_EQ(manager.GetDebugCamera(), set->GetCamera(kCAMERA_Chase));
  manager.SetOverride(true);
  EXPECT_EQ(manager.GetViewCamera(), manager.GetScriptCamera());
  // The override changes what is shown, not the set: the local player's chase camera can still be
  // reached.
  EXPECT_EQ(manager.GetViewChaseCamera(), set->GetCamera(kCAMERA_Chase));
  // A camera that belongs to no player, as a tool would use. Being forced, it wins over the
  // override, which in turn wins over the local player's camera.
  Rig tool = MakeRig();
  manager.SetForcedViewCamera(tool.entity);
  EXPECT_EQ(manager.GetViewCamera(), tool.entity);
  // Null lifts the force. The override is still on, so the view falls back to the script camera
  // and not to the chase camera.
  manager.SetForcedViewCamera(nullptr);
  EXPECT_EQ(manager.GetViewCamera(), manager.GetScriptCamera());
}

TEST_F(CameraManagerTest, AMissingPrototypeLeavesItsEntryEmpty) {
  UnloadPrototypes();
  LogCapture log;
  Entity* player = SpawnPlayer();
  // The set is made even when none of its cameras can be. It stays usable with no active kind, and
  // the log names the prototypes that were not found.
  PlayerCameraSet* set = manager.AddPlayer(player, false, false, 1.0f, 2.0f);
  EXPECT_TRUE(log.Contains("\"GameCamera\""));
  EXPECT_TRUE(log.Contains("\"ScriptCamera\""));
  EXPECT_EQ(set->GetActiveKind(), kCAMERA_None);
  EXPECT_EQ(manager.GetActiveCamera(player), nullptr);
  manager.CreateScriptCamera();
  EXPECT_EQ(manager.GetScriptCamera(), nullptr);
}

TEST_F(CameraManagerTest, ViewportsFollowTheWindowButNeverAnEmptyOne) {
  CoCamera::SetBackBufferSize(1024, 768);
  Entity* player = SpawnPlayer();
  manager.CreateScriptCamera();
  PlayerCameraSet* set = manager.AddPlayer(player, false, false, 1.0f, 2.0f);
  // A window without a size, as when it is minimized, must not reach the cameras; they keep 1024 x
  // 768.
  CoCamera::SetBackBufferSize(0, 0);
  CoCamera* chase = CameraManager::FindCamera(set->GetCamera(kCAMERA_Chase));
  EXPECT_EQ(chase->GetViewportWidth(), 1024u);
  // One zero is enough to ignore the whole call: the height stays 768 although 720 was given. The
  // script camera's component is returned all the same.
  CoCamera* script = manager.SetViewportSize(0, 720);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->GetViewportHeight(), 768u);
  EXPECT_EQ(chase->GetViewportHeight(), 768u);
  manager.SetViewportSize(1280, 720);
  EXPECT_EQ(script->GetViewportWidth(), 1280u);
  // The new size also reaches cameras that are not active, so switching to one later does not show
  // an old size.
  EXPECT_EQ(CameraManager::FindCamera(set->GetCamera(kCAMERA_Scripted))->GetViewportHeight(), 720u);
}

TEST_F(CameraManagerTest, AReplacedPlayerTakesItsSetAlong) {
  NoticedController *before = nullptr, *after = nullptr;
  Entity* oldPlayer = SpawnPlayer(&before);
  Entity* newPlayer = SpawnPlayer(&after);
  PlayerCameraSet* set = manager.AddPlayer(oldPlayer, false, false, 1.0f, 2.0f);
  // The same set moves to the new player and no cameras are made again. The old controller is told
  // of three cameras removed, the new one of three added.
  manager.SetPlayerEntity(oldPlayer, newPlayer);
  EXPECT_EQ(before->removed.Count(), 3u);
  EXPECT_EQ(after->added.Count(), 3u);
  EXPECT_EQ(manager.FindPlayerCameras(newPlayer), set);
  EXPECT_EQ(manager.FindPlayerCameras(oldPlayer), nullptr);
  manager.ClearPlayerCameras();
  // By now the set belongs to the new player, so the removal notices go to that controller.
  EXPECT_EQ(after->removed.Count(), 3u);
}

TEST_F(CameraManagerTest, ShakesReachEveryActiveCameraOnce) {
  Entity* one = SpawnPlayer();
  Entity* two = SpawnPlayer();
  PlayerCameraSet* a = manager.AddPlayer(one, false, false, 1.0f, 2.0f);
  PlayerCameraSet* b = manager.AddPlayer(two, false, false, 1.0f, 2.0f);
  // The kill-shot cameras take shakes; the chase cameras' base controller does not.
  manager.EnableKillShotCamera(one);
  manager.EnableKillShotCamera(two);
  CoCameraController* near = CameraManager::FindController(a->GetCamera(kCAMERA_KillShot));
  CoCameraController* far = CameraManager::FindController(b->GetCamera(kCAMERA_KillShot));
  // Puts the second player's camera 100 units from the origin, far outside the range used below.
  CameraManager::FindCamera(b->GetCamera(kCAMERA_KillShot))->SetWorldPosition({0, 0, 100});
  manager.ShakeCameras(Shake(2.0f));
  EXPECT_EQ(near->GetShakeCount(), 1u);
  EXPECT_EQ(far->GetShakeCount(), 1u);
  // A shake with default data is dropped and does not take up a place in the controller's list.
  manager.ShakeCameras(CameraShakeData());  // the default is inert
  EXPECT_EQ(near->GetShakeCount(), 1u);

  CameraShakeData ranged = Shake(2.0f);
  // Full strength up to 5 units, nothing from 15 on. The near camera is 10 away: (15 - 10) / (15 -
  // 5) = 0.5, so a strength of 2 arrives as 1.
  ranged.m_innerOuterRange = {5.0f, 15.0f};
  manager.ShakeCamerasAt({0, 0, 10}, ranged);
  ASSERT_EQ(near->GetShakeCount(), 2u);
  EXPECT_EQ(far->GetShakeCount(), 1u);                        // 90 away
  EXPECT_FLOAT_EQ(near->GetShake(1)->data.m_strength, 1.0f);  // half way: half strength
  EXPECT_FLOAT_EQ(near->GetShake(1)->data.m_duration, 1.0f);  // duration kept
}

TEST_F(CameraManagerTest, ShuttingTheWorldsDownForgetsTheCameras) {
  Entity* player = SpawnPlayer();
  manager.AddPlayer(player, false, false, 1.0f, 2.0f);
  manager.CreateScriptCamera();
  UnloadPrototypes();
  // Shuts down while a set and the script camera still exist; the manager must drop them by
  // itself, since nothing here clears it.
  SimulationManager::Instance().Shutdown();
  // The worlds are made again for the queries below and for TearDown, which shuts them down once
  // more.
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  EXPECT_EQ(manager.GetSetCount(), 0u);
  EXPECT_EQ(manager.GetScriptCamera(), nullptr);
}

TEST_F(CameraManagerTest, TheViewTraceOfAGameCameraNamesThePointItFrames) {
  Entity* player = SpawnPlayer();
  manager.CreateScriptCamera();
  PlayerCameraSet* set = manager.AddPlayer(player, false, false, 1.0f, 1.0f);
  // The trace is about the view camera, which needs a local player.
  StartSession(player);
  auto* game = set->GetCamera(kCAMERA_Chase)->GetComponent<CoGameCameraController>();
  ASSERT_NE(game, nullptr);
  // With three decimals, -0.0001 would print as -0.000. The trace has to write 0.000, so that a
  // tiny change of sign does not make two traces differ.
  game->ActiveFramer().SetTargetPoint({1.25f, -0.0001f, 3.5f}, true);
  char line[256];
  ASSERT_TRUE(manager.FormatViewTrace(7, nullptr, line, sizeof line));
  EXPECT_NE(strstr(line, "camera frame 7 view "), nullptr) << line;
  EXPECT_NE(strstr(line, " kind 0 pos "), nullptr) << line;
  const char* target = strstr(line, " target ");
  ASSERT_NE(target, nullptr) << line;
  // Compares up to the end of the string, so the target must also be the last thing on the line.
  EXPECT_STREQ(target, " target 1.250 0.000 3.500");
  // The script camera frames nothing; a short buffer still ends its text.
  manager.SetOverride(true);
  ASSERT_TRUE(manager.FormatViewTrace(8, nullptr, line, sizeof line));
  EXPECT_EQ(strstr(line, " target "), nullptr) << line;
  manager.SetOverride(false);
  char shortLine[24];
  ASSERT_TRUE(manager.FormatViewTrace(9, nullptr, shortLine, sizeof shortLine));
  // The text is cut to 23 characters plus the terminator, and the call still reports success.
  EXPECT_EQ(strlen(shortLine), sizeof shortLine - 1);
}

}  // namespace
