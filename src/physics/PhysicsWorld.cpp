/*
 * Runs a Bullet world for the game: it makes and destroys bodies, advances the simulation and
 * answers ray, sweep, overlap and ground questions. Queries shift game positions by the terrain's
 * physics origin, let Bullet fill a collector, then turn what was collected into records. Filters
 * and hit conversion find an object's filter word and ids in a record; a PhysicsBody holds its
 * own, reached through the Bullet user pointer. Bodies that leave the world box are queued during
 * a step and handed to the bounds handler after it. The Bullet world may be absent, and the
 * methods that need it then return early.
 */
#include "physics/PhysicsWorld.h"

#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "core/Sort.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicalSurfaceMap.h"
#include "physics/BulletConvert.h"

namespace physics {
namespace {

bool IsFiniteQuat(quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// One record for every contact of the probe with an object through the filter.
class QueryRegionResultCallback : public btCollisionWorld::ContactResultCallback {
 public:
  QueryRegionResultCallback(const btCollisionObject* probe, uint32_t word, Array<EntityInfo>& out)
      : m_probe(probe), m_word(word), m_out(out) {}
  // An object with a record is judged by the engine's filter words, its own word first; one
  // without falls back to Bullet's group and mask test.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const ObjectRecord* r = RecordOf(static_cast<btCollisionObject*>(proxy->m_clientObject));
    if (!r) return ContactResultCallback::needsCollision(proxy);
    return CheckCollisionFilter(r->filter, m_word);
  }
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    // Bullet can also report points that are still a small gap apart. A positive distance is such
    // a gap and no overlap; zero, bare touching, counts.
    if (point.getDistance() > btScalar(0)) return 1;
    const btCollisionObject* other =
        a->getCollisionObject() == m_probe ? b->getCollisionObject() : a->getCollisionObject();
    FillHitBodyInfo(other, *m_out.AddDefault());
    return 1;
  }

 private:
  const btCollisionObject* m_probe;
  uint32_t m_word;
  Array<EntityInfo>& m_out;
};

}  // namespace

namespace {

// Bullet reports every contact point: each entity once, the first kept, in report
// order. Past a few records the repeats are found by sorting (entity, place) pairs,
// so a query meeting many bodies does not compare each with all the others.
void KeepFirstOfEachEntity(Array<EntityInfo>& out) {
  const uint32_t n = out.Count();
  if (n < 2) return;
  if (n <= 16) {
    // Going down from the end means a removal touches only places already checked.
    for (uint32_t i = n; i-- > 1;) {
      for (uint32_t j = 0; j < i; ++j)
        if (out[j].entity == out[i].entity) {
          out.RemoveAt(i);
          break;
        }
    }
    return;
  }
  InlineArray<uint64_t, 128> keys(kMem_Temp1);
  keys.Resize(n);
  // The entity fills the high half and the place the low half, so equal entities end up side by
  // side with the earliest place first. Entities 7, 3, 7 would sort as (3,1), (7,0), (7,2); place
  // 2 is marked and 7, 3 remain. Records with entity -1 share one high half and so count as one
  // entity.
  for (uint32_t i = 0; i < n; ++i) keys[i] = uint64_t(uint32_t(out[i].entity)) << 32 | i;
  std::sort(keys.Data(), keys.Data() + n);
  InlineArray<uint8_t, 128> repeated(kMem_Temp1);
  repeated.Resize(n);
  for (uint32_t i = 0; i < n; ++i) repeated[i] = 0;
  for (uint32_t k = 1; k < n; ++k)
    if (keys[k] >> 32 == keys[k - 1] >> 32) repeated[uint32_t(keys[k])] = 1;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (repeated[i]) continue;
    if (kept != i) out[kept] = out[i];
    ++kept;
  }
  out.Resize(kept);
}

}  // namespace

// Callers refuse NaN and infinity with this, since one such value in a body or a box would spread
// through Bullet's solver and tree.
bool IsFinite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const Transform& t) { return IsFinite(t.position) && IsFiniteQuat(t.rotation); }

// ---------------------------------------------------------------------------

// Bullet reports boxes that leave the world box from inside its box update;
// acting there would take objects out of the array being walked. Kept until
// the step is over.
class PhysicsWorld::LeftBoundsQueue : public btBoundedDbvtBroadphase::BroadphaseCallback {
 public:
  explicit LeftBoundsQueue(PhysicsWorld* world) : m_world(world) {}
  void OnProxyLeftBounds(btBroadphaseProxy* proxy) override {
    btCollisionObject* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    const ObjectRecord* record = RecordOf(object);
    // Static and kinematic objects that carry the flag are left out; a dynamic body is queued even
    // with it.
    if (record && (record->flags & kObject_OutsideBounds) && object->isStaticOrKinematicObject())
      return;
    if (!btRigidBody::upcast(object)) return;
    if (m_world->m_leftBounds.Find(object) < 0) m_world->m_leftBounds.Add(object);
  }

