/*
 * Holds the patches of one terrain tile, their exit tables and the links to up to eight
 * neighbouring tiles. ReadLowLevel creates the patches, ReadHighLevel then fills the exits, and
 * Place must set the origins before Link, which uses them to find obstructions. Local patch
 * numbers tie it together: grid blocks come first, row by row, and nav-mesh patches follow, so
 * grid size and patch order have to stay fixed while ids are in use. The lookups turn positions,
 * cells or blocks into patches, going to the tile table or to neighbours where this tile has no
 * answer.
 */
#include "nav/NavTile.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "nav/NavMeshGraph.h"
#include "nav/NavTileTable.h"
#include "nav/TerrainGraph.h"
#include "physics/PathObstruction.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"

namespace {

// Relaxed order is enough, as the number guards no other data.
std::atomic<int32_t> g_liveTiles{0};

// Directions 0 to 7 as (x, z) tile steps.
constexpr int32_t kDirectionSteps[8][2] = {{0, -1}, {1, -1}, {1, 0},  {1, 1},
                                           {0, 1},  {-1, 1}, {-1, 0}, {-1, -1}};
// The order in which a new tile's neighbours take its exits.
constexpr int32_t kLinkOrder[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                      {0, 1},   {1, -1}, {1, 0},  {1, 1}};

// Clamps before the cast, since converting an out-of-range float to int32_t is undefined. The
// negated test also catches NaN, which ends up at -1000000000.
int32_t TileTrunc(float f) {
  if (!(f > -1e9f)) return -1000000000;
  if (f > 1e9f) return 1000000000;
  return int32_t(f);
}

}  // namespace

// ------------------------------------------------------------------- the reader

PathDataReader::PathDataReader(BinaryStreamReader& stream, const char* fileName)
    : m_stream(stream), m_file(fileName ? fileName : "") {}

// A position past the end gives 0, so callers can cast the result to unsigned.
int64_t PathDataReader::Left() const {
  File* f = m_stream.GetFile();
  const int64_t left = f->GetSize() - f->Tell();
  return left > 0 ? left : 0;
}

bool PathDataReader::Swaps() const { return m_stream.SwapsBytes(); }

bool PathDataReader::Fail(const char* field, const char* what, uint64_t value) {
  // Only the first fault is logged; later ones still return false, so a caller may call Fail again
  // while backing out.
  if (!m_failed)
    LOG_ERROR(kLogCh_Rsrc, "Path data \"%s\": %s: %s %s (%llu); the tile is not loaded", m_file,
              m_section, field, what, (unsigned long long)value);
  m_failed = true;
  return false;
}

bool PathDataReader::U32(const char* field, uint32_t* value) {
  if (m_stream.ReadU32(value)) return true;
  // The logged value is the number of bytes left, not the field's value, which was never read.
  return Fail(field, "runs past the end of the file", uint64_t(Left()));
}

bool PathDataReader::F32(const char* field, float* value) {
  if (m_stream.ReadFloat(value)) return true;
  return Fail(field, "runs past the end of the file", uint64_t(Left()));
}

bool PathDataReader::Vec3(const char* field, vec3* value) {
  return F32(field, &value->x) && F32(field, &value->y) && F32(field, &value->z);
}

bool PathDataReader::Count(const char* field, uint32_t* value, uint32_t size) {
  if (!U32(field, value)) return false;
  // The product is taken in 64 bits: 4,194,304 patches of 1,032 bytes are 4,328,521,728, which
  // would wrap to 33,554,432 in 32 bits and could pass.
  if (uint64_t(*value) * size > uint64_t(Left())) return Fail(field, "past the bytes left", *value);
  return true;
}

bool PathDataReader::Raw(const char* field, void* out, uint32_t bytes) {
  if (bytes == 0) return true;
  if (m_stream.GetFile()->Read(out, bytes) == int32_t(bytes)) return true;
  return Fail(field, "runs past the end of the file", bytes);
}

