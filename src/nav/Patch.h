#pragma once
// Navigation patches: one walkable piece of a tile with its own low-level graph
// (a 32 x 32-cell terrain graph, or a nav mesh), and the exits through which it
// joins its neighbours. For each pair of its exits a patch keeps the cost of
// crossing it; exits and those costs are the high-level graph. Exit data and
// matrices change only on the simulation thread between searches.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "physics/PathObstruction.h"

class BinaryStreamWriter;
class NavigationGraph;
class NavGraphCostModifier;
class NavMeshGraph;
class NavTile;
class Patch;
class PathDataReader;
class TerrainGraph;

// Patch and exit ids: the tile's slot in the top 12 bits, a local index below.
namespace navid {
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kLocalBits = 20;
constexpr uint32_t kLocalMask = (1u << kLocalBits) - 1;
inline uint32_t Make(uint32_t tile, uint32_t local) { return tile << kLocalBits | local; }
inline uint32_t TileOf(uint32_t id) { return id >> kLocalBits; }
inline uint32_t LocalOf(uint32_t id) { return id & kLocalMask; }
}  // namespace navid

struct PatchExit {
  Patch* patch = nullptr;
  uint32_t id = navid::kNone;
  uint32_t linkedExit = navid::kNone;
  // Largest radius that fits at the exit, x 16384.
  int32_t clearance = 0;
  uint16_t node = 0;
  // Index in the patch's exit list; kFreeSlot and above: an unused slot.
  uint8_t position = kFreeSlot;
  static constexpr uint8_t kFreeSlot = 254;

  bool IsUsed() const { return position < kFreeSlot; }
};

struct PatchExitDetail {
  Patch* patch = nullptr;
  // 0 -z, 2 +x, 4 +z, 6 -x between terrain patches; other values as stored.
  int32_t side = 0;
  uint32_t otherId = navid::kNone;
  // The border segment, relative to the tile's corner.
  vec3 start{0.f, 0.f, 0.f};
  vec3 end{0.f, 0.f, 0.f};
  // Where the exit node lies along the segment, 0 at start, 1 at end.
  float nodeParameter = 0.f;
  uint32_t exitId = navid::kNone;
};

struct ObstructionFactor {
  physics::PathObstruction* obstruction;
  uint8_t a;  // exit positions a <= b
  uint8_t b;
  int16_t factor;  // 4, or -1 for a hard obstruction
};

class Patch {
 public:
  static constexpr int32_t kDiagonalCost = 32768;
  static constexpr int16_t kSoftFactor = 4;
  static constexpr float kObstructionReach = 4.f;
  // A patch with this many exits or more cannot number them in a byte.
  static constexpr uint32_t kMaxExits = PatchExit::kFreeSlot - 1;

  Patch(uint32_t id, NavTile* tile, NavigationGraph* graph);
  Patch(const Patch&) = delete;
  Patch& operator=(const Patch&) = delete;
  virtual ~Patch();

  // Min x, min z, max x, max z in the world.
  virtual physics::Box2 GetBounds() const = 0;
  // The node on this side of the exit nearest the point; -1 when there is none.
  virtual int32_t GetExitNode(const PatchExitDetail& detail, vec3 point) const = 0;
  virtual bool WriteExits(BinaryStreamWriter& out) const;
  virtual bool ReadExits(PathDataReader& in);
  virtual bool WriteExitDetails(BinaryStreamWriter& out) const;
  virtual bool ReadExitDetails(PathDataReader& in);
  virtual void ComputeExitCosts() = 0;
  virtual bool IsTerrain() const = 0;

  // Takes a slot from the tile; the new exit is unlinked and last in the list.
  PatchExit& AddExit(uint32_t node);
  // Drops every exit whose detail has the side, unlinking its counterpart and
  // giving its slot back to the tile.
  void RemoveExitsOnSide(int32_t side);
  // The matching exit of the patch beyond (searched from either end), or null.
  PatchExitDetail* FindCounterpart(const PatchExitDetail& detail) const;
  // Only exits into `filter`'s patches when it is given.
  void LinkExits(const NavTile* filter);
  void UnlinkExits(const NavTile* filter);
  // Every pair of exits by a cost-only search with the modifier (null: the
  // graph's default); obstruction factors are applied again afterwards.
  void ComputeExitCostsWith(const NavGraphCostModifier* modifier);
  // Positions follow the list; clearances are taken again from the graph.
  void RenumberExits();

