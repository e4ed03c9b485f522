/*
 * Implements the states a damageable enters when hurt, parried or killed. A response table holds
 * prototypes: CanRespond is asked on the prototype, Clone makes a copy for the hit, and Enter on
 * that copy starts its animation or death effects from m_result. Animated responses share the base
 * that picks, turns and scales the animation, and timed ones can be refreshed by a further hit
 * instead of restarting. Death states cut parts first and then either leave the body or destroy
 * the entity. Settings travel through CopySettings, so each class that adds some must copy them
 * after calling its parent.
 */
#include "combat/DamageResponseStates.h"

#include <cmath>

#include "anim/PlayAnimAction.h"
#include "combat/stubs/CoVoice.h"
#include "core/MemoryManager.h"
#include "player/CoLocomotionAnimation.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoLocomotion.h"
#include "physics/CollisionFilter.h"
#include "scene/CoRenderMesh.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "core/math/Random.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SleepAction.h"

// The qualified name is written out because these classes are nested. The Construct pointer lets
// the type system create the state.
#define DAMAGE_STATE(Class, Parent)                                                        \
  RTTI_DEFINE_CLASS_EX(CoDamageable::Class, CoDamageable::Parent, "CoDamageable::" #Class, \
                       "class CoDamageable::" #Class, kMem_Entity,                         \
                       &rtti_detail::Construct<CoDamageable::Class>)
// The null constructor entry marks a class that cannot be created by the type system. Parent is
// used as written here, so a class outside CoDamageable can be given.
#define ABSTRACT_DAMAGE_STATE(Class, Parent)                                 \
  RTTI_DEFINE_CLASS_EX(CoDamageable::Class, Parent, "CoDamageable::" #Class, \
                       "class CoDamageable::" #Class, kMem_Entity, nullptr)

ABSTRACT_DAMAGE_STATE(BaseState, KQ::State)
ABSTRACT_DAMAGE_STATE(AnimResponse, CoDamageable::BaseState)
DAMAGE_STATE(Temp, BaseState)
DAMAGE_STATE(Idle, BaseState)
DAMAGE_STATE(Flinch, AnimResponse)
DAMAGE_STATE(BlockFlinch, Flinch)
DAMAGE_STATE(Stagger, AnimResponse)
DAMAGE_STATE(BlockStagger, Stagger)
DAMAGE_STATE(Stun, AnimResponse)
DAMAGE_STATE(Shock, AnimResponse)
DAMAGE_STATE(FriendlyResponse, AnimResponse)
DAMAGE_STATE(Frenzy, AnimResponse)
DAMAGE_STATE(AirBrace, AnimResponse)
DAMAGE_STATE(DeathIdle, BaseState)
DAMAGE_STATE(DeathAnim, BaseState)
DAMAGE_STATE(DeathExplosion, BaseState)

RTTI_NO_ATTRIBUTES(CoDamageable::Temp)
RTTI_NO_ATTRIBUTES(CoDamageable::Idle)
RTTI_NO_ATTRIBUTES(CoDamageable::Flinch)
RTTI_NO_ATTRIBUTES(CoDamageable::BlockFlinch)
RTTI_NO_ATTRIBUTES(CoDamageable::Stagger)
RTTI_NO_ATTRIBUTES(CoDamageable::BlockStagger)
RTTI_NO_ATTRIBUTES(CoDamageable::FriendlyResponse)
RTTI_NO_ATTRIBUTES(CoDamageable::Frenzy)
RTTI_NO_ATTRIBUTES(CoDamageable::AirBrace)
RTTI_NO_ATTRIBUTES(CoDamageable::DeathIdle)

using BaseState = CoDamageable::BaseState;
using AnimResponse = CoDamageable::AnimResponse;

void CoDamageable::BaseState::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BaseState, m_maxJointsToDismember, "MaxJointsToDismember")
      ->SetDescription("How many parts a death may cut off; -1 for all");
  REFLECT_MEMBER(list, BaseState, m_priority, "Priority")
      ->SetDescription("A response replaces a running one only when this is not lower");
}

void CoDamageable::AnimResponse::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimResponse, m_blendInTime, "BlendInTime")
      ->SetDescription("Blend-in time of the response animation, in seconds");
  REFLECT_MEMBER(list, AnimResponse, m_blendOutTime, "BlendOutTime")
      ->SetDescription("Blend-out time of the response animation, in seconds");
  REFLECT_MEMBER(list, AnimResponse, m_ignoreResponseTime, "IgnoreResponseTime")
      ->SetDescription("Play at the animation's own rate instead of the hit's response time");
  REFLECT_MEMBER(list, AnimResponse, m_interactionEnder, "InteractionEnder")
      ->SetDescription("Whether this response ends the entity's interactions");
}

