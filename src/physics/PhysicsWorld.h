#pragma once
// PhysicsWorld: one Bullet dynamics world for one simulation world, stepped once
// a simulation step with the fixed step length (no substeps, no interpolation),
// so every copy of a lockstep game computes the same placements. Collision
// objects carry an engine record (filter word, engine flags, owner handle) in
// their user pointer; Bullet's own collision flags keep only Bullet's bits.
// Anything non-finite is refused before it reaches Bullet, with a "Phys" line.
// Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"

class btBroadphaseInterface;
class btCollisionConfiguration;
class btCollisionDispatcher;
class btCollisionObject;
class btCollisionShape;
class btDiscreteDynamicsWorld;
class btGhostPairCallback;
class btOverlapFilterCallback;
class btPairCachingGhostObject;
class btRigidBody;
class btSequentialImpulseConstraintSolver;

namespace physics {

// Engine flags of a collision object, kept apart from Bullet's collision flags.
enum : uint32_t {
  kObject_Region = 1u << 0,             // a ghost that only watches
  kObject_OutsideBounds = 1u << 1,      // left alone by the world's bounds check
  kObject_OutOfBoundsFrozen = 1u << 2,  // a body the bounds check stopped
};

struct ObjectRecord {
  uint32_t filter = 0;
  uint32_t flags = 0;
  int32_t owner = -1;  // entity handle index; -1 for none
};

bool IsFinite(vec3 v);
bool IsFinite(const Transform& t);

class PhysicsWorld;

// Told before and after every step of its world, in the order listeners were
// added.
class PhysicsListener {
 public:
  virtual ~PhysicsListener() = default;
  virtual void OnBeforePhysicsStep() {}
  virtual void OnPhysicsStep() {}
};

// A rigid body: dynamic with a positive mass, static with none.
class PhysicsBody {
 public:
  ~PhysicsBody();
  PhysicsBody(const PhysicsBody&) = delete;
  PhysicsBody& operator=(const PhysicsBody&) = delete;

  // False (logged, nothing changed) for a non-finite placement.
  bool SetPlacement(const Transform& placement);
  Transform GetPlacement() const;
  vec3 GetLinearVelocity() const;
  // False (logged, nothing changed) for non-finite values.
  bool ApplyImpulse(vec3 impulse);
  bool ApplyAngularImpulse(vec3 impulse);
  bool SetAngularVelocity(vec3 velocity);
  // Puts the object back into the broadphase so that pairs follow the new word.
  void SetFilter(uint32_t filter);
  uint32_t GetFilter() const { return m_record.filter; }
  const ObjectRecord& GetRecord() const { return m_record; }
  btRigidBody* GetBody() const { return m_body; }

 private:
  friend class PhysicsWorld;
  PhysicsBody() = default;
  PhysicsWorld* m_world = nullptr;
  btRigidBody* m_body = nullptr;
  btCollisionShape* m_shape = nullptr;
  ObjectRecord m_record;
  bool m_dynamic = false;
};

// A ghost object that reports which owners' objects overlap its shape. It keeps
// Bullet's pair list of broadphase candidates and checks each by the narrow phase
// (a contact at distance 0 or less) and by the collision filter when asked.
class RegionListener : public PhysicsListener {
 public:
  // Takes the shape. The region starts enabled.
  RegionListener(uint32_t teamMode, uint32_t queryLayer, const Transform& placement,
                 btCollisionShape* shape, PhysicsWorld* world, uint32_t team,
                 bool allowOutsideBroadphase);
  ~RegionListener() override;
  RegionListener(const RegionListener&) = delete;
  RegionListener& operator=(const RegionListener&) = delete;

  bool IsEnabled() const { return m_enabled; }
  // Enabling puts the ghost back into the world; disabling takes it out.
  virtual void SetEnabled(bool enabled);
  // False (logged, nothing changed) for a non-finite placement.
  bool SetPlacement(const Transform& placement);
  uint32_t GetFilter() const { return m_record.filter; }
  void SetFilter(uint32_t filter) { m_record.filter = filter; }
  void OnFilterChanged(uint32_t oldFilter, uint32_t newFilter);
  bool IsFilterRefreshPending() const { return m_filterRefreshPending; }
  // The owners whose objects overlap the ghost and pass the filter, each once, in
  // ascending handle order; empty while disabled.
  void GatherOverlappingOwners(Array<int32_t>& out);

  btPairCachingGhostObject* GetGhost() const { return m_ghost; }
  btCollisionShape* GetShape() const { return m_shape; }
  PhysicsWorld* GetWorld() const { return m_world; }

  bool m_quiet = false;
  bool m_refreshRequested = false;

 private:
  PhysicsWorld* m_world;
  btCollisionShape* m_shape;
  btPairCachingGhostObject* m_ghost = nullptr;
  ObjectRecord m_record;
  bool m_enabled = false;
  bool m_filterRefreshPending = false;
};

class PhysicsWorld {
 public:
  // Objects beyond this distance on any axis are out of the world's bounds.
  static constexpr float kBoundsExtent = 16384.f;
  using TerrainHeightFn = bool (*)(vec3 point, float* height);

  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // One fixed step of h seconds, then the bounds check and the listeners.
  void Step(float h);
  uint32_t GetStepCount() const { return m_steps; }

  // Takes the shape; null (logged) for a non-finite placement or mass, or a
  // negative mass. A mass of 0 makes a static body.
  PhysicsBody* CreateBody(btCollisionShape* shape, float mass, const Transform& placement,
                          uint32_t filter, int32_t owner);
  void DestroyBody(PhysicsBody* body);

  void AddListener(PhysicsListener* listener) { m_listeners.Add(listener); }
  void RemoveListener(PhysicsListener* listener) { m_listeners.Remove(listener); }

  // Owners of the objects (regions left out) that touch the shape at the
  // placement and pass the filter against the query word, each once, in
  // ascending handle order. The count; 0 (logged) for non-finite input.
  int QueryRegion(uint32_t mask, const Transform& placement, btCollisionShape* shape,
                  Array<int32_t>& out);
  int QuerySphere(uint32_t mask, vec3 centre, float radius, Array<int32_t>& out);
  // The terrain height under the point, then (unless terrain only, and when the
  // terrain lies more than 0.001 below) the highest object hit by a ray from
  // 0.15 above the point down to the terrain. Without terrain the point's own
  // height and false.
  bool GetGroundHeight(vec3 point, float* height, bool terrainOnly, uint32_t mask);
  void SetTerrainHeightSource(TerrainHeightFn source) { m_terrain = source; }

  btDiscreteDynamicsWorld* GetDynamicsWorld() const { return m_world; }
  // Adds and removes with the engine's broadphase words.
  void AddObject(btCollisionObject* object, bool rigid);
  void RemoveObject(btCollisionObject* object, bool rigid);

 private:
  void CheckBounds();

  btCollisionConfiguration* m_configuration = nullptr;
  btCollisionDispatcher* m_dispatcher = nullptr;
  btBroadphaseInterface* m_broadphase = nullptr;
  btSequentialImpulseConstraintSolver* m_solver = nullptr;
  btDiscreteDynamicsWorld* m_world = nullptr;
  btGhostPairCallback* m_ghostCallback = nullptr;
  btOverlapFilterCallback* m_filterCallback = nullptr;
  Array<PhysicsBody*> m_bodies{kMem_PhysicsRuntime};  // in creation order
  Array<PhysicsListener*> m_listeners{kMem_PhysicsRuntime};
  TerrainHeightFn m_terrain = nullptr;
  uint32_t m_steps = 0;
};

}  // namespace physics
