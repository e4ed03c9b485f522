/*
 * Publishes enumerators by name, so that text can be turned into their numbers. One start-up call
 * registers them group by group, with the collision names added by a function of their own. The
 * list is kept by hand: an enumerator added to a header stays unknown by name until it gets a line
 * here.
 */
#include "world/WorldEnums.h"

#include "reflect/EnumRegistry.h"
#include "world/CoPhysics.h"

// The # turns the argument into text as it is spelled, so WORLD_ENUM(kMO_Win) registers "kMO_Win"
// with 1. Renaming an enumerator therefore changes the name that data must use.
#define WORLD_ENUM(name) EnumRegistry::Register(#name, name)

void RegisterWorldEnums() {
  WORLD_ENUM(kULE_None);

  WORLD_ENUM(kFT_Neutral);
  WORLD_ENUM(kFT_A);
  WORLD_ENUM(kFT_B);
  WORLD_ENUM(kFT_C);
  WORLD_ENUM(kFT_D);
  WORLD_ENUM(kFT_L);
  // Neither this nor the next is one of the values 0 to 5: kFT_Num (6) is their count, and
  // kFT_RANDOM (7) lies beyond it. Both can still be looked up by name.
  WORLD_ENUM(kFT_Num);
  WORLD_ENUM(kFT_RANDOM);

  WORLD_ENUM(kTEAM_Default);
  WORLD_ENUM(kTEAM_Neutral);
  WORLD_ENUM(kTEAM_Player0);
  WORLD_ENUM(kTEAM_Player1);
  WORLD_ENUM(kTEAM_Hostile);
  WORLD_ENUM(kTEAM_Flora);
  WORLD_ENUM(kTEAM_Small_Herbivore);
  WORLD_ENUM(kTEAM_Small_Predator);
  WORLD_ENUM(kTEAM_Medium_Herbivore);
  WORLD_ENUM(kTEAM_Medium_Predator);
  WORLD_ENUM(kTEAM_Large_Herbivore);
  WORLD_ENUM(kTEAM_Large_Predator);
  WORLD_ENUM(kTEAM_Huge_Herbivore);
  WORLD_ENUM(kTEAM_Huge_Predator);

  WORLD_ENUM(kMO_None);
  WORLD_ENUM(kMO_Win);
  WORLD_ENUM(kMO_Lose);
  WORLD_ENUM(kMO_Draw);

  RegisterCollisionEnums();

  WORLD_ENUM(kTCM_NoTeam);
  WORLD_ENUM(kTCM_Alliance);
  WORLD_ENUM(kTCM_Opponent);
  WORLD_ENUM(kTCM_TeamOnly);

  WORLD_ENUM(kST_None);
  WORLD_ENUM(kST_Open);
  WORLD_ENUM(kST_Closed);
  // Registers 4, not 3: values come from the enumerators and not from the position in this list.
  WORLD_ENUM(kST_PendingHuman);
  WORLD_ENUM(kST_Human);
  WORLD_ENUM(kST_ActiveAI);
  WORLD_ENUM(kST_PassiveAI);

  WORLD_ENUM(kKD_Player);
  WORLD_ENUM(kKD_Terrain);
  WORLD_ENUM(kKD_WorldState);
  WORLD_ENUM(kKD_GameMission);
  WORLD_ENUM(kKD_Debug);

  // Damage and script priorities alternate, so at each level the script one has the higher number,
  // as with 2 and 3 for the defaults.
  WORLD_ENUM(kSLP_DamageLow);
  WORLD_ENUM(kSLP_ScriptLow);
  WORLD_ENUM(kSLP_DamageDefault);
  WORLD_ENUM(kSLP_ScriptDefault);
  WORLD_ENUM(kSLP_DamageHigh);
  WORLD_ENUM(kSLP_ScriptHigh);
  WORLD_ENUM(kSLP_Death);
  WORLD_ENUM(kSLP_Cutscene);

  WORLD_ENUM(kWEATHER_Invalid);
  WORLD_ENUM(kWEATHER_Default);
  WORLD_ENUM(kWEATHER_Rain);
  WORLD_ENUM(kWEATHER_RainStorm);
  WORLD_ENUM(kWEATHER_Snow);
  WORLD_ENUM(kWEATHER_SnowStorm);
  WORLD_ENUM(kWEATHER_IntroVista);
  WORLD_ENUM(kWEATHER_Vortex);
}
