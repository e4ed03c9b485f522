#pragma once
// A terrain tile's path tile ("PathTileData"): its coordinates and id, the
// references its path graph is built from, and the graph itself (the navigation
// tile), read from the path tile file and owned from load to deletion. With it,
// the reflected descriptions of path tiles, TileDataLite and PathInput.
#include <cstdint>

#include "core/Array.h"
#include "core/Pair.h"
#include "core/math/Vec.h"
#include "gfx/TextureMungeParams.h"
#include "nav/PathTileFile.h"
#include "nav/TerrainGraph.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "world/level/CollisionShape.h"
#include "world/level/Heightfield.h"
#include "world/level/ObjectData.h"
#include "world/level/TileData.h"

class LevelData;
class NavTile;

class PathTileData {
  REFLECT_DECLARE_STRUCT(PathTileData)

 public:
  PathTileData() = default;
  ~PathTileData();
  PathTileData(const PathTileData&) = delete;
  PathTileData& operator=(const PathTileData&) = delete;

  // The graph as a navigation tile; null for another kind of graph or none.
  NavTile* GetNavTile() const;
  // Copies the heightfield's samples for the navigation tile, heights being
  // samples times `heightScale`; false without a heightfield that loads.
  bool TakeHeightfield(float heightScale);

  Pair<int> m_tileCoord{int32_t(0x80000000u), int32_t(0x80000000u)};
  PathTileGraph* m_graph = nullptr;
  uint32_t m_uniqueId = 0;
  bool m_interior = false;
  float m_values[3] = {-1.f, -1.f, -1.f};
  uint32_t m_dimensions[2] = {0, 0};
  RsRef<CollisionShape> m_terrainShape;
  RsRef<Heightfield> m_heightfield;
  RsRef<TileData> m_centerTile;
  RsRef<ObjectData> m_globalObjects;
  RsRef<TileData> m_nTile, m_neTile, m_nwTile, m_eTile, m_wTile, m_sTile, m_seTile, m_swTile;

 private:
  Array<uint16_t> m_samples{kMem_Terrain};
  NavHeightfield m_navHeightfield;
};

struct TileDataLite {
  REFLECT_DECLARE_STRUCT(TileDataLite)

 public:
  RsRef<CollisionShape> m_terrainShape;
  RsRef<Heightfield> m_heightfield;
  RsRef<Texture> m_paintedPathValidity;
};
DECLARE_CLASS_SPELLING(TileDataLite, "struct TileDataLite");

struct PathInput {
  REFLECT_DECLARE_STRUCT(PathInput)

 public:
  bool m_interiorTile = false;
  vec3 m_scale{0.f, 0.f, 0.f};
  Pair<int> m_tileCoord{0, 0};
  float m_waterPlaneHeight = 0.f;
  RsRef<ObjectData> m_pathObjects;
  TileDataLite m_centerTile;
  TileDataLite m_nTile, m_neTile, m_nwTile, m_eTile, m_wTile, m_sTile, m_seTile, m_swTile;
};
DECLARE_CLASS_SPELLING(PathInput, "struct PathInput");

// Makes the graph of a path tile from its header once the header has read;
// null, with the reader's line, refuses the file.
using PathTileGraphFactory = PathTileGraph* (*)(PathDataReader& in, const PathTileHeader& header,
                                                const char* ownName);

class PathTileManager : public RsManager {
 public:
  static PathTileManager& Get();

  // The file read into a new object, or null (one "Rsrc" line naming the file)
  // when a tag, a field or the graph does not hold: nothing of it is kept.
  static PathTileData* Read(const uint8_t* bytes, size_t size, const char* name);
  // The file of `data`; false when its graph is missing or does not write.
  static bool Write(const PathTileData& data, Array<uint8_t>& out);
  // Null: navigation tiles. Tests record what the graph is asked.
  static void SetGraphFactory(PathTileGraphFactory factory);

  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;

 private:
  PathTileManager() = default;
};

// Hands the "PathTileData" type over to the manager (once; start-up).
Rs_Descriptor* InstallPathTileResourceType();

// The navigation tiles of every tile of the level, registered in slot order
// and linked inside one suspension of the high-level graph; none while the
// path system is disabled. The number registered.
uint32_t RegisterLevelPathTiles(const LevelData& data, vec3 gridOrigin, vec2 tileSize);
// Tile (c, r) takes `after`'s navigation tile in place of the one its slot
// holds (none where `after` has none), registered and not yet linked; null when
// nothing new was registered or the path system is disabled.
NavTile* ReplaceTilePathTile(const LevelData& data, int32_t c, int32_t r, const TileData* after);
// Each registered tile joined to its neighbours, in list order.
void LinkPathTiles(const Array<NavTile*>& tiles);
// Every tile of the level whose path tile differs between the two world states
// takes the new state's navigation tile in place of the old one's (none where
// the new state has none), linked to its neighbours inside one suspension of the
// high-level graph. How many tiles changed.
uint32_t SwitchLevelPathTiles(const LevelData& data, const Name& from, const Name& to);