 private:
  PhysicsWorld* m_world;
};

// ---------------------------------------------------------------------------

PhysicsBody::~PhysicsBody() {
  // The Bullet body points at the shape, so it goes first. It must already be out of the world,
  // which DestroyBody sees to.
  delete m_body;
  delete m_shape;
}

bool PhysicsBody::SetPlacement(const Transform& placement) {
  if (!IsFinite(placement)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite placement refused", m_record.owner);
    return false;
  }
  // The transform is handed over as given: neither this nor GetPlacement applies the origin shift
  // of WorldToPhysics.
  m_body->setWorldTransform(ToBt(placement));
  m_body->setInterpolationWorldTransform(m_body->getWorldTransform());
  m_body->activate(true);
  // Until this call the tree still holds the box of the old place, and queries would look for the
  // body there.
  m_world->UpdateSingleAabb(m_body, false);
  return true;
}

Transform PhysicsBody::GetPlacement() const {
  const btTransform& t = m_body->getWorldTransform();
  const btQuaternion q = t.getRotation();
  return Transform{FromBt(t.getOrigin()), quat{q.x(), q.y(), q.z(), q.w()}};
}

vec3 PhysicsBody::GetLinearVelocity() const { return FromBt(m_body->getLinearVelocity()); }

bool PhysicsBody::SetLinearVelocity(vec3 velocity) {
  if (!IsFinite(velocity)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite velocity refused", m_record.owner);
    return false;
  }
  m_body->setLinearVelocity(ToBt(velocity));
  return true;
}

bool PhysicsBody::ApplyImpulse(vec3 impulse) {
  if (!IsFinite(impulse)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite impulse refused", m_record.owner);
    return false;
  }
  // A body without mass accepts the call and stays unchanged, so true means the input was valid,
  // not that anything moved.
  if (!m_dynamic) return true;
  // Bullet does not integrate a sleeping body, so it is woken first. An impulse of 10 on a mass of
  // 2 adds 5 to the velocity.
  m_body->activate(true);
  m_body->applyCentralImpulse(ToBt(impulse));
  return true;
}

bool PhysicsBody::ApplyAngularImpulse(vec3 impulse) {
  if (!IsFinite(impulse)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite angular impulse refused", m_record.owner);
    return false;
  }
  if (!m_dynamic) return true;
  m_body->activate(true);
  m_body->applyTorqueImpulse(ToBt(impulse));
  return true;
}

bool PhysicsBody::SetAngularVelocity(vec3 velocity) {
  if (!IsFinite(velocity)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite angular velocity refused", m_record.owner);
    return false;
  }
  m_body->setAngularVelocity(ToBt(velocity));
  return true;
}

void PhysicsBody::SetFilter(uint32_t filter) {
  if (filter == m_record.filter) return;
  m_record.filter = filter;
  BulletWorld* bullet = m_world->GetBulletWorld();
  btBroadphaseProxy* proxy = m_body->getBroadphaseHandle();
  if (!bullet || !proxy) return;
  // Pairs in the cache were accepted under the old word; those the new word rejects have to be
  // taken out by hand before the box is updated.
  RemoveRejectedProxyPairs(bullet->broadphase->getOverlappingPairCache(), proxy,
                           bullet->dispatcher);
  m_world->UpdateSingleAabb(m_body, true);
}

// ---------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld(vec3 boxMin, vec3 boxMax, bool withoutPhysics) {
  Create(boxMin, boxMax, withoutPhysics);
}

PhysicsWorld::PhysicsWorld() {
  const vec3 extent{kDefaultExtent, kDefaultExtent, kDefaultExtent};
  Create(vec3{0.f, 0.f, 0.f} - extent, extent, false);
}

void PhysicsWorld::Create(vec3 boxMin, vec3 boxMax, bool withoutPhysics) {
  if (withoutPhysics) return;
  vec3 size = boxMax - boxMin;
  if (!IsFinite(size) || !(size.x > 0.f) || !(size.y > 0.f) || !(size.z > 0.f)) {
    LOG_WARN(kLogCh_Phys, "world box of size (%g, %g, %g) refused; the default box is used",
             double(size.x), double(size.y), double(size.z));
    size = vec3{2.f * kDefaultExtent, 2.f * kDefaultExtent, 2.f * kDefaultExtent};
  }
  m_bullet = CreateBulletWorld(size, vec3{0.f, -10.f, 0.f}, new LeftBoundsQueue(this));
}

PhysicsWorld::~PhysicsWorld() {
  Shutdown();
  delete m_boundsHandler;
}

