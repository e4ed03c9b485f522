#pragma once
// CoPhysicsTrigger: a trigger volume whose occupants the physics world finds: its
// shape becomes a region (a TriggerRegion: a box region for a box, whose list
// trusts the broadphase; a shape region otherwise) that follows the entity, and
// every tick the entities overlapping it are compared with those of the last
// tick. Anyone whose body passes the query layer and team filter counts, not
// only players. Occupants are in the region's order: by name, greatest first,
// equal names as Bullet found them. Simulation thread only.
#include <cstdint>

#include "physics/PhysicsWorld.h"
#include "physics/RegionListener.h"
#include "world/CoPhysics.h"
#include "world/WorldEnums.h"
#include "world/components/CoTriggerVolume.h"

class btCollisionShape;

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

  physics::TriggerRegion* GetRegion() const { return m_region; }
  // The collision shape of the volume's shape, or null for none (or a shape
  // that is not finite, logged on "Phys").
  static btCollisionShape* MakeShape(const CoTriggerVolume& volume);

 private:
  friend class CoPhysicsTriggerAttributes;
  void StoreFilter(uint32_t filter);
  void ReleaseRegion();
  // The region's overlaps as occupant records, into m_occupants.
  void GatherOccupants();

  physics::TriggerRegion* m_region = nullptr;
  // The shape of a shape region (the region does not own it).
  btCollisionShape* m_shape = nullptr;
  Array<TriggerOccupant> m_occupants{kMem_PhysicsRuntime};
  uint32_t m_filter = kDefaultFilter;
  bool m_allowOutsideBroadphase = false;
};
