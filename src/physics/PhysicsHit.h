#pragma once
// The records that queries fill and the collectors between Bullet's ray tests
// and sweeps and those records. Entities are named by handle index: the physics
// library sits below the entity system, which resolves (and counts) handles.
// Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "physics/BulletHeaders.h"

namespace physics {

class PhysicsWorld;

// One hit of a ray or sweep, in game coordinates.
struct PhysicsHit {
  float fraction = 0.f;  // 0 at the start, 1 at the end
  vec3 point{0.f, 0.f, 0.f};
  vec3 normal{0.f, 0.f, 0.f};     // world orientation
  vec3 direction{0.f, 0.f, 0.f};  // a ray's end - start; a sweep's normal
  int32_t surfaceType = 0;        // PhysicalMaterialType
  int32_t entity = -1;            // owner's handle index
  int32_t objectId = -1;          // the owner's level object id, else the object's own
};

// One object found by a region or overlap query.
struct EntityInfo {
  int32_t entity = -1;
  int32_t levelObjectId = -1;
  uint32_t filter = 0;
  vec3 velocity{0.f, 0.f, 0.f};  // rigid bodies only
  float mass = 0.f;              // rigid bodies only; 0 for an infinite mass
};

// The owning entity's handle index: only non-ghosts and ghosts marked as
// leading to an owner have one; -1 otherwise (and for null).
int32_t GetCollisionObjectOwner(const btCollisionObject* object);
void FillHitBodyInfo(const btCollisionObject* object, EntityInfo& info);
// The owner component's material, else the default, else its fallback; the
// default without an owner.
int32_t GetCollisionObjectSurface(const btCollisionObject* object, int32_t defaultSurface);
// As above; for a terrain heightfield, the terrain's surface under the point
// (game coordinates), dirt without an owner or a tile.
int32_t GetHitSurface(const PhysicsWorld* world, const btCollisionObject* object,
                      int32_t defaultSurface, vec3 point);
// The surface word of a hit: a convex shape's user word, a mesh subpart's user
// value, 0 for other concave shapes.
uint32_t SurfaceWordOf(const btCollisionObject* object, int shapePart);

// A triangle mesh whose subparts carry a user value each (bits 16-23: a
// surface type).
class KQTriangleIndexVertexArray : public btTriangleIndexVertexArray {
 public:
  void AddIndexedMesh(const btIndexedMesh& mesh, uint32_t userValue,
                      PHY_ScalarType indexType = PHY_INTEGER);
  uint32_t getSubpartUserValue(int subpart) const;

 private:
  btAlignedObjectArray<uint32_t> m_userValues;
};

struct RayHit {
  const btCollisionObject* object = nullptr;
  int shapePart = -1;
  int triangleIndex = -1;
  btVector3 normal{0, 0, 0};  // world orientation
  float fraction = 1.f;
  uint32_t surfaceWord = 0;
  int32_t entity = -1;
};

struct LinearHit : RayHit {
  btVector3 point{0, 0, 0};  // physics coordinates
};

// Sees ghosts only when they are marked for queries; everything else through
// the engine's filter, object word first.
bool QueryNeedsCollision(const btBroadphaseProxy* proxy, uint32_t queryWord);

class RayHitCollector : public btCollisionWorld::RayResultCallback {
 public:
  explicit RayHitCollector(uint32_t word) : m_word(word) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return QueryNeedsCollision(proxy, m_word);
  }
  InlineArray<RayHit, 8> m_hits{kMem_PhysicsRuntime};
  uint32_t m_word;

 protected:
  static RayHit MakeHit(const btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace);
};

namespace KQBulletUtils {

// Every hit, whatever Bullet reports first: the closest fraction is never
// lowered, so farther hits are not lost to the tree order.
class AllRayHitCollector : public RayHitCollector {
 public:
  using RayHitCollector::RayHitCollector;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override;
  // By ascending fraction, report order kept among equals.
  void SortHits();
};

class ClosestRayHitCollector : public RayHitCollector {
 public:
  using RayHitCollector::RayHitCollector;
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override;
};

// Skips hits on the ignored level object id (not -1) or the ignored entity.
bool IsIgnoredHit(const btCollisionObject* object, int32_t ignoredEntity, int32_t ignoredId);

class FilteredAllRayHitCollector : public AllRayHitCollector {
 public:
  FilteredAllRayHitCollector(uint32_t word, int32_t ignoredEntity, int32_t ignoredId)
      : AllRayHitCollector(word), m_ignoredEntity(ignoredEntity), m_ignoredId(ignoredId) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override;
  int32_t m_ignoredEntity;
  int32_t m_ignoredId;
};

class FilteredClosestRayHitCollector : public ClosestRayHitCollector {
 public:
  FilteredClosestRayHitCollector(uint32_t word, int32_t ignoredEntity, int32_t ignoredId)
      : ClosestRayHitCollector(word), m_ignoredEntity(ignoredEntity), m_ignoredId(ignoredId) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result,
                           bool normalInWorldSpace) override;
  int32_t m_ignoredEntity;
  int32_t m_ignoredId;
};

}  // namespace KQBulletUtils

class LinearHitCollector : public btCollisionWorld::ConvexResultCallback {
 public:
  explicit LinearHitCollector(uint32_t word) : m_word(word) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    return QueryNeedsCollision(proxy, m_word);
  }
  InlineArray<LinearHit, 8> m_hits{kMem_PhysicsRuntime};
  uint32_t m_word;

 protected:
  static LinearHit MakeHit(const btCollisionWorld::LocalConvexResult& result,
                           bool normalInWorldSpace);
};

namespace KQBulletUtils {

// Every hit; callers may derive to filter further.
class AllLinearHitCollector : public LinearHitCollector {
 public:
  using LinearHitCollector::LinearHitCollector;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                           bool normalInWorldSpace) override;
  void SortHits();
};

class ClosestLinearHitCollector : public LinearHitCollector {
 public:
  using LinearHitCollector::LinearHitCollector;
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                           bool normalInWorldSpace) override;
};

}  // namespace KQBulletUtils

}  // namespace physics
