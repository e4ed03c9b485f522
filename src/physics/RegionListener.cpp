/*
 * Keeps a Bullet ghost object in the physics world as a region and reports which entities overlap
 * it. Bullet's pair callbacks reach the listener through NotifyGhost and fill two pending lists,
 * entered and left, which DispatchEvents hands to the event listeners once the countdown started
 * in Update reaches zero. The overlap list is worked out separately, on request, from the ghost's
 * current pairs. A region is in the world, parked with the terrain or in neither, and
 * UpdateTransform moves it between these states as it is placed. LinearCastShape reuses the same
 * ghost to sweep a sphere or cylinder, through the ghost's own pairs for short sweeps and the
 * whole world for long ones.
 */
#include "physics/RegionListener.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "physics/ShapeCopy.h"
#include "physics/BulletConvert.h"

namespace physics {
namespace {

// One entity source shared by every region, set through Install and not owned here. It may be
// null, so each use below checks it first.
RegionEntities* g_entities = nullptr;

const Transform kIdentity{vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}};

// With no entity source installed, any handle of 0 or more counts as alive; a negative handle
// means no entity and is dead in both cases.
bool Alive(int32_t entity) {
  if (entity < 0) return false;
  return !g_entities || g_entities->IsAlive(entity);
}
// The hash is written on every path, so callers may compare it even when the name comes back
// empty.
const char* NameText(int32_t entity, uint32_t* hash) {
  *hash = 0;
  if (entity < 0 || !g_entities) return "";
  return g_entities->NameOf(entity, hash);
}
// Each record in the pending entered and left lists carries one hold, taken in Record and given
// back by Release when the record is dropped or cancelled.
void Hold(int32_t entity) {
  if (entity >= 0 && g_entities) g_entities->Hold(entity);
}
void Release(int32_t entity) {
  if (entity >= 0 && g_entities) g_entities->Release(entity);
}
// For lists whose records hold their entities. The overlap list takes no holds, so it is emptied
// with Clear instead; passing it here would release holds it never took.
void ReleaseAll(Array<EntityInfo>& list) {
  for (const EntityInfo& info : list) Release(info.entity);
  list.Free();
}

int CompareBytes(const char* a, const char* b) {
  return std::strcmp(a, b);  // strcmp compares as unsigned characters
}

// Greatest first; a bubble sort, so equal keys keep the order Bullet gave them
// (never broken by handle, whose slots differ between peers).
template <class Less>
void BubbleSortGreatestFirst(Array<EntityInfo>& list, Less firstIsSmaller) {
  // Passes repeat until one makes no swap. Keys 1, 3, 2 become 3, 1, 2 and then 3, 2, 1 in the
  // first pass, and the second ends the loop. Testing i + 1 against the count, not i against count
  // - 1, keeps an empty list from wrapping the unsigned index. The comparison must be strict: one
  // that is true for equal keys would swap them for ever.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (uint32_t i = 0; i + 1 < list.Count(); ++i)
      if (firstIsSmaller(list[i], list[i + 1])) {
        const EntityInfo keep = list[i];
        list[i] = list[i + 1];
        list[i + 1] = keep;
        swapped = true;
      }
  }
}

// True once a contact at distance 0 or less is reported: Bullet attaches a
// manifold to every convex pair, near misses included.
struct TouchCheck : btCollisionWorld::ContactResultCallback {
  bool touching = false;
  btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                           const btCollisionObjectWrapper*, int, int) override {
    if (point.getDistance() <= btScalar(0)) touching = true;
    return 0;
  }
};

}  // namespace

// Stores the pointer without taking ownership. Holds are given back through whichever source is
// installed at that moment, so a change of source while records are pending sends their releases
// to the new one.
void RegionEntities::Install(RegionEntities* entities) { g_entities = entities; }
RegionEntities* RegionEntities::Get() { return g_entities; }

// ---------------------------------------------------------------------------

void NotifyGhost::addOverlappingObjectInternal(btBroadphaseProxy* other,
                                               btBroadphaseProxy* thisProxy) {
  // The base class updates the ghost's object list first, so the listener sees a list that already
  // contains the newcomer; removal below keeps the same order, with the object already gone.
  btPairCachingGhostObject::addOverlappingObjectInternal(other, thisProxy);
  if (m_listener) m_listener->OnOverlapAdded(other);
}

