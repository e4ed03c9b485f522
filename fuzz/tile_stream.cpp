// Fuzzed level sizes, radii and focus positions (walks and jumps) into a tile
// manager over a synthetic level whose tiles have no samples. After every update
// the live tiles are those of the active square that the level has, the centre
// is where the last recentre put it, and the origin is the centre's tile.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Log.h"
#include "terrain/TileManager.h"
#include "world/level/LevelData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready =
      (Log::Get().SetThreshold(kLogCh_Tile, -1), Log::Get().SetThreshold(kLogCh_Sim, -1), true);
  (void)ready;
  if (size < 3) return 0;
  const int columns = 1 + data[0] % 8, rows = 1 + data[1] % 8;
  const int32_t radius = data[2] % 3;
  LevelData level;
  const float tile = float(4 << (data[2] >> 4 & 3));
  level.m_tileSize = {tile, tile};
  for (int x = 0; x < columns; ++x)
    for (int z = 0; z < rows; ++z) level.m_aggregateTiles.Insert(Pair<int>{x, z}, TileData());
  terrain::TileManager tiles(&level, {tile, 100.f, tile}, radius, radius ? radius + 1 : 0,
                             radius ? 1 : 0);
  tiles.StartAt({0.f, 0.f, 0.f});
  for (size_t at = 3; at + 4 <= size; at += 4) {
    int16_t x, z;
    memcpy(&x, data + at, 2);
    memcpy(&z, data + at + 2, 2);
    vec3 p{float(x) / 8.f, 0.f, float(z) / 8.f};
    if (x == -32768) p.x = NAN;
    tiles.Update(p, true);
    const int32_t cx = tiles.CentreX(), cz = tiles.CentreZ();
    uint32_t expected = 0;
    for (int32_t i = cx - radius; i <= cx + radius; ++i)
      for (int32_t j = cz - radius; j <= cz + radius; ++j)
        if (i >= 0 && i < columns && j >= 0 && j < rows) {
          if (!tiles.GetTile(i, j)) abort();
          ++expected;
        }
    if (tiles.LiveCount() != expected) abort();
    if (tiles.Mode() == 1 && !(tiles.GetPhysicsOrigin() == tiles.GetReferencePoint(cx, cz)))
      abort();
    int32_t tx, tz;
    tiles.GetTileCoord(p, &tx, &tz);
    if (std::isfinite(p.x) &&
        (std::llabs(int64_t(tx) - cx) > 1 || std::llabs(int64_t(tz) - cz) > 1) && tiles.Mode() == 1)
      abort();
  }
  return 0;
}
