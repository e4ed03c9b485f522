// Formation sub-paths: samples of the leader's path beside it, the gaps where
// the follower cannot stand and their bridging, the backtrack rule, and the
// formation state walking a follower on its sub-path.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "nav/NavGraphSearch.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/WorldTestClasses.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/MovementPath.h"
#include "world/nav/NavCoreActions.h"
#include "world/nav/SubPath.h"

namespace sub_path_test {

// A leader's path through the points, measured to its end and complete.
class LeaderPath : public MovementPath {
 public:
  // Sets the fields of a finished path by hand, so that a sub-path can sample it to its end
  // without a request. The navigation may be null, since the leader is only read.
  LeaderPath(CoNavigation* nav, std::initializer_list<vec3> points) : MovementPath(nav) {
    for (const vec3& p : points) AppendNode(p, 0, 0);
    ComputeSegments(m_first, nullptr);
    SetLastNodeFields();
    for (PathNode* n = m_first; n; n = n->next) n->measured = true;
    m_resolved = m_last;
    m_complete = m_referenceBuilt = true;
    m_current = m_first;
  }
  void OnSegmentPath(int32_t, NavGraphPath* path) override { delete path; }
  // Spoils the last node after the distances were measured, so the length stays finite and only
  // the sampled position goes bad.
  void Poison() { m_last->position.x = NAN; }
};

// One 64 x 64 tile of flat terrain, open but for the blocked cells given
// (world x, z of each).
struct OpenGround {
  std::unique_ptr<NavTile> tile;
  // The table receives a raw pointer to the tile owned here. Coordinates must not be negative;
  // those of 64 and more match no patch and are left out.
  explicit OpenGround(std::initializer_list<std::pair<int, int>> blocked = {}) {
    NavTileTable& table = NavTileTable::Get();
    table.SetGrid({0.f, 0.f, 0.f}, {64.f, 0.f, 64.f}, 0, 0, 0, 0);
    const int32_t values[3] = {0, 0, 0};
    tile = std::make_unique<NavTile>(64, 64, NavTileTable::SlotOf(0, 0), values, String(), String(),
                                     String());
    for (int b = 0; b < 4; ++b) {
      uint8_t cells[1024];
      for (uint8_t& c : cells) c = 29;
      for (const auto& [x, z] : blocked) {
        const int bx = x / 32, bz = z / 32;
        // The cell (21, 22) belongs to patch 0 and has the index 22 * 32 + 21 = 725.
        if (bx == b % 2 && bz == b / 2) cells[(z % 32) * 32 + (x % 32)] = 30;
      }
      tile->AddTerrainPatch(b % 2, b / 2, cells);
    }
    table.RegisterTile(tile.get(), 0, 0, vec3{0.f, 0.f, 0.f});
    table.SuspendHighLevelGraph();
    tile->Link();
    table.ResumeHighLevelGraph();
    PathSystem::SetWorkerCount(0);
    PathSystem::Get().Init();
  }
  // Runs before the tile member is freed, so the table no longer refers to it by then.
  ~OpenGround() {
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(2);
  }
};

// Collects each node's extraValue, which for a sub-path is the distance along the leader's path
// that the node belongs to.
std::vector<float> Extras(const SubPath& path) {
  std::vector<float> out;
  for (const PathNode* n = path.GetFirstNode(); n; n = n->next) out.push_back(n->extraValue);
  return out;
}

class SubPathTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    ASSERT_TRUE(RegisterLocomotionTestClasses());
  }
  Entity* Walker(vec3 at) {
    Entity* e = MakeEntity("Walker");
    auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
    body->m_radius = 0.5f;
    body->m_braking = -4.f;
    body->SetLocalPosition(at);
    e->AddComponent(body);
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    return e;
  }
};

