/*
 * Implements what the agent and player controllers do on messages, attachment changes and pad
 * input. The player reaches its display maker, region listener and tutorial-card query through
 * process-wide function pointers, each tested before use, so a tool or test can run without them.
 * The controller owns its display. Its region listener is made when a transform arrives and ended
 * on detach or, at the latest, in the destructor.
 */
#include "world/CoControllerAgent.h"

#include "reflect/Attribute.h"
#include "world/CoInteraction.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"

class CoControllerAgentAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoControllerAgent;
    REFLECT_MEMBER(list, C, m_skipZTargetingRaycast, "SkipZTargetingRaycast")
        ->SetDefault(Any(false));
    REFLECT_MEMBER(list, C, m_postCutsceneState, "PostCutsceneState")
        ->SetDescription(
            "The state to enter once released from a cutscene. Each controller type has it's "
            "own default when this is not defined.");
  }
};

RTTI_DEFINE_ABSTRACT_CLASS(CoControllerAgent, CoController, kMem_Entity)
void CoControllerAgent::DeclareAttributes(AttributeList& list) {
  CoControllerAgentAttributes::Declare(list);
}

// Other messages are ignored. The calls are virtual, so a derived agent can react to the reflex
// without handling messages itself.
void CoControllerAgent::OnMessage(Message* message) {
  if (IsMessage<BeginImpactReflexMessage>(message)) {
    const auto* begin = static_cast<const BeginImpactReflexMessage*>(message);
    BeginImpactReflex(begin->m_value, begin->m_flag, begin->m_interrupt);
  } else if (IsMessage<EndImpactReflexMessage>(message)) {
    EndImpactReflex();
  }
}

void CoControllerAgent::OnDetach() {
  CoLocomotion* locomotion = GetLocomotion(GetOwner());
  if (!locomotion) return;
  for (int32_t& slot : m_focusSlots) {
    if (slot == -1) continue;
    locomotion->ReleaseFocus(slot);
    // Marked as not held, so a second detach does not release a slot that may by then belong to
    // someone else.
    slot = -1;
  }
}

Name CoControllerAgent::GetPostCutsceneState() const {
  return m_postCutsceneState.IsEmpty() ? GetDefaultPostCutsceneState() : m_postCutsceneState;
}

void CoControllerAgent::HaltMovement() {
  Entity* owner = GetOwner();
  if (!owner) return;
  if (auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)))
    physics->SetVelocity(vec3{0.f, 0.f, 0.f});
  if (CoLocomotion* locomotion = GetLocomotion(owner))
    locomotion->SetMoveInput(vec3{0.f, 0.f, 0.f});
}
RTTI_DEFINE_CLASS(CoControllerPlayer, CoControllerAgent, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoControllerPlayer)

CoControllerAgent* GetControllerAgent(const Entity* entity) {
  CoController* controller = entity ? entity->GetController() : nullptr;
  // Falls back to StaticType while the cached type is still null. IsA accepts derived types, so a
  // player's controller is also answered as an agent.
  const RTTIType* agent = CoControllerAgent::CachedType ? CoControllerAgent::CachedType
                                                        : CoControllerAgent::StaticType();
  if (!controller || !controller->GetType()->IsA(agent)) return nullptr;
  return static_cast<CoControllerAgent*>(controller);
}

namespace {
bool (*g_cardShown)() = nullptr;
}  // namespace

namespace {
CoControllerPlayer::RegionListenerMake g_makeListener = nullptr;
CoControllerPlayer::RegionListenerEnd g_endListener = nullptr;
}  // namespace

// A listener is ended by whichever end hook is installed at that moment, so replace the pair only
// while no listener made by the old one is alive.
void CoControllerPlayer::SetRegionListenerHooks(RegionListenerMake make, RegionListenerEnd end) {
  g_makeListener = make;
  g_endListener = end;
}

void CoControllerPlayer::OnComponentAdded(Component* other) {
  CoControllerAgent::OnComponentAdded(other);
  // An existing listener is kept, so a second transform does not make another. Hooks installed
  // after the transform arrived take effect only when another transform is added.
  if (m_regionListener || !g_makeListener || !other ||
      !other->GetType()->IsA(CoTransform::StaticType()))
    return;
  m_regionListener = g_makeListener(this, GetRegionRadius());
}

void CoControllerPlayer::OnDetach() {
  CoControllerAgent::OnDetach();
  if (m_regionListener && g_endListener) g_endListener(m_regionListener);
  // Cleared so that the destructor does not end the listener again and a later attachment can make
  // a new one.
  m_regionListener = nullptr;
}

CoControllerPlayer::~CoControllerPlayer() {
  // Covers a controller destroyed while it still holds a listener.
  if (m_regionListener && g_endListener) g_endListener(m_regionListener);
  m_regionListener = nullptr;
  m_interactor.Set(nullptr);
  delete m_hud;
  m_hud = nullptr;
}

namespace {
CoControllerPlayer::DisplayMaker g_displayMaker = nullptr;
}  // namespace

void CoControllerPlayer::SetDisplayMaker(DisplayMaker maker) { g_displayMaker = maker; }

void CoControllerPlayer::AdoptHUD(PlayerDisplay* hud) {
  // Adopting the current display again must not delete it. Passing null deletes the current one
  // and leaves none.
  if (hud == m_hud) return;
  delete m_hud;
  m_hud = hud;
}

PlayerDisplay* CoControllerPlayer::CreateHUD() {
  // If the maker answers null, the next call asks it again.
  if (!m_hud && g_displayMaker) m_hud = g_displayMaker(GetOwner());
  return m_hud;
}

void CoControllerPlayer::Tick(float dt) {
  m_flags[kFlagBytes - 1] = 0;
  if (m_hud) m_hud->Update(dt);
}

void CoControllerPlayer::SetHUDEntity(Entity* entity) {
  if (m_hud) m_hud->SetOwner(entity);
}

void CoControllerPlayer::SetHUDHidden(bool hidden) {
  if (m_hud) m_hud->SetHidden(hidden, false);
}

void CoControllerPlayer::OnPadInput(const InputState&) {
  // From 2 the calls give 1, then 0, where it stays. The initial -1 also stays until a card shows,
  // which turns it into 0.
  if (m_inputCountdown > 0) --m_inputCountdown;
  else if (g_cardShown && g_cardShown()) m_inputCountdown = 0;
}

void CoControllerPlayer::SetInteractor(Entity* entity) {
  // Null or an entity without CoInteraction leaves the previous interactor in place;
  // ClearInteractor is the way to drop it.
  if (entity && entity->GetComponent<CoInteraction>()) m_interactor.Set(entity);
}

void CoControllerPlayer::SetCardShownQuery(bool (*query)()) { g_cardShown = query; }

CoControllerPlayer* GetControllerPlayer(const Entity* entity) {
  CoController* controller = entity ? entity->GetController() : nullptr;
  const RTTIType* player = CoControllerPlayer::CachedType ? CoControllerPlayer::CachedType
                                                          : CoControllerPlayer::StaticType();
  if (!controller || !controller->GetType()->IsA(player)) return nullptr;
  return static_cast<CoControllerPlayer*>(controller);
}
