#include "nav/NavigationSystemGraph.h"

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "reflect/MathText.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(NavWaypoint, "struct NavWaypoint")
void NavWaypoint::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NavWaypoint, m_position, "Position");
  REFLECT_MEMBER(list, NavWaypoint, m_junction, "Junction");
}

REFLECT_DEFINE_STRUCT(NavPolyline, "struct NavPolyline")
void NavPolyline::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NavPolyline, m_waypoints, "Waypoints");
}

RTTI_DEFINE_CLASS(NavigationSystemGraph, RTTIObject, kMem_Navigation)
void NavigationSystemGraph::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NavigationSystemGraph, m_polylines, "Polylines");
}

namespace {

bool Finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

bool NavigationSystemGraph::Prepare(String* error) {
  m_prepared = false;
  m_waypointCount = m_hubCount = 0;
  m_lineStride = 0;
  m_polylineStart.Clear();
  m_nodePositions.Clear();
  m_nodePolyline.Clear();
  m_nodeHub.Clear();
  m_hubStart.Clear();
  m_hubMembers.Clear();
  const uint32_t polylines = m_polylines.Count();
  if (polylines > kMaxPolylines) {
    *error = String::Formatted("%u polylines, more than %u", polylines, kMaxPolylines);
    return false;
  }
  uint32_t total = 0, stride = 0;
  for (uint32_t p = 0; p < polylines; ++p) {
    const Array<NavWaypoint>& waypoints = m_polylines[p].m_waypoints;
    stride = waypoints.Count() > stride ? waypoints.Count() : stride;
    if (waypoints.IsEmpty()) {
      *error = String::Formatted("polyline %u has no waypoints", p);
      return false;
    }
    if (waypoints.Count() > kMaxWaypoints) {
      *error = String::Formatted("polyline %u has %u waypoints, more than %u", p, waypoints.Count(),
                                 kMaxWaypoints);
      return false;
    }
    for (uint32_t k = 0; k < waypoints.Count(); ++k) {
      if (waypoints[k].m_junction < -1) {
        *error = String::Formatted("waypoint %u of polyline %u has junction %d, below -1", k, p,
                                   waypoints[k].m_junction);
        return false;
      }
      if (!Finite(waypoints[k].m_position)) {
        *error = String::Formatted("waypoint %u of polyline %u is not at a finite position", k, p);
        return false;
      }
    }
    total += waypoints.Count();
  }
  // The route search's visited map gives every polyline `stride` 16-bit entries.
  if (uint64_t(polylines) * stride > kMaxRouteEntries) {
    *error =
        String::Formatted("%u polylines of up to %u waypoints: more than the route search's %u",
                          polylines, stride, kMaxRouteEntries);
    return false;
  }
  m_lineStride = stride;

  // Segments, and the node tables in identifier order.
  m_polylineStart.Reserve(polylines + 1);
  m_nodePositions.Reserve(total);
  m_nodePolyline.Reserve(total);
  struct Member {
    int32_t junction;
    uint32_t node;
  };
  Array<Member> members(kMem_Temp1);
  for (uint32_t p = 0; p < polylines; ++p) {
    m_polylineStart.Add(m_waypointCount);
    Array<NavWaypoint>& waypoints = m_polylines[p].m_waypoints;
    for (uint32_t k = 0; k < waypoints.Count(); ++k) {
      NavWaypoint& w = waypoints[k];
      w.m_onPath = 0;
      w.m_direction = vec3{0.f, 0.f, 0.f};
      w.m_length = 0.f;
      if (k + 1 < waypoints.Count()) {
        const vec3 step = waypoints[k + 1].m_position - w.m_position;
        const float length = vec3::Length(step);
        // A step too long for a float is no segment anyone walks.
        if (!std::isfinite(length)) {
          *error = String::Formatted("segment %u of polyline %u is too long", k, p);
          return false;
        }
        if (length > 0.f) {
          w.m_direction = step / length;
          w.m_length = length;
        }
      }
      if (w.m_junction >= 0) members.Add(Member{w.m_junction, m_waypointCount});
      m_nodePositions.Add(w.m_position);
      m_nodePolyline.Add(p);
      ++m_waypointCount;
    }
  }
  m_polylineStart.Add(m_waypointCount);

  // One hub a junction number, at its first waypoint's position; the sort is
  // stable on the node, so the tables never depend on anything but the data.
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.junction != b.junction ? a.junction < b.junction : a.node < b.node;
  });
  m_nodeHub.Resize(m_waypointCount);
  for (uint32_t i = 0; i < m_waypointCount; ++i) m_nodeHub[i] = -1;
  m_hubMembers.Reserve(members.Count());
  for (uint32_t i = 0; i < members.Count(); ++i) {
    if (i == 0 || members[i].junction != members[i - 1].junction) {
      m_hubStart.Add(m_hubMembers.Count());
      ++m_hubCount;
    }
    m_hubMembers.Add(members[i].node);
    m_nodeHub[members[i].node] = int32_t(m_hubCount - 1);
  }
  m_hubStart.Add(m_hubMembers.Count());
  for (uint32_t h = 0; h < m_hubCount; ++h)
    m_nodePositions.Add(m_nodePositions[m_hubMembers[m_hubStart[h]]]);
  m_prepared = true;
  return true;
}

NavWaypoint* NavigationSystemGraph::Find(int32_t id) {
  if (id < 0) return nullptr;
  const uint32_t polyline = uint32_t(id) >> 16;
  const uint32_t index = uint32_t(id) & 0xFFFFu;
  if (polyline >= m_polylines.Count()) return nullptr;
  Array<NavWaypoint>& waypoints = m_polylines[polyline].m_waypoints;
  return index < waypoints.Count() ? &waypoints[index] : nullptr;
}

