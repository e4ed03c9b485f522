#pragma once
// NavigationSystemGraph: a level's graph of navigation waypoints, the resource
// "NavigationSystemGraph". Its text gives polylines of waypoints, each a position
// and a junction number (-1 for none; waypoints with the same non-negative number
// are one place), and the values the stored form carries for whoever authored
// them (first value, name, data values 3 to 5, extra). Loading checks the data
// and derives each segment's direction and length and the tables the path
// search walks. A waypoint's identifier is
// (polyline index << 16) | index in the polyline; -1 is none. Loaded on the
// resource side, then used by the simulation on the main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Vec.h"
#include "nav/AStarSearch.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/ObjectDataType.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

struct NavWaypoint {
  REFLECT_DECLARE_STRUCT(NavWaypoint)

 public:
  vec3 m_position{0.f, 0.f, 0.f};
  int32_t m_junction = -1;
  // Derived at load: the unit direction and length of the segment to the next
  // waypoint of the polyline (zero for the last one and for a zero-length step).
  vec3 m_direction{0.f, 0.f, 0.f};
  float m_length = 0.f;
  // Set and cleared by whoever tracks a path over the graph.
  uint8_t m_onPath = 0;
  // Stored and handed back for whoever authored them; nothing here reads them.
  int32_t m_firstValue = 0;
  Name m_name;
  // Data values 3 to 5; 0 to 2 are the position.
  uint32_t m_data3 = 0;
  uint32_t m_data4 = 0;
  uint32_t m_data5 = 0;
  uint32_t m_extra = 0;
  // Free for whoever walks the graph at run time; 0 after loading, never stored.
  int32_t m_runtime = 0;
};
DECLARE_CLASS_SPELLING(NavWaypoint, "struct NavWaypoint");

struct NavPolyline {
  REFLECT_DECLARE_STRUCT(NavPolyline)

 public:
  Array<NavWaypoint> m_waypoints{kMem_Navigation};
};
DECLARE_CLASS_SPELLING(NavPolyline, "struct NavPolyline");

class BinaryStreamReader;
class BinaryStreamWriter;

class NavigationSystemGraph : public RTTIObject {
  RTTI_DECLARE_CLASS(NavigationSystemGraph)

 public:
  // One polyline's waypoints are numbered in the identifier's low 16 bits.
  static constexpr uint32_t kMaxWaypoints = 65535;
  // Polyline indices stay below 0x8000 so that no identifier is negative (-1 is none).
  static constexpr uint32_t kMaxPolylines = 32767;

  // The route search's visited map: one 16-bit entry a polyline x the stride.
  static constexpr uint32_t kMaxRouteEntries = 65535;

  static int32_t MakeId(uint32_t polyline, uint32_t index) {
    return int32_t(polyline << 16 | index);
  }

  // Checks what was read and derives the segments and the search tables. False,
  // with the reason in `error`, for a junction number below -1, an empty
  // polyline, too many waypoints or polylines, or a position that is not finite.
  bool Prepare(String* error);
  bool IsPrepared() const { return m_prepared; }

  // The stored form, in the stream's byte order: the stride, each polyline's
  // waypoints (first value, name, six data values of which the first three are
  // the position, distance to next, junction index, extra value), then the
  // junctions' member lists. Junction numbers become their ranks.
  bool Write(BinaryStreamWriter& stream) const;
  // A prepared graph, or null with one "Rsrc" line naming the resource and the
  // value: counts past the bytes left, a stride below the longest polyline or a
  // map past 65,535 entries, a junction member naming no waypoint or another
  // junction, a junction index past the list, a name past the stream, a distance
  // that is negative or not finite. Names keep their first 255 characters.
  static NavigationSystemGraph* Read(BinaryStreamReader& stream, const char* resourceName);
  // Distinct junction numbers.
  uint32_t CountJunctions() const { return m_hubCount; }
  // Waypoints over all polylines.
  uint32_t CountPoints() const { return m_waypointCount; }
  // False when either is -1; true for one waypoint or two of one junction.
  bool SamePlace(int32_t a, int32_t b) const { return SameJunction(a, b, *this); }
  // The route search's k-th step from a waypoint: k 0 the next waypoint of its
  // polyline at the whole-unit length of the segment, k 1 the previous one at
  // that segment's, k 2 and on the (k - 2)-th waypoint of its junction in node
  // order at cost 0. False where there is no such step, or it leads back to the
  // waypoint itself.
  bool GetStepCost(uint32_t k, int32_t id, int32_t* next, int32_t* cost) const;

