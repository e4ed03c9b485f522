#include "physics/PhysicsWorld.h"

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"

namespace physics {
namespace {

btVector3 ToBt(vec3 v) { return btVector3(v.x, v.y, v.z); }
vec3 FromBt(const btVector3& v) { return vec3{v.x(), v.y(), v.z()}; }
btTransform ToBt(const Transform& t) {
  return btTransform(btQuaternion(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w),
                     ToBt(t.position));
}

const ObjectRecord* RecordOf(const btCollisionObject* object) {
  return object ? static_cast<const ObjectRecord*>(object->getUserPointer()) : nullptr;
}

// A region sees candidates of any word: its own filter is applied when it is
// asked, so a changed filter needs no new pairs. Two regions never pair.
class EngineOverlapFilter : public btOverlapFilterCallback {
 public:
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    const ObjectRecord* a = RecordOf(static_cast<btCollisionObject*>(p0->m_clientObject));
    const ObjectRecord* b = RecordOf(static_cast<btCollisionObject*>(p1->m_clientObject));
    if (!a || !b) return false;
    const bool regionA = a->flags & kObject_Region, regionB = b->flags & kObject_Region;
    if (regionA && regionB) return false;
    if (regionA || regionB) return true;
    return CheckCollisionFilter(a->filter, b->filter);
  }
};

// True once a contact at distance 0 or less is reported: a closest-points
// algorithm also reports near misses, which are no overlap.
struct TouchCheck : btCollisionWorld::ContactResultCallback {
  bool touching = false;
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    if (point.getDistance() <= btScalar(0)) touching = true;
    return 0;
  }
};

// Owners of objects touching a query object, through the engine's filter.
struct QueryCollector : btCollisionWorld::ContactResultCallback {
  QueryCollector(const btCollisionObject* self, uint32_t word, Array<int32_t>& out)
      : m_self(self), m_word(word), m_out(out) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const ObjectRecord* r = RecordOf(static_cast<btCollisionObject*>(proxy->m_clientObject));
    if (!r || r->owner < 0 || (r->flags & kObject_Region)) return false;
    return CheckCollisionFilter(r->filter, m_word);
  }
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    if (point.getDistance() > btScalar(0)) return 0;
    const btCollisionObject* other =
        a->getCollisionObject() == m_self ? b->getCollisionObject() : a->getCollisionObject();
    if (const ObjectRecord* r = RecordOf(other)) m_out.Add(r->owner);
    return 0;
  }
  const btCollisionObject* m_self;
  uint32_t m_word;
  Array<int32_t>& m_out;
};

struct GroundRay : btCollisionWorld::ClosestRayResultCallback {
  GroundRay(const btVector3& from, const btVector3& to, uint32_t word)
      : ClosestRayResultCallback(from, to), m_word(word) {}
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    const ObjectRecord* r = RecordOf(static_cast<btCollisionObject*>(proxy->m_clientObject));
    if (!r || (r->flags & kObject_Region)) return false;
    return CheckCollisionFilter(r->filter, m_word);
  }
  uint32_t m_word;
};

// Sorted, each once: reports never follow Bullet's pair order.
void SortUnique(Array<int32_t>& owners, uint32_t from) {
  std::sort(owners.Data() + from, owners.Data() + owners.Count());
  uint32_t kept = from;
  for (uint32_t i = from; i < owners.Count(); ++i)
    if (i == from || owners[i] != owners[kept - 1]) owners[kept++] = owners[i];
  while (owners.Count() > kept) owners.RemoveAt(owners.Count() - 1);
}

}  // namespace

bool IsFinite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const Transform& t) {
  return IsFinite(t.position) && std::isfinite(t.rotation.x) && std::isfinite(t.rotation.y) &&
         std::isfinite(t.rotation.z) && std::isfinite(t.rotation.w);
}

// ---------------------------------------------------------------------------

