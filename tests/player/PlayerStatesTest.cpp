// The player's states as damage, death and the machine drive them: the call-out
// to friends, going down at the last health, limbo after death, drinking
// without potions, and re-attaching.
#include <gtest/gtest.h>

#include <vector>

#include "PlayerWorld.h"
#include "camera/CoCameraController.h"
#include "camera/CameraManager.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "combat/CombatMessages.h"
#include "input/PadState.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoInteraction.h"
#include "world/CoPhysicsCharacter.h"
#include "world/GameSession.h"
#include "world/SessionRules.h"
#include "world/sync/SetupData.h"
#include "rules/GameSettings.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "physics/PhysicsHit.h"
#include "world/EntityMessages.h"
#include "world/components/CoPlayerStart.h"
#include "world/stubs/CoBoss.h"
#include "world/stubs/TrelHUD.h"
#include "support/PhysicsBodies.h"

namespace player_test {
namespace {

// Counts the damage call-outs its entity hears.
class CallOutCounter : public Component {
 public:
  void OnMessage(Message* message) override {
    // IsA also accepts types derived from AvatarTookDamage.
    if (message->GetType()->IsA(CachedTypeOf<AvatarTookDamage>())) ++heard;
  }
  int heard = 0;
};

class PlayerStatesTest : public PlayerWorldTest {
 protected:
  // The health is lowered before the notice goes out, so the player's handler already sees the new
  // value.
  void Damage(CoControllerTrelPlayer* p, float amount) {
    CoDamageable* d = p->GetDamageable();
    DamageResult r;
    r.DamageDealt = amount;
    d->SetCurrentHealth(d->GetCurrentHealth() - amount);
    d->NotifyDamaged(&r);
  }
  // The health becomes exactly `health`, the loss reported as the damage.
  void DamageTo(CoControllerTrelPlayer* p, float health) {
    CoDamageable* d = p->GetDamageable();
    DamageResult r;
    // The loss is worked out before the health is set; afterwards the difference would be 0.
    // Setting the health directly also spares thresholds such as 1.00001 the rounding of a
    // subtraction.
    r.DamageDealt = d->GetCurrentHealth() - health;
    d->SetCurrentHealth(health);
    d->NotifyDamaged(&r);
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) World()->Step();
  }
};

TEST_F(PlayerStatesTest, OnlyRealDamageCallsOutAndOnceAnInterval) {
  CoControllerTrelPlayer* p = Player();
  Entity* friendEntity = Prop("Friend", {3.f, 0.f, 0.f}, kTEAM_Player0);
  auto* counter = new (kMem_Entity) CallOutCounter();
  friendEntity->AddComponent(counter);
  // Damage of 1.0 is too small to call out, while 1.5 is enough. No tick runs between the two
  // larger hits, so the second falls inside the interval and the friend hears one call.
  Damage(p, 1.0f);
  EXPECT_EQ(counter->heard, 0);
  Damage(p, 1.5f);
  Damage(p, 1.5f);
  EXPECT_EQ(counter->heard, 1);
}

TEST_F(PlayerStatesTest, TheLastHealthSendsThePlayerDownFromAnyStateAndKeepsItThere) {
  for (const char* from :
       {"CoControllerTrelPlayer::PlayerOnGround", "CoControllerTrelPlayer::PlayerExhausted",
        "CoControllerTrelPlayer::PlayerFalling"}) {
    CoControllerTrelPlayer* p = Player();
    // The state is forced by name, so the move to downed is tried from standing, exhausted and
    // falling alike.
    p->GotoStateNamed(from);
    ASSERT_STREQ(StateOf(p), from);
    CoDamageable* d = p->GetDamageable();
    DamageTo(p, 1.00002f);
    EXPECT_STREQ(StateOf(p), from) << "1.00002 is still standing";
    // The limit includes 1.00001 itself. The two values differ by only 0.00001, so a looser
    // comparison would fail one of the checks.
    DamageTo(p, 1.00001f);
    EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerDowned") << from;
    EXPECT_TRUE(d->GetInvulnerable()) << "downed takes no damage";
    p->GetOwner()->Destroy();
    // Destroy only marks the entity; the flush removes it, so the next round starts with no player
    // left over.
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(PlayerStatesTest, DeathLeavesThePlayerInLimboForGood) {
  CoControllerTrelPlayer* p = Player();
  Message* killed = new (kMem_Object) KilledMessage();
  Message::Deliver(killed, *p->GetOwner());
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerInLimbo");
  // Limbo refuses a plain request to leave, and the three ticks show that the request is not
  // carried out later either.
  p->Goto<CoControllerTrelPlayer::PlayerOnGround>();
  Step(3);
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerInLimbo");
}

TEST_F(PlayerStatesTest, ABoostHolstersTheWeaponUnlessItBoostsWithItDrawn) {
  for (const bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "BoostWithWeaponDrawn" : "holstered");
    CoControllerTrelPlayer* p = Player();
    p->m_boostWithWeaponDrawn = drawn;
    auto* inventory = new (kMem_Entity) CoInventory();
    p->GetOwner()->AddComponent(inventory);
    Entity* axe = Prop("Axe", {0.f, 0.f, 0.f});
    auto* pickup = new (kMem_Entity) CoPickup();
    axe->AddComponent(pickup);
    inventory->SetSlot(kSLOT_Melee, axe);
    inventory->EquipSlot(kSLOT_Melee, false);
    // The weapon must be drawn before the boost, or the holstered case would pass without anything
    // having happened.
    ASSERT_TRUE(pickup->IsDrawn());
    p->Goto<CoControllerTrelPlayer::PlayerBoosting>();
    ASSERT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerBoosting");
    EXPECT_EQ(pickup->IsDrawn(), drawn);
    EXPECT_EQ(inventory->GetCurrentWeaponEntity(), axe) << "holstered, it stays the current one";
    p->GetOwner()->Destroy();
    // The axe is an entity of its own and does not go with its holder, so it is destroyed
    // separately.
    axe->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(PlayerStatesTest, ADrinkWithoutPotionsPlaysNothingAndIdlesBack) {
  CoControllerTrelPlayer* p = Player();
  p->m_potions = 0;
  p->Goto<CoControllerTrelPlayer::PlayerDrinking>();
  // The state is entered even with nothing to drink. With no clip playing, the next tick finds it
  // idle and returns the player to the ground, and the count stays at 0 instead of going negative.
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerDrinking");
  Step();
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
  EXPECT_EQ(p->m_potions, 0);
}

// A session of the game's own kind as far as the player's health reads it: its
// game record keeps a difficulty and its rules hold settings.
class DifficultyGameData : public GameSetupData {
 public:
  // The answer comes from a public field, so the test can change the difficulty between cases
  // without a new session.
  int32_t GetDifficulty() const override { return difficulty; }
  int32_t difficulty = 1;
};
class SettingsRules : public SessionRules {
 public:
  const GameSettings* GetGameSettings() const override { return settings; }
  const GameSettings* settings = nullptr;
};
// Adds nothing to its base; it exists so that the test can register a session manager class of its
// own.
class DifficultySessionManager : public SessionManager {};

TEST_F(PlayerStatesTest, TheDifficultyScalesTheReviveAndThePotionOnlyThroughTheSessionsSettings) {
  // The static makes the registration happen once per process, even when the test is repeated.
  static const bool registered = SessionManager::RegisterClass(
      "DifficultyTestSessionManager",
      []() -> SessionManager* { return new DifficultySessionManager; });
  ASSERT_TRUE(registered);
  GameSettings settings;
  settings.m_playerHealthMultiplier[0] = 2.f;
  settings.m_playerHealthMultiplier[1] = 1.5f;
  settings.m_playerHealthMultiplier[2] = 0.5f;
  settings.m_playerReviveHealthPct[0] = 0.75f;
  settings.m_playerReviveHealthPct[1] = 0.5f;
  settings.m_playerReviveHealthPct[2] = 0.25f;
  SettingsRules rules;
  SetupData setup;
  auto* game = new (kMem_Network) DifficultyGameData;
  setup.game = game;
  GameSession session(&rules);
  session.SetSetupData(&setup);

  CoControllerTrelPlayer* p = Player();
  constexpr int kPotion = CoControllerTrelPlayer::kDifficulty_Potion;
  constexpr int kRevive = CoControllerTrelPlayer::kDifficulty_Revive;
  // This must come before Create: with no manager the multiplier is a neutral 1.
  EXPECT_EQ(p->DifficultyMultiplier(kPotion), 1.f) << "no session manager";

  SessionSetupParams params;
  // The prefix followed by "SessionManager" is the name registered above.
  params.classPrefix = "DifficultyTest";
  SessionManager* manager = SessionManager::Create(params, nullptr);
  ASSERT_NE(manager, nullptr);
  manager->SetDifficultyLookup(1);
  // The lookup word alone is not enough; until a session is added the answer remains 1.
  EXPECT_EQ(p->DifficultyMultiplier(kRevive), 1.f) << "the word set, no session";
  manager->AddSession(&session);
  struct Case {
    uint32_t word;
    int32_t difficulty;
    bool settings;
    float potion, revive;
  };
  // Any word but 0 turns the lookup on, as 7 works like 1. Difficulty 2 then reads the third
  // entries, 0.5 and 0.25. A word of 0, a difficulty outside 0 to 2 (3 or -1) and missing settings
  // each give 1 for both kinds.
  const Case cases[] = {{1, 0, true, 2.f, 0.75f},  {1, 1, true, 1.5f, 0.5f},
                        {7, 2, true, 0.5f, 0.25f}, {0, 2, true, 1.f, 1.f},
                        {1, 3, true, 1.f, 1.f},    {1, -1, true, 1.f, 1.f},
                        {1, 0, false, 1.f, 1.f}};
  for (const Case& c : cases) {
    manager->SetDifficultyLookup(c.word);
    game->difficulty = c.difficulty;
    // Null stands for a session whose rules hold no settings.
    rules.settings = c.settings ? &settings : nullptr;
    EXPECT_EQ(p->DifficultyMultiplier(kPotion), c.potion)
        << "word " << c.word << " difficulty " << c.difficulty;
    EXPECT_EQ(p->DifficultyMultiplier(kRevive), c.revive)
        << "word " << c.word << " difficulty " << c.difficulty;
  }

  // The revive heals the maximum health times the share.
  manager->SetDifficultyLookup(1);
  game->difficulty = 2;
  rules.settings = &settings;
  CoDamageable* d = p->GetDamageable();
  d->SetCurrentHealth(1.f);
  p->Revive();
  // Difficulty 2 gives a share of 0.25, added to the health of 1 the player already had: a maximum
  // of 100 would end at 26.
  EXPECT_FLOAT_EQ(d->GetCurrentHealth(), 1.f + 0.25f * d->GetMaxHealth());
  // The session is a local, so it leaves the manager before it goes out of scope. Destroying the
  // manager then restores the condition the first check relies on.
  manager->RemoveSession(&session);
  SessionManager::Destroy();
}

TEST_F(PlayerStatesTest, ExhaustionEndsWithItsFlagAndReattachingKeepsOneSetOfStates) {
  CoControllerTrelPlayer* p = Player();
  const uint32_t states = p->GetStateMachine()->GetStates().Count();
  // This is an assertion because the loop below indexes kStateNames with the same count.
  ASSERT_EQ(states, CoControllerTrelPlayer::kStateCount);
  for (uint32_t i = 0; i < states; ++i)
    EXPECT_STREQ(p->GetStateMachine()->GetStates()[i]->GetType()->GetName().CStr(),
                 CoControllerTrelPlayer::kStateNames[i])
        << "state " << i + 1;
  // The flag is set by hand to stand for a run that used up the stamina. One tick without a clip
  // ends the exhaustion and clears it.
  p->m_exhaustedByRunning = true;
  p->Goto<CoControllerTrelPlayer::PlayerExhausted>();
  Step();
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
  EXPECT_FALSE(p->m_exhaustedByRunning);
  Entity* e = p->GetOwner();
  // Attaching a second time must not append the states again; the count would double if it did.
  // The machine also comes back in its starting state.
  e->DetachComponent(p);
  e->AddComponent(p);
  EXPECT_EQ(p->GetStateMachine()->GetStates().Count(), states);
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
}

TEST_F(PlayerStatesTest, AFallBelowTheWorldRespawnsAtTheStartButTheGroundAtZeroDoesNot) {
  CoControllerTrelPlayer* p = Player({5.f, 0.f, 5.f});
  Entity* start = Prop("Start", {140.f, 2.f, 120.f}, kTEAM_Player0);
  auto* marker = new (kMem_Entity) CoPlayerStart();
  // The marker carries the player's own team, and its entity's position is where the player must
  // reappear.
  marker->m_team = kTEAM_Player0;
  start->AddComponent(marker);
  Step();
  // A tick at height 0 counts no respawn, so the one counted below comes from the drop to -1.01.
  EXPECT_EQ(p->m_respawns, 0u);
  auto* t = p->GetOwner()->GetComponent<CoTransform>();
  t->SetWorldPosition({5.f, -1.01f, 5.f});
  Step();
  EXPECT_EQ(p->m_respawns, 1u);
  const vec3 at = t->GetWorldPosition();
  EXPECT_EQ(at.x, 140.f);
  EXPECT_EQ(at.y, 2.f);
  EXPECT_EQ(at.z, 120.f);
}

TEST_F(PlayerStatesTest, TheDisplayShowsHealthStaminaPotionsTheIconAndTheBoss) {
  CoControllerTrelPlayer* p = Player();
  p->CreateHUD();
  TrelHUD* hud = p->GetTrelHUD();
  ASSERT_NE(hud, nullptr);
  Entity* boss = Prop("Boss", {20.f, 0.f, 0.f}, kTEAM_Neutral, true);
  boss->AddComponent(new (kMem_Entity) CoBoss());
  // 49.6 shows as 50, and the player's 66.6 below as 67: the percentages are rounded, not cut off.
  boss->GetComponent<CoDamageable>()->SetCurrentHealth(49.6f);
  DamageTo(p, 66.6f);
  p->m_potions = 2;
  p->m_spawnChoice = 2;
  // The display is filled during the tick, so all the values have to be in place before it.
  Step();
  EXPECT_EQ(hud->m_healthPercent, 67);
  EXPECT_EQ(hud->m_bossHealthPercent, 50);
  EXPECT_EQ(hud->m_potions, 2);
  EXPECT_EQ(hud->m_weaponIcon, 5);
  EXPECT_FLOAT_EQ(hud->m_stamina, p->m_stamina);
  EXPECT_GT(hud->m_updates, 0u);
}

// A player on a physics character (no physics world: its states are set by hand).
class PlayerBodyTest : public PlayerStatesTest {
 protected:
  // The character, team and health are added before the controller, so they are already on the
  // entity when it attaches. `body` points to the latest player's character, and a second call
  // replaces it.
  CoControllerTrelPlayer* BodyPlayer() {
    Entity* e = Entity::Create(Name("Body"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    body = new (kMem_Entity) CoPhysicsCharacter();
    // The starting state has to be named before the component is added.
    body->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
    e->AddComponent(body);
    e->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
    e->AddComponent(new (kMem_Entity) CoDamageable());
    auto* p = new (kMem_Entity) CoControllerTrelPlayer();
    e->AddComponent(p);
    return p;
  }
  // The body changes state and tells its entity, as a physics step does.
  void Physics(const char* state) {
    // The state changes before the message goes out, because the player chooses its own state from
    // what the body reports.
    body->GotoState(Name(state));
    Message* changed = new (kMem_Object) PhysicsStateChanged();
    Message::Deliver(changed, *body->GetOwner());
  }
  CoPhysicsCharacter* body = nullptr;
};

TEST_F(PlayerBodyTest, ThePhysicsStateChoosesThePlayersState) {
  CoControllerTrelPlayer* p = BodyPlayer();
  // One player runs through the rows in order, so each row starts from the state the last one
  // left. After the knockdown, the in-air row has to bring it back to the ground state.
  struct Case {
    const char* physics;
    const char* player;
  } cases[] = {
      {"CoPhysicsCharacter::PhysFalling", "CoControllerTrelPlayer::PlayerFalling"},
      {"CoPhysicsCharacter::PhysOnGround", "CoControllerTrelPlayer::PlayerOnGround"},
      {"CoPhysicsCharacter::PhysKnockedDown", "CoControllerTrelPlayer::PlayerKnockedDown"},
      {"CoPhysicsCharacter::PhysInAir", "CoControllerTrelPlayer::PlayerOnGround"},
      {"CoPhysicsCharacter::PhysSliding", "CoControllerTrelPlayer::PlayerOnGround"},
      {"CoPhysicsCharacter::PhysStatic", "CoControllerTrelPlayer::PlayerDoNothing"},
      {"CoPhysicsCharacter::PhysRootOnly", "CoControllerTrelPlayer::PlayerDoNothing"},
  };
  for (const Case& c : cases) {
    body->GotoState(Name(c.physics));
    // The player is synced by a direct call; changing the body's state here sends no message.
    p->SyncStateWithPhysics();
    EXPECT_STREQ(StateOf(p), c.player) << c.physics;
  }
}

TEST_F(PlayerBodyTest, ALandingRumblesOnlyAfterHalfASecondOfFalling) {
  CoControllerTrelPlayer* p = BodyPlayer();
  for (float fallen : {0.5f, 0.51f}) {
    Physics("CoPhysicsCharacter::PhysFalling");
    ASSERT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerFalling");
    // The time fallen is written straight into the state, which tests the limit exactly and needs
    // no ticks.
    static_cast<CoControllerTrelPlayer::PlayerFalling*>(p->CurrentState())->m_time = fallen;
    const uint32_t before = p->m_rumbles;
    Physics("CoPhysicsCharacter::PhysOnGround");
    EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
    // The limit is exclusive: 0.5 gives no rumble and 0.51 gives one. The counter runs on from
    // round to round, so only the difference is compared.
    EXPECT_EQ(p->m_rumbles - before, fallen > 0.5f ? 1u : 0u) << fallen;
  }
  // A fall to death rumbles on landing whatever its length.
  Physics("CoPhysicsCharacter::PhysFalling");
  p->Goto<CoControllerTrelPlayer::PlayerFallingToDeath>();
  const uint32_t before = p->m_rumbles;
  Physics("CoPhysicsCharacter::PhysOnGround");
  EXPECT_EQ(p->m_rumbles - before, 1u);
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
}

TEST_F(PlayerBodyTest, AnImpactReflexHoldsThePlayerUntilItEnds) {
  CoControllerTrelPlayer* p = BodyPlayer();
  p->BeginImpactReflex(1.f, false, false);
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerImpacted");
  EXPECT_TRUE(p->IsInImpactReflex());
  // The body is knocked down while the reflex still holds the player. When the reflex ends, the
  // player takes its state from the body, not the state it had before the impact.
  body->GotoState(Name("CoPhysicsCharacter::PhysKnockedDown"));
  p->EndImpactReflex();
  EXPECT_FALSE(p->IsInImpactReflex());
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerKnockedDown");
  // A death in any of the falls goes to limbo at once.
  Physics("CoPhysicsCharacter::PhysFalling");
  Message* killed = new (kMem_Object) KilledMessage();
  Message::Deliver(killed, *p->GetOwner());
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerInLimbo");
}

TEST_F(PlayerBodyTest, MoreThanThirtyMetresAboveTheGroundIsAFallToDeath) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  // The box is 1 high each way from a centre at -1, so its top lies at about 0. The mass of 0
  // makes it static.
  physics::PhysicsBody* ground =
      physicsWorld->CreateBody(new btBoxShape(btVector3(50.f, 1.f, 50.f)), 0.f,
                               Transform{{0, -1, 0}, {0, 0, 0, 1}}, kLAYER_Fixed, -1);
  Step();  // the ground joins the world's queries
  // The ground's top as the queries find it, a hair off 0.
  physics::PhysicsHit hit;
  ASSERT_EQ(physicsWorld->RayCast(kQUERY_Static, {0.f, 50.f, 0.f}, {0.f, -50.f, 0.f}, &hit, 1), 1);
  const float top = hit.point.y;
  // The heights are added to the measured top, so 30 lies exactly on the limit and still counts as
  // an ordinary fall; 30.01 does not.
  for (float height : {30.0f, 30.01f}) {
    CoControllerTrelPlayer* p = BodyPlayer();
    // The fly ability must go first, since a player allowed to fly is not sent into a fall to
    // death.
    p->m_enabledAbilities &= ~uint32_t(kPA_Fly);
    body->SetWorldPosition({0.f, top + height, 0.f});
    // Adding and then subtracting the top could lose bits. Unless the height comes back exactly,
    // the test at the limit would prove nothing.
    ASSERT_EQ(body->GetWorldPosition().y - top, height);
    body->GotoState(Name("CoPhysicsCharacter::PhysFalling"));
    p->Goto<CoControllerTrelPlayer::PlayerFalling>();
    // Only the state is updated, not the world, so the body is still at its set height when the
    // distance is measured.
    p->CurrentState()->Update(1.f / 30.f);
    EXPECT_STREQ(StateOf(p), height > 30.f ? "CoControllerTrelPlayer::PlayerFallingToDeath"
                                           : "CoControllerTrelPlayer::PlayerFalling")
        << height;
    p->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  // Allowed to fly: never.
  CoControllerTrelPlayer* p = BodyPlayer();
  // 80 is well past the limit, so the ability is the one thing that keeps this fall ordinary.
  body->SetWorldPosition({0.f, 80.f, 0.f});
  body->GotoState(Name("CoPhysicsCharacter::PhysFalling"));
  p->Goto<CoControllerTrelPlayer::PlayerFalling>();
  p->CurrentState()->Update(1.f / 30.f);
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerFalling");
  physicsWorld->DestroyBody(ground);
}

// Counts the uses its entity hears.
class UseCounter : public Component {
 public:
  void OnMessage(Message* message) override {
    // Also counts messages of types derived from InteractionMessage.
    if (message->GetType()->IsA(CachedTypeOf<InteractionMessage>())) ++uses;
  }
  int uses = 0;
};

// A hero with the run button on LB and the move stick 0, fed pads by hand.
class PlayerThresholdsTest : public PlayerStatesTest {
 protected:
  void SetUp() override {
    PlayerStatesTest::SetUp();
    // SetUp runs for every test, but the static makes the manager once and keeps it for the whole
    // process.
    static Rs_InstanceMgr* manager = new Rs_InstanceMgr;  // names resolve through it
    (void)manager;
    config.m_stickInputs[kSI_Move] = 0;
    config.m_buttonInputs[kBI_Run] = BUTTON_ShoulderLeft;
    p = Player();
    // The player holds a pointer to the fixture's config, so a button a test binds later takes
    // effect at once.
    p->m_controlsOverride = &config;
  }
  // One tick's pad: the run button held or not and the move stick's y byte (up).
  void Pad(bool run, int8_t up) {
    // Starting from an empty pad keeps buttons of the tick before from staying down.
    input.pad = PadState();
    input.pad.buttons[BUTTON_ShoulderLeft] = run ? 255 : 0;
    input.pad.axes[1] = int8_t(-up);
    // Update runs after the bytes are written and before the state sees them. Presses are found
    // from one call to the next, so each call counts as a tick.
    input.Update(1.f / 30.f);
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
  }
  ControllerConfig config;
  InputState input;
  CoControllerTrelPlayer* p = nullptr;
};

// The sticks its camera was handed, tick by tick.
class StickRecordingController : public CoCameraController {
 public:
  // The input is stored and not applied, so the camera stays put and the test can count the ticks
  // that reached it.
  void ApplyPlayerInput(const CameraPlayerInput& input) override { heard.push_back(input); }
  std::vector<CameraPlayerInput> heard;
};

TEST_F(PlayerThresholdsTest, ThePadReachesTheActiveCameraOnlyWhileTheStateAllowsIt) {
  Entity* camera = Prop("Camera", {0.f, 2.f, -4.f});
  auto* controller = new (kMem_Entity) StickRecordingController();
  camera->AddComponent(controller);
  CameraManager::Instance().SetScriptCamera(camera);
  CameraManager::Instance().SetOverride(true);  // the player's active camera is that one
  // Like Pad, but it moves the right stick as well.
  auto pad = [&](int8_t rightX) {
    input.pad = PadState();
    input.pad.axes[2] = rightX;
    input.pad.axes[1] = -127;  // the left stick up, as the pad byte holds it
    input.Update(1.f / 30.f);
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
  };
  pad(127);
  // An assertion, as the next lines read the first entry.
  ASSERT_EQ(controller->heard.size(), 1u);
  EXPECT_FLOAT_EQ(controller->heard[0].rightX, 1.f);
  // The camera gets the left stick with the pad's own sign, so up is -1 here, while Stick gives
  // the player 1 for the same byte.
  EXPECT_FLOAT_EQ(controller->heard[0].leftY, -1.f);
  p->m_cameraControl = false;
  pad(-127);
  // The first gate is opened again so that the ability alone blocks the next pad.
  p->m_cameraControl = true;
  p->m_enabledAbilities &= ~uint32_t(kPA_Camera);
  pad(-127);
  EXPECT_EQ(controller->heard.size(), 1u) << "camera control off, or the ability gated";
  // The camera manager outlives the test, so the override and the pointer to this camera must not
  // stay behind.
  CameraManager::Instance().SetOverride(false);
  CameraManager::Instance().SetScriptCamera(nullptr);
}

TEST_F(PlayerThresholdsTest, RunningNeedsFiveStamina) {
  // The stick is at rest, so the run flag depends on the button and the stamina alone: 4.99
  // refuses and 5 itself allows.
  p->m_stamina = 4.99f;
  Pad(true, 0);
  EXPECT_FALSE(p->m_running);
  p->m_stamina = 5.0f;
  Pad(true, 0);
  EXPECT_TRUE(p->m_running);
  Pad(false, 0);
  EXPECT_FALSE(p->m_running);
}

TEST_F(PlayerThresholdsTest, AThreeQuarterStickIsNotFastAndStaminaRecovers) {
  p->m_stamina = 50.f;
  Pad(true, 0);
  ASSERT_TRUE(p->m_running);
  // 95 / 127 is 0.748, just under three quarters. The run flag is set, but the tick counts as slow
  // and gives stamina back.
  Pad(true, 95);  // 0.748
  Step();
  EXPECT_GT(p->m_stamina, 50.f);
  // 96 / 127 is 0.756, so this tick costs stamina. It must cost more than the tick before gave
  // back, since the result has to fall below 50.
  Pad(true, 96);  // 0.756
  Step();
  EXPECT_LT(p->m_stamina, 50.f);
}

TEST_F(PlayerThresholdsTest, UseHelpsADownedPartnerCloserThanThreeWhileALivingBossStands) {
  config.m_buttonInputs[kBI_Use] = BUTTON_Y;
  struct Case {
    float distance;
    bool boss;
    float bossHealth;
    bool helps;
  };
  // The distance must be less than 3, so 3.0 itself fails. A boss at a health of 1 no longer
  // counts as living, and without a boss there is no help at any distance.
  const Case cases[] = {{2.99f, true, 500.f, true},
                        {3.0f, true, 500.f, false},
                        {1.f, true, 1.0f, false},
                        {1.f, false, 0.f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "distance " << c.distance << " boss " << c.boss << " " << c.bossHealth);
    CoControllerTrelPlayer* partner = Player({c.distance, 0.f, 0.f});
    // The partner goes down through damage, as in play, so its health and state agree.
    DamageTo(partner, CoControllerTrelPlayer::kDownedHealth);
    ASSERT_STREQ(StateOf(partner), "CoControllerTrelPlayer::PlayerDowned");
    Entity* boss = nullptr;
    if (c.boss) {
      boss = Prop("Boss", {10.f, 0.f, 10.f}, kTEAM_Neutral, true);
      boss->AddComponent(new (kMem_Entity) CoBoss());
      boss->GetComponent<CoDamageable>()->SetCurrentHealth(c.bossHealth);
    }
    // A tick with the button up comes first, so that the second one is a fresh press in every
    // case.
    for (const bool down : {false, true}) {
      input.pad = PadState();
      input.pad.buttons[BUTTON_Y] = down ? 255 : 0;
      input.Update(1.f / 30.f);
      if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
        state->OnPadInput(input);
    }
    EXPECT_EQ(p->IsInState("CoControllerTrelPlayer::PlayerHelping"), c.helps);
    EXPECT_EQ(p->m_helpingPartner.Get() == partner->GetOwner(), c.helps);
    // The player lets go of the partner and returns to the ground before the partner is destroyed,
    // so the next case starts free.
    p->m_helpingPartner = EntityRef();
    p->Goto<CoControllerTrelPlayer::PlayerOnGround>();
    partner->GetOwner()->Destroy();
    if (boss) boss->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

TEST_F(PlayerThresholdsTest, TheTiredPointItselfIsNotTired) {
  // A tick gives back 1/30, so the check sees 25 here and 24.9 in the second half. Only a value
  // below 25 is tired.
  p->m_stamina = 25.f - 1.f / 30.f;  // the tick's recovery brings it to 25
  Step();
  EXPECT_FALSE(p->m_tired);
  p->m_stamina = 24.9f - 1.f / 30.f;
  Step();
  EXPECT_TRUE(p->m_tired);
}

TEST_F(PlayerThresholdsTest, RunningDryExhaustsAndTheHeldButtonDoesNotRunAgain) {
  p->m_stamina = 5.f;
  Pad(true, 127);
  ASSERT_TRUE(p->m_running);
  // The tick's cost takes this to 0, which ends the run, sets the flag and changes the state all
  // in one step.
  p->m_stamina = 0.1f;  // less than a tick's running costs
  Step();
  EXPECT_FALSE(p->m_running);
  EXPECT_TRUE(p->m_exhaustedByRunning);
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerExhausted");
  Step();  // no clip: idle at once, back on the ground
  // The flag is raised again by hand because leaving the exhaustion cleared it. With 50 stamina
  // there is plenty to run on, so only the button held since then can refuse.
  p->m_exhaustedByRunning = true;
  p->m_stamina = 50.f;
  Pad(true, 127);
  EXPECT_FALSE(p->m_running) << "still held since the exhaustion";
  // One tick with the button up clears the block, and the next press runs.
  Pad(false, 127);
  Pad(true, 127);
  EXPECT_TRUE(p->m_running);
}

TEST_F(PlayerThresholdsTest, AUseStartsOneInteractionUntilTheButtonIsLeftAlone) {
  config.m_buttonInputs[kBI_Use] = BUTTON_Y;
  Entity* lever = Prop("Lever", {0.f, 0.f, 2.f}, kTEAM_Player0);  // a friend may be used
  lever->AddComponent(new (kMem_Entity) CoInteraction());
  auto* counter = new (kMem_Entity) UseCounter();
  lever->AddComponent(counter);
  // Feeds one tick with the use button up or down; the player's state gets it directly, without a
  // world step.
  auto use = [&](bool held) {
    input.pad = PadState();
    input.pad.buttons[BUTTON_Y] = held ? 255 : 0;
    input.Update(1.f / 30.f);
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
  };
  // Nothing listed: a press does nothing.
  use(true);
  use(false);
  use(false);
  EXPECT_EQ(counter->uses, 0);
  // The lever stands 2 away, inside the range of 5 it is listed with.
  p->m_interactionCandidates.Add(TargetCandidate{EntityRef(lever), 5.f});
  use(true);
  EXPECT_EQ(counter->uses, 1);
  EXPECT_TRUE(p->m_useConsumed);
  use(false);  // released, and pressed again before an idle tick: still consumed
  use(true);
  EXPECT_EQ(counter->uses, 1);
  // The first tick is the release itself and the second is the one that finds the button idle, so
  // two are needed before the flag clears.
  use(false);
  use(false);  // left alone: the flag clears
  EXPECT_FALSE(p->m_useConsumed);
  use(true);
  EXPECT_EQ(counter->uses, 2);
  // Out of its range: not picked.
  p->m_interactionCandidates[0].range = 1.f;
  use(false);
  use(false);
  use(true);
  EXPECT_EQ(counter->uses, 2);
}

// An interactible body inside the player's region is used without a script
// listing it; one beyond the co-op distance is in the region but not picked.
TEST_F(PlayerThresholdsTest, TheRegionsInteractiblesAreCandidatesAtTheCoOpDistance) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  config.m_buttonInputs[kBI_Use] = BUTTON_Y;
  auto lever = [&](const char* name, vec3 at) {
    Entity* e = Entity::Create(Name(name), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    // A mass of 0 makes the box static, so it stays where the test puts it.
    CoPhysicsRigidBody* body = test_bodies::Box(vec3{0.25f, 0.25f, 0.25f}, 0.f, at);
    // The layer is what makes the body an interactible one for the region, and it is set before
    // the body joins the entity.
    body->SetCollisionLayer(kLAYER_Interactible);
    e->AddComponent(body);
    e->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
    e->AddComponent(new (kMem_Entity) CoInteraction());
    auto* counter = new (kMem_Entity) UseCounter();
    e->AddComponent(counter);
    return counter;
  };
  ASSERT_NE(p->GetRegionListener(), nullptr);
  p->m_coOpDistance = 5.f;  // the region (made at 35) still holds the far one
  // 8 is beyond the distance of 5 but inside the region's 35, so only the distance check can keep
  // this lever from being used.
  UseCounter* far = lever("Far", {0.f, 0.f, 8.f});
  // The region learns of a new body during a step, so each lever gets one before the button is
  // pressed.
  Step();
  auto use = [&](bool held) {
    input.pad = PadState();
    input.pad.buttons[BUTTON_Y] = held ? 255 : 0;
    input.Update(1.f / 30.f);
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
  };
  use(true);
  EXPECT_EQ(far->uses, 0);
  // A release and an idle tick make the next press count as new.
  use(false);
  use(false);
  UseCounter* near = lever("Near", {0.f, 0.f, 2.f});
  Step();
  use(true);
  EXPECT_EQ(near->uses, 1);
  EXPECT_EQ(far->uses, 0);
  // The near lever was found through the region alone: the list that scripts fill is still empty.
  EXPECT_EQ(p->m_interactionCandidates.Count(), 0u);
}

}  // namespace
}  // namespace player_test
