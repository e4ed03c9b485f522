/*
 * Answers navigation queries for one square block of cells, each a byte holding a class, a slope
 * and a protected mark. World positions become a column and row through the grid origin, then an
 * index of row * 32 + column that the other queries share. Straight walks and wall vectors go past
 * the block's edge through GetNeighbourCell, which needs the graph to belong to a terrain patch.
 * Searches are borrowed from a locked pool common to all terrain graphs and must be handed back
 * through ReleaseSearch. The passable count is cached, so code that changes a class has to reset
 * it as BlockCell does.
 */
#include "nav/TerrainGraph.h"

#include <cmath>

#include "core/math/Color.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTileTable.h"
#include "nav/Patch.h"
#include "physics/StitchedHeightfield.h"
#include "platform/Thread.h"

namespace {

constexpr int32_t kNeighbourOffsets[4] = {-32, 1, 32, -1};
// (column, row) change of directions 0 to 3.
constexpr int32_t kSteps[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

int32_t Column(uint32_t cell) { return int32_t(cell & 31); }
int32_t Row(uint32_t cell) { return int32_t(cell >> 5); }
bool Inside(int32_t column, int32_t row) {
  return column >= 0 && column < TerrainGraph::kSide && row >= 0 && row < TerrainGraph::kSide;
}

// trunc() that keeps huge values and NaN far outside any patch instead of
// overflowing.
int32_t TruncClamped(float f) {
  // Written as a negated comparison so that NaN, which fails every ordering test, also ends here.
  if (!(f > -1e9f)) return -1000000000;
  if (f > 1e9f) return 1000000000;
  return int32_t(f);
}

// The searches of all terrain graphs, deleted at exit under the lock.
struct TerrainSearchPool {
  platform::thread::Mutex lock{false};
  Array<TerrainGraphSearch*> idle{kMem_GraphSearch};
  ~TerrainSearchPool() {
    platform::thread::LockGuard<platform::thread::Mutex> guard(lock);
    for (TerrainGraphSearch* search : idle) delete search;
    idle.Clear();
  }
};

// Built on first use, which C++ guards against simultaneous first calls from several threads.
TerrainSearchPool& SearchPool() {
  static TerrainSearchPool pool;
  return pool;
}

}  // namespace

uint32_t NavHeightfield::Width() const {
  if (samples) return samples->samples.IsEmpty() ? 0 : samples->width;
  return unsignedSamples ? unsignedSide : 0;
}

uint32_t NavHeightfield::Length() const {
  if (samples) return samples->samples.IsEmpty() ? 0 : samples->length;
  return unsignedSamples ? unsignedSide : 0;
}

// Coordinates outside the grid are clamped to its border, so a query past the edge repeats the
// nearest edge sample.
float NavHeightfield::HeightAt(int32_t x, int32_t z) const {
  const int32_t w = int32_t(Width()), l = int32_t(Length());
  if (w == 0 || l == 0) return 0.f;
  x = x < 0 ? 0 : (x >= w ? w - 1 : x);
  z = z < 0 ? 0 : (z >= l ? l - 1 : z);
  const uint32_t i = uint32_t(z) * uint32_t(w) + uint32_t(x);
  // The array may hold fewer samples than width times length; an index past its end reads as
  // height 0.
  if (samples) return i < samples->samples.Count() ? float(samples->samples[i]) * heightScale : 0.f;
  return float(unsignedSamples[i]) * heightScale;
}

TerrainGraph::TerrainGraph(uint8_t* cells, int32_t blockX, int32_t blockZ, vec3 tileOrigin)
    : m_origin(tileOrigin + vec3{32.f * float(blockX), 0.f, 32.f * float(blockZ)}),
      m_localOrigin{32.f * float(blockX), 0.f, 32.f * float(blockZ)},
      m_cells(cells),
      m_cellOffsetX(32 * blockX),
      m_cellOffsetZ(32 * blockZ) {}

void TerrainGraph::Place(int32_t cellOriginX, int32_t cellOriginZ, vec2 gridOrigin) {
  m_cellOriginX = cellOriginX;
  m_cellOriginZ = cellOriginZ;
  m_gridOrigin = gridOrigin;
}

bool TerrainGraph::HasEdge(uint32_t cell, uint32_t direction) const {
  const int32_t column = Column(cell), row = Row(cell);
  switch (direction) {
    case 0:
      return row != 0;
    case 1:
      return column != kSide - 1;
    case 2:
      return row != kSide - 1;
    case 3:
      return column != 0;
    default:
      return false;
  }
}

// Does no edge test, so HasEdge or a step cost has to allow the move first: cell 31 in direction 1
// gives 32, the first cell of the next row.
uint32_t TerrainGraph::GetNeighbour(uint32_t cell, uint32_t direction) const {
  return uint32_t(int32_t(cell) + kNeighbourOffsets[direction & 3]);
}

int32_t TerrainGraph::GetNodeCost(uint32_t cell) const {
  const uint8_t byte = m_cells[cell];
  return TerrainGraphCostModifier::kSlopeCosts[SlopeOf(byte)] +
         TerrainGraphCostModifier::Default().GetClassCosts()[ClassOf(byte)];
}

// The range test must come first, as it keeps kNoNode from indexing the cells.
bool TerrainGraph::IsNodeValid(uint32_t cell) const {
  return cell < kCellCount && ClassOf(m_cells[cell]) < kClassBlocked;
}

// Takes the last idle search and binds it to this graph, or makes one when none is idle. The lock
// is dropped before the allocation, so other threads do not wait for it.
NavGraphSearch* TerrainGraph::AcquireSearch() const {
  TerrainSearchPool& pool = SearchPool();
  {
    platform::thread::LockGuard<platform::thread::Mutex> guard(pool.lock);
    if (!pool.idle.IsEmpty()) {
      TerrainGraphSearch* search = pool.idle.Last();
      pool.idle.Resize(pool.idle.Count() - 1);
      search->Bind(this);
      return search;
    }
  }
  // The default modifier is shared, so each new search gets a clone of its own.
  return new (kMem_GraphSearch) TerrainGraphSearch(
      this, static_cast<TerrainGraphCostModifier*>(TerrainGraphCostModifier::Default().Clone()));
}

void TerrainGraph::ReleaseSearch(NavGraphSearch* search) const {
  if (!search) return;
  TerrainSearchPool& pool = SearchPool();
  platform::thread::LockGuard<platform::thread::Mutex> guard(pool.lock);
  // Reset before the search joins the idle list, so the next borrower does not meet this one's
  // state.
  search->Reset();
  pool.idle.Add(static_cast<TerrainGraphSearch*>(search));
}

NavGraphCostModifier* TerrainGraph::CreateCostModifier(float radius, float falloff) const {
  return new (kMem_TitleMisc) TerrainGraphCostModifier(radius, falloff);
}

float TerrainGraph::GetWallDistance(uint32_t cell, vec3) const {
  const uint8_t c = ClassOf(m_cells[cell]);
  return c < kClassBlocked ? float(c) : 0.f;
}

// Derives a direction from how the classes change across the 3 by 3 cells around `cell`; the
// vector points towards lower classes and is not normalised. The distance is written even when the
// cell is blocked and the answer is false.
bool TerrainGraph::GetWallVector(vec3, uint32_t cell, int32_t* distance, vec2* vector) const {
  const uint8_t c = ClassOf(m_cells[cell]);
  *distance = c;
  *vector = vec2{0.f, 0.f};
  if (c >= kClassBlocked) return false;
  // k[dz + 1][dx + 1]: classes modulo 30 around the cell, 0 where no patch is.
  int32_t k[3][3];
  const int32_t column = Column(cell), row = Row(cell);
  for (int32_t dz = -1; dz <= 1; ++dz)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      const int32_t x = column + dx, z = row + dz;
      int32_t value = 0;
      if (Inside(x, z)) {
        value = ClassOf(m_cells[uint32_t(z * kSide + x)]) % 30;
      } else {
        const TerrainGraph* other = nullptr;
        uint32_t otherCell = 0;
        // Border cells look into the adjoining patch, so the vector does not jump at a seam
        // between linked patches.
        if (GetNeighbourCell(x, z, &other, &otherCell))
          value = ClassOf(other->m_cells[otherCell]) % 30;
      }
      k[dz + 1][dx + 1] = value;
    }
  const int32_t nw = k[0][0], n = k[0][1], ne = k[0][2], w = k[1][0], e = k[1][2];
  const int32_t sw = k[2][0], s = k[2][1], se = k[2][2];
  // Opposite sides are subtracted with the middle cells counted twice. With class 3 all along the
  // west side and 1 along the east, gx is 12 - 4 = 8, pointing east. Level or symmetric
  // surroundings cancel to zero, and the answer is then false.
  const int32_t gx = 2 * w + nw + sw - 2 * e - ne - se;
  const int32_t gz = 2 * n + nw + ne - 2 * s - sw - se;
  *vector = vec2{float(gx), float(gz)};
  return gx != 0 || gz != 0;
}

