/*
 * Holds the one installed services pointer, null until Install runs, and asks world 0's tile
 * manager for ground heights. The pointer is only stored: installing again replaces it and deletes
 * nothing.
 */
#include "world/TerrainServices.h"

#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {
TerrainServices* g_terrainServices = nullptr;
}  // namespace

TerrainServices* TerrainServices::Get() { return g_terrainServices; }

void TerrainServices::Install(TerrainServices* services) { g_terrainServices = services; }

bool GetTerrainGroundHeight(vec3 position, float* height) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  LevelTerrain* tiles = world ? world->GetTileManager() : nullptr;
  // No world, no tile manager and any answer other than kAnswered all come out as false; in the
  // first two cases height is not written.
  return tiles &&
         tiles->GetTerrainHeight(position, height) == physics::TerrainAccess::Answer::kAnswered;
}
