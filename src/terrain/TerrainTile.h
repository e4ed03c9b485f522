#pragma once
// One live terrain tile: a static body over a stitched heightfield of the tile's
// samples, placed in physics coordinates, answering ground height and normal for
// points over it. Made and destroyed by the tile manager as the tile enters and
// leaves its active square. Main thread.
#include <cstdint>

#include "core/math/Vec.h"
#include "physics/BulletHeaders.h"
#include "physics/StitchedHeightfield.h"
#include "resources/RsRef.h"
#include "world/level/CollisionShape.h"
#include "world/level/Heightfield.h"
#include "world/level/ObjectScope.h"
#include "world/level/TileData.h"

class NavTile;

namespace terrain {

class TileManager;

class TerrainTile {
 public:
  // `extent`: tile width, height scale, tile depth.
  TerrainTile(TileManager* manager, int32_t x, int32_t z, const TileData* data, vec3 extent);
  ~TerrainTile();
  TerrainTile(const TerrainTile&) = delete;
  TerrainTile& operator=(const TerrainTile&) = delete;

  // Builds the shape and body at the tile's reference point (world coordinates).
  // Always true: a tile whose samples are missing or do not fit stays without
  // collision, with one "Tile" line.
  bool Load(vec3 reference);
  // Gives a prebuilt shape of n + 1 points a side the heightfield's samples: a
  // sampled shape reads the tile's own heightfield where it lies, holding it;
  // others get a converted copy (into the block they own, or a block of this
  // tile's). Under a lock of its own: navigation code may ask too. False when
  // the sizes differ.
  bool EnsureShapeSamples(btStitchedHeightfieldShape* shape, const Heightfield& heightfield);
  bool UsesPrebuiltShape() const { return m_shape && !m_ownsShape; }
  // The same from samples already at hand (`name` for messages).
  bool LoadFrom(const Heightfield* heightfield, const char* name, vec3 reference);

  // World coordinates in and out; false off the tile or without collision.
  bool GetGroundHeight(vec3 position, float* height) const;
  bool GetGroundHeightAndNormal(vec3 position, float* height, vec3* normal) const;
  // The highest sample's height above the reference point; 0 without a shape.
  float GetMaxHeight() const;
  // The physical material under the point: from the tile's surface map, 2
  // without one.
  int GetSurfaceTypeAt(vec3 position) const;

  // The lights (and, once their systems exist, the static objects, effects and
  // sounds) of the tile's placed object data, named "%02ix%02i", in the Terrain
  // domain; nothing without data or when it does not load.
  void SpawnScopeObjects();
  // The tile's navigation tile becomes its record's (registered, not linked:
  // the manager links the rebuilt tiles together); null when nothing new was
  // registered or path finding is off.
  NavTile* RebuildPathTile();
  // Another record for this place (a world-state change): the collision stays,
  // the scope takes the record's placed objects.
  void SetData(const TileData* data);
  // The tile's object scope ("%03dx%03d"): its placed objects spawn when the
  // manager flushes newly live tiles.
  ObjectScope& Scope() { return m_scope; }

  int32_t X() const { return m_x; }
  int32_t Z() const { return m_z; }
  const TileData* Data() const { return m_data; }
  btStitchedHeightfieldShape* Shape() const { return m_shape; }
  btRigidBody* Body() const { return m_body; }
  bool HasCollision() const { return m_body != nullptr; }
  // Lowest and highest sample heights (world units above the reference point).
  float Lowest() const { return m_lowest; }
  float Highest() const { return m_highest; }
  int32_t SampleCount() const { return m_samplesX; }

 private:
  bool BuildShape(const Heightfield& heightfield, const char* name);
  // The lowest and highest sample heights, and (with `out`) the samples moved
  // into the signed range there (n² of them).
  void ConvertSamples(const Heightfield& heightfield, int16_t* out);

  TileManager* m_manager;
  ObjectScope m_scope;
  int32_t m_x;
  int32_t m_z;
  const TileData* m_data;
  vec3 m_extent;
  RsRef<Heightfield> m_heightfield;
  RsRef<CollisionShape> m_terrainShape;
  bool m_ownsShape = true;
  int32_t m_samplesX = 0;
  int32_t m_samplesZ = 0;
  float m_spacingX = 1.f;
  float m_spacingZ = 1.f;
  float m_lowest = 0.f;
  float m_highest = 0.f;
  // The shape reads these: the tile's samples shifted into the signed range.
  int16_t* m_samples = nullptr;
  btStitchedHeightfieldShape* m_shape = nullptr;
  btRigidBody* m_body = nullptr;
};

}  // namespace terrain
