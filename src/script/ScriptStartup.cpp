// The script layer's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "reflect/ReflectRegistration.h"
#include "script/ScriptLibraries.h"

namespace {

// In build order. The core comes first so a dropped entry can be logged, then the
// reflected classes the "rtti" functions look up.
constexpr StartupStep kScriptSteps[] = {
    {"core globals", [] { InitCoreGlobals(); }},
    {"reflection globals", [] { InitReflectGlobals(); }},
    {"app library", [] { RegisterAppCoreFunctions(AppLuaMethods()); }},
    {"resource log functions", [] { RegisterResourceLogFunctions(AppLuaMethods()); }},
    {"rtti library", [] { RegisterRttiFunctions(RttiLuaMethods()); }},
};
constinit StartupList g_scriptList(kScriptSteps);

}  // namespace

void InitScriptGlobals() { g_scriptList.Run(); }
bool ScriptGlobalsReady() { return g_scriptList.Ready(); }

namespace {
const int g_scriptStartup = (InitScriptGlobals(), 0);
}  // namespace