// The world owns its handler and deletes the one it replaces; setting the same one again must not
// delete it.
void PhysicsWorld::SetBoundsHandler(BoundsHandler* handler) {
  if (handler == m_boundsHandler) return;
  delete m_boundsHandler;
  m_boundsHandler = handler;
}

void PhysicsWorld::Shutdown() {
  if (!m_bullet) return;
  // Bodies and regions belong to their components, which normally go first;
  // whatever is left is taken out so that nothing points at a freed world.
  for (uint32_t i = m_bodies.Count(); i-- > 0;) DestroyBody(m_bodies[i]);
  KQDynamicsWorld* world = m_bullet->world;
  // Objects still here belong to someone else, so they are detached but not deleted. Walking down
  // keeps the index valid as the array shrinks.
  for (int i = world->getNumCollisionObjects(); i-- > 0;)
    world->removeCollisionObject(world->getCollisionObjectArray()[i]);
  m_leftBounds.Clear();
  DestroyBulletWorld(m_bullet);
  m_bullet = nullptr;
}

bool PhysicsWorld::SetWorldBox(vec3 boxMin, vec3 boxMax) {
  const vec3 size = boxMax - boxMin;
  if (!IsFinite(size) || !(size.x > 0.f) || !(size.y > 0.f) || !(size.z > 0.f)) {
    LOG_WARN(kLogCh_Phys, "world box of size (%g, %g, %g) refused; the box is unchanged",
             double(size.x), double(size.y), double(size.z));
    return false;
  }
  if (!m_bullet) return true;
  // Only the size of the requested box survives; the box itself is centred on the physics origin.
  // Corners (0, 0, 0) and (200, 100, 200) give -100 to 100, -50 to 50 and -100 to 100.
  const btVector3 half(size.x * 0.5f, size.y * 0.5f, size.z * 0.5f);
  m_bullet->boxMin = -half;
  m_bullet->boxMax = half;
  m_bullet->broadphase->SetBox(-half, half);
  // Objects now outside would only be reported by their next box update, and
  // static ones never get one.
  btAlignedObjectArray<btCollisionObject*> outside;
  m_bullet->broadphase->GatherOutside(outside);
  for (int i = 0; i < outside.size(); ++i) {
    btCollisionObject* object = outside[i];
    const ObjectRecord* record = RecordOf(object);
    if (!btRigidBody::upcast(object)) continue;
    if (record && (record->flags & kObject_OutsideBounds) &&
        (object->isStaticObject() || object->isKinematicObject()))
      continue;
    if (m_leftBounds.Find(object) < 0) m_leftBounds.Add(object);
  }
  // The queue is emptied here rather than after the next step, so the handler has run by the time
  // this returns.
  HandleLeftBounds();
  return true;
}

void PhysicsWorld::UpdateTileFocus(const vec3* focus) {
  if (!m_terrainAccess || !focus) return;
  m_terrainAccess->Update(*focus, true);
  m_terrainAccess->FlushPendingTiles();
  if (m_terrainAccess->GetPlacementMode() == 0) m_terrainAccess->ReleaseTileResources();
}

vec3 PhysicsWorld::GetGravity() const {
  if (!m_bullet) return vec3{0.f, -16.f, 0.f};
  return FromBt(m_bullet->world->getGravity());
}

// In placement modes 0 and 1 the two spaces differ by the physics origin; otherwise they are the
// same. With an origin of (1000, 0, 2000), the game point (1010, 5, 2020) becomes (10, 5, 20), and
// PhysicsToWorld adds the origin back.
vec3 PhysicsWorld::WorldToPhysics(vec3 point) const {
  if (!m_terrainAccess) return point;
  const int mode = m_terrainAccess->GetPlacementMode();
  return mode == 0 || mode == 1 ? point - m_terrainAccess->GetPhysicsOrigin() : point;
}

vec3 PhysicsWorld::PhysicsToWorld(vec3 point) const {
  if (!m_terrainAccess) return point;
  const int mode = m_terrainAccess->GetPlacementMode();
  return mode == 0 || mode == 1 ? point + m_terrainAccess->GetPhysicsOrigin() : point;
}

bool PhysicsWorld::ContainsPoint(vec3 point) const {
  if (!m_bullet || !IsFinite(point)) return false;
  const vec3 p = WorldToPhysics(point);
  const btVector3& lo = m_bullet->boxMin;
  const btVector3& hi = m_bullet->boxMax;
  return p.x >= lo.x() && p.x <= hi.x() && p.y >= lo.y() && p.y <= hi.y() && p.z >= lo.z() &&
         p.z <= hi.z();
}

