#pragma once
// The level's terrain as a grid of square tiles (x, z): a square of (2r + 1)²
// live tiles around the focus, the tiles of the next ring on the focus's side
// asked for ahead, tiles past the window let go, and the physics origin kept on
// the centre tile's reference point (tile (x, z) stands at the grid origin plus
// (x × width, 0, z × depth)). The grid moves only when the focus is a tenth of a
// tile into a neighbour, or jumps further than one tile. Main thread, inside the
// simulation tick; what moves depends only on the focus positions given.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/Pair.h"
#include "core/math/Vec.h"
#include "physics/PhysicsWorld.h"
#include "platform/Thread.h"
#include "terrain/TerrainTile.h"
#include "world/EntityRef.h"
#include "world/TerrainServices.h"

class LevelData;
struct TileData;
class Domain;

namespace terrain {

// What streaming did, for tools and tests that show it.
class StreamListener {
 public:
  virtual ~StreamListener() = default;
  virtual void OnRecentre(int32_t fromX, int32_t fromZ, int32_t toX, int32_t toZ, vec3 focus) {
    (void)fromX, (void)fromZ, (void)toX, (void)toZ, (void)focus;
  }
  virtual void OnEvict(int32_t x, int32_t z, vec3 focus) { (void)x, (void)z, (void)focus; }
  virtual void OnPreload(int32_t x, int32_t z, int32_t level) { (void)x, (void)z, (void)level; }
  virtual void OnNearTiles(const Pair<int32_t>* tiles) { (void)tiles; }
  // An object of a non-persistent owner left the physics area: the listener
  // destroys it (it is out of the world already). Without a listener it is
  // parked like any other.
  virtual bool OnDestroyOutside(btCollisionObject* object) {
    (void)object;
    return false;
  }
  virtual void OnPark(btCollisionObject* object) { (void)object; }
  virtual void OnUnpark(btCollisionObject* object) { (void)object; }
};

class TileManager : public LevelTerrain {
 public:
  static constexpr int32_t kUnset = 0x7FFFFFFF;
  static constexpr float kRecentreMargin = 0.1f;
  static constexpr float kQuadrantMargin = 20.f;

  // `tileSize`: tile width, height scale, tile depth. `activeRadius` r (below 0
  // counts as 0), `prefetchRadius` the window the prefetch fills, `mode` 1 to
  // follow the focus and shift the origin, 0 for a grid that stays put.
  TileManager(const LevelData* level, vec3 tileSize, int32_t activeRadius, int32_t prefetchRadius,
              int32_t mode);
  ~TileManager() override;
  TileManager(const TileManager&) = delete;
  TileManager& operator=(const TileManager&) = delete;

  void SetPhysicsWorld(physics::PhysicsWorld* world) override { m_physics = world; }
  physics::PhysicsWorld* GetPhysicsWorld() const { return m_physics; }
  void SetListener(StreamListener* listener) { m_listener = listener; }

  // The radii and follow switch the level asked for (leveltool shows them).
  void SetRequestedRadii(int32_t active, int32_t visual) {
    m_askedActive = active;
    m_askedVisual = visual;
  }

  // Tile sizes and height scales above 0 and up to 65536; with any other the
  // manager keeps no tiles (one "Sim" line at construction).
  static bool IsUsableSize(vec3 tileSize);
  bool IsUsable() const { return m_usable; }
  const LevelData* GetLevelData() const { return m_level; }

  // Rebuilds around the position at the next Update, following from then on.
  void StartAt(vec3 position);
  // Stops following: the next Update rebuilds around the position in mode 0.
  void RequestRebuildAt(vec3 position);
  // NaN or infinite positions leave the centre where it is (one "Sim" line).
  void Update(vec3 focus, bool prefetch) override;
  // The world offset while following, else where the static grid was asked to be.
  vec3 GetReferencePosition() const { return m_mode != 0 ? m_offset : m_staticReference; }
  // The placed and visual object data of every known tile (and the level's global
  // objects): asked for without waiting at priority 500, or unloaded when unheld.
  void RequestTileResources();
  void ReleaseTileResources() override;
  // Spawns the placed objects of the tiles activated since the last flush, in
  // grid order.
  void FlushPendingTiles() override;

  // Per axis: floor(((p − origin) − cell × 0.5) ÷ size + 0.5), held to the 32-bit
  // range; 0 for a coordinate that is not a number.
  void GetTileCoord(vec3 position, int32_t* x, int32_t* z) const;
  bool ShouldRecentre(int32_t x, int32_t z, vec3 position) const;
  TerrainTile* GetTile(int32_t x, int32_t z) const;
  TerrainTile* GetTileAt(vec3 position) const;
  // Whether the manager knows the tile (live or only asked for).
  bool IsKnown(int32_t x, int32_t z) const;
  uint32_t KnownCount() const { return m_entries.Count(); }
  uint32_t LiveCount() const;