void NotifyGhost::removeOverlappingObjectInternal(btBroadphaseProxy* other,
                                                  btDispatcher* dispatcher,
                                                  btBroadphaseProxy* thisProxy) {
  btPairCachingGhostObject::removeOverlappingObjectInternal(other, dispatcher, thisProxy);
  if (m_listener) m_listener->OnOverlapRemoved(other);
}

// ---------------------------------------------------------------------------

RegionListener::RegionListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode,
                               uint32_t team, vec3 boxMinimum, vec3 boxMaximum)
    : PhysicsListener(world, layer, teamMode, team) {
  // Box mode keeps the region axis-aligned: rotation is ignored, and a broadphase pair counts as
  // an overlap without a contact test.
  m_boxMode = true;
  m_ownsShape = true;
  // Only the size of the corners shapes the ghost; the box is centred on the region's position,
  // which starts at the game origin. Corners (-2, 0, -2) and (4, 2, 2) give half extents (3, 1,
  // 2). The absolute values below let swapped corners give the same box.
  vec3 half = (boxMaximum - boxMinimum) * 0.5f;
  if (!IsFinite(half)) {
    LOG_WARN(kLogCh_Phys, "region: a box that is not finite is refused; an empty box is used");
    half = vec3{0.f, 0.f, 0.f};
    boxMinimum = boxMaximum = half;
  }
  m_boxMin = boxMinimum;
  m_boxMax = boxMaximum;
  m_ghost = new NotifyGhost();
  m_ghost->setCollisionShape(
      new btBoxShape(btVector3(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z))));
  Init(kIdentity, false);
}

RegionListener::RegionListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode,
                               uint32_t team, const Transform& transform, btCollisionShape* shape,
                               bool allowedOutside)
    : PhysicsListener(world, layer, teamMode, team) {
  m_ghost = new NotifyGhost();
  m_ghost->setCollisionShape(shape);
  Init(transform, allowedOutside);
}

RegionListener::RegionListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode,
                               uint32_t team, const Transform& transform, NotifyGhost* ghost,
                               bool ownsShape)
    : PhysicsListener(world, layer, teamMode, team) {
  // Takes over a ghost that already carries its shape. With ownsShape set, the destructor releases
  // that shape too.
  m_ghost = ghost;
  m_ownsShape = ownsShape;
  Init(transform, false);
  UpdateTransform();
}

// Shared end of the three constructors; m_ghost and its shape must be set before the call. The
// record, user pointer, filter and listener are all in place before AddToWorld, because adding the
// ghost can make pairs, and their callbacks read these.
void RegionListener::Init(const Transform& transform, bool allowedOutside) {
  m_allowedOutside = allowedOutside;
  ObjectRecord& record = m_ghost->m_record;
  record.filter = m_filter;
  record.flags |= kObject_NeverDispatched | kObject_Region |
                  (allowedOutside ? uint32_t(kObject_OutsideBounds) : 0u);
  m_ghost->setUserPointer(&record);
  m_ghost->setCollisionFlags(m_ghost->getCollisionFlags() |
                             btCollisionObject::CF_NO_CONTACT_RESPONSE);
  InstallGhostFilter(m_ghost);
  m_ghost->m_listener = this;
  if (IsFinite(transform)) {
    m_transform = transform;
  } else {
    LOG_WARN(kLogCh_Phys,
             "region: a transform that is not finite is refused; placed at the origin");
  }
  PhysicsWorld* world = GetPhysicsWorld();
  // The region keeps its transform in game coordinates; the ghost's is in physics coordinates, so
  // the position is converted each time it is handed to Bullet.
  const vec3 at = world ? world->WorldToPhysics(m_transform.position) : m_transform.position;
  const quat turn = m_boxMode ? kIdentity.rotation : m_transform.rotation;
  m_ghost->setWorldTransform(btTransform(ToBt(turn), ToBt(at)));
  AddToWorld();
}

RegionListener::~RegionListener() {
  // Bullet tells the ghost of every pair it drops: nobody listens any more.
  m_ghost->m_listener = nullptr;
  // Removal goes through the world the ghost was added to, and must come before the ghost is
  // deleted, or the broadphase would keep a pointer to it. The terrain's parking record is dropped
  // for the same reason.
  if (m_inWorld) m_inWorld->RemoveObject(m_ghost, false);
  m_inWorld = nullptr;
  if (PhysicsWorld* world = GetPhysicsWorld())
    if (TerrainAccess* terrain = world->GetTerrain()) terrain->UnparkEntity(m_ghost);
  // The shape pointer is read while the ghost still exists, and the shape is released after the
  // ghost that refers to it.
  btCollisionShape* shape = m_ghost->getCollisionShape();
  if (m_ownsGhost) delete m_ghost;
  if (m_ownsShape) ReleaseShapeTree(shape);
  ReleaseAll(m_entered);
  ReleaseAll(m_left);
}

