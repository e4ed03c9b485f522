// The combo library's start-up list and the static initialiser that runs it.
#include "player/combo/ComboStartup.h"

#include "combat/CombatStartup.h"
#include "core/Startup.h"
#include "player/PlayerStartup.h"
#include "player/combo/ComboData.h"
#include "player/combo/WeaponMeleeAdapter.h"

namespace {

constexpr StartupStep kComboSteps[] = {
    {"player globals", [] { InitPlayerGlobals(); }},
    {"combat globals", [] { InitCombatGlobals(); }},
    {"combo types", [] { RegisterComboTypes(); }},
    {"melee weapon finder", [] { SetMeleeWeaponFinder(&FindWeaponMelee); }},
};
constinit StartupList g_comboList(kComboSteps);

}  // namespace

void InitComboGlobals() { g_comboList.Run(); }

namespace {
const int g_comboStartup = (InitComboGlobals(), 0);
}  // namespace
