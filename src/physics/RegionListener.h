#pragma once
// Regions: volumes of the physics world that know which entities are inside.
// A region's ghost (NotifyGhost) tells it of every pair Bullet adds or
// removes; the region keeps an overlap list rebuilt on demand and lists of who
// entered and left since its last dispatch, handed to its event listeners after
// the physics step. Regions follow an owner entity or a fixed position, are
// boxes or any shape, and are parked by the terrain while outside the streamed
// area (or, without terrain, kept out of the world while outside its box).
// TriggerRegion serves the physics trigger component; LinearCastShape sweeps a
// small convex shape quickly through its own ghost.
// Simulation thread only: Bullet's notifications come from the step and from
// box updates, both on it.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "physics/BulletWorld.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsListener.h"

namespace physics {

// A pair-caching ghost that reports the pairs Bullet gives it and takes away.
class NotifyGhost : public btPairCachingGhostObject {
 public:
  class IGhostListener {
   public:
    virtual void OnOverlapAdded(btBroadphaseProxy* other) = 0;
    virtual void OnOverlapRemoved(btBroadphaseProxy* other) = 0;
    virtual ~IGhostListener() = default;
  };

  void addOverlappingObjectInternal(btBroadphaseProxy* other,
                                    btBroadphaseProxy* thisProxy = nullptr) override;
  void removeOverlappingObjectInternal(btBroadphaseProxy* other, btDispatcher* dispatcher,
                                       btBroadphaseProxy* thisProxy = nullptr) override;

  IGhostListener* m_listener = nullptr;
  // The engine's side of the ghost (its user pointer points here).
  ObjectRecord m_record;
};

// What regions need of the entity system, which installs it. Without one,
// every entity counts as alive, unnamed and without a transform.
class RegionEntities {
 public:
  virtual ~RegionEntities() = default;
  virtual bool IsAlive(int32_t entity) const = 0;
  // The name's text ("" for none or a gone entity) and its hash (0 then).
  virtual const char* NameOf(int32_t entity, uint32_t* hash) const = 0;
  // The world transform (game coordinates) and the sum of the change counters
  // of the entity's transform and every parent above it; false without one.
  virtual bool GetTransform(int32_t entity, Transform* world, uint64_t* stamp) const = 0;
  // Handles kept in event lists are counted, so their slots are never reused
  // under them.
  virtual void Hold(int32_t entity) = 0;
  virtual void Release(int32_t entity) = 0;

