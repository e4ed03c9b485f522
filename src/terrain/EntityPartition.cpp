/*
 * Tracks entities that have a physics component in a quadtree over the horizontal plane and
 * answers which of them a sphere reaches. Update brings positions and cells up to date, serially
 * or with three worker batches, and Query measures against the positions last read, so it depends
 * on an update having run after movement. Removal only detaches an entry; its slot returns to the
 * free list during a later update. While updates are suspended entities can still be added or
 * removed, and Resume catches up.
 */
#include "terrain/EntityPartition.h"

#include <algorithm>
#include <cmath>

#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

namespace terrain {

namespace {

int32_t Fixed(float v) { return FixedQuadTree::ToFixed(v); }

// Whether a sphere (world units) touches the component's body: Bullet's own
// contact test of a sphere shape against it, in physics coordinates.
bool SphereTouchesBody(vec3 centre, CoPhysics* physics, float radius) {
  btCollisionObject* body = physics ? physics->GetBody() : nullptr;
  Entity* owner = physics ? physics->GetOwner() : nullptr;
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  // The negated comparison refuses a NaN radius along with zero and negative ones.
  if (!body || !physicsWorld || !physicsWorld->GetDynamicsWorld() || !(radius > 0.f)) return false;
  const vec3 p = physicsWorld->WorldToPhysics(centre);
  btSphereShape sphere(radius);
  btCollisionObject probe;
  // The probe is never added to the world, so it and its shape can live on the stack.
  probe.setCollisionShape(&sphere);
  btTransform at;
  at.setIdentity();
  at.setOrigin(btVector3(p.x, p.y, p.z));
  probe.setWorldTransform(at);
  struct Touch : btCollisionWorld::ContactResultCallback {
    bool touched = false;
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      // Bullet may also report points that are merely close, with a positive distance; only
      // contact or penetration counts as touching.
      if (point.getDistance() <= 0.f) touched = true;
      return 0.f;
    }
  } touch;
  physicsWorld->GetDynamicsWorld()->contactPairTest(&probe, body, touch);
  return touch.touched;
}

}  // namespace

// The corner's y member holds a z value. With centre 1000 and size 400 the corner is at 800, so an
// entity at 1100 is stored at 300.
EntityPartition::EntityPartition(float centreX, float centreZ, float size)
    : m_size(size), m_corner{centreX - size * 0.5f, centreZ - size * 0.5f} {
  // Positions are taken relative to the corner: the tree's own origin is 0.
  m_tree =
      new (kMem_PhysicsRuntime) FixedQuadTree(vec2{0.f, 0.f}, size, kDepth, kMem_PhysicsRuntime);
  for (int i = 0; i < 3; ++i) {
    m_batches[i].partition = this;
    m_tasks[i].Set(&m_batches[i], &EntityPartition::UpdateBatch);
  }
}

EntityPartition::~EntityPartition() {
  delete m_tree;
  for (Entry* block : m_blocks) delete[] block;
}

// Entries live in blocks that never move, because the tree, the lookup and the entry list all hold
// pointers to them. Freed slots are reused before new ones are taken.
EntityPartition::Entry* EntityPartition::AllocEntry() {
  if (m_freeHead >= 0) {
    Entry& entry = SlotAt(m_freeHead);
    m_freeHead = entry.nextFree;
    // The reset below wipes the slot number, which Recycle needs to put the entry back on the free
    // list, so it is carried across.
    const int32_t slot = entry.slot;
    entry = Entry();
    entry.slot = slot;
    return &entry;
  }
  if (uint32_t(m_slots) == m_blocks.Count() * kBlockEntries)
    m_blocks.Add(new (kMem_PhysicsRuntime) Entry[kBlockEntries]);
  Entry& entry = SlotAt(m_slots);
  entry = Entry();
  entry.slot = m_slots++;
  return &entry;
}

