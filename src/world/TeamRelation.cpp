/*
 * Answers how one team regards another from a 13 by 13 table worked out at compile time from short
 * lists of hostile teams. The entity query fetches both team components and passes their team
 * numbers to the team query, which checks the range before it indexes the table. The table is
 * constant, so lookups share no changing state and need no set-up call.
 */
#include "world/TeamRelation.h"

#include <array>

#include "core/Log.h"
#include "world/CoTeam.h"
#include "world/Entity.h"

namespace {

using Table = std::array<std::array<int32_t, kTeamCount>, kTeamCount>;

// Per row, the columns it is hostile towards; -1 ends a list.
struct HostileRow {
  int row;
  int columns[kTeamCount];
};

// Teams without a row, such as kTEAM_Neutral and kTEAM_Flora, are hostile to nobody. The -1 must
// stay in a list shorter than kTeamCount: the entries left out are zero-filled and 0 is
// kTEAM_Neutral, so without the -1 that team would turn hostile too.
constexpr HostileRow kHostileRows[] = {
    {kTEAM_Player0,
     {kTEAM_Player1, kTEAM_Hostile, kTEAM_Small_Herbivore, kTEAM_Small_Predator,
      kTEAM_Medium_Herbivore, kTEAM_Medium_Predator, kTEAM_Large_Herbivore, kTEAM_Large_Predator,
      kTEAM_Huge_Herbivore, kTEAM_Huge_Predator, -1}},
    {kTEAM_Player1,
     {kTEAM_Player0, kTEAM_Hostile, kTEAM_Medium_Predator, kTEAM_Large_Predator,
      kTEAM_Huge_Predator, -1}},
    {kTEAM_Hostile,
     {kTEAM_Neutral, kTEAM_Player0, kTEAM_Player1, kTEAM_Flora, kTEAM_Small_Herbivore,
      kTEAM_Small_Predator, kTEAM_Medium_Herbivore, kTEAM_Medium_Predator, kTEAM_Large_Herbivore,
      kTEAM_Large_Predator, -1}},
    {kTEAM_Small_Herbivore, {kTEAM_Flora, -1}},
    {kTEAM_Small_Predator, {kTEAM_Hostile, kTEAM_Flora, kTEAM_Small_Herbivore, -1}},
    {kTEAM_Medium_Predator,
     {kTEAM_Player0, kTEAM_Player1, kTEAM_Hostile, kTEAM_Small_Herbivore, kTEAM_Small_Predator,
      kTEAM_Medium_Herbivore, -1}},
    {kTEAM_Large_Predator,
     {kTEAM_Player0, kTEAM_Player1, kTEAM_Hostile, kTEAM_Small_Herbivore, kTEAM_Small_Predator,
      kTEAM_Medium_Herbivore, kTEAM_Medium_Predator, kTEAM_Large_Herbivore, -1}},
    {kTEAM_Huge_Predator,
     {kTEAM_Player0, kTEAM_Player1, kTEAM_Hostile, kTEAM_Small_Herbivore, kTEAM_Small_Predator,
      kTEAM_Medium_Herbivore, kTEAM_Medium_Predator, kTEAM_Large_Herbivore, kTEAM_Large_Predator,
      kTEAM_Huge_Herbivore, -1}},
};

constexpr Table MakeTable() {
  Table table{};
  for (int i = 0; i < kTeamCount; ++i) table[size_t(i)][size_t(i)] = 1;
  // Runs after the diagonal is set, so a row that listed its own team would end up with 2 there
  // instead of 1.
  for (const HostileRow& row : kHostileRows)
    for (int c = 0; c < kTeamCount && row.columns[c] >= 0; ++c)
      table[size_t(row.row)][size_t(row.columns[c])] = 2;
  return table;
}

constexpr Table kRelations = MakeTable();

}  // namespace

// Argument order matters: column kTEAM_Small_Herbivore (5) with row kTEAM_Player0 (1) gives 2, as
// that row lists team 5. Swapped, the answer is 0, as row 5 lists only kTEAM_Flora (4).
int32_t TeamRelationOfTeams(int columnTeam, int rowTeam) {
  // Must come before the lookup: kTEAM_Default (-2) turned into a size_t would index far outside
  // the table.
  if (!IsTeamWithRecord(columnTeam) || !IsTeamWithRecord(rowTeam)) {
    LOG_WARN(kLogCh_Game, "team relation of teams %d and %d: no such team", columnTeam, rowTeam);
    return 0;
  }
  return kRelations[size_t(rowTeam)][size_t(columnTeam)];
}

int32_t GetTeamRelation(const Entity* a, const Entity* b) {
  // A null b gives 0 as well. Null entities and missing components are not logged here; only a
  // team number out of range is.
  if (!a || !b) return 0;
  const auto* teamA = static_cast<const CoTeam*>(a->GetKnownComponent(kKC_Team));
  const auto* teamB = static_cast<const CoTeam*>(b->GetKnownComponent(kKC_Team));
  if (!teamA || !teamB) return 0;
  return TeamRelationOfTeams(teamA->GetTeam(), teamB->GetTeam());
}
