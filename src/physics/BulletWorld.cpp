/*
 * Builds and tears down a Bullet world and puts the engine's rules into the stages of its step.
 * UpdateSingleAabb grows an object's box and hands it to the broadphase, the overlap filter
 * decides which overlapping boxes become pairs, and the dispatcher's near callback decides which
 * pairs reach Bullet's narrow phase. Box update, filter and dispatcher all read the ObjectRecord
 * behind Bullet's user pointer. Pairs already cached are not filtered again by themselves, so a
 * changed filter word needs RemoveRejectedProxyPairs.
 */
#include "physics/BulletWorld.h"

#include <algorithm>

#include "core/Log.h"
#include "physics/CollisionFilter.h"

namespace physics {

// ---------------------------------------------------------------------------

bool KQbtOverlapFilterCallback::needBroadphaseCollision(btBroadphaseProxy* p0,
                                                        btBroadphaseProxy* p1) const {
  const ObjectRecord* a = RecordOf(static_cast<btCollisionObject*>(p0->m_clientObject));
  const ObjectRecord* b = RecordOf(static_cast<btCollisionObject*>(p1->m_clientObject));
  // An object without a record falls back to Bullet's group and mask bits, where each side must
  // accept the other.
  if (!a || !b)
    return (p0->m_collisionFilterGroup & p1->m_collisionFilterMask) &&
           (p1->m_collisionFilterGroup & p0->m_collisionFilterMask);
  const bool regionA = a->flags & kObject_Region, regionB = b->flags & kObject_Region;
  if (regionA && regionB) return false;
  // One region is enough to accept the pair; neither filter word is read here.
  if (regionA || regionB) return true;
  return CheckCollisionFilterEitherOrder(a->filter, b->filter);
}

// The filter holds no state, so the world's cache and the ghosts' own caches share this one
// object, and DestroyBulletWorld leaves it alone.
KQbtOverlapFilterCallback* KQbtOverlapFilterCallback::Instance() {
  static KQbtOverlapFilterCallback instance;
  return &instance;
}

void InstallGhostFilter(btPairCachingGhostObject* ghost) {
  ghost->getOverlappingPairCache()->setOverlapFilterCallback(KQbtOverlapFilterCallback::Instance());
}

// ---------------------------------------------------------------------------

btBoundedDbvtBroadphase::btBoundedDbvtBroadphase(const btVector3& minimum, const btVector3& maximum)
    : m_boxMin(minimum), m_boxMax(maximum) {}

// Limits are inclusive: in a box of ±50, a side lying exactly at 50 is still inside.
bool btBoundedDbvtBroadphase::IsInside(const btVector3& aabbMin, const btVector3& aabbMax) const {
  // Written so that a NaN on any axis counts as outside.
  return aabbMin.x() >= m_boxMin.x() && aabbMax.x() <= m_boxMax.x() &&
         aabbMin.z() >= m_boxMin.z() && aabbMax.z() <= m_boxMax.z() &&
         aabbMin.y() >= m_boxMin.y() && aabbMax.y() <= m_boxMax.y();
}

void btBoundedDbvtBroadphase::setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin,
                                      const btVector3& aabbMax, btDispatcher* dispatcher) {
  // The tree takes the new box first, so the callback finds the proxy already updated.
  btDbvtBroadphase::setAabb(proxy, aabbMin, aabbMax, dispatcher);
  if (m_callback && !IsInside(aabbMin, aabbMax)) m_callback->OnProxyLeftBounds(proxy);
}

void btBoundedDbvtBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher) {
  const int resting = m_sets[1].m_leaves;
  btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
  // Proxies that stopped moving are inserted into the resting tree one at a
  // time, in the order they stopped; a level's statics settling together
  // leave a tree as deep as a list (every ray and sweep walks it), which
  // Bullet's few incremental passes a step take a long time to mend. The
  // rebuild depends only on the tree's contents and history, alike on every
  // peer.
  m_settledSinceRebuild += std::max(0, m_sets[1].m_leaves - resting);
  // Both limits must be met: at least 64 settled, and at least an eighth of the resting tree. With
  // 70 settled, a tree of 560 leaves is rebuilt (70 * 8 = 560), while one of 600 waits for 75.
  // This keeps the cost of rebuilding a large tree in proportion to what was added.
  if (m_settledSinceRebuild >= kRebuildAfterSettled &&
      m_settledSinceRebuild * 8 >= m_sets[1].m_leaves) {
    // Only inner nodes are made anew; the leaves survive, so the proxies' pointers to them stay
    // valid.
    m_sets[1].optimizeTopDown();
    m_settledSinceRebuild = 0;
  }
}

