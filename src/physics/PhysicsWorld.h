#pragma once
// PhysicsWorld: a simulation world's physics. It owns one live Bullet world
// (none for a world made without physics, whose queries find nothing) with a
// fixed box of valid space centred on the physics origin, converts between game
// and physics coordinates through the terrain's origin, and answers the
// engine's queries. It is stepped once a simulation step with one fixed
// sub-step, so every copy of a lockstep game computes the same placements.
// Anything non-finite is refused before it reaches Bullet, with a "Phys" line.
// Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "physics/BulletWorld.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsListener.h"

namespace physics {

bool IsFinite(vec3 v);
bool IsFinite(const Transform& t);

class PhysicsWorld;

// Told after every step of its world, in the order added (the physics
// components' read-back until the tick's group pass takes it over).
class PhysicsStepObserver {
 public:
  virtual ~PhysicsStepObserver() = default;
  virtual void OnPhysicsStep() = 0;
};

// The terrain as physics sees it: the tile manager implements it. Positions in
// game coordinates.
class TerrainAccess {
 public:
  enum class Answer { kNoTile, kCannotAnswer, kAnswered };
  virtual ~TerrainAccess() = default;
  // Subtracted from game positions while the placement mode is 0 or 1.
  virtual vec3 GetPhysicsOrigin() const = 0;
  virtual int GetPlacementMode() const = 0;
  virtual Answer GetTerrainHeight(vec3 position, float* height) const = 0;
  virtual Answer GetTerrainHeightAndNormal(vec3 position, float* height, vec3* normal) const = 0;
  // The tile's surface there; kPMT_Dirt outside every tile.
  virtual int GetSurfaceTypeAt(vec3 position) const = 0;

  // Streaming around the focus (the tick's tile focus step).
  virtual void Update(vec3 focus, bool force) { (void)focus, (void)force; }
  virtual void FlushPendingTiles() {}
  virtual void ReleaseTileResources() {}
  // Parking of objects outside the streamed area. The defaults hold nothing:
  // every box is inside, nothing is parked.
  virtual bool IsInsideActiveArea(vec3 minimum, vec3 maximum) const {
    (void)minimum, (void)maximum;
    return true;
  }
  virtual void ParkObject(btCollisionObject* object, vec3 minimum, vec3 maximum,
                          PhysicsWorld* world) {
    (void)object, (void)minimum, (void)maximum, (void)world;
  }
  // Back into the world when held and its box is inside; true when it went.
  virtual bool RestoreParkedObject(btCollisionObject* object) {
    (void)object;
    return false;
  }
  // Forgets the object's record; true when there was one.
  virtual bool UnparkEntity(btCollisionObject* object) {
    (void)object;
    return false;
  }
};

// Decides what becomes of a rigid body that left the world box. Called after
// the step (never inside Bullet's box update), once per object and step.
class BoundsHandler {
 public:
  virtual ~BoundsHandler() = default;
  virtual void OnObjectLeftBounds(PhysicsWorld& world, btRigidBody* body) = 0;
};

// A rigid body: dynamic with a positive mass, static with none.
class PhysicsBody {
 public:
  ~PhysicsBody();
  PhysicsBody(const PhysicsBody&) = delete;
  PhysicsBody& operator=(const PhysicsBody&) = delete;

  // False (logged, nothing changed) for a non-finite placement. Updates the
  // box at once: the step only updates active objects.
  bool SetPlacement(const Transform& placement);
  Transform GetPlacement() const;
  vec3 GetLinearVelocity() const;
  bool SetLinearVelocity(vec3 velocity);
  // False (logged, nothing changed) for non-finite values.
  bool ApplyImpulse(vec3 impulse);
  bool ApplyAngularImpulse(vec3 impulse);
  bool SetAngularVelocity(vec3 velocity);
  // Pairs that the new word rejects go; pairs it allows come at once.
  void SetFilter(uint32_t filter);
  uint32_t GetFilter() const { return m_record.filter; }
  ObjectRecord& GetRecord() { return m_record; }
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

class PhysicsWorld {
 public:
  // Half the default world box's edge, until a level gives its extents.
  static constexpr float kDefaultExtent = 256.f;
  static constexpr float kFixedStep = 1.f / 30.f;
  // The stand-in ground source used while no terrain is attached.
  using TerrainHeightFn = bool (*)(vec3 point, float* height);

