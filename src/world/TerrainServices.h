#pragma once
// What world code asks of the level's terrain: the tile manager a level makes,
// starts and keeps with world 0's physics, the heightfield pool it sizes, the
// parking of entities that leave the physics area, and the ground under a
// point. The terrain library installs its services at start-up (as the scene
// graph does its own); a program built without it loads levels without tiles
// and finds no ground. Main thread.
#include <cstdint>

#include "core/Name.h"
#include "core/math/Vec.h"
#include "physics/PhysicsWorld.h"

class Entity;
class LevelData;
class TaskDispatcher;
template <class T>
class Array;

// Which of a world's physical entities lie near a point: the entities join when
// their physics component does, it follows them once a tick and is centred
// on the terrain's live square. Results come in the order the entities joined
// their world. Simulation thread.
class EntityPartitionAccess {
 public:
  virtual ~EntityPartitionAccess() = default;
  virtual void Add(Entity* entity) = 0;
  virtual void Remove(Entity* entity) = 0;
  // The tick's update, on the dispatcher's workers when there are enough entries.
  virtual void Update(TaskDispatcher* dispatcher) = 0;
  virtual void Recentre(vec3 centre) = 0;
  // While the terrain moves: no updates; Resume places everything again.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  // The entities whose bounding sphere meets the sphere and whose collision
  // filter the query's word meets (with exact, whose body the sphere touches).
  virtual uint32_t Query(vec3 centre, float radius, Array<Entity*>& out, uint32_t filter,
                         bool exact) = 0;
};

// The level's streaming tile manager as world code sees it; also the terrain
// the physics world asks for heights and hands its focus to every tick.
class LevelTerrain : public physics::TerrainAccess {
 public:
  // Streams around the position from the next Update on, following the focus.
  virtual void Start(vec3 position) = 0;
  // Active: as Start. Inactive: the next Update builds the grid around the
  // position and it stays there.
  virtual void RequestActive(vec3 position, bool active) = 0;
  // Whether the grid follows the focus.
  virtual bool IsActive() const = 0;
  // Asks for the placed and visual object data of every known tile.
  virtual void RequestGridResources() = 0;
  // Switches the tiles to the world state's variant (the empty name: the
  // default tiles).
  virtual void SetGameState(const Name& state) = 0;
  // While following, the bubble of live tiles moves with the focus; stopping
  // locks it where the focus is.
  virtual bool IsFollowingViewer() const = 0;
  virtual void SetFollowViewer(bool follow) = 0;
  // Where the locked bubble stands (world coordinates).
  virtual vec3 GetBubbleCentre() const = 0;
  // The highest ground of the live tile holding the point; false off every
  // live tile.
  virtual bool GetMaxHeightAt(vec3 position, float* height) const = 0;
  virtual void SetPhysicsWorld(physics::PhysicsWorld* world) = 0;

  // Takes the entity's physics component (or the bare object) out of the world
  // until the physics area holds its box (world coordinates) again; the entity
  // is told by a SimulationStatusMessage. Already parked or destroyed: nothing.
  virtual void ParkEntity(Entity* entity, btCollisionObject* object, vec3 minimum, vec3 maximum,
                          physics::PhysicsWorld* world) = 0;
  // Drops the entity's record without putting anything back; true when there was one.
  virtual bool UnparkEntity(Entity* entity) = 0;
  using physics::TerrainAccess::UnparkEntity;
  virtual bool IsParked(const btCollisionObject* object) const = 0;
  virtual uint32_t GetParkedCount() const = 0;

  // The side of the square of live tiles, and where its centre is (world
  // coordinates); the partition is kept over it and moved with it.
  virtual float LiveSquareSize() const = 0;
  virtual vec3 LiveSquareCentre() const = 0;
  virtual void SetEntityPartition(EntityPartitionAccess* partition) = 0;

  // The radii the level asked for and whether the grid follows at all.
  virtual int32_t ActiveRadius() const = 0;
  virtual int32_t VisualRadius() const = 0;
  virtual bool HasActiveGrid() const = 0;

  // Debugging. Every tile let go, and no tile filled in or prefetched at a
  // recentre, until RefillTileCache fills the live square again.
  virtual void EmptyTileCache() = 0;
  virtual void RefillTileCache() = 0;
  // The path tiles and terrain shapes of tile records far from the centre or of
  // other world states let go, at most once in 30 ticks of world 0.
  virtual void RemoveDanglingTileResources() = 0;
  // The tile under the point, made when the manager has none.
  virtual void LoadTileAt(vec3 position) = 0;
  // Marks every live tile; ReloadFlaggedTiles destroys and spawns again the
  // placed objects of the marked ones. A saved game restored reloads this way.
  virtual void FlagTilesForReload() = 0;
  virtual void ReloadFlaggedTiles() = 0;
};

class TerrainServices {
 public:
  virtual ~TerrainServices() = default;

  // Null in a program without the terrain library.
  static TerrainServices* Get();
  static void Install(TerrainServices* services);

  // The tile manager of the level: `tileSize` is tile width, height scale, tile
  // depth; the grid follows the focus when `activeRadius` is above 0.
  virtual LevelTerrain* CreateTileManager(const LevelData* level, vec3 tileSize,
                                          int32_t activeRadius, int32_t visualRadius) = 0;
  // The heightfield pool: `count` blocks of side x side samples, or none again.
  virtual void InitPool(uint32_t side, uint32_t count) = 0;
  virtual void ResetPool() = 0;
  // A partition over the square of the side given, centred on x and z.
  virtual EntityPartitionAccess* CreateEntityPartition(float centreX, float centreZ,
                                                       float size) = 0;
  // The navigation tiles of the level's path tiles, registered on the grid whose
  // west and north corner is `gridOrigin` and linked; how many.
  virtual uint32_t RegisterPathTiles(const LevelData& level, vec3 gridOrigin, vec2 tileSize) = 0;
};

// The ground under the position where world 0's terrain answers; false where
// no live tile does (or there is no terrain).
bool GetTerrainGroundHeight(vec3 position, float* height);