// --------------------------------------------------------------------- the tile

NavTile::NavTile(int32_t heightInCells, int32_t widthInCells, uint32_t index,
                 const int32_t (&values)[3], const String& heightfieldName,
                 const String& secondName, const String& ownName)
    : m_index(index),
      m_values{values[0], values[1], values[2]},
      m_heightfieldName(heightfieldName),
      m_secondName(secondName),
      m_ownName(ownName),
      m_width(widthInCells > 0 ? widthInCells / 32 : 0),
      m_height(heightInCells > 0 ? heightInCells / 32 : 0),
      m_widthInCells(widthInCells),
      m_heightInCells(heightInCells) {
  // Width and height count whole patches here: 100 cells give 100 / 32 = 3, and the 4 cells left
  // over get no grid entry.
  m_grid.SetCapacityExact(uint32_t(m_width * m_height));
  m_grid.Resize(uint32_t(m_width * m_height));
  for (Patch*& p : m_grid) p = nullptr;
  g_liveTiles.fetch_add(1, std::memory_order_relaxed);
}

NavTile::~NavTile() {
  // A tile that goes while still entered leaves no dangling entry behind.
  if (m_linked) Unlink();
  NavTileTable& table = NavTileTable::Get();
  // Either trace is reason enough to unregister: the tile may hold its slot or merely be in the
  // loaded list.
  if (table.TileAtSlot(m_index) == this || table.LoadedTiles().Find(this) >= 0)
    table.UnregisterTile(this);
  Reset();
  g_liveTiles.fetch_sub(1, std::memory_order_relaxed);
}

int32_t NavTile::LiveCount() { return g_liveTiles.load(std::memory_order_relaxed); }

// Frees everything the tile owns. Obstructions are cleared first, while the patches they refer to
// still exist, and that loop ends only because ClearObstructions takes the patch out of
// m_obstructed. Patches go before the graphs they were built on, and graphs before their cells.
void NavTile::Reset() {
  while (!m_obstructed.IsEmpty()) m_obstructed.Last()->ClearObstructions();
  for (TerrainPatch* p : m_terrainPatches) delete p;
  for (TerrainGraph* g : m_terrainGraphs) delete g;
  for (NavMeshPatch* p : m_navMeshPatches) delete p;
  for (NavMeshGraph* g : m_navMeshGraphs) delete g;
  for (uint8_t* c : m_cells) delete[] c;
  m_terrainPatches.Free();
  m_terrainGraphs.Free();
  m_navMeshPatches.Free();
  m_navMeshGraphs.Free();
  m_cells.Free();
  for (Patch*& p : m_grid) p = nullptr;
  m_exits.Free();
  m_details.Free();
  m_freeSlots.Free();
}

bool NavTile::CheckHeader(PathDataReader& in, int32_t heightInCells, int32_t widthInCells,
                          uint32_t index) {
  if (widthInCells < 32)
    return in.Fail("width in cells", "below one patch", uint32_t(widthInCells));
  if (heightInCells < 32)
    return in.Fail("height in cells", "below one patch", uint32_t(heightInCells));
  // Bounds the cells in whole patches: 65,536 x 65,536 gives 2,048 x 2,048 x 1,024 = 2^32 and is
  // refused. It also keeps m_width * m_height well inside int32_t.
  if (uint64_t(widthInCells / 32) * uint64_t(heightInCells / 32) * 1024u > 0xFFFFFFFFu)
    return in.Fail("size in cells", "does not fit 32 bits",
                   uint64_t(widthInCells) * uint64_t(heightInCells));
  if (index >= kTableSlots) return in.Fail("tile index", "is no slot of the table", index);
  return true;
}