void CoDamageable::DeathAnim::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, DeathAnim, m_loop, "Loop")
      ->SetDescription("The death animation loops for ever");
  REFLECT_MEMBER(list, DeathAnim, m_destroyWhenAnimCompletes, "DestroyWhenAnimCompletes")
      ->SetDescription("The entity is hidden and destroyed after the animation");
  REFLECT_MEMBER(list, DeathAnim, m_mustBeSupported, "MustBeSupported")
      ->SetDescription("The response needs a physics character standing on ground");
  REFLECT_MEMBER(list, DeathAnim, m_animPlaybackRange, "AnimPlaybackRange")
      ->SetDescription("The playback rate is drawn uniformly from this range");
}

void CoDamageable::DeathExplosion::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, DeathExplosion, m_destroyOnTotalDismember, "DestroyOnTotalDismember")
      ->SetDescription("With every part cut, the entity is destroyed after the blast");
  REFLECT_MEMBER(list, DeathExplosion, m_deathExplosionData, "DeathExplosionData")
      ->SetDescription("The blast");
}

void CoDamageable::Stun::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Stun, m_defaultStunTime, "DefaultStunTime")
      ->SetDescription("Seconds of stun when the hit gives no response time");
  REFLECT_MEMBER(list, Stun, m_stunTimeScale, "StunTimeScale")
      ->SetDescription("Scales the stun time");
}

void CoDamageable::Shock::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Shock, m_defaultShockTime, "DefaultShockTime")
      ->SetDescription("Seconds of shock when the hit gives no response time");
  REFLECT_MEMBER(list, Shock, m_shockTimeScale, "ShockTimeScale")
      ->SetDescription("Scales the shock time");
}

// ---- Helpers ----

namespace {

// A component without a current stance counts as absent. A caller that gets a pointer back can
// rely on there being a stance to read animations from.
CoLocomotionAnimation* LocomotionOf(const CoDamageable* damageable) {
  Entity* owner = damageable ? damageable->GetOwner() : nullptr;
  auto* locomotion = owner ? owner->GetComponent<CoLocomotionAnimation>() : nullptr;
  return locomotion && locomotion->GetCurrentStance() ? locomotion : nullptr;
}

bool AnyAnim(const AnimRef (&anims)[kDIRECTION_Num]) {
  for (const AnimRef& a : anims)
    if (!a.IsNull()) return true;
  return false;
}

// The time a timed response loops for this hit.
float TimedFor(const DamageResult& result, float defaultTime, float scale) {
  // A hit's own time wins when positive; the default of -1 falls back to the state's setting. With
  // no time given, a default of 2 and a scale of 1.5, the result is 3 seconds.
  const float t = result.Info.ResponseTime > 0.f ? result.Info.ResponseTime : defaultTime;
  return t * scale;
}

// Shared by Stun and Shock. The time must come out positive, because PlayResponseAnim treats zero
// or less as a request to play the animation once.
bool TimedCanRespond(AnimResponse& state, CoDamageable* damageable, const DamageResult* result,
                     float defaultTime, float scale) {
  if (!damageable || damageable->IsImpaled()) return false;
  CoLocomotionAnimation* locomotion = LocomotionOf(damageable);
  if (!locomotion || !state.HasAnimation(locomotion)) return false;
  return TimedFor(*result, defaultTime, scale) > 0.f;
}

// The new limit replaces the old one and is not added to it. It reports success even when no
// animation is active, so EnterResponse keeps the running state.
bool TimedRefresh(AnimResponse& state, const DamageResult* result, float defaultTime, float scale) {
  Action* first = state.FirstActiveAction();
  if (first && first->GetType()->IsA(PlayAnimAction::StaticType()))
    static_cast<PlayAnimAction*>(first)->m_timeLimit = TimedFor(*result, defaultTime, scale);
  return true;
}

}  // namespace

// Turns the owner at once to face a world direction, then gives the same direction to its
// locomotion component if it has one.
void FaceResponseDirection(CoDamageable* damageable, vec3 facing) {
  Entity* owner = damageable->GetOwner();
  if (!owner) return;
  // Yaw in degrees about the vertical axis, measured from +z: facing (0,0,1) gives 0 and (1,0,0)
  // gives 90. The height of the direction is ignored, and a zero vector gives 0.
  const float yaw = std::atan2(facing.x, facing.z) * (180.f / 3.14159265358979f);
  quat rotation;
  quat::FromAxisAngle(rotation, vec4{0.f, 1.f, 0.f, yaw});
  if (auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)))
    transform->SetWorldRotation(rotation);
  if (auto* locomotion = owner->GetComponent<CoLocomotion>())
    locomotion->FocusOnPoint(damageable->m_impactReflexSlot, 7, true, facing);
}

