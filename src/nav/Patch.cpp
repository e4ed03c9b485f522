/*
 * Builds and maintains the high-level graph: a patch's exits, the cost of crossing between each
 * pair of them, and the obstructions that raise or block those costs. Exit records live in slots
 * owned by the tile, while a patch holds just their ids in list order, and that order indexes the
 * triangular cost matrix. The base matrix comes from graph searches or from the stored form; a
 * second copy exists while obstruction factors apply and is what readers then see. After exits are
 * added or dropped, positions and matrix have to be brought back in step with the list by
 * RenumberExits and the cost computation. Reading takes two passes, exits first and details
 * second, because the details carry no count of their own.
 */
#include "nav/Patch.h"

#include <cmath>
#include <cstring>

#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavMeshGraph.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/TerrainGraph.h"
#include "resources/BinaryStreamWriter.h"

namespace {

// A patch named by id: this tile's own first, so that tiles not yet in the
// table (being read, being baked) still find their patches.
Patch* ResolvePatch(const NavTile* tile, uint32_t id) {
  if (id == navid::kNone) return nullptr;
  if (tile && navid::TileOf(id) == tile->GetIndex()) return tile->PatchAtLocal(navid::LocalOf(id));
  return NavTileTable::Get().GetPatch(id);
}

// Same order of lookup as ResolvePatch, with the slot also checked against the owner's slot count.
// A slot that has been given up yields null, so a stale link does not lead to a dead exit.
PatchExit* ResolveExit(const NavTile* tile, uint32_t id) {
  if (id == navid::kNone) return nullptr;
  NavTile* owner = tile && navid::TileOf(id) == tile->GetIndex()
                       ? const_cast<NavTile*>(tile)
                       : NavTileTable::Get().TileAtSlot(navid::TileOf(id));
  if (!owner || navid::LocalOf(id) >= owner->GetExitSlotCount()) return nullptr;
  PatchExit& exit = owner->Exit(navid::LocalOf(id));
  return exit.IsUsed() ? &exit : nullptr;
}

// Tolerance per axis, since the two sides of a border reach the same world point by adding
// different tile origins and may round differently. A NaN compares false and so never matches.
bool NearWithin(vec3 a, vec3 b) {
  return std::fabs(a.x - b.x) <= 0.001f && std::fabs(a.y - b.y) <= 0.001f &&
         std::fabs(a.z - b.z) <= 0.001f;
}

bool FiniteVec(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool WriteDetailVec(BinaryStreamWriter& out, vec3 v) {
  return out.WriteFloat(v.x) && out.WriteFloat(v.y) && out.WriteFloat(v.z);
}

}  // namespace

Patch::Patch(uint32_t id, NavTile* tile, NavigationGraph* graph)
    : m_id(id), m_tile(tile), m_graph(graph) {
  // The graph gets a pointer back to its patch, so patch and graph know each other from
  // construction on.
  if (graph) graph->SetPatch(this);
}

// Deletes the array of obstruction pointers, not the obstructions, which the patch does not own.
// Telling them that the patch is gone is the work of ClearObstructions.
Patch::~Patch() {
  FreeMatrices();
  delete m_obstructions;
  delete m_factors;
}

// The modified copy is derived from the base and shares its indexing, so both go together.
void Patch::FreeMatrices() {
  m_base.Free();
  delete m_current;
  m_current = nullptr;
}

// -1 stands both for a pair with no route and for a position outside the list. With 4 exits there
// are 10 values: the pair (1, 3) is at 3 * 4 / 2 + 1 = 7, while (0, 4) gives 10 and is refused.
// Testing against the base count serves the modified copy too, as it has the same size.
int32_t Patch::GetCost(uint32_t i, uint32_t j) const {
  const uint32_t k = MatrixIndex(i, j);
  return k < m_base.Count() ? GetCosts()[k] : -1;
}

int32_t Patch::NodeClearance(uint32_t node) const {
  if (!m_graph || node >= m_graph->GetNodeCount()) return 0;
  if (IsTerrain()) {
    // The cell's class is itself the clearance in whole units; kClassBlocked and above are not
    // sizes and count as no room.
    const uint8_t cls = TerrainGraph::ClassOf(static_cast<TerrainGraph*>(m_graph)->GetCell(node));
    return cls >= TerrainGraph::kClassBlocked ? 0 : int32_t(cls) * NavigationGraph::kCostOne;
  }
  const float c = static_cast<NavMeshGraph*>(m_graph)->Triangles()[node].clearance;
  // Written as a negation so that NaN also gives 0.
  if (!(c > 0.f)) return 0;
  // The fraction is dropped before scaling, so 2.7 becomes 2 * 16384 = 32768. The cap of 100000
  // keeps the float-to-integer cast defined for huge or infinite values, and the product,
  // 1,638,400,000, inside 32 bits.
  return (c < 1e5f ? int32_t(c) : 100000) * NavigationGraph::kCostOne;
}

// Projects the node onto the border segment in the xz plane, after moving it into the
// tile-relative space of the detail. For a segment from x 0 to x 4 and a node at x 3 this is 12 /
// 16 = 0.75. The result is not clamped, so a node beyond an end falls outside 0 to 1; a
// zero-length segment gives 0.
float Patch::NodeParameter(const PatchExitDetail& detail, uint32_t node) const {
  if (!m_graph || node >= m_graph->GetNodeCount()) return 0.f;
  const vec3 origin = m_tile ? m_tile->GetWorldOrigin() : vec3{0.f, 0.f, 0.f};
  const vec2 p = m_graph->GetNodePosition2D(node);
  const float px = p.x - origin.x - detail.start.x, pz = p.y - origin.z - detail.start.z;
  const float dx = detail.end.x - detail.start.x, dz = detail.end.z - detail.start.z;
  const float len2 = dx * dx + dz * dz;
  return len2 > 0.f ? (px * dx + pz * dz) / len2 : 0.f;
}

PatchExit& Patch::AddExit(uint32_t node) {
  const uint32_t slot = m_tile->AllocateExitSlot();
  PatchExit& exit = m_tile->Exit(slot);
  exit.patch = this;
  exit.id = navid::Make(m_tile->GetIndex(), slot);
  exit.linkedExit = navid::kNone;
  exit.node = uint16_t(node);
  // A position of 254 or more would make the exit read as a free slot, so 0 is stored instead.
  exit.position = uint8_t(m_exits.Count() < PatchExit::kFreeSlot ? m_exits.Count() : 0);
  exit.clearance = NodeClearance(node);
  PatchExitDetail& detail = m_tile->Detail(slot);
  // The slot may have served another exit, so its old detail is wiped. Side, other id and segment
  // are left at their defaults here.
  detail = PatchExitDetail{};
  detail.patch = this;
  detail.exitId = exit.id;
  m_exits.Add(exit.id);
  return exit;
}

// Changes the order of the list and leaves positions and costs as they were, so RenumberExits and
// a new cost computation have to follow before either is used.
void Patch::RemoveExitsOnSide(int32_t side) {
  for (uint32_t i = 0; i < m_exits.Count();) {
    const uint32_t id = m_exits[i];
    const uint32_t slot = navid::LocalOf(id);
    const PatchExitDetail& detail = m_tile->Detail(slot);
    if (detail.side != side) {
      ++i;
      continue;
    }
    // Done before the slot is freed, because the search reads the detail stored in it. The other
    // side is cleared only if it still points at this exit.
    if (PatchExitDetail* other = FindCounterpart(detail)) {
      if (PatchExit* otherExit = ResolveExit(other->patch->GetTile(), other->exitId))
        if (otherExit->linkedExit == id) otherExit->linkedExit = navid::kNone;
    }
    // The last id moves into place i, so i is not advanced and the moved exit is examined next.
    m_exits.RemoveAtSwap(i);
    m_tile->FreeExitSlot(slot);
  }
}

// When the detail is this patch's own, the search runs through the exits of the patch named by its
// other id; otherwise it runs through this patch's exits. A match must name the detail's patch in
// return and have the same segment.
PatchExitDetail* Patch::FindCounterpart(const PatchExitDetail& detail) const {
  const Patch* target = this;
  if (detail.patch == this) target = ResolvePatch(m_tile, detail.otherId);
  if (!target || !detail.patch) return nullptr;
  const vec3 from = detail.patch->GetTile()->GetWorldOrigin();
  // Segments are relative to their own tile's corner, so both are compared in the world. Start is
  // matched with start and end with end, so the two sides must store the segment in the same
  // direction.
  const vec3 start = detail.start + from, end = detail.end + from;
  NavTile* tile = target->GetTile();
  const vec3 to = tile->GetWorldOrigin();
  for (uint32_t id : target->m_exits) {
    PatchExitDetail& other = tile->Detail(navid::LocalOf(id));
    if (other.otherId != detail.patch->GetId()) continue;
    if (NearWithin(other.start + to, start) && NearWithin(other.end + to, end)) return &other;
  }
  return nullptr;
}

// Sets this side's link; the counterpart's own link is set when its patch is linked. An exit
// without a match, or whose counterpart's tile is not linked yet, keeps the value it had.
void Patch::LinkExits(const NavTile* filter) {
  for (uint32_t id : m_exits) {
    const uint32_t slot = navid::LocalOf(id);
    const PatchExitDetail& detail = m_tile->Detail(slot);
    if (filter && navid::TileOf(detail.otherId) != filter->GetIndex()) continue;
    const PatchExitDetail* other = FindCounterpart(detail);
    if (other && other->patch->GetTile()->IsLinked()) m_tile->Exit(slot).linkedExit = other->exitId;
  }
}

// The counterpart is looked up again, so the neighbouring patch must still be resolvable and its
// segment unchanged when this runs, or the link stays.
void Patch::UnlinkExits(const NavTile* filter) {
  for (uint32_t id : m_exits) {
    const uint32_t slot = navid::LocalOf(id);
    const PatchExitDetail& detail = m_tile->Detail(slot);
    if (filter && navid::TileOf(detail.otherId) != filter->GetIndex()) continue;
    if (FindCounterpart(detail)) m_tile->Exit(slot).linkedExit = navid::kNone;
  }
}

void Patch::RenumberExits() {
  for (uint32_t i = 0; i < m_exits.Count(); ++i) {
    PatchExit& exit = m_tile->Exit(navid::LocalOf(m_exits[i]));
    exit.position = uint8_t(i < PatchExit::kFreeSlot ? i : 0);
    exit.clearance = NodeClearance(exit.node);
  }
}

void Patch::ComputeExitCostsWith(const NavGraphCostModifier* modifier) {
  FreeMatrices();
  const uint32_t n = m_exits.Count();
  m_base.SetCapacityExact(n * (n + 1) / 2);
  m_base.Resize(n * (n + 1) / 2);
  // With fewer than two exits the inner loop never runs, so no search is borrowed and the null
  // pointer is never used.
  NavGraphSearch* search = n > 1 ? m_graph->AcquireSearch() : nullptr;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t b = m_tile->Exit(navid::LocalOf(m_exits[j])).node;
    for (uint32_t i = 0; i < j; ++i) {
      const uint32_t a = m_tile->Exit(navid::LocalOf(m_exits[i])).node;
      int32_t cost = -1;
      // A failed search stores -1 whatever it may have left in cost.
      if (!search->FindCostBetweenNodes(a, b, modifier, &cost)) cost = -1;
      m_base[MatrixIndex(i, j)] = cost;
    }
    // The diagonal is a fixed cost, not a search result; its entry also carries the obstruction
    // factor for the hop from an exit to its linked exit.
    m_base[MatrixIndex(j, j)] = kDiagonalCost;
  }
  if (search) m_graph->ReleaseSearch(search);
  if (m_factors) {
    // Factors name exits by position, so they fit the new matrix only if the exit list is in the
    // order it had when AddObstruction recorded them.
    m_current = new Array<int32_t>(m_base);
    for (const ObstructionFactor& f : *m_factors) ApplyFactor(f);
  }
}