// The rigid flag must tell the object's real type, since the casts here and in RemoveObject are
// not checked.
void PhysicsWorld::AddObject(btCollisionObject* object, bool rigid) {
  if (!m_bullet) return;
  ++m_addedSinceOptimize;
  if (rigid)
    m_bullet->world->addRigidBody(static_cast<btRigidBody*>(object), kProxyGroup, kProxyMask);
  else m_bullet->world->addCollisionObject(object, kProxyGroup, kProxyMask);
  // Bullet sized the proxy without the engine's box extensions.
  UpdateSingleAabb(object, false);
}

void PhysicsWorld::RemoveObject(btCollisionObject* object, bool rigid) {
  // Done before the early return, so the queue keeps no pointer to an object that its owner may
  // delete next, even if it has no proxy.
  m_leftBounds.Remove(object);
  if (!m_bullet || !object->getBroadphaseHandle()) return;
  if (rigid) m_bullet->world->removeRigidBody(static_cast<btRigidBody*>(object));
  else m_bullet->world->removeCollisionObject(object);
}

void PhysicsWorld::UpdateSingleAabb(btCollisionObject* object, bool force) {
  if (m_bullet) m_bullet->world->UpdateSingleAabb(object, force);
}

// Hands out the lowest free number from 13 to 2047, one bit each; group 45 is bit 13 of word 1. A
// result of 0 means that none was free. FreePairGroup ignores numbers out of range, 0 included, so
// a refused result can be passed back to it.
uint32_t PhysicsWorld::TakePairGroup() {
  for (uint32_t group = 13; group < 2048; ++group) {
    uint32_t& word = m_pairGroupsTaken[group / 32];
    const uint32_t bit = 1u << (group % 32);
    if (word & bit) continue;
    word |= bit;
    return group;
  }
  LOG_WARN(kLogCh_Phys, "no ignore-pair group is free: the pair is refused");
  return 0;
}

void PhysicsWorld::FreePairGroup(uint32_t group) {
  if (group < 13 || group >= 2048) return;
  m_pairGroupsTaken[group / 32] &= ~(1u << (group % 32));
}

void PhysicsWorld::ResetPairGroups() {
  for (uint32_t& word : m_pairGroupsTaken) word = 0;
  ResetProjectileGroups();
}

// Runs round the same range without marking anything in the bitmap: after 2047 comes 13 again, so
// a number returns after 2035 calls.
uint32_t PhysicsWorld::NextProjectileGroup() {
  const uint32_t group = m_nextProjectileGroup;
  m_nextProjectileGroup = group >= 2047 ? 13 : group + 1;
  return group;
}

void PhysicsWorld::HoldPairGroup(uint32_t group) {
  if (group < 13 || group >= 2048) return;
  m_pairGroupsTaken[group / 32] |= 1u << (group % 32);
}

void PhysicsWorld::Step(float h) {
  if (!std::isfinite(h) || h <= 0.f) {
    LOG_WARN(kLogCh_Phys, "physics step of %g s refused", double(h));
    return;
  }
  // Both limits must be met: a fixed number of additions and at least an eighth of all objects.
  // Among 1000 objects, 124 additions give 992 and no rebuild, while 125 give 1000 and pass this
  // half of the test.
  if (m_bullet && m_addedSinceOptimize >= kOptimizeAfterAdds &&
      m_addedSinceOptimize * 8 >= uint32_t(m_bullet->world->getNumCollisionObjects())) {
    // Objects added one by one (a level's statics) leave the tree as their
    // order built it; rebuilt top-down once, rays and pair searches walk far
    // less of it. The same additions give the same tree on every peer.
    m_bullet->broadphase->optimize();
  }
  m_addedSinceOptimize = 0;
  m_stepping = true;
  // With one substep allowed, Bullet stores a shorter h until kFixedStep is reached and drops
  // whole fixed steps beyond the first. With nothing stored before, an h of 2.5 fixed steps moves
  // the world by one and leaves half a step stored. m_steps counts calls, not substeps.
  if (m_bullet) m_bullet->world->stepSimulation(h, 1, kFixedStep);
  m_stepping = false;
  ++m_steps;
  HandleLeftBounds();
  // Observers may leave (or join) while being told.
  InlineArray<PhysicsStepObserver*, 16> observers(kMem_PhysicsRuntime);
  observers.Append(m_observers.Data(), m_observers.Count());
  for (PhysicsStepObserver* observer : observers)
    if (m_observers.Find(observer) >= 0) observer->OnPhysicsStep();
}

void PhysicsWorld::HandleLeftBounds() {
  if (m_leftBounds.IsEmpty()) return;
  InlineArray<btCollisionObject*, 8> left(kMem_PhysicsRuntime);
  left.Append(m_leftBounds.Data(), m_leftBounds.Count());
  // Emptied before the handler runs, so anything queued meanwhile is kept for the next pass
  // instead of being cleared.
  m_leftBounds.Clear();
  for (btCollisionObject* object : left) {
    // A handler may take out objects still waiting their turn.
    if (!object->getBroadphaseHandle()) continue;
    if (m_boundsHandler) m_boundsHandler->OnObjectLeftBounds(*this, btRigidBody::upcast(object));
  }
}

