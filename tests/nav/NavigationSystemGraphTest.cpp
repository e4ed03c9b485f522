// The waypoint graph: its text and stored forms, what loading derives and refuses, the
// junction rule, and the A* search over it.
#include "nav/NavigationSystemGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#include <cstring>
#include <functional>

#include <string>

#include "nav/AStarSearch.h"
#include "nav/NavGraphTestSupport.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"
#include "support/BuiltPath.h"
#include "support/LogCapture.h"

namespace {

// Registers the type on each call, so tests can run in any order or alone. Returns null when the
// text is refused; otherwise the caller owns the graph and deletes it.
NavigationSystemGraph* LoadText(const std::string& text) {
  RegisterNavigationSystemGraphType();
  return static_cast<NavigationSystemGraph*>(
      Rs_LoadTextResource(text.c_str(), uint32_t(text.size()), NavigationSystemGraphDescriptor()));
}

// Array elements are separated by commas.
std::string Join(std::initializer_list<std::string> items) {
  // The parentheses matter: without them the separator would be joined to the item before the
  // condition is applied. The first item gets no comma because out is still empty.
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}
std::string Polyline(const std::string& waypoints) {
  return "NavPolyline { Waypoints = [ " + waypoints + " ]; }";
}
// Height is fixed at 0. Junction -1 means that the waypoint belongs to no junction.
std::string Waypoint(float x, float z, int junction) {
  return "NavWaypoint { Position = <" + std::to_string(x) + ", 0, " + std::to_string(z) +
         ">; Junction = " + std::to_string(junction) + "; }";
}
std::string Graph(const std::string& polylines) {
  return "NavigationSystemGraph { Polylines = [ " + polylines + " ]; }";
}

// An identifier holds the polyline in its upper 16 bits and the waypoint in the lower 16, so this
// is 0x10000.
const int32_t kP1 = NavigationSystemGraph::MakeId(1, 0);

}  // namespace

TEST(NavigationSystemGraphTest, TextLoadsAndDerivesSegments) {
  const std::string text =
      Graph(Join({Polyline(Join({Waypoint(0, 0, -1), Waypoint(3, 4, 2), Waypoint(3, 4, -1)})),
                  Polyline(Join({Waypoint(3, 4, 2), Waypoint(3, 10, -1)}))}));
  NavigationSystemGraph* graph = LoadText(text);
  ASSERT_NE(graph, nullptr);
  ASSERT_EQ(graph->m_polylines.Count(), 2u);
  // The step from (0, 0) to (3, 4) has length 5, and its direction is (3 / 5, 4 / 5) = (0.6, 0.8).
  const NavWaypoint* first = graph->Find(0);
  ASSERT_NE(first, nullptr);
  EXPECT_FLOAT_EQ(first->m_length, 5.f);
  EXPECT_FLOAT_EQ(first->m_direction.x, 0.6f);
  EXPECT_FLOAT_EQ(first->m_direction.z, 0.8f);
  // A zero-length step and a polyline's last waypoint start no walkable segment.
  EXPECT_EQ(graph->Find(1)->m_length, 0.f);
  // Exactly 0, not merely close to it: there is no next waypoint to measure to, and code that
  // walks segments can test for zero.
  EXPECT_EQ(graph->Find(2)->m_length, 0.f);
  EXPECT_FLOAT_EQ(graph->Find(kP1)->m_length, 6.f);
  // Polyline 0 has waypoints 0 to 2, so 3 is the first past its end. Find answers null for that,
  // for a polyline that does not exist and for -1.
  EXPECT_EQ(graph->Find(3), nullptr);
  EXPECT_EQ(graph->Find(NavigationSystemGraph::MakeId(2, 0)), nullptr);
  EXPECT_EQ(graph->Find(-1), nullptr);
  EXPECT_EQ(graph->WaypointCount(), 5u);
  // Five waypoints plus one extra node for the junction that the two polylines share.
  EXPECT_EQ(graph->NodeCount(), 6u);  // one hub for junction 2
  delete graph;
}