void EntityPartition::TakeBounds(Entry& entry) {
  entry.extent = Fixed(entry.physics->GetHorizontalRadius());
  entry.radius = Fixed(entry.physics->GetBoundingRadius());
  // The tree places an entry by its horizontal extent, but Query tests its bounding radius. The
  // largest excess seen widens the tree walk: extent 1 and radius 3 raise the margin to 2. Without
  // it Query could miss a tall body in a nearby cell. The subtraction is done in 64 bits so that
  // it cannot overflow.
  const int64_t past = int64_t(entry.radius) - entry.extent;
  if (past > m_reachMargin) m_reachMargin = past > INT32_MAX ? INT32_MAX : int32_t(past);
}

void EntityPartition::ReadPosition(Entry& entry) {
  // The clean position is current only once a dirty transform has been updated.
  if (entry.physics->IsDirty()) entry.physics->UpdateWorldTransform();
  const vec3 p = entry.physics->GetCleanWorldPosition();
  entry.x = Fixed(p.x - m_corner.x);
  entry.y = Fixed(p.y);
  entry.z = Fixed(p.z - m_corner.y);
}

uint32_t EntityPartition::CurrentStamp(const Entry& entry) const {
  // The stamp is only compared for equality with the one stored at the last placement; a
  // difference means the position must be read again.
  return uint32_t(TransformChainStamp(entry.physics));
}

// With noCreate the tree is only searched, and kNoNode tells the caller that the fitting cell has
// yet to be created. Worker batches depend on this form.
uint16_t EntityPartition::Place(const Entry& entry, bool noCreate) {
  return m_tree ? m_tree->FindCell(entry.x, entry.z, entry.extent, noCreate)
                : FixedQuadTree::kNoNode;
}

const EntityPartition::Entry* EntityPartition::Find(const Entity* entity) const {
  const auto* found = m_lookup.Find(const_cast<Entity*>(entity));
  return found ? found->value : nullptr;
}

void EntityPartition::Add(Entity* entity) {
  auto* physics =
      entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
  if (!physics) return;
  // Adding an entity twice replaces its entry, which also picks up a changed component or order
  // key.
  if (Find(entity)) Remove(entity);
  Entry* entry = AllocEntry();
  entry->entity = entity;
  entry->physics = physics;
  entry->order = entity->GetScriptOrderKey();
  TakeBounds(*entry);
  // Query measures a character from half its capsule height above its position: a height of 2
  // moves the centre up by 1.
  if (auto* character = dynamic_cast<CoPhysicsCharacter*>(physics))
    entry->heightOffset = Fixed(character->GetCapsuleHeight() * 0.5f);
  if (m_suspended || !m_tree) {
    // Marks the entry as unplaced, so the next update reads its position and finds it a cell.
    entry->node = entry->pendingNode = FixedQuadTree::kNoNode;
    entry->stamp = 0;
  } else {
    ReadPosition(*entry);
    entry->node = entry->pendingNode = Place(*entry, false);
    m_tree->AddElement(entry->node, entry);
    // Taken after ReadPosition, which may itself update the transform.
    entry->stamp = CurrentStamp(*entry);
  }
  m_entries.Add(entry);
  m_lookup.Insert(entity, entry);
}

void EntityPartition::Remove(Entity* entity) {
  auto* found = m_lookup.Find(entity);
  if (!found) return;
  Entry* entry = found->value;
  m_lookup.Remove(entity);
  if (entry->node != FixedQuadTree::kNoNode && m_tree)
    m_tree->MoveElement(entry->node, entry, FixedQuadTree::kNoNode);
  // The entry stays in the list with a null entity, which tells the next update to recycle it.
  entry->entity = nullptr;
  entry->physics = nullptr;
  entry->node = entry->pendingNode = FixedQuadTree::kNoNode;
}

void EntityPartition::Refresh(Entity* entity) {
  auto* found = m_lookup.Find(entity);
  if (!found) return;
  Entry& entry = *found->value;
  entry.physics = static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics));
  if (!entry.physics) return;
  TakeBounds(entry);
  if (m_suspended || !m_tree) {
    entry.stamp = 0;
    return;
  }
  ReadPosition(entry);
  const uint16_t node = Place(entry, false);
  if (node != entry.node) m_tree->MoveElement(entry.node, &entry, node);
  entry.node = entry.pendingNode = node;
  entry.stamp = CurrentStamp(entry);
}