// ---- BaseState ----

CoDamageable* CoDamageable::BaseState::Owner() const {
  // The cast is unchecked, so these states may be attached to a CoDamageable only.
  return static_cast<CoDamageable*>(GetComponent());
}

// Most responses drop the guard on entry. KeepsBlocking also decides in TakeDamage whether a
// blocked hit is absorbed, so the two stay in agreement.
void CoDamageable::BaseState::Enter() {
  if (KeepsBlocking()) return;
  if (CoDamageable* owner = Owner()) owner->SetBlocking(false);
}

// Gives a living owner back to its normal state. For a dead one it does nothing, so a death state
// is not left this way.
void CoDamageable::BaseState::UpdateIdle(float) {
  CoDamageable* owner = Owner();
  if (owner && !owner->IsDead()) owner->EndResponse(false);
}

void CoDamageable::BaseState::CopySettings(const BaseState& proto) {
  m_maxJointsToDismember = proto.m_maxJointsToDismember;
  m_priority = proto.m_priority;
}

// Each class has to name itself here. If BlockFlinch lacked its own override it would inherit
// Flinch's and be cloned as a plain Flinch.
BaseState* CoDamageable::Temp::Clone(const DamageResult& r) const { return CloneAs<Temp>(r); }
BaseState* CoDamageable::Idle::Clone(const DamageResult& r) const { return CloneAs<Idle>(r); }
BaseState* CoDamageable::Flinch::Clone(const DamageResult& r) const { return CloneAs<Flinch>(r); }
BaseState* CoDamageable::BlockFlinch::Clone(const DamageResult& r) const {
  return CloneAs<BlockFlinch>(r);
}
BaseState* CoDamageable::Stagger::Clone(const DamageResult& r) const { return CloneAs<Stagger>(r); }
BaseState* CoDamageable::BlockStagger::Clone(const DamageResult& r) const {
  return CloneAs<BlockStagger>(r);
}
BaseState* CoDamageable::Stun::Clone(const DamageResult& r) const { return CloneAs<Stun>(r); }
BaseState* CoDamageable::Shock::Clone(const DamageResult& r) const { return CloneAs<Shock>(r); }
BaseState* CoDamageable::FriendlyResponse::Clone(const DamageResult& r) const {
  return CloneAs<FriendlyResponse>(r);
}
BaseState* CoDamageable::Frenzy::Clone(const DamageResult& r) const { return CloneAs<Frenzy>(r); }
BaseState* CoDamageable::AirBrace::Clone(const DamageResult& r) const {
  return CloneAs<AirBrace>(r);
}

BaseState* CoDamageable::DeathIdle::Clone(const DamageResult& r) const {
  return CloneAs<DeathIdle>(r);
}

BaseState* CoDamageable::DeathAnim::Clone(const DamageResult& r) const {
  return CloneAs<DeathAnim>(r);
}
BaseState* CoDamageable::DeathExplosion::Clone(const DamageResult& r) const {
  return CloneAs<DeathExplosion>(r);
}

// ---- Death ----

namespace {

float UnitDraw(Random* random) {
  return float(double(random->NextUInt32()) * (1.0 / 4294967296.0));
}

}  // namespace

// The cast relies on the prototype being of this same class, which holds when a state is cloned as
// its own type.
void CoDamageable::DeathAnim::CopySettings(const BaseState& proto) {
  BaseState::CopySettings(proto);
  const auto& p = static_cast<const DeathAnim&>(proto);
  m_loop = p.m_loop;
  m_destroyWhenAnimCompletes = p.m_destroyWhenAnimCompletes;
  m_mustBeSupported = p.m_mustBeSupported;
  m_animPlaybackRange = p.m_animPlaybackRange;
  m_destroyWaitQueued = p.m_destroyWaitQueued;
}

// Needing support replaces the animation checks: a character on the ground is accepted even
// without a stance. Enter therefore has to cope with having no animation to play.
bool CoDamageable::DeathAnim::CanRespond(CoDamageable* damageable, const DamageResult*) {
  Entity* owner = damageable ? damageable->GetOwner() : nullptr;
  if (!owner) return false;
  if (m_mustBeSupported) {
    CoPhysicsCharacter* character = GetPhysicsCharacter(owner);
    return character && character->IsOnGround();
  }
  if (!owner->GetKnownComponent(kKC_Skeleton)) return false;
  CoLocomotionAnimation* locomotion = LocomotionOf(damageable);
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && (!stance->m_deathAnims.IsEmpty() || !stance->m_breatheAnim.IsNull());
}