TEST(NavigationSystemGraphTest, MalformedGraphsDoNotLoad) {
  std::string many;
  // Builds 65,536 default waypoints, one more than a polyline may hold. The last of them would
  // still fit the 16-bit waypoint part of an identifier, so the limit has to be checked by count.
  for (int i = 0; i < 65536; ++i) many += i ? ",NavWaypoint{}" : "NavWaypoint{}";
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  } cases[] = {
      {"junction below -1", Graph(Polyline(Join({Waypoint(0, 0, -2), Waypoint(1, 0, -1)}))),
       "junction -2, below -1"},
      {"empty polyline", Graph(Join({Polyline(Waypoint(0, 0, -1)), Polyline("")})),
       "polyline 1 has no waypoints"},
      {"65,536 waypoints", Graph(Polyline(many)), "more than 65535"},
      {"broken text", "NavigationSystemGraph { Polylines = [ NavPolyline { Waypoints = [ <",
       "does not read"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case keeps the message of one case from satisfying the check of the
    // next.
    LogCapture log;
    EXPECT_EQ(LoadText(c.text), nullptr) << c.what;
    EXPECT_TRUE(log.Contains("NavigationSystemGraph: ")) << c.what;
    EXPECT_TRUE(log.Contains(c.error)) << c.what;
  }
  // No polylines at all is an empty graph, not an error.
  NavigationSystemGraph* empty = LoadText(Graph(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->NodeCount(), 0u);
  delete empty;
}

TEST(NavigationSystemGraphTest, TheDemoLevelsGraphLoadsAndJoinsItsPolylines) {
  RegisterNavigationSystemGraphType();
  const std::string path = BuiltPath(NAV_DATA_DIR) + "/Worlds/Trelen/Trelen.NavGraph";
  auto* graph = static_cast<NavigationSystemGraph*>(
      Rs_LoadTextResourceFile(path.c_str(), NavigationSystemGraphDescriptor()));
  ASSERT_NE(graph, nullptr) << path;
  std::unique_ptr<AStarSearch<NavigationSystemGraph>> search(MakeRouteSearch(graph));
  // The goal is on polyline 1 and the start on polyline 0, so a route exists only if the loaded
  // junctions join the two.
  EXPECT_TRUE(search->Search(0, uint32_t(NavigationSystemGraph::MakeId(1, 2)), nullptr));
  delete graph;
}

TEST(NavigationSystemGraphTest, GraphsBeyondWhatIdentifiersHoldOrFloatsMeasureAreRefused) {
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, -1}, {__builtin_nanf(""), 0, 0, -1}}});
  String error;
  EXPECT_FALSE(graph.Prepare(&error));
  EXPECT_NE(std::string(error.CStr()).find("not at a finite position"), std::string::npos);
  // Both positions are finite, but their distance of 6e38 is beyond the largest float, about
  // 3.4e38, so the length comes out infinite. Checking the positions alone would not catch it.
  FillGraph(graph, {{{-3e38f, 0, 0, -1}, {3e38f, 0, 0, -1}}});
  EXPECT_FALSE(graph.Prepare(&error));
  EXPECT_NE(std::string(error.CStr()).find("too long"), std::string::npos);
  // Polyline 0xFFFF's last waypoint would have the identifier -1, which means none.
  graph.m_polylines.Clear();
  // The loop bound is inclusive, which makes 32,768 polylines, one too many. Each gets a waypoint
  // because an empty polyline would be refused for a different reason.
  for (uint32_t p = 0; p <= NavigationSystemGraph::kMaxPolylines; ++p) {
    NavPolyline& polyline = graph.m_polylines[graph.m_polylines.Add(NavPolyline())];
    polyline.m_waypoints.Add(NavWaypoint());
  }
  EXPECT_FALSE(graph.Prepare(&error));
  EXPECT_NE(std::string(error.CStr()).find("32768 polylines, more than 32767"), std::string::npos);
  graph.m_polylines.Resize(NavigationSystemGraph::kMaxPolylines);
  EXPECT_TRUE(graph.Prepare(&error));
  // The largest identifier is 32766 * 65536 + 65535 = 2147418111, still positive as a signed
  // 32-bit number, so no waypoint can be mistaken for -1.
  EXPECT_GT(NavigationSystemGraph::MakeId(NavigationSystemGraph::kMaxPolylines - 1, 0xFFFF), 0);
}

