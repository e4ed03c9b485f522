/*
 * Turns tile exits into a graph and finds patch-to-patch routes through it, in fixed point where
 * 16384 stands for 1. The cost modifier first asks the path system what it costs to get from the
 * start to its patch's exits and from the end patch's exits to the end. Once those answers are in,
 * SetupRequest seeds the search, whose Expand reads them together with the patches' cost matrices.
 * BuildHighLevelPath then folds the found nodes into one segment a patch and shifts the crossings
 * towards straight lines. The search borrows the modifier, which must therefore outlive both the
 * search and the path building.
 */
#include "nav/HighLevelGraph.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"

namespace {

// 1000 in fixed point (1000 * 16384). It stands in for both cell costs of a default crossing that
// has no cost of its own, so nearly any candidate with real costs beats it.
constexpr int32_t kBlockedCellCost = 16384000;
// A distance in world units, not a fraction of the portal: CutsPortal multiplies its parameter by
// the portal's length before comparing.
constexpr float kPortalInset = 0.001f;
// Counted in pivots from the start of a run to its end, so one straight run passes at most five
// portals.
constexpr uint32_t kMaxStraightening = 6;

// Fixed point, truncated: 0.5 gives 8192. Negative values become 0, and products from 2.0e9 up
// saturate, because converting a float too large for int32_t is undefined.
int32_t ClearanceOf(float value) {
  const float c = value * 16384.f;
  return c >= 2.0e9f ? 0x7FFFFFFF : c <= 0.f ? 0 : int32_t(c);
}

float HorizontalDistance(vec3 a, vec3 b) {
  const float dx = b.x - a.x, dz = b.z - a.z;
  return std::sqrt(dx * dx + dz * dz);
}

// Whether the line (x, z) from a to b cuts the portal p0-p1 well inside its
// ends; *t gets the portal's parameter there.
bool CutsPortal(vec3 a, vec3 b, vec3 p0, vec3 p1, float* t) {
  // Solves a + u*r = p0 + s*(p1 - p0) with 2D cross products. For a (0,0), b (4,0), p0 (2,-1), p1
  // (2,1): denom is 8, u = 4/8 and s = 4/8, so the line meets the portal halfway along both.
  const float rx = b.x - a.x, rz = b.z - a.z;
  const float sx = p1.x - p0.x, sz = p1.z - p0.z;
  const float denom = rx * sz - rz * sx;
  // Parallel lines and zero-length portals end here, before the division. The negated comparison
  // also turns away a NaN.
  if (!(std::fabs(denom) > 1e-12f)) return false;
  const float qx = p0.x - a.x, qz = p0.z - a.z;
  const float u = (qx * sz - qz * sx) / denom;  // along a-b
  const float s = (qx * rz - qz * rx) / denom;  // along the portal
  if (!(u >= 0.f && u <= 1.f)) return false;
  const float length = std::sqrt(sx * sx + sz * sz);
  if (!(s * length >= kPortalInset && (1.f - s) * length >= kPortalInset)) return false;
  *t = s;
  return true;
}

}  // namespace

// The path owns its segments; pointers taken from it die with it.
HighLevelPath::~HighLevelPath() {
  for (PathSegment* s : segments) delete s;
}

// ------------------------------------------------------------------ the graph

void HighLevelGraph::Build(const Array<NavTile*>& tiles) {
  Clear();
  for (NavTile* t : tiles) {
    // A tile's place in this list becomes the tile part of its node ids. Offsets are running sums
    // of slot counts: tiles with 4, 2 and 3 slots get offsets 0, 4 and 6, and m_total ends at 9.
    // Unused slots are counted too, so a slot number needs no translation; m_exits counts just the
    // used ones.
    m_tiles.Add(t);
    m_offsets.Add(m_total);
    m_slots.Add(t->GetExitSlotCount());
    m_total += t->GetExitSlotCount();
    m_exits += t->GetUsedExitCount();
  }
}

void HighLevelGraph::Clear() {
  // Drops the pointers without deleting the tiles.
  m_tiles.Clear();
  m_offsets.Clear();
  m_slots.Clear();
  m_total = m_exits = 0;
}