// Takes over the shape: a refusal deletes it, and on success the PhysicsBody does so at its end.
// The caller must not use the shape after a null result.
PhysicsBody* PhysicsWorld::CreateBody(btCollisionShape* shape, float mass,
                                      const Transform& placement, uint32_t filter, int32_t owner) {
  if (!shape) return nullptr;
  if (!IsFinite(placement) || !std::isfinite(mass) || mass < 0.f) {
    LOG_WARN(kLogCh_Phys, "body of entity %d refused: non-finite placement or bad mass %g", owner,
             double(mass));
    delete shape;
    return nullptr;
  }
  if (!m_bullet) {
    delete shape;
    return nullptr;
  }
  btVector3 inertia(0, 0, 0);
  // A mass of 0 makes a static body, for which Bullet expects zero inertia.
  if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
  info.m_startWorldTransform = ToBt(placement);
  PhysicsBody* body = new (kMem_PhysicsRuntime) PhysicsBody();
  body->m_world = this;
  body->m_shape = shape;
  body->m_dynamic = mass > 0.f;
  body->m_record.filter = filter;
  body->m_record.owner = owner;
  body->m_body = new btRigidBody(info);
  // Set before the body enters the world: adding it updates its box, and a box outside the world
  // is reported to LeftBoundsQueue, which reads the record through this pointer.
  body->m_body->setUserPointer(&body->m_record);
  AddObject(body->m_body, true);
  m_bodies.Add(body);
  return body;
}

void PhysicsWorld::DestroyBody(PhysicsBody* body) {
  if (!body) return;
  const int at = m_bodies.Find(body);
  if (at >= 0) m_bodies.RemoveAt(uint32_t(at));
  // The Bullet world must let go of the body before the delete frees it.
  RemoveObject(body->m_body, true);
  delete body;
}

// ---------------------------------------------------------------------------

void PhysicsWorld::ConvertRayHit(const RayHit& hit, vec3 start, vec3 end, PhysicsHit& out) const {
  const float f = hit.fraction;
  out.fraction = f;
  // Blended between the game end points, so no shift back from physics coordinates is needed: from
  // y 10 to y 2 at 0.25 gives 8.
  out.point = start * (1.f - f) + end * f;
  out.normal = FromBt(hit.normal);
  out.direction = end - start;
  // Bits 16 to 23 hold the surface type: 0x00050000 gives 5. It serves only as the default for
  // GetHitSurface, which also takes out.point, so the point must be set first.
  out.surfaceType =
      GetHitSurface(this, hit.object, int32_t((hit.surfaceWord >> 16) & 0xffu), out.point);
  out.entity = hit.entity;
  const ObjectRecord* r = RecordOf(hit.object);
  // The owner's id wins; the object's own is used when that is -1, and without a record the answer
  // is -1.
  out.objectId = !r ? -1 : r->ownerLevelObjectId != -1 ? r->ownerLevelObjectId : r->levelObjectId;
}

void PhysicsWorld::ConvertLinearHit(const LinearHit& hit, PhysicsHit& out) const {
  out.fraction = hit.fraction;
  out.point = PhysicsToWorld(FromBt(hit.point));
  out.normal = FromBt(hit.normal);
  out.direction = out.normal;
  out.surfaceType =
      GetHitSurface(this, hit.object, int32_t((hit.surfaceWord >> 16) & 0xffu), out.point);
  out.entity = hit.entity;
  const ObjectRecord* r = RecordOf(hit.object);
  out.objectId = !r ? -1 : r->ownerLevelObjectId != -1 ? r->ownerLevelObjectId : r->levelObjectId;
}

int PhysicsWorld::RayCast(uint32_t word, vec3 start, vec3 end, PhysicsHit* results, int n,
                          int32_t ignoredEntity, int32_t ignoredId) {
  if (!IsFinite(start) || !IsFinite(end) || n < 0 || (n > 0 && !results)) {
    LOG_WARN(kLogCh_Phys, "ray cast refused: non-finite end points or a bad count %d", n);
    return 0;
  }
  if (!m_bullet) return 0;
  const btVector3 from = ToBt(WorldToPhysics(start)), to = ToBt(WorldToPhysics(end));
  const bool filtered = ignoredEntity >= 0 || ignoredId != -1;
  // The exclusion has to happen inside the collector: with one result wanted, an ignored object at
  // 0.2 would otherwise hide the wanted one at 0.6. A count of 0 still casts, through CastAll, and
  // gives 0.
  if (n == 1) {
    if (filtered) {
      KQBulletUtils::FilteredClosestRayHitCollector collector(word, ignoredEntity, ignoredId);
      return CastClosest(from, to, collector, start, end, results);
    }
    KQBulletUtils::ClosestRayHitCollector collector(word);
    return CastClosest(from, to, collector, start, end, results);
  }
  if (filtered) {
    KQBulletUtils::FilteredAllRayHitCollector collector(word, ignoredEntity, ignoredId);
    return CastAll(from, to, collector, start, end, results, n);
  }
  KQBulletUtils::AllRayHitCollector collector(word);
  return CastAll(from, to, collector, start, end, results, n);
}

