#pragma once
// The collision test on two 32-bit filter words: layer or query in bits 0-4,
// object id 5-9, ignored id 10-14, team collision mode 15-16, team 17-20, group
// 21-31. The layer table and the team relation table are fixed at build time.
// Pure functions: any thread.
#include <cstdint>
#include "reflect/TypeSpelling.h"

// What kind of thing a collision object is: the layer of its filter word.
enum CollisionLayer : int {
  kLAYER_All = 0,
  kLAYER_Character = 1,
  kLAYER_LargeCharacter = 2,
  kLAYER_ExtraCharacterPhantoms = 3,
  kLAYER_Rover = 4,
  kLAYER_Vehicle = 5,
  kLAYER_Ragdoll = 6,
  kLAYER_AI = 7,
  kLAYER_BattleGroupBounds = 8,
  kLAYER_Fixed = 9,
  kLAYER_FixedPhysicalOnly = 10,
  kLAYER_Dressing = 11,
  kLAYER_Debris = 12,
  kLAYER_FastDebris = 13,
  kLAYER_Interactible = 14,
  kLAYER_Ghost = 15,
  kLAYER_Building = 16,
  kLAYER_SmallObstacle = 17,
  kLAYER_Breakable = 18,
  kLAYER_CameraOnly = 19,
  kLAYER_ExtraCharacterDamageables = 20,
};

DECLARE_TYPE_SPELLING(CollisionLayer, "enum CollisionLayer");

// What a query looks for: the layer of a query's filter word.
enum CollisionQuery : int {
  kQUERY_Static = 21,
  kQUERY_StaticCamera = 22,
  kQUERY_Character = 23,
  kQUERY_AllMoving = 24,
  kQUERY_Interactible = 25,
  kQUERY_AI = 26,
  kQUERY_Damageable = 27,
  kQUERY_Obstruction = 28,
  kQUERY_ForCharacter = 29,
  kQUERY_All = 31,
};
DECLARE_TYPE_SPELLING(CollisionQuery, "enum CollisionQuery");

// Registers the kLAYER_ and kQUERY_ names with the enumeration registry, so that
// data and scripts can name them. Start-up, main thread.
void RegisterCollisionEnums();
// The layer names in registration order (kLAYER_ExtraCharacterDamageables fifth).
const char* const* CollisionLayerNames(int* count);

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
// Whether either order meets: the group and layer rules are symmetric, so only
// the team rule is asked both ways.
bool CheckCollisionFilterEitherOrder(uint32_t a, uint32_t b);

}  // namespace physics
