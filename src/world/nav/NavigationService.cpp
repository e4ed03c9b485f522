#include "world/nav/NavigationService.h"

#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "physics/PathObstruction.h"

void ServicePathObstructions() {
  const PathSystem& system = PathSystem::Get();
  if (!system.IsRunning() || system.IsSuspended()) return;
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  registry.SetPatches(&NavTileTable::Get());
  registry.Flush();
}
