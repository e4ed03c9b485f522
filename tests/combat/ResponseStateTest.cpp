// The response states: which directional clip a hit plays and how the entity
// turns, the rate and travel a hit asks of the clip, timed stuns and their
// refresh, the friendly block, and the return to Idle.
#include "combat/DamageResponseStates.h"

#include <gtest/gtest.h>

#include "CombatWorld.h"
#include "anim/PlayAnimAction.h"
#include "world/CoTransform.h"

namespace {

using combat_test::CombatWorldTest;

const char kResponses[] =
    "DamageResponseTable{DamagePairs=["
    "DamagePair{DamageTypes=[kDAMAGE_Normal];Response=CoDamageable::Flinch{BlendInTime=0.2;};},"
    "DamagePair{DamageTypes=[kDAMAGE_Weak];Response=CoDamageable::Flinch{IgnoreResponseTime=1;};},"
    "DamagePair{DamageTypes=[kDAMAGE_Strong];Response=CoDamageable::Stun{};},"
    "DamagePair{DamageTypes=[kDAMAGE_Heavy];Response=CoDamageable::Stun{StunTimeScale=0;};}"
    "];}";

class ResponseStateTest : public CombatWorldTest {
 protected:
  void SetUp() override {
    CombatWorldTest::SetUp();
    // "Over" becomes a 1.5 s clip travelling 1 m/s.
    AnimResource* clip = const_cast<AnimResource*>(Anim("Over").Get());
    clip->m_duration = 1.5f;
    clip->m_inverseDuration = 1.f / 1.5f;
    clip->m_motionSpeed = 1.f;
  }
  static PlayAnimAction* Playing(CoDamageable* d) {
    auto* state = static_cast<ComponentState*>(d->GetCurrentResponse());
    Action* a = state ? state->FirstActiveAction() : nullptr;
    return a && a->GetType()->IsA(PlayAnimAction::StaticType()) ? static_cast<PlayAnimAction*>(a)
                                                                : nullptr;
  }
  static vec3 Forward(CoDamageable* d) {
    auto* t = static_cast<CoTransform*>(d->GetOwner()->GetKnownComponent(kKC_Transform));
    vec3 f;
    quat::Rotate(f, {0, 0, 1}, t->GetWorldRotation());
    return f;
  }
  DamageResult HitWith(CoDamageable* d, DamageTypes type, vec3 direction, float time,
                       float distance) {
    DamageInfo info(nullptr, nullptr, 10.f, 0.f, type, {0, 0, 0}, direction, {0, 0, 0}, distance,
                    time, false);
    DamageResult r;
    return d->TakeDamage(r, info);
  }
};

TEST_F(ResponseStateTest, AFlinchPlaysTheClipOppositeItsSideAndFacesTheHit) {
  for (AnimRef& a : stance->m_flinchAnims) a = AnimRef();
  stance->m_flinchAnims[kDIRECTION_Backward] = Anim("Over");
  stance->m_flinchAnims[kDIRECTION_Left] = Anim("Idle2");
  CoDamageable* d = Grunt("G", Table(kResponses));
  // From the front: entry 1, turned along the reaction direction.
  HitWith(d, kDAMAGE_Normal, {0, 0, 1}, -1.f, -1.f);
  EXPECT_STREQ(StateName(d), "CoDamageable::Flinch");
  ASSERT_NE(Playing(d), nullptr);
  EXPECT_EQ(Playing(d)->m_blendIn, 0.2f);
  EXPECT_NEAR(Forward(d).z, 1.f, 1e-5f);
  // From the right of a body facing +z (its side axis is -x): entry 2, the left one,
  // facing R x (0, -1, 0).
  HitWith(d, kDAMAGE_Normal, {-1, 0, 0}, -1.f, -1.f);
  ASSERT_NE(Playing(d), nullptr);
  const vec3 f = Forward(d);
  EXPECT_NEAR(f.x, 0.f, 1e-5f);
  EXPECT_NEAR(f.z, 1.f, 1e-5f);
  // A hit whose sides have no clip queues nothing and is back in Idle next step.
  for (AnimRef& a : stance->m_flinchAnims) a = AnimRef();
  stance->m_flinchAnims[kDIRECTION_Forward] = Anim("Idle2");  // only CanRespond's
  HitWith(d, kDAMAGE_Normal, {0, 0, 1}, -1.f, -1.f);
  EXPECT_EQ(Playing(d), nullptr);
  World()->Step();
  EXPECT_STREQ(StateName(d), "CoDamageable::Idle");
}

TEST_F(ResponseStateTest, TheHitsTimeAndDistanceSetTheClipsRateAndTravel) {
  for (AnimRef& a : stance->m_flinchAnims) a = Anim("Over");
  CoDamageable* d = Grunt("G", Table(kResponses));
  struct Row {
    DamageTypes type;  // Weak: IgnoreResponseTime
    float time, distance;
    float rate;
    vec3 scale;
  };
  const Row rows[] = {
      {kDAMAGE_Normal, 0.5f, 0.f, 3.f, {1, 1, 0}},
      {kDAMAGE_Normal, -1.f, 3.f, 1.f, {1, 1, 2}},  // 3 m over a 1.5 m clip
      {kDAMAGE_Normal, 0.f, -1.f, 1.f, {1, 1, 1}},  // no time, no distance
      {kDAMAGE_Weak, 0.5f, 0.f, 1.f, {1, 1, 0}},
  };
  for (const Row& row : rows) {
    HitWith(d, row.type, {0, 0, 1}, row.time, row.distance);
    PlayAnimAction* a = Playing(d);
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->GetRate(), row.rate) << row.time;
    EXPECT_FLOAT_EQ(a->m_translationScale.z, row.scale.z) << row.distance;
  }
}

