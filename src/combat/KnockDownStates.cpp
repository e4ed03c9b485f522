// The knock-down states: thrown (Ragdoll), flattened by a vehicle (RunOver) and
// carried on a projectile (Impale), with the frozen pose of a dead body.
#include "anim/BlendNode_Control.h"
#include "anim/BlendNode_Pose.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "combat/DamageResponseStates.h"
#include "combat/Impalement.h"
#include "core/MemoryManager.h"
#include "core/math/Random.h"
#include "physics/CollisionFilter.h"
#include "player/CoLocomotionAnimation.h"
#include "reflect/Attribute.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

// Moves a struck character by queuing actions on the response state and putting clips on the
// skeleton's blend stack. Launch does the shared work: it sets the velocity and the falling state,
// loops a flail, queues the landing steps and stores a get-up clip, which UpdateIdle plays before
// it ends the response. Impale does nothing while held; the release message then ends it, calls
// Launch for a living victim or runs a separate fall for a corpse. RunOver's Enter skips Launch
// and leaves the motion to SlumpAction.
RTTI_DEFINE_CLASS_EX(CoDamageable::Ragdoll, CoDamageable::BaseState, "CoDamageable::Ragdoll",
                     "class CoDamageable::Ragdoll", kMem_Entity,
                     &rtti_detail::Construct<CoDamageable::Ragdoll>)
RTTI_DEFINE_CLASS_EX(CoDamageable::RunOver, CoDamageable::Ragdoll, "CoDamageable::RunOver",
                     "class CoDamageable::RunOver", kMem_Entity,
                     &rtti_detail::Construct<CoDamageable::RunOver>)
RTTI_DEFINE_CLASS_EX(CoDamageable::Impale, CoDamageable::Ragdoll, "CoDamageable::Impale",
                     "class CoDamageable::Impale", kMem_Entity,
                     &rtti_detail::Construct<CoDamageable::Impale>)

void CoDamageable::Ragdoll::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Ragdoll, m_fakeRagdollOnly, "FakeRagdollOnly")
      ->SetDescription("Carried with the state; nothing reads it");
}

void CoDamageable::RunOver::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RunOver, m_impulseScale, "ImpulseScale")
      ->SetDescription("Carried with the state; nothing reads it");
}

void CoDamageable::Impale::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Impale, m_interactionEnder, "InteractionEnder")
      ->SetDescription("Whether this response ends the entity's interactions");
}

namespace {

constexpr float kKnockBlend = 0.1f;

// Null unless the component also has a current stance, so a caller that gets a pointer may use the
// stance without another check.
CoLocomotionAnimation* KnockLocomotionOf(Entity* e) {
  auto* locomotion = e ? e->GetComponent<CoLocomotionAnimation>() : nullptr;
  return locomotion && locomotion->GetCurrentStance() ? locomotion : nullptr;
}

BlendStack* KnockStackOf(Entity* e) {
  auto* skeleton = e ? static_cast<CoSkeleton*>(e->GetKnownComponent(kKC_Skeleton)) : nullptr;
  return skeleton ? skeleton->GetMasterBlendStack() : nullptr;
}

// The list must not be empty: the count is the divisor of the modulo. Callers test IsEmpty first.
// With 3 entries, a random 7 picks entry 1.
const AnimRef& RandomEntry(const AnimRefList& list, CoDamageable* d) {
  return list[d->GetRandom()->NextUInt32() % list.Count()];
}

// A clip straight on the stack (not an action); nothing for a clip that does
// not load.
void AddClipNode(Entity* e, const AnimRef& anim, int32_t priority, float blendIn, float blendOut,
                 bool looping, bool hold) {
  BlendStack* stack = KnockStackOf(e);
  if (!stack || anim.IsNull() || !BlendNode_Control::IsPlayable(anim)) return;
  auto* node = new BlendNode_Control(anim, looping, BlendNode_Control::RootMask(), 0u, false);
  if (!node) return;
  node->m_holdAtEnd = hold;
  // A negative index means the stack did not take the node, so it is still ours to delete;
  // otherwise it must not be touched here.
  if (stack->AddNode(node, priority, blendIn, blendOut) < 0) delete node;
}

// The action is returned unqueued so that the caller can still change its blends or hold flag
// before AddAction. It plays at the same priority as the flail.
PlayAnimAction* OneShot(const AnimRef& anim) {
  auto* action = new (kMem_Entity) PlayAnimAction(anim, int32_t(1));
  action->m_priority = kAP_AIAnim;
  return action;
}

KQ::State* PhysicsStateOf(CoPhysicsCharacter* character) {
  StateMachine* machine = character ? character->GetStateMachine() : nullptr;
  return machine ? machine->GetCurrent() : nullptr;
}

}  // namespace