int PhysicsWorld::CastClosest(const btVector3& from, const btVector3& to,
                              RayHitCollector& collector, vec3 start, vec3 end,
                              PhysicsHit* results) const {
  m_bullet->world->rayTest(from, to, collector);
  if (collector.m_hits.IsEmpty()) return 0;
  ConvertRayHit(collector.m_hits[0], start, end, results[0]);
  return 1;
}

int PhysicsWorld::CastAll(const btVector3& from, const btVector3& to,
                          KQBulletUtils::AllRayHitCollector& collector, vec3 start, vec3 end,
                          PhysicsHit* results, int n) const {
  m_bullet->world->rayTest(from, to, collector);
  // Sorting comes before the cut to n, so hits at 0.7, 0.2 and 0.5 with n of 2 give 0.2 and 0.5.
  collector.SortHits();
  const int count = int(collector.m_hits.Count()) < n ? int(collector.m_hits.Count()) : n;
  for (int i = 0; i < count; ++i)
    ConvertRayHit(collector.m_hits[uint32_t(i)], start, end, results[i]);
  return count;
}

// Adds to out without clearing it. Records the caller left there also take part in the removal of
// repeats, and the result counts the whole array.
int PhysicsWorld::QueryRegion(btCollisionShape* shape, vec3 position, quat rotation,
                              Array<EntityInfo>& out, uint32_t word) {
  if (!shape || !IsFinite(position) || !IsFiniteQuat(rotation)) {
    LOG_WARN(kLogCh_Phys, "region query refused: no shape or a non-finite placement");
    return int(out.Count());
  }
  if (!m_bullet) return int(out.Count());
  btCollisionObject probe;
  probe.setCollisionShape(shape);
  probe.setWorldTransform(btTransform(ToBt(rotation), ToBt(WorldToPhysics(position))));
  QueryRegionResultCallback collector(&probe, word, out);
  m_bullet->world->contactTest(&probe, collector);
  KeepFirstOfEachEntity(out);
  return int(out.Count());
}

namespace {

// The first object through the filter that touches the probe.
class TouchSearch : public btBroadphaseAabbCallback {
 public:
  TouchSearch(btCollisionWorld* world, btCollisionObject* probe, uint32_t word)
      : m_world(world), m_probe(probe), m_contacts(probe, word, m_foundContacts) {}
  bool process(const btBroadphaseProxy* proxy) override {
    // Keeps later proxies cheap if the traversal goes on after a false return.
    if (m_found) return false;
    Test(static_cast<btCollisionObject*>(proxy->m_clientObject));
    return !m_found;
  }
  void Test(btCollisionObject* other) {
    // contactPairTest does not ask the callback's filter, so it is asked here. That needs the
    // proxy, and an object without one is not in the world.
    if (!other->getBroadphaseHandle() || !m_contacts.needsCollision(other->getBroadphaseHandle()))
      return;
    const btCollisionShape* shape = other->getCollisionShape();
    if (shape->isConvex()) {
      // Touching is the margins' distance or less between the cores, as
      // Bullet's contact test measures it; inside needs no depth.
      const auto* a = static_cast<const btConvexShape*>(m_probe->getCollisionShape());
      const auto* b = static_cast<const btConvexShape*>(shape);
      btGjkEpaSolver2::sResults result;
      const btTransform& ta = m_probe->getWorldTransform();
      const btTransform& tb = other->getWorldTransform();
      // Distance works on the shapes without their margins; a sphere's margin is its radius and
      // its core a point. Spheres of radius 1 and 0.5 with centres 1.4 apart touch, because 1.4 is
      // not more than 1.5.
      if (btGjkEpaSolver2::Distance(a, ta, b, tb, tb.getOrigin() - ta.getOrigin(), result)) {
        m_found = result.distance <= a->getMargin() + b->getMargin();
        return;
      }
      if (result.status == btGjkEpaSolver2::sResults::Penetrating) {
        m_found = true;
        return;
      }
    }
    // Reached by shapes that are not convex, and by a convex pair for which the solver gave no
    // clear answer.
    m_world->contactPairTest(m_probe, other, m_contacts);
    m_found = !m_foundContacts.IsEmpty();
  }
  bool Found() const { return m_found; }