// Expects m_current to start as a copy of the base and can then run once per factor in any order,
// since the worst factor wins: a hard one leaves -1, which soft ones cannot lift.
void Patch::ApplyFactor(const ObstructionFactor& factor) {
  const uint32_t k = MatrixIndex(factor.a, factor.b);
  if (!m_current || k >= m_current->Count()) return;
  int32_t& value = (*m_current)[k];
  if (factor.factor < 0) {
    value = -1;
    return;
  }
  if (value == -1) return;
  // Scaled from the base, not from the current value, so soft obstructions do not compound: two of
  // them on a base of 1000 give 4000, not 16000. The 64-bit product matters for large costs:
  // 600,000,000 * 4 would overflow and is held at INT32_MAX.
  const int64_t scaled = int64_t(factor.factor) * int64_t(m_base[k]);
  const int64_t capped = scaled > INT32_MAX ? INT32_MAX : scaled;
  if (capped > value) value = int32_t(capped);
}

void Patch::AddObstruction(physics::PathObstruction* obstruction) {
  // The array exists exactly while the patch has obstructions, so creating it is also the moment
  // to enter the patch in the tile's obstructed list, once.
  if (!m_obstructions) {
    m_obstructions = new Array<physics::PathObstruction*>(kMem_HLG);
    m_tile->ObstructedPatches().Add(this);
  }
  m_obstructions->Add(obstruction);
  const uint32_t n = m_exits.Count();
  for (uint32_t i = 0; i < n; ++i) {
    const PatchExit& a = m_tile->Exit(navid::LocalOf(m_exits[i]));
    const vec3 from = m_graph->GetNodePosition(a.node);
    // Starts at i to include the diagonal, which stands for stepping out through the exit.
    for (uint32_t j = i; j < n; ++j) {
      vec3 to;
      // For the diagonal the segment runs from the exit's node to the linked exit's node in the
      // patch beyond. An unlinked exit has no such step and gets no factor.
      if (j == i) {
        const PatchExit* linked = ResolveExit(m_tile, a.linkedExit);
        if (!linked || !linked->patch) continue;
        to = linked->patch->GetGraph()->GetNodePosition(linked->node);
      } else {
        to = m_graph->GetNodePosition(m_tile->Exit(navid::LocalOf(m_exits[j])).node);
      }
      // A straight line between the two nodes stands in for the route between them, seen from
      // above as a start and an offset in x and z.
      const physics::MoveSegment segment{from.x, from.z, to.x - from.x, to.z - from.z};
      const float d = physics::PathObstruction::Distance(
          segment.QueryBox(kObstructionReach), *obstruction, segment, kObstructionReach, false);
      if (!(d < kObstructionReach)) continue;
      if (!m_factors) m_factors = new Array<ObstructionFactor>(kMem_HLG);
      // Made on the first factor, so an obstruction that touches no crossing leaves GetCosts on
      // the base matrix.
      if (!m_current) m_current = new Array<int32_t>(m_base);
      const ObstructionFactor factor{obstruction, uint8_t(i), uint8_t(j),
                                     int16_t(obstruction->IsHard() ? -1 : kSoftFactor)};
      m_factors->Add(factor);
      ApplyFactor(factor);
    }
  }
}

