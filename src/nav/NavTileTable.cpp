/*
 * Maps world positions and patch handles to registered tiles, through a table of 32 x 32 slots for
 * tile columns and rows -16 to 15. SetGrid comes first, since registration and position lookups
 * are refused without a grid. A registered tile can be found by position at once, but it enters
 * the high-level list, which the raised-mesh and box queries walk, only when ResumeHighLevelGraph
 * rebuilds that list from the linked tiles. Nothing here deletes a tile.
 */
#include "nav/NavTileTable.h"

#include <cmath>

#include "core/Log.h"
#include "nav/NavMeshGraph.h"
#include "nav/NavTile.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "nav/TerrainGraph.h"

namespace {

// Keeps the cast to an integer in range. NaN fails the first test and gives -1 like a far negative
// value, which TileAt refuses.
int64_t FloorClamped(float f) {
  if (!(f > -1e12f)) return -1;
  if (f > 1e12f) return int64_t(1) << 40;
  return int64_t(std::floor(f));
}

}  // namespace

NavTileTable& NavTileTable::Get() {
  static NavTileTable table;
  return table;
}

void NavTileTable::SetGrid(vec3 origin, vec3 tileSize, int32_t firstColumn, int32_t lastColumn,
                           int32_t firstRow, int32_t lastRow) {
  m_origin = origin;
  m_tileSize = tileSize;
  // A size that is not finite or is too large becomes 0, which RegisterTile and TileAt refuse, so
  // TileAt never divides by zero.
  m_tileSizeX = std::isfinite(tileSize.x) && std::fabs(tileSize.x) < 1e6f ? int32_t(tileSize.x) : 0;
  m_tileSizeZ = std::isfinite(tileSize.z) && std::fabs(tileSize.z) < 1e6f ? int32_t(tileSize.z) : 0;
  // Both ends are included: columns -2 to 1 make 4, and at tile size 64 their cell origins are 0,
  // 64, 128 and 192.
  m_columns = lastColumn - firstColumn + 1;
  m_rows = lastRow - firstRow + 1;
  m_firstColumn = firstColumn;
  m_firstRow = firstRow;
  // World cell coordinates count from here: a tile's cell origin is
  // (its column + columns / 2) x the tile size.
  m_gridOrigin = vec2{origin.x - float((firstColumn + m_columns / 2) * m_tileSizeX),
                      origin.z - float((firstRow + m_rows / 2) * m_tileSizeZ)};
  m_hasGrid = true;
  for (NavTile*& t : m_table) t = nullptr;
}

// The tiles are unlinked under one suspension, so the high-level list is rebuilt once. A
// suspension the caller already holds stays in force.
void NavTileTable::Clear() {
  if (!m_loaded.IsEmpty()) {
    const bool open = !IsSuspended();
    if (open) SuspendHighLevelGraph();
    for (NavTile* t : m_loaded)
      if (t->IsLinked()) t->Unlink();
    if (open) ResumeHighLevelGraph();
  }
  while (!m_loaded.IsEmpty()) UnregisterTile(m_loaded.Last());
  m_loaded.Clear();
  m_highLevel.Clear();
  for (NavTile*& t : m_table) t = nullptr;
  m_hasGrid = false;
  m_columns = m_rows = 0;
  PathSystem::NotifyHighLevelGraphForgotten();
}