void TerrainGraph::CellCoordinates(float x, float z, int32_t* column, int32_t* row) const {
  *column = TruncClamped(x - m_gridOrigin.x + 1.f) - 1 - m_cellOriginX;
  *row = TruncClamped(z - m_gridOrigin.y + 1.f) - 1 - m_cellOriginZ;
}

// The caller must know that the point lies in this patch; otherwise the result is an unusable
// index or another cell's.
uint32_t TerrainGraph::GetNodeAt2DUnchecked(float x, float z) const {
  int32_t column, row;
  CellCoordinates(x, z, &column, &row);
  return uint32_t(row * kSide + column);
}

bool TerrainGraph::GetNodeAt2D(float x, float z, uint32_t* cell) const {
  int32_t column, row;
  CellCoordinates(x, z, &column, &row);
  // Column and row are tested separately because column 32 of row 0 would otherwise pass as cell
  // 32, the start of row 1.
  if (!Inside(column, row)) return false;
  *cell = uint32_t(row * kSide + column);
  return true;
}

uint32_t TerrainGraph::GetNodeAtPoint(vec3 point) const {
  uint32_t cell = kNoNode;
  return GetNodeAt2D(point.x, point.z, &cell) ? cell : kNoNode;
}

bool TerrainGraph::FindNode(vec3 point, uint32_t* cell) const {
  return GetNodeAt2D(point.x, point.z, cell);
}