void EntityPartition::Recycle(uint32_t index) {
  Entry* entry = m_entries[index];
  entry->nextFree = m_freeHead;
  m_freeHead = entry->slot;
  // The last entry moves into this index, so the calling loops look at the same index again
  // instead of advancing.
  m_entries.RemoveAtSwap(index);
}

// Runs on a worker. It writes only the pendingNode of entries in its own range and creates no
// cells, so batches do not disturb each other. A missing cell is left as kNoNode for ApplyUpdates
// to create.
void EntityPartition::UpdateBatch(EntryUpdateBatch* batch, TaskInstance<EntryUpdateBatch>*) {
  EntityPartition& p = *batch->partition;
  const int32_t end = std::min(batch->first + batch->count, int32_t(p.m_entries.Count()));
  for (int32_t i = batch->first; i < end; ++i) {
    Entry& entry = *p.m_entries[uint32_t(i)];
    if (!entry.entity || !entry.moved) continue;
    entry.pendingNode = p.Place(entry, true);
  }
}

// Runs after all batches have finished, since creating cells and moving elements changes the tree
// they search.
void EntityPartition::ApplyUpdates() {
  for (uint32_t i = 0; i < m_entries.Count();) {
    Entry& entry = *m_entries[i];
    if (!entry.entity) {
      Recycle(i);
      continue;
    }
    if (entry.moved || entry.pendingNode == FixedQuadTree::kNoNode) {
      if (entry.pendingNode == FixedQuadTree::kNoNode) {
        // An unmoved entry gets here only when it is unplaced, and Update read positions for moved
        // entries only.
        if (!entry.moved) ReadPosition(entry);
        entry.pendingNode = Place(entry, false);
      }
      if (entry.pendingNode != entry.node)
        m_tree->MoveElement(entry.node, &entry, entry.pendingNode);
      entry.node = entry.pendingNode;
      entry.stamp = CurrentStamp(entry);
      entry.moved = false;
    }
    ++i;
  }
}

void EntityPartition::UpdateSerial() {
  if (!m_tree) return;
  for (uint32_t i = 0; i < m_entries.Count();) {
    Entry& entry = *m_entries[i];
    if (!entry.entity) {
      Recycle(i);
      continue;
    }
    const uint32_t stamp = CurrentStamp(entry);
    if (stamp != entry.stamp || entry.pendingNode == FixedQuadTree::kNoNode) {
      ReadPosition(entry);
      entry.pendingNode = Place(entry, true);
      // A cell is created only when the search finds none, the same two steps the parallel path
      // takes.
      if (entry.pendingNode == FixedQuadTree::kNoNode) entry.pendingNode = Place(entry, false);
      if (entry.pendingNode != entry.node)
        m_tree->MoveElement(entry.node, &entry, entry.pendingNode);
      entry.node = entry.pendingNode;
      entry.stamp = CurrentStamp(entry);
    }
    entry.moved = false;
    ++i;
  }
}

// Prunes once every kPruneInterval updates, after the moves are done and never while batches are
// searching the tree.
void EntityPartition::StepPrune() {
  if (--m_pruneCountdown > 0) return;
  if (m_tree) m_tree->Prune(0);
  ++m_prunes;
  m_pruneCountdown = kPruneInterval;
}