PhysicsBody::~PhysicsBody() {
  delete m_body;
  delete m_shape;
}

bool PhysicsBody::SetPlacement(const Transform& placement) {
  if (!IsFinite(placement)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite placement refused", m_record.owner);
    return false;
  }
  m_body->setWorldTransform(ToBt(placement));
  m_body->setInterpolationWorldTransform(m_body->getWorldTransform());
  m_body->activate(true);
  return true;
}

Transform PhysicsBody::GetPlacement() const {
  const btTransform& t = m_body->getWorldTransform();
  const btQuaternion q = t.getRotation();
  return Transform{FromBt(t.getOrigin()), quat{q.x(), q.y(), q.z(), q.w()}};
}

vec3 PhysicsBody::GetLinearVelocity() const { return FromBt(m_body->getLinearVelocity()); }

bool PhysicsBody::ApplyImpulse(vec3 impulse) {
  if (!IsFinite(impulse)) {
    LOG_WARN(kLogCh_Phys, "body of entity %d: non-finite impulse refused", m_record.owner);
    return false;
  }
  if (!m_dynamic) return true;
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
  m_world->RemoveObject(m_body, true);
  m_world->AddObject(m_body, true);
}

// ---------------------------------------------------------------------------

RegionListener::RegionListener(uint32_t teamMode, uint32_t queryLayer, const Transform& placement,
                               btCollisionShape* shape, PhysicsWorld* world, uint32_t team,
                               bool allowOutsideBroadphase)
    : m_world(world), m_shape(shape) {
  m_record.filter = MakeRegionFilter(queryLayer, teamMode, team);
  m_record.flags = kObject_Region | (allowOutsideBroadphase ? kObject_OutsideBounds : 0u);
  m_ghost = new btPairCachingGhostObject();
  m_ghost->setCollisionShape(m_shape);
  m_ghost->setCollisionFlags(m_ghost->getCollisionFlags() |
                             btCollisionObject::CF_NO_CONTACT_RESPONSE);
  m_ghost->setUserPointer(&m_record);
  if (IsFinite(placement)) {
    m_ghost->setWorldTransform(ToBt(placement));
  } else {
    LOG_WARN(kLogCh_Phys, "region: non-finite placement refused, placed at the origin");
  }
  m_world->AddListener(this);
  SetEnabled(true);
}

RegionListener::~RegionListener() {
  SetEnabled(false);
  m_world->RemoveListener(this);
  delete m_ghost;
  delete m_shape;
}

void RegionListener::SetEnabled(bool enabled) {
  if (enabled == m_enabled) return;
  m_enabled = enabled;
  if (enabled) m_world->AddObject(m_ghost, false);
  else m_world->RemoveObject(m_ghost, false);
}

bool RegionListener::SetPlacement(const Transform& placement) {
  if (!IsFinite(placement)) {
    LOG_WARN(kLogCh_Phys, "region: non-finite placement refused");
    return false;
  }
  m_ghost->setWorldTransform(ToBt(placement));
  if (m_enabled) m_world->GetDynamicsWorld()->updateSingleAabb(m_ghost);
  return true;
}

void RegionListener::OnFilterChanged(uint32_t oldFilter, uint32_t newFilter) {
  if (oldFilter != newFilter) m_filterRefreshPending = true;
}

void RegionListener::GatherOverlappingOwners(Array<int32_t>& out) {
  out.Clear();
  m_filterRefreshPending = false;
  if (!m_enabled || !m_ghost) return;
  btCollisionWorld* world = m_world->GetDynamicsWorld();
  const int count = m_ghost->getNumOverlappingObjects();
  for (int i = 0; i < count; ++i) {
    btCollisionObject* other = m_ghost->getOverlappingObject(i);
    const ObjectRecord* r = RecordOf(other);
    if (!r || r->owner < 0 || (r->flags & kObject_Region)) continue;
    if (!CheckCollisionFilter(r->filter, m_record.filter)) continue;
    TouchCheck touch;
    world->contactPairTest(m_ghost, other, touch);
    if (touch.touching) out.Add(r->owner);
  }
  SortUnique(out, 0);
}

