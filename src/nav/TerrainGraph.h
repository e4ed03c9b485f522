#pragma once
// TerrainGraph: the navigation graph over one terrain patch, 32 x 32 cells of one
// world unit. A cell is one byte: its clearance class (bits 0-4; 30 blocked by an
// obstacle, 31 blocked in the stored data), slope class (bits 5-6) and the
// protected flag (bit 7: under an open side of a nav mesh). Nodes are cell
// indices row x 32 + column, columns along +x, rows along +z; edges are the four
// directions 0 -z, 1 +x, 2 +z, 3 -x. The cells belong to the tile; they change
// only in region updates, between searches.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "nav/NavigationGraph.h"

namespace physics {
struct HeightfieldSamples;
class PhysicsWorld;
}  // namespace physics
class TerrainGraphCostModifier;

// A tile's heightfield as the terrain graphs read it: heights are samples times
// the scale; a sample past the edge reads as the nearest edge sample. The
// samples are signed ones, or else a terrain tile's unsigned side x side.
struct NavHeightfield {
  const physics::HeightfieldSamples* samples = nullptr;
  float heightScale = 1.f;
  const uint16_t* unsignedSamples = nullptr;
  uint32_t unsignedSide = 0;

  uint32_t Width() const;
  uint32_t Length() const;

  float HeightAt(int32_t x, int32_t z) const;
  bool Contains(int32_t x, int32_t z) const;
  // The y of the surface normal at a sample, from the neighbouring samples.
  float NormalY(int32_t x, int32_t z) const;
};

class TerrainGraph final : public NavigationGraph {
 public:
  static constexpr int32_t kSide = 32;
  static constexpr uint32_t kCellCount = 1024;
  static constexpr uint8_t kClassMask = 0x1F;
  static constexpr uint8_t kSlopeShift = 5;
  static constexpr uint8_t kProtected = 0x80;
  static constexpr uint8_t kClassBlocked = 30;
  static constexpr uint8_t kClassStoredBlocked = 31;
  // A point within this of a cell's centre (on both axes) is in it.
  static constexpr float kContainsHalfWidth = 0.515f;

  static uint8_t ClassOf(uint8_t cell) { return cell & kClassMask; }
  static uint8_t SlopeOf(uint8_t cell) { return (cell >> kSlopeShift) & 3; }
  static bool IsProtected(uint8_t cell) { return cell & kProtected; }

  // Over the tile's 1,024 cell bytes of the block (blockX, blockZ) of a tile whose
  // corner is at `tileOrigin`. Not placed yet: the cell origin is -1.
  TerrainGraph(uint8_t* cells, int32_t blockX, int32_t blockZ, vec3 tileOrigin);

  // The patch's first cell in world cell coordinates, counted from the world
  // grid's origin (x, z).
  void Place(int32_t cellOriginX, int32_t cellOriginZ, vec2 gridOrigin);
  void SetOrigin(vec3 origin) { m_origin = origin; }
  int32_t GetCellOriginX() const { return m_cellOriginX; }
  int32_t GetCellOriginZ() const { return m_cellOriginZ; }
  int32_t GetCellOffsetX() const { return m_cellOffsetX; }
  int32_t GetCellOffsetZ() const { return m_cellOffsetZ; }
  const NavHeightfield* GetHeightfield() const { return m_heightfield; }
  // After the cells changed: the passable count is taken again.
  void CellsChanged() { m_passableCount.store(-1, std::memory_order_relaxed); }
  uint8_t* MutableCells() { return m_cells; }
  // Null: every height reads 0.
  void SetHeightfield(const NavHeightfield* heightfield) { m_heightfield = heightfield; }