void btBoundedDbvtBroadphase::getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const {
  aabbMin = m_boxMin;
  aabbMax = m_boxMax;
}

namespace {

// Every node moves by the same offset, so parents still enclose their children and no refit is
// needed. A leaf's proxy holds its own copy of the box, which must move too or later overlap tests
// would use the old place.
void ShiftNodes(btDbvtNode* node, const btVector3& offset) {
  if (!node) return;
  node->volume.tMins() += offset;
  node->volume.tMaxs() += offset;
  if (node->isleaf()) {
    btBroadphaseProxy* proxy = static_cast<btBroadphaseProxy*>(node->data);
    proxy->m_aabbMin += offset;
    proxy->m_aabbMax += offset;
    return;
  }
  ShiftNodes(node->childs[0], offset);
  ShiftNodes(node->childs[1], offset);
}

// A parent's volume encloses its children, so a node wholly inside the box clears its whole
// subtree at once; otherwise the walk goes down to the leaves to find which ones are out.
void GatherOutside(const btBoundedDbvtBroadphase& broadphase, const btDbvtNode* node,
                   btAlignedObjectArray<btCollisionObject*>& outside) {
  if (!node || broadphase.IsInside(node->volume.Mins(), node->volume.Maxs())) return;
  if (node->isleaf()) {
    const btBroadphaseProxy* proxy = static_cast<const btBroadphaseProxy*>(node->data);
    outside.push_back(static_cast<btCollisionObject*>(proxy->m_clientObject));
    return;
  }
  GatherOutside(broadphase, node->childs[0], outside);
  GatherOutside(broadphase, node->childs[1], outside);
}

}  // namespace

// Moves only the broadphase's boxes; no object's world transform is written here. Cached pairs
// stay valid because all boxes keep their relative positions.
void btBoundedDbvtBroadphase::ShiftOrigin(const btVector3& offset, btVector3& applied,
                                          btAlignedObjectArray<btCollisionObject*>& outside) {
  for (btDbvt& set : m_sets) ShiftNodes(set.m_root, offset);
  applied = offset;
  GatherOutside(outside);
}

void btBoundedDbvtBroadphase::GatherOutside(
    btAlignedObjectArray<btCollisionObject*>& outside) const {
  for (const btDbvt& set : m_sets) physics::GatherOutside(*this, set.m_root, outside);
}

// ---------------------------------------------------------------------------

namespace {

// The downcast holds because only KQCollisionDispatcher's constructor installs this callback.
// Returning early runs no algorithm but leaves the pair in the cache, so it is asked again at the
// next dispatch.
void EngineNearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                        const btDispatcherInfo& info) {
  const auto& engine = static_cast<const KQCollisionDispatcher&>(dispatcher);
  if (!engine.PassesEngineRules(static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject),
                                static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject)))
    return;
  btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
}

}  // namespace

KQCollisionDispatcher::KQCollisionDispatcher(btCollisionConfiguration* configuration)
    : btCollisionDispatcher(configuration) {
  setNearCallback(&EngineNearCallback);
}

bool KQCollisionDispatcher::PassesEngineRules(const btCollisionObject* a,
                                              const btCollisionObject* b) const {
  const ObjectRecord* ra = RecordOf(a);
  const ObjectRecord* rb = RecordOf(b);
  // Tested before the switch below, so never-dispatched objects stay out even when contacts
  // without response are on.
  if ((ra && (ra->flags & kObject_NeverDispatched)) ||
      (rb && (rb->flags & kObject_NeverDispatched)))
    return false;
  if (m_contactsWithoutResponse) return true;
  const int fa = a->getCollisionFlags(), fb = b->getCollisionFlags();
  const bool silentA = fa & btCollisionObject::CF_NO_CONTACT_RESPONSE;
  const bool silentB = fb & btCollisionObject::CF_NO_CONTACT_RESPONSE;
  // An object without response still gets contacts against a dynamic or kinematic one that
  // responds; against a static one or another silent one, the pair is refused.
  if (silentA && silentB) return false;
  if (silentA && (fb & btCollisionObject::CF_STATIC_OBJECT)) return false;
  if (silentB && (fa & btCollisionObject::CF_STATIC_OBJECT)) return false;
  return true;
}

