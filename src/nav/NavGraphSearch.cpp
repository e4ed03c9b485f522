/*
 * Runs path searches over one nav mesh or one terrain patch and turns the result into a path or a
 * cost. For each graph type, Seed refuses impossible requests and prices the start, then Expand
 * offers the neighbours of a record to the search with their accumulated cost. The records form a
 * parent chain from the goal back to the start, which PathOf copies into a NavGraphPath. The two
 * wrapper classes store the requested positions before a search runs, because building the path,
 * and on the nav mesh also Expand, reads them.
 */
#include "nav/NavGraphSearch.h"

#include "nav/NavGraphCostModifier.h"
#include "nav/NavMeshGraph.h"
#include "nav/TerrainGraph.h"

namespace {

// Serves as both the scale of the line direction and the cap of the line term, which equals 8
// steps of 16384.
constexpr int32_t kLineScale = 131072;

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Both ends of a terrain search must be enterable for the modifier.
bool Passes(const TerrainGraphCostModifier& m, uint8_t cell) {
  const int32_t c = TerrainGraph::ClassOf(cell);
  return c >= m.GetMinimumClass() && c < TerrainGraph::kClassBlocked;
}

// Meant for cells that have gone through Passes: a class below the minimum can hold -1 in the
// table, which would count as a discount.
int32_t CellCost(const TerrainGraphCostModifier& m, uint8_t cell) {
  return TerrainGraphCostModifier::kSlopeCosts[TerrainGraph::SlopeOf(cell)] +
         m.GetClassCosts()[TerrainGraph::ClassOf(cell)];
}

template <class G>
NavGraphPath* PathOf(AStarSearch<G>& search, const NavigationGraph* graph, vec3 start, vec3 end) {
  const int32_t goal = search.GetGoalRecord();
  if (!search.IsFound() || goal < 0) return nullptr;
  // Straight from the parent chain, filled from the goal back.
  uint32_t count = 0;
  // The chain is walked once to size the points and once more to write them from the back, so that
  // the start lands at index 0.
  for (int32_t r = goal; r >= 0; r = search.Record(uint32_t(r)).parent) ++count;
  auto* path = new (kMem_TitleMisc) NavGraphPath();
  path->graph = graph;
  path->points.SetCapacityExact(count);
  path->points.Resize(count);
  uint32_t at = count;
  for (int32_t index = goal; index >= 0;) {
    const AStarRecord& r = search.Record(uint32_t(index));
    // Through the graph's own type: one direct call a point.
    path->points[--at] = NavGraphPathPoint{r.node, search.GetGraph()->GetNodePosition(r.node), r.g};
    index = r.parent;
  }
  // Replaces the node positions at both ends with the requested ones. When start and goal are the
  // same node there is a single point, and the end position, written last, is the one that stays.
  path->points[0].position = start;
  path->points.Last().position = end;
  return path;
}

template <class G>
void NodesOf(AStarSearch<G>& search, Array<uint32_t>* nodes) {
  nodes->Clear();
  for (uint32_t index : search.GetPath()) nodes->Add(search.Record(index).node);
}

}  // namespace

