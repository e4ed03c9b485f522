#pragma once
// The quiet worlds the walker fuzz targets run in: world logging off, the test
// locomotion classes registered, and the worlds taken down at exit as the game's
// own shutdown takes them down.
#include <cstdlib>

#include "core/Log.h"
#include "core/Thread.h"
#include "support/CoLocomotionTest.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

inline void StartWalkerWorlds() {
  InitMainThread();
  Log::Get().SetThreshold(kLogCh_SAI, -1);
  Log::Get().SetThreshold(kLogCh_Rsrc, -1);
  Log::Get().SetThreshold(kLogCh_Phys, -1);
  Log::Get().SetThreshold(kLogCh_Sim, -1);
  InitWorldGlobals();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  atexit([] {
    SimulationManager::Instance().FlushDeletedEntities();
    SimulationManager::Instance().Shutdown();
  });
  if (!RegisterLocomotionTestClasses()) __builtin_trap();
}