const NavWaypoint* NavigationSystemGraph::Find(int32_t id) const {
  return const_cast<NavigationSystemGraph*>(this)->Find(id);
}

bool NavigationSystemGraph::SameJunction(int32_t a, int32_t b, const NavigationSystemGraph& graph) {
  if (a == -1 || b == -1) return false;
  if (a == b) return true;
  const NavWaypoint* wa = graph.Find(a);
  const NavWaypoint* wb = graph.Find(b);
  return wa && wb && wa->m_junction >= 0 && wa->m_junction == wb->m_junction;
}

void NavigationSystemGraph::ClearMarks() {
  for (NavPolyline& polyline : m_polylines)
    for (NavWaypoint& w : polyline.m_waypoints) w.m_onPath = 0;
}

int32_t NavigationSystemGraph::NodeOf(int32_t id) const {
  if (!m_prepared || !Find(id)) return -1;
  return int32_t(m_polylineStart[uint32_t(id) >> 16] + (uint32_t(id) & 0xFFFFu));
}

int32_t NavigationSystemGraph::IdOf(uint32_t node) const {
  if (node >= m_waypointCount) return -1;
  const uint32_t polyline = m_nodePolyline[node];
  return MakeId(polyline, node - m_polylineStart[polyline]);
}

uint32_t AStarTraits<NavigationSystemGraph>::NodeCount(const NavigationSystemGraph& g) {
  return g.WaypointCount();
}

uint32_t AStarTraits<NavigationSystemGraph>::MapSize(const NavigationSystemGraph& g) {
  return g.m_polylines.Count() * g.LineStride();
}

bool AStarTraits<NavigationSystemGraph>::Seed(AStarSearch<NavigationSystemGraph>& s, int32_t* g) {
  *g = 0;
  // Identifiers from scripts and tools name waypoints that may not be there.
  return s.GetGraph()->Find(int32_t(s.GetStart())) && s.GetGraph()->Find(int32_t(s.GetGoal()));
}

void AStarTraits<NavigationSystemGraph>::Expand(AStarSearch<NavigationSystemGraph>& s,
                                                uint32_t record) {
  const NavigationSystemGraph& graph = *s.GetGraph();
  const uint32_t id = s.Record(record).node;
  const int32_t g = s.Record(record).g;
  const Array<NavWaypoint>& line = graph.m_polylines[id >> 16].m_waypoints;
  const uint32_t k = id & 0xFFFF;
  // Whole units a step: the same integers on every machine.
  if (k + 1 < line.Count()) s.Visit(id + 1, g + int32_t(line[k].m_length), int32_t(record));
  if (k > 0) s.Visit(id - 1, g + int32_t(line[k - 1].m_length), int32_t(record));
  graph.ForEachJunctionMember(uint32_t(graph.NodeOf(int32_t(id))), [&](uint32_t member) {
    s.Visit(uint32_t(graph.IdOf(member)), g, int32_t(record));
  });
}

namespace {

// Reads the text, then checks and derives; a graph that fails is never handed out.
void ReadGraph(void** slot, InputDataStream& stream) {
  RsTextFunctions<NavigationSystemGraph>::Read(slot, stream);
  auto* graph = static_cast<NavigationSystemGraph*>(*slot);
  if (!graph) return;
  String error;
  if (stream.HasError()) error.Assign("the text does not read");
  else if (graph->Prepare(&error)) return;
  LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph: %s; the graph is not loaded", error.CStr());
  delete graph;
  *slot = nullptr;
}

// The stored form is the text itself, as the level's own records keep theirs.
class GraphManager : public RsObjectManager<NavigationSystemGraph> {
 public:
  GraphManager() : RsObjectManager<NavigationSystemGraph>(kMem_Navigation) {}
  // Null when the text holds no graph or a malformed one (logged).
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    if (!data) return nullptr;
    const int64_t position = data->Tell();
    const int64_t size = data->GetSize();
    if (position < 0 || position >= size) return nullptr;
    TextInputDataStream stream(reinterpret_cast<const char*>(data->Data() + position),
                               uint32_t(size - position));
    void* graph = nullptr;
    ReadGraph(&graph, stream);
    return graph;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t* outReadInfo, File*, File* main) override {
    if (outReadInfo) outReadInfo[0] = 0;
    if (!object || !main) return;
    TextOutputDataStream stream;
    RsTextFunctions<NavigationSystemGraph>::Write(object, stream);
    const String& text = stream.GetText();
    if (main->Write(text.CStr(), text.Length()) != int32_t(text.Length()))
      LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph: writing the stored text failed");
  }
};

GraphManager g_graphManager;
Rs_Descriptor g_graphDescriptor("NavigationSystemGraph", "NavGraph",
                                "Defines a graph of navigation system waypoints",
                                uint32_t(sizeof(NavigationSystemGraph)), kRsCat_World,
                                kRsFlag_KeepExtension, 0, 1, &g_graphManager);
const RTTIClassEntry kGraphClasses[] = {RTTI_CLASS_ENTRY(NavigationSystemGraph)};

}  // namespace

Rs_Descriptor* NavigationSystemGraphDescriptor() { return &g_graphDescriptor; }

void RegisterNavigationSystemGraphType() {
  static const bool done = [] {
    RegisterClasses("navigation graph", kGraphClasses);
    if (g_graphDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_graphDescriptor, &NavigationSystemGraph::GetAttributes,
                              &RsTextFunctions<NavigationSystemGraph>::Write, &ReadGraph);
    return true;
  }();
  (void)done;
}
