#pragma once
// The game-wide words of combat: damage and armour types, buff and inventory
// slots, the order and player ability masks. The hit directions and the avatar
// orders live with the player character, which keys its stances by them; combat
// registers all eight tables. Registered by name with the enum registry so data
// and scripts can write the names.
#include <cstdint>

#include "player/Directions.h"
#include "reflect/TypeSpelling.h"

DECLARE_TYPE_SPELLING(Directions, "enum Directions");
DECLARE_TYPE_SPELLING(AvatarOrders, "enum AvatarOrders");

enum DamageTypes : int32_t {
  kDAMAGE_None = 0,
  kDAMAGE_Weak = 1,
  kDAMAGE_Normal = 2,
  kDAMAGE_Strong = 3,
  kDAMAGE_Heavy = 4,
  kDAMAGE_Massive = 5,
  kDAMAGE_Parry = 6,
  kDAMAGE_FriendlyParry = 7,
  kDAMAGE_Pyro = 8,
  kDAMAGE_Priest = 9,
  kDAMAGE_Ranged = 10,
  kDAMAGE_Blast = 11,
  kDAMAGE_Vehicle = 12,
  kDAMAGE_Explosion = 13,
  kDAMAGE_Armageddon = 14,
  kDAMAGE_Sonic = 15,
  kDAMAGE_DisableVehicle = 16,
  kDAMAGE_Breath = 17,
  kDAMAGE_Impale = 18,
  kDAMAGE_Electricity = 19,
  kDAMAGE_ElectricityHeavy = 20,
  kDAMAGE_Fire = 21,
  kDAMAGE_Fall = 22,
  kDAMAGE_Drown = 23,
  kDAMAGE_ChainsOfHell = 24,
  kDAMAGE_Frenzy = 25,
  kDAMAGE_Scorcher = 26,
};
DECLARE_TYPE_SPELLING(DamageTypes, "enum DamageTypes");
// The values are dense: one candidate list per type.
constexpr int32_t kDamageTypeCount = 27;
inline bool IsDamageType(int32_t type) { return type >= 0 && type < kDamageTypeCount; }

enum ArmorTypes : int32_t {
  kARMOR_Avatar = 0,
  kARMOR_Infantry = 1,
  kARMOR_Vehicle = 2,
  kARMOR_Building = 3,
};
DECLARE_TYPE_SPELLING(ArmorTypes, "enum ArmorTypes");

enum BuffSlots : int32_t {
  kBS_Body = 0,
  kBS_Weapon = 1,
  kBS_Head = 2,
  kBS_Ground = 3,
  kBS_Relic = 4,
};
DECLARE_TYPE_SPELLING(BuffSlots, "enum BuffSlots");

enum InventorySlots : int32_t {
  kSLOT_Invalid = -1,
  kSLOT_Melee = 0,
  kSLOT_MeleeAlt1 = 1,
  kSLOT_MeleeAlt2 = 2,
  kSLOT_MeleeAlt3 = 3,
  kSLOT_MeleeAlt4 = 4,
  kSLOT_MeleeAlt5 = 5,
  kSLOT_Ranged = 6,
  kSLOT_RangedAlt1 = 7,
  kSLOT_RangedAlt2 = 8,
  kSLOT_RangedAlt3 = 9,
  kSLOT_RangedAlt4 = 10,
  kSLOT_RangedAlt5 = 11,
  kSLOT_RangedAlt6 = 12,
  kSLOT_RangedAlt7 = 13,
  kSLOT_RangedAlt8 = 14,
  kSLOT_Relic = 15,
  kSLOT_Coop = 16,
  kSLOT_CoopAlt = 17,
  kSLOT_FastAttack = 18,
  kSLOT_PhysicalEntity1 = 19,
  kSLOT_Item0 = 20,
  kSLOT_Item1 = 21,
  kSLOT_Item2 = 22,
  kSLOT_Item3 = 23,
  kSLOT_Flag = 24,
  kSLOT_Num = 25,
};
DECLARE_TYPE_SPELLING(InventorySlots, "enum InventorySlots");

enum OrderAbilities : int32_t {
  kOA_All = -1,
  kOA_None = 0,
  kOA_FollowOrder = 1,
  kOA_MoveOrder = 4,
  kOA_ChargeOrder = 8,
  kOA_DefendOrder = 16,
  kOA_IndividualFollowOrder = 32,
  kOA_IndividualMoveOrder = 64,
  kOA_IndividualChargeOrder = 128,
  kOA_IndividualDefendOrder = 256,
  kOA_AnyIndividualOrder = 480,
  kOA_AnyOrder = 509,
  kOA_AnyFollowOrder = 33,
  kOA_AnyMoveOrder = 68,
  kOA_AnyChargeOrder = 136,
  kOA_AnyDefendOrder = 272,
  kOA_AttemptedFollowOrder = 273,
  kOA_AttemptedDefendOrder = 274,
  kOA_AttemptedMoveOrder = 275,
  kOA_AttemptedChargeOrder = 276,
  kOA_AttemptedAnyOrder = 277,
  kOA_OrderOutOfRange = 278,
};
DECLARE_TYPE_SPELLING(OrderAbilities, "enum OrderAbilities");

enum PlayerAbilities : int32_t {
  kPA_All = -1,
  kPA_None = 0,
  kPA_Movement = 1,
  kPA_Camera = 2,
  kPA_BasicControls = 3,
  kPA_PlayedAnyChant = 4,
  kPA_BrandishedRelic = 5,
  kPA_PutAwayRelic = 6,
  kPA_EnteredVehicle = 8,
  kPA_ExitedVehicle = 16,
  kPA_DeployedVehicleWeapon = 32,
  kPA_UndeployedVehicleWeapon = 64,
  kPA_FiredVehicleWeapon = 128,
  kPA_FiredVehicleSecondaryWeapon = 129,
  kPA_SetBeacon = 256,
  kPA_DrivingControls = 512,
  kPA_OpenedUnitBuildMenu = 1024,
  kPA_ClosedUnitBuildMenu = 1025,
  kPA_RequestedAnySquad = 2048,
  kPA_AttemptedAnySquad = 2049,
  kPA_CancelledAnySquad = 4096,
  kPA_MeleeAttack = 8192,
  kPA_MeleeBlock = 16384,
  kPA_Melee = 24576,
  kPA_Fly = 32768,
  kPA_Land = 65536,
  kPA_Boost = 131072,
  kPA_ZTarget = 262144,
  kPA_Nitro = 524288,
  kPA_IndividualSelection = 1048576,
  kPA_CanUseMap = 2097152,
  kPA_HandBreak = 4194305,
  kPA_ControllerDiagramClosed = 4194307,
  kPA_ControllerDiagramOpened = 4194306,
};
DECLARE_TYPE_SPELLING(PlayerAbilities, "enum PlayerAbilities");

// One registration per table, each in its row order; repeated calls change nothing.
void RegisterDirections();
void RegisterAvatarOrders();
void RegisterDamageTypes();
void RegisterArmorTypes();
void RegisterBuffSlots();
void RegisterInventorySlots();
void RegisterOrderAbilities();
void RegisterPlayerAbilities();

// The names of one table in registration order, for tools: its registry key and
// the table's name ("DamageTypes").
struct CombatEnumTable {
  const char* name;
  const std::type_info* key;
};
// The eight tables in the order the game's registrar runs them.
extern const CombatEnumTable kCombatEnumTables[8];
