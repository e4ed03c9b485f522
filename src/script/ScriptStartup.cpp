// The script layer's start-up list and the static initialiser that runs it.
#include <atomic>

#include "core/Startup.h"
#include "script/ScriptLibraries.h"

namespace {

std::atomic<bool> g_scriptReady{false};

// In build order. The core comes first so a dropped entry can be logged.
const StartupStep kScriptSteps[] = {
    {"core globals", [] { InitCoreGlobals(); }},
    {"app library", [] { RegisterAppCoreFunctions(AppLuaMethods()); }},
};

}  // namespace

void InitScriptGlobals() {
  static const bool done = [] {
    RunStartupSteps(kScriptSteps);
    g_scriptReady.store(true, std::memory_order_release);
    return true;
  }();
  (void)done;
}

bool ScriptGlobalsReady() { return g_scriptReady.load(std::memory_order_acquire); }

namespace {
const int g_scriptStartup = (InitScriptGlobals(), 0);
}  // namespace