// An obstruction the patch does not hold is ignored. The obstruction itself is not notified here,
// unlike in ClearObstructions.
void Patch::RemoveObstruction(physics::PathObstruction* obstruction) {
  if (!m_obstructions || m_obstructions->Find(obstruction) < 0) return;
  if (m_factors) {
    for (uint32_t i = 0; i < m_factors->Count();) {
      if ((*m_factors)[i].obstruction == obstruction) m_factors->RemoveAt(i);
      else ++i;
    }
    // A factor cannot be divided out again, least of all a -1, so the copy is either dropped or
    // rebuilt from the base with the factors that remain.
    if (m_factors->IsEmpty()) {
      delete m_factors;
      m_factors = nullptr;
      delete m_current;
      m_current = nullptr;
    } else {
      *m_current = m_base;
      for (const ObstructionFactor& f : *m_factors) ApplyFactor(f);
    }
  }
  m_obstructions->Remove(obstruction);
  if (m_obstructions->IsEmpty()) {
    m_tile->ObstructedPatches().Remove(this);
    delete m_obstructions;
    m_obstructions = nullptr;
  }
}

void Patch::ClearObstructions() {
  if (m_obstructions) {
    // Each obstruction drops its record of this patch before the list goes. The patch is named by
    // its current id, so this has to run before the id changes.
    for (physics::PathObstruction* o : *m_obstructions) o->ForgetPatch(int32_t(m_id));
    delete m_obstructions;
    m_obstructions = nullptr;
  }
  delete m_factors;
  m_factors = nullptr;
  delete m_current;
  m_current = nullptr;
  m_tile->ObstructedPatches().Remove(this);
}