  // A world box of the box's size, centred on the physics origin; without
  // physics, no Bullet world at all.
  PhysicsWorld(vec3 boxMin, vec3 boxMax, bool withoutPhysics);
  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // Destroys the Bullet world; queries find nothing afterwards. Whatever is
  // still in it is taken out first.
  void Shutdown();
  bool HasBulletWorld() const { return m_bullet != nullptr; }
  // Gives the world box the size of the new box (still centred on the physics
  // origin): a level's extents reach a world made before it. Objects then
  // outside are handed on as if they had left the box. False (logged, box
  // unchanged) for an empty or non-finite box; nothing without a Bullet world.
  bool SetWorldBox(vec3 boxMin, vec3 boxMax);
  // Streams the terrain around the focus (game coordinates): the tile
  // manager's update and flush, and, in placement mode 0, its release of
  // unused tiles. Nothing without terrain or without a focus (null).
  void UpdateTileFocus(const vec3* focus);

  // One step of h seconds (one fixed sub-step of 1/30 s), then the objects
  // that left the box are handed on, then the step observers.
  void Step(float h);
  bool IsStepping() const { return m_stepping; }
  uint32_t GetStepCount() const { return m_steps; }
  vec3 GetGravity() const;

  vec3 WorldToPhysics(vec3 point) const;
  vec3 PhysicsToWorld(vec3 point) const;
  // Whether the point (game coordinates) lies inside the world box, edges
  // included; false for a non-finite point and without a Bullet world.
  bool ContainsPoint(vec3 point) const;

  // Takes the shape; null (logged) for a non-finite placement or mass, or a
  // negative mass, and null without a Bullet world. A mass of 0: static.
  PhysicsBody* CreateBody(btCollisionShape* shape, float mass, const Transform& placement,
                          uint32_t filter, int32_t owner);
  void DestroyBody(PhysicsBody* body);
  // Every body, in creation order.
  const Array<PhysicsBody*>& GetBodies() const { return m_bodies; }

  void AddStepObserver(PhysicsStepObserver* observer) { m_observers.Add(observer); }
  void RemoveStepObserver(PhysicsStepObserver* observer) { m_observers.Remove(observer); }
  void SetTerrain(TerrainAccess* terrain) { m_terrainAccess = terrain; }
  TerrainAccess* GetTerrain() const { return m_terrainAccess; }
  void SetTerrainHeightSource(TerrainHeightFn source) { m_terrain = source; }
  // Takes the handler (replacing and deleting the one before).
  void SetBoundsHandler(BoundsHandler* handler);

  // The queries. Positions in game coordinates. NaN or infinite input, sizes
  // of 0 or less and negative counts find nothing, with one "Phys" line.
  // Up to n hits, nearest first; the all-hits search when n != 1.
  int RayCast(uint32_t word, vec3 start, vec3 end, PhysicsHit* results, int n,
              int32_t ignoredEntity = -1, int32_t ignoredId = -1);
  // Every entity whose objects touch the shape placed there, each once, in
  // Bullet's report order (objects without an entity share one record, -1).
  // Appends to out; answers out's count.
  int QueryRegion(btCollisionShape* shape, vec3 position, quat rotation, Array<EntityInfo>& out,
                  uint32_t word);
  int QuerySphere(Array<EntityInfo>& out, vec3 centre, float radius, uint32_t word);
  // Whether QueryRegion would find anything: convex pairs answer by GJK alone
  // (no penetration depth is worked out), others by Bullet's narrow phase.
  // `likely`, an object that probably touches (a sweep's hit), is asked first.
  bool Touches(btConvexShape* shape, vec3 position, quat rotation, uint32_t word,
               const btCollisionObject* likely = nullptr);
  // `object`, when given, receives the object hit.
  bool LinearCast(uint32_t word, btConvexShape* shape, vec3 startPosition, quat startRotation,
                  vec3 endPosition, quat endRotation, PhysicsHit* out,
                  const btCollisionObject** object = nullptr);
  int LinearCastAll(uint32_t word, btConvexShape* shape, vec3 startPosition, quat startRotation,
                    vec3 endPosition, quat endRotation, Array<PhysicsHit>& out);
  int LinearCastWithCollector(btConvexShape* shape, vec3 startPosition, quat startRotation,
                              vec3 endPosition, quat endRotation,
                              KQBulletUtils::AllLinearHitCollector& collector,
                              Array<PhysicsHit>& out);
  // The terrain under the point and, unless terrain only, the highest static
  // object between 0.15 above the point and the terrain.
  bool GetGroundHeight(vec3 point, float* height, bool terrainOnly, int32_t ignoredId = -1);
  bool GetGroundHeightAndNormal(vec3 point, vec3* normal, float* height);
  vec3 GetGroundPosition(vec3 point, bool terrainOnly);
  int GetSurfaceTypeAt(vec3 point) const;

