/*
 * Bullet's query results are turned into the engine's hit records, and questions about a hit
 * object are answered from its ObjectRecord. QueryNeedsCollision decides by filter word whether an
 * object takes part in a query. The collectors then receive the results, drop ignored objects
 * where they are the filtered kind, and keep either all hits or the closest one. The collectors
 * that keep all hits hold them in the order reported until SortHits is called.
 */
#include "physics/PhysicsHit.h"

#include "core/Sort.h"
#include "physics/BulletWorld.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicalSurfaceMap.h"
#include "physics/PhysicsWorld.h"

namespace physics {

int32_t GetCollisionObjectOwner(const btCollisionObject* object) {
  const ObjectRecord* r = RecordOf(object);
  if (!r) return -1;
  // A ghost gives its owner away only when flagged for queries or as an entity's ghost; otherwise
  // it looks ownerless to the functions here that ask for the owner.
  if (IsGhost(object) && !(r->flags & (kObject_QueryGhost | kObject_EntityGhost))) return -1;
  return r->owner;
}

void FillHitBodyInfo(const btCollisionObject* object, EntityInfo& info) {
  // Reset first, so a null object leaves defaults and nothing from an earlier hit survives.
  info = EntityInfo{};
  if (!object) return;
  const ObjectRecord* r = RecordOf(object);
  info.entity = GetCollisionObjectOwner(object);
  if (r) {
    // The owner's level id wins when there is an owner; an ownerless object reports its own.
    info.levelObjectId = info.entity >= 0 ? r->ownerLevelObjectId : r->levelObjectId;
    // An object without a broadphase handle is not in a collision world, so its filter is reported
    // as 0.
    info.filter = object->getBroadphaseHandle() ? r->filter : 0u;
  }
  // The upcast is null for anything but a rigid body, such as a ghost; velocity and mass then keep
  // their defaults.
  if (const btRigidBody* body = btRigidBody::upcast(object)) {
    const btVector3& v = body->getLinearVelocity();
    info.velocity = vec3{v.x(), v.y(), v.z()};
    const btScalar inverse = body->getInvMass();
    // Bullet stores inverse mass, 0 for a static body. The threshold avoids dividing by that and
    // reports mass 0; an inverse of 0.25 gives 4.
    info.mass = inverse > btScalar(0.00001) ? float(1 / inverse) : 0.f;
  }
}

int32_t GetCollisionObjectSurface(const btCollisionObject* object, int32_t defaultSurface) {
  const ObjectRecord* r = RecordOf(object);
  if (!r || GetCollisionObjectOwner(object) < 0 || !r->ownerHasPhysics) return defaultSurface;
  // The object's own material comes first, then the caller's default, then the fallback. With
  // physicalMaterial 0, a default of kPMT_Metal is returned, while a default of 0 yields
  // fallbackMaterial.
  if (r->physicalMaterial != 0) return r->physicalMaterial;
  if (defaultSurface != 0) return defaultSurface;
  return r->fallbackMaterial;
}

int32_t GetHitSurface(const PhysicsWorld* world, const btCollisionObject* object,
                      int32_t defaultSurface, vec3 point) {
  // Terrain is the one shape whose material varies by position; other shapes, and a null object,
  // take the per-object answer.
  if (!object || object->getCollisionShape()->getShapeType() != TERRAIN_SHAPE_PROXYTYPE)
    return GetCollisionObjectSurface(object, defaultSurface);
  if (GetCollisionObjectOwner(object) < 0 || !world) return kPMT_Dirt;
  return world->GetSurfaceTypeAt(point);
}

uint32_t SurfaceWordOf(const btCollisionObject* object, int shapePart) {
  const btCollisionShape* shape = object->getCollisionShape();
  // For a compound, shapePart picks the child. A part out of range leaves the compound itself,
  // which is neither convex nor a triangle mesh and so ends at 0.
  if (shape->isCompound() && shapePart >= 0) {
    const auto* compound = static_cast<const btCompoundShape*>(shape);
    if (shapePart < compound->getNumChildShapes()) shape = compound->getChildShape(shapePart);
  }
  if (shape->isConvex()) return uint32_t(shape->getUserIndex());
  if (shape->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
    const auto* mesh = static_cast<const btBvhTriangleMeshShape*>(shape);
    // The mesh interface may be another class that carries no user values; the cast is then null
    // and the word is 0.
    const auto* indexed = dynamic_cast<const KQTriangleIndexVertexArray*>(mesh->getMeshInterface());
    return indexed ? indexed->getSubpartUserValue(shapePart) : 0u;
  }
  return 0;
}

void KQTriangleIndexVertexArray::AddIndexedMesh(const btIndexedMesh& mesh, uint32_t userValue,
                                                PHY_ScalarType indexType) {
  // Both arrays grow together, so subpart i finds its value at m_userValues[i]. A mesh added
  // through the base method directly would shift the values of those after it.
  addIndexedMesh(mesh, indexType);
  m_userValues.push_back(userValue);
}

uint32_t KQTriangleIndexVertexArray::getSubpartUserValue(int subpart) const {
  return subpart >= 0 && subpart < m_userValues.size() ? m_userValues[subpart] : 0u;
}

bool QueryNeedsCollision(const btBroadphaseProxy* proxy, uint32_t queryWord) {
  const btCollisionObject* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
  const ObjectRecord* r = RecordOf(object);
  if (!r) return false;
  // Stricter than the owner test: kObject_EntityGhost alone does not make a ghost visible to
  // queries.
  if (IsGhost(object) && !(r->flags & kObject_QueryGhost)) return false;
  // The object's word goes first and the query's second; the team relation depends on that order.
  return CheckCollisionFilter(r->filter, queryWord);
}

// ---------------------------------------------------------------------------

namespace {

template <class Hit>
void SortByFraction(Array<Hit>& hits) {
  // The sort is stable, so hits at equal fractions keep the order in which they were reported.
  StableSort(hits.Data(), hits.Count(),
             [](const Hit& a, const Hit& b) { return a.fraction < b.fraction; });
}

template <class Result>
void FillCommon(RayHit& hit, const btCollisionObject* object, const Result& result,
                const btVector3& normal, bool normalInWorldSpace) {
  hit.object = object;
  // Bullet passes no shape info for shapes without parts; shapePart and triangleIndex then keep
  // their defaults.
  if (result.m_localShapeInfo) {
    hit.shapePart = result.m_localShapeInfo->m_shapePart;
    hit.triangleIndex = result.m_localShapeInfo->m_triangleIndex;
  }
  // A local normal is a direction, so it gets the object's rotation but not its translation.
  hit.normal = normalInWorldSpace ? normal : hit.object->getWorldTransform().getBasis() * normal;
  hit.fraction = float(result.m_hitFraction);
  // Needs shapePart, so it must follow the shape info above.
  hit.surfaceWord = SurfaceWordOf(hit.object, hit.shapePart);
  hit.entity = GetCollisionObjectOwner(hit.object);
}

}  // namespace

RayHit RayHitCollector::MakeHit(const btCollisionWorld::LocalRayResult& result,
                                bool normalInWorldSpace) {
  RayHit hit;
  FillCommon(hit, result.m_collisionObject, result, result.m_hitNormalLocal, normalInWorldSpace);
  return hit;
}

LinearHit LinearHitCollector::MakeHit(const btCollisionWorld::LocalConvexResult& result,
                                      bool normalInWorldSpace) {
  LinearHit hit;
  FillCommon(hit, result.m_hitCollisionObject, result, result.m_hitNormalLocal, normalInWorldSpace);
  hit.point = result.m_hitPointLocal;
  return hit;
}

namespace KQBulletUtils {

bool IsIgnoredHit(const btCollisionObject* object, int32_t ignoredEntity, int32_t ignoredId) {
  const ObjectRecord* r = RecordOf(object);
  // An ignoredId of -1 switches this test off.
  if (ignoredId != -1 && r && r->levelObjectId == ignoredId) return true;
  // Without the sign test, an ignoredEntity of -1 would match every ownerless object, since those
  // also answer -1.
  return ignoredEntity >= 0 && GetCollisionObjectOwner(object) == ignoredEntity;
}

btScalar AllRayHitCollector::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                             bool normalInWorldSpace) {
  m_hits.Add(MakeHit(result, normalInWorldSpace));
  // Bullet's hasHit looks at this pointer. It names the hit reported last, which need not be the
  // nearest.
  m_collisionObject = result.m_collisionObject;
  // The closest fraction stays at 1: Bullet then reports every hit along the
  // ray, whatever order its tree finds them in.
  return 1;
}

void AllRayHitCollector::SortHits() { SortByFraction(m_hits); }

btScalar ClosestRayHitCollector::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                                 bool normalInWorldSpace) {
  // Hits can arrive in any order: of 0.6, 0.3 and 0.5, the second replaces the first and the third
  // is dropped. At equal fractions the earlier one stays.
  if (m_hits.IsEmpty() || result.m_hitFraction < m_hits[0].fraction) {
    m_hits.Clear();
    m_hits.Add(MakeHit(result, normalInWorldSpace));
    // Lowering this lets Bullet skip whatever lies farther along the ray.
    m_closestHitFraction = result.m_hitFraction;
    m_collisionObject = result.m_collisionObject;
  }
  return result.m_hitFraction;
}