// ---------------------------------------------------------------------------

PhysicsWorld::PhysicsWorld() {
  m_configuration = new btDefaultCollisionConfiguration();
  m_dispatcher = new btCollisionDispatcher(m_configuration);
  m_broadphase = new btDbvtBroadphase();
  m_solver = new btSequentialImpulseConstraintSolver();
  m_world = new btDiscreteDynamicsWorld(m_dispatcher, m_broadphase, m_solver, m_configuration);
  m_world->setGravity(btVector3(0.f, -9.81f, 0.f));
  m_ghostCallback = new btGhostPairCallback();
  m_broadphase->getOverlappingPairCache()->setInternalGhostPairCallback(m_ghostCallback);
  m_filterCallback = new EngineOverlapFilter();
  m_broadphase->getOverlappingPairCache()->setOverlapFilterCallback(m_filterCallback);
}

PhysicsWorld::~PhysicsWorld() {
  // Bodies and regions belong to their components, which go first; whatever is
  // left is taken out so that the world never points at freed objects.
  for (uint32_t i = m_bodies.Count(); i-- > 0;) DestroyBody(m_bodies[i]);
  for (int i = m_world->getNumCollisionObjects(); i-- > 0;)
    m_world->removeCollisionObject(m_world->getCollisionObjectArray()[i]);
  delete m_world;
  delete m_solver;
  delete m_broadphase;
  delete m_dispatcher;
  delete m_configuration;
  delete m_ghostCallback;
  delete m_filterCallback;
}

void PhysicsWorld::AddObject(btCollisionObject* object, bool rigid) {
  const int group = btBroadphaseProxy::DefaultFilter, mask = btBroadphaseProxy::AllFilter;
  if (rigid) m_world->addRigidBody(static_cast<btRigidBody*>(object), group, mask);
  else m_world->addCollisionObject(object, group, mask);
}

void PhysicsWorld::RemoveObject(btCollisionObject* object, bool rigid) {
  if (rigid) m_world->removeRigidBody(static_cast<btRigidBody*>(object));
  else m_world->removeCollisionObject(object);
}

void PhysicsWorld::Step(float h) {
  if (!std::isfinite(h) || h <= 0.f) {
    LOG_WARN(kLogCh_Phys, "physics step of %g s refused", double(h));
    return;
  }
  // Listeners may leave (or join) while being told.
  InlineArray<PhysicsListener*, 16> listeners(kMem_PhysicsRuntime);
  listeners.Append(m_listeners.Data(), m_listeners.Count());
  for (PhysicsListener* listener : listeners)
    if (m_listeners.Find(listener) >= 0) listener->OnBeforePhysicsStep();
  // No substeps and no interpolation: one step of exactly h.
  m_world->stepSimulation(h, 0, h);
  ++m_steps;
  CheckBounds();
  listeners.Clear();
  listeners.Append(m_listeners.Data(), m_listeners.Count());
  for (PhysicsListener* listener : listeners)
    if (m_listeners.Find(listener) >= 0) listener->OnPhysicsStep();
}

void PhysicsWorld::CheckBounds() {
  for (PhysicsBody* body : m_bodies) {
    if (!body->m_dynamic ||
        (body->m_record.flags & (kObject_OutsideBounds | kObject_OutOfBoundsFrozen)))
      continue;
    const btVector3& p = body->m_body->getWorldTransform().getOrigin();
    if (std::fabs(p.x()) <= kBoundsExtent && std::fabs(p.y()) <= kBoundsExtent &&
        std::fabs(p.z()) <= kBoundsExtent)
      continue;
    LOG_WARN(kLogCh_Phys, "body of entity %d left the world's bounds at (%g, %g, %g): stopped",
             body->m_record.owner, double(p.x()), double(p.y()), double(p.z()));
    body->m_record.flags |= kObject_OutOfBoundsFrozen;
    body->m_body->setLinearVelocity(btVector3(0, 0, 0));
    body->m_body->setAngularVelocity(btVector3(0, 0, 0));
    body->m_body->forceActivationState(DISABLE_SIMULATION);
  }
}