  void AddObstruction(physics::PathObstruction* obstruction);
  void RemoveObstruction(physics::PathObstruction* obstruction);
  void ClearObstructions();
  // 1 when nothing obstructs the segment, 4 for a soft obstruction, -1 for a hard one.
  int32_t GetObstructionFactor(const physics::MoveSegment& segment) const;

  uint32_t GetId() const { return m_id; }
  void SetId(uint32_t id) { m_id = id; }
  uint32_t GetLocalIndex() const { return navid::LocalOf(m_id); }
  NavTile* GetTile() const { return m_tile; }
  NavigationGraph* GetGraph() const { return m_graph; }
  const Array<uint32_t>& GetExits() const { return m_exits; }
  // n(n + 1) / 2 values; the pair i <= j at j(j + 1) / 2 + i.
  const int32_t* GetCosts() const { return m_current ? m_current->Data() : m_base.Data(); }
  const Array<int32_t>& GetBaseCosts() const { return m_base; }
  uint32_t GetCostCount() const { return m_base.Count(); }
  int32_t GetCost(uint32_t i, uint32_t j) const;
  bool HasObstructions() const { return m_obstructions != nullptr; }
  const Array<ObstructionFactor>* GetFactors() const { return m_factors; }
  static uint32_t MatrixIndex(uint32_t i, uint32_t j) {
    return j >= i ? j * (j + 1) / 2 + i : i * (i + 1) / 2 + j;
  }
  // The clearance of a node of this patch's graph, x 16384.
  int32_t NodeClearance(uint32_t node) const;
  // Where the node lies along the detail's segment.
  float NodeParameter(const PatchExitDetail& detail, uint32_t node) const;

 protected:
  bool ReadExitList(PathDataReader& in);
  bool ReadDetailList(PathDataReader& in);
  void ApplyFactor(const ObstructionFactor& factor);
  void FreeMatrices();

  uint32_t m_id;
  NavTile* m_tile;
  NavigationGraph* m_graph;
  Array<int32_t> m_base{kMem_HLG};
  // A modified copy while obstruction factors apply; null otherwise.
  Array<int32_t>* m_current = nullptr;
  InlineArray<uint32_t, 6> m_exits{kMem_HLG};
  Array<physics::PathObstruction*>* m_obstructions = nullptr;
  Array<ObstructionFactor>* m_factors = nullptr;
  uint8_t m_debug = 1;
};

class TerrainPatch final : public Patch {
 public:
  TerrainPatch(uint32_t id, NavTile* tile, TerrainGraph* graph, int32_t blockX, int32_t blockZ);

  physics::Box2 GetBounds() const override;
  int32_t GetExitNode(const PatchExitDetail& detail, vec3 point) const override;
  bool WriteExits(BinaryStreamWriter& out) const override;
  bool ReadExits(PathDataReader& in) override;
  // Radius 1, falloff 8.
  void ComputeExitCosts() override;
  bool IsTerrain() const override { return true; }

  // The grid entry dx, dz (each -1 to 1) away, across the tile's border.
  TerrainPatch* NeighbourPatch(int32_t dx, int32_t dz) const;
  // The highest nav-mesh patch over the position that lies on the terrain or
  // above it (less one unit), or null.
  Patch* FindOverlappingNavMesh(vec3 position) const;

  TerrainGraph* GetTerrainGraph() const;
  int32_t GetBlockX() const { return m_blockX; }
  int32_t GetBlockZ() const { return m_blockZ; }
  Array<uint32_t>& Overlaps() { return m_overlaps; }
  const Array<uint32_t>& Overlaps() const { return m_overlaps; }

 private:
  int32_t m_blockX;
  int32_t m_blockZ;
  Array<uint32_t> m_overlaps{kMem_HLG};
};

class NavMeshPatch final : public Patch {
 public:
  NavMeshPatch(uint32_t id, NavTile* tile, NavMeshGraph* graph);

  physics::Box2 GetBounds() const override;
  int32_t GetExitNode(const PatchExitDetail&, vec3) const override { return 0; }
  // No modifier: the search's own default (radius 0, falloff 8).
  void ComputeExitCosts() override;
  bool IsTerrain() const override { return false; }

  NavMeshGraph* GetNavMeshGraph() const;
};
