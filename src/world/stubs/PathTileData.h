#pragma once
// Replaced by: terrain streaming's path-tile manager (the path tile file).
// A terrain tile's path data read as a navigation tile file ("PathTileData",
// the file of NavPathData.h), whose tiles a level registers and links at load,
// until the path tile file and its manager take the type over. Main thread.
#include <cstdint>

#include "core/String.h"
#include "core/math/Vec.h"
#include "nav/TerrainGraph.h"
#include "physics/StitchedHeightfield.h"

class LevelData;
class NavTile;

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

// The navigation tiles of every tile of the level, registered in slot order
// and linked inside one suspension of the high-level graph; none while the
// path system is disabled. The number registered.
uint32_t RegisterPathTiles(const LevelData& data, vec3 gridOrigin, vec2 tileSize);