// Steps outside the table give -1, which must not be used as an index into m_neighbours; Link and
// PatchAtBlock pass only steps that are in the table.
int32_t NavTile::Direction(int32_t dx, int32_t dz) {
  for (int32_t k = 0; k < 8; ++k)
    if (kDirectionSteps[k][0] == dx && kDirectionSteps[k][1] == dz) return k;
  return -1;
}

Patch* NavTile::GridEntry(int32_t blockX, int32_t blockZ) const {
  // Null stands for both a block outside the grid and an empty one, so a caller that must tell
  // them apart checks the range itself.
  if (blockX < 0 || blockZ < 0 || blockX >= m_width || blockZ >= m_height) return nullptr;
  return m_grid[uint32_t(blockZ * m_width + blockX)];
}

// Undoes the numbering of the two patch makers: in a 4 x 4 grid, local 18 is nav-mesh patch 18 -
// 16 = 2.
Patch* NavTile::PatchAtLocal(uint32_t local) const {
  const uint32_t terrain = uint32_t(m_width * m_height);
  if (local < terrain) return m_grid[local];
  local -= terrain;
  return local < m_navMeshPatches.Count() ? m_navMeshPatches[local] : nullptr;
}

// Takes ownership of the cells. The block must be inside the grid and empty, which both callers
// check, because the grid entry is overwritten without a test.
TerrainPatch* NavTile::MakeTerrainPatch(int32_t blockX, int32_t blockZ, uint8_t* cells) {
  auto* graph = new TerrainGraph(cells, blockX, blockZ, m_worldOrigin);
  graph->SetHeightfield(m_heightfield);
  const uint32_t local = uint32_t(blockZ * m_width + blockX);
  auto* patch = new TerrainPatch(navid::Make(m_index, local), this, graph, blockX, blockZ);
  m_cells.Add(cells);
  m_terrainGraphs.Add(graph);
  m_terrainPatches.Add(patch);
  m_grid[local] = patch;
  // Origins of -1 mean that the tile was not placed yet; Place will then reach this graph through
  // m_terrainGraphs. A patch added later gets its cell origin here.
  if (m_cellOriginX != -1 || m_cellOriginZ != -1)
    graph->Place(m_cellOriginX + 32 * blockX, m_cellOriginZ + 32 * blockZ, m_gridOrigin);
  return patch;
}

TerrainPatch* NavTile::AddTerrainPatch(int32_t blockX, int32_t blockZ, const uint8_t* cells) {
  if (!GridEntry(blockX, blockZ) &&
      (blockX < 0 || blockZ < 0 || blockX >= m_width || blockZ >= m_height))
    return nullptr;
  if (GridEntry(blockX, blockZ)) return nullptr;
  auto* copy = new uint8_t[TerrainGraph::kCellCount];
  memcpy(copy, cells, TerrainGraph::kCellCount);
  return MakeTerrainPatch(blockX, blockZ, copy);
}

NavMeshPatch* NavTile::AddNavMeshPatch(NavMeshGraph* graph) {
  // Must be taken before the Add below, since the current count is the new patch's index.
  const uint32_t local = uint32_t(m_width * m_height) + m_navMeshPatches.Count();
  graph->SetOrigin(m_worldOrigin + graph->GetLocalOrigin());
  auto* patch = new NavMeshPatch(navid::Make(m_index, local), this, graph);
  m_navMeshGraphs.Add(graph);
  m_navMeshPatches.Add(patch);
  return patch;
}

void NavTile::SetHeightfield(const NavHeightfield* heightfield) {
  m_heightfield = heightfield;
  for (TerrainGraph* g : m_terrainGraphs) g->SetHeightfield(heightfield);
}

// The order decides which patch takes which exit records in ReadHighLevel, so it has to agree with
// the order WriteHighLevel uses.
template <class F>
void NavTile::ForEachPatch(F f) const {
  for (TerrainPatch* p : m_terrainPatches) f(static_cast<Patch*>(p));
  for (NavMeshPatch* p : m_navMeshPatches) f(static_cast<Patch*>(p));
}