TriggerRegion::~TriggerRegion() = default;

// ---------------------------------------------------------------------------

bool RegionListener::PassesFilter(const btCollisionObject* object) const {
  const ObjectRecord* r = RecordOf(object);
  return r && CheckCollisionFilter(r->filter, m_ghost->m_record.filter);
}

// Adds the object's entity to one pending list unless the other holds it, in which case the two
// cancel. If entity 7 waits in the left list and enters again, that record is removed, its hold
// released and nothing added. Matching is by entity, not by object. While there are no listeners
// or events are suppressed nothing is recorded, so a later listener is not told of earlier
// arrivals.
void RegionListener::Record(btBroadphaseProxy* other, Array<EntityInfo>& into,
                            Array<EntityInfo>& opposite) {
  const btCollisionObject* object = static_cast<btCollisionObject*>(other->m_clientObject);
  if (!HasEventListeners() || AreEventsSuppressed() || !PassesFilter(object)) return;
  EntityInfo info;
  FillHitBodyInfo(object, info);
  // Objects of no entity (level geometry) have nobody to report.
  if (info.entity < 0) return;
  // A dead entity skips the cancelling and is added as a further record; DispatchEvents then
  // reports it as -1.
  if (Alive(info.entity))
    for (uint32_t i = 0; i < opposite.Count(); ++i)
      if (opposite[i].entity == info.entity) {
        // Came and went (or went and came) within one period: no event at all.
        Release(opposite[i].entity);
        opposite.RemoveAt(i);
        return;
      }
  Hold(info.entity);
  into.Add(info);
}

void RegionListener::OnOverlapAdded(btBroadphaseProxy* other) {
  m_overlapsDirty = true;
  const btCollisionObject* object = static_cast<btCollisionObject*>(other->m_clientObject);
  const ObjectRecord* r = RecordOf(object);
  // Other regions are kept in a list of their own and never become entity events. The search
  // before adding keeps each ghost in that list once.
  if (r && (r->flags & kObject_Region)) {
    if (m_regionGhosts.Find(const_cast<btCollisionObject*>(object)) < 0)
      m_regionGhosts.Add(const_cast<btCollisionObject*>(object));
    return;
  }
  Record(other, m_entered, m_left);
}

void RegionListener::OnOverlapRemoved(btBroadphaseProxy* other) {
  m_overlapsDirty = true;
  const btCollisionObject* object = static_cast<btCollisionObject*>(other->m_clientObject);
  const ObjectRecord* r = RecordOf(object);
  if (r && (r->flags & kObject_Region)) {
    m_regionGhosts.Remove(const_cast<btCollisionObject*>(object));
    return;
  }
  Record(other, m_left, m_entered);
}

