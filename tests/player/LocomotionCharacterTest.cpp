// The character locomotion: core stances chosen by blocking and the physics
// state with the land animation, the ground speeds and the top speed override,
// the angle accessors, foot IK and alignment nodes, footsteps by material, the
// look focus, the stance clearing and the script functions.
#include "player/CoLocomotionCharacter.h"

#include <gtest/gtest.h>

#include <cmath>

#include <lua.hpp>

#include "CharacterWorld.h"
#include "anim/BlendNode_Procedural.h"
#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "script/ScriptCatalogue.h"
#include "world/EntityMessages.h"
#include "effects/EffectEvents.h"
#include "effects/EffectManager.h"

namespace {

using locomotion_test::CharacterWorldTest;

// Adds nothing to its base: Hero, WalkingStance, GoTo and the other helpers used below all come
// from CharacterWorldTest. The class exists to give these tests a suite name of their own.
class LocomotionCharacterTest : public CharacterWorldTest {};

// The two angles treat the same input differently. Writing 200 gives a moving turn of 180 with its
// limit off, but a movement angle of 175; writing -1 gives 5 and -1. One table row therefore
// carries a separate expected value for each accessor.
TEST_F(LocomotionCharacterTest, DefaultsAndTheAngleAccessorsReadBackAsStored) {
  CoLocomotionCharacter l;
  EXPECT_FLOAT_EQ(l.GetMaxAngularVelocity(), 750.f);
  EXPECT_FLOAT_EQ(l.GetDecelerationMultiplier(), 0.125f);
  EXPECT_EQ(l.m_getUpSetup.m_shoulderJoint, Name("Rt_Shoulder"));
  EXPECT_NEAR(l.GetMaxMovingTurnAngle(), 60.f, 1e-3f);
  EXPECT_TRUE(l.IsMovingTurnLimitOn());
  struct Row {
    float written;
    float movingTurn;  // read back
    bool limitOn;
    float movement;  // read back
  };
  const Row rows[] = {
      {180.f, 180.f, false, 175.f},  // the moving-turn limit is off at 180
      {3.f, 5.f, true, 5.f},         // below 5: 5
      {90.f, 90.f, true, 90.f},     {200.f, 180.f, false, 175.f},
      {-1.f, 5.f, true, -1.f},  // -1 is "no movement limit" and reads back as such
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    l.SetMaxMovingTurnAngle(row.written);
    l.SetMaxMovementAngle(row.written);
    // The read-back is compared within 2e-3 degrees, not bit for bit. Only the -1 of the movement
    // angle is later required to come back exactly, because it is a marker and not an angle.
    EXPECT_NEAR(l.GetMaxMovingTurnAngle(), row.movingTurn, 2e-3f);
    EXPECT_EQ(l.IsMovingTurnLimitOn(), row.limitOn);
    EXPECT_NEAR(l.GetMaxMovementAngle(), row.movement, 2e-3f);
  }
  // Through the attribute, as a prototype written and read back would go.
  const AttributeList& list = CoLocomotionCharacter::StaticType()->AttributesGetter()();
  Attribute* angle = FindAttribute("MaxMovementAngle", list);
  ASSERT_NE(angle, nullptr);
  // Starts from the marker value on purpose: if the getter and setter behind the attribute clamped
  // or rounded -1, "no limit" would turn into a real limit after one save and load.
  l.SetMaxMovementAngle(-1.f);
  Any value;
  angle->GetValue(value, &l);
  EXPECT_TRUE(angle->SetValue(&l, value));
  EXPECT_EQ(l.GetMaxMovementAngle(), -1.f);
  for (const char* name : {"GetUpSetup", "CoreStances", "FootstepEffects", "GroundSpeeds", "LegIKs",
                           "DecelerationMultiplier", "AlwaysUpdateFX"})
    EXPECT_NE(FindAttribute(name, list), nullptr) << name;
  const AttributeList& core = CoreStanceSet::GetAttributes();
  // Pins the number of reflected core stances, so adding or dropping an attribute of the set means
  // changing this 12 as well.
  EXPECT_EQ(core.Count(), 12u);
}

// Blocking is decided first, then the physics state. With blocking on and no block entry the hero
// takes the ground stance even in PhysFalling, as the last row shows; it does not drop through to
// the falling stance.
TEST_F(LocomotionCharacterTest, TheStanceFollowsBlockingAndThePhysicsState) {
  Stance* groundStance = WalkingStance("Ground");
  Stance* falling = InstallStance("Falling");
  Stance* sliding = InstallStance("Sliding");
  Stance* block = InstallStance("Block");
  CoLocomotionCharacter* hero = Hero();
  EXPECT_EQ(hero->GetCurrentStance(), groundStance);
  struct Row {
    const char* state;
    bool blocking;
    bool slidingEntry;
    bool blockEntry;
    Stance* expected;
  };
  const Row rows[] = {
      {"CoPhysicsCharacter::PhysFalling", false, false, true, falling},
      {"CoPhysicsCharacter::PhysSliding", false, false, true, falling},  // empty: falling
      {"CoPhysicsCharacter::PhysSliding", false, true, true, sliding},
      {"CoPhysicsCharacter::PhysOnGround", false, false, true, groundStance},
      {"CoPhysicsCharacter::PhysInAir", false, false, true, groundStance},
      {"CoPhysicsCharacter::PhysStatic", false, false, true, groundStance},
      {"CoPhysicsCharacter::PhysFalling", true, false, true, block},  // whatever the state
      {"CoPhysicsCharacter::PhysFalling", true, false, false, groundStance},
  };
  // All rows run on one hero, so both optional entries are set or emptied again for each row;
  // otherwise the sliding entry of row three would still be there in row four.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.state) + (row.blocking ? " blocking" : ""));
    hero->m_blocking = row.blocking;
    if (row.slidingEntry) hero->m_coreStances.m_slidingStance.SetName("Sliding");
    else hero->m_coreStances.m_slidingStance = RsRef<Stance>();
    if (row.blockEntry) hero->m_coreStances.m_blockStance.SetName("Block");
    else hero->m_coreStances.m_blockStance = RsRef<Stance>();
    GoTo(hero, row.state);      // a state change tells the locomotion
    PhysicsStateChanged again;  // as staying in the state would not
    // Some neighbouring rows share a state, such as the two PhysSliding rows, where just the
    // sliding entry differs. The message sent by hand makes the hero choose again there, from
    // falling to sliding.
    hero->OnMessage(&again);
    EXPECT_EQ(hero->GetCurrentStance(), row.expected);
  }
  // An override holds against the physics.
  hero->m_blocking = false;
  Stance* tired = InstallStance("Tired");
  // The override is set before the change to PhysFalling, which would otherwise select the falling
  // stance. Passing null further down lifts it again.
  hero->SetOverrideStance(tired);
  GoTo(hero, "CoPhysicsCharacter::PhysFalling");
  EXPECT_EQ(hero->GetCurrentStance(), tired);
  // The weapon's set replaces every entry.
  hero->SetOverrideStance(nullptr);
  // Only the falling entry is filled. The ground stance then reads as null, which shows that an
  // empty entry in the weapon's set does not fall back to the hero's own entry.
  CoreStanceSet weapon;
  weapon.m_fallingStance.SetName("Block");
  hero->m_coreStanceOverride = &weapon;
  EXPECT_EQ(hero->GetFallingStance(), block);
  EXPECT_EQ(hero->GetGroundStance(), nullptr);
  // The hero holds a plain pointer to the local set, and the hero lives on until the fixture is
  // torn down. Clearing it here keeps that pointer from outliving the set.
  hero->m_coreStanceOverride = nullptr;
}

