// The rules library's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "cutscene/CutsceneStartup.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"
#include "rules/HUD.h"
#include "rules/LocalSessionManager.h"
#include "rules/Mission.h"
#include "rules/RulesScriptFunctions.h"
#include "rules/RulesStartup.h"
#include "rules/SaveGameData.h"

namespace {

const RTTIClassEntry kRulesClasses[] = {
    RTTI_CLASS_ENTRY(Mission),
    RTTI_CLASS_ENTRY(SaveGameData),
    RTTI_CLASS_ENTRY(Checkpoint),
};

#define RULES_ENUM(name) EnumRegistry::Register(#name, name)

// In build order: the libraries below, the classes, then the numbers by name.
constexpr StartupStep kRulesSteps[] = {
    {"cutscene globals", [] { InitCutsceneGlobals(); }},
    {"rules classes", [] { RegisterClasses("rules", kRulesClasses); }},
    {"rules enumerations",
     [] {
       // In this order: hint, script, default, high.
       RULES_ENUM(kLCP_Hint);
       RULES_ENUM(kLCP_Script);
       RULES_ENUM(kLCP_Default);
       RULES_ENUM(kLCP_High);
     }},
    {"player displays",
     [] {
       CoControllerPlayer::SetDisplayMaker(
           [](Entity* owner) -> PlayerDisplay* { return new (kMem_Gameplay) HUD(owner); });
     }},
    {"session managers", [] { LocalSessionManager::Register(); }},
    {"rules functions",
     [] {
       BindGameHintFunctions();
       BindHudScriptFunctions();
       BindLeaderboardScriptFunctions();
     }},
};
constinit StartupList g_rulesList(kRulesSteps);

}  // namespace

void InitRulesGlobals() { g_rulesList.Run(); }
bool RulesGlobalsReady() { return g_rulesList.Ready(); }

namespace {
const int g_rulesStartup = (InitRulesGlobals(), 0);
}  // namespace