PhysicsBody* PhysicsWorld::CreateBody(btCollisionShape* shape, float mass,
                                      const Transform& placement, uint32_t filter, int32_t owner) {
  if (!shape) return nullptr;
  if (!IsFinite(placement) || !std::isfinite(mass) || mass < 0.f) {
    LOG_WARN(kLogCh_Phys, "body of entity %d refused: non-finite placement or bad mass %g", owner,
             double(mass));
    delete shape;
    return nullptr;
  }
  btVector3 inertia(0, 0, 0);
  if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
  btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
  info.m_startWorldTransform = ToBt(placement);
  PhysicsBody* body = new (kMem_PhysicsRuntime) PhysicsBody();
  body->m_world = this;
  body->m_shape = shape;
  body->m_dynamic = mass > 0.f;
  body->m_record = ObjectRecord{filter, 0u, owner};
  body->m_body = new btRigidBody(info);
  body->m_body->setUserPointer(&body->m_record);
  AddObject(body->m_body, true);
  m_bodies.Add(body);
  return body;
}

void PhysicsWorld::DestroyBody(PhysicsBody* body) {
  if (!body) return;
  const int at = m_bodies.Find(body);
  if (at >= 0) m_bodies.RemoveAt(uint32_t(at));
  RemoveObject(body->m_body, true);
  delete body;
}

int PhysicsWorld::QueryRegion(uint32_t mask, const Transform& placement, btCollisionShape* shape,
                              Array<int32_t>& out) {
  if (!shape || !IsFinite(placement)) {
    if (shape) LOG_WARN(kLogCh_Phys, "region query with a non-finite placement refused");
    return 0;
  }
  const uint32_t from = out.Count();
  btCollisionObject probe;
  probe.setCollisionShape(shape);
  probe.setWorldTransform(ToBt(placement));
  QueryCollector collector(&probe, mask, out);
  m_world->contactTest(&probe, collector);
  SortUnique(out, from);
  return int(out.Count() - from);
}

int PhysicsWorld::QuerySphere(uint32_t mask, vec3 centre, float radius, Array<int32_t>& out) {
  if (!IsFinite(centre) || !std::isfinite(radius) || radius < 0.f) {
    LOG_WARN(kLogCh_Phys, "sphere query refused: non-finite centre or bad radius %g",
             double(radius));
    return 0;
  }
  btSphereShape sphere(radius);
  return QueryRegion(mask, Transform{centre, quat{0.f, 0.f, 0.f, 1.f}}, &sphere, out);
}

bool PhysicsWorld::GetGroundHeight(vec3 point, float* height, bool terrainOnly, uint32_t mask) {
  float terrain = 0.f;
  if (!IsFinite(point)) {
    LOG_WARN(kLogCh_Phys, "ground height under a non-finite point refused");
    *height = point.y;
    return false;
  }
  if (!m_terrain || !m_terrain(point, &terrain)) {
    *height = point.y;
    return false;
  }
  if (!terrainOnly && terrain < point.y - 0.001f) {
    const btVector3 from(point.x, point.y + 0.15f, point.z);
    const btVector3 to(point.x, terrain, point.z);
    GroundRay ray(from, to, mask);
    m_world->rayTest(from, to, ray);
    // Straight down, the closest hit is the highest.
    if (ray.hasHit()) {
      *height = ray.m_hitPointWorld.y();
      return true;
    }
  }
  *height = terrain;
  return true;
}

}  // namespace physics
