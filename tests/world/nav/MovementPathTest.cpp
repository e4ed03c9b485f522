// Movement paths: the curve and its chord distances, the closest-point search,
// the reference built from a high-level path and the splicing of graph paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "world/WorldTestClasses.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/MovementPath.h"
#include "world/nav/NavCoreActions.h"

namespace movement_path_test {

// A final path through the given points, measured to its end.
class FixedPath : public MovementPath {
 public:
  // Puts the path by hand into the state a finished one has: nodes appended, segments computed,
  // each node measured and the end resolved. No request is then outstanding and lookups work at
  // once. The navigation may be null when only the geometry is tested.
  FixedPath(CoNavigation* nav, std::initializer_list<vec3> points) : MovementPath(nav) {
    for (const vec3& p : points) AppendNode(p, 0, 0);
    ComputeSegments(m_first, nullptr);
    SetLastNodeFields();
    for (PathNode* n = m_first; n; n = n->next) n->measured = true;
    m_resolved = m_last;
    m_complete = m_referenceBuilt = true;
    m_current = m_first;
  }
  // The receiver owns the answer, so it is deleted even though this path has no use for it.
  void OnSegmentPath(int32_t, NavGraphPath* path) override { delete path; }
  // The segment of node i becomes not yet computed.
  void Invalidate(uint32_t i) {
    // Node i governs the stretch from itself to node i + 1. An index past the end leaves the nodes
    // as they are.
    PathNode* n = m_first;
    while (i-- && n) n = n->next;
    if (n) n->segmentValid = false;
    Touch();
  }
  // Counts the nodes ahead of the given one; a null or foreign node gives the node count.
  uint32_t IndexOf(const PathNode* node) const {
    uint32_t i = 0;
    for (const PathNode* n = m_first; n && n != node; n = n->next) ++i;
    return i;
  }
};

// Keeps its child's movement passes running and notes when the child succeeded.
class Holder : public NavCore::MovementAction {
 public:
  // Never finishes by itself, so the child beneath it goes on until it succeeds or the test clears
  // it.
  ActionStatus OnThink(float) override { return ActionStatus::InProgress; }
  void OnChildSucceeded(Action*) override { succeeded = true; }
  bool succeeded = false;
};

// One 64 x 64 tile of four uniform 32 x 32 patches. The table gets a raw pointer while this object
// owns the tile, so it must live as long as the paths that search the ground.
struct FlatTile {
  std::unique_ptr<NavTile> tile;
  FlatTile() {
    NavTileTable& table = NavTileTable::Get();
    table.SetGrid({0.f, 0.f, 0.f}, {64.f, 0.f, 64.f}, 0, 0, 0, 0);
    const int32_t values[3] = {0, 0, 0};
    tile = std::make_unique<NavTile>(64, 64, NavTileTable::SlotOf(0, 0), values, String(), String(),
                                     String());
    uint8_t cells[1024];
    for (uint8_t& c : cells) c = 29;
    // b runs through the patches as (0,0), (1,0), (0,1), (1,1); each copy of the cells has 32 * 32
    // = 1024 entries.
    for (int b = 0; b < 4; ++b) tile->AddTerrainPatch(b % 2, b / 2, cells);
    table.RegisterTile(tile.get(), 0, 0, vec3{0.f, 0.f, 0.f});
    // The high-level graph is suspended around Link and resumed once the links between the patches
    // are made.
    table.SuspendHighLevelGraph();
    tile->Link();
    table.ResumeHighLevelGraph();
    PathSystem::SetWorkerCount(0);
    PathSystem::Get().Init();
  }
  // The destructor body runs before the members are destroyed, so the table has let go of the tile
  // by the time it is freed.
  ~FlatTile() {
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(2);
  }
};

class MovementPathTest : public WorldTest {
 protected:
  // The walker stands at (5, 0, 5), where most of the tests' paths begin. The ground is not made
  // here, because the purely geometric tests do without it.
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
    m_walker = MakeEntity("Walker");
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_braking = -4.f;
    body->SetLocalPosition({5.f, 0.f, 5.f});
    m_walker->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    m_walker->AddComponent(loco);
    m_walker->AddComponent(new (kMem_Entity) CoNavigation);
  }
  CoNavigation* Nav() { return GetNavigation(m_walker); }
  // One segment over the flat tile from `entry` to `exit`, in the patch under `entry`.
  HighLevelPath* OneSegment(vec3 entry, vec3 exit) {
    // Both nodes are looked up in the patch under `entry`, which therefore has to lie on the tile.
    // Two points over the same graph node give equal node ids, which the one-node test uses.
    uint32_t a = 0, b = 0;
    Patch* patch = NavTileTable::Get().FindPatch(entry);
    patch->GetGraph()->FindNode(entry, &a);
    patch->GetGraph()->FindNode(exit, &b);
    auto* path = new (kMem_HLG) HighLevelPath;
    auto* s = new (kMem_HLG) PathSegment;
    s->patch = patch->GetId();
    s->entryGraphNode = a;
    s->exitGraphNode = b;
    s->entry = entry;
    s->exit = exit;
    path->segments.Add(s);
    return path;
  }
  // n points on the line from a to b with costs that make any straight walk cheap enough.
  static NavGraphPath* Line(vec3 a, vec3 b, uint32_t n) {
    // Needs n of at least 2, as the parameter divides by n - 1: with n = 3 it takes the values 0,
    // 0.5 and 1. The cost grows by a million per point and stays within 32 bits for the 20 points
    // used at most.
    auto* path = new NavGraphPath;
    for (uint32_t i = 0; i < n; ++i) {
      const float t = float(i) / float(n - 1);
      path->points.Add(NavGraphPathPoint{i, a + (b - a) * t, int32_t(i) * 1000000});
    }
    return path;
  }
  Entity* m_walker = nullptr;
};

