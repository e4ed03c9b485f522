/*
 * Decides whether two packed filter words may collide, and registers the names of the layers and
 * queries. A shared nonzero group settles the matter by object ids alone; otherwise the layer
 * table must allow the pair, and then the team rule. The layer table is expanded at compile time
 * from short lists and is symmetric, whereas team relations depend on which word comes first. That
 * is why there is a second check that accepts either order.
 */
#include "physics/CollisionFilter.h"

#include <array>
#include <iterator>

#include "reflect/EnumRegistry.h"

namespace physics {
namespace {

// Each value is a bit position in a 32-bit table row, so it must stay below 32. Number 15 has no
// name here, and its row accepts only layer 0.
enum : uint32_t {
  kAll = 0,
  kCharacter = 1,
  kLargeCharacter = 2,
  kExtraCharacterPhantoms = 3,
  kRover = 4,
  kVehicle = 5,
  kRagdoll = 6,
  kAI = 7,
  kBattleGroupBounds = 8,
  kFixed = 9,
  kFixedPhysicalOnly = 10,
  kDressing = 11,
  kDebris = 12,
  kFastDebris = 13,
  kInteractible = 14,
  kBuilding = 16,
  kSmallObstacle = 17,
  kBreakable = 18,
  kCameraOnly = 19,
  kExtraCharacterDamageables = 20,
  kQStatic = 21,
  kQStaticCamera = 22,
  kQCharacter = 23,
  kQAllMoving = 24,
  kQInteractible = 25,
  kQAI = 26,
  kQDamageable = 27,
  kQObstruction = 28,
  kQForCharacter = 29,
  kLayer30 = 30,
  kQAll = 31,
};

// BuildTable reads exactly count elements and does not look for a terminating zero, so a layer
// added to a list is ignored until count is raised too.
struct Entry {
  uint32_t layer;
  std::array<uint32_t, 14> set;  // zero-terminated past the first
  uint32_t count;
};

constexpr uint32_t Bit(uint32_t layer) { return 1u << layer; }

// clang-format off
constexpr Entry kEntries[] = {
    {kCharacter, {kCharacter, kVehicle, kFixed, kFixedPhysicalOnly, kDressing, kBuilding, kSmallObstacle, kBreakable}, 8},
    {kLargeCharacter, {kLargeCharacter, kVehicle, kFixed, kFixedPhysicalOnly, kDressing, kBuilding, kSmallObstacle, kBreakable}, 8},
    {kExtraCharacterPhantoms, {kCharacter, kVehicle}, 2},
    {kBattleGroupBounds, {kBattleGroupBounds}, 1},
    {kVehicle, {kVehicle, kRagdoll, kFixed, kFixedPhysicalOnly, kDressing, kBuilding, kBreakable}, 7},
    {kRagdoll, {kFixed, kFixedPhysicalOnly, kDressing, kBuilding, kSmallObstacle, kBreakable}, 6},
    {kAI, {kFixed, kFixedPhysicalOnly, kBuilding}, 3},
    {kFixed, {kDressing, kDebris, kFastDebris, kBreakable}, 4},
    {kBuilding, {kDressing, kDebris, kFastDebris, kSmallObstacle, kBreakable}, 5},
    {kFixedPhysicalOnly, {kDressing, kDebris, kSmallObstacle}, 3},
    {kDebris, {kFixed, kFixedPhysicalOnly, kDressing, kDebris, kBuilding, kSmallObstacle, kBreakable}, 7},
    {kFastDebris, {kFixed, kDressing, kBuilding, kSmallObstacle, kBreakable}, 5},
    {kInteractible, {kFixed, kFixedPhysicalOnly, kDressing, kBuilding, kSmallObstacle, kBreakable}, 6},
    {kQStatic, {kFixed, kFixedPhysicalOnly, kBuilding}, 3},
    {kQStaticCamera, {kFixed, kBuilding, kCameraOnly}, 3},
    {kQCharacter, {kCharacter, kLargeCharacter, kExtraCharacterPhantoms, kVehicle, kRagdoll}, 5},
    {kQAllMoving, {kCharacter, kLargeCharacter, kExtraCharacterPhantoms, kVehicle, kRagdoll, kDressing, kDebris, kSmallObstacle, kBreakable}, 9},
    {kQInteractible, {kCharacter, kLargeCharacter, kExtraCharacterPhantoms, kVehicle, kRagdoll, kInteractible, kBuilding}, 7},
    {kQAI, {kRover, kAI}, 2},
    {kQForCharacter, {kFixed, kFixedPhysicalOnly, kDressing, kBuilding, kSmallObstacle, kBreakable}, 6},
    {kQDamageable, {kCharacter, kLargeCharacter, kExtraCharacterPhantoms, kVehicle, kRagdoll, kBuilding, kBreakable, kExtraCharacterDamageables}, 8},
    {kQObstruction, {kCharacter, kLargeCharacter, kExtraCharacterPhantoms, kVehicle, kRagdoll, kFixed, kFixedPhysicalOnly, kBuilding, kBreakable, kExtraCharacterDamageables}, 10},
    {kLayer30, {kBreakable}, 1},
    {kQAll, {kCharacter, kLargeCharacter, kExtraCharacterPhantoms, kVehicle, kRagdoll, kFixed, kFixedPhysicalOnly, kDressing, kDebris, kInteractible, kBuilding, kSmallObstacle, kBreakable}, 13},
};

// Row is the first team, column the second: 1 allied, 2 opposed, 0 neither. Only the diagonal
// holds 1, and the table is not symmetric: [5][4] is 2 while [4][5] is 0.
constexpr int32_t kTeamRelation[13][13] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 2, 1, 2, 0, 0, 0, 0, 2, 0, 2, 0, 2},
    {2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},
    {0, 2, 2, 2, 0, 2, 2, 2, 1, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
    {0, 2, 2, 2, 0, 2, 2, 2, 2, 2, 1, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
    {0, 2, 2, 2, 0, 2, 2, 2, 2, 2, 2, 2, 1},
};
// clang-format on

constexpr std::array<uint32_t, 32> BuildTable() {
  std::array<uint32_t, 32> rows{};
  rows[0] = 0xffffffffu;
  // Layer 0 meets everything, so every other row starts with its bit, matching the full row 0.
  for (uint32_t l = 1; l < 32; ++l) rows[l] = Bit(0);
  for (const Entry& e : kEntries)
    for (uint32_t i = 0; i < e.count; ++i) {
      // Setting both directions means a pair needs listing only once. The character's list names
      // kFixed, so row 1 gets bit 9 and row 9 gets bit 1, though the list of kFixed does not name
      // the character.
      rows[e.layer] |= Bit(e.set[i]);
      rows[e.set[i]] |= Bit(e.layer);
    }
  return rows;
}

constexpr std::array<uint32_t, 32> kLayerTable = BuildTable();

// What each pair of team modes asks: 0 always, 1 allied, 2 opposed, 3 same team,
// 4 never.
constexpr uint8_t kModeRule[4][4] = {
    {0, 1, 2, 3},
    {1, 1, 4, 3},
    {2, 4, 2, 4},
    {3, 3, 4, 3},
};

}  // namespace

// Only the low five bits count: 33 gives row 1.
uint32_t CollisionLayerRow(uint32_t layer) { return kLayerTable[layer & 31u]; }

int32_t TeamRelationOf(uint32_t first, uint32_t second) {
  // Four bits can hold 13 to 15, which have no record.
  if (first > 12 || second > 12) return 0;
  return kTeamRelation[first][second];
}

namespace {

// The mode table is symmetric, so only the relation lookups in cases 1 and 2 depend on the order
// of a and b. Cases 1 and 3 differ for teams 13 to 15: equal teams pass case 3, but their relation
// is 0, so they fail case 1.
bool TeamRule(uint32_t a, uint32_t b) {
  switch (kModeRule[FilterTeamMode(a)][FilterTeamMode(b)]) {
    case 0:
      return true;
    case 1:
      return TeamRelationOf(FilterTeam(a), FilterTeam(b)) == 1;
    case 2:
      return TeamRelationOf(FilterTeam(a), FilterTeam(b)) == 2;
    case 3:
      return FilterTeam(a) == FilterTeam(b);
    default:
      return false;
  }
}

}  // namespace

bool CheckCollisionFilter(uint32_t a, uint32_t b) {
  const uint32_t group = FilterGroup(a);
  // Layers and teams are skipped within a group. Either side can refuse by ignoring the other's
  // id; two words with object id 0 and ignored id 0 therefore refuse each other.
  if (group != 0 && group == FilterGroup(b))
    return FilterObjectId(a) != FilterIgnoredId(b) && FilterObjectId(b) != FilterIgnoredId(a);
  // One direction is enough, since BuildTable sets both bits of a pair.
  if (!(kLayerTable[FilterLayer(a)] & Bit(FilterLayer(b)))) return false;
  return TeamRule(a, b);
}

bool CheckCollisionFilterEitherOrder(uint32_t a, uint32_t b) {
  const uint32_t group = FilterGroup(a);
  if (group != 0 && group == FilterGroup(b))
    return FilterObjectId(a) != FilterIgnoredId(b) && FilterObjectId(b) != FilterIgnoredId(a);
  if (!(kLayerTable[FilterLayer(a)] & Bit(FilterLayer(b)))) return false;
  // Only the team rule can change with the order. If opposed teams are asked for, teams 4 and 5
  // fail as (4, 5) but pass as (5, 4), so this accepts them whichever comes first.
  return TeamRule(a, b) || TeamRule(b, a);
}

}  // namespace physics