// The two virtual nodes sit right behind the real slots: with 9 slots they map to 9 and 10, so a
// visited map needs m_total + 2 entries. Real nodes are not range-checked, so the caller must pass
// one that exists in this graph.
uint32_t HighLevelGraph::MapIndex(uint32_t node) const {
  if (node == kVirtualStart) return m_total;
  if (node == kVirtualEnd) return m_total + 1;
  return m_offsets[navid::TileOf(node)] + navid::LocalOf(node);
}

// Null for virtual nodes, ids out of range and unused slots, which lets callers pass a node
// unchecked and test the result.
const PatchExit* HighLevelGraph::Exit(uint32_t node) const {
  if (IsVirtual(node)) return nullptr;
  const uint32_t list = navid::TileOf(node), slot = navid::LocalOf(node);
  if (list >= m_tiles.Count() || slot >= m_slots[list]) return nullptr;
  const PatchExit& e = m_tiles[list]->Exit(slot);
  return e.IsUsed() ? &e : nullptr;
}

// Exit ids name a tile by its slot in the tile table, nodes by its place in this graph's list, so
// the two must not be mixed. The tile's stored index is believed only when that list entry is the
// same tile; otherwise the exit counts as outside the graph.
uint32_t HighLevelGraph::NodeOfExitId(uint32_t exitId) const {
  if (exitId == navid::kNone) return navid::kNone;
  const NavTile* tile = NavTileTable::Get().TileAtSlot(navid::TileOf(exitId));
  if (!tile) return navid::kNone;
  const int32_t list = tile->GetHighLevelIndex();
  if (list < 0 || uint32_t(list) >= m_tiles.Count() || m_tiles[uint32_t(list)] != tile)
    return navid::kNone;
  if (navid::LocalOf(exitId) >= m_slots[uint32_t(list)]) return navid::kNone;
  return Node(uint32_t(list), navid::LocalOf(exitId));
}

vec3 HighLevelGraph::ExitPosition(uint32_t node) const {
  const PatchExit* e = Exit(node);
  if (!e) return vec3{0.f, 0.f, 0.f};
  return e->patch->GetGraph()->GetNodePosition(e->node);
}

// Distance in fixed point from a squared distance q, computed as q * (1/sqrt(q)): q = 25 gives y
// near 0.2 and a result near 5 * 16384 = 81920. Below q = 1 the root is taken of 1 instead, so
// 0.25 yields about 4096, under the true 8192.
int32_t HighLevelEstimate(float q) {
  const float x = q > 1.f ? q : 1.f;
  uint32_t bits;
  memcpy(&bits, &x, 4);
  // A first guess at 1/sqrt(x) from the float's bits; the two Newton steps below sharpen it. Such
  // a step does not overshoot the true value, rounding aside, so the estimate leans low.
  bits = 0x5F3759DFu - (bits >> 1);
  float y;
  memcpy(&y, &bits, 4);
  const float half = 0.5f * x;
  y = y * (1.5f - half * y * y);
  y = y * (1.5f - half * y * y);
  const float e = 16384.f * q * y;
  return e >= 2.0e9f ? 0x7FFFFFFF : e <= 0.f ? 0 : int32_t(e);
}

int32_t AStarTraits<HighLevelGraph>::Estimate(const AStarSearch<HighLevelGraph>& search,
                                              uint32_t node) {
  // Virtual nodes have no exit to measure from. Zero is exact for the end, and the start is the
  // first record taken out whatever its f.
  if (HighLevelGraph::IsVirtual(node)) return 0;
  const vec3 p = search.GetGraph()->ExitPosition(node);
  const State& s = search.KindState();
  const float dx = p.x - s.goalX, dz = p.z - s.goalZ;
  return HighLevelEstimate(dx * dx + dz * dz);
}

