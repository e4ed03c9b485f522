#pragma once
// The scene's records of a level's streamed tiles: each tile's key, box and a
// copy of its tile data record (the render thread reads its render and height
// data references), and the four tiles nearest the focus. The tile manager posts
// them on the main thread; the render thread finds them by key. Guarded by a
// lock of their own; a found record lives until the records are cleared (level
// unload).
#include <cstdint>

#include "core/Array.h"
#include "core/Pair.h"
#include "core/math/Vec.h"
#include "platform/Thread.h"
#include "world/level/TileData.h"

struct TerrainTileRenderRecord {
  int32_t x = 0;
  int32_t z = 0;
  vec3 centre{0.f, 0.f, 0.f};
  vec3 size{0.f, 0.f, 0.f};
  TileData data;
};

class TerrainTileRecords {
 public:
  TerrainTileRecords() = default;
  ~TerrainTileRecords() { Clear(); }
  TerrainTileRecords(const TerrainTileRecords&) = delete;
  TerrainTileRecords& operator=(const TerrainTileRecords&) = delete;

  // Replaces the record of the same key.
  void Add(int32_t x, int32_t z, vec3 centre, vec3 size, const TileData& data);
  // Linear, as few tiles as a level has; null for a key not posted.
  const TerrainTileRenderRecord* Find(int32_t x, int32_t z) const;
  uint32_t Count() const;
  void SetNear(const Pair<int32_t>* four);
  void GetNear(Pair<int32_t>* four) const;
  // The far scenery: the visual object data of the tile the focus stands on
  // (a resource handle, 0 for none).
  void SetFarScenery(uint32_t visualHandle);
  uint32_t FarScenery() const;
  void Clear();

 private:
  mutable platform::thread::Mutex m_lock{false};
  Array<TerrainTileRenderRecord*> m_records{kMem_Terrain};
  Pair<int32_t> m_near[4] = {{-1000, -1000}, {-1000, -1000}, {-1000, -1000}, {-1000, -1000}};
  uint32_t m_farScenery = 0;
};
