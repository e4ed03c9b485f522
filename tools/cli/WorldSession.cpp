/*
 * Brings up the simulation worlds, the resource system with its threads, and the prototypes, then
 * takes them down again. Open starts none of it when the data folder check fails. Close flushes
 * deleted entities and shuts the domains and worlds before it unloads the resources; the
 * prototypes and the log go last.
 */
#include "WorldSession.h"

#include "ToolCli.h"
#include "anim/AnimEventList.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "world/Domain.h"
#include "world/PrototypeRsMgr.h"
#include "world/EffectServices.h"
#include "world/stubs/StubLog.h"

namespace tool {

bool WorldSession::Open(const char* dataDir) {
  if (!EnterDataFolder(dataDir)) return false;
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  Rs_CreateAssetFilePool(true);
  m_instances = new Rs_InstanceMgr;
  m_instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  m_instances->SetMungingEnabled(true);
  m_instances->GetIoMgr()->Start();
  m_instances->StartResourceThread();
  // Before anything spawns (events look prototypes up); after the resources,
  // whose loose files the prototypes name.
  PrototypeRsMgr::JoinLoadThread(PrototypeRsMgr::StartLoadThread());
  return true;
}

void WorldSession::Close() {
  SimulationManager::Instance().FlushDeletedEntities();
  Domain::ShutdownDomains();
  SimulationManager::Instance().Shutdown();
  EffectServices::ClearAll();
  AnimEventList::ResetGlobal();
  // Null before Open has made the manager and after a Close, so a second Close skips this part.
  if (m_instances) {
    m_instances->UnloadTypes(kRsCat_All, false);
    m_instances->Shutdown();
    delete m_instances;
    m_instances = nullptr;
    Rs_FreeAssetFilePool();
  }
  PrototypeRsMgr::UnloadAll();
  StubLog::Shutdown();
}

}  // namespace tool
