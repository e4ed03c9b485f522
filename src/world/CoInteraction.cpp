/*
 * Tracks which actor is using the owning entity through the handle m_actor. CanInteract says
 * whether an actor may start, and BeginInteraction records it, runs the hooks and delivers an
 * InteractionMessage, during which a receiver may ask for the use to last. EndInteraction closes a
 * lasting use, called directly or from OnMessage when an impact interrupts it. ForwardEvent passes
 * events to the current state or to an outer owner's controller, and Tick moves the looping sound
 * with the owner. BeginInteraction does not repeat the checks of CanInteract, so a caller that
 * needs them makes them first.
 */
#include "world/CoInteraction.h"

#include <cmath>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/TeamRelation.h"

class CoInteractionAttributes {
 public:
  static void Declare(AttributeList& list) {
    REFLECT_MEMBER(list, CoInteraction, m_hintLine, "HintLineCode");
    REFLECT_MEMBER(list, CoInteraction, m_hudAnimationName, "HUDAnimationName");
    REFLECT_MEMBER(list, CoInteraction, m_nestedInteraction, "NestedInteraction");
    REFLECT_MEMBER(list, CoInteraction, m_allowZTargeting, "AllowZTargeting");
    REFLECT_MEMBER(list, CoInteraction, m_allowEnemy, "AllowEnemy");
    REFLECT_MEMBER(list, CoInteraction, m_soundCue, "InteractionSoundCue");
    REFLECT_MEMBER(list, CoInteraction, m_loopSound, "LoopInteractionSound");
    REFLECT_MEMBER(list, CoInteraction, m_kickOutDuringCutscene, "KickOutDuringCS")
        ->SetDescription(
            "Should the player be kicked out of the interaction during a cutscene/vignetter.");
    REFLECT_MEMBER(list, CoInteraction, m_disableInteraction, "DisableInteraction");
    // Goes through the accessors, unlike the plain members above, so that a value from data is
    // range checked and m_distanceSquared follows m_distance.
    AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, CoInteraction>(
                           "InteractionDistance", &CoInteraction::GetInteractionDistance,
                           &CoInteraction::SetInteractionDistance));
  }
};

RTTI_DEFINE_CLASS(CoInteraction, Component, kMem_Entity)
void CoInteraction::DeclareAttributes(AttributeList& list) {
  CoInteractionAttributes::Declare(list);
}
RTTI_DEFINE_CLASS_EX(CoInteraction::BaseState, KQ::State, "CoInteraction::BaseState",
                     "class CoInteraction::BaseState", kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoInteraction::BaseState)

namespace {

const Name& DefaultAnimation() {
  static const Name name = Name::Static("generic_grab");
  return name;
}

// The machine's current state when it is an interaction state.
CoInteraction::BaseState* InteractionStateOf(const Component* component) {
  const KQ::State* state = component ? component->GetCurrentState() : nullptr;
  const RTTIType* base = CoInteraction::BaseState::CachedType
                             ? CoInteraction::BaseState::CachedType
                             : CoInteraction::BaseState::StaticType();
  // ForwardEvent also passes a controller here, whose current state may be of an unrelated type.
  // The IsA test is what makes the cast below valid.
  if (!state || !state->GetType()->IsA(base)) return nullptr;
  return const_cast<CoInteraction::BaseState*>(static_cast<const CoInteraction::BaseState*>(state));
}

}  // namespace

CoInteraction::CoInteraction() : m_hudAnimationName(DefaultAnimation()) {}

CoInteraction::BaseState* CoInteraction::CurrentInteractionState() const {
  return InteractionStateOf(this);
}

void CoInteraction::SetInteractionDistance(float distance) {
  if (!std::isfinite(distance) || distance < 0.f) {
    const Entity* owner = GetOwner();
    LOG_ERROR(kLogCh_Game, "interaction of '%s': distance %g refused",
              owner ? owner->GetName().CStr() : "(no entity)", double(distance));
    return;
  }
  // CanInteract compares squared distances, so both fields change together: 7 gives 49, and an
  // actor at squared distance 48 passes while one at 50 does not.
  m_distance = distance;
  m_distanceSquared = distance * distance;
}

void CoInteraction::SetOuterOwner(Entity* owner) { m_outerOwner.Set(owner); }

