// The combat library's start-up list and the static initialiser that runs it.
#include "combat/CombatStartup.h"

#include "combat/CoDamageable.h"
#include "combat/CoProjectile.h"
#include "combat/CoWeapon.h"
#include "combat/CombatEnums.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "combat/DamageScript.h"
#include "combat/FadeOut.h"
#include "combat/GibData.h"
#include "combat/Impalement.h"
#include "core/Startup.h"
#include "gameplay/inventory/CoInventory.h"
#include "player/PlayerStartup.h"

namespace {

// Captureless lambdas fit into a constant table, so the list needs no code to run before it can be
// used. The player step stands ahead of the combat registrations.
constexpr StartupStep kCombatSteps[] = {
    {"player globals", [] { InitPlayerGlobals(); }},
    {"combat classes", [] { RegisterCombatClasses(); }},
    {"damage response states", [] { RegisterDamageResponseStates(); }},
    {"fade classes", [] { RegisterFadeClasses(); }},
    {"impalement classes", [] { RegisterImpalementClasses(); }},
    {"damage response table type", [] { RegisterDamageResponseTableType(); }},
    {"gib data type", [] { RegisterGibDataType(); }},
    {"combat enumerations", [] { RegisterCombatEnumerations(); }},
    {"inventory classes", [] { RegisterInventoryClasses(); }},
    {"weapon classes", [] { RegisterWeaponClasses(); }},
    {"projectile classes", [] { RegisterProjectileClasses(); }},
    {"weapon enumerations",
     [] {
       RegisterTrajectoryAffinity();
       RegisterRangedWeaponMode();
     }},
    {"weapon script functions", [] { BindWeaponScriptFunctions(); }},
    {"damage script functions", [] { BindDamageScriptFunctions(); }},
};
// constinit has the compiler reject a list that needs run-time construction. Another file's static
// initialiser may therefore call InitCombatGlobals before this file's own initialisers have run.
constinit StartupList g_combatList(kCombatSteps);

}  // namespace

void InitCombatGlobals() { g_combatList.Run(); }

namespace {
// The comma expression runs the start-up for its effect and stores 0. An explicit call may come
// before or after it, since the list runs once.
const int g_combatStartup = (InitCombatGlobals(), 0);
}  // namespace
