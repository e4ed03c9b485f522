// Carrying a character on a projectile: who may be carried, the side it is held
// from and its animation, the turn on sticking, and the fall after the release,
// alive (lands, gets up, back to Idle) or dead (rises, holds its landing clip).
#include <gtest/gtest.h>

#include <cmath>

#include "KnockWorld.h"
#include "anim/AttachmentPoints.h"
#include "world/CoTransform.h"

namespace {

using combat_test::KnockWorldTest;

// Drives ImpalementHandler with grunts in a stepped world. The carrying tests hand the handler its
// victim, then the impaler, then pin, and only then deal a kDAMAGE_Impale hit, because the
// response table is what puts the victim into CoDamageable::Impale. Flip then changes the side,
// and Release lets go and leaves the fall to the following world steps. Results are read from the
// transform's parent, the state names, the collision layer and the clips on the blend stack. The
// victims of a test share one stance, so clearing an entry of it affects them all.
constexpr const char* kImpaleTable =
    "DamageResponseTable{DamagePairs=[DamagePair{DamageTypes=[kDAMAGE_Impale];"
    "Response=CoDamageable::Impale{};}];}";

class ImpalementTest : public KnockWorldTest {
 public:
  // The projectile: a bare transform at `at`.
  Entity* Spear(vec3 at) {
    Entity* e = Entity::Create(Name("Spear"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* t = new (kMem_Entity) CoTransform;
    e->AddComponent(t);
    t->SetWorldPosition(at);
    return e;
  }
  // The projectile's part: victim, impaler, pin, the impaling hit.
  void Carry(ImpalementHandler& h, CoDamageable* victim, Entity* spear) {
    EXPECT_TRUE(h.SetVictim(victim->GetOwner()));
    h.SetImpaler(spear);
    h.Pin(nullptr, nullptr);
    // One point of damage leaves the victim alive, and the zero impulse gives the later fall no
    // direction of its own.
    Push(victim, 1.f, {0, 0, 0}, kDAMAGE_Impale);
  }
};

// The victim faces +z, which puts its left at +x. An exact match is not needed: {0.5, 0, 0.8} is
// about 32 degrees off straight ahead and already counts as left. When the wanted entry is missing
// another one is taken, so with only "B" an impaler ahead still gives Backward. A zero vector
// gives Forward, and an empty set gives None with a null clip.
TEST_F(ImpalementTest, TheSideComesFromWhereTheImpalerIsAndWhichEntriesExist) {
  struct Row {
    const char* set;  // which of Forward, Backward, Left, Right the stance has
    vec3 d;           // impaler minus victim
    Directions side;
  };
  const Row rows[] = {
      {"FBLR", {0, 0, 1}, kDIRECTION_Forward}, {"FBLR", {0, 0, -1}, kDIRECTION_Backward},
      {"FBLR", {-1, 0, 0}, kDIRECTION_Right},  {"FBLR", {1, 0, 0}, kDIRECTION_Left},
      {"FBLR", {0, 0, 0}, kDIRECTION_Forward}, {"FBLR", {0.5f, 0, 0.8f}, kDIRECTION_Left},
      {"B", {0, 0, 1}, kDIRECTION_Backward},   {"F", {0, 0, -1}, kDIRECTION_Forward},
      {"FB", {0, 0, 1}, kDIRECTION_Forward},   {"R", {1, 0, 0}, kDIRECTION_Right},
      {"LR", {-1, 0, 0}, kDIRECTION_Right},    {"", {0, 0, 1}, kDIRECTION_None},
  };
  CoDamageable* victim = Standing("Victim", nullptr);
  ImpalementHandler h;
  h.SetVictim(victim->GetOwner());
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.set) + " " + std::to_string(r.d.x) + "," + std::to_string(r.d.z));
    // Built anew for each row, so entries the row does not name stay null.
    AnimRef e[kDIRECTION_Num];
    // The position of a letter is also its index in `e`, so this order has to match the Directions
    // values Forward, Backward, Left, Right.
    const char* letters = "FBLR";
    const char* clips[] = {"TurnR45", "TurnR90", "TurnL45", "TurnL90"};
    for (int i = 0; i < 4; ++i)
      if (strchr(r.set, letters[i])) e[i] = Anim(clips[i]);
    // Starts at a value no row expects, so a call that left `side` unwritten would fail the check.
    Directions side = kDIRECTION_Num;
    AnimRef chosen = h.PickDirectionalAnim(r.d, e, side);
    EXPECT_EQ(side, r.side);
    EXPECT_EQ(chosen.IsNull(), r.side == kDIRECTION_None);
  }
}

