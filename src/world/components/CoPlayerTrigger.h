#pragma once
// CoPlayerTrigger: a trigger volume that watches the players (or only the local
// player) and the entities it is told to track. Every step, while active and
// while its mission gates are open, it compares those inside with the occupants
// of the last step and tells its listeners who entered and who left; it can feed
// the time spent inside to an unlock. The base of the cutscene, environment and
// scope triggers. Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "world/WorldEnums.h"
#include "world/components/CoTriggerVolume.h"

class SessionRules;

class CoPlayerTrigger : public CoTriggerVolume {
  RTTI_DECLARE_CLASS(CoPlayerTrigger)

 public:
  explicit CoPlayerTrigger(bool localPlayerOnly = false);

  // Both empty the occupants without telling anyone; no default shape.
  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;

  bool HasOccupants() const override { return !m_occupants.IsEmpty(); }
  const Array<TriggerOccupant>& GetOccupants() const override { return m_occupants; }
  // Purely geometric: the entity's world position against the shape, whatever
  // the gates, the active flag or who the entity is. Null is never inside.
  bool ContainsEntity(Entity* entity) override;
  void OnShapeChanged() override {}
  // Empties the occupants without telling anyone: whoever is inside enters again.
  void OnActiveChanged() override;

  // One step: gather, diff against the occupants, notify, count unlock progress.
  void Update();
  // The candidates inside: players (in slot order) then tracked entities.
  void GatherCandidates(Array<EntityRef>& out);
  // Every prerequisite complete and no postrequisite complete.
  bool MissionGatesPass() const;
  bool MissionGatesPass(SessionRules* rules) const;
  // Tests a non-player entity like a player; once.
  void AddTrackedEntity(Entity* entity);

  bool IsLocalPlayerOnly() const { return m_localPlayerOnly; }
  const Array<EntityRef>& GetTrackedEntities() const { return m_trackedEntities; }

  bool m_localPlayerOnly;
  UnlockableEventType m_unlockId = kULE_None;
  Array<Name> m_missionPrereqs{kMem_Entity};
  Array<Name> m_missionPostreqs{kMem_Entity};

 protected:
  // Drops every occupant, releasing the handles.
  void ClearOccupants() { m_occupants.Clear(); }

  // Seldom any: no room kept inline, so that the counts a step reads sit together.
  Array<EntityRef> m_trackedEntities{kMem_Entity};
  InlineArray<TriggerOccupant, 8> m_occupants{kMem_Entity};
};

// The world position of the entity's transform, brought up to date; false when
// the entity is null or has no transform.
bool GetEntityWorldPosition(Entity* entity, vec3& out);
// Player 0: the first entry of the active session's per-player list, or null.
Entity* GetPlayerZero();
