#include "world/SimulationManager.h"

#include <cmath>

#include "core/Log.h"
#include "core/Name.h"
#include "physics/PhysicsWorld.h"
#include "platform/Time.h"
#include "world/CoPhysics.h"
#include "world/Component.h"
#include "world/DebugEntityRegistry.h"
#include "world/Domain.h"
#include "world/EntityHandleTable.h"
#include "world/GameSession.h"
#include "world/PlayerGamepads.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/level/Level.h"
#include "world/SceneServices.h"
#include "world/sync/DeterministicGateway.h"

SimulationManager& SimulationManager::Instance() {
  static SimulationManager manager;
  return manager;
}

void SimulationManager::Init() {
  m_catchUp = 0;
  m_tickCount = 0;
  m_pairLeft = 0;
  Domain::CreateStandardDomains();
}

namespace {
void (*g_shutdownHooks[SimulationManager::kMaxShutdownHooks])();
int g_shutdownHookCount = 0;
}  // namespace

void SimulationManager::AddShutdownHook(void (*hook)()) {
  if (g_shutdownHookCount == kMaxShutdownHooks) FatalError("too many simulation shutdown hooks");
  g_shutdownHooks[g_shutdownHookCount++] = hook;
}

void SimulationManager::Shutdown() {
  m_running = false;
  m_pairLeft = 0;
  for (int world = 0; world < PlayerGamepads::kWorldCount; ++world)
    PlayerGamepads::ReleaseWorld(world);
  for (int i = 0; i < g_shutdownHookCount; ++i) g_shutdownHooks[i]();
  DebugEntityRegistry::Get().Clear();
  UnloadLevel();
  // The table goes first but only after the worlds have deleted every entity,
  // since deleting an entity writes to its slot.
  EntityHandleTable::Instance().Shutdown();
  for (uint32_t i = m_worlds.Count(); i-- > 0;) delete m_worlds[i];
  m_worlds.Free();
}

void SimulationManager::SetWorldExtents(const Box3& extents) {
  m_worldExtents = extents;
  SimWorld* world = m_worlds.IsEmpty() ? nullptr : m_worlds[0];
  // An empty box means "none given": the world keeps the one it has.
  const bool given = extents.max.x > extents.min.x && extents.max.y > extents.min.y &&
                     extents.max.z > extents.min.z;
  if (given && world && world->GetPhysicsWorld())
    world->GetPhysicsWorld()->SetWorldBox(extents.min, extents.max);
}

void SimulationManager::CreateWorlds() {
  if (!m_worlds.IsEmpty()) return;
  for (int n = 0; n < kWorldTypeCount; ++n) {
    SimWorld* world = new (kMem_Level) SimWorld(WorldType(n));
    world->Init();
    m_worlds.Add(world);
  }
}

void SimulationManager::UnloadWorlds() {
  for (int world = 0; world < PlayerGamepads::kWorldCount; ++world)
    PlayerGamepads::ReleaseWorld(world);
  // Through their domains first, so the standard domains let go of their members'
  // handles instead of keeping them across levels.
  for (KnownDomain slot : {kKD_Player, kKD_Terrain, kKD_WorldState, kKD_Debug})
    if (Domain* domain = Domain::GetKnown(slot)) domain->DestroyAllEntities();
  for (uint32_t i = m_worlds.Count(); i-- > 0;) m_worlds[i]->Clear();
  for (uint32_t i = m_worlds.Count(); i-- > 0;) delete m_worlds[i];
  m_worlds.Free();
  m_running = false;
  m_pairLeft = 0;
  Domain::CleanupDeletedDomains();
}

namespace {
double (*g_waitClock)() = nullptr;
double WaitClock() { return g_waitClock ? g_waitClock() : platform::time::Seconds(); }

// Advances a world by t and steps it while it should; answers its ticks.
uint32_t AdvanceAndStep(SimWorld* world, float t) {
  if (!world) return 0;
  uint32_t ticks = 0;
  world->Advance(t);
  while (world->ShouldStep()) {
    world->Step();
    ++ticks;
  }
  return ticks;
}
}  // namespace

void SimulationManager::SetWaitClock(double (*clock)()) { g_waitClock = clock; }

bool SimulationManager::SetTimeScale(int slot, float factor) {
  if ((slot != SimWorld::kTimeDilation && slot != SimWorld::kTimeSpeed) || !std::isfinite(factor) ||
      !(factor > 0.f)) {
    LOG_WARN(kLogCh_Sim, "time scale %g for slot %d refused: a slot 0 or 1 and a factor above 0",
             double(factor), slot);
    return false;
  }
  // World 2 keeps the raw frame time.
  for (int n : {0, 1, 3})
    if (SimWorld* world = GetWorld(n)) world->SetTimeScale(slot, factor);
  return true;
}

bool SimulationManager::IsGamePaused() {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  return gateway && gateway->GetNumPlayers() > 0 && gateway->IsPaused();
}

