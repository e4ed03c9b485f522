/*
 * Closed polygons in the x, z plane are stored as edges with a bounding box, measured against
 * movements and attached to navigation patches. A polygon starts in a pending list and counts for
 * AnyNear, Collect and LinkToGraph only once Flush has linked it. Remove just queues, so a handle
 * keeps resolving until the Flush that deletes its polygon. Touches and Distance reject by box
 * first and then compare squared distances edge by edge.
 */
#include "physics/PathObstruction.h"

#include <cmath>

#include "core/Log.h"

namespace physics {
namespace {

// Patches are attached over a margin: a mover's radius keeps it off an
// obstruction before its centre reaches the polygon.
constexpr float kLinkMargin = 4.f;

float Cross(float ax, float az, float bx, float bz) { return ax * bz - az * bx; }

// Strictly on opposite sides of each other: a proper crossing. Touching and
// collinear cases are left to the endpoint distances, which answer 0 for them.
bool Cross(const MoveSegment& a, const MoveSegment& b) {
  // d1 and d2 tell on which side of a's line the two ends of b lie, and d3 and d4 do the same for
  // a's ends against b. With a from (0, 0) by (4, 0) and b from (2, -1) by (0, 2) they are -4, 4,
  // 4 and -4: both pairs change sign, so the segments cross.
  const float d1 = Cross(a.dx, a.dz, b.x - a.x, b.z - a.z);
  const float d2 = Cross(a.dx, a.dz, b.x + b.dx - a.x, b.z + b.dz - a.z);
  const float d3 = Cross(b.dx, b.dz, a.x - b.x, a.z - b.z);
  const float d4 = Cross(b.dx, b.dz, a.x + a.dx - b.x, a.z + a.dz - b.z);
  return ((d1 > 0.f && d2 < 0.f) || (d1 < 0.f && d2 > 0.f)) &&
         ((d3 > 0.f && d4 < 0.f) || (d3 < 0.f && d4 > 0.f));
}

// The edge's nearest point to the mover's start lies ahead of it (or level).
bool NearPointAhead(const MoveSegment& m, const MoveSegment& s) {
  float t = 0.f;
  DistanceSqPointSegment2D(m.x, m.z, s, &t);
  const float cx = s.x + t * s.dx, cz = s.z + t * s.dz;
  // A movement of no length gives 0 here, so every edge counts as ahead of it.
  return m.dx * (cx - m.x) + m.dz * (cz - m.z) >= 0.f;
}

bool AllFinite(const vec3* points, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z))
      return false;
  return true;
}

}  // namespace

bool Box2::Intersects(const Box2& o) const {
  return minX <= o.maxX && o.minX <= maxX && minZ <= o.maxZ && o.minZ <= maxZ;
}

Box2 Box2::FromSegment(const MoveSegment& m, float radius) {
  // dx and dz may be negative, so the ends are ordered before growing: x 5, dx -3 and radius 1
  // give 1 to 6.
  const float ex = m.x + m.dx, ez = m.z + m.dz;
  return Box2{std::fmin(m.x, ex), std::fmin(m.z, ez), std::fmax(m.x, ex), std::fmax(m.z, ez)}.Grown(
      radius);
}

Box2 MoveSegment::QueryBox(float r) const { return Box2::FromSegment(*this, r); }

float DistanceSqPointSegment2D(float x, float z, const MoveSegment& s, float* t) {
  const float lengthSq = s.dx * s.dx + s.dz * s.dz;
  float u = 0.f;
  // A segment of no length would divide by zero; u stays 0 and the distance is to its start.
  if (lengthSq > 0.f) {
    // The projection is clamped to the ends: for the segment (0, 0) by (4, 0) and the point (6,
    // 1), u is 24 / 16 = 1.5, cut to 1, and the squared distance is 4 + 1 = 5.
    u = ((x - s.x) * s.dx + (z - s.z) * s.dz) / lengthSq;
    u = u < 0.f ? 0.f : u > 1.f ? 1.f : u;
  }
  if (t) *t = u;
  const float ox = s.x + u * s.dx - x, oz = s.z + u * s.dz - z;
  return ox * ox + oz * oz;
}

float DistanceSqSegmentSegment2D(const MoveSegment& a, const MoveSegment& b) {
  if (Cross(a, b)) return 0.f;
  // When two segments do not properly cross, their closest approach involves an end of one of
  // them, so four point tests are enough.
  float best = DistanceSqPointSegment2D(a.x, a.z, b, nullptr);
  best = std::fmin(best, DistanceSqPointSegment2D(a.x + a.dx, a.z + a.dz, b, nullptr));
  best = std::fmin(best, DistanceSqPointSegment2D(b.x, b.z, a, nullptr));
  best = std::fmin(best, DistanceSqPointSegment2D(b.x + b.dx, b.z + b.dz, a, nullptr));
  return best;
}