// Compares the larger of the two axis distances, so the accepted area is a square around the
// centre; height plays no part.
bool TerrainGraph::NodeContains(uint32_t cell, vec3 point) const {
  const vec2 centre = GetNodePosition2D(cell);
  const float dx = std::fabs(point.x - centre.x), dz = std::fabs(point.z - centre.y);
  return (dx > dz ? dx : dz) < kContainsHalfWidth;
}

vec2 TerrainGraph::GetNodePosition2D(uint32_t cell) const {
  return vec2{m_origin.x + float(Column(cell)) + 0.5f, m_origin.z + float(Row(cell)) + 0.5f};
}

// Snaps to the node's own position; the point passed in is not used.
vec3 TerrainGraph::ProjectOntoNode(vec3* out, uint32_t cell, vec3) const {
  *out = GetNodePosition(cell);
  return *out;
}

// Returns the sample at the cell's index within the whole tile, without interpolating towards the
// point.
float TerrainGraph::GetHeight(uint32_t cell, vec3) const {
  if (!m_heightfield) return 0.f;
  return m_heightfield->HeightAt(m_cellOffsetX + Column(cell), m_cellOffsetZ + Row(cell));
}

// A protected cell is clear for any radius. Elsewhere the radius is rounded up to a whole class: a
// clamped radius of 1.2 needs class 2 or more.
bool TerrainGraph::IsClearAt(vec3, float radius, uint32_t cell) const {
  const uint8_t byte = m_cells[cell];
  if (IsProtected(byte)) return true;
  const uint8_t c = ClassOf(byte);
  return c < kClassBlocked && float(c) >= std::ceil(ClampNavRadius(radius));
}

bool TerrainGraph::WalkStraight(vec3 from, vec3 to, const NavAgentParams* agent, int32_t* cost,
                                vec3* stop) const {
  return WalkStraightTraced(from, to, agent, cost, stop, nullptr);
}