  // Adds and removes with the engine's proxy group and mask (nothing without a
  // Bullet world).
  void AddObject(btCollisionObject* object, bool rigid);
  void RemoveObject(btCollisionObject* object, bool rigid);
  // The object's box now; forced, its pairs are made even for an unchanged box.
  void UpdateSingleAabb(btCollisionObject* object, bool force);

  // Terrain cells below this height are not walkable (navigation rebuilds).
  float GetMinimumPathHeight() const { return m_minimumPathHeight; }
  void SetMinimumPathHeight(float height) { m_minimumPathHeight = height; }

  BulletWorld* GetBulletWorld() const { return m_bullet; }
  KQDynamicsWorld* GetDynamicsWorld() const { return m_bullet ? m_bullet->world : nullptr; }

  // A ray hit between start and end (game coordinates) as a query reports it.
  void ConvertRayHit(const RayHit& hit, vec3 start, vec3 end, PhysicsHit& out) const;
  // A sweep hit (physics coordinates) as a query reports it.
  void ConvertLinearHit(const LinearHit& hit, PhysicsHit& out) const;

  // Groups of ignore pairs, 13-2047, each held by one live pair: the lowest
  // free one, or 0 (logged) when every one is taken. Each world hands out its
  // own, so pairs made in one world never shift another's.
  uint32_t TakePairGroup();
  void FreePairGroup(uint32_t group);
  // Every group free again (a new level).
  void ResetPairGroups();
  // Marks a group as held again after a reset (a pair that outlived the level).
  void HoldPairGroup(uint32_t group);
  // The next group of a solid projectile and its sweep, 13-2047 and round
  // again: a counter of this world alone, back at 13 at a new level.
  uint32_t NextProjectileGroup();
  void ResetProjectileGroups() { m_nextProjectileGroup = 13; }

 private:
  class LeftBoundsQueue;
  friend class LeftBoundsQueue;
  void Create(vec3 boxMin, vec3 boxMax, bool withoutPhysics);
  void HandleLeftBounds();
  int CastClosest(const btVector3& from, const btVector3& to, RayHitCollector& collector,
                  vec3 start, vec3 end, PhysicsHit* results) const;
  int CastAll(const btVector3& from, const btVector3& to,
              KQBulletUtils::AllRayHitCollector& collector, vec3 start, vec3 end,
              PhysicsHit* results, int n) const;
  bool TerrainHeight(vec3 point, float* height, bool* hasTile) const;

  BulletWorld* m_bullet = nullptr;
  bool m_stepping = false;
  TerrainAccess* m_terrainAccess = nullptr;
  TerrainHeightFn m_terrain = nullptr;
  BoundsHandler* m_boundsHandler = nullptr;
  Array<btCollisionObject*> m_leftBounds{kMem_PhysicsRuntime};
  Array<PhysicsBody*> m_bodies{kMem_PhysicsRuntime};  // in creation order
  Array<PhysicsStepObserver*> m_observers{kMem_PhysicsRuntime};
  uint32_t m_steps = 0;
  float m_minimumPathHeight = -1000.f;
  uint32_t m_pairGroupsTaken[2048 / 32] = {};
  uint32_t m_nextProjectileGroup = 13;
  // Objects added since the last step: many of them get the tree rebuilt.
  static constexpr uint32_t kOptimizeAfterAdds = 64;
  uint32_t m_addedSinceOptimize = 0;
};

}  // namespace physics