int32_t Patch::GetObstructionFactor(const physics::MoveSegment& segment) const {
  if (!m_obstructions) return 1;
  int32_t factor = 1;
  const physics::Box2 box = segment.QueryBox(kObstructionReach);
  for (const physics::PathObstruction* o : *m_obstructions) {
    const float d = physics::PathObstruction::Distance(box, *o, segment, kObstructionReach, false);
    if (!(d < kObstructionReach)) continue;
    if (o->IsHard()) return -1;
    // No early return here: a hard obstruction later in the list must still be able to answer -1.
    // Several soft ones remain a factor of 4.
    factor = kSoftFactor;
  }
  return factor;
}

// ------------------------------------------------------------------ stored form

bool Patch::WriteExits(BinaryStreamWriter& out) const {
  // Stores the patch id, the count, then a slot and node pair for each exit. Once a write fails,
  // ok keeps the rest from being attempted.
  bool ok = out.WriteU32(m_id) && out.WriteU32(m_exits.Count());
  for (uint32_t id : m_exits)
    ok = ok && out.WriteU32(navid::LocalOf(id)) &&
         out.WriteU32(m_tile->Exit(navid::LocalOf(id)).node);
  return ok;
}

// Follows the order of the exit list without storing a count, so it can be read back only after
// the exits.
bool Patch::WriteExitDetails(BinaryStreamWriter& out) const {
  bool ok = true;
  for (uint32_t id : m_exits) {
    const PatchExitDetail& d = m_tile->Detail(navid::LocalOf(id));
    ok = ok && out.WriteU32(uint32_t(d.side)) && out.WriteU32(d.otherId) &&
         WriteDetailVec(out, d.start) && WriteDetailVec(out, d.end) && out.WriteU32(m_id);
  }
  // The base matrix is stored, never the copy with factors, so passing obstructions do not end up
  // in the data.
  ok = ok && out.WriteU32(m_base.Count());
  for (int32_t v : m_base) ok = ok && out.WriteU32(uint32_t(v));
  return ok;
}

