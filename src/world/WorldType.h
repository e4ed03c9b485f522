#pragma once
// The simulation worlds by number: the index of a SimWorld in the simulation
// manager. World 0 is the lockstep world.
#include "reflect/TypeSpelling.h"

enum WorldType : int {
  WORLD_Game = 0,
  WORLD_FX = 1,
  WORLD_Debug = 2,
  WORLD_DodudAravi = 3,
  kWorldTypeCount = 4,
};
DECLARE_TYPE_SPELLING(WorldType, "enum WorldType");

// Registers the names above with the enum registry; start-up, main thread.
void RegisterWorldTypeEnum();
