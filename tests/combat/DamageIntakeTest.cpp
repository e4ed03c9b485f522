// The damage intake: how much of a hit counts, from which side it came, the
// rules that ignore or block it, the repeat filter of its messages, and the
// response it chooses and enters.
#include <gtest/gtest.h>

#include "CombatWorld.h"
#include "combat/CombatMessages.h"
#include "rules/GameRules.h"
#include "rules/Mission.h"
#include "world/CoControllerAgent.h"
#include "world/GameSession.h"
#include "support/LogCapture.h"

namespace {

using combat_test::CombatWorldTest;
using combat_test::CountingListener;

// Pairs are tried in table order and the first that passes answers, so the blocking pair has to
// stand ahead of the plain flinch of the same type. Of the strong pairs, the first has probability
// 0 and the second wants 1000 damage, so a strong hit of 1 falls through to Stun.
const char kFlinchTable[] =
    "DamageResponseTable{DamagePairs=["
    "DamagePair{DamageTypes=[kDAMAGE_Normal];Blocking=true;Response=CoDamageable::BlockFlinch{};},"
    "DamagePair{DamageTypes=[kDAMAGE_Normal];Response=CoDamageable::Flinch{};},"
    "DamagePair{DamageTypes=[kDAMAGE_Strong];Probability=0;Response=CoDamageable::Flinch{};},"
    "DamagePair{DamageTypes=[kDAMAGE_Strong];MinDamage=1000;Response=CoDamageable::Flinch{};},"
    "DamagePair{DamageTypes=[kDAMAGE_Strong];Response=CoDamageable::Stun{};}"
    "];}";

// Counts the damage messages an entity receives.
struct MessageCounter : RTTIObject {
  RTTI_DECLARE_CLASS(MessageCounter)
 public:
  // One class serves both ends of a hit: put on the victim it counts DamageMessage, put on the
  // attacker DidDamageMessage.
  void OnMessage(Message* m) override {
    if (IsMessage<DamageMessage>(m)) ++damage;
    if (IsMessage<DidDamageMessage>(m)) ++did;
  }
  int damage = 0;
  int did = 0;
};
RTTI_DEFINE_CLASS(MessageCounter, RTTIObject, kMem_Entity)
RTTI_NO_ATTRIBUTES(MessageCounter)

class DamageIntakeTest : public CombatWorldTest {
 protected:
  // The entity gets the bare pointer while the fixture keeps ownership, so a counter has to
  // outlive the entity it listens to.
  MessageCounter* Count(CoDamageable* d) {
    auto* counter = new (kMem_Entity) MessageCounter;
    counters.emplace_back(counter);
    d->GetOwner()->AddMessageListener(counter);
    return counter;
  }
  // The attacker is itself a grunt with a damageable, which lets a test find that component again
  // and count messages on the attacker's side.
  Entity* Attacker(vec3 at, int team = -1) {
    CoDamageable* a = Grunt("Attacker", nullptr, at, team);
    return a->GetOwner();
  }
  void TearDown() override {
    // The base teardown runs first, so the counters still exist while anything in the world can
    // point to them.
    CombatWorldTest::TearDown();
    counters.clear();
  }
  std::vector<std::unique_ptr<MessageCounter>> counters;
};

TEST_F(DamageIntakeTest, DamageIsResistedAndMultipliedBySide) {
  CoDamageable* d = Grunt("G", Table(kFlinchTable));
  // The two factors cancel: 50 halved by resistance and doubled by the forward multiplier is 50
  // again. A result of 25 would mean the multiplier was skipped, 100 that the resistance was.
  d->Resistance().Add(0.5f);
  d->m_directionalDamageMultipliers[kDIRECTION_Forward] = 2.f;
  Entity* attacker = Attacker({0, 0, 3});
  const DamageResult r = Hit(d, 50.f, kDAMAGE_Normal, attacker);
  EXPECT_EQ(r.DamageDealt, 50.f);
  EXPECT_EQ(d->GetCurrentHealth(), 50.f);
  EXPECT_EQ(r.HitDirection, kDIRECTION_Forward);
  // The attacker stands straight ahead, so the sideways part is exactly zero, and zero counts as
  // left.
  EXPECT_EQ(r.SecondaryHitDirection, kDIRECTION_Left);
  EXPECT_TRUE(r.Intake);
  EXPECT_STREQ(StateName(d), "CoDamageable::Flinch");
}

TEST_F(DamageIntakeTest, TheSideOfAHitFollowsTheReactionDirection) {
  CoDamageable* d = Grunt("G", nullptr);
  struct Row {
    vec3 direction;  // no attacker: the description's direction
    Directions primary, secondary;
  };
  // With the grunt facing +z, x of zero or more reads as left and z of zero or less as backward;
  // the larger of the two sizes becomes the primary side. For {1, 0, 0.5} the side part 1 beats
  // 0.5, giving left, then forward.
  const Row rows[] = {
      {{0, 0, 1}, kDIRECTION_Forward, kDIRECTION_Left},
      {{0, 0, -1}, kDIRECTION_Backward, kDIRECTION_Left},
      {{-1, 0, 0}, kDIRECTION_Right, kDIRECTION_Backward},
      {{1, 0, 0.5f}, kDIRECTION_Left, kDIRECTION_Forward},
      {{0, 0, 0}, kDIRECTION_Left, kDIRECTION_Backward},  // zero: the tie rule
      {{1, 0, 1}, kDIRECTION_Left, kDIRECTION_Forward},   // a tie goes to the side
  };
  for (const Row& row : rows) {
    const DamageResult r = Hit(d, 1.f, kDAMAGE_Normal, nullptr, row.direction);
    EXPECT_EQ(r.HitDirection, row.primary) << row.direction.x << " " << row.direction.z;
    EXPECT_EQ(r.SecondaryHitDirection, row.secondary) << row.direction.x << " " << row.direction.z;
  }
}

TEST_F(DamageIntakeTest, IgnoredDamageStillReachesListenersWithNothingDealt) {
  CoDamageable* d = Grunt("G", Table(kFlinchTable));
  CountingListener listener;
  d->AddListener(&listener);
  MessageCounter* messages = Count(d);
  d->SetInvulnerable(true);
  DamageResult r = Hit(d, 30.f);
  EXPECT_EQ(r.DamageDealt, 0.f);
  EXPECT_EQ(d->GetCurrentHealth(), 100.f);
  // Invulnerability stops the damage message to the entity, but the directly registered listener
  // is still called.
  EXPECT_EQ(messages->damage, 0);
  EXPECT_EQ(listener.damaged, 1);
  // Switched off again so that the hits below are refused for their own bad values and not for
  // invulnerability.
  d->SetInvulnerable(false);

  // Bad descriptions never touch the health.
  LogCapture log;
  // A NaN subtracted from the health would make the health NaN for good, so it has to be caught
  // before the arithmetic. The types 27 and -1 lie outside the range on either side.
  Hit(d, std::nanf(""));
  Hit(d, 10.f, DamageTypes(27));
  Hit(d, 10.f, DamageTypes(-1));
  EXPECT_EQ(d->GetCurrentHealth(), 100.f);
  // One call from the invulnerable hit plus three from the bad ones.
  EXPECT_EQ(listener.damaged, 4);
  EXPECT_EQ(listener.lastDealt, 0.f);
  EXPECT_EQ(log.Count("ignored"), 3);
}

TEST_F(DamageIntakeTest, ImmortalAndInfiniteHealthKeepTheEntityAlive) {
  CoDamageable* immortal = Grunt("I", nullptr);
  immortal->m_immortal = true;
  immortal->SetCurrentHealth(10.f);
  // The result reports the damage worked out for the hit, not the health lost: 50 is dealt
  // although the health drops by 9, from 10 to the floor of 1.
  EXPECT_EQ(Hit(immortal, 50.f).DamageDealt, 50.f);
  EXPECT_EQ(immortal->GetCurrentHealth(), 1.f);
  EXPECT_FALSE(immortal->IsDead());

  CoDamageable* infinite = Grunt("F", nullptr);
  infinite->m_infiniteHealth = true;
  MessageCounter* messages = Count(infinite);
  EXPECT_EQ(Hit(infinite, 500.f).DamageDealt, 500.f);
  EXPECT_EQ(infinite->GetCurrentHealth(), 100.f);
  // Unlike invulnerability, infinite health lets the hit count in full, message included; just the
  // health stays put.
  EXPECT_EQ(messages->damage, 1);

  CoDamageable* mortal = Grunt("M", nullptr);
  const DamageResult r = Hit(mortal, 150.f);
  EXPECT_TRUE(r.Killed);
  EXPECT_TRUE(mortal->IsDead());
  // Killed marks the hit that brings death, so a further hit on the body does not report it again.
  EXPECT_FALSE(Hit(mortal, 150.f).Killed);  // already dead
}

TEST_F(DamageIntakeTest, RepeatedHitsOfOneKindSendOneMessageEveryFifteenSteps) {
  CoDamageable* d = Grunt("G", nullptr);
  Entity* attacker = Attacker({0, 0, 3});
  MessageCounter* messages = Count(d);
  MessageCounter* told = Count(attacker->GetComponent<CoDamageable>());
  struct Row {
    int steps;  // before the hit
    float health;
    int messages;
  };
  // The first hit of a new world is heard: the last message starts as never.
  const Row rows[] = {{0, 70.f, 1}, {14, 40.f, 1}, {1, 10.f, 2}};
  for (const Row& row : rows) {
    for (int i = 0; i < row.steps; ++i) World()->Step();
    Hit(d, 30.f, kDAMAGE_Normal, attacker);
    EXPECT_EQ(d->GetCurrentHealth(), row.health);
    EXPECT_EQ(messages->damage, row.messages);
    EXPECT_EQ(told->did, row.messages);
  }
  // Another type is a new kind.
  Hit(d, 1.f, kDAMAGE_Weak, attacker);
  // No step has passed since the last message, so the change of type alone lets this one through.
  EXPECT_EQ(messages->damage, 3);
}

TEST_F(DamageIntakeTest, TheFirstHitOfAWorldIsHeardEvenWithoutAnAttacker) {
  CoDamageable* d = Grunt("G", nullptr);
  MessageCounter* messages = Count(d);
  // Three steps are fewer than fifteen, so a last message wrongly taken to be at step 0 would
  // silence the hit below.
  for (int i = 0; i < 3; ++i) World()->Step();
  // No attacker and the type the bookkeeping starts with: still a first hit.
  Hit(d, 10.f, kDAMAGE_None, nullptr);
  EXPECT_EQ(messages->damage, 1);
  Hit(d, 10.f, kDAMAGE_None, nullptr);
  EXPECT_EQ(messages->damage, 1);
}

TEST_F(DamageIntakeTest, ABlockFromTheFrontTakesNothingAndFromBehindTakesAll) {
  CoDamageable* d = Grunt("G", Table(kFlinchTable));
  Entity* front = Attacker({0, 0, 3});
  Entity* back = Attacker({0, 0, -3});
  d->SetBlocking(true);
  DamageResult r = Hit(d, 30.f, kDAMAGE_Normal, front);
  EXPECT_EQ(r.DamageDealt, 0.f);
  // A response is chosen even though nothing was dealt; the front hit passes the table's blocking
  // pair.
  EXPECT_STREQ(StateName(d), "CoDamageable::BlockFlinch");
  EXPECT_TRUE(d->m_blockFlag);  // the block flinch keeps blocking
  r = Hit(d, 30.f, kDAMAGE_Normal, back);
  EXPECT_EQ(r.DamageDealt, 30.f);
  // The block flag was still up when this hit arrived, yet the blocking pair did not answer. Its
  // condition therefore depends on this hit being blocked, not on the flag alone.
  EXPECT_STREQ(StateName(d), "CoDamageable::Flinch");
  EXPECT_FALSE(d->m_blockFlag);  // a flinch ends the block
}

TEST_F(DamageIntakeTest, AlliesDealNothingUnlessFriendlyFireIsOn) {
  CoDamageable* d = Grunt("G", Table(kFlinchTable), {0, 0, 0}, kTEAM_Player0);
  Entity* ally = Attacker({0, 0, 3}, kTEAM_Player0);
  EXPECT_EQ(Hit(d, 30.f, kDAMAGE_Normal, ally).DamageDealt, 0.f);
  EXPECT_EQ(d->GetCurrentHealth(), 100.f);
  World()->SetFriendlyFireAllowed(true);
  EXPECT_EQ(Hit(d, 30.f, kDAMAGE_Normal, ally).DamageDealt, 30.f);
  // Even then the ally's normal hit finds no response.
  EXPECT_STREQ(StateName(d), "CoDamageable::Idle");
  // Resetting the world has to drop the permission as well, or it would carry over into whatever
  // is played next.
  World()->Reset();
  EXPECT_FALSE(World()->IsFriendlyFireAllowed());
}

TEST_F(DamageIntakeTest, AFallDuringASkirmishCostsAPlayersAvatarNothing) {
  // The lookup says yes to whatever name it is asked, so the missions here need no data of their
  // own. It is static state and is cleared at the end so that later tests do not inherit it.
  Mission::SetDataLookup([](const char*) { return true; });
  GameRules rules;
  GameSession session(&rules);
  SessionManager::Instance().AddSession(&session);
  rules.CreateRootMissionNamed("GameMission");
  Mission* skirmish = rules.GetRootMission()->StartChild("Arena", 0, nullptr);
  ASSERT_NE(skirmish, nullptr);
  CoDamageable* hero = Grunt("Hero", Table(kFlinchTable));
  // The player controller is what sets the hero apart from the grunt, which otherwise gets the
  // same components and table.
  hero->GetOwner()->AddComponent(
      static_cast<Component*>(CoControllerPlayer::StaticType()->Create()));
  CoDamageable* grunt = Grunt("G", Table(kFlinchTable), {5, 0, 0});
  struct Row {
    bool skirmish;
    CoDamageable* victim;
    DamageTypes type;
    float health;  // afterwards
  };
  // Health carries over from row to row, so the order matters: the hero goes 100, 80, 60 while the
  // grunt loses its 20 once.
  const Row rows[] = {
      {true, hero, kDAMAGE_Fall, 100.f},   // the one case that costs nothing
      {true, hero, kDAMAGE_Normal, 80.f},  // other damage counts
      {true, grunt, kDAMAGE_Fall, 80.f},   // and so does anyone else's fall
      {false, hero, kDAMAGE_Fall, 60.f},   // outside a skirmish too
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.type));
    skirmish->SetSkirmish(row.skirmish);
    ASSERT_EQ(rules.IsSkirmishMissionActive(), row.skirmish);
    const DamageResult& r = Hit(row.victim, 20.f, row.type, nullptr);
    // The free fall shows in the description inside the result too, where the damage becomes 0.
    // Full health identifies that row, since the others leave less than 100.
    EXPECT_EQ(r.Info.Damage, row.health == 100.f ? 0.f : 20.f);
    EXPECT_EQ(row.victim->GetCurrentHealth(), row.health);
  }
  // The session lives on this test's stack, so the manager has to let go of it before the test
  // returns.
  SessionManager::Instance().RemoveSession(&session);
  Mission::SetDataLookup(nullptr);
}