// What counts is the state being left: a fall that ends in PhysOnGround or PhysInAir plays one
// land animation, while leaving PhysSliding or PhysInAir plays none.
TEST_F(LocomotionCharacterTest, ALandingAfterAFallPlaysTheLandAnimationOnce) {
  WalkingStance("Ground");
  Stance* falling = WalkingStance("Falling");
  CoLocomotionCharacter* hero = Hero();
  struct Row {
    const char* from;
    const char* to;
    uint32_t lands;
  };
  const Row rows[] = {
      {"CoPhysicsCharacter::PhysFalling", "CoPhysicsCharacter::PhysOnGround", 1},
      {"CoPhysicsCharacter::PhysFalling", "CoPhysicsCharacter::PhysInAir", 1},
      {"CoPhysicsCharacter::PhysSliding", "CoPhysicsCharacter::PhysOnGround", 0},
      {"CoPhysicsCharacter::PhysInAir", "CoPhysicsCharacter::PhysOnGround", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.from) + " to " + row.to);
    // The hero is shared by the rows, so a land animation left on the layer by the row before
    // would be counted in this one.
    StackOf(hero)->ClearLayer(kAP_AIAnim);
    GoTo(hero, row.from);
    GoTo(hero, row.to);
    EXPECT_EQ(LayerNodes(hero, kAP_AIAnim), row.lands);
    EXPECT_NE(hero->GetCurrentStance(), falling);
    // Another change on the ground plays no second landing.
    GoTo(hero, "CoPhysicsCharacter::PhysOnGround");
    EXPECT_EQ(LayerNodes(hero, kAP_AIAnim), row.lands);
  }
}