TEST_F(ImpalementTest, OnlyAFreeLivingAnimatedCharacterMayBeCarried) {
  AttachmentPointTable table;
  // One point, listed as row 0 of the group "Organist": a single attachment fills the group.
  table.m_points.Add(AttachmentPoint{});
  AttachmentIndices rows;
  rows.Add(0);
  *table.m_groups.FindOrInsert(Name("Organist"), AttachmentIndices()) = rows;
  // Declared outside the rows because the attachment has to last beyond the spoiling function,
  // until CanImpale has been asked.
  AttachmentPointHandle organ;
  struct Row {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; whatever they change is
    // passed in.
    void (*spoil)(ImpalementTest&, CoDamageable*, AttachmentPointTable&, AttachmentPointHandle&);
    bool can;
  };
  const Row rows_[] = {
      {"plain",
       [](ImpalementTest&, CoDamageable*, AttachmentPointTable&, AttachmentPointHandle&) {}, true},
      {"dead",
       [](ImpalementTest&, CoDamageable* d, AttachmentPointTable&, AttachmentPointHandle&) {
         d->Kill(kDAMAGE_Normal, nullptr);
       },
       false},
      {"parented",
       [](ImpalementTest& t, CoDamageable* d, AttachmentPointTable&, AttachmentPointHandle&) {
         Entity* spear = t.Spear({0, 2, 0});
         // A transform that already has a parent is enough for a refusal, whatever that parent is.
         static_cast<CoTransform*>(d->GetOwner()->GetKnownComponent(kKC_Transform))
             ->SetParent(static_cast<CoTransform*>(spear->GetKnownComponent(kKC_Transform)),
                         nullptr);
       },
       false},
      {"organist taken",
       [](ImpalementTest& t, CoDamageable* d, AttachmentPointTable& table,
          AttachmentPointHandle& organ) {
         auto* s = static_cast<CoSkeleton*>(d->GetOwner()->GetKnownComponent(kKC_Skeleton));
         s->AttachmentPoints().m_heldTable = &table;
         organ = s->AttachmentPoints().AttachToFreePoint(Name("Organist"), t.Spear({0, 0, 0}),
                                                         nullptr, 0, 0, 0);
         EXPECT_EQ(organ.index, 0);
       },
       false},
      {"no impaled clips",
       [](ImpalementTest& t, CoDamageable*, AttachmentPointTable&, AttachmentPointHandle&) {
         // This empties the stance that later victims would use too, so the row has to stay last.
         for (AnimRef& a : t.stance->m_directionalImpaledAnims) a = AnimRef();
       },
       false},
  };
  EXPECT_FALSE(ImpalementHandler::CanImpale(nullptr));
  EXPECT_FALSE(ImpalementHandler::CanImpale(Spear({0, 0, 0})));  // no damageable
  int n = 0;
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.name);
    // Earlier victims stay in the world, so each new one stands 3 further along x: 0, 3, 6, 9, 12.
    CoDamageable* d = Standing("Victim", nullptr, {float(3 * n++), 0, 0});
    r.spoil(*this, d, table, organ);
    EXPECT_EQ(ImpalementHandler::CanImpale(d->GetOwner()), r.can);
  }
  // The skeleton's m_heldTable points at the local `table`, so the point is given back while that
  // table still exists.
  organ.Release();
}

TEST_F(ImpalementTest, AnImpalerAheadHoldsTheVictimTurnedAroundUntilItFlips) {
  CoDamageable* victim = Standing("Victim", kImpaleTable);
  // Two units ahead of a victim that faces +z, which selects the Forward entry.
  Entity* spear = Spear({0, 1, 2});
  ImpalementHandler h;
  Carry(h, victim, spear);
  EXPECT_EQ(h.GetDirection(), kDIRECTION_Forward);
  auto* t = static_cast<CoTransform*>(victim->GetOwner()->GetKnownComponent(kKC_Transform));
  EXPECT_EQ(t->GetParent(), spear->GetKnownComponent(kKC_Transform));
  // The spear has no rotation of its own here, so the local z axis under it can be compared with
  // world directions.
  const vec3 forward = quat::GetZAxis(t->GetLocalRotation());
  EXPECT_NEAR(forward.z, -1.f, 1e-5f);  // turned 180 degrees
  // "TurnR45" is entry 0 of the stance's impaled clips, the one for Forward. LayerClips leaves out
  // entries that are fading out, so one name is expected even just after a change.
  EXPECT_EQ(LayerClips(victim->GetOwner(), kAP_AIAnim), "TurnR45");
  EXPECT_STREQ(StateName(victim), "CoDamageable::Impale");
  EXPECT_TRUE(victim->IsImpaled());
  // A victim already being carried is refused, so a second projectile cannot take it.
  EXPECT_FALSE(ImpalementHandler::CanImpale(victim->GetOwner()));
  // Sticking plays the other side; without it the side stays.
  h.Flip();
  EXPECT_EQ(h.GetDirection(), kDIRECTION_Backward);
  EXPECT_EQ(LayerClips(victim->GetOwner(), kAP_AIAnim), "TurnR90");
  // The side is Backward now, so the next Flip looks for Forward and finds a null entry.
  stance->m_directionalImpaledAnims[kDIRECTION_Forward] = AnimRef();
  h.Flip();
  EXPECT_EQ(h.GetDirection(), kDIRECTION_Backward);
  // The carried state does not run out by itself while the handler holds the victim.
  for (int i = 0; i < 5; ++i) World()->Step();
  EXPECT_STREQ(StateName(victim), "CoDamageable::Impale");
  h.Release();
}