TEST_F(DamageIntakeTest, PrototypeFiltersTestTheSourcesClassChain) {
  CoDamageable* d = Grunt("G", nullptr);
  Entity* source = Attacker({0, 0, 3});
  // Builds its own description because Hit passes no source, and the prototype filters look at the
  // source. The attacker stays null to keep it out of the outcome.
  auto hitBy = [&](Entity* s) {
    DamageInfo info(s, nullptr, 10.f, 0.f, kDAMAGE_Normal, {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, -1.f,
                    -1.f, false);
    DamageResult r;
    return d->TakeDamage(r, info).DamageDealt;
  };
  EXPECT_EQ(hitBy(source), 10.f);
  d->m_imperviousToProto.Add(Name("Entity"));
  EXPECT_EQ(hitBy(source), 0.f);
  EXPECT_TRUE(d->IsImperviousTo(Name("Entity")));
  // Emptied so that the next refusal can come from the exclusive list alone.
  d->m_imperviousToProto.Clear();
  d->m_exclusivelyDamagedByProto.Add(Name("Nothing"));
  EXPECT_EQ(hitBy(source), 0.f);
  EXPECT_EQ(hitBy(nullptr), 10.f);  // no source: no filter
}

TEST_F(DamageIntakeTest, TheChoiceDrawsOncePerCandidateLookedAt) {
  CoDamageable* d = Grunt("G", Table(kFlinchTable));
  Random& random = World()->GetRandom();
  struct Row {
    DamageTypes type;
    int draws;
    const char* state;
  };
  const Row rows[] = {{kDAMAGE_Normal, 2, "CoDamageable::Flinch"},  // the block pair fails
                      {kDAMAGE_Strong, 3, "CoDamageable::Stun"}};
  for (const Row& row : rows) {
    // The copy is taken before the hit and then advanced by the expected number of draws; if both
    // generators show the same next value, the hit drew exactly that often. A candidate that fails
    // on another condition still costs its draw, as the strong pair wanting 1000 damage does.
    Random copy = random;
    Hit(d, 1.f, row.type);
    for (int i = 0; i < row.draws; ++i) copy.NextUInt32();
    EXPECT_EQ(copy.PeekUInt32(), random.PeekUInt32()) << row.type;
    EXPECT_STREQ(StateName(d), row.state);
  }
}

}  // namespace