bool SimulationManager::StepPaired(SimWorld& world, uint32_t steps, uint32_t& count) {
  const SimServices& services = SimServices::Get();
  for (uint32_t i = 0; i < steps; ++i) {
    // A peer whose input never comes must not freeze the program: after the
    // budget the frame is given up and the pair finishes next frame.
    const double start = WaitClock();
    while (!world.IsReady()) {
      if (WaitClock() - start >= kReadyWaitSeconds) {
        m_pairLeft = steps - i;
        if (!m_stalled)
          LOG_WARN(kLogCh_Sim, "world 0's input not ready after %d ms: the frame is given up",
                   int(kReadyWaitSeconds * 1000.0));
        m_stalled = true;
        return false;
      }
      if (services.sessionPump) services.sessionPump(world, 0.f);
      platform::time::YieldThread();
    }
    world.Step();
    ++count;
  }
  m_pairLeft = 0;
  m_stalled = false;
  return true;
}

void SimulationManager::StepWorlds(float t, uint32_t counts[4]) {
  counts[0] = counts[1] = counts[2] = counts[3] = 0;
  if (IsGamePaused()) return;
  SimWorld* world0 = GetWorld(0);
  uint32_t count = 0;
  if (world0) {
    world0->Advance(t);
    if (m_pairLeft > 0 && m_steppingMode != 0) {
      // The pair a stalled frame left comes first, and is this frame's work.
      StepPaired(*world0, m_pairLeft, count);
    } else if (world0->ShouldStep()) {
      if (m_steppingMode == 0) {
        do {
          world0->Step();
          ++count;
          if (m_catchUp == 0) {
            // The renderer waits for a frame: yield to it, then run five ticks unchecked.
            if (SceneServices::Get().IsRenderIdle() && world0->GetTimeRate() < 2.f) {
              m_catchUp = 5;
              break;
            }
          } else {
            --m_catchUp;
          }
        } while (world0->ShouldStep());
      } else if (m_steppingMode == 2 && world0->GetTotalTicks() == 0) {
        world0->Step();
        ++count;
      } else {
        StepPaired(*world0, 2, count);
      }
    }
  }
  counts[0] = count;
  const float consumed =
      world0 && count ? world0->GetStepLength() * float(count) / world0->GetTimeRate() : 0.f;
  counts[1] = AdvanceAndStep(GetWorld(1), consumed);
  counts[3] = AdvanceAndStep(GetWorld(3), consumed);
}

void SimulationManager::Tick(float t) {
  if (!m_running) return;
  if (!(t > 0.f)) t = 0.f;
  uint32_t counts[4];
  StepWorlds(t, counts);
  const SimServices& services = SimServices::Get();
  if (SimWorld* world0 = GetWorld(0); world0 && counts[0] > 0) {
    const float game = world0->GetStepLength() * float(counts[0]);
    if (services.frameParticles) services.frameParticles(*world0, game);
    if (services.sceneFades) services.sceneFades(*world0, game);
  }
  if (SimWorld* world2 = GetWorld(2)) {
    world2->Advance(t);
    while (world2->ShouldStep()) {
      world2->Step();
      Log::Get().Printf(kLogCh_Sim, 3, "!202 Tick.");
      ++counts[2];
    }
  }
  NameTable::Instance().Purge();
  m_tickCount += uint64_t(counts[0]) + counts[1] + counts[2];
}

SimWorld* SimulationManager::GetWorld(int number) const {
  return number >= 0 && uint32_t(number) < m_worlds.Count() ? m_worlds[uint32_t(number)] : nullptr;
}

Entity* SimulationManager::FindEntityByName(const Name& name) const {
  for (SimWorld* world : m_worlds)
    if (Entity* entity = world->FindEntityByName(name)) return entity;
  return nullptr;
}

void SimulationManager::FlushDeletedEntities() {
  for (SimWorld* world : m_worlds) world->FlushDeletedEntities();
  Component::DeleteQueued();
}

namespace {
bool g_outsideWorldTick = true;
}  // namespace

bool SimulationManager::IsOutsideWorldTick() { return g_outsideWorldTick; }

void SimulationManager::SetOutsideWorldTick(bool outside) { g_outsideWorldTick = outside; }
bool SimulationManager::LoadLevel(RsRef<LevelData> level, const vec3* start) {
  UnloadLevel();
  // Systems of the level before (or of the front end) follow nothing of the new one.
  if (void (*release)() = SimServices::Get().levelChange) release();
  // A new level pairs bodies from the first group again.
  CoPhysics::ResetPairGroups(m_worlds.Data(), m_worlds.Count());
  m_level = new (kMem_Level) Level;
  return m_level->Load(level, start);
}

void SimulationManager::UnloadLevel() {
  // Worlds made after the level is gone get the default box, not its extents.
  m_worldExtents = Box3{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  if (!m_level) return;
  // Before the entities the systems follow go.
  if (void (*release)() = SimServices::Get().levelChange) release();
  // Cleared first: what the unload calls must not find a level half gone.
  Level* level = m_level;
  m_level = nullptr;
  level->Unload();
  delete level;
}

LevelTerrain* SimulationManager::GetTileManager() const {
  SimWorld* world = GetWorld(0);
  return world ? world->GetTileManager() : nullptr;
}