// Box regions reuse the cached list until a pair, the filter or a refresh marks it dirty. Other
// shapes rebuild it at every call, since an object can start or stop touching the shape while its
// broadphase pair stays the same. The reference is to the member list, so the next rebuild changes
// what the caller holds.
const Array<EntityInfo>& RegionListener::GetOverlappingEntities() {
  if (!m_inWorld || !(m_overlapsDirty || !m_boxMode)) return m_overlaps;
  m_overlaps.Clear();
  KQDynamicsWorld* dynamics = m_inWorld->GetDynamicsWorld();
  const int count = m_ghost->getNumOverlappingObjects();
  for (int i = 0; i < count; ++i) {
    btCollisionObject* other = m_ghost->getOverlappingObject(i);
    const ObjectRecord* r = RecordOf(other);
    if (!r || (r->flags & kObject_Region) || !PassesFilter(other)) continue;
    // A pair only says that the bounding boxes meet, so a shape that is not a box is tested for
    // real contact.
    if (!m_boxMode) {
      if (!dynamics) continue;
      TouchCheck touch;
      dynamics->contactPairTest(m_ghost, other, touch);
      if (!touch.touching) continue;
    }
    FillHitBodyInfo(other, *m_overlaps.AddDefault());
  }
  // Each entity once, the earliest record kept.
  uint32_t kept = 0;
  // Compacts in place: entities 5, 8, 5 become 5, 8 with kept at 2. kept never passes i, so no
  // record is overwritten before it is read.
  for (uint32_t i = 0; i < m_overlaps.Count(); ++i) {
    bool repeat = false;
    for (uint32_t j = 0; j < kept && !repeat; ++j)
      repeat = m_overlaps[j].entity == m_overlaps[i].entity;
    if (!repeat) m_overlaps[kept++] = m_overlaps[i];
  }
  m_overlaps.Resize(kept);
  // Orders by name hash, then by name text, greatest first. Dead entities count as hash 0 with an
  // empty name. Handles stay out of the comparison because they differ between peers.
  BubbleSortGreatestFirst(m_overlaps, [](const EntityInfo& a, const EntityInfo& b) {
    uint32_t ha = 0, hb = 0;
    const char* na = Alive(a.entity) ? NameText(a.entity, &ha) : "";
    const char* nb = Alive(b.entity) ? NameText(b.entity, &hb) : "";
    if (!Alive(a.entity)) ha = 0;
    if (!Alive(b.entity)) hb = 0;
    if (ha != hb) return ha < hb;
    return CompareBytes(na, nb) < 0;
  });
  m_overlapsDirty = false;
  return m_overlaps;
}

// Works once in every m_period + 1 calls. With a period of 3 the countdown runs 3, 2, 1, 0 and the
// fourth call acts; with 0 every call does. DispatchEvents tests the same countdown, so it belongs
// after Update in the same tick.
void RegionListener::Update() {
  if (--m_countdown < 0) m_countdown = m_period;
  if (m_countdown != 0) return;
  if (m_refreshPending) {
    m_overlapsDirty = true;
    m_refreshPending = false;
  }
  FollowOwner(false);
  if (m_transformChanged) {
    UpdateTransform();
    m_transformChanged = false;
  }
}

void RegionListener::DispatchEvents() {
  // Between due ticks the pending lists go on collecting, which is what lets an arrival and a
  // departure cancel out in Record.
  if (m_countdown != 0) return;
  if (!AreEventsSuppressed() && (!m_entered.IsEmpty() || !m_left.IsEmpty())) {
    auto byText = [](const EntityInfo& a, const EntityInfo& b) {
      uint32_t hash = 0;
      const char* na = Alive(a.entity) ? NameText(a.entity, &hash) : "";
      const char* nb = Alive(b.entity) ? NameText(b.entity, &hash) : "";
      return CompareBytes(na, nb) < 0;
    };
    BubbleSortGreatestFirst(m_entered, byText);
    BubbleSortGreatestFirst(m_left, byText);
    Array<int32_t> entered(kMem_PhysicsRuntime), left(kMem_PhysicsRuntime);
    // Listeners get copies made of handles, not the pending lists themselves, so overlaps changed
    // from inside a callback do not alter the arrays being read. An entity that died since it was
    // recorded appears as -1, and the array keeps its length.
    for (const EntityInfo& info : m_entered) entered.Add(Alive(info.entity) ? info.entity : -1);
    for (const EntityInfo& info : m_left) left.Add(Alive(info.entity) ? info.entity : -1);
    Array<IPhysicsEventListener*> listeners(kMem_PhysicsRuntime);
    GetEventListeners(listeners);
    // Listeners are called from the last to the first.
    for (uint32_t i = listeners.Count(); i-- > 0;) listeners[i]->OnRegionEvents(entered, left);
  }
  // Done even when events are suppressed, so old records are not delivered after the suppression
  // ends.
  ReleaseAll(m_entered);
  ReleaseAll(m_left);
}

// Places the region at its owner's transform combined with the local offset. An unchanged stamp
// means the owner has not moved and the work is skipped, unless forced.
void RegionListener::FollowOwner(bool forced) {
  if (m_owner < 0 || !g_entities || !g_entities->IsAlive(m_owner)) return;
  Transform owner;
  uint64_t stamp = 0;
  if (!g_entities->GetTransform(m_owner, &owner, &stamp)) return;
  if (stamp == m_ownerStamp && !forced) return;
  Transform placed;
  Transform::Multiply(owner, placed, m_localOffset);
  if (!IsFinite(placed)) {
    LOG_WARN(kLogCh_Phys, "region: its owner's transform is not finite; the region stays");
    // The stamp is remembered even for a refused transform, so the warning is not repeated until
    // the owner's stamp changes again.
    m_ownerStamp = stamp;
    return;
  }
  if (std::memcmp(&placed, &m_transform, sizeof placed) != 0) m_transformChanged = true;
  m_transform = placed;
  UpdateTransform();
  m_transformChanged = false;
  m_ownerStamp = stamp;
}

