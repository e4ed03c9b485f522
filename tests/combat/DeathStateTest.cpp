// The death and knock-down states: a death animation (its rate, its held last
// frame, the hide and the wait before the body goes), the death explosion (a
// body kept as debris or destroyed with every part cut), the thrown body's
// flight, landing and get-up, and the vehicle's spin.
#include <gtest/gtest.h>

#include "KnockWorld.h"
#include "anim/PlayAnimAction.h"
#include "combat/FadeOut.h"
#include "scene/CoRenderMesh.h"
#include "world/SleepAction.h"

namespace {

using combat_test::KnockWorldTest;

// Brings a body into one death or knock-down state through a response table written as text, then
// steps the world and watches the state's name, the clips, the collision layer and the
// destruction. Dying puts its table into the death responses, so that Kill enters the state. The
// thrown bodies come from Standing, and Push gives them damage and an impulse in one hit. Times
// are counted in ticks of 1/30 s.
class DeathStateTest : public KnockWorldTest {
 public:
  void SetUp() override {
    KnockWorldTest::SetUp();
    // The list is replaced by one clip of known length, so the animation picked is certain and the
    // tick counts below can rely on it.
    stance->m_deathAnims = AnimRefList(kMem_Container);
    stance->m_deathAnims.Add(Anim("Idle1"));  // 1 s
  }
  // A grunt with a mesh dying into the one state the text gives.
  CoDamageable* Dying(const char* state) {
    CoDamageable* d = Grunt("Victim", nullptr);
    // The hiding test reads the active flag of this mesh.
    d->GetOwner()->AddComponent(new (kMem_Entity) CoRenderMesh);
    const std::string text =
        std::string("DamageResponseTable{DamagePairs=[DamagePair{Response=") + state + ";}];}";
    // The reference the grunt came with is dropped before the table read from the text is put in.
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->DeathResponses().SetObject(Table(text.c_str()));
    return d;
  }
  // Gives null when there is no state, no active action, or a first action of another type. Tests
  // must check the result before using it.
  static PlayAnimAction* Playing(CoDamageable* d) {
    auto* state = static_cast<CoDamageable::BaseState*>(d->GetCurrentResponse());
    Action* first = state ? state->FirstActiveAction() : nullptr;
    return first && first->GetType()->IsA(PlayAnimAction::StaticType())
               ? static_cast<PlayAnimAction*>(first)
               : nullptr;
  }
};

TEST_F(DeathStateTest, ADeathAnimationPlaysAtADrawnRateAndHoldsItsLastFrame) {
  struct Row {
    const char* state;
    float rate;
    int32_t loops;
    bool held;
  };
  // Equal ends leave the draw one possible result, so the rate can be compared exactly. A looping
  // animation has a loop count of -1 and no held last frame.
  const Row rows[] = {
      {"CoDamageable::DeathAnim{AnimPlaybackRange=<1,1>;}", 1.f, 1, true},
      {"CoDamageable::DeathAnim{AnimPlaybackRange=<2,2>;Loop=true;}", 2.f, -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    CoDamageable* d = Dying(r.state);
    d->Kill(kDAMAGE_Normal, nullptr);
    EXPECT_STREQ(StateName(d), "CoDamageable::DeathAnim");
    PlayAnimAction* action = Playing(d);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->GetRate(), r.rate);
    EXPECT_EQ(action->GetLoopCount(), r.loops);
    EXPECT_EQ(action->m_holdAtEnd, r.held);
    EXPECT_EQ(action->m_priority, int32_t(kAP_AIAnim));
    // Ninety ticks are 3 s, well past the 1 s clip, yet neither the state nor the body may go.
    for (int i = 0; i < 90; ++i) World()->Step();
    EXPECT_STREQ(StateName(d), "CoDamageable::DeathAnim");  // the dead stay
    EXPECT_FALSE(d->GetOwner()->IsPendingDestruction());
  }
  // The default range draws a rate from 0.8 to 1.2.
  CoDamageable* d = Dying("CoDamageable::DeathAnim{}");
  d->Kill(kDAMAGE_Normal, nullptr);
  // Checked first, because the two lines below follow the pointer.
  ASSERT_NE(Playing(d), nullptr);
  EXPECT_GE(Playing(d)->GetRate(), 0.8f);
  EXPECT_LT(Playing(d)->GetRate(), 1.2f);
}

TEST_F(DeathStateTest, DestroyWhenAnimCompletesHidesTheBodyThenDestroysItThreeSecondsLater) {
  CoDamageable* d =
      Dying("CoDamageable::DeathAnim{AnimPlaybackRange=<1,1>;DestroyWhenAnimCompletes=true;}");
  Entity* e = d->GetOwner();
  // The entity may be gone after any step; the reference then gives null where the plain pointer
  // would dangle.
  EntityRef ref(e);
  d->Kill(kDAMAGE_Normal, nullptr);
  auto* mesh = e->GetComponent<CoRenderMesh>();
  int hidden = -1, destroyed = -1;
  // The limit ends the loop if the body never goes. Then destroyed stays -1 and the checks on the
  // difference fail.
  for (int tick = 1; tick <= 200 && destroyed < 0; ++tick) {
    World()->Step();
    Entity* live = ref.Get();
    // Destruction is tested before the mesh, which belongs to the entity and is only touched while
    // that is still there.
    if (!live || live->IsPendingDestruction()) destroyed = tick;
    else if (hidden < 0 && !mesh->GetActive()) hidden = tick;
  }
  // The clip lasts 1 s (30 ticks); the wait 3 s more.
  EXPECT_GE(hidden, 29);
  EXPECT_LE(hidden, 33);
  // The wait is measured from the hiding, not from the kill; the few ticks of room allow for where
  // within a step each change falls.
  EXPECT_GE(destroyed - hidden, 89);
  EXPECT_LE(destroyed - hidden, 92);
}

TEST_F(DeathStateTest, ADeathExplosionKeepsDebrisUnlessEveryPartGoes) {
  struct Row {
    const char* state;
    bool derez;
    bool destroyed;
  };
  // With -1 every part is cut and the body is destroyed. With 3 some parts remain and it stays as
  // debris, but only while derez is enabled; the last row turns that off.
  const Row rows[] = {
      {"CoDamageable::DeathExplosion{MaxJointsToDismember=-1;DestroyOnTotalDismember=true;}", true,
       true},
      {"CoDamageable::DeathExplosion{MaxJointsToDismember=3;DestroyOnTotalDismember=true;}", true,
       false},
      {"CoDamageable::DeathExplosion{MaxJointsToDismember=3;}", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    Entity* e = Body("Barrel", {0, 1, 0}, {0.4f, 1.f, 0.4f}, true, false, 20.f);
    auto* d = e->GetComponent<CoDamageable>();
    d->m_explodeOnDeath = true;
    d->m_enableDerez = r.derez;
    const std::string text =
        std::string("DamageResponseTable{DamagePairs=[DamagePair{Response=") + r.state + ";}];}";
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->DeathResponses().SetObject(Table(text.c_str()));
    DamageInfo info(nullptr, nullptr, 500.f, 0.f, kDAMAGE_Normal, {0, 0, 0}, {0, 0, 1}, {0, 0, 100},
                    -1.f, -1.f, false);
    DamageResult result;
    d->TakeDamage(result, info);
    EXPECT_STREQ(StateName(d), "CoDamageable::DeathExplosion");
    // Asked before the world steps, while a body marked for destruction still exists.
    EXPECT_EQ(e->IsPendingDestruction(), r.destroyed);
    if (!r.destroyed) {
      EXPECT_EQ(e->GetComponent<CoPhysicsRigidBody>()->GetCollisionLayer(),
                uint32_t(kLAYER_Debris));
    }
    // The step lets a marked body go before the next barrel takes its place.
    World()->Step();
  }
  // Without ExplodeOnDeath the state does not answer.
  Entity* e = Body("Plain", {3, 1, 0});
  // m_explodeOnDeath is not set here. The table's only response then declines, and the body is
  // marked for destruction as if it had none.
  auto* d = e->GetComponent<CoDamageable>();
  d->DeathResponses() = RsRef<DamageResponseTable>();
  d->DeathResponses().SetObject(Table(
      "DamageResponseTable{DamagePairs=[DamagePair{Response=CoDamageable::DeathExplosion{};}];}"));
  d->Kill(kDAMAGE_Normal, nullptr);
  EXPECT_TRUE(e->IsPendingDestruction());
}

// The damage type picks the response: normal damage throws the body, heavy damage runs it over.
constexpr const char* kRagdollTable =
    "DamageResponseTable{DamagePairs=[DamagePair{DamageTypes=[kDAMAGE_Normal];"
    "Response=CoDamageable::Ragdoll{};},DamagePair{DamageTypes=[kDAMAGE_Heavy];"
    "Response=CoDamageable::RunOver{};}];}";

// The direction is the z axis of the physics character's rotation, so it shows a turn as soon as
// the push has made it.
vec3 Facing(CoDamageable* d) {
  return quat::GetZAxis(KnockWorldTest::CharacterOf(d)->GetWorldRotation());
}

TEST_F(DeathStateTest, AThrownBodyFlailsOnTheGhostLayerLandsGetsUpAndReturnsToIdle) {
  CoDamageable* d = Standing("Thrown", kRagdollTable);
  // Kept from before the push, because the body must return to this layer on landing.
  const uint32_t layer = CharacterOf(d)->GetCollisionLayer();
  // One point of damage keeps the body alive, so it can get up again.
  Push(d, 1.f, {0, 0, -300});  // against its facing: backward
  EXPECT_STREQ(StateName(d), "CoDamageable::Ragdoll");
  EXPECT_EQ(CharacterOf(d)->GetCollisionLayer(), uint32_t(kLAYER_Ghost));
  EXPECT_EQ(LayerClips(d->GetOwner(), kAP_AIAnim), "Back");
  EXPECT_STREQ(PhysicsState(d), "CoPhysicsCharacter::PhysFalling");
  EXPECT_NEAR(Facing(d).z, 1.f, 1e-4f);  // faces away from the push
  std::string seen;
  int tick = 0;
  for (; tick < 300 && strcmp(StateName(d), "CoDamageable::Idle"); ++tick) {
    World()->Step();
    const std::string clip = PlayingClip(d);
    // Each clip is added once, when its name is not yet part of the text. The text therefore keeps
    // the order in which the clips first played.
    if (!clip.empty() && seen.find(clip) == std::string::npos) {
      seen += clip + " ";
      EXPECT_EQ(CharacterOf(d)->GetCollisionLayer(), layer) << clip;  // landed
    }
  }
  EXPECT_STREQ(StateName(d), "CoDamageable::Idle");
  // The landing clip comes before the one for getting up, and afterwards nothing is left on the
  // animation layer.
  EXPECT_EQ(seen, "StopR Land ");
  EXPECT_EQ(LayerClips(d->GetOwner(), kAP_AIAnim), "");
}

TEST_F(DeathStateTest, ABodyTurnsAlongAFlatPushButNotAnUpwardOne) {
  struct Row {
    vec3 impulse;
    vec3 facing;
    const char* flail;
  };
  // The second impulse has a flat part of only 10 against 300 upward, too little to turn the body.
  // It keeps facing along z and flails forward.
  const Row rows[] = {
      {{300, 0, 0}, {1, 0, 0}, "Walk"},   // with its new facing: forward
      {{0, 300, 10}, {0, 0, 1}, "Walk"},  // almost straight up: no turn
      {{0, 0, -300}, {0, 0, 1}, "Back"},  // turned to face away from it
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(n);
    // The bodies stand 4 apart along x, because those of earlier rows are still in the world.
    CoDamageable* d = Standing("Thrown", kRagdollTable, {float(4 * n++), 0, 0});
    Push(d, 1.f, r.impulse);
    EXPECT_NEAR(Facing(d).x, r.facing.x, 1e-4f);
    EXPECT_NEAR(Facing(d).z, r.facing.z, 1e-4f);
    EXPECT_EQ(LayerClips(d->GetOwner(), kAP_AIAnim), r.flail);
  }
}

TEST_F(DeathStateTest, AThrownDeadBodyFreezesItsPoseAndStaysDown) {
  const char* death =
      "DamageResponseTable{DamagePairs=[DamagePair{Response=CoDamageable::Ragdoll{};}];}";
  // The table goes in as the death responses and there is none for ordinary damage, so the throw
  // can only come from the death.
  CoDamageable* d = Standing("Thrown", nullptr, {0, 0, 0}, death);
  // The same hit kills with 500 damage and throws with its impulse.
  Push(d, 500.f, {0, 0, 300});
  ASSERT_TRUE(d->IsDead());
  EXPECT_STREQ(StateName(d), "CoDamageable::Ragdoll");
  EXPECT_EQ(LayerClips(d->GetOwner(), kAP_Idle), "Idle1");  // the frozen pose
  for (int tick = 0; tick < 200; ++tick) World()->Step();
  EXPECT_STREQ(StateName(d), "CoDamageable::Ragdoll");
  // A dead body ends on the fast debris layer instead of going back to its own.
  EXPECT_EQ(CharacterOf(d)->GetCollisionLayer(), uint32_t(kLAYER_FastDebris));
  EXPECT_EQ(PlayingClip(d), "StopL");  // the transition holds its last frame
}

TEST_F(DeathStateTest, AVehicleThatRunsABodyOverIsSpunByTheHit) {
  Entity* car = Body("Car", {5, 1, 0}, {1, 0.5f, 2}, false, false, 500.f);
  CoDamageable* d = Standing("Walker", kRagdollTable);
  // Heavy damage selects the RunOver response, and the car is passed along as the source of the
  // hit, so that it can be spun.
  Push(d, 1.f, {0, 0, 100}, kDAMAGE_Heavy, car, {0, 0, 1});
  EXPECT_STREQ(StateName(d), "CoDamageable::RunOver");
  // Read before the world steps, while the impulse is still pending on the car.
  const vec3 spin = car->GetComponent<CoPhysicsRigidBody>()->GetPendingAngularImpulse();
  EXPECT_NEAR(spin.z, 1.5f, 1e-5f);
  EXPECT_EQ(spin.x, 0.f);
  World()->Step();
  EXPECT_EQ(CharacterOf(d)->GetCollisionLayer(), uint32_t(kLAYER_AI));  // slumping
  // The limit of 300 ticks keeps a body that never recovers from hanging the test; the check after
  // the loop then fails.
  for (int tick = 0; tick < 300 && strcmp(StateName(d), "CoDamageable::Idle"); ++tick)
    World()->Step();
  EXPECT_STREQ(StateName(d), "CoDamageable::Idle");
}

}  // namespace
