#include "game/GameLevel.h"

#include <cstdio>

#include "core/Log.h"
#include "platform/File.h"
#include "reflect/RTTIType.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "ui/FlashResources.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/SimulationManager.h"
#include "world/level/Level.h"
#include "world/level/LevelData.h"
#include "world/level/TileData.h"

void GameLevel::PrepareProcessCaches() {
  // Tile records are reflected without a class record of their own.
  (void)TileData::GetAttributes();
  // So are the Flash records the front end reads at start-up.
  (void)DUIMovie::GetAttributes();
  (void)FlashConfig::GetAttributes();
  (void)FontMapper::GetAttributes();
  // The components' deletion list keeps its storage once it has some.
  auto* component = static_cast<Component*>(CoTransform::StaticType()->Create());
  component->QueueDestroy();
  Component::DeleteQueued();
  // The platform's transfer queue and threads come with the first transfer.
  platform::file::AsyncIo io;
  platform::file::Submit(&io);
  platform::file::Wait(&io);
}

void GameLevel::Start() {
  if (m_started) return;
  m_started = true;
  if (!Rs_InstanceMgr::Get()) {
    m_resources = new (kMem_RsrcSystem) Rs_InstanceMgr;
    m_resources->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    m_resources->GetIoMgr()->Start();
    m_resources->StartResourceThread();
  }
}

void GameLevel::Stop() {
  if (!m_started) return;
  m_started = false;
  SimulationManager& sim = SimulationManager::Instance();
  sim.UnloadLevel();
  sim.FlushDeletedEntities();
  Domain::ShutdownDomains();
  sim.Shutdown();
  if (m_resources) {
    m_resources->Shutdown();
    delete m_resources;
    m_resources = nullptr;
  }
}
