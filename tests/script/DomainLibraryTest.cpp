// The "domain" library, its "debug" companions and the "leaderboard" library as
// scripts use them.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "ScriptTestObjects.h"
#include "script/ScriptArgs.h"
#include "support/LogCapture.h"
#include "world/Domain.h"
#include "rules/GameLeaderboard.h"
#include "world/GameSession.h"
#include "world/NetProfile.h"
#include "world/SimulationManager.h"

namespace {

// Runs Lua chunks against the script-facing domain and leaderboard functions, then checks the
// engine's side of the result with direct C++ calls. The domain tests turn on deletion in two
// stages: a destroyed domain loses its name at once and is counted on a deleted list, and a
// cleanup or the simulation's shutdown frees it later. The leaderboard tests share one board held
// by the save queue. A script's profile.loadBoard brings it into being, and rows are then added by
// hand, so paging is tested without a service answering.
class DomainLibraryTest : public ScriptObjectTest {
 protected:
  void SetUp() override {
    ScriptObjectTest::SetUp();
    // Misuse is reported once per function name, so a report made by an earlier test would
    // otherwise silence the one a later test waits for.
    ResetScriptMisuseReports();
    SimulationManager::Instance().Init();
  }
  void TearDown() override {
    // A test may end with domains still on the deleted list, as the one that deletes 'Temp' does.
    // They are freed before the simulation and the remaining domains go.
    Domain::CleanupDeletedDomains();
    SimulationManager::Instance().Shutdown();
    Domain::ShutdownDomains();
    ScriptObjectTest::TearDown();
  }
};

TEST_F(DomainLibraryTest, CreateFindWalkAndDestroy) {
  Run(R"(
    local root = domain.Create('Quest')
    assert(domain.GetName(root) == 'Quest')
    -- An existing name gives the existing domain.
    assert(domain.Create('Quest') == root)
    local child = domain.CreateSubDomain(root, 'Stage1')
    assert(domain.GetParent(child) == root)
    assert(domain.GetChild(root, 0) == child)
    assert(select('#', domain.GetChild(root, 1)) == 0)
    assert(select('#', domain.GetChild(root, -1)) == 0)
    -- An existing name stays where it is, whatever parent is given.
    local other = domain.Create('Other')
    assert(domain.CreateSubDomain(other, 'Stage1') == child)
    assert(domain.GetParent(child) == root)
    assert(domain.Find(child) == child)
    assert(domain.Find('Quest') == nil)
    assert(debug.FindDomain('Stage1') == child)
    assert(select('#', debug.FindDomain('Nothing')) == 0)
    assert(debug.GetDomainName(child) == 'Stage1')
    assert(debug.GetDomainName(42) == 'No domain')
    assert(debug.GetDomainName('Stage1') == 'No domain')
  )");
  // The deleted list may already hold entries, so the check is on the difference. The two calls
  // below add one: after the first, the name finds nothing and the second Destroy is called with
  // no argument.
  const uint32_t before = Domain::DeletedCount();
  Run("domain.Destroy(debug.FindDomain('Other')) domain.Destroy(debug.FindDomain('Other'))");
  EXPECT_EQ(Domain::DeletedCount(), before + 1);
  Run("assert(debug.FindDomain('Other') == nil)");
  // The second DestroyByName meets a name that is already gone and must do nothing. The cleanup
  // then empties the whole list, 'Other' included, so the count is 0 rather than the earlier
  // value.
  Run("domain.DestroyByName('Stage1') domain.DestroyByName('Stage1') "
      "domain.CleanupDeletedDomains()");
  EXPECT_EQ(Domain::DeletedCount(), 0u);
  EXPECT_EQ(Domain::Find(Name("Stage1")), nullptr);
  Run("domain.DestroyByName('Quest')");
}

TEST_F(DomainLibraryTest, DeleteDomainGoesTheWayOfDestroyAndSparesOwnedDomains) {
  Domain* debugDomain = Domain::GetKnown(kKD_Debug);
  ASSERT_NE(debugDomain, nullptr);
  // Must exist before the chunk runs, because the refusal to delete the Debug domain shows itself
  // as a log line naming it.
  LogCapture log;
  Run(R"(
    debug.DeleteDomain(debug.FindDomain('Debug'))
    local temp = domain.Create('Temp')
    debug.DeleteDomain(temp)
    -- Still alive until the cleanup: its name is gone, its table still works.
    assert(domain.GetName(temp) == 'Temp')
    assert(debug.FindDomain('Temp') == nil)
  )");
  EXPECT_EQ(Domain::GetKnown(kKD_Debug), debugDomain);
  EXPECT_EQ(Domain::Find(Name("Debug")), debugDomain);
  EXPECT_FALSE(debugDomain->IsDestroyed());
  EXPECT_TRUE(log.Contains("Debug"));
  // Temp is the one entry. Had Debug been accepted as well, the count would be 2.
  EXPECT_EQ(Domain::DeletedCount(), 1u);
}

TEST_F(DomainLibraryTest, DomainsScriptsLeaveBehindAreDeletedAtDomainShutdown) {
  // A domain its owner keeps, as a level keeps its global objects' domain.
  auto* owned = new (kMem_Entity) Domain(Name("Owned"));
  // Keeps the shutdown below from deleting this domain, which leaves the test as its owner; hence
  // the delete at the end.
  owned->SetDeletedByOwner(true);
  Run(R"(
    local owned = debug.FindDomain('Owned')
    local kept = domain.CreateSubDomain(owned, 'Kept')
    domain.CreateSubDomain(kept, 'Grandchild')
    domain.Create('Loose')
    -- Destroyed but never cleaned up: it waits on the deleted list.
    domain.Destroy(domain.CreateSubDomain(owned, 'Dropped'))
  )");
  // The two are 'Kept' and 'Dropped': a destroyed child stays with its parent until it is really
  // deleted. 'Grandchild' hangs under 'Kept' and 'Loose' has no parent here.
  ASSERT_EQ(owned->GetChildren().Count(), 2u);
  ASSERT_EQ(Domain::DeletedCount(), 1u);
  // TearDown calls Shutdown again, so a second call in a row has to be harmless.
  SimulationManager::Instance().Shutdown();
  // Each child's destructor took it off its parent; the owner's domain stays.
  EXPECT_TRUE(owned->GetChildren().IsEmpty());
  EXPECT_EQ(Domain::DeletedCount(), 0u);
  EXPECT_EQ(owned->GetDomainName(), Name("Owned"));
  delete owned;
}

class LeaderboardTest : public ScriptObjectTest {
 protected:
  void TearDown() override {
    // The board and the user query both live outside the Lua state. Left in place, they would give
    // the next test a board it did not load or a user who is signed on.
    SaveQueue::Get().DeleteLeaderboard();
    online::SetUserQuery(nullptr);
    ScriptObjectTest::TearDown();
  }
  // Fill uses the result unchecked, so a test has to run profile.loadBoard before it adds rows.
  GameLeaderboard* Board() { return SaveQueue::Get().GetLeaderboard(); }
  // Rows ranked 1 to n, named P1 to Pn, with player ids.
  void Fill(int n) {
    // Ranks start at 1 and row indexes at 0: the row at index 0 has rank 1, id 1001 and name 'P1'.
    // The list takes the rows over; nothing here deletes them.
    for (int i = 1; i <= n; ++i) {
      auto* row = new (kMem_Gameplay) ProfileRecord;
      row->playerId = uint64_t(1000 + i);
      row->name.Assign(("P" + std::to_string(i)).c_str());
      row->rank = i;
      Board()->Rows()->Add(row);
    }
  }
};

TEST_F(LeaderboardTest, NeutralAnswersWithoutALeaderboard) {
  // With no board getPlayerAt answers an empty string, whereas with a board an index past the rows
  // answers nil, as the paging test shows.
  Run(R"(
    assert(leaderboard.getNumRows() == 0)
    assert(leaderboard.anyMoreRows(true) == false)
    assert(leaderboard.pageDown(5) == false)
    assert(leaderboard.getRankAt(0) == 0)
    assert(leaderboard.getPlayerAt(0) == '')
    assert(leaderboard.getRatingAt(0) == 0)
    assert(leaderboard.getState() == 0 and setup.addTeam(1) == 0 and profile.GetPartySize() == 0)
    leaderboard.resetLocal()
    leaderboard.resetGlobal()
  )");
}

TEST_F(LeaderboardTest, RequestsAreRefusedWhileNoUserIsSignedOn) {
  Run("profile.loadBoard(10, false, false)");
  ASSERT_NE(Board(), nullptr);
  // A refused request still moves the state on. That nothing is really under way shows in the
  // pending kind, which stays 0.
  EXPECT_EQ(Board()->GetState(), GameLeaderboard::kRowsRequested);
  EXPECT_EQ(Board()->GetStartRank(), 1);
  EXPECT_EQ(Board()->Rows()->PendingKind(), 0);
  Fill(30);
  Run("assert(leaderboard.loadDetails(2) == false)");
  EXPECT_EQ(Board()->GetState(), GameLeaderboard::kDetailsRequested);
  // Signed on, the request waits on the service.
  online::SetUserQuery([] { return true; });
  EXPECT_EQ(Board()->LoadBoard(true, false, 10), kBoardStatus_Pending);
  EXPECT_EQ(Board()->Rows()->PendingKind(), kBoard_Friends);
}

TEST_F(LeaderboardTest, PagesMoveOverTheLoadedRows) {
  Run("profile.loadBoard(10, false, false)");
  Fill(30);
  // The window offset runs 0, 10, 20 over the 30 rows, so the first name is P1, P11, then P21.
  // From 20, pageUp(3) gives 17, which is P18. getNumRows counts the rows on the page, 10, not the
  // 30 loaded.
  Run(R"(
    assert(leaderboard.getNumRows() == 10)
    assert(leaderboard.getPlayerAt(0) == 'P1' and leaderboard.getRankAt(9) == 10)
    assert(leaderboard.anyMoreRows(true) == true and leaderboard.anyMoreRows(false) == false)
    assert(leaderboard.pageDown(10) == true)
    assert(leaderboard.getPlayerAt(0) == 'P11')
    -- The last page: the window around rank 21 would start at 1, as it does.
    assert(leaderboard.pageDown(10) == true)
    assert(leaderboard.getPlayerAt(0) == 'P21')
    assert(leaderboard.anyMoreRows(true) == false)
    -- Past the end the page stays and the answer is true.
    assert(leaderboard.pageDown(10) == true)
    assert(leaderboard.getPlayerAt(0) == 'P21')
    -- Past the rows: nil and 0.
    assert(leaderboard.getPlayerAt(10) == nil and leaderboard.getRankAt(10) == 0)
    assert(leaderboard.getPlayerAt(-1) == nil)
    assert(leaderboard.pageUp(3) == true)
    assert(leaderboard.getPlayerAt(0) == 'P18')
    -- 0 goes back to the first row.
    assert(leaderboard.pageUp(0) == true)
    assert(leaderboard.getPlayerAt(0) == 'P1')
    assert(leaderboard.getRatingAt(0) == 0)
  )");
}

TEST_F(LeaderboardTest, ANewWindowClearsTheRowsAndNeverCountsBelowZero) {
  Run("profile.loadBoard(10, false, false)");
  Fill(300);
  // 150 further runs into the last page: a window from rank 251 is asked for.
  Board()->PageForward(145);
  Run(R"(
    assert(leaderboard.getPlayerAt(0) == 'P146')
    -- The window moves (refused: no user), the rows go, the page stays.
    assert(leaderboard.pageDown(150) == false)
  )");
  // The page stood at offset 145 and 150 more makes 295; the row at index 295 has rank 296.
  EXPECT_EQ(Board()->GetStartRank(), 296);
  EXPECT_EQ(Board()->GetPageOffset(), 145u);
  // The offset is still 145 while no rows are loaded, so a plain subtraction would give -145. The
  // count has to stop at 0.
  Run("assert(leaderboard.getNumRows() == 0 and leaderboard.getPlayerAt(0) == nil)");
}

TEST_F(LeaderboardTest, BadArgumentsAreReportedOnceUnderEachFunctionsName) {
  // This fixture has no SetUp that clears the reports, and the count of log lines below depends on
  // a fresh start.
  ResetScriptMisuseReports();
  Run("profile.loadBoard(10, false, false)");
  Fill(30);
  LogCapture log;
  Run(R"(
    for _, call in ipairs({ function() return leaderboard.pageUp() end,
                            function() return leaderboard.pageUp(0/0) end,
                            function() return leaderboard.pageDown(1, 2) end,
                            function() return leaderboard.pageDown(1/0) end,
                            function() return leaderboard.getRankAt(0/0) end }) do
      assert(select('#', call()) == 0)
    end
    assert(leaderboard.getPlayerAt(0) == 'P1')
  )");
  // Five bad calls give three lines: two each for pageUp and pageDown, which are reported once,
  // and one for getRankAt. The page did not move either, as getPlayerAt(0) is still 'P1'.
  ASSERT_EQ(log.Count(), 3u);
  for (const char* name :
       {"leaderboard.pageUp:", "leaderboard.pageDown:", "leaderboard.getRankAt:"})
    EXPECT_TRUE(log.Contains(name)) << name;
}

}  // namespace