TEST_F(LocomotionCharacterTest, GroundSpeedsComeFromAnimationsDataStanceAndOverride) {
  struct Row {
    const char* what;
    float groundForward;  // "GroundSpeeds" forward, -1 for none
    float stanceForward;  // the stance's override, -1 for none
    float top;
  };
  const Row rows[] = {
      {"the fastest forward animation", -1.f, -1.f, 4.f},
      {"GroundSpeeds caps it", 3.f, -1.f, 3.f},
      {"the stance's override beats both", 3.f, 2.5f, 2.5f},
  };
  Stance* s = WalkingStance("Ground");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The stance is a shared resource, so this value stays after the row ends. It is written
    // before the hero is made, and the last row's 2.5 is still in force for the hero created after
    // the loop.
    s->m_groundSpeedOverrides[kDIRECTION_Forward] = row.stanceForward;
    CoLocomotionCharacter* hero = Hero([&](CoLocomotionCharacter& l) {
      l.m_groundSpeeds[kDIRECTION_Forward] = row.groundForward;
    });
    EXPECT_FLOAT_EQ(hero->GetTopSpeed(), row.top);
    // The argument is a fraction of the top speed: with the cap of 3, one half gives 1.5.
    EXPECT_FLOAT_EQ(hero->GetMaxSpeed(0.5f), row.top * 0.5f);
    if (row.groundForward < 0.f) {
      EXPECT_FLOAT_EQ(hero->GetCurrentSpeeds()[kDIRECTION_Left], 2.f);  // the strafes'
    }
    // Each row needs a new hero, because the ground speeds are configured while it is being made.
    hero->GetOwner()->Destroy();
  }
  // The top speed override writes one speed into all four directions.
  CoLocomotionCharacter* hero = Hero();
  hero->EnableTopSpeedOverride(15.f);
  EXPECT_FLOAT_EQ(hero->GetTopSpeed(), 15.f);
  // The override replaces the top speed itself, and the character's speed scale still multiplies
  // the result of GetMaxSpeed.
  EXPECT_FLOAT_EQ(hero->GetMaxSpeed(1.f), 15.f * hero->GetSpeedScale());
  for (float v : hero->m_topSpeedOverride) EXPECT_EQ(v, 15.f);
  hero->DisableTopSpeedOverride();
  for (float v : hero->m_topSpeedOverride) EXPECT_EQ(v, -1.f);
  // Switching the override off brings back the 2.5 left on the stance by the last row, not the 4
  // of the animations.
  EXPECT_FLOAT_EQ(hero->GetTopSpeed(), 2.5f);
  // Attached to a parent the character has no speed of its own.
  hero->SetAttachedToParent(true);
  EXPECT_EQ(hero->GetTopSpeed(), 0.f);
}