// ---------------------------------------------------------------------------

KQDynamicsWorld::KQDynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                 btConstraintSolver* solver,
                                 btCollisionConfiguration* configuration)
    : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration) {}

// With forcing off, as CreateBulletWorld sets it, a sleeping or static object that is moved by
// hand keeps its old box until UpdateSingleAabb is called for it.
void KQDynamicsWorld::updateAabbs() {
  for (int i = 0; i < m_collisionObjects.size(); ++i) {
    btCollisionObject* object = m_collisionObjects[i];
    if (m_forceUpdateAllAabbs || object->isActive()) UpdateSingleAabb(object, false);
  }
}

void KQDynamicsWorld::UpdateSingleAabb(btCollisionObject* object, bool force) {
  btBroadphaseProxy* proxy = object->getBroadphaseHandle();
  if (!proxy) return;
  btVector3 minimum, maximum;
  object->getCollisionShape()->getAabb(object->getWorldTransform(), minimum, maximum);
  const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold,
                            gContactBreakingThreshold);
  minimum -= threshold;
  maximum += threshold;
  // For example, margin 0.5, down 1 and up 2 turn a height range of 0 to 2 into -1.5 to 4.5,
  // before the contact threshold; the sides grow by 0.5 only.
  if (const ObjectRecord* record = RecordOf(object)) {
    const float m = record->aabbMargin;
    minimum -= btVector3(m, m + record->aabbExtendDown, m);
    maximum += btVector3(m, m + record->aabbExtendUp, m);
  }
  // The limit is a squared diagonal, so a box about a million units across fails. The negated
  // comparison makes a NaN fail as well. The broadphase is then not called and keeps the last box
  // it was given.
  if (!object->isStaticObject() && !((maximum - minimum).length2() < btScalar(1e12))) {
    // Bullet's own answer to a runaway body: it leaves the simulation.
    const int state = object->getActivationState();
    if (state != DISABLE_DEACTIVATION && state != DISABLE_SIMULATION)
      object->setActivationState(DISABLE_SIMULATION);
    // One warning for the whole process, however many bodies or worlds are affected.
    static bool reported = false;
    if (!reported) {
      reported = true;
      LOG_WARN(kLogCh_Phys, "a body's box overflowed; it no longer takes part in the simulation");
    }
    return;
  }
  // The forced call belongs to btDbvtBroadphase, not to the interface; the cast relies on the
  // world being built on that kind of broadphase, as CreateBulletWorld does.
  if (force)
    static_cast<btDbvtBroadphase*>(getBroadphase())
        ->setAabbForceUpdate(proxy, minimum, maximum, getDispatcher());
  else getBroadphase()->setAabb(proxy, minimum, maximum, getDispatcher());
}

void KQDynamicsWorld::updateCollisionFlags(btCollisionObject* object, int flags) {
  const int old = object->getCollisionFlags();
  const int kinds = btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT;
  // Outside the broadphase there is no list to mend, and if the static and kinematic bits stay
  // alike, the body's place in the list is already right.
  if (!object->getBroadphaseHandle() || (old & kinds) == (flags & kinds)) {
    object->setCollisionFlags(flags);
    return;
  }
  btRigidBody* body = btRigidBody::upcast(object);
  if (body && !(old & btCollisionObject::CF_STATIC_OBJECT)) {
    // The search gives the array's size when the body is absent. Swapping with the last entry
    // avoids shifting the rest but changes the list's order.
    const int at = m_nonStaticRigidBodies.findLinearSearch(body);
    if (at < m_nonStaticRigidBodies.size()) {
      m_nonStaticRigidBodies.swap(at, m_nonStaticRigidBodies.size() - 1);
      m_nonStaticRigidBodies.pop_back();
    }
  }
  object->setCollisionFlags(flags);
  // Kinematic bodies count as moving here, so a dynamic body turned kinematic leaves the list
  // above and rejoins it at the end.
  if (body && !(flags & btCollisionObject::CF_STATIC_OBJECT))
    m_nonStaticRigidBodies.push_back(body);
}

