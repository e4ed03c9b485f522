/*
 * Loads, checks, stores and routes over polylines of waypoints that are joined at junctions. An
 * identifier holds the polyline number from bit 16 up and the waypoint's index in the low 16 bits.
 * Text and stored bytes both come in through LoadNavigationSystemGraph and both end in Prepare,
 * which validates the polylines and derives segment lengths, dense node numbers and junction hubs.
 * GetStepCost and the route search traits read those tables, so Prepare has to succeed first and
 * has to run again after the polylines change. Write puts a prepared graph out in the form Read
 * takes back.
 */
#include "nav/NavigationSystemGraph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "reflect/MathText.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(NavWaypoint, "struct NavWaypoint")
void NavWaypoint::DeclareAttributes(AttributeList& list) {
  // Only source data is declared. The path mark, runtime word, direction and length are left out
  // because Prepare resets or derives them.
  REFLECT_MEMBER(list, NavWaypoint, m_position, "Position");
  REFLECT_MEMBER(list, NavWaypoint, m_junction, "Junction");
  REFLECT_MEMBER(list, NavWaypoint, m_firstValue, "FirstValue");
  REFLECT_MEMBER(list, NavWaypoint, m_name, "Name");
  REFLECT_MEMBER(list, NavWaypoint, m_data3, "Data3");
  REFLECT_MEMBER(list, NavWaypoint, m_data4, "Data4");
  REFLECT_MEMBER(list, NavWaypoint, m_data5, "Data5");
  REFLECT_MEMBER(list, NavWaypoint, m_extra, "Extra");
}

REFLECT_DEFINE_STRUCT(NavPolyline, "struct NavPolyline")
void NavPolyline::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NavPolyline, m_waypoints, "Waypoints");
}

RTTI_DEFINE_CLASS(NavigationSystemGraph, RTTIObject, kMem_Gameplay)
void NavigationSystemGraph::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NavigationSystemGraph, m_objectData, "ObjectData");
  REFLECT_MEMBER(list, NavigationSystemGraph, m_maxSegmentLength, "MaxSegmentLength");
  REFLECT_MEMBER(list, NavigationSystemGraph, m_polylines, "Polylines");
}

REFLECT_DEFINE_STRUCT(NavMeshData, "class NavMeshData")
void NavMeshData::DeclareAttributes(AttributeList&) {}