TEST_F(ResponseStateTest, AStunLoopsForItsTimeAndARepeatedStunRestartsIt) {
  CoDamageable* d = Grunt("G", Table(kResponses));
  HitWith(d, kDAMAGE_Strong, {0, 0, 1}, -1.f, -1.f);
  EXPECT_STREQ(StateName(d), "CoDamageable::Stun");
  KQ::State* first = d->GetCurrentResponse();
  ASSERT_NE(Playing(d), nullptr);
  EXPECT_EQ(Playing(d)->m_timeLimit, 3.f);
  EXPECT_EQ(Playing(d)->GetLoopCount(), -1);
  EXPECT_FALSE(d->CanInteract());
  for (int i = 0; i < 60; ++i) World()->Step();
  ASSERT_NE(Playing(d), nullptr);
  EXPECT_LT(Playing(d)->m_timeLimit, 1.1f);
  HitWith(d, kDAMAGE_Strong, {0, 0, 1}, -1.f, -1.f);
  EXPECT_EQ(d->GetCurrentResponse(), first);  // refreshed, not replaced
  EXPECT_EQ(Playing(d)->m_timeLimit, 3.f);
  // A scale of 0 is never chosen.
  CoDamageable* other = Grunt("H", Table(kResponses));
  HitWith(other, kDAMAGE_Heavy, {0, 0, 1}, -1.f, -1.f);
  EXPECT_STREQ(StateName(other), "CoDamageable::Idle");
}

TEST_F(ResponseStateTest, AFriendlyHitWithoutABlockClipHoldsABlockForASecond) {
  CoDamageable* d = Grunt("G", nullptr, {0, 0, 0}, kTEAM_Player0);
  d->m_friendlyPlayerResponse = true;
  auto* state = new (kMem_Entity) CoDamageable::FriendlyResponse();
  d->EnterResponse(DamageResult(), state);
  delete state;
  EXPECT_STREQ(StateName(d), "CoDamageable::FriendlyResponse");
  EXPECT_TRUE(d->m_blockFlag);
  for (int i = 0; i < 29; ++i) World()->Step();
  EXPECT_STREQ(StateName(d), "CoDamageable::FriendlyResponse");
  for (int i = 0; i < 3; ++i) World()->Step();
  EXPECT_STREQ(StateName(d), "CoDamageable::Idle");
  EXPECT_FALSE(d->m_blockFlag);
}

TEST_F(ResponseStateTest, ACloneCarriesThePrototypesSettingsAndTheHit) {
  CoDamageable::Stun proto;
  proto.m_priority = 4;
  proto.m_maxJointsToDismember = -1;
  proto.m_blendOutTime = 0.3f;
  proto.m_defaultStunTime = 5.f;
  DamageResult hit;
  hit.DamageDealt = 12.f;
  CoDamageable::BaseState* clone = proto.Clone(hit);
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(clone->GetType()->GetName().CStr(), "CoDamageable::Stun");
  auto* stun = static_cast<CoDamageable::Stun*>(clone);
  EXPECT_EQ(stun->m_priority, 4u);
  EXPECT_EQ(stun->m_maxJointsToDismember, -1);
  EXPECT_EQ(stun->m_blendOutTime, 0.3f);
  EXPECT_EQ(stun->m_defaultStunTime, 5.f);
  EXPECT_EQ(stun->Result().DamageDealt, 12.f);
  EXPECT_EQ(stun->GetMachine(), nullptr);
  delete clone;
  // The Idle state keeps a block; the others answer as their class says.
  EXPECT_TRUE(CoDamageable::Idle().KeepsBlocking());
  EXPECT_TRUE(CoDamageable::BlockStagger().KeepsBlocking());
  EXPECT_FALSE(CoDamageable::Stagger().KeepsBlocking());
  EXPECT_FALSE(CoDamageable::Temp().CanRespond(nullptr, &hit));
}

TEST_F(ResponseStateTest, ADeadOwnerStaysInItsStateWhenItsActionsEnd) {
  CoDamageable* d = Grunt("G", Table(kResponses));
  HitWith(d, kDAMAGE_Normal, {0, 0, 1}, -1.f, -1.f);
  EXPECT_STREQ(StateName(d), "CoDamageable::Flinch");
  d->Kill(kDAMAGE_Ranged, nullptr);
  // The death answers from the death table; that state stays once its actions end.
  EXPECT_STREQ(StateName(d), "CoDamageable::DeathIdle");
  for (int i = 0; i < 60; ++i) World()->Step();
  EXPECT_STREQ(StateName(d), "CoDamageable::DeathIdle");
}

}  // namespace