// Has three sources of neighbours: from the virtual start, the start patch's exits at the
// requested costs; from an exit, the other exits of its patch plus its linked exit; and from an
// exit of the end patch, also the virtual end.
void AStarTraits<HighLevelGraph>::Expand(AStarSearch<HighLevelGraph>& search, uint32_t record) {
  const HighLevelGraph& graph = *search.GetGraph();
  const State& s = search.KindState();
  const HLGCostModifier& m = *s.modifier;
  const uint32_t a = search.Record(record).node;
  const int32_t g = search.Record(record).g;
  if (a == HighLevelGraph::kVirtualEnd) return;
  if (a == HighLevelGraph::kVirtualStart) {
    const Patch* patch = s.startPatch;
    const Array<int32_t>& costs = m.StartCosts();
    for (uint32_t id : patch->GetExits()) {
      const uint32_t b = graph.NodeOfExitId(id);
      const PatchExit* e = graph.Exit(b);
      // Costs were stored by index into GetExits but are read by the exit's position, so the two
      // orders must agree.
      if (!e || e->position >= costs.Count()) continue;
      const int32_t c = costs[e->position];
      if (c < 0) continue;
      search.Visit(b, g + c, int32_t(record));
    }
    return;
  }
  const PatchExit* ea = graph.Exit(a);
  if (!ea) return;
  const Patch* patch = ea->patch;
  // One count bounds whichever table is chosen, so both must share the same layout.
  const int32_t* table = m.IgnoresObstructions() ? patch->GetBaseCosts().Data() : patch->GetCosts();
  const uint32_t tableCount = patch->GetCostCount();
  for (uint32_t id : patch->GetExits()) {
    uint32_t b = graph.NodeOfExitId(id);
    const PatchExit* eb = graph.Exit(b);
    if (!eb) continue;
    const uint32_t k = Patch::MatrixIndex(ea->position, eb->position);
    if (k >= tableCount) continue;
    const int32_t c = table[k];
    if (c < 0) continue;
    // The matrix diagonal, an exit to itself, serves as the step through the portal: the target
    // becomes the linked exit on the far side, at the diagonal's cost. A negative diagonal was
    // skipped above and so closes the crossing.
    if (eb == ea) {
      b = graph.NodeOfExitId(ea->linkedExit);
      eb = graph.Exit(b);
      if (!eb) continue;
    }
    // The narrower end decides whether the agent fits. After a crossing, eb is already the far
    // exit, so both sides count.
    const int32_t w = ea->clearance < eb->clearance ? ea->clearance : eb->clearance;
    const int32_t cost = m.EdgeCost(c, w);
    if (cost < 0) continue;
    search.Visit(b, g + cost, int32_t(record));
  }
  // An addition to the loop above, not a replacement: a route may leave the end patch again if
  // that is cheaper. These costs skip EdgeCost because their requests already carried a modifier
  // built from the same radius and falloff.
  if (patch == s.endPatch) {
    const Array<int32_t>& costs = m.EndCosts();
    if (ea->position < costs.Count() && costs[ea->position] >= 0)
      search.Visit(HighLevelGraph::kVirtualEnd, g + costs[ea->position], int32_t(record));
  }
}

// ----------------------------------------------------------- the cost modifier

HLGCostModifier::HLGCostModifier(float radius, float falloff, bool ignoresPathObstructions)
    : m_radius(radius),
      m_falloff(falloff),
      m_radiusClearance(ClearanceOf(radius)),
      m_falloffClearance(ClearanceOf(falloff)),
      m_ignoresObstructions(ignoresPathObstructions ? 1 : 0),
      m_terrain(new (kMem_HLG) TerrainGraphCostModifier(radius, falloff)),
      m_navMesh(new (kMem_HLG) NavMeshCostModifier(radius, falloff)) {}

HLGCostModifier::~HLGCostModifier() {
  // Results are delivered to this object, so outstanding requests must be cancelled before it goes
  // away.
  if (m_pendingStart + m_pendingEnd > 0) PathSystem::Get().CancelRequests(this);
  delete m_terrain;
  delete m_navMesh;
}

// Hands out a clone that belongs to the caller, who must delete it or pass it on.
NavGraphCostModifier* HLGCostModifier::ModifierFor(const Patch* patch) const {
  return patch->IsTerrain() ? m_terrain->Clone() : m_navMesh->Clone();
}