btScalar FilteredAllRayHitCollector::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                                     bool normalInWorldSpace) {
  if (IsIgnoredHit(result.m_collisionObject, m_ignoredEntity, m_ignoredId)) return 1;
  return AllRayHitCollector::addSingleResult(result, normalInWorldSpace);
}

btScalar FilteredClosestRayHitCollector::addSingleResult(btCollisionWorld::LocalRayResult& result,
                                                         bool normalInWorldSpace) {
  // m_closestHitFraction is left alone for an ignored hit, so an object behind it can still be
  // reported.
  if (IsIgnoredHit(result.m_collisionObject, m_ignoredEntity, m_ignoredId))
    return result.m_hitFraction;
  return ClosestRayHitCollector::addSingleResult(result, normalInWorldSpace);
}

btScalar AllLinearHitCollector::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                bool normalInWorldSpace) {
  m_hits.Add(MakeHit(result, normalInWorldSpace));
  // As with the rays, m_closestHitFraction is not lowered, so a near hit does not cut the sweep
  // short.
  return 1;
}

void AllLinearHitCollector::SortHits() { SortByFraction(m_hits); }

btScalar ClosestLinearHitCollector::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                    bool normalInWorldSpace) {
  // Each reported hit replaces the last without a comparison. This relies on Bullet's sweep
  // leaving out hits beyond m_closestHitFraction, so the fraction must be updated every time.
  m_closestHitFraction = result.m_hitFraction;
  m_hits.Clear();
  m_hits.Add(MakeHit(result, normalInWorldSpace));
  return result.m_hitFraction;
}

}  // namespace KQBulletUtils

}  // namespace physics
