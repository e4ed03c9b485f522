// The weapon's own effects and the activation event: an attack clip's event
// fires the current weapon once and moves it to the event's joint only after a
// shot; the event reads and clones its two flags.
#include <gtest/gtest.h>

#include "WeaponWorld.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "combat/WeaponActivation.h"
#include "effects/EffectEvents.h"
#include "effects/EffectManager.h"
#include "gameplay/inventory/CoInventory.h"

namespace combat_test {
namespace {

// Fixture for effects and events. Archer() has to run before FireEvent(), which takes the skeleton
// and the firing entity from the member that Archer() sets.
class WeaponEffectsTest : public WeaponWorldTest {
 protected:
  // An archer at the origin with a current weapon of range 30 aimed 10 m ahead.
  CoWeapon* Archer() {
    CoDamageable* d = Grunt("Archer", nullptr);
    archer = d->GetOwner();
    auto* inventory = new (kMem_Entity) CoInventory;
    archer->AddComponent(inventory);
    CoWeapon* w = Weapon(nullptr);
    // The weapon is built without a holder and becomes current through the inventory: the slot is
    // filled first and then equipped. The activation event finds its weapon by this route.
    inventory->SetSlot(kSLOT_Melee, w->GetOwner());
    inventory->EquipSlot(kSLOT_Melee, false);
    w->SetRange(30.f);
    w->SetFireInterval(0.5f);
    w->SetTargetPoint({0.f, 0.f, 10.f}, false);
    return w;
  }
  void FireEvent(bool reparent, const char* joint) {
    AnimEvent_WeaponActivation authored;
    authored.m_reparentWeapon = reparent;
    authored.m_jointName = Name(joint);
    // The authored event is cloned and the clone is fired, as the instance flag is set on clones.
    // The clone belongs to the caller and is deleted after firing.
    AnimEvent* instance = authored.Clone();
    auto* skeleton = static_cast<CoSkeleton*>(archer->GetKnownComponent(kKC_Skeleton));
    instance->Fire(*skeleton->GetSkeleton(), archer);
    delete instance;
  }
  // An effect that plays (one camera shake on its timeline) under a name the
  // locomotion world registers.
  void Fx(const char* name) {
    auto* effect = new (kMem_GameRsrc) Effect;
    Array<Event*> events(kMem_Effect);
    events.Add(new (kMem_Effect) CameraShakeEvent);
    effect->SetTimeline(events);
    Install(name, EffectDescriptor(), effect);
  }
  Entity* archer = nullptr;
};

TEST_F(WeaponEffectsTest, TheBloodTrailShowsForThreeStepsAfterAFleshyHitThenPausesInPlace) {
  Fx("DirtFX");
  Entity* e = Entity::Create(Name("Sword"), World());
  Domain::GetKnown(kKD_Debug)->AddEntity(e);
  e->AddComponent(new (kMem_Entity) CoTransform);
  auto* w = new (kMem_Entity) CoWeapon;
  // The trail has to be named before the component is added, because its handle is expected to
  // resolve right after AddComponent. Weapon() returns a component that is already added, so the
  // entity is built by hand here.
  w->m_bloodTrail.SetName("DirtFX");
  e->AddComponent(w);
  ASSERT_NE(w->GetBloodTrailHandle().Resolve(), nullptr);
  for (int i = 0; i < 6; ++i) World()->Step();
  EXPECT_TRUE(w->IsBloodTrailPaused()) << "no fleshy hit yet";
  // The hit is stamped with the current tick, so the first step afterwards counts as 1. The trail
  // shows at differences 1, 2 and 3 and is paused from 4 on.
  const uint32_t hit = World()->GetTotalTicks();
  w->SetLastFleshyHitStep(hit);
  std::vector<uint32_t> shown;
  for (int i = 0; i < 8; ++i) {
    World()->Step();
    if (!w->IsBloodTrailPaused()) shown.push_back(World()->GetTotalTicks() - hit);
  }
  EXPECT_EQ(shown, (std::vector<uint32_t>{1, 2, 3})) << "three steps after the hit";
  // A paused trail is not moved along with the weapon.
  EffectInstance* blood = w->GetBloodTrailHandle().Resolve();
  ASSERT_NE(blood, nullptr);
  const vec3 before = blood->GetTransform().position;
  // By now eight steps have passed since the hit and the trail is paused, so moving the weapon 4 m
  // aside must leave the trail's position as it was.
  w->GetAttachTransform()->SetWorldPosition({4.f, 0.f, 0.f});
  World()->Step();
  EXPECT_EQ(blood->GetTransform().position, before);
  EffectManager::Instance().ClearAll();
}

TEST_F(WeaponEffectsTest, ATracerIsThickOnItsFirstFrameAndThinnerAfterwards) {
  Fx("WoodFX");
  CoWeapon* w = Weapon(Holder("Archer2"));
  w->SetRange(30.f);
  w->m_tracerEffect.SetName("WoodFX");
  w->SetTargetPoint({0.f, 0.f, 10.f}, false);
  // Fired directly, without StartFiring, so no pending shot or interval comes between the call and
  // the tracer.
  w->FireWeapon();
  EffectInstance* tracer = w->GetTracerHandle().Resolve();
  ASSERT_NE(tracer, nullptr);
  // The 5.5 is half of 11, the ray length the activation test below expects for the same aim point
  // and range, and the tracer also sits at z = 5.5. After one step the first two components halve
  // from 1 to 0.5 while the length stays.
  EXPECT_EQ(w->GetTracerVector(), (vec3{1.f, 1.f, 5.5f}));
  EXPECT_NEAR(tracer->GetTransform().position.z, 5.5f, 1e-4f);
  World()->Step();
  EXPECT_EQ(w->GetTracerVector(), (vec3{0.5f, 0.5f, 5.5f}));
  EffectManager::Instance().ClearAll();
}

TEST_F(WeaponEffectsTest, TheActivationEventFiresOneShotOnTheNextTickItMay) {
  CoWeapon* w = Archer();
  ASSERT_EQ(GetWeapon(archer->GetComponent<CoInventory>()->GetCurrentWeaponEntity()), w);
  // The event only queues a shot; the weapon takes it in its next step, which brings the pending
  // count from 1 back to 0.
  FireEvent(false, "");
  EXPECT_EQ(w->GetPendingShots(), 1);
  World()->Step();
  EXPECT_EQ(w->GetPendingShots(), 0);
  EXPECT_NEAR(w->GetLastRayLength(), 11.f, 1e-3f);
  // An inventory without a weapon, and an entity without one: nothing.
  AnimEvent_WeaponActivation authored;
  auto* skeleton = static_cast<CoSkeleton*>(archer->GetKnownComponent(kKC_Skeleton));
  authored.Fire(*skeleton->GetSkeleton(), nullptr);
}

TEST_F(WeaponEffectsTest, APendingReparentWaitsForAShot) {
  CoWeapon* w = Archer();
  w->SetRange(5.f);
  // Without a target the queued shot cannot be spent, so both the shot and the joint name have to
  // wait.
  w->SetTargetEntity(nullptr);  // no target: the weapon cannot fire
  FireEvent(true, "Rt_Wrist");
  EXPECT_EQ(w->GetReparentJoint(), Name("Rt_Wrist"));
  // Twenty steps at 30 per second are about 0.67 s, longer than the 0.5 s fire interval, so it is
  // the missing target and not the pacing that holds the shot back.
  for (int i = 0; i < 20; ++i) World()->Step();
  EXPECT_EQ(w->GetReparentJoint(), Name("Rt_Wrist")) << "no shot, still pending";
  // At 3 m the point lies within the range of 5. No new event is fired: the shot queued before the
  // wait is the one that goes off and clears the joint.
  w->SetTargetPoint({0.f, 0.f, 3.f}, false);
  World()->Step();
  EXPECT_TRUE(w->GetReparentJoint().IsEmpty()) << "the shot reattached the weapon";
}

TEST_F(WeaponEffectsTest, TheFiringClipLoopsWhileTheWeaponFiresAndPlaysOutWhenItStops) {
  CoWeapon* w = Weapon(Holder("Gunner"));
  // The firing clip plays on the weapon's own skeleton, not the holder's, so the weapon entity
  // needs one before StartFiring. The node is then looked up on that skeleton's master blend
  // stack.
  auto* s = new (kMem_Entity) CoSkeleton;
  s->Init(rig.get());
  w->GetOwner()->AddComponent(s);
  w->m_firingAnimation = Anim("Idle2");  // a clip with a loop window
  w->StartFiring(-1);
  auto* node = static_cast<BlendNode_Control*>(w->GetFiringNode());
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->m_loopWindowActive);
  uint32_t layer = 0, entry = 0;
  EXPECT_TRUE(s->GetMasterBlendStack()->FindNode(node, &layer, &entry));
  w->StartFiring(-1);
  EXPECT_EQ(w->GetFiringNode(), node) << "one node while it fires";
  // Stopping closes the loop window but does not destroy the node, which is still read below. The
  // clip can then run on to its end, and the endless count of -1 drops to 0.
  w->StopFiring();
  EXPECT_FALSE(node->m_loopWindowActive);
  EXPECT_EQ(w->GetPendingShots(), 0);
}

TEST_F(WeaponEffectsTest, TheEventReadsAndClonesBothFlags) {
  AnimEvent_WeaponActivation authored;
  authored.m_enable = true;
  authored.m_reparentWeapon = true;
  AnimEvent* copy = authored.Clone();
  auto* clone = static_cast<AnimEvent_WeaponActivation*>(copy);
  EXPECT_TRUE(clone->m_enable);
  EXPECT_TRUE(clone->m_reparentWeapon);
  EXPECT_TRUE(clone->m_instance);
  EXPECT_STREQ(clone->GetType()->GetName().CStr(), "AnimEvent_WeaponActivation");
  // The attribute is found by its registered name, without the member's prefix; data that sets the
  // flag depends on this spelling.
  EXPECT_NE(AnimEvent_WeaponActivation::StaticType()->FindAttributeByName(Name("ReparentWeapon")),
            nullptr);
  delete copy;
}

}  // namespace
}  // namespace combat_test
