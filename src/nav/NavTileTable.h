#pragma once
// NavTileTable: the level's grid of navigation tiles, 32 x 32 slots for tile
// coordinates -16 to 15, the loaded tiles and the tiles of the high-level graph,
// and the lookups from a world position to a tile, a patch and a node. It is the
// patches the path obstruction registry attaches obstructions to. Set at level
// load, cleared at unload; main thread only (path tasks read it between
// changes).
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "physics/PathObstruction.h"

class NavTile;
class Patch;

class NavTileTable : public physics::NavigationPatches {
 public:
  static constexpr int32_t kSide = 32;
  static constexpr int32_t kFirst = -16;
  static constexpr int32_t kLast = 15;

  static NavTileTable& Get();

  // Clears the table; the column and row ranges are absolute tile coordinates.
  void SetGrid(vec3 origin, vec3 tileSize, int32_t firstColumn, int32_t lastColumn,
               int32_t firstRow, int32_t lastRow);
  // Unregisters every tile (unlinking linked ones inside a suspension) and
  // forgets the grid.
  void Clear();
  // Places the tile at the world origin for the absolute tile (column, row) and
  // enters it at its slot. Null, with a "Nav" line, for a tile outside -16..15,
  // a grid without a positive tile size, or a slot already taken.
  NavTile* RegisterTile(NavTile* tile, int32_t column, int32_t row, vec3 worldOrigin);
  void UnregisterTile(NavTile* tile);

  // The high-level graph's bracket: links and unlinks happen inside it. Resume
  // takes the linked loaded tiles into the high-level list in slot order.
  void SuspendHighLevelGraph();
  void ResumeHighLevelGraph();
  bool IsSuspended() const { return m_suspended > 0; }

  NavTile* TileAt(vec3 position) const;
  NavTile* TileAtSlot(uint32_t slot) const { return slot < 1024 ? m_table[slot] : nullptr; }
  Patch* GetPatch(uint32_t handle) const;
  Patch* FindPatch(vec3 position) const;
  bool FindPatchAndNode(vec3 position, Patch** patch, uint32_t* node) const;
  Patch* FindRaisedNavMeshPatch(vec3 position) const;
  void CollectPatchesInBox(Array<uint32_t>* out, const physics::Box2& box) const;
  // The tiles around `tile` that are loaded and linked, entered in both
  // directions: what the terrain side does before linking.
  void EnterNeighbours(NavTile* tile);

  // The absolute tile coordinates of a slot.
  static int32_t SlotColumn(uint32_t slot) { return int32_t(slot % 32) + kFirst; }
  static int32_t SlotRow(uint32_t slot) { return int32_t(slot / 32) + kFirst; }
  static uint32_t SlotOf(int32_t column, int32_t row) {
    return uint32_t((row - kFirst) * kSide + (column - kFirst));
  }

  bool HasGrid() const { return m_hasGrid; }
  int32_t GetFirstColumn() const { return m_firstColumn; }
  int32_t GetFirstRow() const { return m_firstRow; }
  int32_t GetColumnCount() const { return m_columns; }
  int32_t GetRowCount() const { return m_rows; }
  vec3 GetOrigin() const { return m_origin; }
  vec3 GetTileSize() const { return m_tileSize; }
  // The point world cell coordinates are counted from.
  vec2 GetGridOrigin() const { return m_gridOrigin; }
  const Array<NavTile*>& LoadedTiles() const { return m_loaded; }
  const Array<NavTile*>& HighLevelTiles() const { return m_highLevel; }

  // The registry's view: terrain patches of the high-level tiles.
  void QueryPatches(const physics::Box2& box, Array<int32_t>& out) override;
  void AttachObstruction(int32_t patch, physics::PathObstruction* obstruction) override;
  void DetachObstruction(int32_t patch, physics::PathObstruction* obstruction) override;

 private:
  vec3 m_origin{0.f, 0.f, 0.f};
  vec3 m_tileSize{0.f, 0.f, 0.f};
  vec2 m_gridOrigin{0.f, 0.f};
  int32_t m_tileSizeX = 0;
  int32_t m_tileSizeZ = 0;
  int32_t m_columns = 0;
  int32_t m_rows = 0;
  int32_t m_firstColumn = 0;
  int32_t m_firstRow = 0;
  bool m_hasGrid = false;
  int32_t m_suspended = 0;
  NavTile* m_table[1024] = {};
  InlineArray<NavTile*, 16> m_loaded{kMem_HLG};
  InlineArray<NavTile*, 16> m_highLevel{kMem_HLG};
};
