#pragma once
// Tests' terrain: the streaming tile manager with a flat ground laid under
// every point (or none), for code that needs ground without tile data, and
// services that give each level such a manager while installed.
#include <optional>

#include "terrain/TerrainWorldServices.h"
#include "terrain/TileManager.h"

class FlatGroundTiles : public terrain::TileManager {
 public:
  explicit FlatGroundTiles(vec3 tileSize = vec3{256.f, 200.f, 256.f},
                           const LevelData* level = nullptr, int32_t activeRadius = 1,
                           int32_t visualRadius = 2)
      : terrain::TileManager(level, tileSize, activeRadius, visualRadius,
                             activeRadius > 0 ? 1 : 0) {
    SetRequestedRadii(activeRadius, visualRadius);
  }
  void SetFlatGround(float height) { m_ground = height; }
  void ClearGround() { m_ground.reset(); }

  Answer GetTerrainHeight(vec3 position, float* height) const override {
    if (!m_ground) return terrain::TileManager::GetTerrainHeight(position, height);
    *height = *m_ground;
    return Answer::kAnswered;
  }
  Answer GetTerrainHeightAndNormal(vec3 position, float* height, vec3* normal) const override {
    if (!m_ground) return terrain::TileManager::GetTerrainHeightAndNormal(position, height, normal);
    *height = *m_ground;
    *normal = vec3{0.f, 1.f, 0.f};
    return Answer::kAnswered;
  }

 private:
  std::optional<float> m_ground;
};

// While installed, levels get FlatGroundTiles with the ground given (none when
// unset); the terrain library's services come back at Uninstall.
class FlatGroundServices : public terrain::TerrainWorldServices {
 public:
  LevelTerrain* CreateTileManager(const LevelData* level, vec3 tileSize, int32_t activeRadius,
                                  int32_t visualRadius) override {
    auto* tiles = new (kMem_Level) FlatGroundTiles(tileSize, level, activeRadius, visualRadius);
    if (ground) tiles->SetFlatGround(*ground);
    last = tiles;
    return tiles;
  }
  void Install() {
    m_before = TerrainServices::Get();
    TerrainServices::Install(this);
  }
  void Uninstall() { TerrainServices::Install(m_before); }

  std::optional<float> ground;
  FlatGroundTiles* last = nullptr;

 private:
  TerrainServices* m_before = nullptr;
};