  int32_t CentreX() const { return m_centreX; }
  int32_t CentreZ() const { return m_centreZ; }
  int32_t Mode() const { return m_mode; }
  void SetMode(int32_t mode) { m_mode = mode; }
  uint32_t QuadrantFlags() const { return m_quadrant; }
  const Pair<int32_t>* NearTiles() const { return m_near; }
  // The far tile's coordinates (kUnset before the first) and its scope.
  int32_t FarX() const { return m_farX; }
  int32_t FarZ() const { return m_farZ; }
  const ObjectScope* FarScope() const { return m_farScope; }
  vec2 CellSize() const { return m_cell; }
  vec3 GetTileSize() const { return m_tileSize; }
  // The level's Scale and terrain sample shift (the tile size and 0 without a level).
  vec3 LevelScale() const;
  int32_t SampleShift() const;
  vec3 GetReferencePoint(int32_t x, int32_t z) const;
  uint32_t RecentreCount() const { return m_recentres; }

  // Moves the world offset without shifting anything: for a manager whose
  // physics world is set up around a chosen origin by hand.
  void SetWorldOffset(vec3 offset) { m_offset = offset; }
  // Physics = world − offset in modes 0 and 1; unchanged otherwise.
  vec3 WorldToLocal(vec3 world) const;
  vec3 LocalToWorld(vec3 local) const;

  // physics::TerrainAccess
  vec3 GetPhysicsOrigin() const override { return m_offset; }
  int GetPlacementMode() const override { return m_mode; }
  Answer GetTerrainHeight(vec3 position, float* height) const override;
  Answer GetTerrainHeightAndNormal(vec3 position, float* height, vec3* normal) const override;
  int GetSurfaceTypeAt(vec3 position) const override;
  bool IsInsideActiveArea(vec3 minimum, vec3 maximum) const override;

  // Parking: objects whose boxes leave the physics world's box at a shift are
  // taken out of the world and kept with their box in world coordinates (a
  // non-persistent owner's are destroyed instead), and put back once the
  // physics area, shrunk by 0.125, holds the box again. Terrain bodies and
  // objects that may lie outside the box are never parked.
  // An entity's record holds every object of its physics component; the entity
  // is told by a SimulationStatusMessage when parked (1) and restored (0).
  bool IsParked(const btCollisionObject* object) const override;
  uint32_t ParkedCount() const { return m_parked.Count(); }
  void ParkObject(btCollisionObject* object, vec3 minimum, vec3 maximum,
                  physics::PhysicsWorld* world) override;
  void ParkEntity(Entity* entity, btCollisionObject* object, vec3 minimum, vec3 maximum,
                  physics::PhysicsWorld* world) override;
  bool RestoreParkedObject(btCollisionObject* object) override;
  bool UnparkEntity(btCollisionObject* object) override;
  bool UnparkEntity(Entity* entity) override;

  // The world-state variant whose tile records are in use (empty: the default
  // tiles). Switching builds again every live tile whose ground differs; a live
  // tile whose placed objects differ keeps those both records place and swaps
  // the rest; every tile whose path tile differs takes the new navigation tile.
  // Then world 0's scope triggers are refreshed and the WorldState domain
  // follows the state's global objects. Callers set the level's game state to
  // the name first.
  void SetVariant(const Name& name);
  const Name& Variant() const { return m_variant; }
  // The WorldState domain while a variant other than the default is set.
  Domain* WorldStateDomain() const { return m_worldStateDomain; }
  // Where a tile stands in the grid, for records kept across a change.
  struct EntryView {
    int32_t x = 0;
    int32_t z = 0;
  };

  // LevelTerrain
  void Start(vec3 position) override { StartAt(position); }
  void RequestActive(vec3 position, bool active) override;
  // As asked: a rebuild still pending counts.
  bool IsActive() const override { return m_requestedMode != 0; }
  void RequestGridResources() override { RequestTileResources(); }
  void SetGameState(const Name& state) override { SetVariant(state); }
  bool IsFollowingViewer() const override { return m_requestedMode != 0; }
  void SetFollowViewer(bool follow) override;
  vec3 GetBubbleCentre() const override { return m_staticReference; }
  bool GetMaxHeightAt(vec3 position, float* height) const override;
  uint32_t GetParkedCount() const override { return m_parked.Count(); }
  float LiveSquareSize() const override { return float(2 * m_radius + 1) * m_tileSize.x; }
  vec3 LiveSquareCentre() const override;
  void SetEntityPartition(EntityPartitionAccess* partition) override { m_partition = partition; }
  int32_t ActiveRadius() const override { return m_askedActive; }
  int32_t VisualRadius() const override { return m_askedVisual; }
  bool HasActiveGrid() const override { return m_startMode != 0; }
  void EmptyTileCache() override;
  void RefillTileCache() override;
  void LoadTileAt(vec3 position) override;
  void RemoveDanglingTileResources() override { ReleaseDistantTileData(false); }
  // Every record of the level's tables (each state's too) far from the centre,
  // of another state, or every one when forced: its path tile and terrain shape
  // unloaded when resident and not wanted where it stands. What a live tile or
  // the navigation holds stays. At most once in 30 ticks of world 0 (one count
  // for the program); the number of resources let go.
  uint32_t ReleaseDistantTileData(bool force);
  void FlagTilesForReload() override;
  void ReloadFlaggedTiles() override;
  bool IsPopulating() const { return !m_noPopulate; }