// ------------------------------------------------------------------ the sections

bool NavTile::ReadLowLevel(PathDataReader& in) {
  in.SetSection("low-level graph");
  uint32_t n = 0;
  // The least size of an entry is its two block numbers and its cells, 8 + 1,024 bytes, so a huge
  // count is refused before anything is reserved for it.
  if (!in.Count("terrain patch count", &n, 8 + TerrainGraph::kCellCount)) return false;
  if (n > uint32_t(m_width * m_height))
    return in.Fail("terrain patch count", "above width x height", n);
  m_terrainPatches.SetCapacityExact(n);
  m_terrainGraphs.SetCapacityExact(n);
  m_cells.SetCapacityExact(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t bx = 0, bz = 0;
    if (!in.U32("block x", &bx) || !in.U32("block z", &bz)) return false;
    // Compared unsigned, so a value above the int32_t range is refused before the casts below.
    if (bx >= uint32_t(m_width)) return in.Fail("block x", "outside the grid", bx);
    if (bz >= uint32_t(m_height)) return in.Fail("block z", "outside the grid", bz);
    // A second patch on one block would replace the first in the grid while both stayed in the
    // patch list under the same id.
    if (GridEntry(int32_t(bx), int32_t(bz)))
      return in.Fail("block", "named twice", bz * m_width + bx);
    auto* cells = new uint8_t[TerrainGraph::kCellCount];
    // The buffer belongs to the tile only after MakeTerrainPatch, so a failed read frees it here.
    // Patches made earlier stay with the tile and go with it.
    if (!in.Raw("cells", cells, TerrainGraph::kCellCount)) {
      delete[] cells;
      return false;
    }
    MakeTerrainPatch(int32_t(bx), int32_t(bz), cells);
  }
  uint32_t m = 0;
  // Nav-mesh graphs vary in size, so this asks for just 4 bytes each; the graph's own Read finds a
  // shorter file.
  if (!in.Count("nav-mesh patch count", &m, 4)) return false;
  if (m > kMaxNavMeshPatches) return in.Fail("nav-mesh patch count", "above 4,095", m);
  for (uint32_t i = 0; i < m; ++i) {
    auto* graph = new NavMeshGraph();
    if (!graph->Read(in.Stream(), in.FileName())) {
      // The tile does not own the graph until AddNavMeshPatch.
      delete graph;
      return in.Fail("nav-mesh graph", "does not read", i);
    }
    AddNavMeshPatch(graph);
  }
  return true;
}

// Leaves out terrain patches without a passable cell. The counting loop and the writing loop must
// apply the same test, or the count would not match the entries that follow.
bool NavTile::WriteLowLevel(BinaryStreamWriter& out) const {
  uint32_t n = 0;
  for (Patch* p : m_grid)
    if (p && static_cast<TerrainPatch*>(p)->GetTerrainGraph()->CountPassableCells() > 0) ++n;
  bool ok = out.WriteU32(n);
  // Walking the grid writes the patches row by row, whatever order they were added in, and a later
  // read then builds m_terrainPatches in that order.
  for (Patch* p : m_grid) {
    if (!p) continue;
    auto* t = static_cast<TerrainPatch*>(p);
    if (t->GetTerrainGraph()->CountPassableCells() == 0) continue;
    ok = ok && out.WriteU32(uint32_t(t->GetBlockX())) && out.WriteU32(uint32_t(t->GetBlockZ())) &&
         out.GetFile()->Write(t->GetTerrainGraph()->Cells(), TerrainGraph::kCellCount) ==
             int32_t(TerrainGraph::kCellCount);
  }
  ok = ok && out.WriteU32(m_navMeshGraphs.Count());
  for (NavMeshGraph* g : m_navMeshGraphs) ok = ok && g->Write(out);
  return ok;
}

