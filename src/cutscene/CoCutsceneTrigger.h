#pragma once
// CoCutsceneTrigger: a player trigger (the local player's by default) that
// starts the next cutscene of its list when someone is inside, placed at an
// optional transform entity with entities bound to actor aliases; it can play a
// cutscene once only, forever, or stop it when the trigger empties. Main
// (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "resources/RsRef.h"
#include "cutscene/CutsceneManager.h"
#include "world/components/CoPlayerTrigger.h"

class CoCutsceneTrigger : public CoPlayerTrigger, public CutsceneManager::CutsceneListener {
  RTTI_DECLARE_CLASS(CoCutsceneTrigger)

 public:
  CoCutsceneTrigger();
  // Takes itself off the manager's listeners when still registered.
  ~CoCutsceneTrigger() override;

  // With StopOnExit stops a cutscene it is playing; empties the occupants.
  void OnDetach() override;
  void NotifyListeners(const Array<TriggerOccupant>& entered,
                       const Array<TriggerOccupant>& left) override;
  void OnCutsceneDone() override;

  // Binds the entity to the alias when the cutscene starts; null does nothing.
  void BindEntity(Entity* entity, const Name& alias);

  // "Cutscene": the first entry of the list.
  RsRef<Cutscene> GetCutscene() const;
  void SetCutscene(RsRef<Cutscene> cutscene);

  bool IsPlaying() const { return m_playing; }
  bool HasPlayed() const { return m_hasPlayed; }
  CutsceneRef* GetPlayingCutscene() const { return m_playingCutscene; }

  bool m_playOnce = true;
  bool m_stopOnExit = false;
  bool m_playForever = false;
  Array<RsRef<Cutscene>> m_cutscenes{kMem_Entity};
  Array<Name> m_cutsceneAliases{kMem_Entity};
  Array<EntityRef> m_cutsceneEntities{kMem_Entity};
  EntityRef m_transformEntity;

 private:
  void StartNext();
  void StopPlaying();

  bool m_playing = false;
  bool m_hasPlayed = false;
  bool m_reportedEmpty = false;
  int32_t m_nextCutscene = 0;
  CutsceneRef* m_playingCutscene = nullptr;
};