  // The waypoint of an identifier; null for -1 or one the graph does not hold.
  NavWaypoint* Find(int32_t id);
  const NavWaypoint* Find(int32_t id) const;
  // True for equal identifiers or waypoints sharing a non-negative junction number;
  // false when either identifier is -1 or unknown.
  static bool SameJunction(int32_t a, int32_t b, const NavigationSystemGraph& graph);
  // Clears every waypoint's on-path mark.
  void ClearMarks();

  // ---- The search's view (valid after Prepare) ----
  // Nodes are the waypoints in identifier order, then one hub a junction number.
  uint32_t NodeCount() const { return m_waypointCount + m_hubCount; }
  uint32_t WaypointCount() const { return m_waypointCount; }
  // The most waypoints any polyline has.
  uint32_t LineStride() const { return m_lineStride; }
  // Calls visit(node) for the other waypoints of the node's junction, in node order.
  template <class F>
  void ForEachJunctionMember(uint32_t node, F&& visit) const {
    if (node >= m_waypointCount || m_nodeHub[node] < 0) return;
    const uint32_t hub = uint32_t(m_nodeHub[node]);
    for (uint32_t i = m_hubStart[hub]; i < m_hubStart[hub + 1]; ++i)
      if (m_hubMembers[i] != node) visit(m_hubMembers[i]);
  }
  // The node of an identifier, or -1.
  int32_t NodeOf(int32_t id) const;
  // The identifier of a node; -1 for a hub.
  int32_t IdOf(uint32_t node) const;
  vec3 NodePosition(uint32_t node) const { return m_nodePositions[node]; }
  // Calls visit(neighbour node, cost) for each edge: the polyline's neighbours at
  // the segment's length, and a waypoint's junction hub (both ways) at the
  // distance to the hub's position, so the straight-line estimate stays a lower bound.
  template <class F>
  void ForEachEdge(uint32_t node, F&& visit) const;

  // Not read here: it names the level's object data for whoever needs it.
  RsRef<ObjectData> m_objectData;
  // The stride asked for: 0 to take the longest polyline's, otherwise at least that.
  uint32_t m_maxSegmentLength = 0;
  Array<NavPolyline> m_polylines{kMem_Navigation};

 private:
  bool m_prepared = false;
  uint32_t m_waypointCount = 0;
  uint32_t m_lineStride = 0;
  uint32_t m_hubCount = 0;
  // First node of each polyline.
  Array<uint32_t> m_polylineStart{kMem_Navigation};
  // Per node: its position; per waypoint: its polyline and its hub (-1 for none).
  Array<vec3> m_nodePositions{kMem_Navigation};
  Array<uint32_t> m_nodePolyline{kMem_Navigation};
  Array<int32_t> m_nodeHub{kMem_Navigation};
  // The waypoints of each hub: m_hubMembers[m_hubStart[h] .. m_hubStart[h + 1]).
  Array<uint32_t> m_hubStart{kMem_Navigation};
  Array<uint32_t> m_hubMembers{kMem_Navigation};
};