bool NavTile::ReadHighLevel(PathDataReader& in) {
  in.SetSection("high-level graph");
  uint32_t e = 0;
  if (!in.U32("exit slot count", &e)) return false;
  if (e > kMaxExitSlots) return in.Fail("exit slot count", "above 2^20", e);
  m_exits.SetCapacityExact(e);
  // Exits and details are parallel arrays indexed by slot, so both always get the same length.
  m_exits.Resize(e);
  m_details.SetCapacityExact(e);
  m_details.Resize(e);
  bool ok = true;
  // Two full passes: the exits of all patches come first in the file, then the details of all
  // patches. Once ok is false, the remaining patches read nothing.
  ForEachPatch([&](Patch* p) { ok = ok && p->ReadExits(in); });
  ForEachPatch([&](Patch* p) { ok = ok && p->ReadExitDetails(in); });
  return ok;
}

bool NavTile::WriteHighLevel(BinaryStreamWriter& out) const {
  bool ok = out.WriteU32(m_exits.Count());
  // Has to be the test WriteLowLevel uses, because a reader expects exit records for exactly the
  // patches listed there.
  auto written = [](Patch* p) {
    return !p->IsTerrain() ||
           static_cast<TerrainPatch*>(p)->GetTerrainGraph()->CountPassableCells() > 0;
  };
  // Goes through the grid and not m_terrainPatches, so the exits follow the order of the low-level
  // section even if patches were added out of order.
  auto each = [&](auto f) {
    for (Patch* p : m_grid)
      if (p && written(p)) f(p);
    for (NavMeshPatch* p : m_navMeshPatches) f(p);
  };
  each([&](Patch* p) { ok = ok && p->WriteExits(out); });
  each([&](Patch* p) { ok = ok && p->WriteExitDetails(out); });
  return ok;
}

// ------------------------------------------------------------ placing, linking

void NavTile::Place(vec3 worldOrigin, int32_t cellOriginX, int32_t cellOriginZ, vec2 gridOrigin) {
  const vec3 shift = worldOrigin - m_worldOrigin;
  m_worldOrigin = worldOrigin;
  m_cellOriginX = cellOriginX;
  m_cellOriginZ = cellOriginZ;
  m_gridOrigin = gridOrigin;
  (void)shift;
  // Origins are computed from the local origin and not shifted, so placing a tile again does not
  // add up.
  for (NavMeshGraph* g : m_navMeshGraphs) g->SetOrigin(worldOrigin + g->GetLocalOrigin());
  // Graph i belongs to patch i, because MakeTerrainPatch adds to both arrays together.
  for (uint32_t i = 0; i < m_terrainPatches.Count(); ++i) {
    TerrainGraph* g = m_terrainGraphs[i];
    const TerrainPatch* p = m_terrainPatches[i];
    g->SetOrigin(worldOrigin + g->GetLocalOrigin());
    // With a tile origin of 128, block 2 starts at cell 128 + 64 = 192.
    g->Place(cellOriginX + 32 * p->GetBlockX(), cellOriginZ + 32 * p->GetBlockZ(), gridOrigin);
  }
}

// Reuses the slot freed last before growing. Callers should keep the slot number and not a
// reference from Exit or Detail, as Add can move the arrays.
uint32_t NavTile::AllocateExitSlot() {
  if (!m_freeSlots.IsEmpty()) {
    const uint32_t slot = m_freeSlots.Last();
    m_freeSlots.Resize(m_freeSlots.Count() - 1);
    return slot;
  }
  m_exits.Add(PatchExit{});
  m_details.Add(PatchExitDetail{});
  return m_exits.Count() - 1;
}

// Clears both records so the slot no longer counts as used. A slot must be freed once only, or
// AllocateExitSlot would hand it out twice.
void NavTile::FreeExitSlot(uint32_t slot) {
  if (slot >= m_exits.Count()) return;
  m_exits[slot] = PatchExit{};
  m_details[slot] = PatchExitDetail{};
  m_freeSlots.Add(slot);
}