using BaseState = CoDamageable::BaseState;

// ---- Ragdoll ----

BaseState* CoDamageable::Ragdoll::Clone(const DamageResult& r) const { return CloneAs<Ragdoll>(r); }

// The clip and flag belong to one fall, so a copy starts with neither; a leftover clip would make
// UpdateIdle play a get-up that this hit never chose.
void CoDamageable::Ragdoll::CopySettings(const BaseState& proto) {
  BaseState::CopySettings(proto);
  m_fakeRagdollOnly = static_cast<const Ragdoll&>(proto).m_fakeRagdollOnly;
  m_getUpAnim = AnimRef();
  m_gettingUp = false;
}

// Static and given the state as a parameter; the dismemberment uses the impulse stored in that
// state. A null locomotion is allowed and leads to the plain pose node at the end.
void CoDamageable::Ragdoll::FreezeDeadPose(BaseState& state, CoLocomotionAnimation* locomotion) {
  CoDamageable* d = state.Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  d->DismemberOnDeath(state, state.m_maxJointsToDismember, state.m_result.Info.Impulse);
  auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
  if (physics && d->m_debrisLayerOnDeath) physics->SetCollisionLayer(kLAYER_FastDebris);
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  // Zero blend-in makes the body take the death clip at once, and the hold flag keeps its last
  // frame. Without death clips a pose node fills the idle layer instead.
  if (stance && !stance->m_deathAnims.IsEmpty()) {
    AddClipNode(owner, RandomEntry(stance->m_deathAnims, d), kAP_Idle, 0.f, kKnockBlend, false,
                true);
    return;
  }
  BlendStack* stack = KnockStackOf(owner);
  if (!stack) return;
  auto* pose = new BlendNode_Pose();
  if (pose && stack->AddNode(pose, kAP_Idle, 0.f, kKnockBlend) < 0) delete pose;
}

// Needs a movable physics character that is not parented to anything. The IsA test must come
// before the cast to CoPhysicsCharacter.
bool CoDamageable::Ragdoll::CanRespond(CoDamageable* damageable, const DamageResult*) {
  Entity* owner = damageable ? damageable->GetOwner() : nullptr;
  if (!owner || !damageable->m_enableRagdoll) return false;
  auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
  if (!physics || physics->GetParent()) return false;
  if (!physics->GetType()->IsA(CoPhysicsCharacter::StaticType())) return false;
  if (static_cast<CoPhysicsCharacter*>(physics)->m_immovable) return false;
  if (!owner->GetKnownComponent(kKC_Skeleton)) return false;
  CoLocomotionAnimation* locomotion = KnockLocomotionOf(owner);
  // The backward flail is required because Launch falls back to it when the stance has no forward
  // one; the forward flail stays optional.
  return locomotion && !locomotion->GetCurrentStance()->m_flailBackwardAnim.IsNull();
}

void CoDamageable::Ragdoll::Enter() {
  BaseState::Enter();
  Launch();
}