void RegionListener::SetOwnerEntity(int32_t entity) {
  m_owner = entity;
  m_localOffset = kIdentity;
  // Resetting the stamp is not enough, as an owner's real stamp may be 0 as well; the forced call
  // places the region in either case.
  m_ownerStamp = 0;
  FollowOwner(true);
}

// Only records the position and resets the rotation to identity; the ghost moves at the next due
// Update. SetTransform, by contrast, moves it at once. The comparison is bytewise, so 0 and -0
// count as different, which costs one extra update.
bool RegionListener::SetPosition(vec3 point) {
  if (!IsFinite(point)) {
    LOG_WARN(kLogCh_Phys, "region: a position that is not finite is refused");
    return false;
  }
  const Transform placed{point, kIdentity.rotation};
  if (std::memcmp(&placed, &m_transform, sizeof placed) != 0) {
    m_transform = placed;
    m_transformChanged = true;
  }
  return true;
}

bool RegionListener::SetTransform(const Transform& transform) {
  if (!IsFinite(transform)) {
    LOG_WARN(kLogCh_Phys, "region: a transform that is not finite is refused");
    return false;
  }
  m_transform = transform;
  UpdateTransform();
  m_transformChanged = false;
  return true;
}

void RegionListener::SetFilter(uint32_t filter) {
  if (filter == m_ghost->m_record.filter) return;
  // The pairs are left as they are. Marking the list dirty makes the next overlap request test
  // them against the new word.
  m_ghost->m_record.filter = filter;
  m_filter = filter;
  m_overlapsDirty = true;
}

// Uses the broadphase's box while the ghost has a proxy, and the shape's box at the current
// transform otherwise. The first can lag behind a transform that was just set, which is why
// UpdateTransform works out its own box.
void RegionListener::GetWorldBounds(vec3* minimum, vec3* maximum) const {
  btVector3 lo, hi;
  if (btBroadphaseProxy* proxy = m_ghost->getBroadphaseHandle()) {
    lo = proxy->m_aabbMin;
    hi = proxy->m_aabbMax;
  } else {
    m_ghost->getCollisionShape()->getAabb(m_ghost->getWorldTransform(), lo, hi);
  }
  PhysicsWorld* world = GetPhysicsWorld();
  *minimum = world ? world->PhysicsToWorld(FromBt(lo)) : FromBt(lo);
  *maximum = world ? world->PhysicsToWorld(FromBt(hi)) : FromBt(hi);
}

bool RegionListener::InsideWorldBox(vec3 minimum, vec3 maximum) const {
  PhysicsWorld* world = GetPhysicsWorld();
  BulletWorld* bullet = world ? world->GetBulletWorld() : nullptr;
  if (!bullet) return false;
  return bullet->broadphase->IsInside(ToBt(world->WorldToPhysics(minimum)),
                                      ToBt(world->WorldToPhysics(maximum)));
}

// Either adds the ghost, parks it with the terrain, or leaves it out when there is no terrain and
// it lies outside the world box. A region allowed outside skips both area tests. Calling it again
// is harmless for a ghost already in the world, as m_inWorld guards the add.
void RegionListener::AddToWorld() {
  PhysicsWorld* world = GetPhysicsWorld();
  if (!world || !m_active) return;
  vec3 lo, hi;
  GetWorldBounds(&lo, &hi);
  if (!m_allowedOutside) {
    TerrainAccess* terrain = world->GetTerrain();
    // Without terrain streaming the world box is the edge, as for bodies.
    if (!terrain && !InsideWorldBox(lo, hi)) return;
    if (terrain && !terrain->IsInsideActiveArea(lo, hi)) {
      m_inWorld = nullptr;
      m_parked = true;
      terrain->ParkObject(m_ghost, lo, hi, world);
      return;
    }
  }
  if (!m_inWorld) {
    m_inWorld = world;
    world->AddObject(m_ghost, false);
  }
}