// Returns null and changes nothing when a check fails. The slot in the tile's data must match its
// column and row, because GetPatch takes the slot straight from a patch handle.
NavTile* NavTileTable::RegisterTile(NavTile* tile, int32_t column, int32_t row, vec3 worldOrigin) {
  if (!tile) return nullptr;
  if (!m_hasGrid || m_tileSizeX <= 0 || m_tileSizeZ <= 0) {
    LOG_ERROR(kLogCh_SAI, "Nav: tile (%d, %d) not registered: the grid has no positive tile size",
              column, row);
    return nullptr;
  }
  if (column < kFirst || column > kLast || row < kFirst || row > kLast) {
    LOG_ERROR(kLogCh_SAI, "Nav: tile (%d, %d) not registered: outside tiles -16 to 15", column,
              row);
    return nullptr;
  }
  const uint32_t slot = SlotOf(column, row);
  if (tile->GetIndex() != slot) {
    LOG_ERROR(kLogCh_SAI, "Nav: tile (%d, %d) not registered: its data names slot %u, not %u",
              column, row, tile->GetIndex(), slot);
    return nullptr;
  }
  if (m_table[slot]) {
    LOG_ERROR(kLogCh_SAI, "Nav: tile (%d, %d) not registered: slot %u is taken", column, row, slot);
    return nullptr;
  }
  tile->Place(worldOrigin, (column + m_columns / 2) * m_tileSizeX, (row + m_rows / 2) * m_tileSizeZ,
              m_gridOrigin);
  m_table[slot] = tile;
  m_loaded.Add(tile);
  return tile;
}

void NavTileTable::UnregisterTile(NavTile* tile) {
  if (!tile) return;
  const uint32_t slot = tile->GetIndex();
  if (slot < 1024 && m_table[slot] == tile) m_table[slot] = nullptr;
  const int i = m_loaded.Find(tile);
  if (i >= 0) m_loaded.RemoveAt(uint32_t(i));
  const int h = m_highLevel.Find(tile);
  if (h >= 0) {
    m_highLevel.RemoveAt(uint32_t(h));
    // The tiles behind the removed one moved down a place, so the indices are set again to match
    // the list.
    for (uint32_t k = 0; k < m_highLevel.Count(); ++k)
      m_highLevel[k]->SetHighLevelIndex(int32_t(k));
  }
  tile->SetHighLevelIndex(-1);
}

void NavTileTable::SuspendHighLevelGraph() {
  if (m_suspended++ == 0) PathSystem::NotifyHighLevelGraphSuspended();
}

// Suspensions nest, and only the last resume rebuilds the list; a call with none pending rebuilds
// it too. Old indices are cleared first, so a tile no longer linked keeps none.
void NavTileTable::ResumeHighLevelGraph() {
  if (m_suspended > 0 && --m_suspended > 0) return;
  for (NavTile* t : m_highLevel) t->SetHighLevelIndex(-1);
  m_highLevel.Clear();
  // Slot order, not registration order: streaming timing differs between peers.
  for (NavTile* t : m_table) {
    if (!t || !t->IsLinked()) continue;
    t->SetHighLevelIndex(int32_t(m_highLevel.Count()));
    m_highLevel.Add(t);
  }
  PathSystem::NotifyHighLevelGraphResumed();
}

// Enters the link on both tiles, on the other one at the opposite direction, (k + 4) % 8.
// Neighbours that are not linked are skipped.
void NavTileTable::EnterNeighbours(NavTile* tile) {
  const int32_t c = SlotColumn(tile->GetIndex()), r = SlotRow(tile->GetIndex());
  for (int32_t dz = -1; dz <= 1; ++dz)
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dz == 0) continue;
      const int32_t nc = c + dx, nr = r + dz;
      if (nc < kFirst || nc > kLast || nr < kFirst || nr > kLast) continue;
      NavTile* next = m_table[SlotOf(nc, nr)];
      if (!next || !next->IsLinked()) continue;
      const int32_t k = NavTile::Direction(dx, dz);
      tile->SetNeighbour(k, next);
      next->SetNeighbour((k + 4) % 8, tile);
    }
}

NavTile* NavTileTable::TileAt(vec3 position) const {
  if (!m_hasGrid || m_tileSizeX <= 0 || m_tileSizeZ <= 0) return nullptr;
  const int64_t fx = FloorClamped(position.x - m_origin.x);
  const int64_t fz = FloorClamped(position.z - m_origin.z);
  if (fx < 0 || fz < 0) return nullptr;
  // With size 64 and first column -2, a point 130 past the origin gives 130 / 64 = 2 and table
  // column 2 - 2 + 16 = 16, which is tile column 0. Negative offsets are refused before this, as
  // the division would round small ones to 0.
  const int64_t column = fx / m_tileSizeX, row = fz / m_tileSizeZ;
  if (column >= m_columns || row >= m_rows) return nullptr;
  const int64_t c = column + m_firstColumn - kFirst, r = row + m_firstRow - kFirst;
  if (c < 0 || r < 0 || c >= kSide || r >= kSide) return nullptr;
  return m_table[r * kSide + c];
}

