#pragma once
// The game-wide enumerations the entity layer shares with its neighbours, by name
// for data files and scripts. WorldType and KnownDomain live with their owners.
#include "world/Domain.h"
#include "reflect/TypeSpelling.h"

enum FactionType : int {
  kFT_Neutral = 0,
  kFT_A = 1,
  kFT_B = 2,
  kFT_C = 3,
  kFT_D = 4,
  kFT_L = 5,
  kFT_Num = 6,
  kFT_RANDOM = 7,
};
DECLARE_TYPE_SPELLING(FactionType, "enum FactionType");

enum TeamType : int {
  kTEAM_Default = -2,
  kTEAM_Neutral = 0,
  kTEAM_Player0 = 1,
  kTEAM_Player1 = 2,
  kTEAM_Hostile = 3,
  kTEAM_Flora = 4,
  kTEAM_Small_Herbivore = 5,
  kTEAM_Small_Predator = 6,
  kTEAM_Medium_Herbivore = 7,
  kTEAM_Medium_Predator = 8,
  kTEAM_Large_Herbivore = 9,
  kTEAM_Large_Predator = 10,
  kTEAM_Huge_Herbivore = 11,
  kTEAM_Huge_Predator = 12,
};
DECLARE_TYPE_SPELLING(TeamType, "enum TeamType");
// Teams 0 to 12 have records; anything else (kTEAM_Default too) has none.
inline constexpr int kTeamCount = 13;
inline bool IsTeamWithRecord(int team) { return team >= 0 && team < kTeamCount; }

// Unlock events; only "kULE_None" is named so far.
enum UnlockableEventType : int32_t {
  kULE_None = 0,
};
DECLARE_TYPE_SPELLING(UnlockableEventType, "enum UnlockableEventType");

enum MatchOutcome : int { kMO_None = 0, kMO_Win = 1, kMO_Lose = 2, kMO_Draw = 3 };

enum TeamCollisionMode : int {
  kTCM_NoTeam = 0,
  kTCM_Alliance = 1,
  kTCM_Opponent = 2,
  kTCM_TeamOnly = 3,
};
DECLARE_TYPE_SPELLING(TeamCollisionMode, "enum TeamCollisionMode");

// Value 3 is not used.
enum SlotType : int {
  kST_None = 0,
  kST_Open = 1,
  kST_Closed = 2,
  kST_PendingHuman = 4,
  kST_Human = 5,
  kST_ActiveAI = 6,
  kST_PassiveAI = 7,
};

enum SayLinePriority : int {
  kSLP_DamageLow = 0,
  kSLP_ScriptLow = 1,
  kSLP_DamageDefault = 2,
  kSLP_ScriptDefault = 3,
  kSLP_DamageHigh = 4,
  kSLP_ScriptHigh = 5,
  kSLP_Death = 6,
  kSLP_Cutscene = 7,
};

enum TypesOfWeather : int {
  kWEATHER_Invalid = -1,
  kWEATHER_Default = 0,
  kWEATHER_Rain = 1,
  kWEATHER_RainStorm = 2,
  kWEATHER_Snow = 3,
  kWEATHER_SnowStorm = 4,
  kWEATHER_IntroVista = 5,
  kWEATHER_Vortex = 6,
};

// Registers every table above and KnownDomain; start-up, main thread.
void RegisterWorldEnums();
