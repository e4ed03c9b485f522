#pragma once
// NavMeshGraph: the navigation graph over a walkable triangle mesh (floors,
// bridges, ramps). Nodes are triangles, edges their three sides; each triangle
// lists the wall segments near it, so clearance is answered without a global
// search. Loaded as one block (Read) and read-only afterwards: queries need no
// lock. Stored geometry is relative to the origin.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "core/math/Box3.h"
#include "nav/NavigationGraph.h"
#include "platform/Thread.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class NavMeshCostModifier;
class NavMeshSearch;
class NavMeshPatch;
class NavTile;

// One side of a triangle, from vertex e to vertex e + 1 (mod 3).
struct NavMeshSide {
  int32_t cost;        // of crossing it
  float width;         // the largest radius that passes through
  uint16_t neighbour;  // 0xFFFF: none (a wall, or open)
  uint8_t open;        // nonzero: the mesh continues as terrain here
  uint8_t zero;
};

// The same in memory and in the stored form.
struct NavMeshTriangle {
  uint16_t vertices[3];
  uint16_t reserved;  // kept and written back
  NavMeshSide sides[3];
  int32_t baseCost;
  float guaranteedClearance;  // this radius fits anywhere in the triangle
  float clearance;            // at the triangle: the clearance penalty's input
  uint16_t wallCount;
  uint16_t wallStart;  // in the wall lists
};
static_assert(sizeof(NavMeshSide) == 12, "a side is 12 bytes");
static_assert(sizeof(NavMeshTriangle) == 60, "a triangle is 60 bytes in memory and on disk");

// Region lists and links travel with the mesh; nothing reads them.
struct NavMeshRegion {
  Array<uint16_t> triangles{kMem_Container};
  uint16_t id = 0;
  uint8_t flag = 0;
};
struct NavMeshLink {
  int32_t values[6];
};

class NavMeshGraph final : public NavigationGraph {
 public:
  static constexpr uint32_t kVersion = 1000;
  static constexpr uint32_t kMaxIndex = 0xFFFF;
  // A triangle holds points from this far below its lowest vertex ...
  static constexpr float kBelow = 4.f;
  // ... to this far above its highest.
  static constexpr float kAbove = 1000.f;

  NavMeshGraph();
  ~NavMeshGraph() override;

  uint32_t GetNodeCount() const override { return m_triangles.Count(); }
  uint32_t GetMaxEdges() const override { return 3; }
  bool HasEdge(uint32_t node, uint32_t edge) const override;
  uint32_t GetNeighbour(uint32_t node, uint32_t edge) const override;
  int32_t GetEdgeCost(uint32_t node, uint32_t edge) const override;
  int32_t GetNodeCost(uint32_t node) const override;
  bool IsNodeValid(uint32_t node) const override { return node != kNoNode; }
  int32_t GetGraphKind() const override { return kKind_NavMesh; }
  NavGraphSearch* AcquireSearch() const override;
  void ReleaseSearch(NavGraphSearch* search) const override;
  NavGraphCostModifier* CreateCostModifier(float radius, float falloff) const override;
  // (x, z) distance to the nearest wall listed for the triangle.
  float GetWallDistance(uint32_t node, vec3 point) const override;
  // False, with distance 2^31 - 1 and a zero vector, when no wall is listed.
  bool GetWallVector(vec3 point, uint32_t node, int32_t* distance, vec2* vector) const override;
  // Nothing asks a nav mesh for a node by (x, z): kNoNode.
  uint32_t GetNodeAt2DUnchecked(float x, float z) const override;
  // Whether (x, z) lies in the bounds and in some triangle; the node is kNoNode.
  bool GetNodeAt2D(float x, float z, uint32_t* node) const override;
  uint32_t GetNodeAtPoint(vec3 point) const override;
  bool FindNode(vec3 point, uint32_t* node) const override;
  bool NodeContains(uint32_t node, vec3 point) const override;
  vec3 GetNodePosition(uint32_t node) const override;
  vec2 GetNodePosition2D(uint32_t node) const override;
  vec3 ProjectOntoNode(vec3* out, uint32_t node, vec3 point) const override;
  float GetHeight(uint32_t node, vec3 point) const override;
  bool IsClearAt(vec3 point, float radius, uint32_t node) const override;
  bool WalkStraight(vec3 from, vec3 to, const NavAgentParams* agent, int32_t* cost,
                    vec3* stop) const override;
  uint32_t GetContentHash() const override { return 0; }
  String GetName() const override { return m_name; }
  // (x, z) on the inner side of all three sides (zero counts as inner).
  virtual bool ContainsPoint2D(uint32_t node, vec2 point) const;

  // Base cost plus up to 8.0 for a clearance below the falloff.
  int32_t GetClearancePenalty(uint32_t node, float radius, float falloff) const {
    const PenaltyInput& t = m_penaltyInputs[node];
    return ClearancePenalty(t.baseCost, t.clearance, radius, falloff);
  }
  // A falloff at or below the radius leaves nothing to fall off over: no extra cost.
  static int32_t ClearancePenalty(int32_t baseCost, float clearance, float radius, float falloff) {
    // Clear of the whole falloff, d is exactly 1: no division for the open floor.
    if (!(falloff > radius) || clearance >= falloff) return baseCost;
    const float high = clearance > radius ? clearance : radius;
    const float d = ((falloff < high ? falloff : high) - radius) / (falloff - radius);
    return baseCost + int32_t((1.f - d * d) * 8.f * float(kCostOne));
  }
  // Whether P-Q is clear in both triangles for the modifier's radius; the cost is
  // the (x, z) length.
  bool GetStepCost(uint32_t from, vec3 p, uint32_t to, vec3 q, const NavMeshCostModifier& modifier,
                   int32_t* cost) const;
  // Whether the (x, z) segment P-Q (relative) keeps `radius` from the triangle's walls.
  bool SegmentClear(uint32_t node, vec2 p, vec2 q, float radius) const;