// Follows the line from cell to cell, adding costs until it reaches the end cell. `stop` is `from`
// unless the walk breaks off on the way, and `cost` is written only once an end is reached or when
// both points share a cell.
bool TerrainGraph::WalkStraightTraced(vec3 from, vec3 to, const NavAgentParams* agent,
                                      int32_t* cost, vec3* stop, Array<uint32_t>* trace) const {
  *stop = from;
  uint32_t startCell = 0, endCell = 0;
  if (!FindNode(from, &startCell)) return false;
  const TerrainGraph* endGraph = this;
  // An end beyond this patch is found in the tile table's terrain patch holding
  // it; the walk crosses into linked neighbours on its way.
  if (!FindNode(to, &endCell)) {
    Patch* patch = nullptr;
    uint32_t node = 0;
    if (!NavTileTable::Get().FindPatchAndNode(to, &patch, &node) || !patch->GetGraph() ||
        patch->GetGraph()->GetGraphKind() != kKind_Terrain)
      return false;
    endGraph = static_cast<const TerrainGraph*>(patch->GetGraph());
    endCell = node;
  }
  // Made after the early returns, so those have nothing to free; every later return must go
  // through `done`, which deletes it.
  NavGraphCostModifier* made = CreateCostModifierForRequest(agent);
  const auto& modifier = *static_cast<TerrainGraphCostModifier*>(made);
  const auto done = [made](bool answer) {
    delete made;
    return answer;
  };
  if (trace) trace->Add(startCell);
  if (endGraph == this && startCell == endCell) {
    int32_t c = 0;
    const bool ok = modifier.GetCellCost(this, startCell, &c);
    *cost = c;
    return done(ok);
  }

  const float dx = to.x - from.x, dz = to.z - from.z;
  const float adx = std::fabs(dx), adz = std::fabs(dz);
  const uint32_t xDirection = dx > 0.f ? 1 : 3;
  const uint32_t zDirection = dz > 0.f ? 2 : 0;
  const float lx = from.x - m_origin.x, lz = from.z - m_origin.z;
  const float fx = lx - std::floor(lx), fz = lz - std::floor(lz);
  // Progress is the share of the current cell already crossed in the direction of travel: at 0.25
  // from the west side it is 0.25 going east and 0.75 going west.
  float progressX = xDirection == 1 ? fx : 1.f - fx;
  float progressZ = zDirection == 2 ? fz : 1.f - fz;

  const TerrainGraph* graph = this;
  uint32_t cell = startCell;
  int32_t total = 0;
  // Each step enters a new cell towards the end; past this the walk has missed it.
  const uint32_t limit = uint32_t(std::fmin(adx + adz, 1e6f)) + 4;
  for (uint32_t steps = 0; steps <= limit; ++steps) {
    // Tested before the cell's cost is asked for, so the end cell's own cost is not part of the
    // total.
    if (graph == endGraph && cell == endCell) {
      *cost = total;
      return done(true);
    }
    int32_t cellCost = 0;
    if (!modifier.GetCellCost(graph, cell, &cellCost)) break;
    // Reaching a protected cell counts as arriving, with the cost gathered so far.
    if (IsProtected(graph->m_cells[cell])) {
      *cost = total;
      return done(true);
    }
    bool stepZ;
    // A line along one axis steps only on that axis, which also keeps the divisions below from
    // dividing by zero.
    if (dx == 0.f) {
      stepZ = true;
    } else if (dz == 0.f) {
      stepZ = false;
    } else {
      const float rx = 1.f - progressX, rz = 1.f - progressZ;
      // Compares how soon each border is reached. With both progresses 0.5, adx 2 and adz 4, x
      // needs 0.25 of the line and z 0.125, so the step is in z; progressX then grows by 0.5 * 2 /
      // 4 to 0.75 and progressZ restarts at 0.
      stepZ = rx / adx - rz / adz >= 0.f;  // a tie steps in z
      if (stepZ) {
        progressX += rz * adx / adz;
        progressZ = 0.f;
      } else {
        progressZ += rx * adz / adx;
        progressX = 0.f;
      }
      // Rounding may carry progress just past 1, which would make the remaining distance negative
      // and upset the next comparison.
      if (progressX > 1.f) progressX = 0.99999f;
      if (progressZ > 1.f) progressZ = 0.99999f;
    }
    const uint32_t direction = stepZ ? zDirection : xDirection;
    int32_t stepCost = 0;
    if (modifier.GetStepCost(graph, direction, cell, &stepCost)) {
      total += stepCost + cellCost;
      cell = graph->GetNeighbour(cell, direction);
    } else {
      const int32_t column = Column(cell) + kSteps[direction][0];
      const int32_t row = Row(cell) + kSteps[direction][1];
      const TerrainGraph* next = nullptr;
      uint32_t nextCell = 0;
      // A refused step ends the walk if its target lies inside this patch. Otherwise it may be a
      // border crossing, such as cell 31 going to column 32, and the walk goes on in the linked
      // patch. The cell entered there is checked by GetCellCost on the next pass.
      if (Inside(column, row) || !graph->GetNeighbourCell(column, row, &next, &nextCell)) break;
      total += stepCost + cellCost;
      graph = next;
      cell = nextCell;
    }
    if (trace) trace->Add(cell);
  }
  *stop = graph->GetNodePosition(cell);
  return done(false);
}