// ---------------------------------------------------------------------------

PathObstruction::PathObstruction(const vec3* points, uint32_t count, bool hard) : m_hard(hard) {
  m_points.Append(points, count);
  // The box is seeded from the first point, which is why at least one point is required.
  m_bounds = Box2{points[0].x, points[0].z, points[0].x, points[0].z};
  for (uint32_t i = 0; i < count; ++i) {
    const vec3& p = points[i];
    if (p.x < m_bounds.minX) m_bounds.minX = p.x;
    if (p.z < m_bounds.minZ) m_bounds.minZ = p.z;
    if (p.x > m_bounds.maxX) m_bounds.maxX = p.x;
    if (p.z > m_bounds.maxZ) m_bounds.maxZ = p.z;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const vec3& a = points[i];
    // The last point joins back to the first. A single point thus yields one edge of no length,
    // which the distance functions accept.
    const vec3& b = points[i + 1 < count ? i + 1 : 0];
    m_segments.Add(MoveSegment{a.x, a.z, b.x - a.x, b.z - a.z});
  }
}

void PathObstruction::AttachWithin(NavigationPatches& patches) {
  InlineArray<int32_t, 16> found(kMem_HLG);
  patches.QueryPatches(m_bounds.Grown(kLinkMargin), found);
  for (int32_t id : found) {
    patches.AttachObstruction(id, this);
    // The ids are kept so that Destroy can detach from these patches. The list is added to, not
    // replaced, when LinkToGraph attaches the obstruction again.
    m_patchIds.Add(id);
  }
}

void PathObstruction::Link(NavigationPatches* patches) {
  if (patches) AttachWithin(*patches);
  // Set even without patches, so the obstruction still answers AnyNear and Collect.
  m_linked = true;
}

bool PathObstruction::Touches(const Box2& box, const PathObstruction& o, const MoveSegment& m,
                              float radius, bool aheadOnly) {
  if (!o.m_bounds.Intersects(box)) return false;
  // The small addition lets an edge exactly at the radius count despite rounding, and gives a
  // radius of 0 some tolerance.
  const float d = (radius + 0.00001f) * (radius + 0.00001f);
  for (const MoveSegment& s : o.m_segments) {
    // Written as a negated comparison so that a NaN distance counts as a miss.
    if (!(DistanceSqSegmentSegment2D(m, s) <= d)) continue;
    if (!aheadOnly || NearPointAhead(m, s)) return true;
  }
  return false;
}

float PathObstruction::Distance(const Box2& box, const PathObstruction& o, const MoveSegment& m,
                                float maxDistance, bool aheadOnly) {
  if (!o.m_bounds.Intersects(box)) return maxDistance;
  // The limit shrinks with each accepted edge. With maxDistance 3 and edges at 5 and 2, 25 > 9 is
  // passed over, 4 <= 9 is taken, and the answer is 2.
  float e = maxDistance * maxDistance;
  bool nearer = false;
  for (const MoveSegment& s : o.m_segments) {
    const float f = DistanceSqSegmentSegment2D(m, s);
    if (f <= e && (!aheadOnly || NearPointAhead(m, s))) {
      e = f;
      nearer = true;
    }
  }
  // Untouched, the answer is the caller's own value, not the root of its square;
  // squares that overflow never answer more than it.
  return nearer ? std::fmin(std::sqrt(e), maxDistance) : maxDistance;
}

// ---------------------------------------------------------------------------

PathObstructionRegistry& PathObstructionRegistry::Instance() {
  static PathObstructionRegistry registry;
  return registry;
}

// Pending lists point at objects that also hold a slot, so walking the slots reaches them too and
// each is deleted once. No patch is told.
PathObstructionRegistry::~PathObstructionRegistry() {
  uint32_t index = 0;
  for (int32_t generation; (generation = m_obstructions.NextUsed(index)) >= 0; ++index)
    delete SlotArray<PathObstruction>::Get(
        PathObstructionHandle{&m_obstructions, index, uint32_t(generation)});
}

