// The cutscene library's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "cutscene/CoCutsceneTrigger.h"
#include "cutscene/CutsceneScriptFunctions.h"
#include "cutscene/CutsceneStartup.h"
#include "reflect/ReflectRegistration.h"
#include "script/ScriptLibraries.h"
#include "world/WorldRegistration.h"

namespace {

// Parents (the world's triggers) first.
const RTTIClassEntry kCutsceneClasses[] = {
    RTTI_CLASS_ENTRY(CoCutsceneTrigger),
};

// The libraries below first, then the classes and the functions.
constexpr StartupStep kCutsceneSteps[] = {
    {"world globals", [] { InitWorldGlobals(); }},
    {"script globals", [] { InitScriptGlobals(); }},
    {"cutscene classes", [] { RegisterClasses("cutscene", kCutsceneClasses); }},
    {"cutscene functions", [] { BindCutsceneScriptFunctions(); }},
};
constinit StartupList g_cutsceneList(kCutsceneSteps);

}  // namespace

void InitCutsceneGlobals() { g_cutsceneList.Run(); }
bool CutsceneGlobalsReady() { return g_cutsceneList.Ready(); }

namespace {
const int g_cutsceneStartup = (InitCutsceneGlobals(), 0);
}  // namespace