TEST_F(MovementPathTest, TheCurvePassesItsNodesAtTheirChordDistances) {
  FixedPath path(nullptr, {{0.f, 0.f, 0.f}, {10.f, 0.f, 0.f}, {10.f, 0.f, 4.f}, {2.f, 0.f, 4.f}});
  // The chords are 10, 4 and 8 units long, which puts the nodes at 0, 10, 14 and 22.
  EXPECT_FLOAT_EQ(path.GetLastNode()->distance, 22.f);
  const float distances[] = {0.f, 10.f, 14.f, 22.f};
  const vec3 nodes[] = {{0.f, 0.f, 0.f}, {10.f, 0.f, 0.f}, {10.f, 0.f, 4.f}, {2.f, 0.f, 4.f}};
  for (int i = 0; i < 4; ++i) {
    vec3 p;
    ASSERT_TRUE(path.GetPointAtDistance(distances[i], &p)) << i;
    EXPECT_NEAR(vec3::Length(p - nodes[i]), 0.f, 1e-4f) << i;
  }
  // Between nodes the point leaves the chord but stays near it.
  vec3 mid;
  // 12 lies halfway between the nodes at 10 and 14, where the chord has z = 2; the curve may stray
  // up to 0.6 from it.
  ASSERT_TRUE(path.GetPointAtDistance(12.f, &mid));
  EXPECT_NEAR(mid.z, 2.f, 0.6f);
  vec3 nowhere{1.f, 1.f, 1.f};
  // A distance that is not a number is refused and the output keeps its old value.
  EXPECT_FALSE(path.GetPointAtDistance(NAN, &nowhere));
  EXPECT_FLOAT_EQ(nowhere.x, 1.f);
}

