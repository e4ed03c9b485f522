#pragma once
// The high level of path planning: the exits of the patches of the linked
// tiles, joined inside a patch by its exit cost table and across a border by
// the table's diagonal. A request adds a virtual start and end node whose
// costs to the exits of their patches are measured first by graph cost
// requests (HLGCostModifier); HLGSearch finds the cheapest chain of exits and
// turns it into one PathSegment per patch crossed. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "nav/AStarSearch.h"
#include "nav/PathSystem.h"

class NavTile;
class Patch;
struct PatchExit;
class NavMeshCostModifier;
class TerrainGraphCostModifier;

struct PathSegment {
  uint32_t patch = 0;
  uint32_t entryNode = 0, exitNode = 0;            // high-level nodes
  uint32_t entryGraphNode = 0, exitGraphNode = 0;  // nodes of the patch's graph
  vec3 entry{0.f, 0.f, 0.f};
  vec3 exit{0.f, 0.f, 0.f};
};

// The segments in travel order; deleting the path frees them.
struct HighLevelPath {
  Array<PathSegment*> segments{kMem_HLG};
  HighLevelPath() = default;
  HighLevelPath(const HighLevelPath&) = delete;
  HighLevelPath& operator=(const HighLevelPath&) = delete;
  ~HighLevelPath();
};

// The tiles of the high-level list when a search was made, and where each
// tile's exit slots start in the search's visited map. A node is the tile's
// position in the list and the exit's slot in that tile.
class HighLevelGraph {
 public:
  static constexpr uint32_t kStartSlot = 254;
  static constexpr uint32_t kEndSlot = 255;
  static constexpr uint32_t kVirtualStart = 0xFFF00000u | kStartSlot;
  static constexpr uint32_t kVirtualEnd = 0xFFF00000u | kEndSlot;

  void Build(const Array<NavTile*>& tiles);
  void Clear();

  static uint32_t Node(uint32_t listIndex, uint32_t slot) { return listIndex << 20 | slot; }
  static bool IsVirtual(uint32_t node) { return node >= 0xFFF00000u; }
  uint32_t TileCount() const { return m_tiles.Count(); }
  NavTile* Tile(uint32_t listIndex) const { return m_tiles[listIndex]; }
  uint32_t SlotTotal() const { return m_total; }
  // Exits in use: the most records a search can make, less the two virtual nodes.
  uint32_t ExitTotal() const { return m_exits; }
  uint32_t MapIndex(uint32_t node) const;
  // The exit a real node names; null when it names none.
  const PatchExit* Exit(uint32_t node) const;
  // The node of an exit id (tile slot, exit slot); kNone when its tile is not in the list.
  uint32_t NodeOfExitId(uint32_t exitId) const;
  // The exit's position on its patch's graph.
  vec3 ExitPosition(uint32_t node) const;

 private:
  Array<NavTile*> m_tiles{kMem_HLG};
  Array<uint32_t> m_offsets{kMem_HLG};
  // Each tile's exit slots when the graph was built: slots added since name no node.
  Array<uint32_t> m_slots{kMem_HLG};
  uint32_t m_total = 0;
  uint32_t m_exits = 0;
};

template <>
struct AStarTraits<HighLevelGraph> {
  struct State {
    const HLGCostModifier* modifier = nullptr;
    Patch* startPatch = nullptr;
    Patch* endPatch = nullptr;
    float goalX = 0.f, goalZ = 0.f;
  };
  static uint32_t NodeCount(const HighLevelGraph& g) { return g.ExitTotal() + 2; }
  static uint32_t MapSize(const HighLevelGraph& g) { return g.SlotTotal() + 2; }
  static uint32_t MapIndex(const HighLevelGraph& g, uint32_t node) { return g.MapIndex(node); }
  static bool Seed(AStarSearch<HighLevelGraph>&, int32_t* g) {
    *g = 0;
    return true;
  }
  static int32_t Estimate(const AStarSearch<HighLevelGraph>& search, uint32_t node);
  static void Expand(AStarSearch<HighLevelGraph>& search, uint32_t record);
};