void CoDamageable::DeathAnim::Enter() {
  BaseState::Enter();
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  // Parts are cut before the animation is chosen, using the impulse of the hit that killed.
  d->DismemberOnDeath(*this, m_maxJointsToDismember, m_result.Info.Impulse);
  // Fetched directly and not through LocomotionOf, so that movement input is cleared even when
  // there is no stance.
  CoLocomotionAnimation* locomotion = owner->GetComponent<CoLocomotionAnimation>();
  if (locomotion) locomotion->SetMoveInput(vec3{0, 0, 0});
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  AnimRef anim;
  if (stance && !stance->m_deathAnims.IsEmpty())
    anim = stance->m_deathAnims[d->GetRandom()->NextUInt32() % stance->m_deathAnims.Count()];
  // The breathing animation stands in when the stance lists no death animation or the one picked
  // is empty.
  if (anim.IsNull() && stance) anim = stance->m_breatheAnim;
  if (!anim.IsNull()) {
    PlayAnimAction* action = nullptr;
    // The argument's type selects the constructor: an int32_t is a number of plays, with -1 for
    // endless, and a float is a time in seconds. The int32_t cast must stay.
    if (!m_destroyWhenAnimCompletes) {
      action = new (kMem_Entity) PlayAnimAction(anim, int32_t(m_loop ? -1 : 1));
      // An animation played once holds its last pose, so the body does not spring back to another
      // one.
      action->m_holdAtEnd = !m_loop;
    } else {
      const AnimResource* resource = anim.Get();
      // Limits the action to one length of the animation, after which UpdateIdle can hide and
      // destroy the entity. An animation that fails to resolve gives a time of 0.
      action = new (kMem_Entity) PlayAnimAction(anim, resource ? resource->m_duration : 0.f);
    }
    action->m_priority = kAP_AIAnim;
    const float u = UnitDraw(d->GetRandom());
    const Range<float>& r = m_animPlaybackRange;
    // With a range of 0.8 to 1.2 and a draw of 0.25 the rate is 0.9. Equal ends give a fixed rate
    // but still use up a draw.
    action->SetRate(r.min + u * (r.max - r.min));
    AddAction(action);
  }
  if (auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics))) {
    physics->SetVelocity(vec3{0.f, 0.f, 0.f});
    if (physics->GetType()->IsA(CoPhysicsCharacter::StaticType())) {
      auto* character = static_cast<CoPhysicsCharacter*>(physics);
      StateMachine* machine = character->GetStateMachine();
      KQ::State* now = machine ? machine->GetCurrent() : nullptr;
      // A character killed in the air is put into falling so that it comes down; IsFinished waits
      // for it to reach the ground.
      if (machine && !(now && now->GetType()->IsA(CoPhysicsCharacter::PhysOnGround::StaticType())))
        machine->GotoState<CoPhysicsCharacter::PhysFalling>();
    } else if (physics->GetType()->IsA(CoPhysicsRigidBody::StaticType())) {
      auto* rigid = static_cast<CoPhysicsRigidBody*>(physics);
      if (rigid->IsFixed()) rigid->SetFixed(true);
    }
    if (d->m_debrisLayerOnDeath) physics->SetCollisionLayer(kLAYER_FastDebris);
  }
}

// Works in two passes. The first hides the mesh and queues a wait, and the flag makes the next
// pass destroy the entity. Without a mesh there is nothing to hide and the entity goes at once.
void CoDamageable::DeathAnim::UpdateIdle(float) {
  if (!m_destroyWhenAnimCompletes) return;
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  auto* mesh = static_cast<CoRenderMesh*>(owner->GetKnownComponent(kKC_RenderMesh));
  if (mesh && !m_destroyWaitQueued) {
    mesh->SetActive(false);
    auto* wait = new (kMem_Entity) SleepAction();
    wait->SetTime(kDestroyWait);
    AddAction(wait);
    m_destroyWaitQueued = true;
    return;
  }
  // This must stay the last step, as the state belongs to the entity being destroyed.
  owner->Destroy();
}

// Finished means that the animation has practically reached its end and the body is on the ground.
// An animation whose node does not exist yet counts as unfinished; an owner without physics counts
// as grounded.
bool CoDamageable::DeathAnim::IsFinished() const {
  Action* first = FirstActiveAction();
  if (first && first->GetType()->IsA(PlayAnimAction::StaticType())) {
    BlendNode_Control* node = static_cast<PlayAnimAction*>(first)->GetNode();
    if (!node || node->GetTime() < 0.99999f) return false;
  }
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  auto* physics = owner ? static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)) : nullptr;
  return !physics || physics->IsOnGround();
}