// Moves the ghost to m_transform, then decides from its new box whether it stays in the world,
// leaves it or comes back. The broadphase box is refreshed last, once that is settled.
void RegionListener::UpdateTransform() {
  PhysicsWorld* world = GetPhysicsWorld();
  if (!world) return;
  const btVector3 at = ToBt(world->WorldToPhysics(m_transform.position));
  bool changed = false;
  if (m_boxMode) {
    btVector3 lo0, hi0, lo1, hi1;
    // The box is measured before and after the move. Differences of at most 1.1920929e-7 on every
    // axis count as no change and skip the area tests.
    m_ghost->getCollisionShape()->getAabb(m_ghost->getWorldTransform(), lo0, hi0);
    m_ghost->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
    m_ghost->getCollisionShape()->getAabb(m_ghost->getWorldTransform(), lo1, hi1);
    for (int i = 0; i < 3; ++i)
      changed = changed || std::fabs(lo1[i] - lo0[i]) > 1.1920929e-7f ||
                std::fabs(hi1[i] - hi0[i]) > 1.1920929e-7f;
  } else {
    const btVector3 before = m_ghost->getWorldTransform().getOrigin();
    m_ghost->setWorldTransform(btTransform(ToBt(m_transform.rotation), at));
    changed = before != at;
  }
  if (changed && m_active) {
    TerrainAccess* terrain = world->GetTerrain();
    // The new box: the broadphase still holds the old one.
    btVector3 shapeLo, shapeHi;
    m_ghost->getCollisionShape()->getAabb(m_ghost->getWorldTransform(), shapeLo, shapeHi);
    const vec3 lo = world->PhysicsToWorld(FromBt(shapeLo)),
               hi = world->PhysicsToWorld(FromBt(shapeHi));
    if (m_inWorld && !m_allowedOutside) {
      const bool inside = terrain ? terrain->IsInsideActiveArea(lo, hi) : InsideWorldBox(lo, hi);
      if (!inside) {
        if (terrain) {
          m_parked = true;
          terrain->ParkObject(m_ghost, lo, hi, world);
          OnParked();
        } else {
          world->RemoveObject(m_ghost, false);
          OnParked();
          m_parked = false;
        }
      }
    } else if (!m_inWorld) {
      if (terrain && m_parked) {
        // The terrain judges by the box it holds: it is told the new one here.
        if (terrain->IsInsideActiveArea(lo, hi)) {
          // The terrain's record goes before the ghost is added again, so the object is not held
          // as parked and in the world at once. AddToWorld then measures the shape at its new
          // place, since a parked ghost without a proxy has no broadphase box.
          terrain->UnparkEntity(m_ghost);
          m_parked = false;
          AddToWorld();
        }
      } else if (!terrain || m_allowedOutside) {
        AddToWorld();
      }
    }
  }
  if (m_inWorld && m_ghost->isStaticOrKinematicObject() && m_ghost->getBroadphaseHandle())
    world->UpdateSingleAabb(m_ghost, false);
}

// Run after the ghost was parked or removed. The overlaps are dropped because they describe the
// old place, and the dirty flag forces a rebuild once the region is back.
void RegionListener::OnParked() {
  m_inWorld = nullptr;
  m_overlaps.Clear();
  m_overlapsDirty = true;
}

void RegionListener::SetActive(bool active) {
  PhysicsWorld* world = GetPhysicsWorld();
  if (active) {
    m_active = true;
    // A ghost outside the broadphase may have an old transform, so it is placed first; AddToWorld
    // then adds it if placing did not.
    if (!m_ghost->getBroadphaseHandle()) UpdateTransform();
    AddToWorld();
    m_overlapsDirty = true;
    return;
  }
  m_active = false;
  // Removal reports every dropped pair, which can put leave records in the pending list and sets
  // the dirty flag. The flag and lists are therefore cleared after it; the pending events stay for
  // DispatchEvents.
  if (m_inWorld) m_inWorld->RemoveObject(m_ghost, false);
  m_inWorld = nullptr;
  if (world)
    if (TerrainAccess* terrain = world->GetTerrain()) terrain->UnparkEntity(m_ghost);
  m_parked = false;
  m_overlapsDirty = false;
  m_overlaps.Clear();
  m_regionGhosts.Clear();
}

// ---------------------------------------------------------------------------