// ---------------------------------------------------------------------------

namespace {

class RejectedPairs : public btOverlapCallback {
 public:
  RejectedPairs(btOverlappingPairCache* cache, btBroadphaseProxy* proxy)
      : m_cache(cache), m_proxy(proxy) {}
  bool processOverlap(btBroadphasePair& pair) override {
    if (pair.m_pProxy0 != m_proxy && pair.m_pProxy1 != m_proxy) return false;
    // True removes the pair, its algorithm and the ghosts' copies.
    return !m_cache->needsBroadphaseCollision(pair.m_pProxy0, pair.m_pProxy1);
  }

 private:
  btOverlappingPairCache* m_cache;
  btBroadphaseProxy* m_proxy;
};

}  // namespace

// This only takes pairs away. Pairs that a changed filter newly allows come from UpdateSingleAabb
// with force set.
void RemoveRejectedProxyPairs(btOverlappingPairCache* cache, btBroadphaseProxy* proxy,
                              btDispatcher* dispatcher) {
  if (!cache || !proxy) return;
  RejectedPairs callback(cache, proxy);
  cache->processAllOverlappingPairs(&callback, dispatcher);
}

// ---------------------------------------------------------------------------

namespace {
void NoTickCallback(btDynamicsWorld*, btScalar) {}
}  // namespace

// Parts are made in order of need: the configuration before the dispatcher, and both of those with
// the broadphase and solver before the world. The callback now belongs to the holder.
BulletWorld* CreateBulletWorld(vec3 size, vec3 gravity,
                               btBoundedDbvtBroadphase::BroadphaseCallback* callback) {
  BulletWorld* holder = new (kMem_PhysicsRuntime) BulletWorld();
  btDefaultCollisionConstructionInfo info;
  info.m_defaultMaxPersistentManifoldPoolSize = 4096;
  info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
  info.m_customCollisionAlgorithmMaxElementSize = 0;
  info.m_useEpaPenetrationAlgorithm = 1;
  holder->configuration = new btDefaultCollisionConfiguration(info);
  holder->dispatcher = new KQCollisionDispatcher(holder->configuration);
  holder->ghostCallback = new btGhostPairCallback();
  // A size of 200 gives -100 to 100 on that axis.
  holder->boxMax = btVector3(size.x * 0.5f, size.y * 0.5f, size.z * 0.5f);
  holder->boxMin = -holder->boxMax;
  holder->broadphase = new btBoundedDbvtBroadphase(holder->boxMin, holder->boxMax);
  btOverlappingPairCache* cache = holder->broadphase->getOverlappingPairCache();
  // Without this callback, ghost objects would not be told of the overlaps that begin and end in
  // the world's cache.
  cache->setInternalGhostPairCallback(holder->ghostCallback);
  // Set before any object is added, because pairs are filtered when they are formed.
  cache->setOverlapFilterCallback(KQbtOverlapFilterCallback::Instance());
  holder->callback = callback;
  holder->broadphase->SetCallback(callback);
  holder->solver = new btSequentialImpulseConstraintSolver();
  holder->world = new KQDynamicsWorld(holder->dispatcher, holder->broadphase, holder->solver,
                                      holder->configuration);
  holder->world->setGravity(btVector3(gravity.x, gravity.y, gravity.z));
  holder->world->setWorldUserInfo(holder);
  holder->world->setInternalTickCallback(&NoTickCallback);
  // Whoever moves a static or kinematic object updates its box; the step only
  // updates active objects.
  holder->world->setForceUpdateAllAabbs(false);
  holder->world->setLatencyMotionStateInterpolation(false);
  return holder;
}

void DestroyBulletWorld(BulletWorld* holder) {
  if (!holder) return;
  // The world goes first: its destructor takes remaining proxies out through the broadphase,
  // dispatcher and ghost callback, so these must still exist. Collision objects themselves are not
  // deleted here.
  delete holder->world;
  delete holder->solver;
  delete holder->broadphase;
  delete holder->ghostCallback;
  delete holder->dispatcher;
  delete holder->configuration;
  delete holder->callback;
  delete holder;
}

}  // namespace physics
