#include "world/SimulationManager.h"

#include "world/Component.h"
#include "world/Domain.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"
#include "world/level/Level.h"

SimulationManager& SimulationManager::Instance() {
  static SimulationManager manager;
  return manager;
}

void SimulationManager::Init() { Domain::CreateStandardDomains(); }

void SimulationManager::Shutdown() {
  UnloadLevel();
  // The table goes first but only after the worlds have deleted every entity,
  // since deleting an entity writes to its slot.
  EntityHandleTable::Instance().Shutdown();
  for (uint32_t i = m_worlds.Count(); i-- > 0;) delete m_worlds[i];
  m_worlds.Free();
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
  for (uint32_t i = m_worlds.Count(); i-- > 0;) m_worlds[i]->Clear();
  for (uint32_t i = m_worlds.Count(); i-- > 0;) delete m_worlds[i];
  m_worlds.Free();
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
  m_level = new (kMem_Level) Level;
  return m_level->Load(level, start);
}

void SimulationManager::UnloadLevel() {
  if (!m_level) return;
  // Cleared first: what the unload calls must not find a level half gone.
  Level* level = m_level;
  m_level = nullptr;
  level->Unload();
  delete level;
}

TileManager* SimulationManager::GetTileManager() const {
  SimWorld* world = GetWorld(0);
  return world ? world->GetTileManager() : nullptr;
}
