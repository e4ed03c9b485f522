/*
 * Connects levels to the tile manager, heightfield pool, entity partition and path tiles through
 * one constant-initialised service object. InitTerrainGlobals runs the start-up list that installs
 * this object. The resource managers follow later, when one of the calls that needs them runs
 * EnsureTerrainTypes.
 */
#include "terrain/TerrainWorldServices.h"

#include "core/Startup.h"
#include "terrain/CollisionShapeRsMgr.h"
#include "terrain/EntityPartition.h"
#include "terrain/HeightfieldRsMgr.h"
#include "terrain/PathTileData.h"
#include "terrain/TileManager.h"

namespace terrain {

namespace {

// The real managers of the two resource types, taken on first use: their
// descriptors are built by dynamic initialisers that start-up may run before.
void EnsureTerrainTypes() {
  // Runs at the head of each service that touches terrain resources, so it is called repeatedly
  // and relies on the installers accepting that.
  InstallHeightfieldResourceType();
  InstallCollisionShapeResourceType();
  InstallPathTileResourceType();
}

}  // namespace

LevelTerrain* TerrainWorldServices::CreateTileManager(const LevelData* level, vec3 tileSize,
                                                      int32_t activeRadius, int32_t visualRadius) {
  EnsureTerrainTypes();
  // The last argument is the mode: 1, following the focus, for a positive active radius, and 0, a
  // fixed grid, otherwise.
  auto* tiles = new (kMem_Level)
      TileManager(level, tileSize, activeRadius, visualRadius, activeRadius > 0 ? 1 : 0);
  tiles->SetRequestedRadii(activeRadius, visualRadius);
  return tiles;
}

void TerrainWorldServices::InitPool(uint32_t side, uint32_t count) {
  EnsureTerrainTypes();
  HeightfieldRsMgr::Get().InitPool(side, count);
}

void TerrainWorldServices::ResetPool() {
  EnsureTerrainTypes();
  HeightfieldRsMgr::Get().ResetPool();
}

EntityPartitionAccess* TerrainWorldServices::CreateEntityPartition(float centreX, float centreZ,
                                                                   float size) {
  return new (kMem_PhysicsRuntime) EntityPartition(centreX, centreZ, size);
}

uint32_t TerrainWorldServices::RegisterPathTiles(const LevelData& level, vec3 gridOrigin,
                                                 vec2 tileSize) {
  EnsureTerrainTypes();
  return RegisterLevelPathTiles(level, gridOrigin, tileSize);
}

namespace {

// constinit makes the object and the list below ready before dynamic initialisers run, which
// matters because InitTerrainGlobals is itself called from one.
constinit TerrainWorldServices g_terrainWorldServices;

constexpr StartupStep kTerrainSteps[] = {
    {"world terrain", [] { TerrainServices::Install(&g_terrainWorldServices); }},
};
constinit StartupList g_terrainList(kTerrainSteps);

}  // namespace

void InitTerrainGlobals() { g_terrainList.Run(); }

}  // namespace terrain
