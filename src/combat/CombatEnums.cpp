/*
 * Hands the enumerators of eight combat enumerations to the enum registry as pairs of name and
 * value, so that code using the registry can work with them by name. One function per enumeration
 * does the registering through a shared macro, and RegisterCombatEnumerations runs the eight in
 * turn at start-up. A separate constant table pairs the name of each enumeration with its registry
 * key. The functions keep no state here; what they produce lives in the registry.
 */
#include "combat/CombatEnums.h"

#include "combat/CombatStartup.h"
#include "reflect/EnumRegistry.h"

// The # operator takes the argument's spelling before expansion, so COMBAT_ENUM(kDIRECTION_Left)
// becomes EnumRegistry::Register("kDIRECTION_Left", kDIRECTION_Left). Name and value therefore
// cannot drift apart, but renaming an enumerator also changes the registered string, and with it
// any data that refers to the old one. The enumeration itself is not named in the call; only the
// type of the second argument tells it.
#define COMBAT_ENUM(name) EnumRegistry::Register(#name, name)

void RegisterDirections() {
  COMBAT_ENUM(kDIRECTION_Forward);
  COMBAT_ENUM(kDIRECTION_Backward);
  COMBAT_ENUM(kDIRECTION_Left);
  COMBAT_ENUM(kDIRECTION_Right);
  COMBAT_ENUM(kDIRECTION_None);
}

void RegisterAvatarOrders() {
  COMBAT_ENUM(kORDER_Follow);
  COMBAT_ENUM(kORDER_Move);
  COMBAT_ENUM(kORDER_Defend);
  COMBAT_ENUM(kORDER_Charge);
}

// The lists are kept by hand: an enumerator added to the enumeration without a line here still
// compiles, but its name is not registered by this code.
void RegisterDamageTypes() {
  COMBAT_ENUM(kDAMAGE_None);
  COMBAT_ENUM(kDAMAGE_Weak);
  // A weapon's melee damage type starts as this value, its ranged damage type as kDAMAGE_Ranged.
  COMBAT_ENUM(kDAMAGE_Normal);
  COMBAT_ENUM(kDAMAGE_Strong);
  COMBAT_ENUM(kDAMAGE_Heavy);
  COMBAT_ENUM(kDAMAGE_Massive);
  COMBAT_ENUM(kDAMAGE_Parry);
  COMBAT_ENUM(kDAMAGE_FriendlyParry);
  COMBAT_ENUM(kDAMAGE_Pyro);
  COMBAT_ENUM(kDAMAGE_Priest);
  COMBAT_ENUM(kDAMAGE_Ranged);
  COMBAT_ENUM(kDAMAGE_Blast);
  COMBAT_ENUM(kDAMAGE_Vehicle);
  COMBAT_ENUM(kDAMAGE_Explosion);
  COMBAT_ENUM(kDAMAGE_Armageddon);
  COMBAT_ENUM(kDAMAGE_Sonic);
  COMBAT_ENUM(kDAMAGE_DisableVehicle);
  COMBAT_ENUM(kDAMAGE_Breath);
  COMBAT_ENUM(kDAMAGE_Impale);
  COMBAT_ENUM(kDAMAGE_Electricity);
  COMBAT_ENUM(kDAMAGE_ElectricityHeavy);
  COMBAT_ENUM(kDAMAGE_Fire);
  COMBAT_ENUM(kDAMAGE_Fall);
  COMBAT_ENUM(kDAMAGE_Drown);
  COMBAT_ENUM(kDAMAGE_ChainsOfHell);
  COMBAT_ENUM(kDAMAGE_Frenzy);
  COMBAT_ENUM(kDAMAGE_Scorcher);
}

void RegisterArmorTypes() {
  COMBAT_ENUM(kARMOR_Avatar);
  COMBAT_ENUM(kARMOR_Infantry);
  COMBAT_ENUM(kARMOR_Vehicle);
  COMBAT_ENUM(kARMOR_Building);
}

void RegisterBuffSlots() {
  COMBAT_ENUM(kBS_Body);
  COMBAT_ENUM(kBS_Weapon);
  COMBAT_ENUM(kBS_Head);
  COMBAT_ENUM(kBS_Ground);
  COMBAT_ENUM(kBS_Relic);
}

// kSLOT_Relic is registered after kSLOT_Flag although its value is 15.
void RegisterInventorySlots() {
  COMBAT_ENUM(kSLOT_Melee);
  COMBAT_ENUM(kSLOT_MeleeAlt1);
  COMBAT_ENUM(kSLOT_MeleeAlt2);
  COMBAT_ENUM(kSLOT_MeleeAlt3);
  COMBAT_ENUM(kSLOT_MeleeAlt4);
  COMBAT_ENUM(kSLOT_MeleeAlt5);
  COMBAT_ENUM(kSLOT_Ranged);
  COMBAT_ENUM(kSLOT_RangedAlt1);
  COMBAT_ENUM(kSLOT_RangedAlt2);
  COMBAT_ENUM(kSLOT_RangedAlt3);
  COMBAT_ENUM(kSLOT_RangedAlt4);
  COMBAT_ENUM(kSLOT_RangedAlt5);
  COMBAT_ENUM(kSLOT_RangedAlt6);
  COMBAT_ENUM(kSLOT_RangedAlt7);
  COMBAT_ENUM(kSLOT_RangedAlt8);
  COMBAT_ENUM(kSLOT_Coop);
  COMBAT_ENUM(kSLOT_CoopAlt);
  COMBAT_ENUM(kSLOT_FastAttack);
  COMBAT_ENUM(kSLOT_PhysicalEntity1);
  COMBAT_ENUM(kSLOT_Item0);
  COMBAT_ENUM(kSLOT_Item1);
  COMBAT_ENUM(kSLOT_Item2);
  COMBAT_ENUM(kSLOT_Item3);
  COMBAT_ENUM(kSLOT_Flag);
  COMBAT_ENUM(kSLOT_Relic);
  // The count and the invalid marker are registered like the real slots, so code that walks the
  // registered names meets them too.
  COMBAT_ENUM(kSLOT_Num);
  COMBAT_ENUM(kSLOT_Invalid);
}

