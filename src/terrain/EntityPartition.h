#pragma once
// Which physical entities lie near a point: every registered entity with a physics
// component in a loose quadtree laid over the square of terrain the tiles keep
// live, in fixed point (world units × 16384, taken relative to the square's
// corner so that far-off levels do not overflow). Updated once a tick (on three
// worker tasks from 17 entries on), rebuilt around a new centre when the tiles
// move, and queried with a sphere and a collision filter. Results come in the
// order entities joined their world, never in tree, handle or address order, so
// every peer sees the same. Simulation thread; the batches only read.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/TaskDispatcher.h"
#include "core/math/FixedQuadTree.h"
#include "core/math/Vec.h"
#include "world/TerrainServices.h"

class CoPhysics;
class Entity;

namespace terrain {

class EntityPartition : public EntityPartitionAccess {
 public:
  static constexpr int kDepth = 6;
  static constexpr int32_t kPruneInterval = 30;
  static constexpr int32_t kParallelFrom = 17;
  static constexpr uint32_t kBlockEntries = 256;

  // What a query reads of a candidate comes first.
  struct Entry {
    CoPhysics* physics = nullptr;
    // Position relative to the square's corner (y absolute), fixed point, made
    // current before the batches run; queries measure from it.
    int32_t x = 0, y = 0, z = 0;
    int32_t radius = 0;        // fixed point: bounding-sphere radius
    int32_t heightOffset = 0;  // fixed point: the sphere's centre above the origin
    Entity* entity = nullptr;  // null once removed
    uint64_t order = 0;        // the entity's join order in its world
    int32_t extent = 0;        // fixed point: horizontal bounding radius
    uint16_t node = FixedQuadTree::kNoNode;
    uint16_t pendingNode = FixedQuadTree::kNoNode;
    uint32_t stamp = 0;
    int32_t slot = -1;  // index in the pool
    int32_t nextFree = -1;
    bool moved = false;
  };

  struct EntryUpdateBatch {
    EntityPartition* partition = nullptr;
    int32_t first = 0;
    int32_t count = 0;
  };

  EntityPartition(float centreX, float centreZ, float size);
  ~EntityPartition() override;
  EntityPartition(const EntityPartition&) = delete;
  EntityPartition& operator=(const EntityPartition&) = delete;

  // An entity with a physics component; one already registered is placed again.
  void Add(Entity* entity) override;
  // Nothing for an entity not registered.
  void Remove(Entity* entity) override;
  void Refresh(Entity* entity);
  void Update(TaskDispatcher* dispatcher) override;
  void UpdateSerial();
  void Recentre(vec3 centre) override;
  void Suspend() override { m_suspended = true; }
  void Resume() override;
  // Registered entities whose sphere meets the query sphere and whose filter word
  // the query's accepts (and, with exact, whose body the sphere touches), in the
  // order they joined their world. Writes out from its start; the count.
  uint32_t Query(vec3 centre, float radius, Array<Entity*>& out, uint32_t filter,
                 bool exact) override;

  bool IsSuspended() const { return m_suspended; }
  uint32_t EntryCount() const { return m_entries.Count(); }
  uint32_t RegisteredCount() const { return m_lookup.Count(); }
  const EntryUpdateBatch& Batch(int i) const { return m_batches[i]; }
  // The updates since construction that ran their three batches.
  uint32_t ParallelUpdates() const { return m_parallelUpdates; }
  uint32_t Prunes() const { return m_prunes; }
  int32_t PruneCountdown() const { return m_pruneCountdown; }
  float Size() const { return m_size; }
  vec2 Corner() const { return m_corner; }
  const Entry* Find(const Entity* entity) const;
  const FixedQuadTree* Tree() const { return m_tree; }

 private:
  Entry* AllocEntry();
  Entry& SlotAt(int32_t slot) {
    return m_blocks[uint32_t(slot) / kBlockEntries][slot % kBlockEntries];
  }
  void TakeBounds(Entry& entry);
  // Reads the entity's world position (fresh) into the entry, relative fixed point.
  void ReadPosition(Entry& entry);
  uint32_t CurrentStamp(const Entry& entry) const;
  uint16_t Place(const Entry& entry, bool noCreate);
  void Recycle(uint32_t index);
  void ApplyUpdates();
  void StepPrune();
  static void UpdateBatch(EntryUpdateBatch* batch, TaskInstance<EntryUpdateBatch>* task);

  FixedQuadTree* m_tree = nullptr;
  bool m_suspended = false;
  bool m_updating = false;
  int32_t m_pruneCountdown = kPruneInterval;
  float m_size;
  vec2 m_corner;
  Array<Entry*> m_entries{kMem_PhysicsRuntime};
  HashTable<Entity*, Entry*> m_lookup{kMem_PhysicsRuntime, 1};
  int32_t m_freeHead = -1;
  int32_t m_slots = 0;
  // Blocks of fixed-address entries: registering never moves one.
  Array<Entry*> m_blocks{kMem_PhysicsRuntime};
  EntryUpdateBatch m_batches[3];
  TaskInstance<EntryUpdateBatch> m_tasks[3];
  uint32_t m_parallelUpdates = 0;
  // The most any entry's sphere reaches past the extent it is filed by.
  int32_t m_reachMargin = 0;
  uint32_t m_prunes = 0;
};

}  // namespace terrain
