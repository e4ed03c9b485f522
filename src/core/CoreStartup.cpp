// The core library's start-up list and the static initialiser that runs it.
#include "core/JointNames.h"
#include "core/Log.h"
#include "core/Startup.h"

namespace {

// In build order: the name constants, then the log, which everything after may
// use. The clock is calibrated where fine timing first needs it (EnsureCpuClock).
constexpr StartupStep kCoreSteps[] = {
    {"joint names", [] { JointNames::InternAll(); }},
    {"log", [] { Log::Init(); }},
};
constinit StartupList g_coreList(kCoreSteps);

}  // namespace

void InitCoreGlobals() { g_coreList.Run(); }
bool CoreGlobalsReady() { return g_coreList.Ready(); }

namespace {
const int g_coreStartup = (InitCoreGlobals(), 0);
}  // namespace