namespace {

// One NaN or infinite coordinate would spread into the length and direction of both segments that
// touch the waypoint.
bool FinitePosition(vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

// Validates the polylines first and builds the tables second, so most bad data is refused before
// anything is derived. It can be run again: every table is emptied at the start. On failure
// `error` says why and m_prepared stays false, which makes NodeOf, GetStepCost and Write refuse. A
// graph with no polylines passes.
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
    // The longest polyline sets the smallest stride that still gives each waypoint its own map
    // entry.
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
      // -1 means the waypoint is in no junction; 0 and up are junction numbers, which may have
      // gaps.
      if (waypoints[k].m_junction < -1) {
        *error = String::Formatted("waypoint %u of polyline %u has junction %d, below -1", k, p,
                                   waypoints[k].m_junction);
        return false;
      }
      if (!FinitePosition(waypoints[k].m_position)) {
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
  // A stride below the longest polyline would give two waypoints one map entry.
  if (m_maxSegmentLength && m_maxSegmentLength < stride) {
    *error = String::Formatted("MaxSegmentLength %u is below the longest polyline's %u waypoints",
                               m_maxSegmentLength, stride);
    return false;
  }
  // A MaxSegmentLength of 0 leaves the stride at the longest polyline. A larger setting widens it,
  // so the product is checked a second time: 100 polylines of up to 600 waypoints need 60000
  // entries and pass, but with a setting of 700 they need 70000 and are refused.
  stride = m_maxSegmentLength > stride ? m_maxSegmentLength : stride;
  if (uint64_t(polylines) * stride > kMaxRouteEntries) {
    *error = String::Formatted("a stride of %u over %u polylines: more than the route search's %u",
                               stride, polylines, kMaxRouteEntries);
    return false;
  }
  m_lineStride = stride;

  // Segments, and the node tables in identifier order.
  m_polylineStart.Reserve(polylines + 1);
  // Nodes are numbered polyline by polyline, so both tables are filled by plain appends and the
  // running m_waypointCount is the number of the next node.
  m_nodePositions.Reserve(total);
  m_nodePolyline.Reserve(total);
  struct Member {
    int32_t junction;
    uint32_t node;
  };
  // Gathers every waypoint that has a junction as a (junction, node) pair; sorting the pairs
  // brings the members of one junction together.
  Array<Member> members(kMem_Temp1);
  for (uint32_t p = 0; p < polylines; ++p) {
    // The first node of each polyline. With polylines of 4 and 3 waypoints the table becomes 0, 4,
    // 7, where the last entry closes the second range.
    m_polylineStart.Add(m_waypointCount);
    Array<NavWaypoint>& waypoints = m_polylines[p].m_waypoints;
    for (uint32_t k = 0; k < waypoints.Count(); ++k) {
      NavWaypoint& w = waypoints[k];
      // Overwrites whatever the loaded or edited waypoint carried, so that no old mark or length
      // survives a new Prepare.
      w.m_onPath = 0;
      w.m_runtime = 0;
      w.m_direction = vec3{0.f, 0.f, 0.f};
      w.m_length = 0.f;
      // A segment belongs to its earlier waypoint. The last waypoint of a polyline starts none and
      // keeps length 0 and a zero direction.
      if (k + 1 < waypoints.Count()) {
        const vec3 step = waypoints[k + 1].m_position - w.m_position;
        const float length = vec3::Length(step);
        // A step too long for a float is no segment anyone walks.
        if (!std::isfinite(length)) {
          *error = String::Formatted("segment %u of polyline %u is too long", k, p);
          return false;
        }
        // Two waypoints at the same position would divide by zero; they keep the zero direction
        // and their step costs nothing.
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
  // A route's cost is a sum of whole-unit steps over distinct segments: the
  // lengths of all of them together must fit the search's 32-bit costs.
  double totalLength = 0.0;
  // Summed in double, since a float total would lose whole units long before it reached the limit.
  // Steps are cut down to whole units, so a route's cost cannot exceed this sum.
  for (const NavPolyline& polyline : m_polylines)
    for (const NavWaypoint& w : polyline.m_waypoints) totalLength += double(w.m_length);
  if (totalLength >= 2147483647.0) {
    *error = String::Formatted("segments %.0f units long in all: more than a route can count",
                               totalLength);
    return false;
  }

  // One hub a junction number, at its first waypoint's position; the sort is
  // stable on the node, so the tables never depend on anything but the data.
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.junction != b.junction ? a.junction < b.junction : a.node < b.node;
  });
  m_nodeHub.Resize(m_waypointCount);
  // -1 marks a waypoint without a hub; the loop below overwrites it for junction members.
  for (uint32_t i = 0; i < m_waypointCount; ++i) m_nodeHub[i] = -1;
  m_hubMembers.Reserve(members.Count());
  // Each change of junction number opens a new hub. Nodes 4 and 7 in junction 5 and node 1 in
  // junction 9 sort to members 4, 7, 1 with starts 0, 2; hub 0 is then junction 5 and hub 1 is
  // junction 9.
  for (uint32_t i = 0; i < members.Count(); ++i) {
    if (i == 0 || members[i].junction != members[i - 1].junction) {
      m_hubStart.Add(m_hubMembers.Count());
      ++m_hubCount;
    }
    m_hubMembers.Add(members[i].node);
    m_nodeHub[members[i].node] = int32_t(m_hubCount - 1);
  }
  // The closing entry lets hub h always span m_hubStart[h] to m_hubStart[h + 1], the last hub
  // included. In the example above the starts become 0, 2, 3.
  m_hubStart.Add(m_hubMembers.Count());
  for (uint32_t h = 0; h < m_hubCount; ++h)
    m_nodePositions.Add(m_nodePositions[m_hubMembers[m_hubStart[h]]]);
  // Set last, so the flag is true only when all tables are complete.
  m_prepared = true;
  return true;
}

// Splits the identifier and checks both halves: 131075 is 2 * 65536 + 3, waypoint 3 of polyline 2.
// Negative identifiers, -1 among them, and those past either end give null. It works on the
// polylines alone and needs no Prepare.
NavWaypoint* NavigationSystemGraph::Find(int32_t id) {
  if (id < 0) return nullptr;
  const uint32_t polyline = uint32_t(id) >> 16;
  const uint32_t index = uint32_t(id) & 0xFFFFu;
  if (polyline >= m_polylines.Count()) return nullptr;
  Array<NavWaypoint>& waypoints = m_polylines[polyline].m_waypoints;
  return index < waypoints.Count() ? &waypoints[index] : nullptr;
}

const NavWaypoint* NavigationSystemGraph::Find(int32_t id) const {
  // Sharing the lookup is sound because the other overload changes nothing in the graph.
  return const_cast<NavigationSystemGraph*>(this)->Find(id);
}

// Equal identifiers match without a lookup, even where no such waypoint exists. Different ones
// need two existing waypoints with the same junction number, and two waypoints at -1 do not match
// each other.
bool NavigationSystemGraph::SameJunction(int32_t a, int32_t b, const NavigationSystemGraph& graph) {
  if (a == -1 || b == -1) return false;
  if (a == b) return true;
  const NavWaypoint* wa = graph.Find(a);
  const NavWaypoint* wb = graph.Find(b);
  return wa && wb && wa->m_junction >= 0 && wa->m_junction == wb->m_junction;
}

// Clears the path marks only; the runtime words and the derived lengths and directions stay.
void NavigationSystemGraph::ClearMarks() {
  for (NavPolyline& polyline : m_polylines)
    for (NavWaypoint& w : polyline.m_waypoints) w.m_onPath = 0;
}

// Turns an identifier, whose numbering has gaps between polylines, into the dense node number.
// With polylines of 4 and 3 waypoints, identifier 65537 (polyline 1, index 1) is node 4 + 1 = 5.
// Gives -1 for an unknown waypoint or an unprepared graph.
int32_t NavigationSystemGraph::NodeOf(int32_t id) const {
  if (!m_prepared || !Find(id)) return -1;
  return int32_t(m_polylineStart[uint32_t(id) >> 16] + (uint32_t(id) & 0xFFFFu));
}

// The inverse of NodeOf: node 5 in the same example lies in polyline 1, which starts at 4, and
// gives 65537 again. Numbers from m_waypointCount up name no waypoint and give -1.
int32_t NavigationSystemGraph::IdOf(uint32_t node) const {
  if (node >= m_waypointCount) return -1;
  const uint32_t polyline = m_nodePolyline[node];
  return MakeId(polyline, node - m_polylineStart[polyline]);
}

// Numbers the steps out of a waypoint: 0 is the next one on the polyline, 1 the previous one, and
// 2 and up are the members of its junction. `next` and `cost` are written only when it returns
// true.
bool NavigationSystemGraph::GetStepCost(uint32_t k, int32_t id, int32_t* next,
                                        int32_t* cost) const {
  const NavWaypoint* w = Find(id);
  if (!w || !m_prepared) return false;
  const Array<NavWaypoint>& line = m_polylines[uint32_t(id) >> 16].m_waypoints;
  const uint32_t index = uint32_t(id) & 0xFFFF;
  if (k == 0) {
    if (index + 1 >= line.Count()) return false;
    *next = id + 1;
    *cost = int32_t(w->m_length);
    return true;
  }
  if (k == 1) {
    // Going back, the length is taken from the previous waypoint, because that one holds the
    // segment between the two.
    if (index == 0) return false;
    *next = id - 1;
    *cost = int32_t(line[index - 1].m_length);
    return true;
  }
  const uint32_t node = uint32_t(NodeOf(id));
  if (m_nodeHub[node] < 0) return false;
  const uint32_t hub = uint32_t(m_nodeHub[node]);
  const uint32_t at = m_hubStart[hub] + (k - 2);
  // False both past the last member and at the waypoint itself, so a false for a k of 2 or more
  // does not prove that the list has ended.
  if (at >= m_hubStart[hub + 1] || m_hubMembers[at] == node) return false;
  *next = IdOf(m_hubMembers[at]);
  *cost = 0;
  return true;
}

// Waypoints only; hubs are not counted, as the search steps straight from one junction member to
// another.
uint32_t AStarTraits<NavigationSystemGraph>::NodeCount(const NavigationSystemGraph& g) {
  return g.WaypointCount();
}

// One entry for each identifier the stride allows, used or not. Prepare has already held this
// product to kMaxRouteEntries.
uint32_t AStarTraits<NavigationSystemGraph>::MapSize(const NavigationSystemGraph& g) {
  return g.m_polylines.Count() * g.LineStride();
}

// Returning false for a missing start or goal matters because Expand indexes the polylines without
// checking the identifier again.
bool AStarTraits<NavigationSystemGraph>::Seed(AStarSearch<NavigationSystemGraph>& s, int32_t* g) {
  *g = 0;
  // Identifiers from scripts and tools name waypoints that may not be there.
  return s.GetGraph()->Find(int32_t(s.GetStart())) && s.GetGraph()->Find(int32_t(s.GetGoal()));
}

// Offers the neighbours on both sides and the other places the junction leads to, with `record` as
// their parent. The graph must be prepared, since NodeOf gives -1 otherwise. From g = 40 a segment
// 12.7 long gives 52, while a junction step keeps 40.
void AStarTraits<NavigationSystemGraph>::Expand(AStarSearch<NavigationSystemGraph>& s,
                                                uint32_t record) {
  const NavigationSystemGraph& graph = *s.GetGraph();
  const uint32_t id = s.Record(record).node;
  const int32_t g = s.Record(record).g;
  const Array<NavWaypoint>& line = graph.m_polylines[id >> 16].m_waypoints;
  const uint32_t k = id & 0xFFFF;
  // Whole units a step: the same integers on every machine.
  if (k + 1 < line.Count()) s.Visit(id + 1, g + int32_t(line[k].m_length), int32_t(record));
  // The same truncated length as in the other direction, so a segment costs the same both ways.
  if (k > 0) s.Visit(id - 1, g + int32_t(line[k - 1].m_length), int32_t(record));
  graph.ForEachJunctionMember(uint32_t(graph.NodeOf(int32_t(id))), [&](uint32_t member) {
    s.Visit(uint32_t(graph.IdOf(member)), g, int32_t(record));
  });
}

namespace {

// Copies the bits with memcpy, as reading a float through an integer pointer would be undefined
// behaviour. Stored floats come back bit for bit.
uint32_t FloatBits(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}

float BitsFloat(uint32_t v) {
  float f;
  memcpy(&f, &v, 4);
  return f;
}

}  // namespace

// Order of the stored form: stride, polyline count, then each polyline's waypoint count and
// waypoints, then the hub count and each hub's member identifiers. `ok` stops the writing at the
// first failure, and what was written up to then stays in the stream.
bool NavigationSystemGraph::Write(BinaryStreamWriter& stream) const {
  if (!m_prepared) return false;
  // Hubs are ordered by junction number: a hub's index is the junction's index.
  bool ok = stream.WriteU32(m_lineStride) && stream.WriteU32(m_polylines.Count());
  for (uint32_t p = 0; ok && p < m_polylines.Count(); ++p) {
    const Array<NavWaypoint>& line = m_polylines[p].m_waypoints;
    ok = stream.WriteU32(line.Count());
    for (uint32_t k = 0; ok && k < line.Count(); ++k) {
      const NavWaypoint& w = line[k];
      const uint32_t node = m_polylineStart[p] + k;
      // Read takes these nine words back by position, so a change of order or number has to be
      // made in both places, along with the 44-byte minimum there.
      const uint32_t values[9] = {FloatBits(w.m_position.x),
                                  FloatBits(w.m_position.y),
                                  FloatBits(w.m_position.z),
                                  w.m_data3,
                                  w.m_data4,
                                  w.m_data5,
                                  FloatBits(w.m_length),
                                  uint32_t(m_nodeHub[node]),
                                  w.m_extra};
      // A name without text is stored as an empty string.
      ok = stream.WriteU32(uint32_t(w.m_firstValue)) &&
           stream.WriteString(w.m_name.CStr() ? w.m_name.CStr() : "") >= 0;
      for (uint32_t v : values) ok = ok && stream.WriteU32(v);
    }
  }
  // The lists repeat what the waypoints' hub indices say; Read uses them as a cross-check.
  ok = ok && stream.WriteU32(m_hubCount);
  for (uint32_t h = 0; ok && h < m_hubCount; ++h) {
    ok = stream.WriteU32(m_hubStart[h + 1] - m_hubStart[h]);
    for (uint32_t i = m_hubStart[h]; ok && i < m_hubStart[h + 1]; ++i)
      ok = stream.WriteU32(uint32_t(IdOf(m_hubMembers[i])));
  }
  return ok;
}

// Returns a prepared graph that the caller owns, or null after logging the reason. Counts and
// lengths are checked against the bytes left before anything is sized by them.
NavigationSystemGraph* NavigationSystemGraph::Read(BinaryStreamReader& stream,
                                                   const char* resourceName) {
  File* file = stream.GetFile();
  const char* name = resourceName ? resourceName : "";
  const auto left = [file] {
    const int64_t n = file->GetSize() - file->Tell();
    return uint64_t(n > 0 ? n : 0);
  };
  // Returns false so that the readers below can log and fail in one expression. Elsewhere it is
  // paired with refuse() through the comma operator, which logs first and then deletes the graph.
  const auto fail = [name](const char* what, uint64_t value) {
    LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph \"%s\": %s (%llu)", name, what,
              (unsigned long long)value);
    return false;
  };
  const auto u32 = [&](uint32_t* v) {
    return stream.ReadU32(v) ? true : fail("the record ends early", 0);
  };
  // Each element takes at least `size` bytes.
  const auto count = [&](uint32_t* n, uint32_t size, const char* what) {
    if (!u32(n)) return false;
    // The product is formed in 64 bits: 0x40000000 elements of 4 bytes would wrap to 0 in 32 bits
    // and pass.
    return uint64_t(*n) * size <= left() ? true : fail(what, *n);
  };
  auto* graph = new (kMem_Gameplay) NavigationSystemGraph();
  const auto refuse = [graph] {
    delete graph;
    return nullptr;
  };
  uint32_t stride = 0, lines = 0;
  if (!u32(&stride) || !count(&lines, 4, "a polyline count past the bytes left")) return refuse();
  if (uint64_t(lines) * stride > kMaxRouteEntries)
    return fail("polylines x stride past 65535", uint64_t(lines) * stride), refuse();
  // Junction indices are kept until the junction count is known, which comes after all the
  // polylines.
  Array<int32_t> junctionOf(kMem_Temp1);
  for (uint32_t p = 0; p < lines; ++p) {
    uint32_t n = 0;
    // 44 bytes is a waypoint with an empty name: the first value, the name length and nine words,
    // 11 words of 4 bytes.
    if (!count(&n, 44, "a waypoint count past the bytes left")) return refuse();
    if (n > stride) return fail("a polyline longer than the stride", n), refuse();
    NavPolyline& polyline = graph->m_polylines[graph->m_polylines.Add(NavPolyline())];
    // The count is already bounded by the bytes left, so a damaged count cannot ask for far more
    // memory than the data could fill.
    polyline.m_waypoints.SetCapacityExact(n);
    for (uint32_t k = 0; k < n; ++k) {
      NavWaypoint& w = polyline.m_waypoints[polyline.m_waypoints.Add(NavWaypoint())];
      uint32_t first = 0, length = 0;
      if (!u32(&first) || !u32(&length)) return refuse();
      if (length > left()) return fail("a name length past the bytes left", length), refuse();
      char text[256] = {};
      // Names are cut to 255 characters. For a length of 300, 256 bytes are read, the last of them
      // is replaced by the terminator, and the Seek below skips the other 44 so that the next word
      // is read from the right place.
      const uint32_t kept = length < sizeof text ? length : uint32_t(sizeof text);
      if (kept && file->Read(text, kept) != int32_t(kept))
        return fail("a name ends early", length), refuse();
      text[sizeof text - 1] = 0;
      if (length > kept) file->Seek(int64_t(length - kept), File::kSeek_Current);
      uint32_t v[9];
      for (uint32_t& value : v)
        if (!u32(&value)) return refuse();
      w.m_firstValue = int32_t(first);
      w.m_name = Name(text);
      w.m_position = vec3{BitsFloat(v[0]), BitsFloat(v[1]), BitsFloat(v[2])};
      w.m_data3 = v[3], w.m_data4 = v[4], w.m_data5 = v[5];
      // The stored distance is only checked; Prepare computes the length again from the positions.
      const float distance = BitsFloat(v[6]);
      if (!std::isfinite(distance) || distance < 0.f)
        return fail("a distance that is negative or not finite", v[6]), refuse();
      // This is the hub index Write stored, not the number in the source text: junctions 5 and 9
      // come back as 0 and 1. Their grouping and order stay the same.
      w.m_junction = int32_t(v[7]);
      w.m_extra = v[8];
      junctionOf.Add(int32_t(v[7]));
    }
  }
  uint32_t junctions = 0;
  if (!count(&junctions, 4, "a junction count past the bytes left")) return refuse();
  // -1 passes as no junction; other values must index the junction list.
  for (int32_t j : junctionOf)
    if (j < -1 || (j >= 0 && uint32_t(j) >= junctions))
      return fail("a junction index past the list", uint32_t(j)), refuse();
  // Each listed member must exist and must name this junction itself. The lists are not kept, as
  // Prepare builds the hubs again from the waypoints.
  for (uint32_t j = 0; j < junctions; ++j) {
    uint32_t m = 0;
    if (!count(&m, 4, "a junction member count past the bytes left")) return refuse();
    for (uint32_t i = 0; i < m; ++i) {
      uint32_t id = 0;
      if (!u32(&id)) return refuse();
      const NavWaypoint* w = graph->Find(int32_t(id));
      if (!w) return fail("a junction member naming no waypoint", id), refuse();
      if (w->m_junction != int32_t(j))
        return fail("a junction member of another junction", id), refuse();
    }
  }
  // Keeps the stored stride even where it is wider than the longest polyline; left at 0, Prepare
  // would shrink it.
  graph->m_maxSegmentLength = stride;
  String error;
  if (!graph->Prepare(&error)) {
    LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph \"%s\": %s", name, error.CStr());
    return refuse();
  }
  return graph;
}

namespace {

// Reads the text, then checks and derives; a graph that fails is never handed out.
void ReadGraph(void** slot, InputDataStream& stream) {
  // The text reader fills the slot; from here on this function decides whether the graph stays in
  // it.
  RsTextFunctions<NavigationSystemGraph>::Read(slot, stream);
  auto* graph = static_cast<NavigationSystemGraph*>(*slot);
  if (!graph) return;
  String error;
  // A stream error is tested first, so a graph that was only partly read is refused even if the
  // part would pass Prepare.
  if (stream.HasError()) error.Assign("the text does not read");
  else if (graph->Prepare(&error)) return;
  LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph: %s; the graph is not loaded", error.CStr());
  delete graph;
  *slot = nullptr;
}

NavSystemGraphRsManager g_graphManager;
Rs_Descriptor g_graphDescriptor("NavigationSystemGraph", "NavGr",
                                "Defines a graph of navigation system waypoints",
                                uint32_t(sizeof(NavigationSystemGraph)), kRsCat_World,
                                kRsFlag_KeepExtension, 0, 1, &g_graphManager);
const RTTIClassEntry kGraphClasses[] = {RTTI_CLASS_ENTRY(NavigationSystemGraph)};

// Levels name it; it has nothing to read, so its text is all there is to it.
RsAbstractObjectManager<NavMeshData> g_navMeshDataManager;
Rs_Descriptor g_navMeshDataDescriptor("NavMeshData", "NvMsh", "Navigation Mesh",
                                      uint32_t(sizeof(NavMeshData)), kRsCat_World,
                                      kRsFlag_KeepExtension, 0, 1, &g_navMeshDataManager);

}  // namespace

// Chooses between the stored form and text by the first four bytes, and returns a graph the caller
// owns or null after logging. Data shorter than four bytes is taken as text.
NavigationSystemGraph* LoadNavigationSystemGraph(const uint8_t* bytes, uint32_t size,
                                                 const char* resourceName) {
  const char* name = resourceName ? resourceName : "";
  // No text starts with a zero byte; the stored form's first word is the stride,
  // below 65,536, so one of its halves is zero in either byte order.
  const bool stored = size >= 4 && ((!bytes[2] && !bytes[3]) || (!bytes[0] && !bytes[1]));
  if (!stored) {
    if (!size) {
      LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph \"%s\": the file is empty", name);
      return nullptr;
    }
    TextInputDataStream stream(reinterpret_cast<const char*>(bytes), size);
    void* graph = nullptr;
    ReadGraph(&graph, stream);
    // ReadGraph has logged the reason but does not know the resource; this line adds the name.
    if (!graph) LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph \"%s\": no graph read", name);
    return static_cast<NavigationSystemGraph*>(graph);
  }
  // A stride of 5 is 00 00 00 05 in big-endian order and 05 00 00 00 in little-endian. Four zero
  // bytes read as 0 either way and count as little-endian.
  const ByteOrder order = !bytes[0] && !bytes[1] && (bytes[2] || bytes[3])
                              ? ByteOrder::kBigEndian
                              : ByteOrder::kLittleEndian;
  MemFile file(name, bytes, size, true);
  BinaryStreamReader reader(&file, order);
  return NavigationSystemGraph::Read(reader, name);
}