 private:
  btCollisionWorld* m_world;
  btCollisionObject* m_probe;
  // Declared ahead of m_contacts, which is built with a reference to it.
  InlineArray<EntityInfo, 4> m_foundContacts{kMem_PhysicsRuntime};
  QueryRegionResultCallback m_contacts;
  bool m_found = false;
};

}  // namespace

bool PhysicsWorld::Touches(btConvexShape* shape, vec3 position, quat rotation, uint32_t word,
                           const btCollisionObject* likely) {
  if (!shape || !IsFinite(position) || !IsFiniteQuat(rotation)) {
    LOG_WARN(kLogCh_Phys, "touch query refused: no shape or a non-finite placement");
    return false;
  }
  if (!m_bullet) return false;
  btCollisionObject probe;
  probe.setCollisionShape(shape);
  probe.setWorldTransform(btTransform(ToBt(rotation), ToBt(WorldToPhysics(position))));
  btVector3 low, high;
  shape->getAabb(probe.getWorldTransform(), low, high);
  TouchSearch search(m_bullet->world, &probe, word);
  // A hint that saves the tree walk when this object touches. A miss proves nothing about other
  // objects, so the full search follows.
  if (likely) {
    // Only its box decides whether the tree would have offered it.
    const btBroadphaseProxy* proxy = likely->getBroadphaseHandle();
    if (proxy && TestAabbAgainstAabb2(low, high, proxy->m_aabbMin, proxy->m_aabbMax))
      search.Test(const_cast<btCollisionObject*>(likely));
    if (search.Found()) return true;
  }
  m_bullet->broadphase->aabbTest(low, high, search);
  return search.Found();
}

int PhysicsWorld::QuerySphere(Array<EntityInfo>& out, vec3 centre, float radius, uint32_t word) {
  if (!IsFinite(centre) || !std::isfinite(radius) || !(radius > 0.f)) {
    LOG_WARN(kLogCh_Phys, "sphere query refused: non-finite centre or bad radius %g",
             double(radius));
    return int(out.Count());
  }
  btSphereShape sphere(radius);
  return QueryRegion(&sphere, centre, quat{0.f, 0.f, 0.f, 1.f}, out, word);
}

namespace {

bool SweepInputOk(const btConvexShape* shape, vec3 a, quat ra, vec3 b, quat rb) {
  if (shape && IsFinite(a) && IsFinite(b) && IsFiniteQuat(ra) && IsFiniteQuat(rb)) return true;
  LOG_WARN(kLogCh_Phys, "linear cast refused: no shape or a non-finite placement");
  return false;
}

}  // namespace

bool PhysicsWorld::LinearCast(uint32_t word, btConvexShape* shape, vec3 startPosition,
                              quat startRotation, vec3 endPosition, quat endRotation,
                              PhysicsHit* out, const btCollisionObject** object) {
  if (!SweepInputOk(shape, startPosition, startRotation, endPosition, endRotation) || !m_bullet)
    return false;
  KQBulletUtils::ClosestLinearHitCollector collector(word);
  m_bullet->world->convexSweepTest(
      shape, btTransform(ToBt(startRotation), ToBt(WorldToPhysics(startPosition))),
      btTransform(ToBt(endRotation), ToBt(WorldToPhysics(endPosition))), collector, 0.f);
  // The fraction starts at 1, so a contact only at the very end of the path is no hit. On false
  // neither out nor object is written.
  if (!(collector.m_closestHitFraction < 1.f) || collector.m_hits.IsEmpty()) return false;
  if (out) ConvertLinearHit(collector.m_hits[0], *out);
  if (object) *object = collector.m_hits[0].object;
  return true;
}

int PhysicsWorld::LinearCastAll(uint32_t word, btConvexShape* shape, vec3 startPosition,
                                quat startRotation, vec3 endPosition, quat endRotation,
                                Array<PhysicsHit>& out) {
  KQBulletUtils::AllLinearHitCollector collector(word);
  return LinearCastWithCollector(shape, startPosition, startRotation, endPosition, endRotation,
                                 collector, out);
}

int PhysicsWorld::LinearCastWithCollector(btConvexShape* shape, vec3 startPosition,
                                          quat startRotation, vec3 endPosition, quat endRotation,
                                          KQBulletUtils::AllLinearHitCollector& collector,
                                          Array<PhysicsHit>& out) {
  // Cleared ahead of the checks, so a refused sweep also leaves an empty array; QueryRegion, by
  // contrast, appends.
  out.Clear();
  if (!SweepInputOk(shape, startPosition, startRotation, endPosition, endRotation) || !m_bullet)
    return 0;
  m_bullet->world->convexSweepTest(
      shape, btTransform(ToBt(startRotation), ToBt(WorldToPhysics(startPosition))),
      btTransform(ToBt(endRotation), ToBt(WorldToPhysics(endPosition))), collector, 0.f);
  collector.SortHits();
  out.Resize(collector.m_hits.Count());
  for (uint32_t i = 0; i < collector.m_hits.Count(); ++i)
    ConvertLinearHit(collector.m_hits[i], out[i]);
  return int(out.Count());
}