void CoDamageable::DeathExplosion::CopySettings(const BaseState& proto) {
  BaseState::CopySettings(proto);
  const auto& p = static_cast<const DeathExplosion&>(proto);
  m_destroyOnTotalDismember = p.m_destroyOnTotalDismember;
  m_deathExplosionData = p.m_deathExplosionData;
}

// The order is cuts, effect, blast, then the fate of the body. The position is read before the
// blast so that the explosion is centred on where the owner died.
void CoDamageable::DeathExplosion::Enter() {
  BaseState::Enter();
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  d->DismemberOnDeath(*this, m_maxJointsToDismember, m_result.Info.Impulse);
  PlayDeathEffect(d, d->m_deathEffectOffset);
  auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
  const vec3 at = transform ? transform->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
  // A radius of practically zero means that no blast is configured.
  if (m_deathExplosionData.m_radius > 0.00001f) {
    // The last attacker is held responsible for the blast. If it is gone or there was none, the
    // owner itself is named.
    Entity* attacker = d->m_lastAttacker.Get();
    (void)ApplyExplosion(at, m_deathExplosionData, owner, attacker ? attacker : owner, nullptr,
                         d->m_deathExplosionScale, nullptr);
  }
  // The body remains only if derez is enabled and the state does not ask for total removal. For
  // example, a limit of 2 joints keeps it, while -1 with DestroyOnTotalDismember set destroys it.
  // With derez disabled it is destroyed either way.
  if ((m_maxJointsToDismember != -1 || !m_destroyOnTotalDismember) && d->m_enableDerez) {
    auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
    // The impulse is given only when the physics component is itself the entity's transform, so
    // that pushing the body moves the entity.
    if (physics && static_cast<CoTransform*>(physics) == transform && d->m_debrisLayerOnDeath) {
      physics->SetCollisionLayer(kLAYER_Debris);
      physics->AddImpulse(m_result.Info.Impulse);
    }
    return;
  }
  owner->Destroy();
}

// Does nothing without an owner, an effect or a transform. The offset is in the owner's own axes
// and is rotated into the world before being added to the position.
void PlayDeathEffect(CoDamageable* damageable, vec3 offset) {
  Entity* owner = damageable ? damageable->GetOwner() : nullptr;
  if (!owner || damageable->m_deathEffect.IsNull()) return;
  auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
  if (!transform) return;
  const quat rotation = transform->GetWorldRotation();
  vec3 raised;
  quat::Rotate(raised, offset, rotation);
  SimWorld* world = owner->GetWorld();
  (void)EffectServices::Create(damageable->m_deathEffect, transform->GetWorldPosition() + raised,
                               1.f, rotation, world ? int32_t(world->GetNumber()) : 0, owner,
                               0xffffffffu, 1.f, true);
}

// The plainest death: it cuts parts, stops movement and shows the effect at the owner's origin,
// but queues no action and does not destroy the entity.
void CoDamageable::DeathIdle::Enter() {
  BaseState::Enter();
  if (CoDamageable* d = Owner())
    d->DismemberOnDeath(*this, m_maxJointsToDismember, m_result.Info.Impulse);
  Entity* owner = Owner() ? Owner()->GetOwner() : nullptr;
  if (auto* locomotion = owner ? owner->GetComponent<CoLocomotionAnimation>() : nullptr)
    locomotion->SetMoveInput(vec3{0, 0, 0});
  PlayDeathEffect(Owner(), vec3{0.f, 0.f, 0.f});
}

// ---- Idle ----

void CoDamageable::Idle::Enter() {
  // The base Enter is left out, so returning to idle does not lower a raised guard. The time noted
  // here and the one noted on Exit feed the interruption test in ChooseFrom.
  if (CoDamageable* owner = Owner()) owner->m_idleEnteredTime = owner->Now();
}

void CoDamageable::Idle::Exit() {
  if (CoDamageable* owner = Owner()) owner->m_idleLeftTime = owner->Now();
}

void CoDamageable::Idle::Update(float dt) {
  CoDamageable* owner = Owner();
  // The timer runs down only while the owner is idle. A flag set without a positive time is not
  // cleared here and has to be cleared elsewhere.
  if (!owner || !owner->m_noInterrupt || !(owner->m_noInterruptTimer > 0.f)) return;
  owner->m_noInterruptTimer -= dt;
  if (owner->m_noInterruptTimer < 0.f) owner->m_noInterrupt = false;
}