namespace {

// Holds the value as a plain int so that layers and queries can share the type;
// RegisterCollisionEnums casts it back.
struct NamedValue {
  const char* name;
  int value;
};

// The registered text is the enumerator's own spelling, so renaming an enumerator also changes the
// name that the registry knows.
#define COLLISION_NAME(name) \
  { #name, name }
// kLAYER_ExtraCharacterDamageables comes fifth: data written before it existed
// lists it there.
constexpr NamedValue kLayerNames[] = {
    COLLISION_NAME(kLAYER_All),
    COLLISION_NAME(kLAYER_Character),
    COLLISION_NAME(kLAYER_LargeCharacter),
    COLLISION_NAME(kLAYER_ExtraCharacterPhantoms),
    COLLISION_NAME(kLAYER_ExtraCharacterDamageables),
    COLLISION_NAME(kLAYER_Rover),
    COLLISION_NAME(kLAYER_Vehicle),
    COLLISION_NAME(kLAYER_Ragdoll),
    COLLISION_NAME(kLAYER_AI),
    COLLISION_NAME(kLAYER_BattleGroupBounds),
    COLLISION_NAME(kLAYER_Fixed),
    COLLISION_NAME(kLAYER_FixedPhysicalOnly),
    COLLISION_NAME(kLAYER_Dressing),
    COLLISION_NAME(kLAYER_Debris),
    COLLISION_NAME(kLAYER_FastDebris),
    COLLISION_NAME(kLAYER_Interactible),
    COLLISION_NAME(kLAYER_Ghost),
    COLLISION_NAME(kLAYER_Building),
    COLLISION_NAME(kLAYER_SmallObstacle),
    COLLISION_NAME(kLAYER_Breakable),
    COLLISION_NAME(kLAYER_CameraOnly),
};
constexpr NamedValue kQueryNames[] = {
    COLLISION_NAME(kQUERY_Static),       COLLISION_NAME(kQUERY_StaticCamera),
    COLLISION_NAME(kQUERY_Character),    COLLISION_NAME(kQUERY_AllMoving),
    COLLISION_NAME(kQUERY_Interactible), COLLISION_NAME(kQUERY_AI),
    COLLISION_NAME(kQUERY_Damageable),   COLLISION_NAME(kQUERY_Obstruction),
    COLLISION_NAME(kQUERY_ForCharacter), COLLISION_NAME(kQUERY_All),
};
#undef COLLISION_NAME

// A bare array of pointers for callers that want names only. An index here is a position in
// kLayerNames, not a layer's number.
constexpr const char* kLayerNameList[] = {
    kLayerNames[0].name,  kLayerNames[1].name,  kLayerNames[2].name,  kLayerNames[3].name,
    kLayerNames[4].name,  kLayerNames[5].name,  kLayerNames[6].name,  kLayerNames[7].name,
    kLayerNames[8].name,  kLayerNames[9].name,  kLayerNames[10].name, kLayerNames[11].name,
    kLayerNames[12].name, kLayerNames[13].name, kLayerNames[14].name, kLayerNames[15].name,
    kLayerNames[16].name, kLayerNames[17].name, kLayerNames[18].name, kLayerNames[19].name,
    kLayerNames[20].name,
};
// Catches a missing or extra entry, but not one out of order.
static_assert(std::size(kLayerNameList) == std::size(kLayerNames), "one name a layer");

}  // namespace

void RegisterCollisionEnums() {
  // The cast restores the enum type, which tells the registry which enum the name belongs to.
  for (const NamedValue& n : kLayerNames) EnumRegistry::Register(n.name, CollisionLayer(n.value));
  for (const NamedValue& n : kQueryNames) EnumRegistry::Register(n.name, CollisionQuery(n.value));
}

const char* const* CollisionLayerNames(int* count) {
  *count = int(std::size(kLayerNameList));
  // The array is static, so the pointer stays valid and must not be freed.
  return kLayerNameList;
}
