#pragma once
// Dynamic path obstructions: closed polygons in the horizontal plane (x, z)
// that level objects register while they block or discourage movement. One
// process-wide registry hands out generation-checked handles and defers every
// change to the navigation patches until its next flush, so patches change at
// one fixed place in the lockstep step. It also answers how close a movement
// segment comes to the obstructions. Simulation thread only; no lock.
#include <cstdint>

#include "core/Array.h"
#include "core/SlotArray.h"
#include "core/math/Vec.h"

namespace physics {

struct MoveSegment;

// A box in the horizontal plane.
struct Box2 {
  // The box around the segment grown by radius on every side.
  static Box2 FromSegment(const MoveSegment& segment, float radius);
  float minX = 0.f, minZ = 0.f, maxX = 0.f, maxZ = 0.f;
  // Edges that touch count; any NaN intersects nothing.
  bool Intersects(const Box2& other) const;
  Box2 Grown(float by) const { return Box2{minX - by, minZ - by, maxX + by, maxZ + by}; }
};

// A movement from (x, z) to (x + dx, z + dz); also an obstruction's edge.
struct MoveSegment {
  float x = 0.f, z = 0.f, dx = 0.f, dz = 0.f;
  // The segment's box grown by r on every side: what callers of the
  // obstruction questions pass as the query box.
  Box2 QueryBox(float r) const;
};

// Squared distance between two segments: 0 when they cross or touch.
float DistanceSqSegmentSegment2D(const MoveSegment& a, const MoveSegment& b);
// Squared distance from the point to the segment; *t gets the parameter of the
// nearest point, clamped to 0..1 (0 for a segment of no length).
float DistanceSqPointSegment2D(float x, float z, const MoveSegment& s, float* t);

class PathObstruction;

// The navigation patches as obstructions see them: one graph, or every graph of
// the navigation system. Patch ids are 32-bit; -1 names none.
class NavigationPatches {
 public:
  virtual ~NavigationPatches() = default;
  // Appends the ids of the patches that overlap the box.
  virtual void QueryPatches(const Box2& box, Array<int32_t>& out) = 0;
  virtual void AttachObstruction(int32_t patch, PathObstruction* obstruction) = 0;
  // Nothing when the id no longer names a patch.
  virtual void DetachObstruction(int32_t patch, PathObstruction* obstruction) = 0;
};

using PathObstructionHandle = SlotHandle<PathObstruction>;

class PathObstruction {
 public:
  // At least one point, all finite (the registry checks).
  PathObstruction(const vec3* points, uint32_t count, bool hard);
  PathObstruction(const PathObstruction&) = delete;
  PathObstruction& operator=(const PathObstruction&) = delete;

  // Does the movement pass within r of an edge? With aheadOnly, an edge whose
  // nearest point to the mover's start lies behind it does not count. The box
  // is the movement's query box; bounds that miss it answer false at once.
  static bool Touches(const Box2& box, const PathObstruction& obstruction, const MoveSegment& m,
                      float radius, bool aheadOnly);
  // The closest approach of the movement to an edge, at most maxDistance
  // (exactly maxDistance when no edge comes nearer).
  static float Distance(const Box2& box, const PathObstruction& obstruction, const MoveSegment& m,
                        float maxDistance, bool aheadOnly);

  const Array<vec3>& GetPoints() const { return m_points; }
  const Array<MoveSegment>& GetSegments() const { return m_segments; }
  const Array<int32_t>& GetPatchIds() const { return m_patchIds; }
  const Box2& GetBounds() const { return m_bounds; }
  bool IsLinked() const { return m_linked; }
  bool IsHard() const { return m_hard; }
  PathObstructionHandle GetHandle() const { return m_handle; }
  // A patch that took the obstruction outside a flush (a tile that arrived),
  // and one that let it go (a tile that left).
  void NotePatch(int32_t id) { m_patchIds.Add(id); }
  void ForgetPatch(int32_t id) { m_patchIds.Remove(id); }

 private:
  friend class PathObstructionRegistry;
  // Attaches to every patch that overlaps the bounds grown by 4.
  void Link(NavigationPatches* patches);
  void AttachWithin(NavigationPatches& patches);

  PathObstructionHandle m_handle{nullptr, ~0u, ~0u};
  Array<vec3> m_points{kMem_HLG};
  Array<MoveSegment> m_segments{kMem_HLG};
  Array<int32_t> m_patchIds{kMem_HLG};
  Box2 m_bounds;
  bool m_linked = false;
  bool m_hard;
};

class PathObstructionRegistry {
 public:
  PathObstructionRegistry() = default;
  ~PathObstructionRegistry();
  PathObstructionRegistry(const PathObstructionRegistry&) = delete;
  PathObstructionRegistry& operator=(const PathObstructionRegistry&) = delete;

  // The process-wide registry.
  static PathObstructionRegistry& Instance();

  // The patches that flushes link to (the navigation system's); null links
  // obstructions to nothing.
  void SetPatches(NavigationPatches* patches) { m_patches = patches; }

  // A new obstruction, linked at the next flush. No points or a non-finite
  // point: refused with a "Phys" line, and the null handle.
  PathObstructionHandle Create(const vec3* points, uint32_t count, bool hard);
  // Queues the obstruction's removal; a stale, foreign or null handle does
  // nothing, and a second removal before the flush is queued once.
  void Remove(const PathObstructionHandle& handle);
  // Links the new obstructions, then detaches and deletes the removed ones.
  void Flush();
  // A graph set up after obstructions were linked gets them attached too.
  void LinkToGraph(NavigationPatches& graph);

  // Does the movement pass within r of any linked obstruction (hard or not)?
  bool AnyNear(const MoveSegment& m, float radius) const;
  // Appends the linked obstructions whose bounds intersect the box, in slot order.
  void Collect(Array<PathObstruction*>& out, const Box2& box) const;

  PathObstruction* Resolve(const PathObstructionHandle& handle) const;
  // Whether the handle's obstruction is live but queued to go at the next flush.
  bool IsGoing(const PathObstructionHandle& handle) const;
  uint32_t LiveCount() const { return m_obstructions.LiveCount(); }
  uint32_t PendingNewCount() const { return m_pendingNew.Count(); }
  uint32_t PendingRemovalCount() const { return m_pendingRemoval.Count(); }
  uint32_t PendingDeletionCount() const { return m_pendingDeletion.Count(); }

 private:
  template <class Visit>
  void ForEachLinked(Visit visit) const;
  void Destroy(PathObstruction* obstruction, bool detach);

  mutable SlotArray<PathObstruction> m_obstructions{kMem_HLG};
  Array<PathObstruction*> m_pendingNew{kMem_HLG};
  Array<PathObstruction*> m_pendingRemoval{kMem_HLG};
  Array<PathObstruction*> m_pendingDeletion{kMem_HLG};
  NavigationPatches* m_patches = nullptr;
};

}  // namespace physics
