#pragma once
// The camera rows share one set of worlds, made the first time a row asks.
#include "camera/CameraRegistration.h"
#include "world/SimulationManager.h"

inline void EnsureCameraBenchWorlds() {
  static const bool ready = [] {
    InitCameraGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return true;
  }();
  (void)ready;
}
