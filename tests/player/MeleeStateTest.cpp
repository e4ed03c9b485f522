// The melee states on a small axe graph: Root -> A1 -> P1 -> A2 -> P2 -> A3 ->
// Root, a charged A1C from Root and a roll on the evade button. Presses inside
// the combo window chain the moves, a late one does not, a held button charges
// at exactly the charge time, a roll costs the evade's stamina and swings
// nothing, and without a melee weapon the ground state stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComboWorld.h"
#include "combat/CombatMessages.h"
#include "combat/stubs/CoVoice.h"
#include "input/PadState.h"
#include "physics/PhysicsWorld.h"
#include "world/CoPhysicsCharacter.h"
#include "player/combo/ComboAnimAction.h"
#include "world/stubs/ControllerConfig.h"

namespace player_test {
namespace {

// Counts the melee attacks its entity hears announced, and the combos it hears finished.
class AnnounceCounter : public Component {
 public:
  // Uses IsA, so messages of derived types are counted as well. The source kept is that of the
  // latest finished combo.
  void OnMessage(Message* message) override {
    if (message->GetType()->IsA(CachedTypeOf<DoingMeleeAttackMessage>())) ++heard;
    if (message->GetType()->IsA(CachedTypeOf<AvatarCompletedMeleeComboMsg>())) {
      ++cheered;
      source = message->GetSource();
    }
  }
  int heard = 0;
  int cheered = 0;
  RTTIObject* source = nullptr;
};

// The points are fractions of the clip. The four moves share this text, so their timing is
// identical and the tests tell them apart by record name alone.
const char kMove[] =
    "Animation=@Clip1;ComboWindow=<0.2,0.8>;TransitionPoint=0.6;BreakoutPoint=0.9;"
    "HotWeapons=[HotWeapon{DamageWindow=<0.3,0.5>;}];";
// Leaves out kDIRECTION_None, which the evasion in Root lists explicitly so that a roll can start
// with the stick at rest.
const char kAll[] =
    "Directions=[kDIRECTION_Forward,kDIRECTION_Backward,kDIRECTION_Left,"
    "kDIRECTION_Right];";

class MeleeStateTest : public ComboWorldTest {
 protected:
  void SetUp() override {
    ComboWorldTest::SetUp();
    for (const char* a : {"A1", "A2", "A3", "A1C"})
      InstallAnim(a, std::string("ComboAnim{") + kMove + "}");
    // Root offers a plain and a charged move for the same directions, both ending in P1. The
    // evasion borrows the A3 record, so a roll appears as "A3" in the recorded moves, but without
    // the final-move flag.
    InstallPose("Root", std::string("ComboPose{Transitions=[") +
                            "ComboMove{ComboAnimation=@A1;EndPose=@P1;" + kAll + "}," +
                            "ComboMove{ComboAnimation=@A1C;EndPose=@P1;Charged=true;" + kAll +
                            "}];EvasionTransitions=[ComboMove{ComboAnimation=@A3;EndPose=@Root;"
                            "Directions=[kDIRECTION_Forward,kDIRECTION_None];}];}");
    InstallPose("P1", std::string("ComboPose{Transitions=[ComboMove{ComboAnimation=@A2;"
                                  "EndPose=@P2;") +
                          kAll + "}];}");
    // The final flag and the success line sit on the transition out of P2, not on the A3
    // animation, so playing A3 as a roll finishes no combo.
    InstallPose("P2", std::string("ComboPose{Transitions=[ComboMove{ComboAnimation=@A3;"
                                  "EndPose=@Root;FinalMove=true;PlayMeleeComboSuccessVO=true;") +
                          kAll + "}];}");
    Entity* hero = Fighter("Hero", {0.f, 0.f, 0.f});
    // The base pose is where combos start. It is set before the controller joins the entity.
    weapon->basePose = Ref<ComboPose>("Root");
    p = new (kMem_Entity) CoControllerTrelPlayer();
    hero->AddComponent(p);
    config.m_stickInputs[kSI_Move] = 0;
    config.m_buttonInputs[kBI_PrimaryMeleeAttack] = BUTTON_X;
    config.m_buttonInputs[kBI_Evade] = BUTTON_A;
    // The controller keeps a pointer to this config, so a test can remap a button later by
    // changing the member.
    p->m_controlsOverride = &config;
  }
  // One tick: the buttons held this tick, the input handled, the world stepped.
  void Tick(std::initializer_list<int> held = {}) {
    // Starts from an empty pad, so a button missing from `held` counts as let go. The InputState
    // itself is kept from tick to tick.
    input.pad = PadState();
    for (int b : held) input.pad.buttons[b] = 255;
    input.Update(1.f / 30.f);
    // Input reaches the current state before the world steps, so a press acts within the same
    // tick, and Note then sees the move it started.
    if (auto* state = dynamic_cast<CoController::BaseState*>(p->CurrentState()))
      state->OnPadInput(input);
    World()->Step();
    Note();
  }
  // The move started this tick, by its record's name.
  void Note() {
    auto* melee = dynamic_cast<CoControllerTrelPlayer::PlayerMeleeAttack*>(p->CurrentState());
    ComboAnimAction* running = melee ? melee->RunningCombo() : nullptr;
    // A move runs for many ticks but is recorded once, when the running action differs from the
    // last one seen.
    if (running && running != last) {
      last = running;
      const char* name = rs_ref::GetShortName(running->GetRecordRef().GetHandle());
      moves.push_back(name ? name : "?");
      // Read at the end of the tick in which the move starts, so the cost is already taken: 100
      // becomes 90 for the first move.
      stamina.push_back(p->m_stamina);
    }
  }
  // A body with a team and a counter of what it hears.
  AnnounceCounter* Listener(vec3 at, TeamType team, FactionType faction = kFT_Neutral) {
    Entity* e = Entity::Create(Name("Dummy"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    e->AddComponent(body);
    // Placed once the body is on its entity. The hero stands at the origin, so the z values given
    // by the tests are distances from it.
    body->SetWorldPosition(at);
    auto* t = new (kMem_Entity) CoTeam(team);
    t->SetFaction(faction);
    e->AddComponent(t);
    auto* counter = new (kMem_Entity) AnnounceCounter();
    e->AddComponent(counter);
    return counter;
  }
  // The three presses inside the windows: A1, A2 and the finishing A3.
  void Combo() {
    for (int tick = 0; tick < 120; ++tick) {
      // The presses are 18 ticks apart, 0.6 s at 30 ticks a second. On a one-second clip that is
      // 0.6 of the move, inside the window of 0.2 to 0.8.
      const bool press = tick == 10 || tick == 28 || tick == 46;
      Tick(press ? std::initializer_list<int>{BUTTON_X} : std::initializer_list<int>{});
    }
  }
  CoControllerTrelPlayer* p = nullptr;
  ControllerConfig config;
  InputState input;
  // Used for comparison only and never dereferenced, since the action it points to may already be
  // gone.
  ComboAnimAction* last = nullptr;
  std::vector<std::string> moves;
  std::vector<float> stamina;
};

TEST_F(MeleeStateTest, ThreePressesInTheWindowsChainTheThreeMoves) {
  std::vector<std::string> opens;
  for (int tick = 0; tick < 120; ++tick) {
    const bool press = tick == 10 || tick == 28 || tick == 46;
    Tick(press ? std::initializer_list<int>{BUTTON_X} : std::initializer_list<int>{});
  }
  EXPECT_EQ(moves, (std::vector<std::string>{"A1", "A2", "A3"}));
  // Ten for each move, with nothing recovered between them.
  EXPECT_EQ(stamina, (std::vector<float>{90.f, 80.f, 70.f}));
  int open = 0, close = 0;
  for (const std::string& c : weapon->calls) {
    // rfind with position 0 tests for a prefix, so "open" and "open final" both count as opening
    // the damage window.
    open += c.rfind("open", 0) == 0;
    close += c == "close";
  }
  EXPECT_EQ(open, 3);
  EXPECT_EQ(close, 3);
  // The last call must not be an opening; together with the equal counts this shows that the final
  // move's window was closed too.
  EXPECT_EQ(weapon->calls.back().find("open final"), std::string::npos);
  bool final = false;
  for (const std::string& c : weapon->calls) final = final || c == "open final";
  EXPECT_TRUE(final) << "A3 is the final move";
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
}

TEST_F(MeleeStateTest, APressAfterTheWindowStartsNothing) {
  for (int tick = 0; tick < 80; ++tick) {
    // At 35 A1 is 0.83 through: past its window (0.8), short of its breakout (0.9).
    const bool press = tick == 10 || tick == 35;
    // The second press comes 25 ticks after the first: 25 / 30 = 0.83. It is neither buffered for
    // the end of A1 nor taken as a new start from Root.
    Tick(press ? std::initializer_list<int>{BUTTON_X} : std::initializer_list<int>{});
  }
  EXPECT_EQ(moves, (std::vector<std::string>{"A1"}));
}

TEST_F(MeleeStateTest, HeldForTheChargeTimeTheChargedMoveTakesOver) {
  // 0.3 s of holding at 30 ticks a second is nine ticks after the press.
  for (int tick = 0; tick < 60; ++tick)
    Tick(tick >= 10 && tick < 30 ? std::initializer_list<int>{BUTTON_X}
                                 : std::initializer_list<int>{});
  ASSERT_GE(moves.size(), 2u);
  // The plain move starts on the press itself without waiting to see whether the button stays
  // down; the charged one replaces it once the hold is long enough. The button is held for 20
  // ticks, about 0.67 s, well past the 0.3 s needed.
  EXPECT_EQ(moves[0], "A1");
  EXPECT_EQ(moves[1], "A1C");
}

TEST_F(MeleeStateTest, ATappedButtonPlaysThePlainMove) {
  for (int tick = 0; tick < 60; ++tick)
    Tick(tick >= 10 && tick < 15 ? std::initializer_list<int>{BUTTON_X}
                                 : std::initializer_list<int>{});
  // Five ticks are about 0.17 s, short of the charge time, so A1 is left to run.
  EXPECT_EQ(moves, (std::vector<std::string>{"A1"}));
}

TEST_F(MeleeStateTest, AnEvadeWithTheStickAtRestRollsAndCostsTheEvade) {
  for (int tick = 0; tick < 60; ++tick)
    Tick(tick == 10 ? std::initializer_list<int>{BUTTON_A} : std::initializer_list<int>{});
  ASSERT_EQ(moves.size(), 1u);
  // Being the first and only move, A3 can have come just from Root's evasion, because by attacks
  // it lies behind A1 and A2.
  EXPECT_EQ(moves[0], "A3");
  EXPECT_EQ(stamina[0], 90.f);
}

TEST_F(MeleeStateTest, WithoutAMeleeWeaponTheAttackButtonDoesNothing) {
  // With no finder the controller gets no weapon. The press must leave the state alone and also
  // cost no stamina.
  SetMeleeWeaponFinder(nullptr);
  for (int tick = 0; tick < 30; ++tick)
    Tick(tick == 10 ? std::initializer_list<int>{BUTTON_X} : std::initializer_list<int>{});
  EXPECT_TRUE(moves.empty());
  EXPECT_STREQ(StateOf(p), "CoControllerTrelPlayer::PlayerOnGround");
  EXPECT_EQ(p->m_stamina, 100.f);
}

TEST_F(MeleeStateTest, AMoveIsAnnouncedToHostilesWithinItsRangeAndThree) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  // The two hostiles stand 0.1 on either side of the limit of 5 + 3 = 8. The third listener is
  // close but on the hero's team, so distance cannot be what keeps it from hearing.
  AnnounceCounter* near = Listener({0.f, 0.f, 7.9f}, kTEAM_Player1);
  AnnounceCounter* far = Listener({0.f, 0.f, 8.1f}, kTEAM_Player1);
  AnnounceCounter* friendly = Listener({0.f, 0.f, 2.f}, kTEAM_Player0);
  World()->Step();
  for (int tick = 0; tick < 20; ++tick)
    Tick(tick == 5 ? std::initializer_list<int>{BUTTON_X} : std::initializer_list<int>{});
  // One move over twenty ticks, so a count of 1 below means one announcement for the move and not
  // one for each tick.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(near->heard, 1) << "MaxRange unset counts as 5, and 3 more";
  EXPECT_EQ(far->heard, 0);
  EXPECT_EQ(friendly->heard, 0);
}

TEST_F(MeleeStateTest, TheFinishingMoveIsCheeredAndHeardByAlliesWithinTheVoiceDistance) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  auto* voice = new (kMem_Entity) CoVoice();
  p->GetOwner()->AddComponent(voice);
  const float reach = CoVoice::kSeeEventDistance;
  // Allies are placed 0.1 inside and outside the voice distance, taken from the constant so the
  // test follows a change to it. The hostile at 3 is near enough and is passed over for its team.
  AnnounceCounter* near = Listener({0.f, 0.f, reach - 0.1f}, kTEAM_Player0);
  AnnounceCounter* far = Listener({0.f, 0.f, reach + 0.1f}, kTEAM_Player0);
  AnnounceCounter* hostile = Listener({0.f, 0.f, 3.f}, kTEAM_Player1);
  World()->Step();
  Combo();
  ASSERT_EQ(moves, (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(near->cheered, 1) << "only A3 finishes the combo";
  // The message names the hero's entity as its source, not the controller component.
  EXPECT_EQ(near->source, p->GetOwner());
  EXPECT_EQ(far->cheered, 0);
  EXPECT_EQ(hostile->cheered, 0);
  int cheers = 0;
  // The voice records each line triggered, so exactly one match shows that A1 and A2 did not
  // cheer.
  for (const Name& line : voice->GetTriggered()) cheers += line == Name("DT_MeleeComboSuccess");
  EXPECT_EQ(cheers, 1);
}

TEST_F(MeleeStateTest, EachMoveSpeaksTheAttackLineForTheTargetPicked) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  auto* voice = new (kMem_Entity) CoVoice();
  p->GetOwner()->AddComponent(voice);
  // Stands 1.5 in front of the hero, hostile and of faction B; the faction is what gives the
  // expected line its ending.
  AnnounceCounter* foe = Listener({0.f, 0.f, 1.5f}, kTEAM_Player1, kFT_B);
  foe->GetOwner()->AddComponent(new (kMem_Entity) CoDamageable());
  World()->Step();
  for (int tick = 0; tick < 20; ++tick)
    Tick(tick == 5 ? std::initializer_list<int>{BUTTON_X} : std::initializer_list<int>{});
  ASSERT_EQ(moves.size(), 1u);
  // Other lines may be triggered as well, so only names beginning with the 12 characters of
  // "DT_Attacking" are kept.
  std::vector<std::string> attackLines;
  for (const Name& line : voice->GetTriggered())
    if (!strncmp(line.CStr(), "DT_Attacking", 12)) attackLines.push_back(line.CStr());
  EXPECT_EQ(attackLines, (std::vector<std::string>{"DT_AttackingUnits_B"}));
}

// The same fighter on a physics character whose contact is set by hand before
// each input: a slope too steep to walk refuses the attack and the roll, walkable
// ground and no ground allow them.
TEST_F(MeleeStateTest, OnASteepSlopeNeitherAttackNorEvadeStarts) {
  struct Case {
    int32_t contact;
    int button;
    bool starts;
  };
  const Case cases[] = {{CoPhysicsCharacter::kGround_Walkable, BUTTON_X, true},
                        {CoPhysicsCharacter::kGround_Steep, BUTTON_X, false},
                        {CoPhysicsCharacter::kGround_None, BUTTON_X, true},
                        {CoPhysicsCharacter::kGround_Walkable, BUTTON_A, true},
                        {CoPhysicsCharacter::kGround_Steep, BUTTON_A, false}};
  // Every case builds a new character with its own weapon and stamina, so the cost of one case
  // cannot show up in the next.
  for (const Case& c : cases) {
    Entity* e = Entity::Create(Name("Climber"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    body->m_initialState = Name("CoPhysicsCharacter::PhysStatic");
    e->AddComponent(body);
    e->AddComponent(new (kMem_Entity) CoTeam(kTEAM_Player0));
    e->AddComponent(new (kMem_Entity) CoDamageable());
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig.get());
    e->AddComponent(skeleton);
    auto* inventory = new (kMem_Entity) CoInventory();
    e->AddComponent(inventory);
    Entity* axe = Prop("Axe", {0.f, 0.f, 0.f});
    weapon = new (kMem_Entity) RecordingWeapon();
    weapon->basePose = Ref<ComboPose>("Root");
    axe->AddComponent(weapon);
    inventory->SetSlot(kSLOT_Melee, axe);
    inventory->EquipSlot(kSLOT_Melee, false);
    // Replaces the fixture's controller pointer, since Tick and Note work on `p`; the weapon
    // pointer was replaced above in the same way.
    p = new (kMem_Entity) CoControllerTrelPlayer();
    e->AddComponent(p);
    p->m_controlsOverride = &config;
    p->Goto<CoControllerTrelPlayer::PlayerOnGround>();
    // Clears the record of the case before, so that an empty list means nothing started in this
    // one.
    moves.clear();
    last = nullptr;
    Tick();  // the last case's button let go
    // Set after the empty tick and directly before the press. Tick hands over the input before it
    // steps the world, so the state decides on exactly this contact.
    body->SetGroundState(c.contact);
    Tick({c.button});
    for (int tick = 0; tick < 3; ++tick) Tick();
    EXPECT_EQ(!moves.empty(), c.starts) << "contact " << c.contact << " button " << c.button;
    // Attack and roll both cost 10, so one expected value serves both buttons. A refused start
    // must leave the full 100.
    EXPECT_EQ(p->m_stamina, c.starts ? 90.f : 100.f) << "contact " << c.contact;
    e->Destroy();
    // Flushed at once, so that the old climber is gone before the next one is created.
    SimulationManager::Instance().FlushDeletedEntities();
  }
}

// A berserker (a hero with a drink clip) is drunk from 66 stamina and runs with none.
TEST_F(MeleeStateTest, ABerserkerIsDrunkFromSixtySixAndRunsOnNoStamina) {
  config.m_buttonInputs[kBI_Run] = BUTTON_ShoulderLeft;
  // Naming a drink clip is all it takes to make this hero a berserker, as the check below
  // confirms.
  p->m_berserkerDrinkAnim.SetName("Clip1");
  ASSERT_TRUE(p->IsBerserker());
  p->m_stamina = 65.9f - 1.f / 30.f;  // the tick's recovery brings it to 65.9
  Tick();
  EXPECT_FALSE(p->m_drunk);
  // A tick gives back 1/30, so this start reaches 66 within the tick. The limit is inclusive: 65.9
  // is not drunk, 66 is.
  p->m_stamina = 66.f - 1.f / 30.f;
  Tick();
  EXPECT_TRUE(p->m_drunk);
  p->m_stamina = 0.f;
  Tick({BUTTON_ShoulderLeft});
  EXPECT_TRUE(p->m_running) << "a berserker's run needs no stamina";
}

}  // namespace
}  // namespace player_test
