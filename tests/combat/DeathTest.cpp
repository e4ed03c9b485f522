// Death: what the killing blow tells whom, the counters a kill adds, the body
// stripped of movement and given its derez, and the body with no death response.
#include <gtest/gtest.h>

#include <string>

#include "WeaponWorld.h"
#include "combat/CombatMessages.h"
#include "combat/FadeOut.h"
#include "combat/stubs/CoVoice.h"
#include "rules/GameRules.h"
#include "rules/StatTable.h"
#include "world/CoControllerAgent.h"
#include "world/EntityMessages.h"
#include "world/GameSession.h"

namespace {

using combat_test::WeaponWorldTest;

// Counts the death messages an entity hears.
struct Heard : RTTIObject {
  // Messages of other types leave everything as it is. A null killer can mean an empty message or
  // none, so tests read it together with the killed count.
  void OnMessage(Message* m) override {
    if (IsMessage<KilledMessage>(m)) {
      ++killed;
      killer = static_cast<KilledMessage*>(m)->m_killer.Get();
    }
    if (IsMessage<KillingBlowMessage>(m)) ++blows;
    if (IsMessage<UnitDied>(m)) ++died;
  }
  int killed = 0, blows = 0, died = 0;
  Entity* killer = nullptr;
};

// The stat tables are static and outlive a test, so they are cleared on both sides of it. The
// listeners belong to the fixture, each paired with a reference to its entity, because many tests
// destroy the entity first.
class DeathTest : public WeaponWorldTest {
 public:
  void SetUp() override {
    WeaponWorldTest::SetUp();
    StatTable::ClearAll();
  }
  void TearDown() override {
    for (auto& h : heard)
      if (Entity* e = h.first.Get()) e->RemoveMessageListener(h.second.get());
    // The listeners are freed only after they have been taken off their entities, and before the
    // world is torn down.
    heard.clear();
    StatTable::ClearAll();
    WeaponWorldTest::TearDown();
  }
  // The reference returned stays valid when later calls make the vector grow, since each Heard has
  // its own place on the heap.
  Heard& Listen(Entity* e) {
    heard.emplace_back(EntityRef(e), std::make_unique<Heard>());
    e->AddMessageListener(heard.back().second.get());
    return *heard.back().second;
  }
  static void Lethal(CoDamageable* d, Entity* attacker) {
    // Unlike Kill, this goes through an ordinary hit; 1000 is far above a grunt's health of 100.
    Hit(d, 1000.f, kDAMAGE_Normal, attacker);
  }
  // The counters that exist, as "NAME=V ..." in a fixed order; "none" for none.
  static std::string Stats() {
    std::string out;
    auto add = [&](const char* prefix, StatTable* table) {
      // A player or team may have no table yet, which adds nothing to the text.
      if (!table) return;
      for (const char* name : {"Deaths", "MissionTimesDied", "HumanAvatarKills"}) {
        // A counter that was never made is left out, while one that exists with 0 would show as
        // "Deaths=0". The text thus also tells whether a counter was created.
        if (!table->Find(Name(name))) continue;
        if (!out.empty()) out += ' ';
        out += std::string(prefix) + name + "=" + std::to_string(table->GetCounter(Name(name)));
      }
    };
    // The global table comes first, then players by index, then teams 1 to 3. Expected strings
    // must follow this order, as in "Deaths=1 player0.Deaths=1 team1.Deaths=1".
    add("", &StatTable::Global());
    for (uint32_t p = 0; p < StatTable::PlayerCount(); ++p)
      add(("player" + std::to_string(p) + ".").c_str(), StatTable::Player(int(p)));
    for (int t : {1, 2, 3}) add(("team" + std::to_string(t) + ".").c_str(), StatTable::Team(t));
    return out.empty() ? "none" : out;
  }
  std::vector<std::pair<EntityRef, std::unique_ptr<Heard>>> heard;
};

// The victim hears who killed it, the killer hears of its blow, and the killer's voice speaks one
// line. The second lethal hit must add to none of these.
TEST_F(DeathTest, TheKillingBlowReachesTheKillerAndItsVoiceOnce) {
  CoDamageable* victim = Grunt("Victim", nullptr);
  CoDamageable* killer = Grunt("Killer", nullptr, {0, 0, 2});
  auto* voice = new (kMem_Entity) CoVoice;
  killer->GetOwner()->AddComponent(voice);
  Heard& v = Listen(victim->GetOwner());
  Heard& k = Listen(killer->GetOwner());
  Lethal(victim, killer->GetOwner());
  Lethal(victim, killer->GetOwner());  // a dead body changes nothing
  EXPECT_EQ(v.killed, 1);
  EXPECT_EQ(v.killer, killer->GetOwner());
  EXPECT_EQ(k.blows, 1);
  ASSERT_EQ(voice->GetTriggered().Count(), 1u);
  EXPECT_STREQ(voice->GetTriggered()[0].CStr(), "DT_KillingBlow");
}

TEST_F(DeathTest, AKillWithoutAKillerSendsAnEmptyKillerAndNoBlow) {
  CoDamageable* victim = Grunt("Victim", nullptr);
  // Kill has to get past all three flags, and it clears them as well.
  victim->m_immortal = true;
  victim->m_infiniteHealth = true;
  victim->m_blockFlag = true;
  Heard& v = Listen(victim->GetOwner());
  victim->Kill(kDAMAGE_Ranged, nullptr);
  EXPECT_TRUE(victim->IsDead());
  EXPECT_EQ(victim->GetCurrentHealth(), 0.f);
  EXPECT_FALSE(victim->m_immortal || victim->m_infiniteHealth || victim->m_blockFlag);
  EXPECT_EQ(v.killed, 1);
  EXPECT_EQ(v.killer, nullptr);
  // The blow is for a killer only; the victim does not hear it in its place.
  EXPECT_EQ(v.blows, 0);
  EXPECT_EQ(Stats(), "none");
}

TEST_F(DeathTest, NeighboursWithinTheVoiceDistanceHearOfTheDeath) {
  Entity* body = Body("Body", {0, 1, 0});
  // One neighbour stands 20 away and the other 80, so the voice distance must lie between the two.
  // The dying body hears its own death too.
  Entity* near = Body("Near", {0, 1, 20});
  Entity* far = Body("Far", {0, 1, 80});
  World()->Step();
  Heard& b = Listen(body);
  Heard& n = Listen(near);
  Heard& f = Listen(far);
  body->GetComponent<CoDamageable>()->Kill(kDAMAGE_Normal, nullptr);
  EXPECT_EQ(b.died, 1);
  EXPECT_EQ(n.died, 1);
  EXPECT_EQ(f.died, 0);
}

TEST_F(DeathTest, ADeathResponseStripsMovementAndAddsOneDerez) {
  struct Row {
    Range<float> lifetime;
    float fade;
  };
  // The fade depends on the lifetime: the long range gets 2 s, the short one only 1 s, which is no
  // more than its shortest lifetime.
  for (const Row& r : {Row{{10.f, 15.f}, 2.f}, Row{{1.f, 3.f}, 1.f}}) {
    CoDamageable* d = Grunt("Victim", nullptr);
    d->m_deadBodyLifetime = r.lifetime;
    Entity* e = d->GetOwner();
    d->Kill(kDAMAGE_Normal, nullptr);
    EXPECT_STREQ(StateName(d), "CoDamageable::DeathIdle");
    // The component itself is removed from the entity, not just switched off.
    EXPECT_EQ(e->GetComponent<CoLocomotion>(), nullptr);
    auto* derez = e->GetComponent<CoDerez>();
    ASSERT_NE(derez, nullptr);
    EXPECT_EQ(derez->m_fadeDuration, r.fade);
    // The lower end of the range becomes the minimum lifetime and the upper end the start of the
    // fade.
    EXPECT_EQ(derez->m_minLifetime, r.lifetime.min);
    EXPECT_EQ(derez->m_fadeStart, r.lifetime.max);
    EXPECT_TRUE(derez->m_removeWhenUnseen);
    World()->Step();
    // With a derez to take it away later, the body must survive the step.
    EXPECT_FALSE(e->IsPendingDestruction());
  }
  // One already there is kept; a body that may not derez gets none.
  CoDamageable* d = Grunt("Kept", nullptr);
  auto* own = new (kMem_Entity) CoDerez(7.f);
  d->GetOwner()->AddComponent(own);
  d->Kill(kDAMAGE_Normal, nullptr);
  // Comparing pointers shows that the component the body had was neither replaced nor joined by a
  // second one.
  EXPECT_EQ(d->GetOwner()->GetComponent<CoDerez>(), own);
  CoDamageable* plain = Grunt("Plain", nullptr);
  plain->m_enableDerez = false;
  plain->Kill(kDAMAGE_Normal, nullptr);
  EXPECT_EQ(plain->GetOwner()->GetComponent<CoDerez>(), nullptr);
}

TEST_F(DeathTest, WithoutADeathResponseTheBodyGoesAtTheTicksEnd) {
  CoDamageable* d = Grunt("Victim", nullptr);
  // An empty reference takes away the death responses the grunt came with, so no state answers the
  // kill.
  d->DeathResponses() = RsRef<DamageResponseTable>();
  Entity* e = d->GetOwner();
  d->Kill(kDAMAGE_Normal, nullptr);
  // Kill only marks the entity; its components can still be read until the world steps.
  EXPECT_TRUE(e->IsPendingDestruction());
  EXPECT_NE(e->GetComponent<CoLocomotion>(), nullptr);  // not stripped
  EXPECT_EQ(e->GetComponent<CoDerez>(), nullptr);
  // Taken before the step, after which the plain pointer may no longer be used.
  EntityRef ref(e);
  World()->Step();
  EXPECT_EQ(ref.Get(), nullptr);
}

TEST_F(DeathTest, KillsCountForPlayersAndTheirTeamsOnly) {
  // The rules and the session are locals that the session manager points to, so the session has to
  // be taken out again before this test ends.
  GameRules rules;
  GameSession session(&rules);
  SessionManager::Instance().AddSession(&session);
  // Being a player takes two things: the controller component and a place in the rules' list. The
  // place is the number in the stats, so the order of these calls decides who is player0.
  auto player = [&](CoDamageable* d) {
    d->GetOwner()->AddComponent(
        static_cast<Component*>(CoControllerPlayer::StaticType()->Create()));
    rules.GetPlayers().Add(EntityRef(d->GetOwner()));
    return d;
  };
  struct Row {
    const char* what;
    bool victimPlayer;
    int killer;  // 0 none, 1 AI, 2 player
    int killerTeam;
    const char* stats;
  };
  // A player's death counts globally, for the player and for the team. The kill counts for a
  // player killer and for team 2, but team 3 gets nothing, and the death of an AI counts nowhere.
  const Row rows[] = {
      {"player killed by an AI", true, 1, 2,
       "Deaths=1 MissionTimesDied=1 player0.Deaths=1 team1.Deaths=1 team2.HumanAvatarKills=1"},
      {"AI killed by a player", false, 2, 1, "none"},
      {"player killed by a player", true, 2, 2,
       "Deaths=1 MissionTimesDied=1 player0.Deaths=1 player1.HumanAvatarKills=1 team1.Deaths=1 "
       "team2.HumanAvatarKills=1"},
      {"player killed by a team-3 AI", true, 1, 3,
       "Deaths=1 MissionTimesDied=1 player0.Deaths=1 team1.Deaths=1"},
      {"player killed by nobody", true, 0, 0,
       "Deaths=1 MissionTimesDied=1 player0.Deaths=1 team1.Deaths=1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Counters and players of the row before must go, or they would add to this row's text.
    StatTable::ClearAll();
    rules.GetPlayers().Clear();
    CoDamageable* victim = Grunt("Victim", nullptr, {0, 0, 0}, 1);
    if (r.victimPlayer) player(victim);
    Entity* killer = nullptr;
    if (r.killer) {
      CoDamageable* k = Grunt("Killer", nullptr, {0, 0, 2}, r.killerTeam);
      if (r.killer == 2) {
        // An empty reference fills the first place when the victim is no player, so a player
        // killer is player1 in every row.
        if (!r.victimPlayer) rules.GetPlayers().Add(EntityRef());
        player(k);
      }
      // A killer of kind 1 stays a plain grunt with neither controller nor place in the list.
      killer = k->GetOwner();
    }
    Lethal(victim, killer);
    EXPECT_EQ(Stats(), r.stats);
    World()->Step();
  }
  // The references are dropped before the session leaves the manager and the rules end with the
  // test.
  rules.GetPlayers().Clear();
  SessionManager::Instance().RemoveSession(&session);
}

}  // namespace
