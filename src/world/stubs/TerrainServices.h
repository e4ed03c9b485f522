#pragma once
// Replaced by: terrain streaming.
// Terrain services as stand-ins until the terrain streams: the ground height
// (none, unless a test lays a flat ground), the heightfield pool's shape, the
// tile manager that a level creates and starts, and the tiles' path data
// ("PathTileData", the file of NavPathData.h) whose navigation tiles a level
// registers and links at load. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "physics/PhysicsWorld.h"
#include "world/EntityRef.h"
#include "core/String.h"
#include "nav/TerrainGraph.h"
#include "physics/StitchedHeightfield.h"

class Entity;
class Level;
class LevelData;
class NavTile;
namespace physics {
class PhysicalSurfaceMap;
}

// One tile's path data resource: the navigation tile read from it (null for an
// empty object or a file that was refused), and the tile's heightfield samples
// (one 16-bit layer; the scale is the header's third value, its float bits),
// found beside the path data under the name the header gives.
class PathTileData {
 public:
  ~PathTileData();
  // Resolves the samples once and hands them to the tile; false without any.
  bool TakeHeightfield();

  NavTile* tile = nullptr;
  String resourceName;
  physics::HeightfieldSamples samples;
  NavHeightfield heightfield;
};

namespace terrain {
// The navigation tiles of every tile of the level, registered in slot order
// and linked inside one suspension of the high-level graph; none while the
// path system is disabled. The number registered.
uint32_t RegisterPathTiles(const LevelData& data, vec3 gridOrigin, vec2 tileSize);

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

// A streamed terrain tile as queries see it. Until tiles stream, a tile answers
// the flat ground that terrain::SetFlatGround lays (when there is one) and can
// hold a surface map laid over its area.
class TerrainTile {
 public:
  TerrainTile(int32_t column, int32_t row, vec3 minimum, vec3 size)
      : m_column(column), m_row(row), m_minimum(minimum), m_size(size) {}
  // The physical material index (0 to 25) under the position: from the surface
  // map, 0 where it has no data; 2 where the tile has no map.
  int GetSurfaceTypeAt(vec3 position) const;
  // The highest heightfield sample, never below 0.
  float GetMaxHeight() const;
  // False where the tile cannot answer (no ground laid).
  bool GetHeightAt(vec3 position, float* height) const;
  bool GetHeightAndNormalAt(vec3 position, float* height, vec3* normal) const;
  // The map is the caller's and must outlive the tile's use of it; null removes it.
  void SetSurfaceMap(const physics::PhysicalSurfaceMap* map) { m_surfaceMap = map; }

  int32_t m_column;
  int32_t m_row;
  vec3 m_minimum;  // game coordinates
  vec3 m_size;

 private:
  const physics::PhysicalSurfaceMap* m_surfaceMap = nullptr;
};

// Also the terrain as the physics world sees it: the physics origin, the
// placement mode and the tiles' answers. Parking keeps records and logs the
// calls on the stub log until the terrain subsystem streams tiles.
class TileManager : public physics::TerrainAccess {
 public:
  TileManager(vec3 tileDimensions, bool hasActiveGrid, Level* level, int32_t activeRadius,
              int32_t visualRadius);
  ~TileManager() override;
  TileManager(const TileManager&) = delete;
  TileManager& operator=(const TileManager&) = delete;

  void Start(vec3 position);
  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  // Kept as pending; the next Update applies it.
  void RequestActive(vec3 position, bool active);
  void Update(vec3 viewer, bool force) override;
  void FlushPendingTiles() override;
  void ReleaseTileResources() override;
  // Requests the resources of the active grid's tiles (priority 500).
  void RequestGridResources();
  // Re-applies the tiles' objects for the game state.
  void SetGameState(const Name& state);
  // While following, the bubble of active tiles moves with the viewer; stopping
  // locks it where the viewer is.
  bool IsFollowingViewer() const { return m_followViewer; }
  void SetFollowViewer(bool follow);
  // The tile holding the point, or null.
  TerrainTile* GetTile(vec3 position) const;
  // round((p - grid origin - half a tile) / tile size) on x and z.
  void GetTileCoord(vec3 position, int32_t* column, int32_t* row) const;
  TerrainTile* GetTile(int32_t column, int32_t row) const;
  // Lays a tile into the grid (replacing one at the same place); the tile
  // spans the tile size from the grid origin plus column and row times it.
  TerrainTile* AddTile(int32_t column, int32_t row);
  void SetGridOrigin(vec3 origin) { m_gridOrigin = origin; }

  // The physics side.
  vec3 GetPhysicsOrigin() const override { return m_physicsOrigin; }
  void SetPhysicsOrigin(vec3 origin) { m_physicsOrigin = origin; }
  int GetPlacementMode() const override { return m_placementMode; }
  void SetPlacementMode(int mode) { m_placementMode = mode; }
  Answer GetTerrainHeight(vec3 position, float* height) const override;
  Answer GetTerrainHeightAndNormal(vec3 position, float* height, vec3* normal) const override;
  int GetSurfaceTypeAt(vec3 position) const override;
  void SetPhysicsWorld(physics::PhysicsWorld* world) { m_physicsWorld = world; }

  // True when the box (game coordinates) lies inside the physics world's box
  // shrunk by 0.125, edges included.
  bool IsInsideActiveArea(vec3 minimum, vec3 maximum) const override;
  // Take an entity's body (or a bare object) out of the world until its area
  // is active again; an entity already parked or pending destruction is left.
  void ParkEntity(Entity* entity, btCollisionObject* object, vec3 minimum, vec3 maximum,
                  physics::PhysicsWorld* world);
  // A region's ghost: the region is told (it overlaps nothing while parked).
  void ParkObject(btCollisionObject* object, vec3 minimum, vec3 maximum,
                  physics::PhysicsWorld* world) override;
  // Puts the object back when its record's box lies inside the active area.
  bool RestoreParkedObject(btCollisionObject* object) override;
  // Drops the record of the entity (or object); true when there was one.
  bool UnparkEntity(Entity* entity);
  bool UnparkEntity(btCollisionObject* object) override;
  bool IsParked(const btCollisionObject* object) const;
  uint32_t GetParkedCount() const { return m_parked.Count(); }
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

 private:
  struct Parked {
    EntityRef entity;
    btCollisionObject* object = nullptr;
    physics::PhysicsWorld* world = nullptr;
    vec3 minimum{0.f, 0.f, 0.f};
    vec3 maximum{0.f, 0.f, 0.f};
  };
  int FindParked(const btCollisionObject* object) const;

  vec3 m_gridOrigin{0.0f, 0.0f, 0.0f};
  vec3 m_physicsOrigin{0.0f, 0.0f, 0.0f};
  int m_placementMode = 0;
  physics::PhysicsWorld* m_physicsWorld = nullptr;
  Array<TerrainTile*> m_tiles{kMem_Terrain};
  Array<Parked> m_parked{kMem_Level};
};
