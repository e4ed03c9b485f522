#pragma once
// Replaced by: terrain streaming.
// The terrain's shadow tiles as one stand-in tile spanning the level: every caster
// of the frame goes to it, and the shadow pass draws it into each cascade it
// reaches. The tile's distance keys cover every distance and its per-cascade keys
// reach every cascade, so the pass selects casters by their own bounds alone.
// Render thread (the frame's lighting preparation).
#include <cstdint>

#include "core/Log.h"
#include "core/math/Box3.h"

struct ShadowCasterRecord;

struct TerrainShadowTile {
  static constexpr int64_t kNoKey = 0x7FFFFFFFFFFFFFFF;

  Box3 bounds{};
  int64_t nearKey = 0;
  int64_t farKey = kNoKey;
  int64_t cascadeKey[3] = {kNoKey, kNoKey, kNoKey};
  ShadowCasterRecord** casters = nullptr;  // in the frame's arena
  uint32_t casterCount = 0;
};

// Says once that the tiles are a stand-in.
inline void AnnounceTerrainShadowTileStandIn() {
  static bool announced = false;
  if (announced) return;
  announced = true;
  LOG_WARN(kLogCh_Render, "TerrainShadowTile: stand-in (one tile spanning the level)");
}