bool Patch::ReadExits(PathDataReader& in) { return ReadExitList(in); }
bool Patch::ReadExitDetails(PathDataReader& in) { return ReadDetailList(in); }

// On failure the exits read so far stay in the list and in the tile's slots.
bool Patch::ReadExitList(PathDataReader& in) {
  uint32_t id = 0, n = 0;
  if (!in.U32("patch id", &id)) return false;
  // Only the local part is compared, so data stored under a different tile slot still reads; exit
  // ids are made anew from the present tile index.
  if (navid::LocalOf(id) != GetLocalIndex()) return in.Fail("patch id", "names another patch", id);
  // 8 is the stored size of one exit, two 32-bit words.
  if (!in.Count("exit count", &n, 8)) return false;
  if (n > kMaxExits) return in.Fail("exit count", "is 254 or more", n);
  m_exits.SetCapacityExact(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t slot = 0, node = 0;
    if (!in.U32("exit slot", &slot) || !in.U32("exit node", &node)) return false;
    if (slot >= m_tile->GetExitSlotCount())
      return in.Fail("exit slot", "past the slot count", slot);
    // Works because the position set below marks a slot as used at once. It catches a repeat
    // within this patch as well as a slot taken by another patch of the tile.
    if (m_tile->Exit(slot).IsUsed()) return in.Fail("exit slot", "named twice", slot);
    // The exit keeps just the low 16 bits of the node, so those are what is checked.
    if ((node & 0xFFFF) >= m_graph->GetNodeCount())
      return in.Fail("exit node", "past the graph's nodes", node);
    PatchExit& exit = m_tile->Exit(slot);
    exit.patch = this;
    exit.id = navid::Make(m_tile->GetIndex(), slot);
    exit.linkedExit = navid::kNone;
    exit.node = uint16_t(node);
    exit.position = uint8_t(i);
    exit.clearance = NodeClearance(exit.node);
    m_exits.Add(exit.id);
  }
  return true;
}

