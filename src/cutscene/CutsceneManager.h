#pragma once
// The cutscene manager as far as the world asks of it, until cutscenes have
// timelines: it lists the cutscenes triggers hand it, starts and stops them, and
// tells listeners when one ends. Nothing plays by itself: a listed cutscene
// stays playing until it is stopped or Finish ends it (tools, tests). Whether a
// cutscene that takes over the view is playing is a flag. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Euler.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"

class Domain;
class Entity;

// One listed cutscene: what its starter set on it before it plays.
class CutsceneRef {
 public:
  enum State : int32_t { kCreated, kPreparing, kPreloaded, kPlaying, kFinished };

  // The origin transform from the stored origin position and these angles.
  void SetOrigin(const Euler& degrees) { m_originAngles = degrees; }
  // Binds the entity to the actor alias (a later binding of the alias wins).
  void BindActor(Entity* entity, const Name& alias);
  // Plays until stopped and cannot be skipped.
  void SetPlayForever() {
    m_playForever = true;
    m_skippable = false;
  }
  // The entity bound to the alias, or null.
  Entity* FindActor(const Name& alias);

  RsRef<Cutscene> m_resource;
  State m_state = kCreated;
  Domain* m_domain = nullptr;
  vec3 m_originPosition{0.0f, 0.0f, 0.0f};
  Euler m_originAngles{0.0f, 0.0f, 0.0f};
  bool m_playForever = false;
  bool m_skippable = true;
  Array<Name> m_actorAliases{kMem_Gameplay};
  Array<EntityRef> m_actors{kMem_Gameplay};
};

class CutsceneManager {
 public:
  // Told when the cutscene it registered for ends; the manager has taken it off
  // its list and clears m_cutscene after the call.
  class CutsceneListener {
   public:
    virtual ~CutsceneListener() = default;
    virtual void OnCutsceneDone() = 0;
    CutsceneRef* m_cutscene = nullptr;
  };

  static CutsceneManager& Instance();

  // A new listed cutscene in the created state, or null for a none reference.
  CutsceneRef* AddCutscene(const RsRef<Cutscene>& resource, int32_t flag);
  // Moves a created or preloaded cutscene to the end of the list and plays it.
  void PlayCutscene(CutsceneRef* cutscene);
  // Ends a listed cutscene (its listeners are told, then it is deleted); nothing
  // when it is not listed.
  void StopCutscene(CutsceneRef* cutscene, int32_t flag);
  // The end of the cutscene's timeline: the same as stopping it.
  void Finish(CutsceneRef* cutscene) { StopCutscene(cutscene, 0); }
  // Listed in a state before finished.
  bool IsListed(const CutsceneRef* cutscene) const;
  void AddListener(CutsceneListener* listener) { m_listeners.Add(listener); }
  // Removes the first equal entry; nothing when absent.
  void RemoveListener(CutsceneListener* listener);

  const Array<CutsceneRef*>& GetCutscenes() const { return m_cutscenes; }
  // The number of cutscenes started since the last Reset.
  uint32_t GetPlayCount() const { return m_playCount; }
  bool IsCutscenePlaying() const { return m_playing; }
  void SetCutscenePlaying(bool playing) { m_playing = playing; }
  // Ends every listed cutscene and forgets the listeners (tests, shutdown).
  void Reset();

 private:
  Array<CutsceneRef*> m_cutscenes{kMem_Gameplay};
  Array<CutsceneListener*> m_listeners{kMem_Gameplay};
  uint32_t m_playCount = 0;
  bool m_playing = false;
};
