/*
 * Checks the relation between two teams against a complete 13 by 13 table, first by team number
 * and then through entities that carry a team component. The table is not symmetric, so each pair
 * is asked in both orders. Teams outside the table, missing entities and entities without a team
 * must all give 0.
 */
#include "world/TeamRelation.h"

#include <gtest/gtest.h>

#include "core/Log.h"
#include "support/LogCapture.h"

namespace {

// Rows: the second entity's team; columns: the first's. Teams in value order:
// Neutral, Player0, Player1, Hostile, Flora, Small herbivore, Small predator,
// Medium herbivore, Medium predator, Large herbivore, Large predator, Huge
// herbivore, Huge predator.
constexpr int kGolden[13][13] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // Neutral
    {0, 1, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2},  // Player0
    {0, 2, 1, 2, 0, 0, 0, 0, 2, 0, 2, 0, 2},  // Player1
    {2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 0, 0},  // Hostile
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},  // Flora
    {0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0},  // Small herbivore
    {0, 0, 0, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0},  // Small predator
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // Medium herbivore
    {0, 2, 2, 2, 0, 2, 2, 2, 1, 0, 0, 0, 0},  // Medium predator
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},  // Large herbivore
    {0, 2, 2, 2, 0, 2, 2, 2, 2, 2, 1, 0, 0},  // Large predator
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},  // Huge herbivore
    {0, 2, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 1},  // Huge predator
};

TEST(TeamRelationTest, EveryPairMatchesTheTableInBothOrders) {
  for (int row = 0; row < 13; ++row) {
    for (int column = 0; column < 13; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      // The first argument picks the column and the second the row. Flora (4) then Small herbivore
      // (5) reads row 5, column 4 and gives 2; the reverse reads row 4, column 5 and gives 0.
      EXPECT_EQ(TeamRelationOfTeams(column, row), kGolden[row][column]);
      EXPECT_EQ(TeamRelationOfTeams(row, column), kGolden[column][row]);
    }
  }
}

TEST(TeamRelationTest, TeamsWithoutARecordRelateAsZeroAndAreLogged) {
  const int bad[] = {kTEAM_Default, -1, 13, 1000};
  for (int team : bad) {
    SCOPED_TRACE(team);
    LogCapture log;
    EXPECT_EQ(TeamRelationOfTeams(team, kTEAM_Player0), 0);
    EXPECT_EQ(TeamRelationOfTeams(kTEAM_Hostile, team), 0);
    EXPECT_EQ(TeamRelationOfTeams(team, team), 0);
    // One line per call, even for the third, where both arguments are bad. The capture is made
    // anew for each team, so the count starts from zero.
    EXPECT_EQ(log.Count(), 3u);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.channel, kLogCh_Game);
  }
}

}  // namespace

#include "WorldTestClasses.h"
#include "world/CoTeam.h"

namespace {

using TeamRelationOfEntitiesTest = RulesTest;

TEST_F(TeamRelationOfEntitiesTest, EntitiesTakeTheFirstAsColumnAndTheSecondAsRow) {
  Entity* of[13];
  // The array index is the team value, so the same indices serve the entities and the table. On
  // the diagonal an entity is compared with itself and gives 1.
  for (int team = 0; team < 13; ++team) of[team] = MakeTeamed("Member", TeamType(team));
  for (int row = 0; row < 13; ++row) {
    for (int column = 0; column < 13; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      EXPECT_EQ(GetTeamRelation(of[column], of[row]), kGolden[row][column]);
      EXPECT_EQ(GetTeamRelation(of[row], of[column]), kGolden[column][row]);
    }
  }
}

TEST_F(TeamRelationOfEntitiesTest, NoEntityOrNoTeamComponentRelatesAsZero) {
  Entity* hostile = MakeTeamed("Raider", kTEAM_Hostile);
  Entity* player = MakeTeamed("Hero", kTEAM_Player0);
  Entity* bare = MakeEntity("Bare");
  // This pair gives 2, which proves that the zeros below come from the missing entity or component
  // and not from the teams.
  ASSERT_EQ(GetTeamRelation(player, hostile), 2);
  EXPECT_EQ(GetTeamRelation(nullptr, hostile), 0);
  EXPECT_EQ(GetTeamRelation(player, nullptr), 0);
  EXPECT_EQ(GetTeamRelation(bare, hostile), 0);
  EXPECT_EQ(GetTeamRelation(player, bare), 0);
  LogCapture log;
  Entity* odd = MakeTeamed("Odd", kTEAM_Default);
  // Even the same entity twice gives 0 here, not the 1 of a shared team, because its team has no
  // record.
  EXPECT_EQ(GetTeamRelation(odd, odd), 0);
  EXPECT_TRUE(log.Contains("no such team"));
}

}  // namespace
