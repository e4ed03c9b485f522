#pragma once
// The terrain library's side of world's TerrainServices: levels get a streaming
// TileManager, the heightfield manager's pool and their path tiles' navigation. Installed at
// start-up.
#include "world/TerrainServices.h"

namespace terrain {

class TerrainWorldServices : public TerrainServices {
 public:
  LevelTerrain* CreateTileManager(const LevelData* level, vec3 tileSize, int32_t activeRadius,
                                  int32_t visualRadius) override;
  void InitPool(uint32_t side, uint32_t count) override;
  void ResetPool() override;
  EntityPartitionAccess* CreateEntityPartition(float centreX, float centreZ, float size) override;
  uint32_t RegisterPathTiles(const LevelData& level, vec3 gridOrigin, vec2 tileSize) override;
};

// Installs the services, once; the resource types follow on first use.
void InitTerrainGlobals();

}  // namespace terrain