  // Protects the tile's terrain cells under and beside every side of the patch's
  // mesh whose open flag is 1: where the mesh meets the terrain.
  static void ProtectTerrainUnderOpenSides(NavTile* tile, const NavMeshPatch* patch);

  // The stored form. Write follows the writer's byte order field by field.
  bool Write(BinaryStreamWriter& stream) const;
  // Checks the whole record before anything of it is kept: false, with one error
  // naming the resource, the field and the value, for a record that does not
  // hold together; the graph is then left empty. Either byte order reads alike.
  bool Read(BinaryStreamReader& stream, const char* resourceName);

  // The world position the stored geometry is relative to.
  vec3 GetOrigin() const { return m_origin; }
  void SetOrigin(vec3 origin) { m_origin = origin; }
  vec3 GetLocalOrigin() const { return m_localOrigin; }

  const Array<vec3>& Vertices() const { return m_vertices; }
  const Array<NavMeshTriangle>& Triangles() const { return m_triangles; }
  const Array<uint32_t>& Walls() const { return m_walls; }
  const Array<uint16_t>& WallLists() const { return m_wallLists; }
  const Array<uint16_t>& GridCells() const { return m_gridCells; }
  const Array<uint16_t>& GridLists() const { return m_gridLists; }
  const Array<NavMeshRegion>& Regions() const { return m_regions; }
  const Array<NavMeshLink>& Links() const { return m_links; }
  const Box3& Bounds() const { return m_bounds; }
  int32_t GridWidth() const { return m_gridWidth; }
  int32_t GridHeight() const { return m_gridHeight; }
  float GridCellSize() const { return m_cellSize; }
  uint32_t BlockSize() const { return m_blockSize; }
  static uint32_t BlockSizeFor(uint32_t v, uint32_t t, uint32_t w, uint32_t l);

  // What a builder hands over: the graph takes the arrays' contents into one
  // block as a load would. False (logged) for data that Read would refuse.
  struct Parts {
    vec3 localOrigin{0.f, 0.f, 0.f};
    String name;
    Array<vec3> vertices{kMem_NavMesh};
    Array<NavMeshTriangle> triangles{kMem_NavMesh};
    Array<uint32_t> walls{kMem_NavMesh};
    Array<uint16_t> wallLists{kMem_NavMesh};
    Box3 bounds{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
    Array<NavMeshRegion> regions{kMem_NavMesh};
    int32_t gridWidth = 0, gridHeight = 0;
    float cellSize = -1.f;
    Array<uint16_t> gridCells{kMem_NavMesh};
    Array<uint16_t> gridLists{kMem_NavMesh};
    Array<NavMeshLink> links{kMem_Container};
  };
  bool Assign(Parts&& parts, const char* resourceName);
  // Every cross-reference and value a loaded mesh relies on; the first fault is
  // logged (channel Rsrc) naming the resource, the field and the value.
  static bool Validate(const Parts& parts, const char* resourceName);

 private:
  void Reset();
  void DeletePooledSearches();
  // The triangle's corners in (x, z), relative.
  void Corners2D(uint32_t node, vec2 out[3]) const;
  // Least squared (x, z) distance from the point to the triangle's listed walls.
  float WallDistanceSq(uint32_t node, vec2 point) const;

  vec3 m_origin{0.f, 0.f, 0.f};
  vec3 m_localOrigin{0.f, 0.f, 0.f};
  Array<vec3> m_vertices{kMem_NavMesh};
  Array<NavMeshTriangle> m_triangles{kMem_NavMesh};
  // Each triangle's base cost and clearance apart from the rest of its record: a
  // search reads them for every neighbour it reaches, the records only for the
  // triangles it expands.
  struct PenaltyInput {
    int32_t baseCost;
    float clearance;
  };
  Array<PenaltyInput> m_penaltyInputs{kMem_NavMesh};
  // Low 16 bits the first vertex, high 16 bits the second.
  Array<uint32_t> m_walls{kMem_NavMesh};
  Array<uint16_t> m_wallLists{kMem_NavMesh};
  int32_t m_gridWidth = 0;
  int32_t m_gridHeight = 0;
  float m_cellSize = -1.f;
  float m_inverseCellSize = -1.f;
  // Per cell (rows of width cells along z): the offset of its list, a count and
  // that many triangles, in the grid lists.
  Array<uint16_t> m_gridCells{kMem_NavMesh};
  Array<uint16_t> m_gridLists{kMem_NavMesh};
  Box3 m_bounds{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  // Vertices, triangles, walls and wall lists, in that order.
  uint8_t* m_block = nullptr;
  uint32_t m_blockSize = 0;
  // Idle searches of this graph, under the lock.
  mutable platform::thread::Mutex m_searchLock{false};
  mutable Array<NavMeshSearch*> m_searchPool{kMem_GraphSearch};
  Array<NavMeshRegion> m_regions{kMem_NavMesh};
  String m_name;
  Array<NavMeshLink> m_links{kMem_Container};
};