// ---- AnimResponse ----

void CoDamageable::AnimResponse::CopySettings(const BaseState& proto) {
  BaseState::CopySettings(proto);
  const auto& p = static_cast<const AnimResponse&>(proto);
  m_blendInTime = p.m_blendInTime;
  m_blendOutTime = p.m_blendOutTime;
  m_ignoreResponseTime = p.m_ignoreResponseTime;
  m_interactionEnder = p.m_interactionEnder;
}

// The parent's copy runs first and brings the blend and priority settings along. Without these
// lines a clone would use the class defaults and not the values set in the table.
void CoDamageable::Stun::CopySettings(const BaseState& proto) {
  AnimResponse::CopySettings(proto);
  const auto& p = static_cast<const Stun&>(proto);
  m_defaultStunTime = p.m_defaultStunTime;
  m_stunTimeScale = p.m_stunTimeScale;
}

void CoDamageable::Shock::CopySettings(const BaseState& proto) {
  AnimResponse::CopySettings(proto);
  const auto& p = static_cast<const Shock&>(proto);
  m_defaultShockTime = p.m_defaultShockTime;
  m_shockTimeScale = p.m_shockTimeScale;
}

CoLocomotionAnimation* CoDamageable::AnimResponse::Locomotion() const {
  return LocomotionOf(Owner());
}

const Stance* CoDamageable::AnimResponse::CurrentStance() const {
  CoLocomotionAnimation* locomotion = Locomotion();
  return locomotion ? locomotion->GetCurrentStance() : nullptr;
}

void CoDamageable::AnimResponse::StopMoving() {
  if (CoLocomotionAnimation* locomotion = Locomotion()) locomotion->SetMoveInput(vec3{0, 0, 0});
}

// An impaled owner is refused. HasAnimation is supplied by the concrete state, so a response is
// not chosen for a stance that cannot show it.
bool CoDamageable::AnimResponse::CanRespond(CoDamageable* damageable, const DamageResult*) {
  if (!damageable || damageable->IsImpaled()) return false;
  CoLocomotionAnimation* locomotion = LocomotionOf(damageable);
  return locomotion && HasAnimation(locomotion);
}

// A positive time plays the animation for that long. Zero or less plays it once, fitted to the
// hit's response time and distance. The code is the side the hit came from; kDIRECTION_None leaves
// the facing alone.
void CoDamageable::AnimResponse::PlayResponseAnim(int32_t code, const AnimRef& anim, float time) {
  CoDamageable* owner = Owner();
  if (anim.IsNull() || !owner) return;
  PlayAnimAction* action = time > 0.f ? new (kMem_Entity) PlayAnimAction(anim, time)
                                      : new (kMem_Entity) PlayAnimAction(anim, int32_t(1));
  const DamageResult& r = m_result;
  // Explosions do not turn the victim, and neither does a hit taken with the guard still up.
  if (code != kDIRECTION_None && r.Info.Type != kDAMAGE_Explosion && owner->m_snapToAttacker &&
      !owner->m_blockFlag) {
    const vec3 R = r.ReactionDirection;
    vec3 F = R;
    // Turns the victim so that the attacker ends up on the side named by the code. With the
    // attacker towards +z and code Left, the cross product gives a facing of -x, which has +z on
    // its left.
    switch (code) {
      case kDIRECTION_Backward:
        F = -R;
        break;
      case kDIRECTION_Left:
        vec3::GetNormalizedSafe(vec3::Cross(R, vec3{0.f, 1.f, 0.f}), F);
        break;
      case kDIRECTION_Right:
        vec3::GetNormalizedSafe(vec3::Cross(R, vec3{0.f, -1.f, 0.f}), F);
        break;
      default:
        break;
    }
    FaceResponseDirection(owner, F);
  }
  action->m_blendIn = m_blendInTime;
  action->m_blendOut = m_blendOutTime;
  if (!(time > 0.f)) {
    if (const AnimResource* resource = anim.Get()) {
      const float length = resource->m_duration;
      if (!m_ignoreResponseTime) {
        const float t = r.Info.ResponseTime;
        // A 1.2 second animation with a response time of 0.6 plays at rate 2. Without a usable
        // time it keeps its own rate.
        action->SetRate(t >= 0.00001f ? length / t : 1.f);
      }
      const float distance = r.Info.ResponseDistance;
      // A distance of 0 is a real request and holds the victim in place. A negative one, the
      // default, leaves the animation's motion unscaled.
      if (distance >= 0.f) {
        const float travel = std::fabs(resource->m_motionSpeed * length);
        // Speed 2 over 1.5 seconds travels 3; a wanted distance of 6 with a scale of 1 gives k =
        // 2, applied to the third axis alone. An animation that does not travel keeps a factor of
        // 1, which avoids dividing by zero.
        const float k = travel >= 0.00001f ? owner->m_flinchDistanceScale * distance / travel : 1.f;
        action->m_translationScale = vec3{1.f, 1.f, k};
        action->ApplyTranslationScale();
      }
    }
  }
  AddAction(action);
}

