// The core library's start-up list and the static initialiser that runs it.
#include <atomic>

#include "core/CpuClock.h"
#include "core/Log.h"
#include "core/Startup.h"

namespace {

std::atomic<bool> g_coreReady{false};

// In build order: fine timing first, then the log, which everything after may use.
const StartupStep kCoreSteps[] = {
    {"cpu clock", [] { CalibrateCpuClock(); }},
    {"log", [] { Log::Init(); }},
};

}  // namespace

void InitCoreGlobals() {
  static const bool done = [] {
    RunStartupSteps(kCoreSteps);
    g_coreReady.store(true, std::memory_order_release);
    return true;
  }();
  (void)done;
}

bool CoreGlobalsReady() { return g_coreReady.load(std::memory_order_acquire); }

namespace {
const int g_coreStartup = (InitCoreGlobals(), 0);
}  // namespace