// Foot IK and ground alignment are switched separately. A stance that refuses leg IK removes the
// foot node but leaves the alignment node, as the last row shows.
TEST_F(LocomotionCharacterTest, FootIKAndAlignmentNodesFollowTheSwitches) {
  Stance* s = WalkingStance("Ground");
  // The three joints form one leg on the test rig; each hero gets a copy of this setup through its
  // m_legIKs.
  LegSetup leg;
  leg.m_hipJoint = Name("J1");
  leg.m_kneeJoint = Name("J2");
  leg.m_ankleJoint = Name("J3");
  struct Row {
    const char* what;
    bool disable, steps, stepsOnly, legIK, align;
    bool footIK, alignment;
  };
  const Row rows[] = {
      {"on", false, true, false, true, true, true, true},
      {"disabled", true, true, false, true, false, false, false},
      {"steps only without steps switches it off", false, false, true, true, false, false, false},
      {"the stance refuses leg IK", false, true, false, false, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Set on the stance before the hero is made, so that the hero's first choice of nodes already
    // sees it.
    s->m_enableLegIK = row.legIK;
    CoLocomotionCharacter* hero = Hero([&](CoLocomotionCharacter& l) {
      l.m_legIKs.Add(leg);
      l.m_disableFootIK = row.disable;
      l.m_footIKFootSteps = row.steps;
      l.m_footIKFootStepsOnly = row.stepsOnly;
      l.m_alignToGround = row.align;
    });
    EXPECT_EQ(hero->GetFootIKNode() != nullptr, row.footIK);
    // The accessor and the blend stack are checked together: a node the component still points to
    // but which has left its layer, or the reverse, fails one of the two.
    EXPECT_EQ(LayerNodes(hero, kAP_FootIK), row.footIK ? 1u : 0u);
    EXPECT_EQ(hero->GetAlignmentNode() != nullptr, row.alignment);
    EXPECT_EQ(LayerNodes(hero, kAP_RootAdjust), row.alignment ? 1u : 0u);
    // A parent takes both away; letting go brings them back.
    hero->SetAttachedToParent(true);
    EXPECT_EQ(hero->GetFootIKNode(), nullptr);
    EXPECT_EQ(hero->GetAlignmentNode(), nullptr);
    hero->SetAttachedToParent(false);
    // Letting go of the parent applies the switches again. In a row where foot IK is off the node
    // must stay null, so detaching does not create one unconditionally.
    EXPECT_EQ(hero->GetFootIKNode() != nullptr, row.footIK);
    hero->GetOwner()->Destroy();
  }
  s->m_enableLegIK = true;
}

TEST_F(LocomotionCharacterTest, TheLodCountdownIsDrawnAndNoCameraFadesTheFeetOut) {
  WalkingStance("Ground");
  LegSetup leg;
  leg.m_hipJoint = Name("J1");
  leg.m_kneeJoint = Name("J2");
  leg.m_ankleJoint = Name("J3");
  // Read before the hero exists, since making the hero draws this very number. A draw of 95 gives
  // a countdown of 95 % 30 = 5. Any other random draw placed ahead of it during the hero's setup
  // would break the match.
  const uint32_t draw = World()->GetRandom().PeekUInt32();
  CoLocomotionCharacter* hero = Hero([&](CoLocomotionCharacter& l) {
    l.m_legIKs.Add(leg);
    l.m_disableFootIK = false;
  });
  EXPECT_EQ(hero->GetLodCountdown(), int32_t(draw % 30u));
  // The starting countdown is at most 29, so 31 ticks are more than its largest start value,
  // whatever the seed drew.
  for (int i = 0; i < 31; ++i) hero->Tick(1.f / 30.f);
  // No camera is active: nothing sees the hero, the legs are not solved.
  EXPECT_FALSE(hero->IsVisible());
  ASSERT_NE(hero->GetFootIKNode(), nullptr);
  // Out of sight the node stays in place and is merely disabled, unlike attaching to a parent,
  // which removes it.
  EXPECT_FALSE(hero->GetFootIKNode()->m_enabled);
  EXPECT_GE(hero->GetLodCountdown(), 0);
  EXPECT_LE(hero->GetLodCountdown(), 30);
}

// Each material looks up its own slot in the effect table. Metal's slot is left empty here and so
// falls back to dirt's, while kPMT_None and the out-of-range 77 are silent instead of falling
// back.
TEST_F(LocomotionCharacterTest, FootstepsPlayTheGroundMaterialsEffectOrDirts) {
  WalkingStance("Ground");
  auto* table = new (kMem_GameRsrc) EffectTable;
  table->m_effects[kPMT_Dirt].SetName("DirtFX");
  table->m_effects[kPMT_Wood].SetName("WoodFX");
  // Install passes the table to the resource manager, and the fixture deletes it at teardown, so
  // the test does not delete it. The hero finds it by the name "Steps".
  Install("Steps", EffectTableDescriptor(), table);
  // An effect plays only with a timeline: one shake each.
  for (const char* fx : {"DirtFX", "WoodFX"}) {
    auto* effect = new (kMem_GameRsrc) Effect;
    Array<Event*> events(kMem_Effect);
    events.Add(new (kMem_Effect) CameraShakeEvent);
    effect->SetTimeline(events);
    Install(fx, EffectDescriptor(), effect);
  }
  CoLocomotionCharacter* hero =
      Hero([](CoLocomotionCharacter& l) { l.m_footstepEffects.SetName("Steps"); });
  struct Row {
    int32_t material;    // the physics' material
    const char* effect;  // null: none
  };
  const Row rows[] = {
      {kPMT_Wood, "WoodFX"}, {kPMT_Metal, "DirtFX"},  // no effect for metal: dirt's
      {kPMT_None, nullptr},                           // none plays nothing
      {kPMT_Num, "DirtFX"},  // no contact material and no surface map: dirt
      {77, nullptr},         // out of range: none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.material);
    // The effect manager is a singleton, so effects left over from the row before, or from another
    // test, would be added to this row's count.
    EffectManager::Instance().ClearAll();
    BodyOf(hero)->m_physicalMaterial = PhysicalMaterialType(row.material);
    hero->OnFootstep({1.f, 0.f, 2.f}, true, true);
    // The row's effect name is used just as set or null: one live effect or none.
    EXPECT_EQ(EffectManager::Instance().LiveCount(), row.effect ? 1u : 0u);
  }
  // Without the effect switch nothing plays.
  EffectManager::Instance().ClearAll();
  // Wood has an effect of its own, so the switch is the one reason for silence here.
  BodyOf(hero)->m_physicalMaterial = kPMT_Wood;
  hero->OnFootstep({0.f, 0.f, 0.f}, false, true);
  EXPECT_EQ(EffectManager::Instance().LiveCount(), 0u);
  EffectManager::Instance().ClearAll();
}

TEST_F(LocomotionCharacterTest, LookAtEntityKeepsOneSlotAndClearStanceTakesTheNodesAway) {
  WalkingStance("Ground");
  CoLocomotionCharacter* hero = Hero();
  Entity* target = Entity::Create(Name("Target"), World());
  hero->LookAtEntity(target, {0.f, 1.f, 0.f});
  const int32_t first = hero->GetLookFocusSlot();
  ASSERT_GE(first, 0);
  // Looking at the same entity again with another offset must reuse or replace the earlier focus.
  // The sum over all slots below would reach 2 if the first one stayed active.
  hero->LookAtEntity(target, {0.f, 2.f, 0.f});
  EXPECT_GE(hero->GetLookFocusSlot(), 0);
  EXPECT_EQ(hero->GetFocusSlot(uint32_t(hero->GetLookFocusSlot())).priority, 9);
  uint32_t active = 0;
  for (uint32_t i = 0; i < hero->GetFocusSlotCount(); ++i) active += hero->GetFocusSlot(i).active;
  EXPECT_EQ(active, 1u);

  ASSERT_NE(hero->GetMovementNode(), nullptr);
  EXPECT_EQ(LayerNodes(hero, kAP_Movement), 1u);
  hero->ClearStance();
  EXPECT_EQ(hero->GetMovementNode(), nullptr);
  EXPECT_EQ(hero->GetForwardMotionNode(), nullptr);
  EXPECT_EQ(LayerNodes(hero, kAP_Movement), 0u);
  // Someone else removing the movement node makes the component leave at its tick.
  hero->SetStance(nullptr, 0.f);
  // Going through null and another stance makes the return to the ground stance a real change,
  // which builds the movement node that ClearStance had taken away.
  hero->SetStance(InstallStance("Other"), 0.f);
  Stance* g = hero->GetGroundStance();
  hero->SetStance(g, 0.f);
  ASSERT_NE(hero->GetMovementNode(), nullptr);
  // Clearing the layer behind the component's back also empties its own node accessor, so it is
  // not left pointing at a removed node.
  StackOf(hero)->ClearLayer(kAP_Movement);
  EXPECT_EQ(hero->GetMovementNode(), nullptr);
  // The owner is fetched first because the component leaves the entity during the tick; afterwards
  // hero is no longer used and the question goes to the entity.
  Entity* owner = hero->GetOwner();
  hero->Tick(1.f / 30.f);
  EXPECT_EQ(GetLocomotion(owner), nullptr);
}

// A call with a missing or extra argument, or with nil for the entity, is ignored without raising
// a Lua error: the chunk still returns 0 and the speed stays as it was.
TEST_F(LocomotionCharacterTest, TopSpeedScriptFunctionsNeedTheirArgumentCounts) {
  WalkingStance("Ground");
  CoLocomotionCharacter* hero = Hero();
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  ASSERT_TRUE(OpenScriptLibrary(L, "game"));
  // Scripts name the hero by a string, the entity's name, and not by a pointer.
  lua_pushstring(L, hero->GetOwner()->GetName().CStr());
  lua_setglobal(L, "hero");
  struct Row {
    const char* script;
    bool on;
    float top;
  };
  // The rows build on each other. The malformed disable in row four still expects 7, the speed set
  // in row three, and the correct disable after it returns to the 4 of the animations.
  const Row rows[] = {
      {"game.EnableTopSpeedOverride(hero)", false, 4.f},
      {"game.EnableTopSpeedOverride(hero, 7, 1)", false, 4.f},
      {"game.EnableTopSpeedOverride(hero, 7)", true, 7.f},
      {"game.DisableTopSpeedOverride(hero, 1)", true, 7.f},
      {"game.DisableTopSpeedOverride(hero)", false, 4.f},
      {"game.EnableTopSpeedOverride(nil, 7)", false, 4.f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    ASSERT_EQ(luaL_dostring(L, row.script), 0) << lua_tostring(L, -1);
    EXPECT_EQ(hero->m_topSpeedOverrideOn, row.on);
    EXPECT_FLOAT_EQ(hero->GetTopSpeed(), row.top);
  }
  lua_close(L);
}

}  // namespace