// Tries the main direction and then the secondary one. If both entries are empty nothing plays,
// which can happen because HasAnimation asks only for some entry to be filled.
void CoDamageable::AnimResponse::PlayDirectionalAnim(const AnimRef (&anims)[kDIRECTION_Num]) {
  // The tables are indexed by the opposite of the side that was hit: code 0 uses entry 1 and code
  // 3 uses entry 2. Codes outside 0 to 3 use entry 4. The original code is still what sets the
  // facing.
  static constexpr int kOpposite[kDIRECTION_Num] = {1, 0, 3, 2, 4};
  auto entryFor = [](int32_t code) { return code >= 0 && code < 4 ? kOpposite[code] : 4; };
  const int32_t c1 = m_result.HitDirection;
  const int32_t c2 = m_result.SecondaryHitDirection;
  if (!anims[entryFor(c1)].IsNull()) PlayResponseAnim(c1, anims[entryFor(c1)], -1.f);
  else if (!anims[entryFor(c2)].IsNull()) PlayResponseAnim(c2, anims[entryFor(c2)], -1.f);
}

// ---- The concrete responses ----

void CoDamageable::Flinch::Enter() {
  BaseState::Enter();
  StopMoving();
  if (const Stance* stance = CurrentStance()) PlayDirectionalAnim(stance->m_flinchAnims);
}

bool CoDamageable::Flinch::HasAnimation(CoLocomotionAnimation* locomotion) {
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && AnyAnim(stance->m_flinchAnims);
}

void CoDamageable::Stagger::Enter() {
  BaseState::Enter();
  StopMoving();
  if (const Stance* stance = CurrentStance()) PlayDirectionalAnim(stance->m_staggerAnims);
}

bool CoDamageable::Stagger::HasAnimation(CoLocomotionAnimation* locomotion) {
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && AnyAnim(stance->m_staggerAnims);
}

// Stun has no direction, so the owner is not turned. The time is worked out again from the copied
// result and settings, matching what CanRespond checked.
void CoDamageable::Stun::Enter() {
  BaseState::Enter();
  StopMoving();
  if (const Stance* stance = CurrentStance())
    PlayResponseAnim(kDIRECTION_None, stance->m_stunnedAnim,
                     TimedFor(m_result, m_defaultStunTime, m_stunTimeScale));
}

bool CoDamageable::Stun::CanRespond(CoDamageable* damageable, const DamageResult* result) {
  return TimedCanRespond(*this, damageable, result, m_defaultStunTime, m_stunTimeScale);
}

bool CoDamageable::Stun::Refresh(const DamageResult* result) {
  return TimedRefresh(*this, result, m_defaultStunTime, m_stunTimeScale);
}

bool CoDamageable::Stun::HasAnimation(CoLocomotionAnimation* locomotion) {
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && !stance->m_stunnedAnim.IsNull();
}

// Follows the same path as Stun, with its own animation and times.
void CoDamageable::Shock::Enter() {
  BaseState::Enter();
  StopMoving();
  if (const Stance* stance = CurrentStance())
    PlayResponseAnim(kDIRECTION_None, stance->m_electrocutedAnim,
                     TimedFor(m_result, m_defaultShockTime, m_shockTimeScale));
}

bool CoDamageable::Shock::CanRespond(CoDamageable* damageable, const DamageResult* result) {
  return TimedCanRespond(*this, damageable, result, m_defaultShockTime, m_shockTimeScale);
}

bool CoDamageable::Shock::Refresh(const DamageResult* result) {
  return TimedRefresh(*this, result, m_defaultShockTime, m_shockTimeScale);
}

bool CoDamageable::Shock::HasAnimation(CoLocomotionAnimation* locomotion) {
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && !stance->m_electrocutedAnim.IsNull();
}