bool CoInteraction::IsInUse() { return m_actor.IsValid(); }

Entity* CoInteraction::GetActor() { return m_actor.Get(); }

// A chain of vetoes in which the first failing test decides. The caller passes the distance
// already squared, and a value equal to the limit still passes.
bool CoInteraction::CanInteract(Entity* actor, float squaredDistance) {
  if (m_disableInteraction) return false;
  Entity* owner = GetOwner();
  if (owner) {
    Component* damageable = owner->GetKnownComponent(kKC_Damageable);
    const RTTIType* base = CoDamageableBase::CachedType ? CoDamageableBase::CachedType
                                                        : CoDamageableBase::StaticType();
    if (damageable && damageable->GetType()->IsA(base) &&
        static_cast<CoDamageableBase*>(damageable)->IsDead())
      return false;
    if (CoControllerAgent* agent = GetControllerAgent(owner))
      if (!agent->AcceptsActor(actor)) return false;
  }
  if (CoPhysicsCharacter* body = GetPhysicsCharacter(actor))
    if (body->IsFalling()) return false;
  // The present actor may ask again during its own use. A handle that no longer resolves counts as
  // free.
  if (IsInUse() && GetActor() != actor) return false;
  // Without an owner there is no team to compare, so such an interaction is open only when enemies
  // are allowed.
  if (!m_allowEnemy && (!owner || GetTeamRelation(actor, owner) != 1)) return false;
  return squaredDistance <= m_distanceSquared;
}

void CoInteraction::BeginInteraction(Entity* actor) {
  m_actor.Set(actor);
  if (BaseState* state = CurrentInteractionState()) state->OnInteractionBegun();
  // Cleared after the state hook and before OnBegin, so a keep request counts only when made from
  // OnBegin or during the delivery below.
  m_keepActor = false;
  OnBegin();
  if (Entity* owner = GetOwner()) {
    auto* message = new (kMem_Entity) InteractionMessage();
    message->SetSource(owner);
    message->m_actor.Set(actor);
    Message* sent = message;
    Message::Deliver(sent, *owner);
  }
  // Nobody asked to keep it: the use was momentary.
  if (!m_keepActor) m_actor.Release();
}

void CoInteraction::EndInteraction(int32_t reason) {
  // The hooks below run while the handle still names the actor, hence the release after them. A
  // momentary use was already released by BeginInteraction, so it stops here and no end hook runs.
  Entity* actor = m_actor.Get();
  if (!actor) return;
  if (BaseState* state = CurrentInteractionState()) state->OnInteractionEnded();
  OnEnd(reason);
  if (!m_nestedInteraction)
    if (CoControllerAgent* agent = GetControllerAgent(actor)) agent->OnInteractionEnded(GetOwner());
  ReleaseActor();
  if (m_loopingSound.IsValid()) m_loopingSound.Stop(true);
}

void CoInteraction::ForwardEvent(const char* event) {
  // With an outer owner the event goes to its controller's state and its agent, not to this
  // component's own state or OnEvent. An outer owner without a controller drops the event.
  if (Entity* outer = m_outerOwner.Get()) {
    CoController* controller = outer->GetController();
    if (!controller) return;
    if (BaseState* state = InteractionStateOf(controller)) state->OnInteractionEvent(event);
    if (CoControllerAgent* agent = GetControllerAgent(outer)) agent->OnEvent(event);
    return;
  }
  if (BaseState* state = CurrentInteractionState()) state->OnInteractionEvent(event);
  OnEvent(event);
}

void CoInteraction::OnMessage(Message* message) {
  if (!IsMessage<BeginImpactReflexMessage>(message)) return;
  // IsBusy is virtual, so a subclass can decide when an impact ends the use. EndInteraction still
  // needs an actor that resolves.
  if (static_cast<BeginImpactReflexMessage*>(message)->m_interrupt && IsBusy()) EndInteraction(0);
}

void CoInteraction::Tick(float dt) {
  (void)dt;
  if (!m_loopingSound.IsValid()) return;
  const Entity* owner = GetOwner();
  const auto* transform =
      owner ? static_cast<const CoTransform*>(owner->GetKnownComponent(kKC_Transform)) : nullptr;
  if (!transform) return;
  const vec3 at = transform->GetWorldPosition();
  m_loopingSound.SetPosition(at.x, at.y, at.z);
}