TEST(NavigationSystemGraphTest, SameJunction) {
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, 4}, {1, 0, 0, -1}, {2, 0, 0, 5}}, {{0, 0, 0, 4}, {2, 0, 0, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  // Equal identifiers match even without a junction, and even when they name no waypoint, as
  // 0x70000 shows. The exception is -1, which matches nothing, itself included. Two different
  // waypoints that both have junction -1 are not in the same junction.
  struct Case {
    int32_t a, b;
    bool same;
  } cases[] = {
      {0, 0, true},  {1, 1, true},    {0, kP1, true}, {kP1, 0, true},      {1, kP1 + 1, false},
      {0, 2, false}, {-1, -1, false}, {-1, 0, false}, {0, 0x70000, false}, {0x70000, 0x70000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NavigationSystemGraph::SameJunction(c.a, c.b, graph), c.same) << c.a << " " << c.b;
}

TEST(RouteSearchTest, FindsTheShortestPathAcrossJunctions) {
  // Two roads from (0,0,0) to (20,0,0): straight through junction 1, or a detour
  // north through junction 2; a third polyline stands apart.
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, -1}, {10, 0, 0, 1}, {20, 0, 0, 3}},
                    {{0, 0, 0, -1}, {0, 0, 30, 2}},
                    {{0, 0, 30, 2}, {20, 0, 30.5f, -1}, {20, 0, 0, 3}},
                    {{100, 0, 0, -1}, {110, 0, 0, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  // The stride is the number of waypoints in the longest polyline, here 3.
  EXPECT_EQ(graph.LineStride(), 3u);
  std::unique_ptr<AStarSearch<NavigationSystemGraph>> search(MakeRouteSearch(&graph));
  const uint32_t p1 = uint32_t(NavigationSystemGraph::MakeId(1, 0));
  const uint32_t p2 = uint32_t(NavigationSystemGraph::MakeId(2, 0));
  const uint32_t p3 = uint32_t(NavigationSystemGraph::MakeId(3, 0));
  // The path holds indexes into the search's records, not waypoint identifiers, so each has to be
  // looked up before it can be compared.
  const auto path = [&] {
    std::vector<uint32_t> ids;
    for (uint32_t r : search->GetPath()) ids.push_back(search->Record(r).node);
    return ids;
  };
  // Waypoint p1 lies at the same spot as waypoint 0, but neither has a junction, so the search
  // cannot cross between them. Sharing a position does not connect polylines.
  ASSERT_TRUE(search->Search(0, 2, nullptr));
  EXPECT_EQ(path(), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(search->GetPathCost(), 20);
  // From the second polyline's end the way leads over junction 2 (a free hop),
  // then junction 3; each step costs its length in whole units (20.0062 is 20).
  ASSERT_TRUE(search->Search(p1 + 1, 1, nullptr));
  EXPECT_EQ(path(), (std::vector<uint32_t>{p1 + 1, p2, p2 + 1, p2 + 2, 2, 1}));
  // The length of each step is cut to whole units before summing: 20.0062 counts 20, 30.5 counts
  // 30 and the last step 10, while the two junction hops are free. The sum is 60.
  EXPECT_EQ(search->GetPathCost(), 20 + 30 + 10);
  // Start and goal are the same, so the path is a single record rather than empty. An empty path
  // is left for failure.
  ASSERT_TRUE(search->Search(1, 1, nullptr));
  EXPECT_EQ(search->GetPath().Count(), 1u);
  // Two waypoints of one junction: a route of cost 0.
  ASSERT_TRUE(search->Search(2, p2 + 2, nullptr));
  EXPECT_EQ(search->GetPathCost(), 0);
  // Polyline 3 has no junction and cannot be reached. The path of the earlier success must be
  // gone, or a caller could follow a stale route.
  EXPECT_FALSE(search->Search(0, p3, nullptr));
  EXPECT_TRUE(search->GetPath().IsEmpty());
  // Neither identifier names a waypoint, first as the goal and then as the start; the search
  // answers false instead of looking them up in the graph.
  EXPECT_FALSE(search->Search(0, 0xFFFFFFFFu, nullptr));
  EXPECT_FALSE(search->Search(0x70000, 0, nullptr));
  // The same object is searched again after failures, which shows that they leave nothing behind
  // to disturb a later search.
  ASSERT_TRUE(search->Search(0, 2, nullptr));
  EXPECT_EQ(search->GetPath().Count(), 3u);
}

namespace {

std::vector<uint8_t> StoredForm(const NavigationSystemGraph& graph, ByteOrder order) {
  MemFile* file = MemFile::Create("graph");
  BinaryStreamWriter writer(file, order);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
  // write the bytes written so far are still returned.
  EXPECT_TRUE(graph.Write(writer));
  // Copied out before the file is deleted, since Data points into it.
  std::vector<uint8_t> bytes(file->Data(), file->Data() + file->GetSize());
  delete file;
  return bytes;
}

// The file and reader end with this call, so the returned graph has to stand on its own. Null
// means that the record was refused.
NavigationSystemGraph* FromStoredForm(const std::vector<uint8_t>& bytes, ByteOrder order) {
  MemFile file("graph", bytes.data(), uint32_t(bytes.size()), true);
  BinaryStreamReader reader(&file, order);
  return NavigationSystemGraph::Read(reader, "Cases/Graph");
}

TEST(NavigationSystemGraphStoredForm, KeepsEveryValueInBothByteOrders) {
  NavigationSystemGraph graph;
  // Junction 7 is used before 4, so ranks given by number differ from ranks given by first
  // appearance.
  FillGraph(graph,
            {{{0, 0, 0, -1}, {10, 0, 0, 7}, {20, 1, 0, 4}}, {{10, 0, 0, 7}, {10, 0, 9, -1}}});
  graph.m_polylines[0].m_waypoints[1].m_name = Name("Gate");
  graph.m_polylines[0].m_waypoints[2].m_firstValue = -5;
  graph.m_polylines[1].m_waypoints[0].m_data5 = 0xDEADBEEF;
  graph.m_polylines[1].m_waypoints[1].m_extra = 42;
  String error;
  ASSERT_TRUE(graph.Prepare(&error)) << error.CStr();
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    const std::vector<uint8_t> bytes = StoredForm(graph, order);
    std::unique_ptr<NavigationSystemGraph> back(FromStoredForm(bytes, order));
    ASSERT_TRUE(back);
    // Storing the loaded graph again must give the same bytes, so nothing may be lost or reordered
    // on the way, in either byte order.
    EXPECT_EQ(StoredForm(*back, order), bytes);
    const NavWaypoint& gate = back->m_polylines[0].m_waypoints[1];
    EXPECT_STREQ(gate.m_name.CStr(), "Gate");
    // Junction numbers 4 and 7 become their ranks 0 and 1.
    EXPECT_EQ(gate.m_junction, 1);
    EXPECT_EQ(back->m_polylines[0].m_waypoints[2].m_junction, 0);
    EXPECT_EQ(back->m_polylines[0].m_waypoints[2].m_firstValue, -5);
    EXPECT_EQ(back->m_polylines[0].m_waypoints[2].m_position, (vec3{20, 1, 0}));
    EXPECT_EQ(back->m_polylines[1].m_waypoints[0].m_data5, 0xDEADBEEFu);
    EXPECT_EQ(back->m_polylines[1].m_waypoints[1].m_extra, 42u);
    // The ranks replace the numbers consistently: both waypoints that had junction 7 now have 1
    // and still count as one junction.
    EXPECT_TRUE(NavigationSystemGraph::SameJunction(1, NavigationSystemGraph::MakeId(1, 0), *back));
  }
  // Names keep their first 255 characters.
  for (size_t length : {255u, 256u, 300u}) {
    graph.m_polylines[1].m_waypoints[1].m_name = Name(std::string(length, 'n').c_str());
    std::unique_ptr<NavigationSystemGraph> back(
        FromStoredForm(StoredForm(graph, ByteOrder::kLittleEndian), ByteOrder::kLittleEndian));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->m_polylines[1].m_waypoints[1].m_name.CStr()),
              std::string(length < 255 ? length : 255, 'n'));
    // The extra value is stored after the name, so it comes back right only if the length written
    // matches the shortened name.
    EXPECT_EQ(back->m_polylines[1].m_waypoints[1].m_extra, 42u);
  }
}

TEST(NavigationSystemGraphStoredForm, RefusesRecordsThatDoNotHoldTogether) {
  NavigationSystemGraph graph;
  FillGraph(graph, {{{0, 0, 0, -1}, {10, 0, 0, 1}}, {{10, 0, 0, 1}, {10, 0, 9, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  const std::vector<uint8_t> good = StoredForm(graph, ByteOrder::kLittleEndian);
  // Bytes: stride 0, lines 4, points 8, then per point: first value 12, name
  // length 16, the name's one byte 20, nine values from 21.
  const auto put = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  // Six of the nine values come before the distance, which puts it at 21 + 24 = 45 and the
  // junction index at 49.
  const size_t distance0 = 21 + 6 * 4;  // the first point's distance to next
  const size_t junction0 = distance0 + 4;
  // Each case breaks one rule of a record with two polylines of two waypoints. Stride 40000 fails
  // because 2 * 40000 is over 65535. 0xBF800000 is -1.0 as a float and 0x7FC00000 is a NaN. The
  // last four bytes are a junction member: 0x90000 names polyline 9, which does not exist, and 0
  // names a waypoint that has no junction. Cutting 18 bytes reaches back past the junction list
  // into the last point.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* words;
  } cases[] = {
      {"stride", [&](auto& b) { put(b, 0, 1); }, "a polyline longer than the stride"},
      {"huge stride", [&](auto& b) { put(b, 0, 40000); }, "polylines x stride past 65535"},
      {"lines", [&](auto& b) { put(b, 4, 1000000); }, "a polyline count past the bytes left"},
      {"points", [&](auto& b) { put(b, 8, 5000); }, "a waypoint count past the bytes left"},
      {"name", [&](auto& b) { put(b, 16, 1u << 20); }, "a name length past the bytes left"},
      {"distance", [&](auto& b) { put(b, distance0, 0xBF800000u); }, "negative or not finite"},
      {"distance nan", [&](auto& b) { put(b, distance0, 0x7FC00000u); }, "negative or not finite"},
      {"junction", [&](auto& b) { put(b, junction0, 5); }, "a junction index past the list"},
      {"member", [&](auto& b) { put(b, b.size() - 4, 0x90000); },
       "a junction member naming no waypoint"},
      {"other junction", [&](auto& b) { put(b, b.size() - 4, 0); },
       "a junction member of another junction"},
      {"cut", [](auto& b) { b.resize(b.size() - 2); },
       "a junction member count past the bytes left"},
      {"cut in a point", [](auto& b) { b.resize(b.size() - 18); }, "the record ends early"},
  };
  for (const Case& c : cases) {
    // Damage goes into a copy, so the cases do not add up.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    LogCapture log;
    std::unique_ptr<NavigationSystemGraph> back(FromStoredForm(bytes, ByteOrder::kLittleEndian));
    EXPECT_FALSE(back) << c.name;
    // The wording is checked as well as the refusal, since a record refused by some other rule
    // would also return null.
    EXPECT_TRUE(log.Contains(c.words))
        << c.name << ": " << (log.Count() ? log.Lines()[0].text : "");
  }
}

}  // namespace

TEST(NavigationSystemGraphTest, GraphsTooLongForRouteCostsOrTheRouteMapAreRefused) {
  NavigationSystemGraph graph;
  String error;
  // Costs are whole units summed in 32 bits.
  FillGraph(graph, {{{0, 0, 0, -1}, {1.5e9f, 0, 0, -1}, {3e9f, 0, 0, -1}}});
  EXPECT_FALSE(graph.Prepare(&error));
  EXPECT_NE(std::string(error.CStr()).find("more than a route can count"), std::string::npos);
  FillGraph(graph, {{{0, 0, 0, -1}, {1e9f, 0, 0, -1}}});
  EXPECT_TRUE(graph.Prepare(&error));
  // 300 polylines, one of 300 waypoints: 90,000 map entries.
  graph.m_polylines.Clear();
  // The route map has one entry per polyline and stride position, not per waypoint. One long
  // polyline raises the stride to 300, so 599 waypoints need 300 * 300 = 90,000 entries.
  for (int p = 0; p < 300; ++p) graph.m_polylines.AddDefault()->m_waypoints.Add(NavWaypoint());
  for (int k = 1; k < 300; ++k) graph.m_polylines[0].m_waypoints.Add(NavWaypoint());
  EXPECT_FALSE(graph.Prepare(&error));
  EXPECT_NE(std::string(error.CStr()).find("more than the route search's 65535"),
            std::string::npos);
}

// GetStepCost numbers the steps out of a waypoint: 0 goes to the next one on the polyline, 1 to
// the previous, and from 2 on come the members of its junction. A waypoint is a member of its own
// junction, and that place gives no step. For mid, step 2 is false and step 3 is true, so a caller
// cannot stop at the first false.
TEST(NavigationSystemGraphTest, StepsOfTheRouteSearch) {
  NavigationSystemGraph graph;
  // The steps measure 10.9 and 9.1, so the costs 10 and 9 show that fractions are cut off, not
  // rounded.
  FillGraph(graph, {{{0, 0, 0, -1}, {10.9f, 0, 0, 5}, {20, 0, 0, -1}},
                    {{10.9f, 0, 0, 5}, {10.9f, 0, 7.5f, -1}},
                    {{50, 0, 0, -1}}});
  String error;
  ASSERT_TRUE(graph.Prepare(&error));
  EXPECT_EQ(graph.CountPoints(), 6u);
  const int32_t mid = 1, other = NavigationSystemGraph::MakeId(1, 0);
  const int32_t lone = NavigationSystemGraph::MakeId(2, 0);
  struct Case {
    uint32_t k;
    int32_t id;
    bool step;
    int32_t next, cost;
  } cases[] = {
      {0, 0, true, 1, 10},
      {1, 0, false, 0, 0},
      {0, mid, true, 2, 9},
      {1, mid, true, 0, 10},
      {2, mid, false, 0, 0},  // the junction's first member is the
                              // waypoint itself
      {3, mid, true, other, 0},
      {4, mid, false, 0, 0},
      {2, other, true, mid, 0},
      {0, 2, false, 0, 0},
      {0, lone, false, 0, 0},
      {1, lone, false, 0, 0},
      {2, lone, false, 0, 0},
      {0, -1, false, 0, 0},
      {0, 0x30000, false, 0, 0},
  };
  for (const Case& c : cases) {
    // -7 is neither a waypoint nor a cost in the table, so a step that returns true without
    // filling its outputs is caught. After false the outputs are not looked at.
    int32_t next = -7, cost = -7;
    EXPECT_EQ(graph.GetStepCost(c.k, c.id, &next, &cost), c.step) << c.k << " " << c.id;
    if (c.step) {
      EXPECT_EQ(next, c.next) << c.k << " " << c.id;
      EXPECT_EQ(cost, c.cost) << c.k << " " << c.id;
    }
  }
  // The place is the same for members of one junction and for a waypoint compared with itself, but
  // not for -1 compared with -1.
  EXPECT_TRUE(graph.SamePlace(mid, other));
  EXPECT_TRUE(graph.SamePlace(2, 2));
  EXPECT_FALSE(graph.SamePlace(0, 2));
  EXPECT_FALSE(graph.SamePlace(-1, -1));
}

TEST(NavigationSystemGraphTest, TextCarriesEveryStoredPointValueAndTheStride) {
  std::vector<std::string> names;
  for (const Attribute* a : NavigationSystemGraph::GetAttributes())
    names.push_back(a->GetName().CStr());
  for (const char* name : {"ObjectData", "MaxSegmentLength", "Polylines"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // Each value differs from the others, so two fields swapped on the way would show. 4000000000 is
  // too large for a signed 32-bit integer and tests that Data5 stays unsigned.
  const std::string text =
      "NavigationSystemGraph { MaxSegmentLength = 5; Polylines = [ NavPolyline { Waypoints = [ "
      "NavWaypoint { Position = <1, 2, 3>; Junction = -1; FirstValue = -9; Name = \"Gate\"; "
      "Data3 = 7; Data4 = 8; Data5 = 4000000000; Extra = 11; }, " +
      Waypoint(1, 7, -1) + " ]; } ]; }";
  std::unique_ptr<NavigationSystemGraph> graph(LoadText(text));
  ASSERT_TRUE(graph);
  // The text asks for 5 although the longest polyline has 2 waypoints. A larger stride is kept as
  // given, and it must survive storing too.
  EXPECT_EQ(graph->LineStride(), 5u);
  std::unique_ptr<NavigationSystemGraph> back(
      FromStoredForm(StoredForm(*graph, ByteOrder::kLittleEndian), ByteOrder::kLittleEndian));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->LineStride(), 5u);
  const NavWaypoint& w = back->m_polylines[0].m_waypoints[0];
  EXPECT_EQ(w.m_position, (vec3{1, 2, 3}));
  EXPECT_EQ(w.m_firstValue, -9);
  EXPECT_STREQ(w.m_name.CStr(), "Gate");
  EXPECT_EQ(w.m_data3, 7u);
  EXPECT_EQ(w.m_data4, 8u);
  EXPECT_EQ(w.m_data5, 4000000000u);
  EXPECT_EQ(w.m_extra, 11u);
  // From (1, 2, 3) to (1, 0, 7) the differences are 0, -2 and 4, so the length is the root of 4 +
  // 16. Height counts.
  EXPECT_FLOAT_EQ(w.m_length, std::sqrt(20.f));
  EXPECT_EQ(w.m_runtime, 0);

  // A stride below the longest polyline would give two waypoints one map entry.
  LogCapture log;
  const std::string narrow = "NavigationSystemGraph { MaxSegmentLength = 1; Polylines = [ " +
                             Polyline(Join({Waypoint(0, 0, -1), Waypoint(1, 0, -1)})) + " ]; }";
  EXPECT_EQ(LoadText(narrow), nullptr);
  EXPECT_TRUE(log.Contains("MaxSegmentLength 1 is below the longest polyline's 2 waypoints"));
}

// The resource manager takes what mkmunged writes (the stored form) and texts.
TEST(NavigationSystemGraphStoredForm, TheManagerReadsBothFormsAndMungesTheStoredOne) {
  RegisterNavigationSystemGraphType();
  Rs_Descriptor* type = NavigationSystemGraphDescriptor();
  EXPECT_STREQ(type->GetExtension(), "NavGr");
  EXPECT_EQ(type->GetObjectSize(), uint32_t(sizeof(NavigationSystemGraph)));
  RsManager* manager = type->GetManager();
  const std::string text =
      Graph(Join({Polyline(Join({Waypoint(0, 0, -1), Waypoint(3, 4, 2)})),
                  Polyline(Join({Waypoint(3, 4, 2), Waypoint(3, 10, -1), Waypoint(3, 12, -1)}))}));
  // Text and stored records go in through the same call, with nothing to say which form or byte
  // order they have, so the loader has to tell from the bytes.
  const auto load = [&](const uint8_t* bytes, size_t size) {
    MemFile file("w/graph.NavGraph", bytes, uint32_t(size), true);
    return std::unique_ptr<NavigationSystemGraph>(static_cast<NavigationSystemGraph*>(
        manager->LoadObject(nullptr, type, nullptr, nullptr, &file, nullptr)));
  };
  std::unique_ptr<NavigationSystemGraph> graph =
      load(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(graph);
  MemFile* munged = MemFile::Create("munged");
  // The munged file is the little-endian stored form, byte for byte the same as what StoredForm
  // writes.
  manager->SaveObject(nullptr, type, nullptr, graph.get(), nullptr, nullptr, munged);
  const std::vector<uint8_t> stored(munged->Data(), munged->Data() + munged->GetSize());
  delete munged;
  EXPECT_EQ(stored, StoredForm(*graph, ByteOrder::kLittleEndian));
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    const std::vector<uint8_t> bytes = StoredForm(*graph, order);
    std::unique_ptr<NavigationSystemGraph> back = load(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    // Whatever order was read, writing in little-endian must give the munged bytes again, so the
    // byte order of the source leaves no trace in the graph.
    EXPECT_EQ(StoredForm(*back, ByteOrder::kLittleEndian), stored);
  }
  LogCapture log;
  // An empty file, a text that breaks off, and eight bytes that give a stride of 3 and 9 polylines
  // with nothing after them. The last needs its length passed explicitly, as a string made from
  // the literal alone would end at the first zero byte.
  for (const std::string& bad : {std::string(), std::string("NavigationSystemGraph { Polyl"),
                                 std::string("\x03\0\0\0\x09\0\0\0", 8)})
    EXPECT_FALSE(load(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())) << bad.size();
  // The log has to name the file, since the null result says nothing about which one was bad.
  EXPECT_TRUE(log.Contains("w/graph.NavGraph"));
}

TEST(NavMeshDataTest, IsAnEmptyTypeOfTwoWords) {
  RegisterNavMeshDataType();
  Rs_Descriptor* type = NavMeshDataDescriptor();
  EXPECT_STREQ(type->GetName(), "NavMeshData");
  EXPECT_STREQ(type->GetExtension(), "NvMsh");
  EXPECT_STREQ(type->GetDescription(), "Navigation Mesh");
  EXPECT_EQ(type->GetObjectSize(), uint32_t(sizeof(NavMeshData)));
  EXPECT_EQ(type->GetManager()->GetObjectMemory(type, nullptr), uint32_t(sizeof(NavMeshData)));
  EXPECT_EQ(NavMeshData::GetAttributes().Count(), 0u);
  const char text[] = "NavMeshData { }";
  // The size leaves out the terminating zero that sizeof counts.
  std::unique_ptr<NavMeshData> data(
      static_cast<NavMeshData*>(Rs_LoadTextResource(text, sizeof text - 1, type)));
  ASSERT_TRUE(data);
  // The type has no attributes, so no text can set the two words; they must be zero from
  // construction.
  EXPECT_EQ(data->m_words[0], 0u);
  EXPECT_EQ(data->m_words[1], 0u);
  TextOutputDataStream out;
  // Writing has to work with no attributes as well, and the output must still carry the type name.
  type->GetWriteFn()(data.get(), out);
  EXPECT_NE(std::string(out.GetText().CStr()).find("NavMeshData"), std::string::npos);
}