  uint32_t GetNodeCount() const override { return kCellCount; }
  uint32_t GetMaxEdges() const override { return 4; }
  bool HasEdge(uint32_t cell, uint32_t direction) const override;
  uint32_t GetNeighbour(uint32_t cell, uint32_t direction) const override;
  int32_t GetEdgeCost(uint32_t, uint32_t) const override { return kCostOne; }
  // Slope cost plus the default modifier's class cost.
  int32_t GetNodeCost(uint32_t cell) const override;
  bool IsNodeValid(uint32_t cell) const override;
  int32_t GetGraphKind() const override { return kKind_Terrain; }
  // One pool serves every terrain graph; a pooled search is bound to this graph.
  NavGraphSearch* AcquireSearch() const override;
  void ReleaseSearch(NavGraphSearch* search) const override;
  NavGraphCostModifier* CreateCostModifier(float radius, float falloff) const override;
  // The class; 0 for a blocked cell.
  float GetWallDistance(uint32_t cell, vec3 point) const override;
  // The class, and the gradient of the clearance classes around the cell, which
  // points towards lower clearance; false for a blocked cell or a flat field.
  bool GetWallVector(vec3 point, uint32_t cell, int32_t* distance, vec2* vector) const override;
  // May answer an index outside the patch.
  uint32_t GetNodeAt2DUnchecked(float x, float z) const override;
  bool GetNodeAt2D(float x, float z, uint32_t* cell) const override;
  // kNoNode outside the patch.
  uint32_t GetNodeAtPoint(vec3 point) const override;
  bool FindNode(vec3 point, uint32_t* cell) const override;
  bool NodeContains(uint32_t cell, vec3 point) const override;
  // The cell's centre on the terrain height.
  // Inline for the path builder, which asks it of every point; the height is
  // only looked up with a heightfield (without one it is 0).
  vec3 GetNodePosition(uint32_t cell) const override {
    return vec3{m_origin.x + float(int32_t(cell & 31)) + 0.5f,
                m_origin.y + (m_heightfield ? GetHeight(cell, vec3::kZero) : 0.f),
                m_origin.z + float(int32_t(cell >> 5)) + 0.5f};
  }
  vec2 GetNodePosition2D(uint32_t cell) const override;
  vec3 ProjectOntoNode(vec3* out, uint32_t cell, vec3 point) const override;
  // The terrain height at the cell, without the origin's height.
  float GetHeight(uint32_t cell, vec3 point) const override;
  // Protected, or passable with a class of at least the radius rounded up.
  bool IsClearAt(vec3 point, float radius, uint32_t cell) const override;
  bool WalkStraight(vec3 from, vec3 to, const NavAgentParams* agent, int32_t* cost,
                    vec3* stop) const override;
  // h = h x 31 + byte over the cells in index order.
  uint32_t GetContentHash() const override;
  String GetName() const override;
  // A passable, unprotected cell becomes blocked (class 30); slope and flag kept.
  virtual void BlockCell(uint32_t cell);
  // One A8R8G8B8 value a cell at (cell offset + column, + row) of an image
  // `pitch` bytes a row: blocked red, protected blue, others grey by cost.
  virtual void FillDebugColours(uint32_t* pixels, uint32_t pitch, uint32_t width,
                                uint32_t height) const;

  // WalkStraight that also lists the cells it passes, the last included.
  bool WalkStraightTraced(vec3 from, vec3 to, const NavAgentParams* agent, int32_t* cost,
                          vec3* stop, Array<uint32_t>* trace) const;
  // Counted once.
  int32_t CountPassableCells() const;
  // The cell of the neighbouring patch (through the tile) at a column and row
  // just outside 0..31; false where there is none.
  bool GetNeighbourCell(int32_t column, int32_t row, const TerrainGraph** graph,
                        uint32_t* cell) const;

  // Region updates, in this order: the cells from the terrain alone (slope, low
  // ground; stored blocks kept); blocked under static bodies found with
  // vertical rays; clearances reset; clearances spread, into the neighbouring
  // patches of `set` only (ascending ids; null: no crossing).
  void RebuildBase(float minimumHeight);
  void StampObstacles(physics::PhysicsWorld* world, int32_t ignoredEntity);
  void ResetClearance();
  void SpreadClearance(const Array<uint32_t>* set);
  // Protected with class 29, slope kept.
  void ProtectCell(uint32_t cell);

  uint8_t GetCell(uint32_t cell) const { return m_cells[cell]; }
  const uint8_t* Cells() const { return m_cells; }
  vec3 GetOrigin() const { return m_origin; }
  // The corner relative to the tile: 32 x the block.
  vec3 GetLocalOrigin() const { return m_localOrigin; }

 private:
  // Column and row of (x, z), unchecked; huge and NaN inputs land far outside.
  void CellCoordinates(float x, float z, int32_t* column, int32_t* row) const;

  const NavHeightfield* m_heightfield = nullptr;
  vec3 m_origin;
  vec3 m_localOrigin;
  vec2 m_gridOrigin{0.f, 0.f};
  int32_t m_cellOriginX = -1;
  int32_t m_cellOriginZ = -1;
  uint8_t* m_cells;
  mutable std::atomic<int32_t> m_passableCount{-1};
  int32_t m_cellOffsetX;
  int32_t m_cellOffsetZ;
};
