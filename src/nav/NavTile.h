#pragma once
// NavTile: the navigation data of one terrain tile, the path graph of its path
// tile. A grid of terrain patches (32 x 32 cells each) and a list of nav-mesh
// patches, with the tables of their exits. Read from the tile's path tile file
// (the low-level and high-level parts), placed in the world and linked with its neighbours by the
// terrain side, between SuspendHighLevelGraph and ResumeHighLevelGraph.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "core/math/Vec.h"
#include "nav/Patch.h"
#include "nav/PathTileFile.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class File;
class NavMeshGraph;
class TerrainGraph;
class TerrainGraphCostModifier;
struct NavHeightfield;
namespace physics {
class PhysicsWorld;
}

// Reads one section of a path tile file and refuses, with one "Rsrc" line
// naming the file, the section, the field and the value, what does not hold.
class PathDataReader {
 public:
  PathDataReader(BinaryStreamReader& stream, const char* fileName);

  void SetSection(const char* section) { m_section = section; }
  const char* FileName() const { return m_file; }
  int64_t Left() const;
  bool Swaps() const;
  BinaryStreamReader& Stream() { return m_stream; }

  bool Fail(const char* field, const char* what, uint64_t value);
  bool U32(const char* field, uint32_t* value);
  bool F32(const char* field, float* value);
  // Three floats, each reversed when the stream is.
  bool Vec3(const char* field, vec3* value);
  // A count whose elements of `size` bytes must fit in what is left.
  bool Count(const char* field, uint32_t* value, uint32_t size);
  bool Raw(const char* field, void* out, uint32_t bytes);
  // Fails once the first fault was reported.
  bool Failed() const { return m_failed; }

 private:
  BinaryStreamReader& m_stream;
  const char* m_file;
  const char* m_section = "header";
  bool m_failed = false;
};

class NavTile final : public PathTileGraph {
 public:
  // 4,095 nav-mesh patches at most: more would not be named by the table's lookups.
  static constexpr uint32_t kMaxNavMeshPatches = 4095;
  static constexpr uint32_t kMaxExitSlots = 1u << 20;
  static constexpr uint32_t kTableSlots = 1024;

  NavTile(int32_t heightInCells, int32_t widthInCells, uint32_t index, const int32_t (&values)[3],
          const String& heightfieldName, const String& secondName, const String& ownName);
  ~NavTile() override;
  NavTile(const NavTile&) = delete;
  NavTile& operator=(const NavTile&) = delete;

  // Whether the header's sizes and index make a tile that can be read: false,
  // with the reader's line, otherwise.
  static bool CheckHeader(PathDataReader& in, int32_t heightInCells, int32_t widthInCells,
                          uint32_t index);

  bool ReadLowLevel(PathDataReader& in) override;
  bool WriteLowLevel(BinaryStreamWriter& out) const override;
  bool ReadHighLevel(PathDataReader& in) override;
  bool WriteHighLevel(BinaryStreamWriter& out) const override;

  void Place(vec3 worldOrigin, int32_t cellOriginX, int32_t cellOriginZ, vec2 gridOrigin);
  uint32_t AllocateExitSlot();
  void FreeExitSlot(uint32_t slot);
  void Link();
  void Unlink();

  // Lookups; positions are world positions.
  TerrainPatch* TerrainPatchAt(vec3 position) const;
  Patch* PatchAtCell(int32_t cellX, int32_t cellZ, vec3 position) const;
  bool PatchAndNodeAtCell(int32_t cellX, int32_t cellZ, vec3 position, Patch** patch,
                          uint32_t* node) const;
  TerrainPatch* PatchAtBlock(int32_t blockX, int32_t blockZ) const;
  // The patch a local index names in this tile, or null.
  Patch* PatchAtLocal(uint32_t local) const;

  // Building tiles in tools and tests: an empty grid of the header's size whose
  // patches are added one by one. The cells are copied.
  TerrainPatch* AddTerrainPatch(int32_t blockX, int32_t blockZ, const uint8_t* cells);
  // Takes the graph.
  NavMeshPatch* AddNavMeshPatch(NavMeshGraph* graph);

  // Region updates. The ids of the terrain patches whose squares touch a box.
  void CollectPatchesInBoxes(const physics::Box2* boxes, uint32_t count,
                             Array<uint32_t>* out) const;
  // Rebuilds the listed patches of this tile from the terrain and the physics
  // world, re-spreads the clearance around them and cuts their exits afresh.
  // `stats` (may be null) gets how many patches were rebuilt, reset and spread.
  struct RebuildStats {
    uint32_t rebuilt = 0, reset = 0, spread = 0;
  };
  void RebuildPatches(const Array<uint32_t>& ids, physics::PhysicsWorld* world,
                      RebuildStats* stats);
  // One exit pair per run of rows (columns) passable on both sides of the
  // border between K and its east (south) neighbour.
  static void BuildExitsAlongX(TerrainPatch* west, TerrainPatch* east,
                               const TerrainGraphCostModifier& modifier);
  static void BuildExitsAlongZ(TerrainPatch* north, TerrainPatch* south,
                               const TerrainGraphCostModifier& modifier);
  // The terrain entity region updates ignore (-1: none).
  void SetTerrainEntity(int32_t entity) { m_terrainEntity = entity; }
  int32_t GetTerrainEntity() const { return m_terrainEntity; }

