// The kill camera's tests of a killing blow (the killer, the roll, the victim's
// size and distance, living hostiles around), its five shots and its end.
#include <gtest/gtest.h>

#include "PlayerWorld.h"
#include "combat/CombatMessages.h"
#include "core/math/Random.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/CoPhysicsCharacter.h"
#include "world/SimulationManager.h"

namespace player_test {
namespace {

class KillCamTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    p = Player();
    Lucky();
  }
  // The world's generator seeded so that its next draw is a roll of 0.25 or less.
  void Lucky() {
    // The threshold 0x40000000 is a quarter of the 32-bit range. A separate generator tries each
    // seed, and the world's is seeded only with one that passed, so its first draw is still
    // unspent.
    for (uint32_t seed = 1;; ++seed) {
      Random r(seed);
      if (r.NextUInt32() <= 0x40000000u) {
        World()->GetRandom().Seed(seed);
        return;
      }
    }
  }
  // Builds a victim that passes the tests by default: a physics character below the height limit,
  // on a hostile team, with a damageable that leaves it alive.
  Entity* Victim(vec3 at, float height = 1.5f, TeamType team = kTEAM_Player1) {
    Entity* e = Entity::Create(Name("Victim"), World());
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* body = new (kMem_Entity) CoPhysicsCharacter();
    body->SetCapsuleHeight(height);
    e->AddComponent(body);
    body->SetWorldPosition(at);
    e->AddComponent(new (kMem_Entity) CoTeam(team));
    e->AddComponent(new (kMem_Entity) CoDamageable());
    return e;
  }
  // Without a killer given, the player's own entity is the killer. The generator is reseeded right
  // before the question, so a refusal comes from one of the other conditions and not from the
  // roll.
  bool Asks(Entity* victim, Entity* killer = nullptr) {
    KillingBlowMessage blow;
    blow.m_killer = EntityRef(killer ? killer : p->GetOwner());
    blow.m_victim = EntityRef(victim);
    Lucky();
    return p->ShouldStartKillCam(blow);
  }
  CoControllerTrelPlayer* p = nullptr;
};

TEST_F(KillCamTest, AKillingBlowQualifiesByKillerSizeAndDistance) {
  // Both limits are inclusive. {3, 0, 4} is exactly 5 away, while a z of 4.01 makes it about
  // 5.008; a height of 3.0 passes and 3.01 does not.
  struct Row {
    const char* what;
    vec3 at;
    float height;
    bool yes;
  } rows[] = {
      {"five away", {3.f, 0.f, 4.f}, 1.5f, true},
      {"beyond five", {3.f, 0.f, 4.01f}, 1.5f, false},
      {"three tall", {1.f, 0.f, 1.f}, 3.0f, true},
      {"taller", {1.f, 0.f, 1.f}, 3.01f, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Entity* v = Victim(row.at, row.height);
    EXPECT_EQ(Asks(v), row.yes);
    // The victim is removed at once, so it cannot stand as a living hostile beside the next row's.
    v->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  Entity* v = Victim({1.f, 0.f, 1.f});
  EXPECT_FALSE(Asks(v, v)) << "another's kill";
  Entity* plain = Prop("Crate", {1.f, 0.f, 1.f}, kTEAM_Player1, true);
  EXPECT_FALSE(Asks(plain)) << "no physics character";
}

TEST_F(KillCamTest, OneBlowInFourRollsAKillCam) {
  Entity* v = Victim({1.f, 0.f, 1.f});
  KillingBlowMessage blow;
  blow.m_killer = EntityRef(p->GetOwner());
  blow.m_victim = EntityRef(v);
  World()->GetRandom().Seed(12345);
  int yes = 0;
  // Asks would reseed for each question and pass each time, so the controller is asked directly. A
  // quarter of 4000 is 1000, and the bounds leave 100 either way; the fixed seed makes the count
  // repeatable.
  for (int i = 0; i < 4000; ++i) yes += p->ShouldStartKillCam(blow);
  EXPECT_GT(yes, 900);
  EXPECT_LT(yes, 1100);
}

TEST_F(KillCamTest, ALivingHostileNearbyRefusesItAndADeadOrFriendlyOneDoesNot) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  Entity* v = Victim({1.f, 0.f, 1.f});
  Entity* friendly = Victim({-2.f, 0.f, 0.f}, 1.5f, kTEAM_Player0);
  World()->Step();
  // The victim is itself a living hostile, so this also shows that it is not counted against its
  // own kill cam.
  EXPECT_TRUE(Asks(v));
  // Five away from the hero and alive, this one is enough to refuse.
  Entity* enemy = Victim({0.f, 0.f, -5.f});
  World()->Step();
  EXPECT_FALSE(Asks(v));
  enemy->GetComponent<CoDamageable>()->SetCurrentHealth(0.f);
  enemy->GetComponent<CoDamageable>()->Kill(kDAMAGE_Normal, nullptr);
  EXPECT_TRUE(Asks(v));
  (void)friendly;
}

TEST_F(KillCamTest, TheShotsAreFiveWithTheLastTwoAlike) {
  const auto* shots = CoControllerTrelPlayer::kKillCamShots;
  EXPECT_EQ(shots[0].distance, 4.f);
  EXPECT_TRUE(shots[0].framesVictim);
  EXPECT_FALSE(shots[1].framesVictim);
  EXPECT_EQ(shots[2].pitch, -20.f);
  // The last two shots are compared with each other in distance and yaw offset, and each against 2
  // for the z offset.
  EXPECT_EQ(shots[3].distance, shots[4].distance);
  EXPECT_EQ(shots[3].yawOffset, shots[4].yawOffset);
  EXPECT_EQ(shots[3].offset.z, 2.f);
  EXPECT_EQ(shots[4].offset.z, 2.f);
}

TEST_F(KillCamTest, EndingTwiceEndsOnceAndGivesTheTimeBack) {
  // The slowed time and the active flag are set by hand, so ending is tested without a physics
  // world or a placed shot.
  SimulationManager::Instance().SetTimeScale(0, 0.25f);
  p->m_killCamActive = true;
  p->EndKillCam();
  // The second call finds the kill cam inactive and must leave the count of endings at one.
  p->EndKillCam();
  EXPECT_EQ(p->m_killCamEnds, 1u);
  EXPECT_FALSE(p->IsKillCamActive());
  EXPECT_EQ(World()->GetTimeScale(0), 1.f);
  // The timer ends it in the common update.
  p->m_killCamActive = true;
  // The first tick takes 0.033 off 0.05 and leaves about 0.017, so the kill cam goes on; the
  // second uses up the rest.
  p->m_killCamTimer = 0.05f;
  p->TickKillCam(1.f / 30.f);
  EXPECT_TRUE(p->IsKillCamActive());
  p->TickKillCam(1.f / 30.f);
  EXPECT_FALSE(p->IsKillCamActive());
  EXPECT_EQ(p->m_killCamEnds, 2u);
}

TEST_F(KillCamTest, OnGroundAShotIsPlacedAndTheWorldSlowsUntilTheEnd) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  // The body owns its shape.
  physics::PhysicsBody* ground =
      physicsWorld->CreateBody(new btBoxShape(btVector3(100.f, 1.f, 100.f)), 0.f,
                               Transform{{0.f, -1.f, 0.f}, {0.f, 0.f, 0.f, 1.f}}, kLAYER_Fixed, -1);
  // The box has a half height of 1 and is centred at y = -1, so its top lies at y = 0, level with
  // the feet of the scene.
  ASSERT_NE(ground, nullptr);
  Entity* v = Victim({1.f, 0.f, 1.f});
  p->StartKillCam(v);
  EXPECT_TRUE(p->IsKillCamActive());
  // Which shot is taken is not fixed, so only its range is checked.
  EXPECT_GE(p->m_killCamShot, 0);
  EXPECT_LT(p->m_killCamShot, int32_t(CoControllerTrelPlayer::kKillCamShotCount));
  EXPECT_EQ(World()->GetTimeScale(0), 0.25f);
  p->EndKillCam();
  EXPECT_FALSE(p->IsKillCamActive());
  EXPECT_EQ(World()->GetTimeScale(0), 1.f);
  physicsWorld->DestroyBody(ground);
}