  static void Install(RegionEntities* entities);
  static RegionEntities* Get();
};

class RegionListener : public PhysicsListener, public NotifyGhost::IGhostListener {
 public:
  // A box from minimum to maximum about the region's position (never turned);
  // its shape goes with the region. Its overlap list trusts the broadphase.
  RegionListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode, uint32_t team,
                 vec3 boxMinimum, vec3 boxMaximum);
  // The caller's shape (kept by the caller, outliving the region) at the
  // transform; its overlap list runs the narrow phase at every call.
  RegionListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode, uint32_t team,
                 const Transform& transform, btCollisionShape* shape, bool allowedOutside);
  // Takes the ghost (and its shape when ownsShape) and listens to it.
  RegionListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode, uint32_t team,
                 const Transform& transform, NotifyGhost* ghost, bool ownsShape);
  ~RegionListener() override;

  btCollisionObject* GetCollisionObject() override { return m_ghost; }
  // Before the physics step: counts the update period down; on counted ticks
  // takes a requested refresh, follows the owner and places the ghost.
  void Update() override;
  // After the step, on counted ticks: the entered and left lists, each sorted
  // by name (greatest first), to every event listener, the last added first.
  void DispatchEvents() override;
  // Off takes the ghost out of the world and the terrain's hands.
  void SetActive(bool active) override;
  // The overlap list is rebuilt at the next counted update.
  void RequestRefresh() override { m_refreshPending = true; }
  void OnParked() override;

  void OnOverlapAdded(btBroadphaseProxy* other) override;
  void OnOverlapRemoved(btBroadphaseProxy* other) override;

  // Follows the entity's transform from now on (-1: none), at once.
  void SetOwnerEntity(int32_t entity);
  // Unturned at the point; the ghost moves at the next counted update. False
  // (logged, nothing changed) for a non-finite point.
  bool SetPosition(vec3 point);
  // Places the region now. False (logged, the region stays) when not finite.
  bool SetTransform(const Transform& transform);
  const Transform& GetTransform() const { return m_transform; }
  // Entities overlapping the region, each once, by name (greatest first; equal
  // names keep Bullet's order). Rebuilt while in the world: when dirty, or at
  // every call for a shape region. Objects must pass the region's filter.
  const Array<EntityInfo>& GetOverlappingEntities();
  // Game coordinates.
  void GetWorldBounds(vec3* minimum, vec3* maximum) const;
  // Ticks skipped between counted updates (negative counts as 0).
  void SetUpdatePeriod(int32_t period) { m_period = period < 0 ? 0 : period; }
  int32_t GetUpdatePeriod() const { return m_period; }
  // A later word for the region's objects and queries; the overlap list is
  // rebuilt with it.
  void SetFilter(uint32_t filter);
  uint32_t GetFilter() const { return m_ghost->m_record.filter; }

  bool IsActive() const { return m_active; }
  bool IsInWorld() const { return m_inWorld != nullptr; }
  // Held by the terrain (active, out of the world).
  bool IsParked() const { return m_parked; }
  bool IsBoxMode() const { return m_boxMode; }
  NotifyGhost* GetGhost() const { return m_ghost; }
  btCollisionShape* GetShape() const { return m_ghost->getCollisionShape(); }
  const Array<EntityInfo>& PendingEntered() const { return m_entered; }
  const Array<EntityInfo>& PendingLeft() const { return m_left; }
  // Ghosts of other regions that overlap this one.
  const Array<btCollisionObject*>& GetRegionGhosts() const { return m_regionGhosts; }

 protected:
  // Puts the ghost where the transform says and sends it to or from the
  // terrain when that crossed the streamed area's edge.
  void UpdateTransform();
  void AddToWorld();
  void FollowOwner(bool forced);

  bool m_overlapsDirty = true;
  bool m_refreshPending = false;
  bool m_transformChanged = false;
  bool m_allowedOutside = false;
  bool m_active = true;
  bool m_parked = false;
  bool m_boxMode = false;
  bool m_ownsGhost = true;
  bool m_ownsShape = false;
  Array<EntityInfo> m_overlaps{kMem_PhysicsRuntime};
  Array<btCollisionObject*> m_regionGhosts{kMem_PhysicsRuntime};
  Array<EntityInfo> m_entered{kMem_PhysicsRuntime};
  Array<EntityInfo> m_left{kMem_PhysicsRuntime};
  Transform m_transform{vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}};
  PhysicsWorld* m_inWorld = nullptr;
  NotifyGhost* m_ghost = nullptr;
  vec3 m_boxMin{0.f, 0.f, 0.f};
  vec3 m_boxMax{0.f, 0.f, 0.f};
  int32_t m_owner = -1;
  Transform m_localOffset{vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}};
  uint64_t m_ownerStamp = 0;
  int32_t m_period = 0;
  int32_t m_countdown = 0;

 private:
  void Init(const Transform& transform, bool allowedOutside);
  bool InsideWorldBox(vec3 minimum, vec3 maximum) const;
  bool PassesFilter(const btCollisionObject* object) const;
  void Record(btBroadphaseProxy* other, Array<EntityInfo>& into, Array<EntityInfo>& other_list);
};

// The region of the physics trigger component.
class TriggerRegion : public RegionListener {
 public:
  using RegionListener::RegionListener;
  ~TriggerRegion() override;
};

// A region whose ghost sweeps a small convex shape: short sweeps test only
// what the ghost's swept box overlaps, long ones go through the whole world.
class LinearCastShape : public RegionListener {
 public:
  struct ShapeDesc {
    vec3 offset{0.f, 0.f, 0.f};
    float radius = 0.f;
    float halfHeight = 0.f;
  };
  // New ghosts, flagged as cast shapes, without a listener yet.
  static NotifyGhost* CreateSphereGhost(const ShapeDesc& desc);
  // The cylinder stands in a compound as its only child when offset by more
  // than 0.00001 on any axis.
  static NotifyGhost* CreateCylinderGhost(const ShapeDesc& desc);

  // Takes the ghost and its shapes.
  LinearCastShape(PhysicsWorld* world, uint32_t layer, uint32_t teamMode, uint32_t team,
                  const Transform& transform, NotifyGhost* ghost);
  ~LinearCastShape() override;

  // Sweeps from start to end (game coordinates) at the region's rotation; up
  // to n hits, nearest first. 0 for n <= 0, a compound of other than one
  // child, a concave shape, or non-finite ends (logged).
  int Cast(vec3 start, vec3 end, PhysicsHit* results, int n);
  // Which path the last Cast took (true: the ghost's own, short path).
  bool LastCastWasShort() const { return m_lastShort; }

 private:
  bool m_lastShort = false;
};

}  // namespace physics