uint32_t NavTile::GetUsedExitCount() const {
  uint32_t n = 0;
  for (const PatchExit& e : m_exits) n += e.IsUsed();
  return n;
}

uint32_t NavTile::GetLinkedExitCount() const {
  uint32_t n = 0;
  for (const PatchExit& e : m_exits) n += e.IsUsed() && e.linkedExit != navid::kNone;
  return n;
}

// The neighbours must have been set with SetNeighbour beforehand, as this only reads them. The
// tile's own patches link first, then those of each linked neighbour link towards this tile.
void NavTile::Link() {
  m_linked = true;
  ForEachPatch([](Patch* p) { p->LinkExits(nullptr); });
  for (const auto& step : kLinkOrder) {
    NavTile* next = m_neighbours[Direction(step[0], step[1])];
    if (!next || !next->IsLinked()) continue;
    next->ForEachPatch([this](Patch* p) { p->LinkExits(this); });
  }
  // Obstructions already in place add themselves to the new tile's patches.
  Array<physics::PathObstruction*> found(kMem_Container);
  // Adding cell counts to a world position works because a cell is one unit wide.
  const physics::Box2 bounds{m_worldOrigin.x, m_worldOrigin.z,
                             m_worldOrigin.x + float(m_widthInCells),
                             m_worldOrigin.z + float(m_heightInCells)};
  physics::PathObstructionRegistry::Instance().Collect(found, bounds.Grown(4.f));
  for (physics::PathObstruction* o : found) {
    const physics::Box2 reach = o->GetBounds().Grown(4.f);
    for (TerrainPatch* p : m_terrainPatches) {
      if (!p->GetBounds().Intersects(reach)) continue;
      // Keeps an obstruction from being entered twice on a patch it already names.
      if (o->GetPatchIds().Find(int32_t(p->GetId())) >= 0) continue;
      // Both sides record the pair, the patch its obstruction and the obstruction the patch id.
      p->AddObstruction(o);
      o->NotePatch(int32_t(p->GetId()));
    }
  }
}

// Clears the neighbour pointers on both sides, so they have to be set again before another Link.
void NavTile::Unlink() {
  while (!m_obstructed.IsEmpty()) m_obstructed.Last()->ClearObstructions();
  for (int32_t k = 0; k < 8; ++k) {
    NavTile* next = m_neighbours[k];
    if (!next) continue;
    next->ForEachPatch([this](Patch* p) { p->UnlinkExits(this); });
    // Opposite directions are four apart: this tile's neighbour at 1, step (1, -1), sees it at 5,
    // step (-1, 1).
    next->m_neighbours[(k + 4) % 8] = nullptr;
    m_neighbours[k] = nullptr;
  }
  m_linked = false;
}

// ---------------------------------------------------------------------- lookups

TerrainPatch* NavTile::TerrainPatchAt(vec3 position) const {
  // Adding 1 before truncating and taking it off after keeps -0.5 from rounding to cell 0: 0.5
  // truncates to 0, which gives -1.
  const int32_t column = TileTrunc(position.x - m_gridOrigin.x + 1.f) - 1 - m_cellOriginX;
  const int32_t row = TileTrunc(position.z - m_gridOrigin.y + 1.f) - 1 - m_cellOriginZ;
  // Checked before dividing, because -5 / 32 is 0 and would name the first block.
  if (column < 0 || row < 0) return nullptr;
  return static_cast<TerrainPatch*>(GridEntry(column / 32, row / 32));
}

