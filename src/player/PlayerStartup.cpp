// The player library's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "player/Directions.h"
#include "player/CoLocomotionAnimation.h"
#include "player/CoLocomotionCharacter.h"
#include "player/PlayerStartup.h"
#include "player/Stance.h"
#include "scene/SceneScriptFunctions.h"

namespace {

// Order matters: the enumerations come before the stance step, whose attributes key their fixed
// arrays by them, and the types come before the script functions.
constexpr StartupStep kPlayerSteps[] = {
    {"scene globals", [] { InitSceneGlobals(); }},
    {"direction enumerations", [] { RegisterDirectionEnums(); }},
    {"stance resource type",
     [] {
       RegisterStanceResourceType();
       Stance::GetAttributes();
     }},
    {"effect table resource type",
     [] {
       RegisterEffectTableResourceType();
       EffectTable::GetAttributes();
     }},
    {"locomotion classes",
     [] {
       RegisterLocomotionClasses();
       RegisterLocomotionCharacterClass();
     }},
    {"locomotion script functions",
     [] {
       BindStanceScriptFunctions();
       BindLocomotionCharacterScriptFunctions();
     }},
};
// Constant-initialised, so the list is ready even if another file's static initialiser calls
// InitPlayerGlobals first.
constinit StartupList g_playerList(kPlayerSteps);

}  // namespace

void InitPlayerGlobals() { g_playerList.Run(); }

namespace {
// The comma expression runs the list during static initialisation; the 0 merely gives the constant
// a value.
const int g_playerStartup = (InitPlayerGlobals(), 0);
}  // namespace
