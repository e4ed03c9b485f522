#pragma once
// The game's part of start-up registration: every enumeration data files and
// scripts name, in one fixed order, and the engine's data classes looked up so
// their records exist before any data is read. Main thread, start-up.
#include "reflect/TypeSpelling.h"

enum StickAxisID : int {
  STICKAXIS_X = 0,
  STICKAXIS_Y = 1,
};
DECLARE_TYPE_SPELLING(StickAxisID, "enum StickAxisID");

enum StickID : int {
  STICK_Invalid = -1,
  STICK_Left = 0,
  STICK_Right = 1,
};
DECLARE_TYPE_SPELLING(StickID, "enum StickID");

enum MissionType : int {
  kMT_Roving = 0,
  kMT_Fixed = 1,
};
DECLARE_TYPE_SPELLING(MissionType, "enum MissionType");

enum UnlockableCategoryType : int {
  kULC_None = 0,
};
DECLARE_TYPE_SPELLING(UnlockableCategoryType, "enum UnlockableCategoryType");

enum UnlockableRewardType : int {
  kULR_UnlockedByDefault = 0,
};
DECLARE_TYPE_SPELLING(UnlockableRewardType, "enum UnlockableRewardType");

// Registers, in order (running it again changes nothing): the root prototype class, the gamepad
// buttons, the hit directions, factions, known domains, mission outcomes, physical materials,
// camera kinds, region shapes and slot states; the combat tables (orders, damage and armour
// types, buff and inventory slots, player and order abilities); the stick, terrain tiling and
// mission types; teams and team collision modes; the unlock types; the world numbers; then
// TouchEngineTypes. Registrations other libraries already made are kept as they are (a name
// keeps its first place).
void RegisterGameEnumerations();

// Looks up the engine's data classes by name and builds the attribute lists of
// LevelData and TileData. Answers how many of the classes are known (classes of
// systems not built yet are not).
int TouchEngineTypes();
// The class names TouchEngineTypes asks for, in its order, and their count.
extern const char* const kTouchedEngineTypes[];
extern const int kTouchedEngineTypeCount;