// 16384 x sqrt(q) as q x the inverse square root of max(q, 1) from the bit
// trick and two Newton steps, truncated.
int32_t HighLevelEstimate(float q);

class HLGCostModifier : public PathResultListener {
 public:
  HLGCostModifier(float radius, float falloff, bool ignoresPathObstructions);
  ~HLGCostModifier() override;

  void ResetRequest();
  void BeginRequest(vec3 start, vec3 end);
  void OnGraphPathResult(const PathResult& r) override;

  // The modifier a patch's graph uses for this mover's cost requests; owned by the caller.
  NavGraphCostModifier* ModifierFor(const Patch* patch) const;
  int32_t EdgeCost(int32_t tableCost, int32_t clearance) const;

  bool IsStarted() const { return m_started; }
  bool IsDirect() const { return m_direct; }
  bool IsFailed() const { return m_failed; }
  bool IsWaiting() const { return m_pendingStart + m_pendingEnd > 0; }
  bool IgnoresObstructions() const { return m_ignoresObstructions; }
  uint32_t StartNode() const { return m_startNode; }
  uint32_t EndNode() const { return m_endNode; }
  uint32_t StartPatch() const { return m_startPatch; }
  uint32_t EndPatch() const { return m_endPatch; }
  vec3 StartPosition() const { return m_startPosition; }
  vec3 EndPosition() const { return m_endPosition; }
  float GetRadius() const { return m_radius; }
  float GetFalloff() const { return m_falloff; }
  int32_t RadiusClearance() const { return m_radiusClearance; }
  int32_t FalloffClearance() const { return m_falloffClearance; }
  const Array<int32_t>& StartCosts() const { return m_startCosts; }
  const Array<int32_t>& EndCosts() const { return m_endCosts; }
  const Array<int16_t>& StartFactors() const { return m_startFactors; }
  const Array<int16_t>& EndFactors() const { return m_endFactors; }
  // Cost requests queued by the last BeginRequest and its fallbacks.
  uint32_t CostRequestsMade() const { return m_costRequests; }

 private:
  void QueueCostRequests(bool directAllowed);

  uint32_t m_startNode = 0xFFFFFFFFu, m_startPatch = 0xFFFFFFFFu;
  uint32_t m_endNode = 0xFFFFFFFFu, m_endPatch = 0xFFFFFFFFu;
  vec3 m_startPosition{0.f, 0.f, 0.f};
  vec3 m_endPosition{0.f, 0.f, 0.f};
  float m_radius, m_falloff;
  int32_t m_radiusClearance, m_falloffClearance;
  uint8_t m_ignoresObstructions;
  uint8_t m_started = 0, m_direct = 0, m_failed = 0;
  InlineArray<int32_t, 8> m_startCosts{kMem_HLG};
  InlineArray<int32_t, 8> m_endCosts{kMem_HLG};
  InlineArray<int16_t, 8> m_startFactors{kMem_HLG};
  InlineArray<int16_t, 8> m_endFactors{kMem_HLG};
  uint32_t m_pendingStart = 0, m_pendingEnd = 0;
  uint32_t m_costRequests = 0;
  TerrainGraphCostModifier* m_terrain;
  NavMeshCostModifier* m_navMesh;
};

class HLGSearch : public AStarSearch<HighLevelGraph> {
 public:
  static constexpr uint32_t kIterationLimit = 4096;
  static constexpr uint32_t kPoolCapacity = 8192;
  explicit HLGSearch(const HighLevelGraph* graph);

  bool SetupRequest(vec3 end, vec3 start, const HLGCostModifier* modifier);
  HighLevelPath* BuildHighLevelPath();
  // The patch a node lies in (a virtual node: the request's start or end patch).
  Patch* PatchOf(uint32_t node) const;

 private:
  void RefineCrossings(HighLevelPath* path, const Array<uint32_t>& nodes);
  Patch* m_startPatch = nullptr;
  Patch* m_endPatch = nullptr;
  uint32_t m_startNode = 0, m_endNode = 0;
  vec3 m_startPosition{0.f, 0.f, 0.f};
  vec3 m_endPosition{0.f, 0.f, 0.f};
};
