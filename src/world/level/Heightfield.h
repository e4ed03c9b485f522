#pragma once
// A terrain tile's height samples: side x side unsigned 16-bit samples, row after
// row, sample s standing for s / 65535 of the level's height scale. The type
// ("Heightfield") keeps its place in the type order here; the terrain library's
// manager builds its objects once InstallHeightfieldResourceType has run, and
// until then a Heightfield loads empty.
#include <cstdint>

#include "world/level/LevelPlaceholders.h"

class Heightfield {
 public:
  uint16_t* samples = nullptr;
  uint16_t side = 0;
  // The samples live in a block of the heightfield pool.
  bool pooled = false;
};