namespace {

// The caller owns the returned ghost and its shape until a LinearCastShape takes both over.
NotifyGhost* NewCastGhost(btCollisionShape* shape) {
  NotifyGhost* ghost = new NotifyGhost();
  ghost->setCollisionShape(shape);
  ghost->m_record.flags |= kObject_NeverDispatched | kObject_Region | kObject_CastShape;
  ghost->setCollisionFlags(ghost->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  ghost->setUserPointer(&ghost->m_record);
  return ghost;
}

}  // namespace

NotifyGhost* LinearCastShape::CreateSphereGhost(const ShapeDesc& desc) {
  btSphereShape* sphere = new btSphereShape(desc.radius);
  sphere->setMargin(desc.radius);
  return NewCastGhost(sphere);
}

NotifyGhost* LinearCastShape::CreateCylinderGhost(const ShapeDesc& desc) {
  btCollisionShape* shape =
      new btCylinderShape(btVector3(desc.radius, desc.halfHeight, desc.radius));
  const vec3 o = desc.offset;
  // Bullet centres a cylinder on its origin, along the Y axis, so an offset needs a compound with
  // one moved child. An offset of (0, 0.9, 0) makes one; if no axis exceeds 0.00001 the plain
  // cylinder is used and the offset dropped. Cast unwraps this compound again.
  if (std::fabs(o.x) > 0.00001f || std::fabs(o.y) > 0.00001f || std::fabs(o.z) > 0.00001f) {
    btCompoundShape* compound = new btCompoundShape();
    compound->addChildShape(btTransform(btQuaternion::getIdentity(), ToBt(o)), shape);
    shape = compound;
  }
  return NewCastGhost(shape);
}

LinearCastShape::LinearCastShape(PhysicsWorld* world, uint32_t layer, uint32_t teamMode,
                                 uint32_t team, const Transform& transform, NotifyGhost* ghost)
    : RegionListener(world, layer, teamMode, team, transform, ghost, true) {}

// Runs before the base destructor, while the ghost still exists; the base then removes and deletes
// it.
LinearCastShape::~LinearCastShape() { m_ghost->m_record.flags &= ~uint32_t(kObject_CastShape); }

// Sweeps the shape from start to end (game coordinates) and writes up to n hits, returning how
// many. Gives 0 for a bad count, a null result array, a non-finite end or no Bullet world. The
// region itself is left at the start of the sweep, not at its end.
int LinearCastShape::Cast(vec3 start, vec3 end, PhysicsHit* results, int n) {
  if (n <= 0 || !results) return 0;
  if (!IsFinite(start) || !IsFinite(end)) {
    LOG_WARN(kLogCh_Phys, "linear cast shape: a sweep end that is not finite is refused");
    return 0;
  }
  PhysicsWorld* world = GetPhysicsWorld();
  if (!world || !world->HasBulletWorld()) return 0;
  btCollisionShape* shape = m_ghost->getCollisionShape();
  btTransform child = btTransform::getIdentity();
  // Bullet sweeps convex shapes only, so the single child is swept in place of its compound, with
  // the child's transform applied to both ends. Compounds with any other number of children find
  // nothing.
  if (shape->isCompound()) {
    btCompoundShape* compound = static_cast<btCompoundShape*>(shape);
    if (compound->getNumChildShapes() != 1) return 0;
    child = compound->getChildTransform(0);
    shape = compound->getChildShape(0);
  }
  if (!shape->isConvex()) return 0;
  btConvexShape* convex = static_cast<btConvexShape*>(shape);
  const btQuaternion turn = ToBt(m_transform.rotation);
  const uint32_t word = m_ghost->m_record.filter;

  // The shape's own box decides, not the broadphase's: after a short sweep that
  // one stays swept, and would send every later sweep down the short path.
  btVector3 boxLo, boxHi;
  m_ghost->getCollisionShape()->getAabb(m_ghost->getWorldTransform(), boxLo, boxHi);
  const vec3 sweep = end - start;
  const float sweepSq = sweep.x * sweep.x + sweep.y * sweep.y + sweep.z * sweep.z;
  // Short means less than five times the diagonal of the shape's box, compared as squares to avoid
  // a root. A box of 1 by 1 by 1 has a squared diagonal of 3, so sweeps below the root of 75,
  // about 8.66, are short.
  m_lastShort = sweepSq < 25.f * float((boxHi - boxLo).length2());
  if (m_lastShort) {
    // Without a proxy the ghost has no pairs to sweep against. Placing it at the start may bring
    // it back into the world; if it still has no proxy, for instance because it is inactive, there
    // are no hits.
    if (!m_ghost->getBroadphaseHandle()) {
      SetPosition(start);
      m_transformChanged = true;
      UpdateTransform();
      m_transformChanged = false;
      if (!m_ghost->getBroadphaseHandle()) return 0;
    }
    m_transform.position = start;
    const btTransform from = btTransform(turn, ToBt(world->WorldToPhysics(start))) * child;
    const btTransform to = btTransform(turn, ToBt(world->WorldToPhysics(end))) * child;
    // The ghost gets the transform without the child's part, because its compound applies that
    // itself; from and to include it because the bare child is swept.
    m_ghost->setWorldTransform(btTransform(turn, ToBt(world->WorldToPhysics(start))));
    btVector3 lo0, hi0, lo1, hi1;
    convex->getAabb(from, lo0, hi0);
    convex->getAabb(to, lo1, hi1);
    // Joins the boxes at both ends into one that covers the whole sweep. A sphere of radius 0.5
    // going from x = 0 to 4 needs -0.5 to 4.5. The ghost's sweep tests only objects paired with
    // it, so a smaller box would miss hits on the way.
    lo0.setMin(lo1);
    hi0.setMax(hi1);
    BulletWorld* bullet = world->GetBulletWorld();
    btBroadphaseProxy* own = m_ghost->getBroadphaseHandle();
    bullet->broadphase->setAabb(own, lo0, hi0, bullet->dispatcher);
    // The broadphase pairs the swept box at once but drops pairs it left only
    // at the next step: without this, sweeps between two steps would test
    // every box that earlier sweeps passed.
    btOverlappingPairCache* cache = bullet->broadphase->getOverlappingPairCache();
    btAlignedObjectArray<btCollisionObject*>& overlaps = m_ghost->getOverlappingPairs();
    // Removing a pair shrinks this same array, possibly by more than one, so the loop runs from
    // the end and checks the index again.
    for (int i = overlaps.size(); i-- > 0;) {
      if (i >= overlaps.size()) continue;
      btBroadphaseProxy* other = overlaps[i]->getBroadphaseHandle();
      if (other && !TestAabbAgainstAabb2(lo0, hi0, other->m_aabbMin, other->m_aabbMax))
        cache->removeOverlappingPair(own, other, bullet->dispatcher);
    }
    if (n == 1) {
      KQBulletUtils::ClosestLinearHitCollector collector(word);
      m_ghost->convexSweepTest(convex, from, to, collector, 0.f);
      // A fraction of 1 means the sweep reached its end without a hit.
      if (!(collector.m_closestHitFraction < 1.f) || collector.m_hits.IsEmpty()) return 0;
      world->ConvertLinearHit(collector.m_hits[0], results[0]);
      return 1;
    }
    KQBulletUtils::AllLinearHitCollector collector(word);
    m_ghost->convexSweepTest(convex, from, to, collector, 0.f);
    // Sorted before cutting to n, so that the hits dropped are the last in order and not merely
    // the last reported.
    collector.SortHits();
    const int count = int(collector.m_hits.Count()) < n ? int(collector.m_hits.Count()) : n;
    for (int i = 0; i < count; ++i)
      world->ConvertLinearHit(collector.m_hits[uint32_t(i)], results[i]);
    return count;
  }

  // The long path leaves the ghost and its broadphase box alone and asks the whole world instead.
  // The new position is noted here and reaches the ghost at the next due Update.
  if (std::memcmp(&m_transform.position, &start, sizeof start) != 0) m_transformChanged = true;
  m_transform.position = start;
  // The sweep in game coordinates: the world converts at its boundary.
  const Transform from = FromBt(btTransform(turn, ToBt(start)) * child);
  const Transform to = FromBt(btTransform(turn, ToBt(end)) * child);
  if (n == 1)
    return world->LinearCast(word, convex, from.position, from.rotation, to.position, to.rotation,
                             results)
               ? 1
               : 0;
  Array<PhysicsHit> hits(kMem_PhysicsRuntime);
  world->LinearCastAll(word, convex, from.position, from.rotation, to.position, to.rotation, hits);
  const int count = int(hits.Count()) < n ? int(hits.Count()) : n;
  for (int i = 0; i < count; ++i) results[i] = hits[uint32_t(i)];
  return count;
}

}  // namespace physics