// Has three outcomes: false when the terrain cannot answer; true with hasTile set and the height;
// true without a tile and a height of 0. GetGroundHeight uses that 0 as the lower end of its
// downward ray.
bool PhysicsWorld::TerrainHeight(vec3 point, float* height, bool* hasTile) const {
  *height = 0.f;
  *hasTile = false;
  if (m_terrainAccess) {
    const TerrainAccess::Answer answer = m_terrainAccess->GetTerrainHeight(point, height);
    if (answer == TerrainAccess::Answer::kCannotAnswer) return false;
    *hasTile = answer == TerrainAccess::Answer::kAnswered;
    if (!*hasTile) *height = 0.f;
    return true;
  }
  // The stand-in ground counts as a tile wherever it answers.
  if (m_terrain && m_terrain(point, height)) *hasTile = true;
  else *height = 0.f;
  return true;
}

bool PhysicsWorld::GetGroundHeight(vec3 point, float* height, bool terrainOnly, int32_t ignoredId) {
  if (!IsFinite(point)) {
    LOG_WARN(kLogCh_Phys, "ground height under a non-finite point refused");
    *height = 0.f;
    return false;
  }
  float terrain = 0.f;
  bool hasTile = false;
  if (!TerrainHeight(point, &terrain, &hasTile)) {
    *height = point.y;
    return false;
  }
  // The ray looks for statics between the point and the terrain. At y 5 without a tile it runs
  // from 5.15 to 0, and a hit is the ground; with none, the point's own height and false come
  // back. At y 2 under a terrain height of 3 no ray is cast and 3 is returned.
  if (terrain < point.y - 0.001f && !terrainOnly && m_bullet) {
    PhysicsHit hit;
    // The start is lifted so that a surface up to 0.15 above the point can still be found.
    if (RayCast(kQUERY_Static, vec3{point.x, point.y + 0.15f, point.z},
                vec3{point.x, terrain, point.z}, &hit, 1, -1, ignoredId) == 1) {
      *height = hit.point.y;
      return true;
    }
  }
  *height = hasTile ? terrain : point.y;
  return hasTile;
}

bool PhysicsWorld::GetGroundHeightAndNormal(vec3 point, vec3* normal, float* height) {
  if (!IsFinite(point)) {
    LOG_WARN(kLogCh_Phys, "ground normal under a non-finite point refused");
    *height = 0.f;
    *normal = vec3{0.f, 1.f, 0.f};
    return false;
  }
  float terrain = 0.f;
  vec3 terrainNormal = *normal;
  bool hasTile = false;
  if (m_terrainAccess) {
    const TerrainAccess::Answer answer =
        m_terrainAccess->GetTerrainHeightAndNormal(point, &terrain, &terrainNormal);
    if (answer == TerrainAccess::Answer::kCannotAnswer) {
      *height = point.y;
      *normal = vec3{0.f, 1.f, 0.f};
      return false;
    }
    hasTile = answer == TerrainAccess::Answer::kAnswered;
    if (!hasTile) terrain = 0.f, terrainNormal = *normal;
  } else if (m_terrain && m_terrain(point, &terrain)) {
    hasTile = true;
    terrainNormal = vec3{0.f, 1.f, 0.f};
  } else {
    terrain = 0.f;
  }
  if (terrain < point.y && m_bullet) {
    PhysicsHit hit;
    if (RayCast(kQUERY_Static, vec3{point.x, point.y + 0.01f, point.z},
                vec3{point.x, terrain, point.z}, &hit, 1) == 1) {
      *height = hit.point.y;
      *normal = hit.normal;
      return true;
    }
  }
  // Unlike GetGroundHeight, this leaves height and normal as the caller set them.
  if (!hasTile) return false;
  *height = terrain;
  *normal = terrainNormal;
  return true;
}

vec3 PhysicsWorld::GetGroundPosition(vec3 point, bool terrainOnly) {
  float height = point.y;
  // The result flag is not needed: on failure the height written is the point's own, or 0 for a
  // non-finite point.
  GetGroundHeight(point, &height, terrainOnly, -1);
  return vec3{point.x, height, point.z};
}

int PhysicsWorld::GetSurfaceTypeAt(vec3 point) const {
  if (!IsFinite(point)) {
    LOG_WARN(kLogCh_Phys, "surface type at a non-finite point refused");
    return kPMT_Dirt;
  }
  return m_terrainAccess ? m_terrainAccess->GetSurfaceTypeAt(point) : int(kPMT_Dirt);
}

}  // namespace physics
