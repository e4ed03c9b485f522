#pragma once
// The collision test on two 32-bit filter words: layer or query in bits 0-4,
// object id 5-9, ignored id 10-14, team collision mode 15-16, team 17-20, group
// 21-31. The layer table and the team relation table are fixed at build time.
// Pure functions: any thread.
#include <cstdint>

namespace physics {

inline constexpr uint32_t kFilterLayerMask = 0x1fu;
// The bits a region's word keeps: query layer, team mode and team.
inline constexpr uint32_t kRegionFilterMask = 0x1fu | (0x3u << 15) | (0xfu << 17);

inline uint32_t FilterLayer(uint32_t word) { return word & 0x1fu; }
inline uint32_t FilterObjectId(uint32_t word) { return (word >> 5) & 0x1fu; }
inline uint32_t FilterIgnoredId(uint32_t word) { return (word >> 10) & 0x1fu; }
inline uint32_t FilterTeamMode(uint32_t word) { return (word >> 15) & 0x3u; }
inline uint32_t FilterTeam(uint32_t word) { return (word >> 17) & 0xfu; }
inline uint32_t FilterGroup(uint32_t word) { return word >> 21; }
inline uint32_t MakeRegionFilter(uint32_t queryLayer, uint32_t teamMode, uint32_t team) {
  return (queryLayer & 0x1fu) | ((teamMode & 0x3u) << 15) | ((team & 0xfu) << 17);
}

// Bit M of row L: layer L and layer M may touch.
uint32_t CollisionLayerRow(uint32_t layer);
// 1 allied, 2 opposed, 0 neither; 0 for a team outside 0-12.
int32_t TeamRelationOf(uint32_t first, uint32_t second);
// Whether the object of word `a` and the object or query of word `b` meet. The
// order matters only for the team relation.
bool CheckCollisionFilter(uint32_t a, uint32_t b);

}  // namespace physics