// The new graph is empty and not prepared; NodeOf and Write refuse it until Prepare has succeeded.
void* NavSystemGraphRsManager::CreateObject(const Rs_Descriptor*) {
  return new (kMem_Gameplay) NavigationSystemGraph();
}

void NavSystemGraphRsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  delete static_cast<NavigationSystemGraph*>(object);
}

void* NavSystemGraphRsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*,
                                          uint32_t*, MemFile* data, RsFile*) {
  if (!data) return nullptr;
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize();
  // Loading starts at the current position, not at the start of the data. This test keeps the
  // subtraction below from going negative and turning into a huge unsigned size.
  if (position < 0 || position > size) return nullptr;
  return LoadNavigationSystemGraph(data->Data() + position, uint32_t(size - position),
                                   data->GetName());
}

void NavSystemGraphRsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                         void* object, uint32_t* outReadInfo, File*, File* main) {
  // Set before the early return, so the caller finds a zero here even when nothing is written.
  if (outReadInfo) outReadInfo[0] = 0;
  if (!object || !main) return;
  BinaryStreamWriter writer(main, ByteOrder::kLittleEndian);
  // A failure, which includes a graph that is not prepared, is only logged; the caller gets no
  // result to test.
  if (!static_cast<const NavigationSystemGraph*>(object)->Write(writer))
    LOG_ERROR(kLogCh_Rsrc, "NavigationSystemGraph: writing the stored form failed");
}

