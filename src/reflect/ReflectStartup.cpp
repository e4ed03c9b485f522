// The reflection library's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "reflect/AttributeModifier.h"
#include "reflect/ReflectRegistration.h"

namespace {

// In build order: the core first (names, log), then the reflected classes.
constexpr StartupStep kReflectSteps[] = {
    {"core globals", [] { InitCoreGlobals(); }},
    {"reflected classes", [] { RegisterReflectClasses(); }},
    {"attribute modifier modes",
     [] {
       RegisterAttributeModifierModeEnum();
       RegisterAttributeAnimationModeEnum();
     }},
    {"attribute modifier noise", [] { CreateAttributeModifierNoise(); }},
};
constinit StartupList g_reflectList(kReflectSteps);

}  // namespace

void InitReflectGlobals() { g_reflectList.Run(); }
bool ReflectGlobalsReady() { return g_reflectList.Ready(); }

namespace {
const int g_reflectStartup = (InitReflectGlobals(), 0);
}  // namespace