// A handle into an empty slot gives null, so callers have to expect that once a tile has been
// unregistered.
Patch* NavTileTable::GetPatch(uint32_t handle) const {
  if (handle == navid::kNone) return nullptr;
  const uint32_t slot = navid::TileOf(handle);
  if (slot >= 1024 || !m_table[slot]) return nullptr;
  return m_table[slot]->PatchAtLocal(navid::LocalOf(handle));
}

Patch* NavTileTable::FindPatch(vec3 position) const {
  Patch* patch = nullptr;
  uint32_t node = 0;
  FindPatchAndNode(position, &patch, &node);
  return patch;
}

bool NavTileTable::FindPatchAndNode(vec3 position, Patch** patch, uint32_t* node) const {
  *patch = nullptr;
  *node = NavigationGraph::kNoNode;
  const NavTile* tile = TileAt(position);
  if (!tile) return false;
  const int64_t cx = FloorClamped(position.x - m_gridOrigin.x);
  const int64_t cz = FloorClamped(position.z - m_gridOrigin.y);
  if (cx < INT32_MIN || cx > INT32_MAX || cz < INT32_MIN || cz > INT32_MAX) return false;
  return tile->PatchAndNodeAtCell(int32_t(cx), int32_t(cz), position, patch, node);
}

// Picks the highest mesh surface found for the position, provided it lies above the terrain cell's
// height less 1. With terrain at 10 a surface at 8 is passed over, and of 9.5 and 14 the latter
// wins.
Patch* NavTileTable::FindRaisedNavMeshPatch(vec3 position) const {
  float floor = -1e9f;
  if (const NavTile* tile = TileAt(position))
    if (const TerrainPatch* under = tile->TerrainPatchAt(position)) {
      const TerrainGraph* g = under->GetTerrainGraph();
      uint32_t cell = 0;
      if (g->GetNodeAt2D(position.x, position.z, &cell)) floor = g->GetNodePosition(cell).y - 1.f;
    }
  Patch* answer = nullptr;
  for (const NavTile* t : m_highLevel)
    for (uint32_t i = 0; i < t->GetNavMeshPatchCount(); ++i) {
      NavMeshPatch* p = t->GetNavMeshPatch(i);
      uint32_t node = 0;
      if (!p->GetGraph()->FindNode(position, &node)) continue;
      vec3 surface;
      p->GetGraph()->ProjectOntoNode(&surface, node, position);
      if (surface.y > floor) {
        answer = p;
        floor = surface.y;
      }
    }
  return answer;
}

// Adds to `out` without emptying it. Inactive tiles are passed over, and mesh patches are not
// reported.
void NavTileTable::CollectPatchesInBox(Array<uint32_t>* out, const physics::Box2& box) const {
  for (const NavTile* t : m_highLevel) {
    if (t->IsInactive()) continue;
    for (uint32_t i = 0; i < t->GetTerrainPatchCount(); ++i) {
      const TerrainPatch* p = t->GetTerrainPatch(i);
      if (p->GetBounds().Intersects(box)) out->Add(p->GetId());
    }
  }
}

void NavTileTable::QueryPatches(const physics::Box2& box, Array<int32_t>& out) {
  Array<uint32_t> ids(kMem_Container);
  CollectPatchesInBox(&ids, box);
  for (uint32_t id : ids) out.Add(int32_t(id));
}

// A handle from QueryPatches casts back to the same id. If its patch can no longer be found, the
// call does nothing.
void NavTileTable::AttachObstruction(int32_t patch, physics::PathObstruction* obstruction) {
  if (Patch* p = GetPatch(uint32_t(patch))) p->AddObstruction(obstruction);
}

void NavTileTable::DetachObstruction(int32_t patch, physics::PathObstruction* obstruction) {
  if (Patch* p = GetPatch(uint32_t(patch))) p->RemoveObstruction(obstruction);
}