// Depends on the bytes and their order but not on the patch's position; the sum wraps modulo 2^32.
uint32_t TerrainGraph::GetContentHash() const {
  uint32_t h = 0;
  for (uint32_t i = 0; i < kCellCount; ++i) h = h * 31u + m_cells[i];
  return h;
}

String TerrainGraph::GetName() const {
  return String::Literal("Terrain--bug people to make this more specific");
}

// Replaces only the class bits, so the cell's other bits survive. Protected and already blocked
// cells keep their byte.
void TerrainGraph::BlockCell(uint32_t cell) {
  uint8_t& byte = m_cells[cell];
  if (ClassOf(byte) < kClassBlocked && !IsProtected(byte))
    byte = uint8_t((byte & ~kClassMask) | kClassBlocked);
  // -1 makes the next CountPassableCells count again.
  m_passableCount.store(-1, std::memory_order_relaxed);
}

// Draws this block at its place in an image of the whole tile, leaving out cells that fall beyond
// the image. Blocked is tested before protected, so a cell that is both shows red.
void TerrainGraph::FillDebugColours(uint32_t* pixels, uint32_t pitch, uint32_t width,
                                    uint32_t height) const {
  for (uint32_t cell = 0; cell < kCellCount; ++cell) {
    const int64_t x = int64_t(m_cellOffsetX) + Column(cell);
    const int64_t y = int64_t(m_cellOffsetZ) + Row(cell);
    if (x < 0 || y < 0 || x >= int64_t(width) || y >= int64_t(height)) continue;
    const uint8_t byte = m_cells[cell];
    Color colour{1.f, 0.f, 0.f, 1.f};
    if (ClassOf(byte) >= kClassBlocked) {
      colour = Color{1.f, 0.f, 0.f, 1.f};
    } else if (IsProtected(byte)) {
      colour = Color{0.f, 0.f, 1.f, 1.f};
    } else {
      // Each kCostOne darkens the grey by a sixteenth: a cost of one gives 0.9375, sixteen give
      // black.
      const float g = 1.f - (float(GetNodeCost(cell)) / float(kCostOne)) * 0.0625f;
      colour = Color{g, g, g, 1.f};
    }
    // The pitch is in bytes, so the row is found through a byte pointer before pixels are indexed.
    auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch);
    row[x] = colour.ToARGB();
  }
}

// Threads that find no cached count may each do the counting; over unchanged cells they store the
// same number, so relaxed ordering is enough.
int32_t TerrainGraph::CountPassableCells() const {
  int32_t count = m_passableCount.load(std::memory_order_relaxed);
  if (count >= 0) return count;
  count = 0;
  for (uint32_t i = 0; i < kCellCount; ++i) count += ClassOf(m_cells[i]) < kClassBlocked;
  m_passableCount.store(count, std::memory_order_relaxed);
  return count;
}

// Takes a column and row relative to this patch and finds the same place in an adjoining one,
// diagonals included. Column 33, row -1 leads to the patch at (1, -1) and its cell 31 * 32 + 1 =
// 993.
bool TerrainGraph::GetNeighbourCell(int32_t column, int32_t row, const TerrainGraph** graph,
                                    uint32_t* cell) const {
  const auto* patch = dynamic_cast<const TerrainPatch*>(m_patch);
  if (!patch) return false;
  const int32_t dx = column < 0 ? -1 : (column >= kSide ? 1 : 0);
  const int32_t dz = row < 0 ? -1 : (row >= kSide ? 1 : 0);
  // Only one patch's width is taken off below, so places further away are refused; they would give
  // an index outside the neighbour.
  if ((dx == 0 && dz == 0) || column < -kSide || column >= 2 * kSide || row < -kSide ||
      row >= 2 * kSide)
    return false;
  const TerrainPatch* next = patch->NeighbourPatch(dx, dz);
  if (!next) return false;
  *graph = next->GetTerrainGraph();
  *cell = uint32_t((row - dz * kSide) * kSide + (column - dx * kSide));
  return true;
}