// Below the radius the edge is closed (-1); between radius and falloff the cost climbs up to
// fivefold. With radius 8192, falloff 24576 and w = 16384, scale is 8192 * 64 / 16384 = 32, so the
// cost is c + 2c = 3c. At w = 8192 scale is 64, giving 5c. The divisor cannot be zero, since
// reaching it means radius <= w < falloff.
int32_t HLGCostModifier::EdgeCost(int32_t c, int32_t w) const {
  if (w < m_radiusClearance) return -1;
  if (w < m_falloffClearance) {
    const int64_t scale =
        (int64_t(m_falloffClearance) - w) * 64 / (int64_t(m_falloffClearance) - m_radiusClearance);
    const int64_t cost = int64_t(c) + int64_t(c) * scale / 16;
    return cost > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(cost);
  }
  return c;
}

void HLGCostModifier::ResetRequest() {
  // Cancelling comes first, so that no result of the old request is counted against the new one.
  PathSystem::Get().CancelRequests(this);
  m_startNode = m_startPatch = m_endNode = m_endPatch = 0xFFFFFFFFu;
  m_started = m_direct = m_failed = 0;
  m_startCosts.Clear();
  m_endCosts.Clear();
  m_startFactors.Clear();
  m_endFactors.Clear();
  m_pendingStart = m_pendingEnd = 0;
  m_costRequests = 0;
}

// Clears neither the pending counts nor earlier requests, so ResetRequest belongs between two
// requests. Both ends must lie on a valid node of some patch, or the request fails at once with
// nothing queued.
void HLGCostModifier::BeginRequest(vec3 start, vec3 end) {
  m_started = 1;
  m_direct = 0;
  m_failed = 0;
  m_startPosition = start;
  m_endPosition = end;
  const NavTileTable& table = NavTileTable::Get();
  Patch* p = table.FindPatch(start);
  Patch* q = table.FindPatch(end);
  uint32_t sn = 0, en = 0;
  if (!p || !q || !p->GetGraph()->FindNode(start, &sn) || !p->GetGraph()->IsNodeValid(sn) ||
      !q->GetGraph()->FindNode(end, &en) || !q->GetGraph()->IsNodeValid(en)) {
    m_failed = 1;
    return;
  }
  m_startNode = sn;
  m_endNode = en;
  m_startPatch = p->GetId();
  m_endPatch = q->GetId();
  QueueCostRequests(true);
}