void RegisterOrderAbilities() {
  COMBAT_ENUM(kOA_All);
  COMBAT_ENUM(kOA_None);
  COMBAT_ENUM(kOA_FollowOrder);
  COMBAT_ENUM(kOA_MoveOrder);
  COMBAT_ENUM(kOA_ChargeOrder);
  COMBAT_ENUM(kOA_DefendOrder);
  COMBAT_ENUM(kOA_IndividualFollowOrder);
  COMBAT_ENUM(kOA_IndividualMoveOrder);
  COMBAT_ENUM(kOA_IndividualChargeOrder);
  COMBAT_ENUM(kOA_IndividualDefendOrder);
  COMBAT_ENUM(kOA_AnyIndividualOrder);
  COMBAT_ENUM(kOA_AnyOrder);
  COMBAT_ENUM(kOA_AnyFollowOrder);
  COMBAT_ENUM(kOA_AnyMoveOrder);
  COMBAT_ENUM(kOA_AnyChargeOrder);
  COMBAT_ENUM(kOA_AnyDefendOrder);
  COMBAT_ENUM(kOA_AttemptedFollowOrder);
  COMBAT_ENUM(kOA_AttemptedDefendOrder);
  COMBAT_ENUM(kOA_AttemptedMoveOrder);
  COMBAT_ENUM(kOA_AttemptedChargeOrder);
  COMBAT_ENUM(kOA_AttemptedAnyOrder);
  COMBAT_ENUM(kOA_OrderOutOfRange);
}

void RegisterPlayerAbilities() {
  COMBAT_ENUM(kPA_All);
  COMBAT_ENUM(kPA_None);
  COMBAT_ENUM(kPA_Movement);
  COMBAT_ENUM(kPA_Camera);
  COMBAT_ENUM(kPA_BasicControls);
  COMBAT_ENUM(kPA_PlayedAnyChant);
  COMBAT_ENUM(kPA_BrandishedRelic);
  COMBAT_ENUM(kPA_PutAwayRelic);
  COMBAT_ENUM(kPA_EnteredVehicle);
  COMBAT_ENUM(kPA_ExitedVehicle);
  COMBAT_ENUM(kPA_DeployedVehicleWeapon);
  COMBAT_ENUM(kPA_UndeployedVehicleWeapon);
  COMBAT_ENUM(kPA_FiredVehicleWeapon);
  COMBAT_ENUM(kPA_FiredVehicleSecondaryWeapon);
  COMBAT_ENUM(kPA_SetBeacon);
  COMBAT_ENUM(kPA_DrivingControls);
  COMBAT_ENUM(kPA_OpenedUnitBuildMenu);
  COMBAT_ENUM(kPA_ClosedUnitBuildMenu);
  COMBAT_ENUM(kPA_RequestedAnySquad);
  COMBAT_ENUM(kPA_AttemptedAnySquad);
  COMBAT_ENUM(kPA_CancelledAnySquad);
  COMBAT_ENUM(kPA_MeleeAttack);
  COMBAT_ENUM(kPA_MeleeBlock);
  COMBAT_ENUM(kPA_Melee);
  COMBAT_ENUM(kPA_Fly);
  COMBAT_ENUM(kPA_Land);
  COMBAT_ENUM(kPA_Boost);
  COMBAT_ENUM(kPA_ZTarget);
  COMBAT_ENUM(kPA_Nitro);
  COMBAT_ENUM(kPA_IndividualSelection);
  COMBAT_ENUM(kPA_CanUseMap);
  COMBAT_ENUM(kPA_HandBreak);
  COMBAT_ENUM(kPA_ControllerDiagramClosed);
  COMBAT_ENUM(kPA_ControllerDiagramOpened);
}
#undef COMBAT_ENUM

// The string and the type in a row are matched by hand, and the compiler does not check one
// against the other. The size is fixed at 8: a ninth row fails to compile until it is raised,
// while a removed row would leave a zeroed entry at the end.
const CombatEnumTable kCombatEnumTables[8] = {
    {"Directions", EnumRegistry::KeyOf<Directions>()},
    {"AvatarOrders", EnumRegistry::KeyOf<AvatarOrders>()},
    {"DamageTypes", EnumRegistry::KeyOf<DamageTypes>()},
    {"ArmorTypes", EnumRegistry::KeyOf<ArmorTypes>()},
    {"BuffSlots", EnumRegistry::KeyOf<BuffSlots>()},
    {"InventorySlots", EnumRegistry::KeyOf<InventorySlots>()},
    {"PlayerAbilities", EnumRegistry::KeyOf<PlayerAbilities>()},
    {"OrderAbilities", EnumRegistry::KeyOf<OrderAbilities>()},
};

// A new enumeration needs its own function, a call here and a row in kCombatEnumTables; with the
// row alone, its key would be listed but no names registered from here. No flag records that this
// has run, so a second call passes every name to the registry again.
void RegisterCombatEnumerations() {
  RegisterDirections();
  RegisterAvatarOrders();
  RegisterDamageTypes();
  RegisterArmorTypes();
  RegisterBuffSlots();
  RegisterInventorySlots();
  RegisterPlayerAbilities();
  RegisterOrderAbilities();
}
