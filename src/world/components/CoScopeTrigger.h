#pragma once
// CoScopeTrigger: a player trigger that streams one object scope in and out as
// player 0 walks through it. Entering requests the scope's resources; the scope's
// entities are made once player 0 is EdgeWidth deep, and taken away when player
// 0 leaves. It follows player 0 only, the same entity on every copy of the game,
// so scopes spawn in lockstep. Main (simulation) thread only.
#include <cstdint>

#include "core/Name.h"
#include "resources/RsRef.h"
#include "world/components/CoPlayerTrigger.h"
#include "world/level/ObjectData.h"

class ObjectScope;
class Rs_ClumpRef;

class CoScopeTrigger : public CoPlayerTrigger {
  RTTI_DECLARE_CLASS(CoScopeTrigger)

 public:
  CoScopeTrigger();
  ~CoScopeTrigger() override;

  // Creates the resource set of the scope's data; no default shape, the
  // occupants kept.
  void OnAttach() override;
  // Unloads the scope.
  void OnDetach() override;
  // Updates, then loads the scope once the tracked player is deep enough.
  void Tick(float dt) override;
  // Empties the occupants without telling anyone, then unloads the scope.
  void OnActiveChanged() override;
  void NotifyListeners(const Array<TriggerOccupant>& entered,
                       const Array<TriggerOccupant>& left) override;

  // The scope's object data: the level's pod scope for the current game state
  // ("Base" as the fallback), or the debug data when no scope is named.
  RsRef<ObjectData> ResolveObjectData() const;
  void LoadScope();
  void UnloadScope();
  // Reloads a loaded scope whose data changed (a new game state).
  void RefreshScope();
  // The entity's depth weight: 0 at the surface, 1 from EdgeWidth inside.
  float GetScopeWeight(Entity* entity);
  // A teleport or respawn: the entity enters or leaves whatever the step saw.
  void ForceEnter(const TriggerOccupant& occupant);
  void ForceLeave(const TriggerOccupant& occupant);

  float GetEdgeWidth() const { return 1.0f / m_inverseEdgeWidth; }
  void SetEdgeWidth(float width);
  ObjectScope* GetLoadedScope() const { return m_loadedScope; }
  Rs_ClumpRef* GetResourceSet() const { return m_resourceSet; }
  const EntityRef& GetTrackedPlayer() const { return m_trackedPlayer; }

  Name m_scopeToLoad;
  RsRef<ObjectData> m_debugObjectDataToLoad;
  vec3 m_offset{0.0f, 0.0f, 0.0f};

 private:
  // The clump's set for the data, or a set of its own; holding the data, count 0.
  static Rs_ClumpRef* CreateResourceSet(const RsRef<ObjectData>& data);
  static void DestroyResourceSet(Rs_ClumpRef*& set);

  float m_inverseEdgeWidth = 0.1f;
  ObjectScope* m_loadedScope = nullptr;
  EntityRef m_trackedPlayer;
  Rs_ClumpRef* m_resourceSet = nullptr;
};

// Where scope triggers find named scopes while no level is loaded (tools, tests);
// with a level its pod scopes answer.
using PodScopeResolver = void (*)(RsRef<ObjectData>& out, const Name& scope);
void SetPodScopeResolver(PodScopeResolver resolver);