// Runs once from BeginRequest and, if the direct route fails, again from OnGraphPathResult with
// directAllowed false, which keeps it from trying that route twice.
void HLGCostModifier::QueueCostRequests(bool directAllowed) {
  const NavTileTable& table = NavTileTable::Get();
  Patch* p = table.GetPatch(m_startPatch);
  Patch* q = table.GetPatch(m_endPatch);
  if (!p || !q) {
    m_failed = 1;
    return;
  }
  PathSystem& paths = PathSystem::Get();
  const vec3 s = m_startPosition, e = m_endPosition;
  auto queue = [&](Patch* patch, uint32_t from, uint32_t to, vec3 a, vec3 b, uint32_t tag) {
    NavGraphCostModifier* mod = ModifierFor(patch);
    const int32_t id = paths.RequestGraphCost(this, patch->GetId(), from, to, a, b, tag, mod);
    // A negative id means the request was refused and the clone is still ours to delete; otherwise
    // it has been handed over.
    if (id < 0) {
      delete mod;
      return false;
    }
    ++m_costRequests;
    return true;
  };
  // Multiplier for a cost along the straight line a to b: 1 when obstructions are absent or
  // ignored, -1 when the line is to be skipped. The segment is given as origin and offset, not as
  // two points.
  auto factorOf = [&](const Patch* patch, vec3 a, vec3 b) -> int16_t {
    if (m_ignoresObstructions || !patch->HasObstructions()) return 1;
    const physics::MoveSegment seg{a.x, a.z, b.x - a.x, b.z - a.z};
    return int16_t(patch->GetObstructionFactor(seg));
  };
  // With both ends in one patch, a single request may answer everything. Its cost lives in slot 0
  // of the end arrays, the start arrays stay empty, and -1 there means no route until a result
  // says otherwise.
  if (directAllowed && p == q) {
    const int16_t f = factorOf(p, s, e);
    if (f != -1) {
      m_startCosts.Clear();
      m_startFactors.Clear();
      m_endCosts.Clear();
      m_endFactors.Clear();
      m_endCosts.Add(-1);
      m_endFactors.Add(f);
      m_direct = 1;
      if (queue(p, m_startNode, m_endNode, s, e, 0)) ++m_pendingEnd;
      return;
    }
  }
  const NavTile* pt = p->GetTile();
  const NavTile* qt = q->GetTile();
  const uint32_t pn = p->GetExits().Count(), qn = q->GetExits().Count();
  m_startCosts.Clear();
  m_startFactors.Clear();
  m_endCosts.Clear();
  m_endFactors.Clear();
  // Prefilled with -1, so an exit whose request is skipped, refused or failed reads as unreachable
  // in Expand.
  for (uint32_t i = 0; i < pn; ++i) {
    m_startCosts.Add(-1);
    m_startFactors.Add(-1);
  }
  for (uint32_t i = 0; i < qn; ++i) {
    m_endCosts.Add(-1);
    m_endFactors.Add(-1);
  }
  for (uint32_t i = 0; i < pn; ++i) {
    const PatchExit& x = pt->Exit(navid::LocalOf(p->GetExits()[i]));
    const vec3 at = p->GetGraph()->GetNodePosition(x.node);
    const int16_t f = factorOf(p, s, at);
    if (f == -1) continue;
    m_startFactors[i] = f;
    // The index i travels as the tag and brings the result back to its slot. Start requests are
    // queued before end requests, an order OnGraphPathResult depends on.
    if (queue(p, m_startNode, x.node, s, vec3{at.x, 0.f, at.z}, i)) ++m_pendingStart;
  }
  for (uint32_t i = 0; i < qn; ++i) {
    const PatchExit& x = qt->Exit(navid::LocalOf(q->GetExits()[i]));
    const vec3 at = q->GetGraph()->GetNodePosition(x.node);
    const int16_t f = factorOf(q, at, e);
    if (f == -1) continue;
    m_endFactors[i] = f;
    if (queue(q, x.node, m_endNode, vec3{at.x, 0.f, at.z}, e, i)) ++m_pendingEnd;
  }
}

void HLGCostModifier::OnGraphPathResult(const PathResult& r) {
  if (m_direct) {
    if (!r.success) {
      // Falls back to routes through the exits. The direct flag and counts are cleared before
      // queueing, so the new requests are counted from zero and their results take the branch
      // below.
      m_direct = 0;
      m_pendingStart = m_pendingEnd = 0;
      m_endCosts.Clear();
      m_endFactors.Clear();
      QueueCostRequests(false);
      return;
    }
    if (m_pendingEnd > 0 && !m_endCosts.IsEmpty()) {
      m_endCosts[0] = int32_t(m_endFactors[0]) * r.cost;
      --m_pendingEnd;
    }
    return;
  }
  const uint32_t i = r.tag;
  // A tag does not say which side it belongs to; the counts do. With 3 start and 2 end requests,
  // the first three results fill start costs and the last two end costs, so results must arrive in
  // the order queued. Failures count down as well.
  if (m_pendingStart > 0) {
    if (i < m_startCosts.Count())
      m_startCosts[i] = r.success ? int32_t(m_startFactors[i]) * r.cost : -1;
    --m_pendingStart;
  } else if (m_pendingEnd > 0) {
    if (i < m_endCosts.Count()) m_endCosts[i] = r.success ? int32_t(m_endFactors[i]) * r.cost : -1;
    --m_pendingEnd;
  }
}

// ------------------------------------------------------------------ the search

HLGSearch::HLGSearch(const HighLevelGraph* graph)
    : AStarSearch<HighLevelGraph>(graph, nullptr, kIterationLimit, kPoolCapacity) {}

// Gives virtual nodes the patch their position lies in, so path building can compare them with
// real exits.
Patch* HLGSearch::PatchOf(uint32_t node) const {
  if (node == HighLevelGraph::kVirtualStart) return m_startPatch;
  if (node == HighLevelGraph::kVirtualEnd) return m_endPatch;
  const PatchExit* e = GetGraph()->Exit(node);
  return e ? e->patch : nullptr;
}