// Builds the root bit by bit in integers, from the largest power of 4 not above n. For n = 10, bit
// 4 leaves n = 6 and r = 4, then bit 1 leaves n = 1 and r = 3, the result. For n = 0 the first
// loop shifts bit down to 0 and the result is 0.
uint32_t IntegerSqrt(uint64_t n) {
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > n) bit >>= 2;
  while (bit) {
    if (n >= r + bit) {
      n -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return uint32_t(r);
}

// ---------------------------------------------------------------- nav mesh

uint32_t AStarTraits<NavMeshGraph>::NodeCount(const NavMeshGraph& graph) {
  return graph.GetNodeCount();
}

// Fails on ids out of range only; the start triangle's clearance is priced here, not tested
// against the radius.
bool AStarTraits<NavMeshGraph>::Seed(AStarSearch<NavMeshGraph>& search, int32_t* g) {
  const NavMeshGraph& graph = *search.GetGraph();
  const uint32_t start = search.GetStart(), goal = search.GetGoal();
  if (start >= graph.GetNodeCount() || goal >= graph.GetNodeCount()) return false;
  const auto* m = static_cast<const NavMeshCostModifier*>(search.GetModifier());
  *g = graph.GetClearancePenalty(start, m->GetRadius(), m->GetFalloff());
  return true;
}

void AStarTraits<NavMeshGraph>::Expand(AStarSearch<NavMeshGraph>& search, uint32_t record) {
  const NavMeshGraph& graph = *search.GetGraph();
  const auto& m = *static_cast<const NavMeshCostModifier*>(search.GetModifier());
  const uint32_t t = search.Record(record).node;
  const int32_t g = search.Record(record).g;
  const NavMeshTriangle& triangle = graph.Triangles()[t];
  const State& at = search.KindState();
  for (const NavMeshSide& side : triangle.sides) {
    const uint32_t n = side.neighbour;
    if (n == NavigationGraph::kNoNode) continue;
    int32_t e = 0;
    // Steps out of the start or into the goal are priced by the graph from the requested position,
    // since the mover does not stand at the triangle's node position there. The other steps take
    // the cost stored with the side.
    if (t == search.GetStart()) {
      if (!graph.GetStepCost(t, graph.GetNodePosition(n), n, at.start, m, &e)) continue;
    } else if (n == search.GetGoal()) {
      if (!graph.GetStepCost(t, at.end, n, graph.GetNodePosition(t), m, &e)) continue;
    } else {
      // The same width rule as NavMeshCostModifier::GetStepCost, repeated inline; the two must
      // agree.
      if (!(m.GetRadius() <= side.width)) continue;
      e = side.cost;
    }
    search.Visit(n, g + e + graph.GetClearancePenalty(n, m.GetRadius(), m.GetFalloff()),
                 int32_t(record));
  }
}

// ---------------------------------------------------------------- terrain

bool AStarTraits<TerrainGraph>::Seed(AStarSearch<TerrainGraph>& search, int32_t* g) {
  const TerrainGraph& graph = *search.GetGraph();
  const uint32_t start = search.GetStart(), goal = search.GetGoal();
  if (start >= TerrainGraph::kCellCount || goal >= TerrainGraph::kCellCount) return false;
  const auto& m = *static_cast<const TerrainGraphCostModifier*>(search.GetModifier());
  // Expand does not enter a closed cell, so a closed goal could not be reached; testing it here
  // avoids exploring the patch for nothing.
  if (!Passes(m, graph.GetCell(start)) || !Passes(m, graph.GetCell(goal))) return false;
  const int32_t sc = int32_t(start & 31), sr = int32_t(start >> 5);
  const int32_t gc = int32_t(goal & 31), gr = int32_t(goal >> 5);
  // A cell id is row * 32 + column. The root is rounded down, and it is 0 only when start and goal
  // are the same cell; the line direction then stays 0 and the line term vanishes.
  const uint32_t length = IntegerSqrt(uint64_t((gc - sc) * (gc - sc) + (gr - sr) * (gr - sr)));
  State& line = search.KindState();
  // From column 0 to column 10 of one row, length is 10, dz is 0 and dx is -10 * 131072 / 40 =
  // -32768. The cast keeps the division signed: dividing by a uint32_t would turn a negative
  // difference into a huge positive one.
  line.dz = length ? (gr - sr) * kLineScale / int32_t(4 * length) : 0;
  line.dx = length ? (sc - gc) * kLineScale / int32_t(4 * length) : 0;
  *g = CellCost(m, graph.GetCell(start));
  return true;
}

int32_t AStarTraits<TerrainGraph>::Estimate(const AStarSearch<TerrainGraph>& search,
                                            uint32_t node) {
  const uint32_t goal = search.GetGoal();
  const int32_t dx = int32_t(node & 31) - int32_t(goal & 31);
  const int32_t dz = int32_t(node >> 5) - int32_t(goal >> 5);
  const State& line = search.KindState();
  // Cross product of the cell's offset from the goal and the line direction, which grows with the
  // distance from the line. With dx = -32768 and dz = 0, a cell 2 rows off adds 65536, and from 4
  // rows on the cap of 131072 applies. It is added to the full Manhattan cost, so the sum can
  // exceed what the remaining steps cost.
  int64_t off = int64_t(dz) * line.dx + int64_t(dx) * line.dz;
  off = off < 0 ? -off : off;
  return NavigationGraph::kCostOne * (Abs(dx) + Abs(dz)) +
         int32_t(off < kLineScale ? off : kLineScale);
}

void AStarTraits<TerrainGraph>::Expand(AStarSearch<TerrainGraph>& search, uint32_t record) {
  const TerrainGraph& graph = *search.GetGraph();
  const auto& m = *static_cast<const TerrainGraphCostModifier*>(search.GetModifier());
  const uint32_t cell = search.Record(record).node;
  const int32_t g = search.Record(record).g;
  const uint32_t column = cell & 31, row = cell >> 5;
  // Directions 0 to 3 in order: row - 1, column + 1, row + 1, column - 1.
  const bool inside[4] = {row != 0, column != 31, row != 31, column != 0};
  const int32_t offsets[4] = {-32, 1, 32, -1};
  const uint8_t* cells = graph.Cells();
  for (uint32_t d = 0; d < 4; ++d) {
    // Without this test, column 31 plus 1 would run on into column 0 of the next row, and row 0
    // minus 32 would leave the array.
    if (!inside[d]) continue;
    const uint32_t n = uint32_t(int32_t(cell) + offsets[d]);
    const uint8_t byte = cells[n];
    if (!Passes(m, byte)) continue;
    // The cost of a cell is paid on entering it and Seed has paid for the start, so g covers both
    // end cells. Three steps over level cells beyond the falloff add 3 * 16384 = 49152.
    search.Visit(n, g + NavigationGraph::kCostOne + CellCost(m, byte), int32_t(record));
  }
}

// ---------------------------------------------------------------- the interface

NavGraphPath* NavGraphSearch::FindPathBetweenNodes(uint32_t start, uint32_t end,
                                                   const NavGraphCostModifier* modifier) {
  const NavigationGraph* g = GetGraph();
  // The ids are checked here because GetNodePosition uses them before Seed has a chance to refuse
  // them.
  if (start >= g->GetNodeCount() || end >= g->GetNodeCount()) return nullptr;
  return FindPath(start, end, g->GetNodePosition(start), g->GetNodePosition(end), modifier);
}

bool NavGraphSearch::StartSearchBetweenNodes(uint32_t start, uint32_t end,
                                             const NavGraphCostModifier* modifier) {
  const NavigationGraph* g = GetGraph();
  if (start >= g->GetNodeCount() || end >= g->GetNodeCount()) return false;
  return StartSearch(start, end, g->GetNodePosition(start), g->GetNodePosition(end), modifier);
}

bool NavGraphSearch::FindCostBetweenNodes(uint32_t start, uint32_t end,
                                          const NavGraphCostModifier* modifier, int32_t* cost) {
  const NavigationGraph* g = GetGraph();
  if (start >= g->GetNodeCount() || end >= g->GetNodeCount()) return false;
  return FindCost(start, end, g->GetNodePosition(start), g->GetNodePosition(end), modifier, cost);
}

// ---------------------------------------------------------------- nav-mesh search

NavMeshSearch::NavMeshSearch(const NavMeshGraph* graph, NavMeshCostModifier* defaultModifier)
    : m_search(graph, defaultModifier, graph->GetNodeCount(), graph->GetNodeCount()) {}

const NavigationGraph* NavMeshSearch::GetGraph() const { return m_search.GetGraph(); }

void NavMeshSearch::Reset() {
  m_search.Reset();
  // The count of the search that just ended stays readable.
  m_search.KindState() = AStarTraits<NavMeshGraph>::State{};
}

bool NavMeshSearch::StartSearch(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                                const NavGraphCostModifier* modifier) {
  // Must be set before the first expansion, as Expand prices the steps at the start and the goal
  // from these positions.
  m_search.KindState().start = startPosition;
  m_search.KindState().end = endPosition;
  const bool started = m_search.Start(start, end, modifier, nullptr);
  // This is a copy of the inner count, so it has to be cleared by hand; StepSearch refreshes it
  // after each slice.
  m_iterations = 0;
  return started;
}

NavGraphPath* NavMeshSearch::FindPath(uint32_t start, uint32_t end, vec3 startPosition,
                                      vec3 endPosition, const NavGraphCostModifier* modifier) {
  m_search.Reset();
  m_search.KindState().start = startPosition;
  m_search.KindState().end = endPosition;
  m_search.Search(start, end, modifier);
  // The count and the path are both taken before Reset, which clears the positions that BuildPath
  // reads.
  m_iterations = m_search.GetIterations();
  NavGraphPath* path = BuildPath();
  Reset();
  return path;
}

bool NavMeshSearch::StepSearch(int32_t* budget) {
  const bool done = m_search.Step(budget);
  m_iterations = m_search.GetIterations();
  return done;
}

void NavMeshSearch::GetPathNodes(Array<uint32_t>* nodes) { NodesOf(m_search, nodes); }

NavGraphPath* NavMeshSearch::BuildPath() {
  return PathOf(m_search, GetGraph(), m_search.KindState().start, m_search.KindState().end);
}

bool NavMeshSearch::FindCost(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                             const NavGraphCostModifier* modifier, int32_t* cost) {
  m_search.Reset();
  m_search.KindState().start = startPosition;
  m_search.KindState().end = endPosition;
  // Unlike FindPath, there is no reset after the search, so its state remains until the next one.
  const bool found = m_search.Search(start, end, modifier);
  m_iterations = m_search.GetIterations();
  if (!found) return false;
  *cost = m_search.GetPathCost();
  return true;
}

// ---------------------------------------------------------------- terrain search

TerrainGraphSearch::TerrainGraphSearch(const TerrainGraph* graph,
                                       TerrainGraphCostModifier* defaultModifier)
    : m_search(graph, defaultModifier, 2048, TerrainGraph::kCellCount) {}

const NavigationGraph* TerrainGraphSearch::GetGraph() const { return m_search.GetGraph(); }

bool TerrainGraphSearch::StartSearch(uint32_t start, uint32_t end, vec3 startPosition,
                                     vec3 endPosition, const NavGraphCostModifier* modifier) {
  // Held in members and not in KindState, which on terrain carries the line direction that Seed
  // computes.
  m_startPosition = startPosition;
  m_endPosition = endPosition;
  return m_search.Start(start, end, modifier, nullptr);
}

NavGraphPath* TerrainGraphSearch::FindPath(uint32_t start, uint32_t end, vec3 startPosition,
                                           vec3 endPosition, const NavGraphCostModifier* modifier) {
  m_startPosition = startPosition;
  m_endPosition = endPosition;
  m_search.Search(start, end, modifier);
  return BuildPath();
}

void TerrainGraphSearch::GetPathNodes(Array<uint32_t>* nodes) { NodesOf(m_search, nodes); }

NavGraphPath* TerrainGraphSearch::BuildPath() {
  return PathOf(m_search, GetGraph(), m_startPosition, m_endPosition);
}

bool TerrainGraphSearch::FindCost(uint32_t start, uint32_t end, vec3 startPosition,
                                  vec3 endPosition, const NavGraphCostModifier* modifier,
                                  int32_t* cost) {
  const TerrainGraph& graph = *m_search.GetGraph();
  // Guards the GetCell calls below. Ids out of range skip the swap and are refused by Seed.
  if (start < TerrainGraph::kCellCount && end < TerrainGraph::kCellCount) {
    m_search.Reset();
    const auto& m = *static_cast<const TerrainGraphCostModifier*>(
        modifier ? modifier : m_search.GetDefaultModifier());
    const uint8_t a = graph.GetCell(start), b = graph.GetCell(end);
    // Swaps only when both cells are enterable and the start is the cheaper one. With a start cell
    // costing 0 and an end cell costing 16384, the search runs from the end; the opposite request
    // already begins at that cell and is left alone, so both run the same search.
    if (Passes(m, a) && Passes(m, b) && CellCost(m, a) < CellCost(m, b)) {
      const uint32_t t = start;
      start = end;
      end = t;
      // The positions move with their cells, so each stays at its own end of the path. After a
      // swap, GetPathNodes and BuildPath run from the requested end to the requested start.
      const vec3 p = startPosition;
      startPosition = endPosition;
      endPosition = p;
    }
  }
  m_startPosition = startPosition;
  m_endPosition = endPosition;
  if (!m_search.Search(start, end, modifier)) return false;
  *cost = m_search.GetPathCost();
  return true;
}
