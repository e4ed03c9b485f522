#pragma once
// How one team regards another: 1 for the same team, 2 where the row's team is
// hostile towards the column's, 0 otherwise. Not symmetric. Callers with
// entities take a's team as the column and b's as the row.
#include <cstdint>

#include "world/WorldEnums.h"

// The entry at row `rowTeam`, column `columnTeam`; 0 (logged once per call) when
// either team has no record, kTEAM_Default included.
int32_t TeamRelationOfTeams(int columnTeam, int rowTeam);

class Entity;

// How b regards a: 0 when a is null or either has no team component, else the
// entry at b's team's row and a's team's column.
int32_t GetTeamRelation(const Entity* a, const Entity* b);
