// The script layer's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "script/ScriptLibraries.h"

namespace {

// In build order. The core comes first so a dropped entry can be logged.
constexpr StartupStep kScriptSteps[] = {
    {"core globals", [] { InitCoreGlobals(); }},
    {"app library", [] { RegisterAppCoreFunctions(AppLuaMethods()); }},
};
constinit StartupList g_scriptList(kScriptSteps);

}  // namespace

void InitScriptGlobals() { g_scriptList.Run(); }
bool ScriptGlobalsReady() { return g_scriptList.Ready(); }

namespace {
const int g_scriptStartup = (InitScriptGlobals(), 0);
}  // namespace
