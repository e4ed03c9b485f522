#pragma once
// CoPhysicsTrigger: a trigger volume whose occupants the physics world finds: its
// shape becomes a ghost object (a TriggerRegion) and every tick the entities
// overlapping the ghost are compared with those of the last tick. Anyone whose
// body passes the query layer and team filter counts, not only players.
// Simulation thread only.
#include <cstdint>

#include "physics/PhysicsWorld.h"
#include "world/CoPhysics.h"
#include "world/WorldEnums.h"
#include "world/components/CoTriggerVolume.h"

class btCollisionShape;

// The region of a physics trigger. The physics layer knows owners by handle
// only; here they become occupant records, sorted by entity name (ties by
// handle) so that every copy of the game reports them alike. It follows its
// owner entity's transform.
class TriggerRegion : public physics::RegionListener {
 public:
  using RegionListener::RegionListener;

  // Refreshed while enabled; the empty list while disabled.
  const Array<TriggerOccupant>& GetOverlappingEntities();
  Array<TriggerOccupant>& Occupants() { return m_occupants; }
  // Binds the region to the entity, whose transform it follows from then on.
  void SetOwnerEntity(Entity* entity);
  // Follows the owner's transform before each physics step.
  void Update() override;

 private:
  Array<TriggerOccupant> m_occupants{kMem_PhysicsRuntime};
  Array<int32_t> m_owners{kMem_PhysicsRuntime};
  EntityRef m_ownerEntity;
};

class CoPhysicsTrigger : public CoTriggerVolume {
  RTTI_DECLARE_CLASS(CoPhysicsTrigger)

 public:
  // Query layer kQUERY_Character, team kTEAM_Neutral, team mode kTCM_NoTeam.
  static constexpr uint32_t kDefaultFilter = 23;

  ~CoPhysicsTrigger() override;
  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;
  bool HasOccupants() const override;
  const Array<TriggerOccupant>& GetOccupants() const override;
  void OnShapeChanged() override;
  void OnActiveChanged() override;

  CollisionQuery GetQueryLayer() const { return CollisionQuery(m_filter & 0x1fu); }
  void SetQueryLayer(CollisionQuery layer);
  TeamType GetTeam() const { return TeamType((m_filter >> 17) & 0xfu); }
  void SetTeam(TeamType team);
  TeamCollisionMode GetTeamMode() const { return TeamCollisionMode((m_filter >> 15) & 0x3u); }
  void SetTeamMode(TeamCollisionMode mode);
  uint32_t GetFilter() const { return m_filter; }
  void SetAllowOutsideBroadphase(bool allow) { m_allowOutsideBroadphase = allow; }

  TriggerRegion* GetRegion() const { return m_region; }
  // The collision shape of the volume's shape, or null for none (or a shape
  // that is not finite, logged on "Phys").
  static btCollisionShape* MakeShape(const CoTriggerVolume& volume);

 private:
  friend class CoPhysicsTriggerAttributes;
  void StoreFilter(uint32_t filter);
  void ReleaseRegion();

  TriggerRegion* m_region = nullptr;
  uint32_t m_filter = kDefaultFilter;
  bool m_allowOutsideBroadphase = false;
};