Rs_Descriptor* NavigationSystemGraphDescriptor() { return &g_graphDescriptor; }
Rs_Descriptor* NavMeshDataDescriptor() { return &g_navMeshDataDescriptor; }

void RegisterNavMeshDataType() {
  // The type index shows whether the descriptor is registered already, so repeated calls do
  // nothing more.
  if (g_navMeshDataDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
    Rs_Descriptor::Register(&g_navMeshDataDescriptor, &NavMeshData::GetAttributes,
                            &RsClassTextFunctions<NavMeshData>::Write,
                            &RsClassTextFunctions<NavMeshData>::Read);
}

void RegisterNavigationSystemGraphType() {
  // The static initialiser runs once, even when several threads call at the same time. The
  // extension loader is added only if this call registered the descriptor itself and succeeded.
  static const bool done = [] {
    RegisterClasses("navigation graph", kGraphClasses);
    if (g_graphDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex &&
        Rs_Descriptor::Register(&g_graphDescriptor, &NavigationSystemGraph::GetAttributes,
                                &RsTextFunctions<NavigationSystemGraph>::Write, &ReadGraph))
      // The levels' texts keep the extension they were written with.
      Rs_Descriptor::AddExtensionLoaders("NavGraph", &g_graphDescriptor);
    return true;
  }();
  (void)done;
}