TEST_F(KillCamTest, InANetworkGameNoKillCamStartsWhateverTheRoll) {
  physics::PhysicsWorld* physicsWorld = World()->GetPhysicsWorld();
  if (!physicsWorld || !physicsWorld->HasBulletWorld()) GTEST_SKIP() << "no physics world";
  physics::PhysicsBody* ground =
      physicsWorld->CreateBody(new btBoxShape(btVector3(100.f, 1.f, 100.f)), 0.f,
                               Transform{{0.f, -1.f, 0.f}, {0.f, 0.f, 0.f, 1.f}}, kLAYER_Fixed, -1);
  ASSERT_NE(ground, nullptr);
  Entity* v = Victim({1.f, 0.f, 1.f});
  GameRules rules;
  GameSession session(&rules, true);
  SessionManager::Instance().AddSession(&session);
  // Asks has just made the roll a lucky one, so the refusal comes from the session.
  EXPECT_FALSE(Asks(v));
  // Starting is refused separately from asking, so a caller that skips the question still gets no
  // kill cam.
  p->StartKillCam(v);
  EXPECT_FALSE(p->IsKillCamActive());
  EXPECT_EQ(World()->GetTimeScale(0), 1.f);
  // The manager was given the address of a local session, which has to be taken out before the
  // session goes out of scope.
  SessionManager::Instance().RemoveSession(&session);
  // The same blow outside the network game.
  EXPECT_TRUE(Asks(v));
  p->StartKillCam(v);
  EXPECT_TRUE(p->IsKillCamActive());
  p->EndKillCam();
  physicsWorld->DestroyBody(ground);
}

TEST_F(KillCamTest, WithoutGroundUnderAnyShotNoKillCamStarts) {
  Entity* v = Victim({1.f, 0.f, 1.f});
  // No ground body was created here, so no shot can be placed, and the time scale must stay
  // untouched.
  p->StartKillCam(v);
  EXPECT_FALSE(p->IsKillCamActive());
  EXPECT_EQ(World()->GetTimeScale(0), 1.f);
  // A null victim is accepted and starts nothing.
  p->StartKillCam(nullptr);
  EXPECT_FALSE(p->IsKillCamActive());
}

}  // namespace
}  // namespace player_test