// Also called by Impale when a living victim is dropped, so it must not rely on Enter having just
// run. The character, the stance and the blend stack may each be missing; the steps that need them
// are then skipped.
void CoDamageable::Ragdoll::Launch() {
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  CoLocomotionAnimation* locomotion = KnockLocomotionOf(owner);
  if (locomotion) locomotion->SetMoveInput(vec3{0, 0, 0});
  const bool dead = d->IsDead();
  if (dead) FreezeDeadPose(*this, locomotion);
  // An immortal character worn down to 1 health counts as downed: it is not dead, but its landing
  // clip is held like a corpse's. At 50 health the same character is not downed.
  const bool downed = d->m_currentHealth <= 1.00001f && d->m_immortal;
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  CoPhysicsCharacter* character = GetPhysicsCharacter(owner);
  const vec3 impulse = m_result.Info.Impulse;
  vec3 dir = impulse;
  vec3::Normalize(dir);
  vec3 forward{0.f, 0.f, 1.f};
  if (character) quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, character->GetWorldRotation());
  // True when the push runs against the facing. Facing (0,0,1) and pushed along (0,0,-1), the dot
  // product is -1, so the character falls on its back. A missing stance or forward flail forces
  // this case too.
  const bool backward =
      vec3::Dot(dir, forward) < 0.f || !stance || stance->m_flailForwardAnim.IsNull();
  // A near-vertical push has too little horizontal part to give a heading, so the facing is kept:
  // (0,3,1) normalizes to y of about 0.95 and is skipped. In a backward fall the character faces
  // against the push, hence -dir.
  if (dir.y < 0.9f && dir.y > -0.9f && !IsNearZeroVector(dir))
    FaceResponseDirection(d, backward ? -dir : dir);
  if (character) {
    if (!IsNearZeroVector(impulse)) {
      const float mass = character->GetMass();
      // Impulse over mass gives the speed: 400 on a mass of 80 becomes 5. The old velocity is
      // replaced, not added to, and a zero mass leaves it alone.
      if (mass > 0.f) character->SetVelocity(impulse * (1.f / mass));
    }
    character->GotoState(CachedTypeOf<CoPhysicsCharacter::PhysFalling>()->GetName());
  }
  if (stance) {
    const AnimRef& flail = backward && !stance->m_flailBackwardAnim.IsNull()
                               ? stance->m_flailBackwardAnim
                               : stance->m_flailForwardAnim;
    AddClipNode(owner, flail, kAP_AIAnim, kKnockBlend, kKnockBlend, true, false);
  }
  uint32_t oldLayer = 1;
  if (character) {
    // Read before the switch to Ghost, or the queued restore would put Ghost back. For a corpse
    // this may already be the debris layer set by FreezeDeadPose, which is then what it returns
    // to.
    oldLayer = character->GetCollisionLayer();
    character->SetCollisionLayer(kLAYER_Ghost);
  }
  // Queue order matters: wait for the landing, restore the collision layer, then play the landing
  // clip. Restoring earlier would end the ghost layer in mid-fall.
  auto* landed = new (kMem_Entity) LandedAction();
  landed->m_waitForSupport = true;
  landed->m_skipFirstUpdate = true;
  AddAction(landed);
  AddAction(new (kMem_Entity) SetCollisionLayerAction(oldLayer));
  if (stance) {
    // The forward landing needs a forward fall; otherwise the backward one serves, even for a
    // forward fall that lacks its own. A random death clip is the last resort, for the dead alone.
    AnimRef transition;
    if (!backward && !stance->m_flailForwardTransitionAnim.IsNull())
      transition = stance->m_flailForwardTransitionAnim;
    else if (!stance->m_flailBackwardTransitionAnim.IsNull())
      transition = stance->m_flailBackwardTransitionAnim;
    else if (dead && !stance->m_deathAnims.IsEmpty())
      transition = RandomEntry(stance->m_deathAnims, d);
    if (!transition.IsNull()) {
      PlayAnimAction* action = OneShot(transition);
      // Someone about to rise gets no blend-out, matching the zero blend-in of the get-up clip, so
      // one follows the other without a dip. The dead and the downed hold the last frame instead.
      if (!dead && !downed) action->m_blendOut = 0.f;
      else action->m_holdAtEnd = true;
      AddAction(action);
    }
  }
  if (!dead) {
    // Stored rather than queued, so that Refresh can still drop it if the character dies on the
    // ground. Belly is used after a forward fall, back otherwise, and the breathe clip when the
    // chosen one is missing.
    m_getUpAnim = AnimRef();
    if (stance) {
      if (!backward && !stance->m_flailForwardAnim.IsNull() &&
          !stance->m_getUpFromBellyAnim.IsNull())
        m_getUpAnim = stance->m_getUpFromBellyAnim;
      else if (!stance->m_getUpFromBackAnim.IsNull()) m_getUpAnim = stance->m_getUpFromBackAnim;
      else m_getUpAnim = stance->m_breatheAnim;
    }
    m_gettingUp = false;
  }
}

// Runs in two passes: the first plays the get-up clip and clears it, the next finds none and ends
// the response. A corpse has no clip and is not ended here, so it stays down.
void CoDamageable::Ragdoll::UpdateIdle(float) {
  CoDamageable* d = Owner();
  if (!d) return;
  if (!m_getUpAnim.IsNull()) {
    PlayAnimAction* action = OneShot(m_getUpAnim);
    action->m_blendIn = 0.f;
    AddAction(action);
    m_getUpAnim = AnimRef();
    m_gettingUp = true;
    return;
  }
  if (!d->IsDead()) d->EndResponse(false);
}

void CoDamageable::Ragdoll::Exit() {
  m_gettingUp = false;
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  if (CoPhysicsCharacter* character = GetPhysicsCharacter(owner)) {
    KQ::State* now = PhysicsStateOf(character);
    // A character already in the static physics state is left there; any other state, or none, is
    // sent back to the ground state.
    if (!(now && now->GetType()->IsA(CoPhysicsCharacter::PhysStatic::StaticType())))
      character->GotoState(CachedTypeOf<CoPhysicsCharacter::PhysOnGround>()->GetName());
  }
  // The looping flail was added as a bare node that no action owns, so its layer must be faded out
  // here or it would play on after the state. The layer count is checked before the layer is
  // fetched.
  BlendStack* stack = KnockStackOf(owner);
  if (stack && stack->LayerCount() >= 8)
    stack->GetLayer(kAP_AIAnim)->FadeOutAll(*stack, kKnockBlend);
}