 private:
  struct Entry {
    int32_t x = 0;
    int32_t z = 0;
    const TileData* data = nullptr;
    TerrainTile* tile = nullptr;
    bool activated = false;
    bool requestedHigh = false;
    bool scopePending = false;
    bool reload = false;
  };
  static uint64_t Key(int32_t x, int32_t z) { return (uint64_t(uint32_t(x)) << 32) | uint32_t(z); }
  Entry* Find(int32_t x, int32_t z) const;
  bool InsideActive(int32_t x, int32_t z, int32_t cx, int32_t cz) const;
  // The window a tile may stay in: the active square grown by one on the
  // quadrant's two sides while following.
  bool InsideWindow(int32_t x, int32_t z, int32_t cx, int32_t cz, uint32_t flags) const;
  uint32_t ComputeQuadrant(vec3 position, vec3 around, uint32_t flags) const;
  void Recentre(vec3 position, bool prefetch, int32_t x, int32_t z);
  void DeactivateOutside(int32_t x, int32_t z);
  void PopulateActiveGrid();
  Entry* CreateEntry(bool noActivate, int32_t x, int32_t z);
  void RequestResources(Entry& entry, int32_t level);
  void ActivateTile(Entry& entry);
  void DestroyTile(Entry& entry);
  void Stitch(Entry& entry);
  void Unstitch(Entry& entry);
  void PrefetchTiles();
  uint32_t EvictTiles(uint32_t flags, bool all, int32_t cx, int32_t cz);
  void UpdateNearTiles();
  void ShiftOrigin(int32_t x, int32_t z);
  void ShiftPhysicsObjects(vec3 shift);
  void ShiftParkedRecords(vec3 shift);
  void ParkOutsideObjects();
  void UnparkInside();
  struct Parked {
    btCollisionObject* object = nullptr;
    vec3 minimum{0.f, 0.f, 0.f};
    vec3 maximum{0.f, 0.f, 0.f};
    // Set for an entity's record: its physics component comes back whole.
    EntityRef entity;
    physics::PhysicsWorld* world = nullptr;
  };
  void RestoreRecord(uint32_t at);
  // Every tile of the level (the variant's record where it has one) to the scene.
  void RegisterSceneTiles();
  // The far scenery follows the centre tile: its visual data's lights (and
  // effects and sounds once their systems exist) named "%02dx%02d_FAR", the old
  // tile's gone.
  void UpdateFarTile(int32_t x, int32_t z);
  const Name& StateName() const;
  // The WorldState domain loses the entities only the old state's global
  // objects place and gains the objects only the new state's have; nothing
  // when the new state has none.
  void SwitchWorldStateObjects(const Name& from, const Name& to);
  // Every scope trigger of world 0 takes the scope data of the new state.
  static void RefreshScopeTriggers();
  // What to do with an owned object outside the area at a shift; true when handled.
  bool ParkOwnedObject(btCollisionObject* object, vec3 minimum, vec3 maximum);
  int32_t FindParked(const btCollisionObject* object) const;
  Entry* GridCell(int32_t i, int32_t j) const {
    return m_grid[uint32_t(i * (2 * m_radius + 1) + j)];
  }

  const LevelData* m_level;
  vec3 m_tileSize;
  vec3 m_gridOrigin{0.f, 0.f, 0.f};
  vec2 m_cell{1.f, 1.f};
  int32_t m_radius;
  int32_t m_prefetchRadius;
  int32_t m_mode;
  int32_t m_requestedMode;
  // The mode StartAt follows in: the constructor's.
  int32_t m_startMode;
  int32_t m_askedActive = 0;
  int32_t m_askedVisual = 0;
  Name m_variant;
  bool m_noPopulate = false;
  bool m_rebuildPending = true;
  vec3 m_storedPosition{0.f, 0.f, 0.f};
  vec3 m_staticReference{0.f, 0.f, 0.f};
  int32_t m_centreX = kUnset;
  int32_t m_centreZ = kUnset;
  vec3 m_offset{0.f, 0.f, 0.f};
  uint32_t m_quadrant = 0;
  uint32_t m_appliedQuadrant = 0;
  Pair<int32_t> m_near[4];
  uint32_t m_recentres = 0;
  bool m_loggedBadFocus = false;
  bool m_usable = true;
  // In parking order: restoring goes the same way on every peer.
  Array<Parked> m_parked{kMem_Terrain};
  vec3 m_focus{0.f, 0.f, 0.f};
  Array<Entry*> m_grid{kMem_Terrain};
  HashTable<uint64_t, Entry*> m_entries{kMem_Terrain, 64};
  physics::PhysicsWorld* m_physics = nullptr;
  StreamListener* m_listener = nullptr;
  EntityPartitionAccess* m_partition = nullptr;
  ObjectScope* m_farScope = nullptr;
  Domain* m_worldStateDomain = nullptr;
  int32_t m_farX = kUnset;
  int32_t m_farZ = kUnset;
  platform::thread::Mutex m_lock{true};
};

}  // namespace terrain