TEST_F(SubPathTest, SamplesLieOnTheLeadersCurveOrBesideItAtTheSameDistances) {
  OpenGround ground;
  struct Case {
    float lateral;
    float width;  // the radius the samples were placed with
  };
  for (const Case c : {Case{0.f, 0.5f}, Case{3.f, 2.5f}, Case{-3.f, 2.5f}}) {
    SCOPED_TRACE(c.lateral);
    Entity* follower = Walker({5.f, 0.f, 20.f});
    LeaderPath leader(nullptr, {{5.f, 0.f, 20.f}, {25.f, 0.f, 20.f}, {40.f, 0.f, 35.f}});
    SubPath path(GetNavigation(follower), c.lateral, 0.f, 0.f);
    EXPECT_FLOAT_EQ(path.GetClearance(), 2.5f);
    // The limit of 100 exceeds the leader's length of about 41.2, so a single call samples up to
    // the end and completes the sub-path.
    ASSERT_TRUE(path.Extend(leader, 100.f, SubPath::kStep));
    EXPECT_TRUE(path.IsComplete());
    EXPECT_EQ(path.GetGapCount(), 0u);
    const std::vector<float> extras = Extras(path);
    ASSERT_GE(extras.size(), 8u);
    // The samples are 4 units apart in leader distance. The last one is left out because it sits
    // at the leader's end, which is no multiple of 4.
    for (size_t i = 0; i + 1 < extras.size(); ++i) EXPECT_FLOAT_EQ(extras[i], 4.f * float(i));
    EXPECT_FLOAT_EQ(extras.back(), leader.GetLastNode()->distance);
    for (const PathNode* n = path.GetFirstNode(); n; n = n->next) {
      vec3 q;
      ASSERT_TRUE(leader.GetPointAtDistance(n->extraValue, &q));
      // Measured in the horizontal plane against the leader's point at the same distance. The
      // offset has to hold round the bend too, not just on the straights.
      const float dx = n->position.x - q.x, dz = n->position.z - q.z;
      EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), std::fabs(c.lateral), 0.02f) << n->extraValue;
    }
    // Going +x, the side vector is -z.
    EXPECT_NEAR(path.GetFirstNode()->position.z, 20.f - c.lateral, 1e-3f);
    follower->Destroy();
  }
}

TEST_F(SubPathTest, ASampleInAWallOpensAGapThatHoldsTheSubPathUntilBothAnswersArrive) {
  // A block 3 units beside the leader's line at x 20-23: the sample at x 21 lands in it.
  std::initializer_list<std::pair<int, int>> block = {
      {20, 22}, {21, 22}, {22, 22}, {20, 23}, {21, 23}, {22, 23}, {20, 24}, {21, 24}, {22, 24}};
  OpenGround ground(block);
  Entity* follower = Walker({5.f, 0.f, 23.f});
  LeaderPath leader(nullptr, {{5.f, 0.f, 20.f}, {45.f, 0.f, 20.f}});
  // The offset of -3 puts the samples at z = 23 with x = 5, 9, 13, 17, 21, 25 and so on; only x =
  // 21 falls into the block.
  SubPath path(GetNavigation(follower), -3.f, 0.f, 0.f);
  // Read before extending, so that the bridging of the gap can be seen as exactly one new
  // high-level request.
  const uint32_t queued = PathSystem::Get().HighLevelCount();
  ASSERT_TRUE(path.Extend(leader, 100.f, SubPath::kStep));
  ASSERT_EQ(path.GetGapCount(), 1u);
  const PathGap& gap = path.GetGap(0);
  // The gap is closed in the same call, since the sample at x = 25 can be stood on again. It still
  // waits for its bridge, which is why the path ends resolved at gap.start.
  EXPECT_FALSE(path.HasOpenGap());
  EXPECT_NEAR(gap.start->position.x, 17.f, 1e-3f);
  ASSERT_NE(gap.end, nullptr);
  EXPECT_NEAR(gap.end->position.x, 25.f, 1e-3f);
  EXPECT_GE(gap.requestId, 0);
  EXPECT_EQ(PathSystem::Get().HighLevelCount(), queued + 1);
  // Built to its end, yet not final past the gap.
  EXPECT_TRUE(path.IsReferenceBuilt());
  EXPECT_FALSE(path.IsComplete());
  EXPECT_EQ(path.GetResolvedNode(), gap.start);
  bool sawHighLevelOnly = false;
  for (int i = 0; i < 20 && !path.IsComplete(); ++i) {
    World()->Step();
    // The bridge needs two answers, the high-level path and then the graph path. The loop must
    // catch the moment between them to show that the first one alone releases nothing.
    if (gap.highLevel && gap.outstanding > 0) {
      sawHighLevelOnly = true;
      EXPECT_EQ(path.GetResolvedNode(), gap.start) << "graph answer outstanding";
    }
  }
  EXPECT_TRUE(sawHighLevelOnly);
  ASSERT_TRUE(path.IsComplete());
  EXPECT_EQ(path.GetResolvedNode(), path.GetLastNode());
  // The bridge goes round the block, and its nodes take leader distances between the ends'.
  for (const PathNode* n = gap.start->next; n != gap.end; n = n->next) {
    EXPECT_GT(n->extraValue, gap.start->extraValue);
    EXPECT_LT(n->extraValue, gap.end->extraValue);
    EXPECT_FALSE(n->position.x >= 20.f && n->position.x < 23.f && n->position.z >= 22.f &&
                 n->position.z < 25.f)
        << n->position.x << " " << n->position.z;
  }
  follower->Destroy();
}