bool Patch::ReadDetailList(PathDataReader& in) {
  for (uint32_t id : m_exits) {
    const uint32_t slot = navid::LocalOf(id);
    PatchExitDetail d;
    uint32_t side = 0, own = 0;
    if (!in.U32("exit side", &side) || !in.U32("other id", &d.otherId) ||
        !in.Vec3("segment start", &d.start) || !in.Vec3("segment end", &d.end) ||
        !in.U32("own patch id", &own))
      return false;
    // A segment with a NaN could never match a counterpart, and the exit would stay unlinked.
    if (!FiniteVec(d.start) || !FiniteVec(d.end)) return in.Fail("segment", "is not finite", slot);
    // Again just the tile and the local index count: the tile must already hand out this patch
    // under that index, so patches are entered in the tile before their details are read.
    if (navid::TileOf(own) != m_tile->GetIndex() ||
        m_tile->PatchAtLocal(navid::LocalOf(own)) != this)
      return in.Fail("own patch id", "does not name the patch", own);
    if (d.otherId == navid::kNone || navid::TileOf(d.otherId) >= NavTile::kTableSlots)
      return in.Fail("other id", "names no patch", d.otherId);
    // Within the same tile the other patch must exist by now, so the tile's patches are created
    // before any details are read. An id in another tile is not looked up.
    if (navid::TileOf(d.otherId) == m_tile->GetIndex() &&
        !m_tile->PatchAtLocal(navid::LocalOf(d.otherId)))
      return in.Fail("other id", "names no patch", d.otherId);
    d.side = int32_t(side);
    d.patch = this;
    d.exitId = id;
    // Not stored but derived, and it needs the segment set first.
    d.nodeParameter = NodeParameter(d, m_tile->Exit(slot).node);
    m_tile->Detail(slot) = d;
  }
  const uint32_t n = m_exits.Count();
  uint32_t size = 0;
  if (!in.Count("matrix size", &size, 4)) return false;
  // The count follows from the exits already read: 3 exits need 6 values. Any other size would
  // make MatrixIndex address the wrong pair.
  if (size != n * (n + 1) / 2) return in.Fail("matrix size", "is not n(n + 1)/2", size);
  FreeMatrices();
  m_base.SetCapacityExact(size);
  m_base.Resize(size);
  // Each value was written in the stream's order, so it is read back in it.
  for (uint32_t k = 0; k < size; ++k) {
    uint32_t v = 0;
    if (!in.U32("matrix", &v)) return false;
    // The cast brings back -1 for pairs without a route, stored as 0xFFFFFFFF.
    m_base[k] = int32_t(v);
  }
  return true;
}

// ---------------------------------------------------------------- terrain patch

TerrainPatch::TerrainPatch(uint32_t id, NavTile* tile, TerrainGraph* graph, int32_t blockX,
                           int32_t blockZ)
    : Patch(id, tile, graph), m_blockX(blockX), m_blockZ(blockZ) {}

TerrainGraph* TerrainPatch::GetTerrainGraph() const { return static_cast<TerrainGraph*>(m_graph); }

// The origin is the minimum corner, and 32 cells of one unit give the 32-unit side.
physics::Box2 TerrainPatch::GetBounds() const {
  const vec3 o = GetTerrainGraph()->GetOrigin();
  return physics::Box2{o.x, o.z, o.x + 32.f, o.z + 32.f};
}

// A point on the border lies between two patches, so it is moved half a cell inward to land in
// this patch's outermost row or column. On a patch from z 64 to 96, side 0 turns 64 into 64.5 and
// side 4 turns 96 into 95.5. Other sides use the point as given.
int32_t TerrainPatch::GetExitNode(const PatchExitDetail& detail, vec3 point) const {
  switch (detail.side) {
    case 0:
      point.z += 0.5f;
      break;
    case 2:
      point.x -= 0.5f;
      break;
    case 4:
      point.z -= 0.5f;
      break;
    case 6:
      point.x += 0.5f;
      break;
    default:
      break;
  }
  uint32_t cell = 0;
  return GetTerrainGraph()->GetNodeAt2D(point.x, point.z, &cell) ? int32_t(cell) : -1;
}

bool TerrainPatch::WriteExits(BinaryStreamWriter& out) const {
  bool ok = Patch::WriteExits(out) && out.WriteU32(m_overlaps.Count());
  for (uint32_t id : m_overlaps) ok = ok && out.WriteU32(id);
  return ok;
}

