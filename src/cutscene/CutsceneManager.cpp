/*
 * Owns the listed cutscenes from AddCutscene until StopCutscene deletes them, and matches
 * listeners to a cutscene by their m_cutscene pointer. A starter adds a cutscene, sets it up,
 * registers and then plays it; any pointer it keeps is dead once the cutscene has been stopped.
 */
#include "cutscene/CutsceneManager.h"

#include "world/Entity.h"

void CutsceneRef::BindActor(Entity* entity, const Name& alias) {
  if (!entity) return;
  // The alias and actor arrays run in parallel, so an index found in one is valid in the other;
  // rebinding replaces the actor in place to keep them so.
  const int at = m_actorAliases.Find(alias);
  if (at >= 0) {
    m_actors[uint32_t(at)].Set(entity);
    return;
  }
  m_actorAliases.Add(alias);
  m_actors.Add(EntityRef(entity));
}

Entity* CutsceneRef::FindActor(const Name& alias) {
  const int at = m_actorAliases.Find(alias);
  return at >= 0 ? m_actors[uint32_t(at)].Get() : nullptr;
}

CutsceneManager& CutsceneManager::Instance() {
  static CutsceneManager manager;
  return manager;
}

CutsceneRef* CutsceneManager::AddCutscene(const RsRef<Cutscene>& resource, int32_t flag) {
  (void)flag;
  if (resource.IsNull()) return nullptr;
  auto* cutscene = new (kMem_Gameplay) CutsceneRef;
  cutscene->m_resource = resource;
  m_cutscenes.Add(cutscene);
  return cutscene;
}

void CutsceneManager::PlayCutscene(CutsceneRef* cutscene) {
  const int at = m_cutscenes.Find(cutscene);
  if (at < 0) return;
  // A cutscene already playing is neither moved nor counted again.
  if (cutscene->m_state != CutsceneRef::kCreated && cutscene->m_state != CutsceneRef::kPreloaded)
    return;
  m_cutscenes.RemoveAt(uint32_t(at));
  m_cutscenes.Add(cutscene);
  cutscene->m_state = CutsceneRef::kPlaying;
  ++m_playCount;
}

void CutsceneManager::StopCutscene(CutsceneRef* cutscene, int32_t flag) {
  (void)flag;
  const int at = m_cutscenes.Find(cutscene);
  if (at < 0) return;
  // Leaves the list before any listener runs, so a nested stop of the same cutscene finds nothing
  // and cannot delete it twice.
  m_cutscenes.RemoveAt(uint32_t(at));
  cutscene->m_state = CutsceneRef::kFinished;
  // A listener may add or remove listeners while told: collect first.
  InlineArray<CutsceneListener*, 4> done(kMem_Gameplay);
  // The index stays put after a removal, because another entry has moved into that slot and still
  // needs checking.
  for (uint32_t i = 0; i < m_listeners.Count();) {
    if (m_listeners[i]->m_cutscene == cutscene) {
      done.Add(m_listeners[i]);
      m_listeners.RemoveAt(i);
    } else {
      ++i;
    }
  }
  for (CutsceneListener* listener : done) {
    listener->OnCutsceneDone();
    listener->m_cutscene = nullptr;
  }
  // Deleted last, so listeners can still read the cutscene during their call.
  delete cutscene;
}

bool CutsceneManager::IsListed(const CutsceneRef* cutscene) const {
  // Compares addresses before reading the state, so a pointer to a deleted cutscene is never
  // dereferenced.
  for (const CutsceneRef* c : m_cutscenes)
    if (c == cutscene) return c->m_state != CutsceneRef::kFinished;
  return false;
}

void CutsceneManager::RemoveListener(CutsceneListener* listener) {
  const int at = m_listeners.Find(listener);
  if (at >= 0) m_listeners.RemoveAt(uint32_t(at));
}

// Each stop removes entry 0, which lets the loop end, and listeners are told before their list is
// freed.
void CutsceneManager::Reset() {
  while (!m_cutscenes.IsEmpty()) StopCutscene(m_cutscenes[0], 1);
  m_listeners.Free();
  m_playCount = 0;
  m_playing = false;
}