// Entered directly by TakeDamage on a friendly hit as well as through a table. It plays the
// friendly block animation, or raises the guard for a while when the stance has none.
void CoDamageable::FriendlyResponse::Enter() {
  BaseState::Enter();
  CoDamageable* owner = Owner();
  if (!owner) return;
  Entity* entity = owner->GetOwner();
  if (auto* voice = entity ? entity->GetComponent<CoVoice>() : nullptr)
    (void)voice->TriggerDialog(Name("DT_BlockAttackFromLeader"));
  StopMoving();
  if (owner->m_snapInFriendlyResponse && entity && GetPhysicsCharacter(entity))
    FaceResponseDirection(owner, m_result.ReactionDirection);
  const Stance* stance = CurrentStance();
  if (stance && !stance->m_friendlyBlockAnim.IsNull()) {
    PlayResponseAnim(kDIRECTION_None, stance->m_friendlyBlockAnim, -1.f);
    return;
  }
  // The guard goes up after BaseState::Enter, which may have lowered it. The sleep action keeps
  // the state occupied for kHoldSeconds.
  owner->SetBlocking(true);
  auto* hold = new (kMem_Entity) SleepAction();
  hold->SetTime(kHoldSeconds);
  AddAction(hold);
}

// Lowers the guard on every way out, so an interrupted hold does not leave the owner blocking.
void CoDamageable::FriendlyResponse::Exit() {
  CoDamageable* owner = Owner();
  if (owner && owner->m_blockFlag) owner->SetBlocking(false);
}

// Uses the stance's parry animation, and HasAnimation tests that same one; change both together.
void CoDamageable::Frenzy::Enter() {
  BaseState::Enter();
  StopMoving();
  if (const Stance* stance = CurrentStance())
    PlayResponseAnim(kDIRECTION_None, stance->m_parryAnim, -1.f);
}

bool CoDamageable::Frenzy::HasAnimation(CoLocomotionAnimation* locomotion) {
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && !stance->m_parryAnim.IsNull();
}

// Movement input is left as it is, unlike in the other animated responses. Passing Forward lets
// the owner turn to face the attacker under the usual snapping rules.
void CoDamageable::AirBrace::Enter() {
  BaseState::Enter();
  if (const Stance* stance = CurrentStance())
    PlayResponseAnim(kDIRECTION_Forward, stance->m_braceAgainstAirAnim, -1.f);
}

// Repeated hits keep the brace going: once playback has passed the loop window, a further hit
// sends it back to the window's start. When the hits stop, the animation runs on to its end. It
// returns true on every path, so a running brace is not replaced by a fresh copy.
bool CoDamageable::AirBrace::Refresh(const DamageResult*) {
  Action* first = FirstActiveAction();
  if (!first || !first->GetType()->IsA(PlayAnimAction::StaticType())) return true;
  auto* action = static_cast<PlayAnimAction*>(first);
  float start = 0.f;
  float end = 0.f;
  if (!action->GetLoopWindow(start, end)) return true;
  if (!action->GetNode() || action->IsPastLoopWindow()) {
    // The start position is stored even without a node, so playback that has not begun yet can
    // start from the window.
    action->m_startPosition = start;
    if (BlendNode_Control* node = action->GetNode()) node->SetTime(start);
  }
  return true;
}

bool CoDamageable::AirBrace::HasAnimation(CoLocomotionAnimation* locomotion) {
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  return stance && !stance->m_braceAgainstAirAnim.IsNull();
}

// BaseState comes before the states derived from it, and AnimResponse before Flinch, Stun and the
// others built on it. Keep a new state after its parent. The result of the registration is passed
// on to the caller.
bool RegisterDamageResponseStates() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::BaseState, "CoDamageable::BaseState"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Temp, "CoDamageable::Temp"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Idle, "CoDamageable::Idle"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::AnimResponse, "CoDamageable::AnimResponse"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Flinch, "CoDamageable::Flinch"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::BlockFlinch, "CoDamageable::BlockFlinch"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Stagger, "CoDamageable::Stagger"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::BlockStagger, "CoDamageable::BlockStagger"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Stun, "CoDamageable::Stun"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Shock, "CoDamageable::Shock"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::FriendlyResponse, "CoDamageable::FriendlyResponse"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Frenzy, "CoDamageable::Frenzy"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::AirBrace, "CoDamageable::AirBrace"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::DeathIdle, "CoDamageable::DeathIdle"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::DeathAnim, "CoDamageable::DeathAnim"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::DeathExplosion, "CoDamageable::DeathExplosion"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Ragdoll, "CoDamageable::Ragdoll"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::RunOver, "CoDamageable::RunOver"),
      RTTI_CLASS_ENTRY_NAMED(CoDamageable::Impale, "CoDamageable::Impale")};
  return RegisterClasses("damage response states", kClasses);
}