// Takes another hit without restarting the fall: the queued actions stay and just the velocity
// changes. Returns false once the get-up clip has started. A null result counts as a zero impulse
// and leaves the velocity as it is.
bool CoDamageable::Ragdoll::Refresh(const DamageResult* result) {
  if (m_gettingUp) return false;
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return true;
  if (d->IsDead()) {
    FreezeDeadPose(*this, KnockLocomotionOf(owner));
    // With no get-up clip left, UpdateIdle can neither raise the body nor end its response.
    m_getUpAnim = AnimRef();
  }
  const vec3 impulse = result ? result->Info.Impulse : vec3{0.f, 0.f, 0.f};
  CoPhysicsCharacter* character = GetPhysicsCharacter(owner);
  if (character && !IsNearZeroVector(impulse)) {
    const float mass = character->GetMass();
    if (mass > 0.f) character->SetVelocity(impulse * (1.f / mass));
  }
  return true;
}

// No active action means finished. A held clip counts as finished once its node's time passes
// 0.99999, because it stays active on its last frame; any other active action means not yet, as
// does a held clip without a node.
bool CoDamageable::Ragdoll::IsFinished() const {
  Action* first = FirstActiveAction();
  if (!first) return true;
  if (!first->GetType()->IsA(PlayAnimAction::StaticType())) return false;
  auto* action = static_cast<PlayAnimAction*>(first);
  if (!action->m_holdAtEnd) return false;
  BlendNode_Control* node = action->GetNode();
  return node && node->GetTime() > 0.99999f;
}

// ---- RunOver ----

BaseState* CoDamageable::RunOver::Clone(const DamageResult& r) const { return CloneAs<RunOver>(r); }

void CoDamageable::RunOver::CopySettings(const BaseState& proto) {
  Ragdoll::CopySettings(proto);
  m_impulseScale = static_cast<const RunOver&>(proto).m_impulseScale;
}

// Refuses a victim carried on a projectile. Death clips are required even for a victim that
// survives, since the slump plays one before getting up.
bool CoDamageable::RunOver::CanRespond(CoDamageable* damageable, const DamageResult*) {
  if (!damageable || damageable->IsImpaled()) return false;
  CoLocomotionAnimation* locomotion = KnockLocomotionOf(damageable->GetOwner());
  return locomotion && !locomotion->GetCurrentStance()->m_deathAnims.IsEmpty();
}

void CoDamageable::RunOver::Enter() {
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
  if (d->IsDead() && d->m_debrisLayerOnDeath && physics) physics->SetCollisionLayer(kLAYER_Debris);
  if (d->m_blockFlag) d->SetBlocking(false);
  auto* slump = new (kMem_Entity) SlumpAction();
  slump->m_impulse = m_result.Info.Impulse;
  // Decided at the moment of the hit: a living victim gets up again, a dead one stays down.
  slump->m_getUp = !d->IsDead();
  AddAction(slump);
  Entity* vehicle = m_result.Info.Source.Get();
  auto* pushed =
      vehicle ? static_cast<CoPhysics*>(vehicle->GetKnownComponent(kKC_Physics)) : nullptr;
  // The vehicle gets a spin in return, if it still exists and has physics. The strength grows with
  // the square of the impulse: a length of 1000 gives 1000000 * 1e-8 = 0.01, times 15000 = 150.
  if (pushed) {
    const vec3 impulse = m_result.Info.Impulse;
    const float scaled = float(vec3::LengthSq(impulse) * 1e-8f);
    const float k = scaled * 15000.f;
    pushed->AddAngularImpulse(m_result.Info.Direction * k);
  }
}

// ---- Impale ----

BaseState* CoDamageable::Impale::Clone(const DamageResult& r) const { return CloneAs<Impale>(r); }

// The three clips are cleared because Enter picks them for each dead victim; the held and released
// flags are copied but Enter sets them again.
void CoDamageable::Impale::CopySettings(const BaseState& proto) {
  Ragdoll::CopySettings(proto);
  const auto& p = static_cast<const Impale&>(proto);
  m_interactionEnder = p.m_interactionEnder;
  m_held = p.m_held;
  m_released = p.m_released;
  m_deathPoseAnim = AnimRef();
  m_flailAnim = AnimRef();
  m_landingAnim = AnimRef();
}