TEST_F(MovementPathTest, PointsBeyondASegmentNotYetComputedAreNotFound) {
  FixedPath path(nullptr, {{0.f, 0.f, 0.f},
                           {2.f, 0.f, 0.f},
                           {4.f, 0.f, 0.f},
                           {6.f, 0.f, 0.f},
                           {8.f, 0.f, 0.f},
                           {10.f, 0.f, 0.f}});
  struct Case {
    float distance;
    bool found;
  };
  vec3 p;
  // While all segments are computed, even 11, one unit past the end at 10, is answered.
  for (const Case c : {Case{0.f, true}, Case{5.f, true}, Case{10.f, true}, Case{11.f, true}})
    EXPECT_EQ(path.GetPointAtDistance(c.distance, &p), c.found) << c.distance;
  // Node 3 sits at distance 6, so 5.99 is still found on the segment before it while 6 itself is
  // not. Both lookups must agree, and for a distance beyond the hole the search halts at node 2.
  path.Invalidate(3);
  for (const Case c : {Case{5.f, true}, Case{5.99f, true}, Case{6.f, false}, Case{9.f, false}}) {
    EXPECT_EQ(path.GetPointAtDistance(c.distance, &p), c.found) << c.distance;
    bool found = false;
    const PathNode* n = path.FindNodeAtDistance(path.GetFirstNode(), c.distance, true, &found);
    EXPECT_EQ(found, c.found) << "walking, " << c.distance;
    EXPECT_EQ(path.IndexOf(n), 2u) << c.distance;
  }
}

// The offsets of 0.0005 are below the limit of 0.001. A refused node is reported as null and
// leaves the path unchanged, so callers have to be ready for null.
TEST_F(MovementPathTest, NodesWithinAThousandthOfANeighbourAreNotInserted) {
  FixedPath path(nullptr, {{0.f, 0.f, 0.f}, {10.f, 0.f, 0.f}});
  EXPECT_EQ(path.AppendNode({10.0005f, 0.f, 0.f}, 0, 0), nullptr);
  EXPECT_EQ(path.InsertAfter(path.GetFirstNode(), {0.f, 0.f, 0.0005f}, 0, 0), nullptr);
  EXPECT_EQ(path.GetNodeCount(), 2u);
}

TEST_F(MovementPathTest, ProgressIsKeptBesideThePathAndFallsBackAtMostOneNode) {
  FixedPath path(nullptr, {{0.f, 0.f, 0.f},
                           {2.f, 0.f, 0.f},
                           {4.f, 0.f, 0.f},
                           {6.f, 0.f, 0.f},
                           {8.f, 0.f, 0.f},
                           {10.f, 0.f, 0.f},
                           {12.f, 0.f, 0.f},
                           {14.f, 0.f, 0.f},
                           {16.f, 0.f, 0.f},
                           {18.f, 0.f, 0.f},
                           {20.f, 0.f, 0.f}});
  path.SetPosition({10.5f, 0.f, 0.f});
  EXPECT_NEAR(path.GetCurrentDistance(), 10.5f, 1e-4f);
  // Moving straight sideways must not change the progress, however far from the path the walker is
  // pushed.
  path.SetPosition({10.5f, 0.f, 5.f});
  EXPECT_NEAR(path.GetCurrentDistance(), 10.5f, 1e-4f) << "5 units beside the path";
  const uint32_t at = path.IndexOf(path.GetCurrentNode());
  // The walker jumps from 10.5 back to 2, but the search may go back one node only: from node 5 to
  // node 4, which lies at distance 8.
  path.SetPosition({2.f, 0.f, 0.f});
  // Adding 1 on the left avoids subtracting from an unsigned index.
  EXPECT_GE(path.IndexOf(path.GetCurrentNode()) + 1, at) << "walking back";
  EXPECT_GE(path.GetCurrentDistance(), 8.f);
}

TEST_F(MovementPathTest, AOneNodeReferenceIsCompleteAtOnce) {
  FlatTile ground;
  // Entry and exit on the same graph node: a single node.
  ReferencePath path(Nav(), 1, OneSegment({5.2f, 0.f, 5.2f}, {5.3f, 0.f, 5.3f}));
  EXPECT_EQ(path.GetNodeCount(), 1u);
  EXPECT_TRUE(path.IsComplete());
  EXPECT_EQ(path.GetNextReferenceNode(), nullptr);
}