// Takes the end before the start. Call it when the modifier has its results: a cost still pending
// reads as -1, the same as unreachable.
bool HLGSearch::SetupRequest(vec3 end, vec3 start, const HLGCostModifier* m) {
  if (m->IsFailed()) return false;
  const NavTileTable& table = NavTileTable::Get();
  m_startPosition = start;
  m_endPosition = end;
  m_startNode = m->StartNode();
  m_endNode = m->EndNode();
  m_startPatch = table.GetPatch(m->StartPatch());
  m_endPatch = table.GetPatch(m->EndPatch());
  if (!m_startPatch || !m_endPatch) return false;
  // Filled before Start, which seeds the search from it; Reset leaves this state alone. The goal
  // is the end node's position rather than the exact end point.
  Traits::State& s = KindState();
  s.modifier = m;
  s.startPatch = m_startPatch;
  s.endPatch = m_endPatch;
  const vec3 goal = m_endPatch->GetGraph()->GetNodePosition(m_endNode);
  s.goalX = goal.x;
  s.goalZ = goal.z;
  Reset();
  if (!Start(HighLevelGraph::kVirtualStart, HighLevelGraph::kVirtualEnd, nullptr, nullptr))
    return false;
  if (!m->IsDirect()) return true;
  if (m->EndCosts().IsEmpty() || m->EndCosts()[0] == -1) return false;
  // The direct cost is already known, so the search ends here with a two-record path, virtual
  // start to virtual end, and no expansion.
  FinishFromStart(HighLevelGraph::kVirtualEnd, m->EndCosts()[0]);
  return true;
}

HighLevelPath* HLGSearch::BuildHighLevelPath() {
  if (!IsFound()) return nullptr;
  const Array<uint32_t>& records = GetPath();
  Array<uint32_t> nodes(kMem_HLG);
  for (uint32_t r : records) nodes.Add(Record(r).node);
  // Drops a node whose neighbours on both sides share a patch. With start and exits a, b in P and
  // b's link c in Q, a goes and the segment runs from start straight to b. After a removal i stays
  // put, as the new neighbour may fold too.
  for (uint32_t i = 0; i + 2 < nodes.Count();) {
    if (PatchOf(nodes[i]) == PatchOf(nodes[i + 2])) nodes.RemoveAt(i + 1);
    else ++i;
  }
  // Keeps x and z and takes just the height from the node's surface.
  auto project = [](const Patch* patch, uint32_t node, vec3 p) {
    vec3 out = p;
    patch->GetGraph()->ProjectOntoNode(&out, node, p);
    return vec3{p.x, out.y, p.z};
  };
  auto graphNode = [&](uint32_t n) -> uint32_t {
    const PatchExit* e = GetGraph()->Exit(n);
    return e ? e->node : 0;
  };
  auto nodePosition = [&](uint32_t n) {
    const PatchExit* e = GetGraph()->Exit(n);
    return e ? e->patch->GetGraph()->GetNodePosition(e->node) : vec3{0.f, 0.f, 0.f};
  };
  auto* path = new (kMem_HLG) HighLevelPath;
  // Start and end fell into one patch, either by a direct route or by the folding above.
  if (nodes.Count() <= 2) {
    auto* s = new (kMem_HLG) PathSegment;
    *s = PathSegment{m_startPatch->GetId(),
                     HighLevelGraph::kVirtualStart,
                     HighLevelGraph::kVirtualEnd,
                     m_startNode,
                     m_endNode,
                     project(m_startPatch, m_startNode, m_startPosition),
                     project(m_endPatch, m_endNode, m_endPosition)};
    path->segments.Add(s);
    return path;
  }
  const uint32_t last = nodes.Count() - 1;
  auto* first = new (kMem_HLG) PathSegment;
  *first = PathSegment{m_startPatch->GetId(),
                       HighLevelGraph::kVirtualStart,
                       nodes[1],
                       m_startNode,
                       graphNode(nodes[1]),
                       project(m_startPatch, m_startNode, m_startPosition),
                       nodePosition(nodes[1])};
  path->segments.Add(first);
  // Past the start, nodes come in pairs: entry to a patch, then exit from it. For start, a, b, c,
  // d, end, last is 5: the first segment ends at a, this loop makes b to c, and the final segment
  // begins at d.
  for (uint32_t k = 2; k + 1 < last; k += 2) {
    auto* s = new (kMem_HLG) PathSegment;
    *s = PathSegment{PatchOf(nodes[k])->GetId(),
                     nodes[k],
                     nodes[k + 1],
                     graphNode(nodes[k]),
                     graphNode(nodes[k + 1]),
                     nodePosition(nodes[k]),
                     nodePosition(nodes[k + 1])};
    path->segments.Add(s);
  }
  auto* end = new (kMem_HLG) PathSegment;
  *end = PathSegment{m_endPatch->GetId(),
                     nodes[last - 1],
                     HighLevelGraph::kVirtualEnd,
                     graphNode(nodes[last - 1]),
                     m_endNode,
                     nodePosition(nodes[last - 1]),
                     project(m_endPatch, m_endNode, m_endPosition)};
  path->segments.Add(end);
  if (path->segments.Count() >= 2) RefineCrossings(path, nodes);
  return path;
}

