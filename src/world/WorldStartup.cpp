// The world library's start-up list and the static initialiser that runs it.
#include "core/KQApp.h"
#include "core/Startup.h"
#include "physics/PhysicsMaterial.h"
#include "physics/StitchedHeightfield.h"
#include "physics/BulletAllocator.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoDamageable.h"
#include "world/DebugEntityRegistry.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/RegionEntityServices.h"
#include "world/WorldRegistration.h"
#include "world/WorldEnums.h"
#include "world/WorldType.h"
#include "world/SimulationManager.h"
#include "world/components/CoDebugRender.h"
#include "world/components/DebugShapeEntities.h"
#include "world/level/LevelData.h"
#include "world/nav/CoObstacleAvoidance.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SyncMessages.h"

namespace {

// In build order: the reflection library (and the core below it), the classes,
// then the world numbers by name.
constexpr StartupStep kWorldSteps[] = {
    {"reflect globals", [] { InitReflectGlobals(); }},
    {"physics globals", [] { InitPhysicsGlobals(); }},
    {"world classes", [] { RegisterWorldClasses(); }},
    {"world types", [] { RegisterWorldTypeEnum(); }},
    {"world enumerations", [] { RegisterWorldEnums(); }},
    {"breakable conditions", [] { RegisterBreakableConditions(); }},
    {"debug shapes",
     [] {
       RegisterRenderTypeEnum();
       SimulationManager::AddShutdownHook(&DebugShapeEntities::Clear);
     }},
    {"entity prototypes",
     [] {
       Prototype::RegisterBaseEntity();
       RegisterPrototypeResourceType();
       Prototype::SetDebugRegistrar(
           [](Entity* entity) { DebugEntityRegistry::Get().RegisterEntity(entity, false); });
     }},
    {"level types", [] { RegisterLevelTypes(); }},
    {"physics materials", [] { RegisterPhysicsMaterialTypes(); }},
    {"heightfield samples", [] { physics::RegisterHeightfieldSamplesType(); }},
    {"region entities", [] { InstallRegionEntities(); }},
    {"pathing rays", [] { InstallPathingEntityTest(); }},
    {"obstacle avoidance", [] { CoObstacleAvoidance::Install(); }},
    {"lockstep messages",
     [] {
       RegisterSyncMessages();
       // A crash must not lose the input recorded so far.
       SetCrashFlush(&DeterministicGateway::FlushRecordings);
     }},
};
constinit StartupList g_worldList(kWorldSteps);

}  // namespace

void InitWorldGlobals() { g_worldList.Run(); }
bool WorldGlobalsReady() { return g_worldList.Ready(); }

namespace {
const int g_worldStartup = (InitWorldGlobals(), 0);
}  // namespace
