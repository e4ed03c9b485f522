// The player controller library's start-up list and the static initialiser that runs it.
#include "player/control/PlayerControlStartup.h"

#include "combat/CombatStartup.h"
#include "core/Startup.h"
#include "player/combo/ComboStartup.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "player/control/PlayerScriptFunctions.h"

namespace {

// Builds the ordered list of start-up steps and runs it during static initialisation, with the
// combat and combo globals ahead of the player classes and script functions.
constexpr StartupStep kPlayerControlSteps[] = {
    {"combat globals", [] { InitCombatGlobals(); }},
    {"combo globals", [] { InitComboGlobals(); }},
    {"player controller classes",
     [] {
       RegisterTrelPlayerClasses();
       CoControllerTrelPlayer::GetAttributes();
       ControllerConfig::GetAttributes();
     }},
    {"player script functions", [] { BindPlayerScriptFunctions(); }},
};
// constinit gives the list its value before any dynamic initialiser runs, so an initialiser
// elsewhere can call InitPlayerControlGlobals early.
constinit StartupList g_playerControlList(kPlayerControlSteps);

}  // namespace

void InitPlayerControlGlobals() { g_playerControlList.Run(); }

namespace {
const int g_playerControlStartup = (InitPlayerControlGlobals(), 0);
}  // namespace