// The overlap ids are taken unchecked, as FindOverlappingNavMesh resolves them at use and skips
// those that name no patch.
bool TerrainPatch::ReadExits(PathDataReader& in) {
  if (!Patch::ReadExits(in)) return false;
  uint32_t n = 0;
  if (!in.Count("overlap count", &n, 4)) return false;
  m_overlaps.SetCapacityExact(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id = 0;
    if (!in.U32("overlap id", &id)) return false;
    m_overlaps.Add(id);
  }
  return true;
}

void TerrainPatch::ComputeExitCosts() {
  ComputeExitCostsWith(&TerrainGraphCostModifier::ExitDefault());
}

TerrainPatch* TerrainPatch::NeighbourPatch(int32_t dx, int32_t dz) const {
  const int32_t bx = m_blockX + dx, bz = m_blockZ + dz;
  const int32_t w = m_tile->GetWidth(), h = m_tile->GetHeight();
  if (bx >= 0 && bx < w && bz >= 0 && bz < h)
    return static_cast<TerrainPatch*>(m_tile->GridEntry(bx, bz));
  // In a tile of 8 x 8 blocks, a step of +1 in x from block (7, 3) gives bx 8, so sx is 1 and sz
  // is 0: the neighbour on +x is asked for column 0, row 3.
  const int32_t sx = bx < 0 ? -1 : (bx >= w ? 1 : 0);
  const int32_t sz = bz < 0 ? -1 : (bz >= h ? 1 : 0);
  const NavTile* next = m_tile->GetNeighbour(NavTile::Direction(sx, sz));
  if (!next) return nullptr;
  // Only the axes that leave the tile wrap: a diagonal step across one edge
  // stays in its row (or column).
  const int32_t column = sx < 0 ? next->GetWidth() - 1 : (sx > 0 ? 0 : bx);
  const int32_t row = sz < 0 ? next->GetHeight() - 1 : (sz > 0 ? 0 : bz);
  return static_cast<TerrainPatch*>(next->GridEntry(column, row));
}

Patch* TerrainPatch::FindOverlappingNavMesh(vec3 position) const {
  if (m_overlaps.IsEmpty()) return nullptr;
  const TerrainGraph* graph = GetTerrainGraph();
  uint32_t cell = 0;
  // Off the terrain graph its origin height stands in for the ground.
  const float h = graph->GetNodeAt2D(position.x, position.z, &cell) ? graph->GetNodePosition(cell).y
                                                                    : graph->GetOrigin().y;
  vec3 test = position;
  // A point below the ground is raised to it, so the meshes are probed from the terrain surface or
  // above.
  if (test.y < h) test.y = h;
  // The bar rises with each accepted surface. With ground at 10 it starts at 9: surfaces at 8.5,
  // 10.2 and 14 give a refusal, then 10.2, then 14 as the answer. On equal heights the earlier
  // patch stays.
  float floor = h - 1.f;
  Patch* answer = nullptr;
  for (uint32_t id : m_overlaps) {
    Patch* patch = ResolvePatch(m_tile, id);
    if (!patch || patch->IsTerrain()) continue;
    uint32_t node = 0;
    if (!patch->GetGraph()->FindNode(test, &node)) continue;
    vec3 surface;
    patch->GetGraph()->ProjectOntoNode(&surface, node, test);
    if (surface.y > floor) {
      answer = patch;
      floor = surface.y;
    }
  }
  return answer;
}

// --------------------------------------------------------------- nav-mesh patch

NavMeshPatch::NavMeshPatch(uint32_t id, NavTile* tile, NavMeshGraph* graph)
    : Patch(id, tile, graph) {}

NavMeshGraph* NavMeshPatch::GetNavMeshGraph() const { return static_cast<NavMeshGraph*>(m_graph); }

// The graph's bounds are relative to its origin, so the origin is added to get world values.
physics::Box2 NavMeshPatch::GetBounds() const {
  const NavMeshGraph* g = GetNavMeshGraph();
  const vec3 o = g->GetOrigin();
  return physics::Box2{g->Bounds().min.x + o.x, g->Bounds().min.z + o.z, g->Bounds().max.x + o.x,
                       g->Bounds().max.z + o.z};
}

void NavMeshPatch::ComputeExitCosts() { ComputeExitCostsWith(nullptr); }
