/*
 * Hangs a victim on an impaler and takes it off again, then provides the actions that handle the
 * fall. ImpalementHandler expects SetVictim first; Pin then picks an animation from the victim's
 * stance, parents the victim's transform to the impaler's and switches its locomotion character
 * off. Flip changes to the opposite animation while pinned, and Release undoes the pinning and
 * tells the victim with a message. The handler shares its animation node with the victim's blend
 * stack and follows the node's lifetime through a delete listener. The actions change collision
 * layers and physics states, and two of them save the layer so that they can put it back.
 */
#include "combat/Impalement.h"

#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/PlayAnimAction.h"
#include "combat/CoDamageable.h"
#include "combat/DamageResponseStates.h"
#include "core/MemoryManager.h"
#include "core/math/Random.h"
#include "physics/CollisionFilter.h"
#include "player/CoLocomotionAnimation.h"
#include "player/CoLocomotionCharacter.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/DetachAction.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(ReleaseFromImpalementMessage, Message, kMem_Entity)
RTTI_NO_ATTRIBUTES(ReleaseFromImpalementMessage)
RTTI_DEFINE_CLASS(LandedAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(LandedAction)
RTTI_DEFINE_CLASS(SlumpAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(SlumpAction)
RTTI_DEFINE_CLASS(SetCollisionLayerAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(SetCollisionLayerAction)

namespace {

// Blend-out passed to the stack when one impaled animation replaces another; Release removes the
// node without it.
constexpr float kImpaleFadeOut = 0.1f;

CoTransform* ImpaleTransformOf(Entity* e) {
  return e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
}

CoSkeleton* ImpaleSkeletonOf(Entity* e) {
  return e ? static_cast<CoSkeleton*>(e->GetKnownComponent(kKC_Skeleton)) : nullptr;
}

// The entity's locomotion when it has a stance to read, else null.
CoLocomotionAnimation* ImpaleLocomotionOf(Entity* e) {
  auto* locomotion = e ? e->GetComponent<CoLocomotionAnimation>() : nullptr;
  return locomotion && locomotion->GetCurrentStance() ? locomotion : nullptr;
}

CoLocomotionCharacter* ImpaleCharacterOf(Entity* e) {
  auto* locomotion = e ? e->GetComponent<CoLocomotionAnimation>() : nullptr;
  // The lookup is by the base class, so the actual type is checked before the cast; other kinds of
  // locomotion give null and are neither switched off nor on.
  return locomotion && locomotion->GetType()->IsA(CoLocomotionCharacter::StaticType())
             ? static_cast<CoLocomotionCharacter*>(locomotion)
             : nullptr;
}

vec3 ForwardOf(const CoTransform* t) {
  vec3 f;
  quat::Rotate(f, vec3{0.f, 0.f, 1.f}, t->GetWorldRotation());
  return f;
}

vec3 RightOf(const CoTransform* t) {
  vec3 r;
  // With +Z as forward and +Y as up, the right-hand side is -X.
  quat::Rotate(r, vec3{-1.f, 0.f, 0.f}, t->GetWorldRotation());
  return r;
}

// A value without an opposite, such as kDIRECTION_None, comes back unchanged, which Flip uses to
// see that there is nothing to turn to.
Directions OppositeOf(Directions d) {
  switch (d) {
    case kDIRECTION_Forward:
      return kDIRECTION_Backward;
    case kDIRECTION_Backward:
      return kDIRECTION_Forward;
    case kDIRECTION_Left:
      return kDIRECTION_Right;
    case kDIRECTION_Right:
      return kDIRECTION_Left;
    default:
      return d;
  }
}

// Turns the forward axis of `q` about the vertical by `degrees` and rebuilds a
// rotation without roll from it.
quat TurnedAboutY(const quat& q, float degrees) {
  // Only the forward axis survives the turn. From the identity, (0, 0, 1) turned by 180 becomes
  // (0, 0, -1), and any roll in the input is dropped when the rotation is rebuilt.
  const vec3 f = quat::GetZAxis(q);
  quat turn;
  quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, degrees});
  vec3 turned;
  quat::Rotate(turned, f, turn);
  quat out;
  quat::FromDirection(out, turned);
  return out;
}

}  // namespace

// Tests front and back against the threshold first and uses the right axis for what lies between.
// With forward (0, 0, 1), right (-1, 0, 0) and a threshold of 0.82, the vector (0, 0, 1) gives 1
// and is Forward, while (-1, 0, 0) gives 0 against forward and 1 against right, so it is Right. A
// near-zero vector counts as Forward.
Directions ClassifyDirection(vec3 v, vec3 forward, vec3 right, float threshold) {
  if (IsNearZeroVector(v)) return kDIRECTION_Forward;
  const float b = vec3::Dot(forward, v);
  if (b >= threshold) return kDIRECTION_Forward;
  if (b <= -threshold) return kDIRECTION_Backward;
  return vec3::Dot(right, v) > 0.f ? kDIRECTION_Right : kDIRECTION_Left;
}

// ---- ImpalementHandler ----

ImpalementHandler::~ImpalementHandler() {
  // The node can outlive this handler in the victim's blend stack, so the listener is cleared to
  // keep it from calling a destroyed object. A listener that is no longer this handler is left
  // alone.
  if (m_impaledNode && m_impaledNode->m_deleteListener == this)
    m_impaledNode->m_deleteListener = nullptr;
  m_impaledNode = nullptr;
}

bool ImpalementHandler::OnDelete(BlendNode* node) {
  // Forgets the node as it goes away, so that no later call removes it a second time.
  if (node == m_impaledNode) m_impaledNode = nullptr;
  return true;
}

bool ImpalementHandler::CanImpale(Entity* entity) {
  if (!entity) return false;
  auto* d = entity->GetComponent<CoDamageable>();
  if (!d || d->IsDead() || d->IsImpaled()) return false;
  CoTransform* transform = ImpaleTransformOf(entity);
  // A victim that already has a parent is refused, because Pin sets the parent and Release
  // detaches it, which would lose the earlier attachment.
  if (!transform || transform->GetParent()) return false;
  static const Name kOrganist("Organist");
  if (CoSkeleton* skeleton = ImpaleSkeletonOf(entity))
    if (skeleton->AttachmentPoints().CountOccupied(kOrganist) > 0) return false;
  CoLocomotionAnimation* locomotion = ImpaleLocomotionOf(entity);
  if (!locomotion) return false;
  // One directional animation is enough, since PickDirectionalAnim falls back to what exists. The
  // stance's single m_impaledAnim does not count here.
  for (const AnimRef& a : locomotion->GetCurrentStance()->m_directionalImpaledAnims)
    if (!a.IsNull()) return true;
  return false;
}

bool ImpalementHandler::SetVictim(Entity* entity) {
  // The victim is stored before the checks, so it is held even when the result is false. The
  // checks are looser than those in CanImpale: attachment points, the stance and its animations
  // are not looked at.
  m_victim.Set(entity);
  m_directional = true;
  m_direction = kDIRECTION_None;
  if (!entity) return false;
  auto* d = entity->GetComponent<CoDamageable>();
  CoTransform* transform = ImpaleTransformOf(entity);
  return d && !d->IsDead() && !d->IsImpaled() && transform && !transform->GetParent() &&
         entity->GetComponent<CoLocomotionAnimation>();
}

// Picks the animation for the side of the victim that `d`, pointing from victim to impaler, lies
// on, and reports that side. The output stays kDIRECTION_None whenever an empty reference is
// returned.
AnimRef ImpalementHandler::PickDirectionalAnim(vec3 d, const AnimRef (&e)[kDIRECTION_Num],
                                               Directions& direction) {
  direction = kDIRECTION_None;
  CoTransform* transform = ImpaleTransformOf(m_victim.Get());
  const vec3 f = transform ? ForwardOf(transform) : vec3{0.f, 0.f, 1.f};
  const vec3 r = transform ? RightOf(transform) : vec3{-1.f, 0.f, 0.f};
  const bool has[4] = {!e[0].IsNull(), !e[1].IsNull(), !e[2].IsNull(), !e[3].IsNull()};
  Directions side = kDIRECTION_None;
  // The threshold test is used only with all four animations present. Otherwise the front and back
  // pair goes first and just the sign of the dot product counts: -0.2 against forward picks
  // Backward, or Forward if Backward is missing. With front, left and right present, the two sides
  // are therefore not used.
  if (has[0] && has[1] && has[2] && has[3]) {
    side = ClassifyDirection(d, f, r, 0.82f);
  } else if (has[kDIRECTION_Forward] || has[kDIRECTION_Backward]) {
    if (vec3::Dot(d, f) > 0.f)
      side = has[kDIRECTION_Forward] ? kDIRECTION_Forward : kDIRECTION_Backward;
    else side = has[kDIRECTION_Backward] ? kDIRECTION_Backward : kDIRECTION_Forward;
  } else if (has[kDIRECTION_Left] || has[kDIRECTION_Right]) {
    if (vec3::Dot(d, r) > 0.f) side = has[kDIRECTION_Right] ? kDIRECTION_Right : kDIRECTION_Left;
    else side = has[kDIRECTION_Left] ? kDIRECTION_Left : kDIRECTION_Right;
  }
  if (side == kDIRECTION_None || e[side].IsNull()) return AnimRef();
  direction = side;
  return e[side];
}

bool ImpalementHandler::ChooseAnim(AnimRef& anim, Directions& direction) {
  direction = kDIRECTION_None;
  anim = AnimRef();
  Entity* victim = m_victim.Get();
  Entity* impaler = m_impaler.Get();
  if (!victim || !impaler || !m_stance) return false;
  if (m_directional) {
    CoTransform* vt = ImpaleTransformOf(victim);
    CoTransform* it = ImpaleTransformOf(impaler);
    // A missing transform gives a zero vector, which ends as Forward with all four animations and
    // prefers Backward with only the front and back pair.
    const vec3 d = it && vt ? it->GetWorldPosition() - vt->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
    anim = PickDirectionalAnim(d, m_stance->m_directionalImpaledAnims, direction);
  } else {
    // The single animation has no side, so direction stays kDIRECTION_None and Pin applies no
    // turn.
    anim = m_stance->m_impaledAnim;
  }
  return !anim.IsNull();
}

void ImpalementHandler::PlayImpaledAnim(Entity* victim, const AnimRef& anim) {
  CoSkeleton* skeleton = ImpaleSkeletonOf(victim);
  BlendStack* stack = skeleton ? skeleton->GetMasterBlendStack() : nullptr;
  if (!stack) return;
  if (m_impaledNode) {
    // The member and the listener are cleared before the removal, so the old node's deletion is
    // not reported back. This happens before the new animation is checked; if that one cannot
    // play, the old one still blends out and no impaled node is left.
    BlendNode* old = m_impaledNode;
    m_impaledNode = nullptr;
    if (old->m_deleteListener == this) old->m_deleteListener = nullptr;
    stack->RemoveNode(old, kImpaleFadeOut);
  }
  if (anim.IsNull() || !BlendNode_Control::IsPlayable(anim)) return;
  auto* node = new BlendNode_Control(anim, true, BlendNode_Control::RootMask(), 0u, false);
  if (!node) return;
  node->m_deleteListener = this;
  // A negative result means the stack did not take the node, so it is still owned here and is
  // deleted. After a successful add the stack owns it and m_impaledNode is only a watched pointer.
  if (stack->AddNode(node, kAP_AIAnim, m_blendTime, m_blendTime) < 0) {
    node->m_deleteListener = nullptr;
    delete node;
    return;
  }
  m_impaledNode = node;
}

// Hangs the victim on the impaler at an optional local offset; a null position or rotation means
// zero or identity. It does nothing while either entity is missing.
void ImpalementHandler::Pin(const vec3* position, const quat* rotation) {
  Entity* victim = m_victim.Get();
  Entity* impaler = m_impaler.Get();
  if (!victim || !impaler) return;
  CoTransform* transform = ImpaleTransformOf(victim);
  if (!transform) {
    // A victim without a transform cannot be attached, so it is let go and still gets the release
    // message.
    Release();
    return;
  }
  // ChooseAnim and Flip read m_stance, so it is refreshed first, before the locomotion character
  // is switched off below.
  if (CoLocomotionAnimation* locomotion = ImpaleLocomotionOf(victim))
    m_stance = locomotion->GetCurrentStance();
  AnimRef anim;
  Directions direction = kDIRECTION_None;
  // Must run before SetParent: the side is worked out from the world positions of both entities,
  // and attaching the victim changes its own.
  ChooseAnim(anim, direction);
  m_direction = direction;
  Transform local;
  local.position = position ? *position : vec3{0.f, 0.f, 0.f};
  local.rotation = rotation ? *rotation : quat::kIdentity;
  // The turn brings the chosen side of the victim toward the impaler. Backward and kDIRECTION_None
  // keep the given rotation; Forward is the half turn from it.
  if (direction == kDIRECTION_Forward) local.rotation = TurnedAboutY(local.rotation, 180.f);
  else if (direction == kDIRECTION_Left) local.rotation = TurnedAboutY(local.rotation, -90.f);
  else if (direction == kDIRECTION_Right) local.rotation = TurnedAboutY(local.rotation, 90.f);
  transform->SetParent(ImpaleTransformOf(impaler), &local);
  if (!anim.IsNull() && ImpaleSkeletonOf(victim)) PlayImpaledAnim(victim, anim);
  if (CoLocomotionCharacter* character = ImpaleCharacterOf(victim)) character->SetActive(false);
}

void ImpalementHandler::Flip() {
  Entity* victim = m_victim.Get();
  if (!victim || !m_stance) return;
  const Directions opposite = OppositeOf(m_direction);
  // Flip needs both a real opposite and an animation for it; otherwise the current one keeps
  // playing. The attachment and its rotation are not touched.
  if (opposite == m_direction || m_stance->m_directionalImpaledAnims[opposite].IsNull()) return;
  m_direction = opposite;
  PlayImpaledAnim(victim, m_stance->m_directionalImpaledAnims[opposite]);
}

// Undoes Pin: detaches the transform, switches the character back on and removes the animation.
// Without a victim it returns at once, so a second call sends no second message.
void ImpalementHandler::Release() {
  Entity* victim = m_victim.Get();
  if (!victim) return;
  if (CoTransform* transform = ImpaleTransformOf(victim)) {
    DetachAction detach{Name()};
    detach.Detach(transform);
  }
  if (CoLocomotionCharacter* character = ImpaleCharacterOf(victim)) character->SetActive(true);
  if (CoSkeleton* skeleton = ImpaleSkeletonOf(victim)) {
    if (BlendNode* node = m_impaledNode) {
      m_impaledNode = nullptr;
      if (node->m_deleteListener == this) node->m_deleteListener = nullptr;
      if (BlendStack* stack = skeleton->GetMasterBlendStack()) stack->RemoveNode(node);
    }
  }
  // The member is cleared before the message goes out, so a receiver that calls Release again
  // finds no victim. The local reference keeps track of the entity for the delivery and gives null
  // if it is gone.
  EntityRef former(victim);
  m_victim.Release();
  Message* message = new (kMem_Entity) ReleaseFromImpalementMessage();
  if (Entity* e = former.Get()) Message::Deliver(message, *e);
  if (message) Message::Release(message);
}

// ---- The follow-up actions ----

namespace {

CoPhysicsCharacter* FallerOf(const ComponentAction& action) {
  Entity* e = action.GetEntity();
  return e ? GetPhysicsCharacter(e) : nullptr;
}

}  // namespace

// Remembers the layer as it was before the first tick changes it; OnTick puts it back on landing.
void LandedAction::OnActivated() {
  if (CoPhysicsCharacter* character = FallerOf(*this))
    m_savedLayer = character->GetCollisionLayer();
}

ActionStatus LandedAction::OnTick(float) {
  CoPhysicsCharacter* character = FallerOf(*this);
  // Without a character there is no landing to wait for, so the action ends as a success instead
  // of running on.
  if (!character) return ActionStatus::Succeeded;
  // Lets one tick pass before the layer changes and the landing test begins.
  if (m_skipFirstUpdate) {
    m_skipFirstUpdate = false;
    return ActionStatus::InProgress;
  }
  character->SetCollisionLayer(kLAYER_Interactible);
  bool landed = false;
  // With m_waitForSupport, touching the ground is enough at any speed. Otherwise the test below
  // needs a grounded or knocked-down state and almost no horizontal motion.
  if (m_waitForSupport && character->IsOnGround()) {
    landed = true;
  } else {
    KQ::State* now =
        character->GetStateMachine() ? character->GetStateMachine()->GetCurrent() : nullptr;
    const bool down =
        now && (now->GetType()->IsA(CoPhysicsCharacter::PhysOnGround::StaticType()) ||
                now->GetType()->IsA(CoPhysicsCharacter::PhysKnockedDown::StaticType()));
    const vec3 v = character->GetVelocity();
    // Compares the squared horizontal speed, so the limit is about 0.1. A velocity of (0.06, -3,
    // 0.06) gives 0.0072 and passes, since the vertical part is ignored; (0.2, 0, 0) gives 0.04
    // and does not.
    landed = down && v.x * v.x + v.z * v.z < 0.010000001f;
  }
  if (!landed) return ActionStatus::InProgress;
  character->SetCollisionLayer(m_savedLayer);
  character->SetVelocity(vec3{0.f, 0.f, 0.f});
  return ActionStatus::Succeeded;
}

void SlumpAction::OnActivated() {
  Entity* e = GetEntity();
  CoPhysicsCharacter* character = FallerOf(*this);
  // Remembered for OnDeactivated, which may restore the layer only if one was saved here.
  m_hadCharacter = character != nullptr;
  if (character) {
    m_savedLayer = character->GetCollisionLayer();
    character->SetCollisionLayer(kLAYER_AI);
    // The body is turned to face where the impulse came from: an impulse of (0, 0, 5) gives (0, 0,
    // -1). A character was found through the entity, so `e` is not null in this block.
    vec3 against = -m_impulse;
    vec3::Normalize(against);
    if (auto* d = e->GetComponent<CoDamageable>()) FaceResponseDirection(d, against);
    character->GotoState(CachedTypeOf<CoPhysicsCharacter::PhysFalling>()->GetName());
    character->SetVelocity(vec3{0.f, 0.f, 0.f});
  }
  CoLocomotionAnimation* locomotion = ImpaleLocomotionOf(e);
  const Stance* stance = locomotion ? locomotion->GetCurrentStance() : nullptr;
  if (!stance) return;
  if (!stance->m_flailBackwardAnim.IsNull() &&
      BlendNode_Control::IsPlayable(stance->m_flailBackwardAnim)) {
    CoSkeleton* skeleton = ImpaleSkeletonOf(e);
    BlendStack* stack = skeleton ? skeleton->GetMasterBlendStack() : nullptr;
    if (stack) {
      auto* node = new BlendNode_Control(stance->m_flailBackwardAnim, true,
                                         BlendNode_Control::RootMask(), 0u, false);
      // As in PlayImpaledAnim, a node the stack refuses is still owned here.
      if (node && stack->AddNode(node, kAP_AIAnim, 0.1f, 0.1f) < 0) delete node;
    }
  }
  if (!stance->m_deathAnims.IsEmpty()) {
    Component* owner = GetComponent();
    // The draw comes from the component's own random source, or is 0 without a component, which
    // selects the first clip. A draw of 7 with 3 clips selects index 1. The check for an empty
    // list above also keeps the modulo from dividing by zero.
    const uint32_t draw = owner ? owner->GetRandom()->NextUInt32() : 0u;
    auto* clip = new (kMem_Entity)
        PlayAnimAction(stance->m_deathAnims[draw % stance->m_deathAnims.Count()], int32_t(1));
    clip->m_priority = kAP_AIAnim;
    clip->SetRate(2.f);
    AddChild(clip);
  }
  if (m_getUp) {
    // The breathing animation stands in when the stance has no get-up clip; if both are empty, no
    // child is added.
    const AnimRef& up =
        stance->m_getUpFromBackAnim.IsNull() ? stance->m_breatheAnim : stance->m_getUpFromBackAnim;
    if (!up.IsNull()) {
      auto* clip = new (kMem_Entity) PlayAnimAction(up, int32_t(1));
      clip->m_priority = kAP_AIAnim;
      AddChild(clip);
    }
  }
}

void SlumpAction::OnDeactivated() {
  // Without a character at activation, m_savedLayer holds nothing from this action, so a character
  // that appeared since is left alone.
  if (!m_hadCharacter) return;
  CoPhysicsCharacter* character = FallerOf(*this);
  if (!character) return;
  character->SetCollisionLayer(m_savedLayer);
  character->GotoState(CachedTypeOf<CoPhysicsCharacter::PhysOnGround>()->GetName());
}

// Sets the layer on the general physics component and does not save the old one, so the change
// stays after the action ends.
void SetCollisionLayerAction::OnActivated() {
  Entity* e = GetEntity();
  if (auto* physics = e ? static_cast<CoPhysics*>(e->GetKnownComponent(kKC_Physics)) : nullptr)
    physics->SetCollisionLayer(m_layer);
}

bool RegisterImpalementClasses() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY(ReleaseFromImpalementMessage), RTTI_CLASS_ENTRY(LandedAction),
      RTTI_CLASS_ENTRY(SlumpAction), RTTI_CLASS_ENTRY(SetCollisionLayerAction)};
  return RegisterClasses("impalement", kClasses);
}
