// The core library's start-up list and the static initialiser that runs it.
#include "core/CpuClock.h"
#include "core/JointNames.h"
#include "core/Log.h"
#include "core/Startup.h"

namespace {

// In build order: the name constants, fine timing, then the log, which
// everything after may use.
constexpr StartupStep kCoreSteps[] = {
    {"joint names", [] { JointNames::InternAll(); }},
    {"cpu clock", [] { CalibrateCpuClock(); }},
    {"log", [] { Log::Init(); }},
};
constinit StartupList g_coreList(kCoreSteps);

}  // namespace

void InitCoreGlobals() { g_coreList.Run(); }
bool CoreGlobalsReady() { return g_coreList.Ready(); }

namespace {
const int g_coreStartup = (InitCoreGlobals(), 0);
}  // namespace