// Works on pivots: index 0 is the start, c + 1 is crossing c, and the last is the end. A first
// pass slides pivots along their portals onto straight lines; a second checks those points against
// cell costs and writes the accepted ones into the segments.
void HLGSearch::RefineCrossings(HighLevelPath* path, const Array<uint32_t>&) {
  struct Pivot {
    vec3 a{0.f, 0.f, 0.f}, b{0.f, 0.f, 0.f};  // the portal in the world
    float t = 0.f;
    vec3 point{0.f, 0.f, 0.f};
    int32_t side = 0;
    bool portal = false;
  };
  const uint32_t crossings = path->segments.Count() - 1;
  Array<Pivot> pivots(kMem_HLG);
  Pivot s;
  s.point = m_startPosition;
  pivots.Add(s);
  for (uint32_t c = 0; c < crossings; ++c) {
    const PatchExit* e = GetGraph()->Exit(path->segments[c]->exitNode);
    Pivot p;
    if (e) {
      const NavTile* tile = e->patch->GetTile();
      const PatchExitDetail& d = tile->Detail(navid::LocalOf(e->id));
      // Portal ends are stored relative to the tile, so its origin brings them into the world.
      const vec3 o = tile->GetWorldOrigin();
      p.a = d.start + o;
      p.b = d.end + o;
      p.t = d.nodeParameter;
      p.side = d.side;
      p.portal = true;
    }
    p.point = p.a + (p.b - p.a) * p.t;
    pivots.Add(p);
  }
  Pivot t;
  t.point = m_endPosition;
  pivots.Add(t);
  // Copied before straightening moves the pivots; the second pass needs the untouched points for
  // comparison.
  const Array<Pivot> defaults = pivots;

  // Straightening: the longest straight run from each pivot that cuts every
  // portal it passes well inside.
  for (uint32_t i = 0; i + 2 < pivots.Count(); ++i) {
    // 0 means no run was found, which is unambiguous because a run ends at i + 2 or later.
    uint32_t best = 0;
    float params[kMaxStraightening + 1];
    float bestParams[kMaxStraightening + 1];
    for (uint32_t d = i + 2; d < pivots.Count() && d - i <= kMaxStraightening; ++d) {
      bool ok = true;
      for (uint32_t k = i + 1; k < d && ok; ++k) {
        const Pivot& p = pivots[k];
        if (!p.portal || p.side == 8 || p.side == 9) {
          ok = false;
          break;
        }
        ok = CutsPortal(pivots[i].point, pivots[d].point, p.a, p.b, &params[k - i]);
      }
      // The first failure ends the search for this pivot; a farther target is not tried even if
      // its line would fit.
      if (!ok) break;
      best = d;
      memcpy(bestParams, params, sizeof params);
    }
    // Moves just the pivots between the run's ends. With i = 0 and best = 3, pivots 1 and 2 move
    // and 3 stays. The next i starts from a moved point and may shift later pivots again.
    for (uint32_t k = i + 1; best && k < best; ++k) {
      Pivot& p = pivots[k];
      p.t = bestParams[k - i];
      p.point = p.a + (p.b - p.a) * p.t;
    }
  }

  // Crossing refinement: move each crossing from its straightened point
  // towards the default one until it costs no more than the default.
  vec3 previous = path->segments[0]->entry;
  for (uint32_t c = 0; c < crossings; ++c) {
    PathSegment* before = path->segments[c];
    PathSegment* after = path->segments[c + 1];
    const Patch* p0 = GetGraph()->Exit(before->exitNode) ? PatchOf(before->exitNode) : nullptr;
    const Patch* p1 = GetGraph()->Exit(after->entryNode) ? PatchOf(after->entryNode) : nullptr;
    const vec3 fallback = defaults[c + 1].point;
    if (!p0 || !p1 || !pivots[c + 1].portal) {
      // Still advances, so the next crossing measures its distance from this one.
      previous = fallback;
      continue;
    }
    const PatchExit* x0 = GetGraph()->Exit(before->exitNode);
    const PatchExit* x1 = GetGraph()->Exit(after->entryNode);
    const PatchExitDetail& d0 = x0->patch->GetTile()->Detail(navid::LocalOf(x0->id));
    const PatchExitDetail& d1 = x1->patch->GetTile()->Detail(navid::LocalOf(x1->id));
    const HLGCostModifier* m = KindState().modifier;
    // Clones owned by this iteration and freed at its end; an early exit added below must delete
    // both.
    NavGraphCostModifier* m0 = m->ModifierFor(p0);
    NavGraphCostModifier* m1 = m->ModifierFor(p1);
    int32_t c0 = 0, c1 = 0;
    const bool e0 = m0->GetCellCost(p0->GetGraph(), before->exitGraphNode, &c0);
    const bool e1 = m1->GetCellCost(p1->GetGraph(), after->entryGraphNode, &c1);
    if (!e0 || !e1) c0 = c1 = kBlockedCellCost;
    // Both cells' costs times the distance from the previous crossing: 16384 each over 5 units
    // gives 10. The sum is made in 64 bits because two blocked or large costs could pass the
    // 32-bit range.
    const float reference =
        float(int64_t(c0) + c1) * HorizontalDistance(previous, fallback) / 16384.f;
    const vec3 from = pivots[c + 1].point;
    const vec3 towards = fallback - from;
    const float l =
        std::sqrt(towards.x * towards.x + towards.y * towards.y + towards.z * towards.z);
    bool taken = false;
    vec3 point = fallback;
    if (l >= 2.f) {
      const vec3 u = towards * (1.f / l);
      // Samples one unit apart that stay at least 2 units short of the default point: l = 5.7
      // gives steps = 3, so k runs 0 to 3 and the last sample is 2.7 away. Under 2 units the
      // default is kept outright.
      const int32_t steps = int32_t(l) - 2;
      for (int32_t k = 0; k <= steps; ++k) {
        const vec3 q = from + u * float(k);
        const int32_t n0 = p0->GetExitNode(d0, q);
        const int32_t n1 = p1->GetExitNode(d1, q);
        // No node on one side of the portal here; a later sample may still have both.
        if (n0 < 0 || n1 < 0) continue;
        int32_t k0 = 0, k1 = 0;
        if (!m0->GetCellCost(p0->GetGraph(), uint32_t(n0), &k0) ||
            !m1->GetCellCost(p1->GetGraph(), uint32_t(n1), &k1))
          continue;
        const float candidate = float(int64_t(k0) + k1) * HorizontalDistance(previous, q) / 16384.f;
        // Takes the first sample that is no dearer than the default, hence the one nearest the
        // straight line, not the cheapest.
        if (candidate <= reference) {
          // Both segments change together so that they keep meeting at the same place. Their
          // positions snap to the cells' nodes, while the next crossing measures from the
          // unsnapped q.
          before->exitGraphNode = uint32_t(n0);
          after->entryGraphNode = uint32_t(n1);
          before->exit = p0->GetGraph()->GetNodePosition(uint32_t(n0));
          after->entry = p1->GetGraph()->GetNodePosition(uint32_t(n1));
          point = q;
          taken = true;
          break;
        }
      }
    }
    previous = taken ? point : fallback;
    delete m0;
    delete m1;
  }
}
