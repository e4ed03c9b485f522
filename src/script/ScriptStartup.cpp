// The script layer's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "reflect/ReflectRegistration.h"
#include "script/LuaAction.h"
#include "script/LuaScriptLimits.h"
#include "script/RTTIObjectGlue.h"
#include "world/Domain.h"
#include "world/ScriptCall.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "script/ConsolePeerCommands.h"
#include "script/DebugLibrary.h"
#include "script/DomainLibrary.h"
#include "script/GameLibrary.h"
#include "script/RttiLibrary.h"
#include "script/ScriptLibraries.h"

namespace {

// In build order. The core comes first so a failed binding can be reported, then
// the reflected classes the "rtti" functions look up. The catalogue's tables are
// constant data and need no step.
constexpr StartupStep kScriptSteps[] = {
    {"core globals", [] { InitCoreGlobals(); }},
    {"world script calls", [] { SetScriptCallFunction(&LuaLimitedCall); }},
    {"reflection globals", [] { InitReflectGlobals(); }},
    {"world globals", [] { InitWorldGlobals(); }},
    {"catalogue's own functions", [] { BindCatalogueOwnFunctions(); }},
    {"script layer functions", [] { BindScriptLayerFunctions(); }},
    {"resource log functions", [] { BindResourceLogFunctions(); }},
    {"resource functions", [] { BindResourceScriptFunctions(); }},
    {"rtti functions", [] { BindRttiLibraryFunctions(); }},
    {"navigation functions", [] { BindNavigationScriptFunctions(); }},
    {"locomotion functions", [] { BindLocomotionScriptFunctions(); }},
    {"character physics functions", [] { BindCharacterScriptFunctions(); }},
    {"sound functions", [] { BindSoundScriptFunctions(); }},
    {"language functions", [] { BindLanguageScriptFunctions(); }},
    {"level functions", [] { BindLevelScriptFunctions(); }},
    {"trigger functions", [] { BindTriggerScriptFunctions(); }},
    {"debug render functions", [] { BindDebugRenderScriptFunctions(); }},
    {"sync check functions", [] { BindSyncScriptFunctions(); }},
    {"game library", [] { BindGameLibraryFunctions(); }},
    {"input functions", [] { BindInputScriptFunctions(); }},
    {"local pads", [] { InstallLocalPads(); }},
    {"debug library",
     [] {
       BindDebugLibraryFunctions();
       // Only registers the function; nothing is released during start-up.
       SimulationManager::AddShutdownHook(&DebugRenderTags::Release);
     }},
    {"domain functions", [] { BindDomainLibraryFunctions(); }},
    {"script classes", [] { RegisterScriptClasses(); }},
    {"world script hooks", [] { Domain::SetScriptObjectReader(&LuaGetRTTIObject); }},
    {"console peer commands", [] { InstallConsolePeerCommands(); }},
};
// Constant initialisation makes the list usable before any static initialiser runs. Code in
// another source file may therefore call InitScriptGlobals from its own initialiser, ahead of the
// one below.
constinit StartupList g_scriptList(kScriptSteps);

}  // namespace

// The binding steps claim their names from one catalogue, so a name listed by two of them ends the
// program at the later step. A new step that binds functions needs names no other step uses.
void InitScriptGlobals() { g_scriptList.Run(); }
bool ScriptGlobalsReady() { return g_scriptList.Ready(); }

namespace {
// The comma expression runs the list while this constant is initialised; the 0 only gives it a
// value. The order of static initialisers across source files is not fixed, so one elsewhere that
// needs the script globals has to call InitScriptGlobals itself instead of relying on this line.
const int g_scriptStartup = (InitScriptGlobals(), 0);
}  // namespace