void CoDamageable::Impale::Enter() {
  m_held = true;
  m_released = false;
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  // A corpse's clips are chosen now, from the hit's impulse and the facing at that moment, and
  // kept until the release. A living victim needs none, because Launch chooses its own when it is
  // dropped.
  if (d->IsDead()) {
    m_deathPoseAnim = m_flailAnim = m_landingAnim = AnimRef();
    CoLocomotionAnimation* locomotion = KnockLocomotionOf(owner);
    if (const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr) {
      vec3 dir = m_result.Info.Impulse;
      vec3::Normalize(dir);
      vec3 forward{0.f, 0.f, 1.f};
      if (auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)))
        quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, physics->GetWorldRotation());
      const bool backward = vec3::Dot(dir, forward) < 0.f || stance->m_flailForwardAnim.IsNull();
      m_flailAnim = backward && !stance->m_flailBackwardAnim.IsNull() ? stance->m_flailBackwardAnim
                                                                      : stance->m_flailForwardAnim;
      if (!backward && !stance->m_flailForwardTransitionAnim.IsNull())
        m_landingAnim = stance->m_flailForwardTransitionAnim;
      else if (!stance->m_flailBackwardTransitionAnim.IsNull())
        m_landingAnim = stance->m_flailBackwardTransitionAnim;
      else if (!stance->m_deathAnims.IsEmpty())
        m_landingAnim = RandomEntry(stance->m_deathAnims, d);
      if (!stance->m_deathAnims.IsEmpty()) m_deathPoseAnim = RandomEntry(stance->m_deathAnims, d);
    }
  }
  if (!KeepsBlocking()) d->SetBlocking(false);
}

// While held, idling must do nothing: the base version would find no get-up clip and end a living
// victim's response on the projectile.
void CoDamageable::Impale::UpdateIdle(float dt) {
  if (!m_held) Ragdoll::UpdateIdle(dt);
}

void CoDamageable::Impale::OnMessage(Message* message) {
  // The released flag makes a second release message do nothing, so the fall is not started twice.
  if (m_released || !message ||
      !message->GetType()->IsA(ReleaseFromImpalementMessage::StaticType()))
    return;
  // Both flags change before any branch below, so UpdateIdle works again whichever way the hold
  // ends.
  m_held = false;
  m_released = true;
  CoDamageable* d = Owner();
  Entity* owner = d ? d->GetOwner() : nullptr;
  if (!owner) return;
  CoPhysicsCharacter* character = GetPhysicsCharacter(owner);
  // Without a physics character there is nothing to throw, so the response ends for the living and
  // the dead alike.
  if (!character) {
    d->EndResponse(false);
    return;
  }
  const bool ragdoll = static_cast<ReleaseFromImpalementMessage*>(message)->m_ragdoll;
  const bool dead = d->IsDead();
  // A release without a ragdoll frees the living at once; a corpse takes its death pose with no
  // blend-in and keeps it.
  if (!ragdoll) {
    if (!dead) d->EndResponse(false);
    else AddClipNode(owner, m_deathPoseAnim, kAP_AIAnim, 0.f, kKnockBlend, false, true);
    return;
  }
  if (!dead) {
    Launch();
    return;
  }
  d->DismemberOnDeath(*this, m_maxJointsToDismember, vec3{0.f, 1.f, 0.f});
  // The corpse gets a fixed small upward velocity in place of the impulse of the original hit,
  // which Launch would have applied again.
  character->SetVelocity(vec3{0.f, 1.f, 0.f});
  if (d->m_debrisLayerOnDeath) character->SetCollisionLayer(kLAYER_FastDebris);
  AddClipNode(owner, m_deathPoseAnim, kAP_Idle, 0.f, kKnockBlend, false, true);
  character->GotoState(CachedTypeOf<CoPhysicsCharacter::PhysFalling>()->GetName());
  // The death pose goes on the idle layer and the looping flail on the AI layer. AddClipNode skips
  // a null clip, so a stance lacking one of them still falls.
  AddClipNode(owner, m_flailAnim, kAP_AIAnim, kKnockBlend, kKnockBlend, true, false);
  // No layer restore is queued after this wait, unlike in Launch, because this path does not
  // switch the body to Ghost.
  auto* landed = new (kMem_Entity) LandedAction();
  landed->m_waitForSupport = true;
  AddAction(landed);
  if (!m_landingAnim.IsNull()) {
    PlayAnimAction* action = OneShot(m_landingAnim);
    action->m_holdAtEnd = true;
    AddAction(action);
  }
  m_gettingUp = false;
}