template <class F>
void NavigationSystemGraph::ForEachEdge(uint32_t node, F&& visit) const {
  if (node >= m_waypointCount) {
    const uint32_t hub = node - m_waypointCount;
    const vec3 at = m_nodePositions[node];
    for (uint32_t i = m_hubStart[hub]; i < m_hubStart[hub + 1]; ++i) {
      const uint32_t member = m_hubMembers[i];
      visit(member, vec3::Distance(at, m_nodePositions[member]));
    }
    return;
  }
  const uint32_t polyline = m_nodePolyline[node];
  const uint32_t first = m_polylineStart[polyline];
  const uint32_t end = m_polylineStart[polyline + 1];
  const NavWaypoint* waypoints = m_polylines[polyline].m_waypoints.Data();
  if (node > first) visit(node - 1, waypoints[node - 1 - first].m_length);
  if (node + 1 < end) visit(node + 1, waypoints[node - first].m_length);
  if (m_nodeHub[node] >= 0) {
    const uint32_t hubNode = m_waypointCount + uint32_t(m_nodeHub[node]);
    visit(hubNode, vec3::Distance(m_nodePositions[node], m_nodePositions[hubNode]));
  }
}

DECLARE_TYPE_SPELLING(NavigationSystemGraph, "class NavigationSystemGraph");

// The route search: nodes are waypoint identifiers (polyline << 16 | index); a
// step along a polyline costs its length in whole units, a hop to another
// waypoint of the same junction nothing; no estimate (f = g).
template <>
struct AStarTraits<NavigationSystemGraph> {
  struct State {};
  static uint32_t NodeCount(const NavigationSystemGraph& g);
  static uint32_t MapSize(const NavigationSystemGraph& g);
  static uint32_t MapIndex(const NavigationSystemGraph& g, uint32_t id) {
    return (id >> 16) * g.LineStride() + (id & 0xFFFF);
  }
  static bool Seed(AStarSearch<NavigationSystemGraph>& search, int32_t* g);
  static int32_t Estimate(const AStarSearch<NavigationSystemGraph>&, uint32_t) { return 0; }
  static void Expand(AStarSearch<NavigationSystemGraph>& search, uint32_t record);
};

// A route search over a prepared graph, sized to its waypoints.
inline AStarSearch<NavigationSystemGraph>* MakeRouteSearch(const NavigationSystemGraph* graph) {
  const uint32_t n = graph->WaypointCount();
  return new (kMem_Navigation) AStarSearch<NavigationSystemGraph>(graph, nullptr, n, n);
}

// The resource type "NavigationSystemGraph": its stored form is Write's, in the
// platform's byte order; a text of it (a loose file, an unmunged source) reads too.
class NavSystemGraphRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  // Null, logged on "Rsrc", when the bytes hold no graph or a malformed one.
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor*, const void*) override {
    return uint32_t(sizeof(NavigationSystemGraph));
  }
};

// A graph from the bytes of either form: its text, or the stored form in either
// byte order (told apart by the stride, the first word, which is below 65,536).
// Null, logged on "Rsrc" naming `resourceName`, when it does not read.
NavigationSystemGraph* LoadNavigationSystemGraph(const uint8_t* bytes, uint32_t size,
                                                 const char* resourceName);

// The resource type "NavigationSystemGraph"; registered by
// RegisterNavigationSystemGraphType (once; repeating is harmless).
Rs_Descriptor* NavigationSystemGraphDescriptor();
RS_DESCRIPTOR_OF(NavigationSystemGraph, NavigationSystemGraphDescriptor());
void RegisterNavigationSystemGraphType();

// The resource "NavMeshData": no data of its own; levels name it from their object data.
class NavMeshData {
  REFLECT_DECLARE_STRUCT(NavMeshData)

 public:
  uint32_t m_words[2] = {0, 0};
};
DECLARE_CLASS_SPELLING(NavMeshData, "class NavMeshData");
Rs_Descriptor* NavMeshDataDescriptor();
RS_DESCRIPTOR_OF(NavMeshData, NavMeshDataDescriptor());
// Enters "NavMeshData" in the resource type registry (once).
void RegisterNavMeshDataType();