PathObstructionHandle PathObstructionRegistry::Create(const vec3* points, uint32_t count,
                                                      bool hard) {
  // The count and pointer tests come first because AllFinite reads the points.
  if (count == 0 || !points || !AllFinite(points, count)) {
    LOG_WARN(kLogCh_Phys, "path obstruction of %u points refused: %s", count,
             count == 0 || !points ? "no points" : "a point is not finite");
    return PathObstructionHandle{nullptr, ~0u, ~0u};
  }
  PathObstruction* obstruction = new (kMem_TitleMisc) PathObstruction(points, count, hard);
  obstruction->m_handle = m_obstructions.Add(obstruction);
  m_pendingNew.Add(obstruction);
  return obstruction->m_handle;
}

PathObstruction* PathObstructionRegistry::Resolve(const PathObstructionHandle& handle) const {
  // Slot index and generation mean something only in their own array, so null and foreign handles
  // stop here.
  if (handle.array != &m_obstructions) return nullptr;
  return SlotArray<PathObstruction>::Get(handle);
}

void PathObstructionRegistry::Remove(const PathObstructionHandle& handle) {
  PathObstruction* obstruction = Resolve(handle);
  if (!obstruction) return;
  // A linked obstruction is known to patches and must be detached, so it waits in
  // m_pendingRemoval. One that was never linked leaves m_pendingNew, or Flush would link it, and
  // is then deleted without a detach.
  if (obstruction->m_linked) {
    if (m_pendingRemoval.Find(obstruction) < 0) m_pendingRemoval.Add(obstruction);
    return;
  }
  const int at = m_pendingNew.Find(obstruction);
  if (at >= 0) m_pendingNew.RemoveAtSwap(uint32_t(at));
  if (m_pendingDeletion.Find(obstruction) < 0) m_pendingDeletion.Add(obstruction);
}

bool PathObstructionRegistry::IsGoing(const PathObstructionHandle& handle) const {
  PathObstruction* obstruction = Resolve(handle);
  return obstruction &&
         (m_pendingRemoval.Find(obstruction) >= 0 || m_pendingDeletion.Find(obstruction) >= 0);
}

void PathObstructionRegistry::Destroy(PathObstruction* obstruction, bool detach) {
  if (detach && m_patches)
    for (int32_t id : obstruction->m_patchIds)
      if (id != -1) m_patches->DetachObstruction(id, obstruction);
  obstruction->m_linked = false;
  // The slot is released through the handle stored in the object, so this must come before the
  // delete.
  m_obstructions.Remove(obstruction->m_handle);
  delete obstruction;
}

void PathObstructionRegistry::Flush() {
  // Remove keeps an obstruction in no more than one of the three lists, so nothing linked here is
  // destroyed further down and nothing is destroyed twice.
  for (PathObstruction* o : m_pendingNew) o->Link(m_patches);
  m_pendingNew.Free();
  for (PathObstruction* o : m_pendingRemoval) Destroy(o, true);
  m_pendingRemoval.Free();
  for (PathObstruction* o : m_pendingDeletion) Destroy(o, false);
  m_pendingDeletion.Free();
}

template <class Visit>
void PathObstructionRegistry::ForEachLinked(Visit visit) const {
  uint32_t index = 0;
  for (int32_t generation; (generation = m_obstructions.NextUsed(index)) >= 0; ++index) {
    PathObstruction* o = SlotArray<PathObstruction>::Get(
        PathObstructionHandle{&m_obstructions, index, uint32_t(generation)});
    // Obstructions queued for removal are still linked and still visited until Flush; a visitor
    // that returns false ends the walk.
    if (o && o->m_linked && !visit(o)) return;
  }
}

void PathObstructionRegistry::LinkToGraph(NavigationPatches& graph) {
  // Obstructions still waiting in m_pendingNew are skipped here; Flush attaches them through
  // m_patches.
  ForEachLinked([&graph](PathObstruction* o) {
    o->AttachWithin(graph);
    return true;
  });
}

bool PathObstructionRegistry::AnyNear(const MoveSegment& m, float radius) const {
  const Box2 box = m.QueryBox(radius);
  bool near = false;
  ForEachLinked([&](PathObstruction* o) {
    near = PathObstruction::Touches(box, *o, m, radius, false);
    return !near;
  });
  return near;
}

void PathObstructionRegistry::Collect(Array<PathObstruction*>& out, const Box2& box) const {
  ForEachLinked([&](PathObstruction* o) {
    // The registry keeps ownership: a collected pointer dangles once Flush has destroyed its
    // obstruction.
    if (o->m_bounds.Intersects(box)) out.Add(o);
    return true;
  });
}

}  // namespace physics