void EntityPartition::Update(TaskDispatcher* dispatcher) {
  if (m_suspended || !m_tree) return;
  m_updating = true;
  const int32_t count = int32_t(m_entries.Count());
  if (dispatcher && count >= kParallelFrom) {
    // Positions are made current here, on this thread: a worker refreshing a
    // shared parent for one child while another reads it for a sibling would race.
    for (Entry* entry : m_entries) {
      if (!entry->entity) continue;
      entry->moved = CurrentStamp(*entry) != entry->stamp;
      if (entry->moved) ReadPosition(*entry);
    }
    // Adding 1 makes three batches cover every entry: 100 entries give 34 each, and UpdateBatch
    // clips the last range from 102 to 100.
    const int32_t each = count / 3 + 1;
    for (int i = 0; i < 3; ++i) {
      m_batches[i].first = i * each;
      m_batches[i].count = each;
    }
    dispatcher->Add(3, &m_tasks[0], sizeof(m_tasks[0]));
    dispatcher->Wait(true);
    ApplyUpdates();
    ++m_parallelUpdates;
  } else {
    UpdateSerial();
  }
  StepPrune();
  m_updating = false;
}

// A new corner makes all stored positions and node numbers stale, so the tree is rebuilt empty.
// Queries do not find an entry again until an update or Refresh has placed it.
void EntityPartition::Recentre(vec3 centre) {
  m_corner = vec2{centre.x - m_size * 0.5f, centre.z - m_size * 0.5f};
  delete m_tree;
  m_tree =
      new (kMem_PhysicsRuntime) FixedQuadTree(vec2{0.f, 0.f}, m_size, kDepth, kMem_PhysicsRuntime);
  for (Entry* entry : m_entries) {
    entry->node = entry->pendingNode = FixedQuadTree::kNoNode;
    entry->stamp = 0;
  }
}

// Catches up in one serial pass with whatever changed during the suspension; without a suspension
// it does nothing.
void EntityPartition::Resume() {
  if (!m_suspended) return;
  m_suspended = false;
  m_updating = true;
  UpdateSerial();
  StepPrune();
  m_updating = false;
}

uint32_t EntityPartition::Query(vec3 centre, float radius, Array<Entity*>& out, uint32_t filter,
                                bool exact) {
  out.Clear();
  // A zero radius is allowed, while a negative or NaN one is refused. The output is already empty
  // by then, so old results never survive.
  if (!m_tree || !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) ||
      !(radius >= 0.f))
    return 0;
  const int64_t x = Fixed(centre.x - m_corner.x), z = Fixed(centre.z - m_corner.y);
  const int64_t y = Fixed(centre.y);
  const int64_t r = Fixed(radius);
  InlineArray<const Entry*, 32> accepted(kMem_Temp1);
  // Only nodes that can hold a sphere in reach: most of the loose squares a
  // plain circle query walks hold nothing that near.
  m_tree->ForEachInCircleReach(
      int32_t(x), int32_t(z), int32_t(r), m_reachMargin, [&](void* candidate) {
        const Entry* entry = static_cast<const Entry*>(candidate);
        // Refresh can leave an entry in the tree after its component is gone.
        if (!entry->physics) return;
        // Measured where the last update left it, as the tree placed it; only the
        // ones in reach are asked for their filter.
        const int64_t dx = int64_t(entry->x) - x;
        const int64_t dy = int64_t(entry->y) + entry->heightOffset - y;
        const int64_t dz = int64_t(entry->z) - z;
        // The cheap distance test comes first and Bullet's last. With r 5 and entry radius 2 the
        // reach is 7: offsets 3, 0, 6 give 45 against 49 and pass, while 3, 0, 7 give 58 and fail.
        const int64_t reach = r + entry->radius;
        if (dx * dx + dy * dy + dz * dz > reach * reach) return;
        if (!physics::CheckCollisionFilter(filter, entry->physics->GetCollisionFilter().word))
          return;
        if (exact && !SphereTouchesBody(centre, entry->physics, radius)) return;
        accepted.Add(entry);
      });
  // The same order on every peer: the order entities joined their world. Few
  // are found at a time, so an insertion sort.
  for (uint32_t i = 1; i < accepted.Count(); ++i) {
    const Entry* e = accepted[i];
    uint32_t j = i;
    for (; j > 0 && accepted[j - 1]->order > e->order; --j) accepted[j] = accepted[j - 1];
    accepted[j] = e;
  }
  out.Reserve(accepted.Count());
  for (const Entry* e : accepted) out.Add(e->entity);
  return out.Count();
}

}  // namespace terrain