Patch* NavTile::PatchAtCell(int32_t cellX, int32_t cellZ, vec3 position) const {
  // 64 bits keep the difference from overflowing for cells far from the tile.
  const int64_t cx = int64_t(cellX) - m_cellOriginX, cz = int64_t(cellZ) - m_cellOriginZ;
  if (cx >= 0 && cz >= 0 && cx < int64_t(m_width) * 32 && cz < int64_t(m_height) * 32) {
    if (Patch* entry = GridEntry(int32_t(cx / 32), int32_t(cz / 32))) {
      // A nav-mesh patch overlapping the position takes precedence over the terrain patch below
      // it.
      Patch* raised = static_cast<TerrainPatch*>(entry)->FindOverlappingNavMesh(position);
      return raised ? raised : entry;
    }
  }
  // Reached for cells outside the tile and for empty blocks alike.
  return NavTileTable::Get().FindRaisedNavMeshPatch(position);
}

bool NavTile::PatchAndNodeAtCell(int32_t cellX, int32_t cellZ, vec3 position, Patch** patch,
                                 uint32_t* node) const {
  // The outputs are set before any return, so on false the patch may still be valid while the node
  // is not a usable result.
  Patch* p = PatchAtCell(cellX, cellZ, position);
  *patch = p;
  *node = NavigationGraph::kNoNode;
  if (!p) return false;
  if (!p->IsTerrain()) return p->GetGraph()->FindNode(position, node);
  const TerrainGraph* g = static_cast<TerrainPatch*>(p)->GetTerrainGraph();
  // Nodes are numbered row by row in the patch: column 5 of row 2 is node 2 * 32 + 5 = 69.
  const int64_t column = int64_t(cellX) - g->GetCellOriginX();
  const int64_t row = int64_t(cellZ) - g->GetCellOriginZ();
  if (column < 0 || row < 0 || column > 31 || row > 31) return false;
  *node = uint32_t(row * 32 + column);
  return true;
}

// Walks from tile to tile, rebasing the block at each step: in a tile 4 blocks wide, block 5
// becomes block 1 of the tile to the east. Both axes may step at once, which takes the diagonal
// neighbour. A missing neighbour ends the walk with null.
TerrainPatch* NavTile::PatchAtBlock(int32_t blockX, int32_t blockZ) const {
  const NavTile* tile = this;
  // Each step crosses one tile; a block many tiles away gives up with the grid.
  for (int32_t guard = 0; guard < 64 && tile; ++guard) {
    int32_t sx = 0, sz = 0;
    if (blockX < 0) sx = -1, blockX += tile->m_width;
    else if (blockX >= tile->m_width) sx = 1, blockX -= tile->m_width;
    if (blockZ < 0) sz = -1, blockZ += tile->m_height;
    else if (blockZ >= tile->m_height) sz = 1, blockZ -= tile->m_height;
    // Within range on both axes, so Direction is never asked for (0, 0).
    if (sx == 0 && sz == 0) return static_cast<TerrainPatch*>(tile->GridEntry(blockX, blockZ));
    tile = tile->m_neighbours[Direction(sx, sz)];
  }
  return nullptr;
}

// Appends to the list without clearing it.
void NavTile::CollectPatchesInBoxes(const physics::Box2* boxes, uint32_t count,
                                    Array<uint32_t>* out) const {
  if (m_inactive || count == 0) return;
  // The box around all boxes rejects far patches with one test; it can cover gaps between them, so
  // the single boxes are still checked.
  physics::Box2 all = boxes[0];
  for (uint32_t i = 1; i < count; ++i) {
    all.minX = std::fmin(all.minX, boxes[i].minX);
    all.minZ = std::fmin(all.minZ, boxes[i].minZ);
    all.maxX = std::fmax(all.maxX, boxes[i].maxX);
    all.maxZ = std::fmax(all.maxZ, boxes[i].maxZ);
  }
  for (TerrainPatch* p : m_terrainPatches) {
    const physics::Box2 square = p->GetBounds();
    if (!square.Intersects(all)) continue;
    for (uint32_t i = 0; i < count; ++i)
      if (square.Intersects(boxes[i])) {
        out->Add(p->GetId());
        // One hit is enough, so a patch touching several boxes is added once.
        break;
      }
  }
}