// The leader's path is 25 + 0.5 + 25 = 50.5 long and turns back at 25. After the sample at 24,
// those at 28, 32, 36 and 40 point backwards and are dropped; the fifth, at 44, is accepted as a
// real change of direction. The end at 50.5 follows it.
TEST_F(SubPathTest, FourBackwardSamplesAreDroppedAndTheFifthIsKept) {
  OpenGround ground;
  Entity* follower = Walker({5.f, 0.f, 10.f});
  // A hairpin: out along +x and back half a unit over.
  LeaderPath leader(nullptr,
                    {{5.f, 0.f, 10.f}, {30.f, 0.f, 10.f}, {30.f, 0.f, 10.5f}, {5.f, 0.f, 10.5f}});
  SubPath path(GetNavigation(follower), 0.f, 0.f, 0.f);
  ASSERT_TRUE(path.Extend(leader, 100.f, SubPath::kStep));
  const std::vector<float> extras = Extras(path);
  const std::vector<float> expected = {0.f, 4.f, 8.f, 12.f, 16.f, 20.f, 24.f, 44.f, 50.5f};
  ASSERT_EQ(extras.size(), expected.size());
  for (size_t i = 0; i < extras.size(); ++i) EXPECT_NEAR(extras[i], expected[i], 1e-3f) << i;
  // Accepting the fifth sample starts the count of backward ones afresh.
  EXPECT_EQ(path.GetBacktrackCount(), 0u);
  follower->Destroy();
}

TEST_F(SubPathTest, ExtendingACompleteSubPathChangesNothing) {
  OpenGround ground;
  Entity* follower = Walker({5.f, 0.f, 20.f});
  LeaderPath leader(nullptr, {{5.f, 0.f, 20.f}, {30.f, 0.f, 20.f}});
  SubPath path(GetNavigation(follower), 3.f, 0.f, -3.f);
  ASSERT_TRUE(path.Extend(leader, 100.f, SubPath::kStep));
  ASSERT_TRUE(path.IsComplete());
  const std::vector<float> before = Extras(path);
  const float sampled = path.GetLastSampledDistance();
  // The higher limit makes no difference once the leader's end has been sampled: the call answers
  // true and adds nothing.
  EXPECT_TRUE(path.Extend(leader, 200.f, SubPath::kStep));
  EXPECT_EQ(Extras(path), before);
  EXPECT_EQ(path.GetLastSampledDistance(), sampled);
  vec3 near{0.f, 0.f, 0.f};
  ASSERT_TRUE(path.FindPointNear({15.f, 0.f, 10.f}, &near));
  // The offset of 3 moves the line from z = 20 to z = 17, and that is where the nearest point
  // lies.
  EXPECT_NEAR(near.z, 17.f, 1e-3f);
  follower->Destroy();
}

TEST_F(SubPathTest, BadLeaderPathsAndLimitsAnswerFalse) {
  OpenGround ground;
  Entity* follower = Walker({5.f, 0.f, 20.f});
  {
    LeaderPath leader(nullptr, {{5.f, 0.f, 20.f}, {30.f, 0.f, 20.f}});
    leader.Poison();
    SubPath path(GetNavigation(follower), 0.f, 0.f, 0.f);
    EXPECT_FALSE(path.Extend(leader, 100.f, SubPath::kStep));
  }
  {
    LeaderPath leader(nullptr, {{5.f, 0.f, 20.f}, {30.f, 0.f, 20.f}});
    SubPath path(GetNavigation(follower), 0.f, 0.f, 0.f);
    // A limit that is not a number and a step of zero are refused before any sample is placed, so
    // the path stays empty and no endless loop can start.
    EXPECT_FALSE(path.Extend(leader, NAN, SubPath::kStep));
    EXPECT_FALSE(path.Extend(leader, 100.f, 0.f));
    EXPECT_EQ(path.GetNodeCount(), 0u);
  }
  {
    // A zero offset whose point on the leader's path is off the graphs.
    LeaderPath leader(nullptr, {{5.f, 0.f, 20.f}, {90.f, 0.f, 20.f}});
    SubPath path(GetNavigation(follower), 0.f, 0.f, 0.f);
    EXPECT_FALSE(path.Extend(leader, 100.f, SubPath::kStep));
  }
  follower->Destroy();
}