  uint32_t GetIndex() const { return m_index; }
  bool IsLinked() const { return m_linked; }
  bool IsInactive() const { return m_inactive; }
  void SetInactive(bool inactive) { m_inactive = inactive; }
  int32_t GetCellOriginX() const { return m_cellOriginX; }
  int32_t GetCellOriginZ() const { return m_cellOriginZ; }
  int32_t GetHighLevelIndex() const { return m_highLevelIndex; }
  void SetHighLevelIndex(int32_t index) { m_highLevelIndex = index; }
  vec3 GetWorldOrigin() const { return m_worldOrigin; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetWidthInCells() const { return m_widthInCells; }
  int32_t GetHeightInCells() const { return m_heightInCells; }
  const int32_t* GetHeaderValues() const { return m_values; }
  const String& GetHeightfieldName() const { return m_heightfieldName; }
  const String& GetSecondName() const { return m_secondName; }
  const String& GetOwnName() const { return m_ownName; }
  uint32_t GetTerrainPatchCount() const { return m_terrainPatches.Count(); }
  TerrainPatch* GetTerrainPatch(uint32_t i) const { return m_terrainPatches[i]; }
  uint32_t GetNavMeshPatchCount() const { return m_navMeshPatches.Count(); }
  NavMeshPatch* GetNavMeshPatch(uint32_t i) const { return m_navMeshPatches[i]; }
  // Width x height entries, row-major; null where no terrain patch is.
  Patch* GridEntry(int32_t blockX, int32_t blockZ) const;
  PatchExit& Exit(uint32_t slot) { return m_exits[slot]; }
  const PatchExit& Exit(uint32_t slot) const { return m_exits[slot]; }
  PatchExitDetail& Detail(uint32_t slot) { return m_details[slot]; }
  const PatchExitDetail& Detail(uint32_t slot) const { return m_details[slot]; }
  uint32_t GetExitSlotCount() const { return m_exits.Count(); }
  uint32_t GetUsedExitCount() const;
  uint32_t GetLinkedExitCount() const;
  NavTile* GetNeighbour(int32_t direction) const { return m_neighbours[direction & 7]; }
  void SetNeighbour(int32_t direction, NavTile* tile) { m_neighbours[direction & 7] = tile; }
  // The direction of the step (dx, dz), each -1 to 1; -1 for (0, 0).
  static int32_t Direction(int32_t dx, int32_t dz);
  Array<Patch*>& ObstructedPatches() { return m_obstructed; }
  // The heightfield every terrain graph of the tile reads; null: heights 0.
  void SetHeightfield(const NavHeightfield* heightfield);
  const NavHeightfield* GetHeightfield() const { return m_heightfield; }
  void* GetTerrainTile() const { return m_terrainTile; }
  void SetTerrainTile(void* tile) { m_terrainTile = tile; }
  // Tiles alive now.
  static int32_t LiveCount();

 private:
  void Reset();
  TerrainPatch* MakeTerrainPatch(int32_t blockX, int32_t blockZ, uint8_t* cells);
  // Every patch in the stored order: terrain patches, then nav-mesh patches.
  template <class F>
  void ForEachPatch(F f) const;

  bool m_linked = false;
  uint32_t m_index;
  int32_t m_cellOriginX = -1;
  int32_t m_cellOriginZ = -1;
  int32_t m_highLevelIndex = -1;
  int32_t m_values[3];
  String m_heightfieldName;
  String m_secondName;
  String m_ownName;
  void* m_terrainTile = nullptr;
  int32_t m_terrainEntity = -1;
  const NavHeightfield* m_heightfield = nullptr;
  vec3 m_worldOrigin{0.f, 0.f, 0.f};
  vec2 m_gridOrigin{0.f, 0.f};
  bool m_inactive = false;
  NavTile* m_neighbours[8] = {};
  int32_t m_width;
  int32_t m_height;
  int32_t m_widthInCells;
  int32_t m_heightInCells;
  Array<TerrainPatch*> m_terrainPatches{kMem_HLG};
  Array<TerrainGraph*> m_terrainGraphs{kMem_TerrainGraph};
  Array<Patch*> m_grid{kMem_HLG};
  Array<NavMeshPatch*> m_navMeshPatches{kMem_HLG};
  Array<NavMeshGraph*> m_navMeshGraphs{kMem_TerrainGraph};
  // 1,024 bytes a terrain patch; a block each so that adding patches keeps
  // earlier graphs' cells in place.
  Array<uint8_t*> m_cells{kMem_TerrainGraph};
  Array<PatchExit> m_exits{kMem_HLG};
  Array<PatchExitDetail> m_details{kMem_HLG};
  Array<uint32_t> m_freeSlots{kMem_HLG};
  Array<Patch*> m_obstructed{kMem_Container};
};
