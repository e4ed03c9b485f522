// The physics library's start-up list and the static initialiser that runs it.
#include "core/Startup.h"
#include "physics/BulletAllocator.h"

namespace {

constexpr StartupStep kPhysicsSteps[] = {
    {"core globals", [] { InitCoreGlobals(); }},
    // Before any Bullet object exists: blocks must go back where they came from.
    {"bullet allocator", [] { physics::InstallBulletAllocator(); }},
};
constinit StartupList g_physicsList(kPhysicsSteps);

}  // namespace

void InitPhysicsGlobals() { g_physicsList.Run(); }

namespace {
const int g_physicsStartup = (InitPhysicsGlobals(), 0);
}  // namespace
