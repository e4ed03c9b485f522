#pragma once
// Replaced by: terrain streaming.
// Terrain services as stand-ins until the terrain streams: the ground height
// (none, unless a test lays a flat ground), the heightfield pool's shape, the
// tile manager that a level creates and starts. Main thread.
#include <cstdint>

#include "core/Name.h"
#include "core/math/Vec.h"

class Level;

namespace terrain {
// A flat ground at `height` everywhere, or none again.
void SetFlatGround(float height);
void ClearGround();
// The ground height under the position; false where there is no ground.
bool GetGroundHeight(vec3 position, float* height);
}  // namespace terrain

class HeightfieldPool {
 public:
  static constexpr uint32_t kDefaultBlocks = 16;
  static constexpr uint32_t kDefaultBlockBytes = 524288;

  static HeightfieldPool& Get();
  // Blocks of tileSize x tileSize x 2 bytes, `count` of them.
  void Configure(uint32_t tileSize, uint32_t count);
  void RestoreDefault();
  uint32_t BlockCount() const { return m_blocks; }
  uint32_t BlockBytes() const { return m_blockBytes; }

 private:
  uint32_t m_blocks = kDefaultBlocks;
  uint32_t m_blockBytes = kDefaultBlockBytes;
};

// A streamed terrain tile as queries see it. No tile streams yet, so none has a
// heightfield or a material map.
class TerrainTile {
 public:
  // The physical material index (0 to 25) under the position; 2 where the map
  // is missing.
  int GetSurfaceTypeAt(vec3 position) const;
  // The highest heightfield sample, never below 0.
  float GetMaxHeight() const;
};

class TileManager {
 public:
  TileManager(vec3 tileDimensions, bool hasActiveGrid, Level* level, int32_t activeRadius,
              int32_t visualRadius);
  ~TileManager();
  TileManager(const TileManager&) = delete;
  TileManager& operator=(const TileManager&) = delete;

  void Start(vec3 position);
  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  // Kept as pending; the next Update applies it.
  void RequestActive(vec3 position, bool active);
  void Update(vec3 viewer, bool force);
  void FlushPendingTiles();
  void ReleaseTileResources();
  // Requests the resources of the active grid's tiles (priority 500).
  void RequestGridResources();
  // Re-applies the tiles' objects for the game state.
  void SetGameState(const Name& state);
  // While following, the bubble of active tiles moves with the viewer; stopping
  // locks it where the viewer is.
  bool IsFollowingViewer() const { return m_followViewer; }
  void SetFollowViewer(bool follow);
  // The tile holding the point, or null; null everywhere until tiles stream.
  TerrainTile* GetTile(vec3 position) const;
  // The viewer's position while following, else the locked centre.
  vec3 GetBubbleCentre() const { return m_followViewer ? m_viewer : m_lockedCentre; }

  vec3 m_tileDimensions;
  bool m_hasActiveGrid;
  Level* m_level;
  int32_t m_activeRadius;
  int32_t m_visualRadius;
  bool m_active = true;
  bool m_started = false;
  bool m_pending = false;
  bool m_requestedActive = true;
  vec3 m_viewer{0.0f, 0.0f, 0.0f};
  bool m_followViewer = true;
  vec3 m_lockedCentre{0.0f, 0.0f, 0.0f};
};