// A graph path is thinned to the nodes it needs: the straight runs of 20 and 45 units add none,
// the one of 50 is split once. The steep costs of Line keep the direct walk the cheaper choice, so
// length alone decides.
TEST_F(MovementPathTest, GraphPathsThatWalkStraightAddNoDetail) {
  FlatTile ground;
  struct Case {
    float length;
    uint32_t points;
    uint32_t detail;
  };
  const Case cases[] = {{20.f, 3, 0}, {45.f, 20, 0}, {50.f, 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const vec3 a{5.f, 0.f, 5.f}, b{5.f + c.length, 0.f, 5.f};
    ReferencePath path(Nav(), 1, OneSegment(a, b));
    ASSERT_EQ(path.GetNodeCount(), 2u);
    // The segment is requested only once the path knows where the walker is, so this has to come
    // before the pending list is read.
    path.SetPosition(a);
    ASSERT_EQ(path.GetPendingSegments().Count(), 1u);
    // Hands the answer over directly under the pending request's id, without stepping the path
    // system. The path takes ownership of the points.
    path.OnSegmentPath(path.GetPendingSegments()[0].requestId, Line(a, b, c.points));
    EXPECT_EQ(path.GetNodeCount(), 2u + c.detail);
    EXPECT_TRUE(path.IsComplete());
    EXPECT_NEAR(path.GetLastNode()->distance, c.length, 1e-3f);
  }
}

TEST_F(MovementPathTest, AReferenceRequestsItsSegmentsAndArrivesThroughThePathSystem) {
  FlatTile ground;
  // Both ends in the first 32 x 32 patch.
  const vec3 a{5.f, 0.f, 5.f}, b{28.f, 0.f, 20.f};
  ReferencePath path(Nav(), 1, OneSegment(a, b));
  path.SetPosition(a);
  ASSERT_EQ(path.GetPendingSegments().Count(), 1u);
  // The requests are answered during the world's steps, so completion may take a few; the bound
  // keeps a lost answer from hanging the test.
  for (int i = 0; i < 8 && !path.IsComplete(); ++i) World()->Step();
  EXPECT_TRUE(path.IsComplete());
  EXPECT_TRUE(path.GetPendingSegments()[0].done);
  vec3 end;
  ASSERT_TRUE(path.GetPointAtDistance(path.GetLastNode()->distance, &end));
  EXPECT_NEAR(vec3::Length(end - b), 0.f, 1e-3f);
}

TEST_F(MovementPathTest, TheLookAheadNeverPassesTheEndDistance) {
  auto* path =
      new FixedPath(Nav(), {{5.f, 0.f, 5.f}, {15.f, 0.f, 5.f}, {25.f, 0.f, 5.f}, {35.f, 0.f, 5.f}});
  // The path starts at x = 5, so an end distance of 12.5 puts the stop at x = 17.5, between two
  // nodes and well before the last one at 35.
  path->SetEndDistance(12.5f);
  Nav()->SetMoveTolerances(-1.f, -1.f, true);
  auto* follow = new (kMem_Entity) NavCore::FollowPathAction(nullptr, true, path, false);
  auto* holder = new (kMem_Entity) Holder;
  Nav()->GetStateMachine()->GetRootAction().AddChild(holder);
  holder->AddChild(follow);
  float furthest = 0.f, previous = 0.f;
  bool backward = false;
  for (int i = 0; i < 300 && !holder->succeeded; ++i) {
    World()->Step();
    // Once the child has succeeded it may be deleted, so `follow` must not be read after this
    // point.
    if (holder->succeeded) break;
    if (follow->m_lookAheadDistance < previous) backward = true;
    previous = follow->m_lookAheadDistance;
    if (previous > furthest) furthest = previous;
  }
  EXPECT_TRUE(holder->succeeded);
  EXPECT_FALSE(backward);
  EXPECT_LE(furthest, 12.5f);
  EXPECT_NEAR(Nav()->GetPosition().x, 17.5f, 0.5f);
  // The test owns the path: the action is removed and a step taken first, so that nothing follows
  // the path when it is deleted.
  Nav()->GetStateMachine()->GetRootAction().ClearChildren();
  World()->Step();
  delete path;
}

}  // namespace movement_path_test
