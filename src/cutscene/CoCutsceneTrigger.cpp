/*
 * Turns changes of trigger occupancy into starting and stopping cutscenes. An occupied trigger
 * takes the next list entry, has the manager create a cutscene, registers itself as listener,
 * fills in origin and actors and then plays it. The end arrives either from the manager through
 * OnCutsceneDone or from the trigger's own StopPlaying, and both reset the playing state so that a
 * later start is possible.
 */
#include "cutscene/CoCutsceneTrigger.h"

#include "core/Log.h"
#include "core/math/Euler.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityRefText.h"

RTTI_DEFINE_CLASS(CoCutsceneTrigger, CoPlayerTrigger, kMem_Entity)

void CoCutsceneTrigger::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_playOnce, "PlayOnce")->SetDefault(Any(true));
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_playForever, "PlayForever");
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_stopOnExit, "StopOnExit");
  // Has no storage of its own: the accessors read and write entry 0 of the same array that
  // "Cutscenes" exposes.
  AddAttribute(list,
               new (kMem_Attribute) AccessorAttribute<RsRef<Cutscene>, CoCutsceneTrigger>(
                   "Cutscene", &CoCutsceneTrigger::GetCutscene, &CoCutsceneTrigger::SetCutscene))
      ->SetDescription("Custscene to play when entering the trigger.");
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_cutscenes, "Cutscenes")
      ->SetDescription("Random custscene to play when entering the trigger.");
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_cutsceneAliases, "CutsceneAliases");
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_cutsceneEntities, "CutsceneEntities");
  REFLECT_MEMBER(list, CoCutsceneTrigger, m_transformEntity, "TransformEntity");
}

CoCutsceneTrigger::CoCutsceneTrigger() : CoPlayerTrigger(true) {}

CoCutsceneTrigger::~CoCutsceneTrigger() {
  // The inherited m_cutscene is set on registering and cleared when the registration ends, so it
  // tells whether the manager still holds this pointer.
  if (m_cutscene) CutsceneManager::Instance().RemoveListener(this);
}

RsRef<Cutscene> CoCutsceneTrigger::GetCutscene() const {
  return m_cutscenes.IsEmpty() ? RsRef<Cutscene>() : m_cutscenes[0];
}

void CoCutsceneTrigger::SetCutscene(RsRef<Cutscene> cutscene) {
  if (m_cutscenes.IsEmpty()) m_cutscenes.Add(cutscene);
  else m_cutscenes[0] = cutscene;
}

void CoCutsceneTrigger::BindEntity(Entity* entity, const Name& alias) {
  if (!entity) return;
  m_cutsceneEntities.Add(EntityRef(entity));
  m_cutsceneAliases.Add(alias);
}

void CoCutsceneTrigger::OnCutsceneDone() {
  // The manager deletes the cutscene soon after this call, so the pointer must not outlive it.
  m_playingCutscene = nullptr;
  m_playing = false;
}

void CoCutsceneTrigger::OnDetach() {
  if (m_playing && m_stopOnExit) StopPlaying();
  ClearOccupants();
}

void CoCutsceneTrigger::NotifyListeners(const Array<TriggerOccupant>& entered,
                                        const Array<TriggerOccupant>& left) {
  CoTriggerVolume::NotifyListeners(entered, left);
  // Decides by who is inside now, not by the two arrays: a second occupant entering during play
  // starts nothing, and one of two leaving stops nothing.
  if (HasOccupants()) {
    if (m_playing || (m_playOnce && m_hasPlayed)) return;
    StartNext();
  } else if (m_playing && m_stopOnExit) {
    StopPlaying();
  }
}

void CoCutsceneTrigger::StartNext() {
  // Nothing can be chosen from an empty list: starting nothing keeps the trigger
  // free to start once a list is given.
  if (m_cutscenes.IsEmpty()) {
    if (!m_reportedEmpty) {
      m_reportedEmpty = true;
      LOG_WARN(kLogCh_Sim, "a cutscene trigger without cutscenes was entered: nothing starts");
    }
    return;
  }
  m_hasPlayed = true;
  m_playing = true;
  // The index survives between starts while the public list may have shrunk, so an index past the
  // end begins again at 0.
  if (m_nextCutscene < 0 || uint32_t(m_nextCutscene) >= m_cutscenes.Count()) m_nextCutscene = 0;
  const uint32_t i = uint32_t(m_nextCutscene);
  CutsceneManager& manager = CutsceneManager::Instance();
  m_playingCutscene = manager.AddCutscene(m_cutscenes[i], 0);
  // Steps through the list in order and wraps: three entries play as 0, 1, 2, 0.
  m_nextCutscene = int32_t((i + 1) % m_cutscenes.Count());
  CutsceneRef* cutscene = m_playingCutscene;
  if (!cutscene) return;
  m_cutscene = cutscene;
  manager.AddListener(this);
  cutscene->m_domain = GetOwner() ? GetOwner()->GetDomain() : nullptr;
  vec3 position;
  Entity* placeAt = m_transformEntity.Get();
  // Without a position from the transform entity the cutscene keeps its default origin of zero
  // position and angles.
  if (GetEntityWorldPosition(placeAt, position)) {
    auto* transform = static_cast<CoTransform*>(placeAt->GetKnownComponent(kKC_Transform));
    cutscene->m_originPosition = position;
    Euler angles;
    quat::ToEuler(transform->GetWorldRotation(), angles);
    cutscene->SetOrigin(angles);
  }
  // Aliases and entities pair up by index in two separately editable arrays, so the shorter one
  // sets the limit: three aliases and two entities give two pairs. An entity that no longer
  // resolves is skipped.
  const uint32_t bound = m_cutsceneAliases.Count() < m_cutsceneEntities.Count()
                             ? m_cutsceneAliases.Count()
                             : m_cutsceneEntities.Count();
  for (uint32_t b = 0; b < bound; ++b)
    if (Entity* actor = m_cutsceneEntities[b].Get())
      cutscene->BindActor(actor, m_cutsceneAliases[b]);
  if (m_playForever) cutscene->SetPlayForever();
  // Comes last so that domain, origin, actors and the forever flag are in place before the state
  // becomes playing.
  manager.PlayCutscene(cutscene);
}

void CoCutsceneTrigger::StopPlaying() {
  if (m_playingCutscene) {
    CutsceneManager& manager = CutsceneManager::Instance();
    // Unregistering first keeps StopCutscene from calling OnCutsceneDone on this trigger, which is
    // why the fields are reset by hand here.
    manager.RemoveListener(this);
    m_cutscene = nullptr;
    if (manager.IsListed(m_playingCutscene)) manager.StopCutscene(m_playingCutscene, 1);
    m_playingCutscene = nullptr;
  }
  m_playing = false;
}
