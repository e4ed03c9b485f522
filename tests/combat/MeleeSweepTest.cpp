// The melee sweep: how many sub-steps a tick's motion takes, one hit per entity
// per swing (also when two sub-steps of one tick meet it), compound shapes, the
// push away from the holder, hits placed outside a body the blade started in,
// hits on entities without physics, and a body that does not resolve.
#include <gtest/gtest.h>

#include <cmath>

#include "WeaponWorld.h"
#include "support/LogCapture.h"

namespace combat_test {
namespace {

// Swings a weapon through a stepped world and counts what it sweeps, hits and reports. Arm builds
// the holder and the sword and registers `heard`; Tick moves the hand and then steps the world, so
// a sweep runs from the hand's previous pose to its new one. A swing test therefore ticks once
// while inactive to set the starting pose, activates the sword, and ticks again to strike. Other
// tests skip the motion and pass a hand-made MeleeHit to ApplyMeleeHit. Outcomes are read from the
// listener, the target's damage log and the sword's own counters.
class MeleeSweepTest : public WeaponWorldTest {
 protected:
  // The holder at the origin facing +z; the sword's hand at (x, 1, z) turned by yaw.
  void Arm(const PhysicsRigidBody* record = Blade()) {
    holder = Holder("Holder");
    sword = Weapon(holder, record);
    // The largest turn in degrees one sub-step should cover; the usual swing of 100 degrees gives
    // 100 / 30, rounded down to 3.
    sword->SetSubdivide(30.f);
    sword->GetMeleeHitListeners().Add(&heard);
  }
  // One tick of the swing: the hand moves, the world steps.
  void Tick(vec3 hand, float yaw) {
    // The hand has to move before the step, since the sweep happens inside it.
    Hand(sword, hand, yaw);
    World()->Step();
  }
  struct Listener : MeleeHitListener {
    // Keeps repeats, so the size of the list shows how often the weapon reported, not how many
    // entities it met.
    void OnMeleeHit(Entity* hit) override { hits.push_back(hit); }
    std::vector<Entity*> hits;
  };
  Entity* holder = nullptr;
  CoWeapon* sword = nullptr;
  Listener heard;
};

quat Yaw(float degrees) {
  quat q;
  // The fourth component is the angle in degrees about the y axis given by the first three.
  quat::FromAxisAngle(q, vec4{0.f, 1.f, 0.f, degrees});
  return q;
}

TEST_F(MeleeSweepTest, SubdivisionsFollowTheTurnAndTheDistance) {
  Arm();
  struct Case {
    const char* what;
    float subdivide;
    quat from, to;
    vec3 move;
    int32_t count;
  };
  const quat identity{0.f, 0.f, 0.f, 1.f};
  // A rotation whose dot product with itself rounds past 1.
  const quat overOne{0.f, 0.70710683f, 0.f, 0.70710683f};
  // Both conditions have to hold: a move of more than 0.4 and a turn of at least one full limit.
  // The turn is measured the short way, so -170 to 170 is 20 degrees, less than 30, and gives 0. A
  // limit of 0.0001 would ask for about a million sub-steps and gets 64.
  const Case cases[] = {
      {"100 degrees over 1 m", 30.f, Yaw(-50.f), Yaw(50.f), {1.f, 0.f, 0.f}, 3},
      {"100 degrees over 0.3 m", 30.f, Yaw(-50.f), Yaw(50.f), {0.3f, 0.f, 0.f}, 0},
      {"just under 0.4 m", 30.f, Yaw(-50.f), Yaw(50.f), {0.39f, 0.f, 0.f}, 0},
      {"just over 0.4 m", 30.f, Yaw(-50.f), Yaw(50.f), {0.41f, 0.f, 0.f}, 3},
      {"subdivision off", 0.f, Yaw(-50.f), Yaw(50.f), {1.f, 0.f, 0.f}, 0},
      {"the other way round the circle", 30.f, Yaw(-170.f), Yaw(170.f), {1.f, 0.f, 0.f}, 0},
      {"a rotation and its negation", 30.f, identity, quat{0.f, 0.f, 0.f, -1.f}, {1.f, 0, 0}, 0},
      {"a dot product past 1", 30.f, overOne, overOne, {1.f, 0.f, 0.f}, 0},
      {"a tiny limit is capped", 0.0001f, Yaw(-50.f), Yaw(50.f), {1.f, 0.f, 0.f}, 64},
  };
  // Created before the loop because its last row is the first to reach the cap and log the
  // message.
  LogCapture log;
  for (const Case& c : cases) {
    sword->SetSubdivide(c.subdivide);
    EXPECT_EQ(sword->GetSubdivisionCount(c.from, c.to, {0, 0, 0}, c.move), c.count) << c.what;
  }
  // The cap is told once per weapon.
  EXPECT_EQ(sword->GetSubdivisionCount(Yaw(-50.f), Yaw(50.f), {0, 0, 0}, {1, 0, 0}), 64);
  // Two calls were capped, the last row and the one above, which still uses that row's limit.
  EXPECT_EQ(log.Count("sweeps a tick; 64 used"), 1);
}

TEST_F(MeleeSweepTest, ASwingHitsItsTargetOnceAndAgainOnlyAfterAnotherActivation) {
  Arm();
  Entity* front = Body("Front", {0.f, 1.f, 1.2f}, {0.3f, 0.5f, 0.3f});
  // The sword is inactive here, so this tick only sets the pose the first active sweep starts
  // from.
  Tick({-0.5f, 1.f, 0.8f}, -50.f);
  sword->SetActive(true, 0, nullptr);
  Tick({0.5f, 1.f, 0.8f}, 50.f);
  Tick({-0.5f, 1.f, 0.8f}, -50.f);
  Tick({0.5f, 1.f, 0.8f}, 50.f);
  ASSERT_EQ(heard.hits.size(), 1u);
  EXPECT_EQ(heard.hits[0], front);
  EXPECT_EQ(Log(front).results.size(), 1u);
  EXPECT_EQ(Log(front).results[0].DamageDealt, 50.f);
  // Three active ticks of 3 + 1 sweeps each; the inactive tick before them added none. Sweeping
  // goes on after the hit, and the target is merely not hit again.
  EXPECT_EQ(sword->GetSweepCount(), 12u);  // 3 sub-steps and the final sweep a tick
  sword->SetActive(false, 0, nullptr);
  // Brings the hand back while the sword is inactive, so the next activation repeats the first
  // swing and can reach the same target.
  for (int i = 0; i < 15; ++i) Tick({-0.5f, 1.f, 0.8f}, -50.f);
  sword->SetActive(true, 0, nullptr);
  Tick({0.5f, 1.f, 0.8f}, 50.f);
  EXPECT_EQ(heard.hits.size(), 2u);
  EXPECT_EQ(Log(front).results.size(), 2u);
}

TEST_F(MeleeSweepTest, AListenerTakenOffWhileAnotherHearsTheHitIsNotTold) {
  Arm();  // `heard` first
  // Hearing the hit, the first takes itself and the third off the list, as a
  // move stopping on the hit would.
  struct Remover : MeleeHitListener {
    void OnMeleeHit(Entity*) override {
      ++told;
      // Both removals happen while the weapon is still going through this list. `heard`, which
      // stood between the two, must still be reached, and `other` must not.
      list->Remove(this);
      list->Remove(other);
    }
    Array<MeleeHitListener*>* list = nullptr;
    MeleeHitListener* other = nullptr;
    int told = 0;
  };
  Listener third;
  Remover remover;
  remover.list = &sword->GetMeleeHitListeners();
  remover.other = &third;
  // Arm already added `heard`; clearing first lets the remover stand ahead of it.
  sword->GetMeleeHitListeners().Clear();
  for (MeleeHitListener* l :
       {static_cast<MeleeHitListener*>(&remover), static_cast<MeleeHitListener*>(&heard),
        static_cast<MeleeHitListener*>(&third)})
    sword->GetMeleeHitListeners().Add(l);
  Body("Front", {0.f, 1.f, 1.2f}, {0.3f, 0.5f, 0.3f});
  Tick({-0.5f, 1.f, 0.8f}, -50.f);
  sword->SetActive(true, 0, nullptr);
  Tick({0.5f, 1.f, 0.8f}, 50.f);
  EXPECT_EQ(remover.told, 1);
  EXPECT_EQ(heard.hits.size(), 1u) << "the one left is told once";
  EXPECT_TRUE(third.hits.empty());
  ASSERT_EQ(sword->GetMeleeHitListeners().Count(), 1u);
}

TEST_F(MeleeSweepTest, ATargetMetByTwoSubStepsOfOneTickTakesOneHit) {
  Arm();
  // One body of two thin walls, each entered by another sub-step of the tick.
  auto* walls = new btCompoundShape(true, 2);
  // The hand travels from z = -1 to z = 3, so the blade passes the walls at 1 and 2.5 at different
  // moments of one tick.
  for (float z : {1.f, 2.5f}) {
    auto* wall = new btBoxShape(btVector3(3.f, 1.f, 0.05f));
    // A Bullet compound shape does not own its children, so `kept` has to hold the walls for as
    // long as the body uses them.
    kept.emplace_back(wall);
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3(0, 0, z));
    walls->addChildShape(t, wall);
  }
  Entity* wide = Entity::Create(Name("Walls"), World());
  Domain::GetKnown(kKD_Debug)->AddEntity(wide);
  CoPhysicsRigidBody* body = test_bodies::Body(test_bodies::Record(walls, 0.f), {0, 1, 0}, 0.f);
  body->SetCollisionLayer(kLAYER_Breakable);
  wide->AddComponent(body);
  wide->AddComponent(new (kMem_Entity) CoDamageable);
  Tick({0.f, 1.f, -1.f}, -50.f);
  sword->SetActive(true, 0, nullptr);
  Tick({0.f, 1.f, 3.f}, 50.f);
  // A move of 4 and a turn of 100 degrees give 3 sub-steps and the final sweep.
  EXPECT_GE(sword->GetSweepCount(), 4u);
  EXPECT_EQ(heard.hits.size(), 1u);
  EXPECT_EQ(sword->GetAppliedHitCount(), 1u);
  // One hit takes 50 of 100; a second one would leave nothing.
  EXPECT_EQ(wide->GetComponent<CoDamageable>()->GetCurrentHealth(), 50.f);
}

TEST_F(MeleeSweepTest, ACompoundOfTwoChildrenSweepsNothing) {
  // The same swing as the one that strikes a target elsewhere, but with a blade of two child
  // shapes. Not even the final sweep is made.
  Arm(Blade(0.6f, 2));
  Entity* front = Body("Front", {0.f, 1.f, 1.2f}, {0.3f, 0.5f, 0.3f});
  Tick({-0.5f, 1.f, 0.8f}, -50.f);
  sword->SetActive(true, 0, nullptr);
  Tick({0.5f, 1.f, 0.8f}, 50.f);
  EXPECT_EQ(sword->GetSweepCount(), 0u);
  EXPECT_TRUE(Log(front).results.empty());
}

TEST_F(MeleeSweepTest, ATargetBehindIsPushedAwayFromTheHolder) {
  Arm();
  Entity* behind = Body("Behind", {0.f, 1.f, -1.2f}, {0.3f, 0.5f, 0.3f});
  Tick({0.5f, 1.f, -0.8f}, 130.f);
  sword->SetActive(true, 0, nullptr);
  Tick({-0.5f, 1.f, -0.8f}, 230.f);
  ASSERT_EQ(Log(behind).results.size(), 1u);
  const vec3 push = Log(behind).results[0].Info.Impulse;
  EXPECT_NEAR(push.x, 0.f, 1e-4f);
  // The holder faces +z, so a push along its facing would be positive here. The direction runs
  // from the holder to the target instead, with length 2.
  EXPECT_NEAR(push.z, -2.f, 1e-4f);
}

TEST_F(MeleeSweepTest, AppliedHitsArePlacedOutsideAndNeedAPhysicsBody) {
  Arm();
  Entity* target = Body("Target", {0.f, 1.f, 2.f});
  MeleeHit inside;
  // A negative fraction stands for a sweep that began inside the body.
  inside.hit.fraction = -0.5f;
  inside.hit.point = {0.f, 1.f, 1.f};
  inside.hit.normal = {0.f, 0.f, -1.f};
  inside.entity.Set(target);
  // The first argument is the length of the sweep, which turns the fraction back into a distance:
  // the point goes from z = 1 to z = 0.
  sword->ApplyMeleeHit(2.f, inside, nullptr);
  ASSERT_EQ(Log(target).results.size(), 1u);
  const vec3 at = Log(target).results[0].Info.Position;
  EXPECT_NEAR(at.z, 0.f, 1e-5f);  // moved by 0.5 x 2 along the normal
  // A hit applied directly also puts its entity among the exclusions, as one found by a sweep
  // must.
  EXPECT_EQ(sword->GetSweepExclusions().Count(), 1u);

  // Without physics: nothing, unless the weapon hits the world (impact only).
  static int impacts = 0;
  // An impact without an entity adds 1 and one with an entity adds 100, so a total of 1 proves a
  // single impact that names no entity.
  CoWeapon::SetImpactHook([](CoWeapon*, const CoWeapon::ImpactHit& hit, const RsRef<Effect>&,
                             const SoundCue&) { impacts += hit.entity ? 100 : 1; });
  Entity* bare = Holder("Bare", {0.f, 0.f, 3.f});
  bare->AddComponent(new (kMem_Entity) CoDamageable);
  MeleeHit onBare;
  onBare.entity.Set(bare);
  sword->ApplyMeleeHit(1.f, onBare, nullptr);
  EXPECT_EQ(impacts, 0);
  // The flag lets the impact through but no more: the listener count at the end is still the one
  // from `target`.
  sword->m_meleeHitsWorld = true;
  MeleeHit again;
  again.entity.Set(Holder("Bare2"));
  sword->ApplyMeleeHit(1.f, again, nullptr);
  // The hook belongs to the class and not to this sword, so it would stay set for later tests.
  CoWeapon::SetImpactHook(nullptr);
  EXPECT_EQ(impacts, 1);
  EXPECT_EQ(heard.hits.size(), 1u);
}

TEST_F(MeleeSweepTest, FleshMarksTheBloodStepAndAFixedBodyIsSolid) {
  Arm();
  // Moves the tick count away from zero, so the comparison of steps below cannot succeed on a
  // zero.
  for (int i = 0; i < 20; ++i) World()->Step();
  Entity* flesh = Body("Flesh", {0.f, 1.f, 2.f}, {0.4f, 1.f, 0.4f}, true, false, 80.f);
  static_cast<CoPhysics*>(flesh->GetKnownComponent(kKC_Physics))->m_physicalMaterial = kPMT_Flesh;
  MeleeHit hit;
  hit.hit.point = {0.f, 1.f, 1.6f};
  hit.hit.normal = {0.f, 0.f, -1.f};
  hit.entity.Set(flesh);
  sword->ApplyMeleeHit(1.f, hit, nullptr);
  EXPECT_EQ(sword->GetLastFleshyHitStep(), World()->GetTotalTicks());
  EXPECT_FALSE(sword->StruckSolid());  // a moving body
  // Struck second on purpose: the flesh hit has to leave StruckSolid false before this one turns
  // it true.
  Entity* post = Body("Post", {2.f, 1.f, 0.f});
  MeleeHit onPost;
  onPost.hit.point = {1.6f, 1.f, 0.f};
  onPost.hit.normal = {-1.f, 0.f, 0.f};
  onPost.entity.Set(post);
  sword->ApplyMeleeHit(1.f, onPost, nullptr);
  EXPECT_TRUE(sword->StruckSolid());
  EXPECT_EQ(heard.hits.size(), 2u);
}

TEST_F(MeleeSweepTest, WithTheHolderGoneThePushComesFromTheWeapon) {
  Arm();
  Entity* target = Body("Target", {3.f, 1.f, 0.f});
  Hand(sword, {1.f, 1.f, 0.f}, 0.f);
  // Past the fresh damageable's "last hit by nobody at step 0".
  for (int i = 0; i < 15; ++i) World()->Step();
  holder->Destroy();
  // Completes the destruction now, so the hit below already finds no holder.
  SimulationManager::Instance().FlushDeletedEntities();
  MeleeHit hit;
  hit.hit.point = {2.7f, 1.f, 0.f};
  hit.hit.normal = {-1.f, 0.f, 0.f};
  hit.entity.Set(target);
  sword->ApplyMeleeHit(1.f, hit, nullptr);
  ASSERT_EQ(Log(target).results.size(), 1u);
  // The weapon is at x = 1 and the target at x = 3, so the push points along +x with the usual
  // length of 2.
  EXPECT_NEAR(Log(target).results[0].Info.Impulse.x, 2.f, 1e-4f);
  EXPECT_EQ(Log(target).results[0].Info.Attacker.Get(), nullptr);
}

TEST_F(MeleeSweepTest, ABodyThatDoesNotResolveSweepsNothing) {
  holder = Holder("Holder");
  sword = Weapon(holder);
  // The name refers to no record. The reference is therefore not null but cannot be resolved, a
  // different case from an empty one.
  sword->m_rigidBody.SetName("Unbuilt");
  ASSERT_FALSE(sword->m_rigidBody.IsNull());
  Body("Front", {0.f, 1.f, 1.2f}, {0.3f, 0.5f, 0.3f});
  LogCapture log;
  sword->SetActive(true, 0, nullptr);
  Tick({0.5f, 1.f, 0.8f}, 50.f);
  Tick({-0.5f, 1.f, 0.8f}, -50.f);
  // Two active ticks, one message: the failure is not logged again on each tick.
  EXPECT_EQ(log.Count("RigidBody does not resolve"), 1);
  EXPECT_EQ(sword->GetSweepCount(), 0u);
  EXPECT_EQ(sword->GetAppliedHitCount(), 0u);
}

}  // namespace
}  // namespace combat_test