TEST_F(SubPathTest, AFollowerOfALeaderOnAPathWalksItsSubPathBesideIt) {
  OpenGround ground;
  Entity* leader = Walker({5.f, 0.f, 20.f});
  Entity* follower = Walker({5.f, 0.f, 17.f});
  CoNavigation* leaderNav = GetNavigation(leader);
  CoNavigation* nav = GetNavigation(follower);
  // Facing +x, the leader's right is -z.
  nav->FollowEntity(leader, {3.f, 0.f, 0.f}, true, -1.f, -1.f, false);
  leaderNav->PathToPosition({28.f, 0.f, 20.f}, -1.f, -1.f, true);
  // The state is looked up after the order, which is what makes the navigation enter it.
  auto* state = nav->FindNavState<CoNavigation::FollowInFormationState>();
  ASSERT_NE(state, nullptr);
  bool walkedSubPath = false, hadSubPath = false;
  float worst = 0.f;
  for (int i = 0; i < 600; ++i) {
    World()->Step();
    // Asked for anew in each step, because the state drops its sub-path when the leader's path
    // ends.
    if (SubPath* sub = state->GetSubPath()) {
      hadSubPath = true;
      if (nav->GetPath() == sub) walkedSubPath = true;
      if (sub->IsComplete()) {
        EXPECT_EQ(sub->GetGapCount(), 0u);
      }
    }
    // The deviation counts only while the leader is on a path and past x = 12, which leaves the
    // follower 7 units to settle in.
    if (leaderNav->GetPath() && leaderNav->GetPosition().x > 12.f) {
      const float off = std::fabs(nav->GetPosition().z - 17.f);
      if (off > worst) worst = off;
    }
  }
  EXPECT_TRUE(hadSubPath);
  EXPECT_TRUE(walkedSubPath);
  EXPECT_LT(worst, 1.0f) << "the follower keeps 3 units beside the leader's line";
  EXPECT_EQ(leaderNav->GetPath(), nullptr);
  EXPECT_EQ(state->GetSubPath(), nullptr) << "the leader's path ended";
  // With the leader stopped at (28, 20), the follower's place 3 units to its right is (28, 17).
  EXPECT_NEAR(nav->GetPosition().x, 28.f, 1.5f);
  EXPECT_NEAR(nav->GetPosition().z, 17.f, 1.5f);
  // A new order leaves the state, whose sub-path goes with it.
  nav->StopMoving();
  World()->Step();
  follower->Destroy();
  leader->Destroy();
}

TEST_F(SubPathTest, AWalkerLedByItselfMakesNoSubPath) {
  OpenGround ground;
  Entity* walker = Walker({5.f, 0.f, 20.f});
  CoNavigation* nav = GetNavigation(walker);
  // Makes the walker move along a path first, so that the follow order meets a navigation already
  // in use.
  nav->PathToPosition({28.f, 0.f, 20.f}, -1.f, -1.f, true);
  for (int i = 0; i < 5; ++i) World()->Step();
  nav->FollowEntity(walker, {3.f, 0.f, 0.f}, true, -1.f, -1.f, false);
  auto* state = nav->FindNavState<CoNavigation::FollowInFormationState>();
  ASSERT_NE(state, nullptr);
  // A path another state left on the navigation: as the leader's, the sub-path
  // walked beside it would become the leader's path in turn.
  auto* left = new LeaderPath(nav, {{5.f, 0.f, 20.f}, {25.f, 0.f, 20.f}});
  // The path stays the test's property: it is deleted at the very end, after the navigation has
  // been told to stop and the walker destroyed.
  nav->SetPath(left);
  for (int i = 0; i < 60; ++i) {
    World()->Step();
    // Checked after each step, since a sub-path made for even one step would already be built on
    // the walker's own path.
    EXPECT_EQ(state->GetSubPath(), nullptr);
  }
  nav->StopMoving();
  World()->Step();
  walker->Destroy();
  delete left;
}

}  // namespace sub_path_test