TEST_F(ImpalementTest, ALivingVictimLetGoFallsLandsGetsUpAndReturnsToIdle) {
  CoDamageable* victim = Standing("Victim", kImpaleTable);
  Entity* spear = Spear({0, 1, 2});
  ImpalementHandler h;
  Carry(h, victim, spear);
  // Raising the spear lifts the victim parented to it, so that the release happens above the floor
  // and there is a fall to play.
  static_cast<CoTransform*>(spear->GetKnownComponent(kKC_Transform))->SetWorldPosition({0, 2, 0});
  World()->Step();
  h.Release();
  EXPECT_EQ(h.Victim(), nullptr);
  EXPECT_FALSE(victim->IsImpaled());
  auto* t = static_cast<CoTransform*>(victim->GetOwner()->GetKnownComponent(kKC_Transform));
  EXPECT_EQ(t->GetParent(), nullptr);
  // The Ghost layer is set by the release itself, before any further step, and must be gone again
  // once Idle is reached.
  EXPECT_EQ(CharacterOf(victim)->GetCollisionLayer(), uint32_t(kLAYER_Ghost));
  std::string seen;
  // The limit of 300 ticks turns a victim that never recovers into a failed check below instead of
  // an endless loop.
  for (int tick = 0; tick < 300 && strcmp(StateName(victim), "CoDamageable::Idle"); ++tick) {
    World()->Step();
    const std::string clip = PlayingClip(victim);
    // Notes each clip once, in order of first appearance, with a space after each name. Ticks
    // whose first action plays no clip add nothing.
    if (!clip.empty() && seen.find(clip) == std::string::npos) seen += clip + " ";
  }
  EXPECT_STREQ(StateName(victim), "CoDamageable::Idle");
  // A landing on the back would show "StopR" and "Land" instead.
  EXPECT_EQ(seen, "StopL Blink ");  // forward transition, up from the belly
  EXPECT_NE(CharacterOf(victim)->GetCollisionLayer(), uint32_t(kLAYER_Ghost));
}

TEST_F(ImpalementTest, ADeadVictimLetGoRisesAndHoldsItsLandingClip) {
  // The impaling hit kills: the death table answers it with the carried state.
  const char* death =
      "DamageResponseTable{DamagePairs=[DamagePair{DamageTypes=[kDAMAGE_Impale];"
      "Response=CoDamageable::Impale{};},DamagePair{Response=CoDamageable::DeathIdle{};}];}";
  CoDamageable* victim = Standing("Victim", kImpaleTable, {0, 0, 0}, death);
  Entity* spear = Spear({0, 1, 2});
  ImpalementHandler h;
  // The steps of Carry written out, because its single point of damage would not kill; the 500
  // below does.
  EXPECT_TRUE(h.SetVictim(victim->GetOwner()));
  h.SetImpaler(spear);
  h.Pin(nullptr, nullptr);
  Push(victim, 500.f, {0, 0, 0}, kDAMAGE_Impale);
  ASSERT_TRUE(victim->IsDead());
  EXPECT_TRUE(victim->IsImpaled());
  h.Release();
  // A dead victim gets another layer than a living one, which becomes a Ghost on release.
  EXPECT_EQ(CharacterOf(victim)->GetCollisionLayer(), uint32_t(kLAYER_FastDebris));
  EXPECT_STREQ(PhysicsState(victim), "CoPhysicsCharacter::PhysFalling");
  EXPECT_EQ(LayerClips(victim->GetOwner(), kAP_Idle), "Over");  // the death pose
  // Long enough for the fall to end, so the checks below show that the dead victim stays in the
  // carried state rather than moving on to DeathIdle.
  for (int tick = 0; tick < 200; ++tick) World()->Step();
  EXPECT_STREQ(StateName(victim), "CoDamageable::Impale");
  // The landing clip (the forward transition: no impulse to face away from) holds.
  EXPECT_EQ(PlayingClip(victim), "StopL");
  EXPECT_FALSE(victim->GetOwner()->IsPendingDestruction());
}

TEST_F(ImpalementTest, ALandingWaitSkipsItsFirstUpdateWhateverTheBody) {
  CoDamageable* d = Standing("Victim", nullptr);
  // With no response table and no hit taken, this is the state the damageable starts in; it only
  // serves as an owner for the action.
  auto* state = static_cast<CoDamageable::BaseState*>(d->GetCurrentResponse());
  ASSERT_NE(state, nullptr);
  auto* landed = new (kMem_Entity) LandedAction();
  landed->m_waitForSupport = true;
  state->AddAction(landed);
  // Update is called by hand with no world step between. The character starts in PhysOnGround, so
  // support is there from the start, yet the first call must still report InProgress.
  EXPECT_EQ(landed->Update(1.f / 30.f), ActionStatus::InProgress);
  EXPECT_EQ(landed->Update(1.f / 30.f), ActionStatus::Succeeded);
}

}  // namespace
