#include "resources/Rs_System.h"

#include "core/Log.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_Elevator.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_Mount.h"

namespace {

bool g_initialized = false;
Rs_InstanceMgr* g_instances = nullptr;

}  // namespace

bool Rs_IsOnOpticalDisc(const char* path) {
  char normal[File::kMaxPath];
  if (!path || !File::NormalizePath(path, normal)) return false;
  for (char* p = normal; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
  // No drive here is a disc.
  return false;
}

bool Rs_IsResourceSystemInitialized() { return g_initialized; }

void Rs_InitResourceSystem() {
  if (g_initialized) return;
  g_initialized = true;
  Log::Get().SetThreshold(kLogCh_Stream, 1);

  const Rs_Switches& switches = Rs_GetSwitches();
  g_instances = Rs_InstanceMgr::Get() ? nullptr : new (kMem_RsrcSystem) Rs_InstanceMgr;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // Names no mounted file holds: a loose file first, then a munged asset.
  Rs_CreateAssetFilePool(switches.usePackfiles);
  Rs_HdInstall::Create();
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(switches.useMungedData || switches.useIntermediateData);
  instances->SetDiscardAssetNames(switches.discardAssetNames);
  Rs_SetElevatorIo(switches.useElevatorIo);
  // The cache stays off unless the application allows it; the application gives
  // it its folder, and it starts once the packs are mounted.
  if (!switches.useHdCache) instances->GetCacheMgr()->Disable();

  // Effects, clump files and tools ask for Blobs by name: an unregistered type
  // would leave their entries typeless, so nothing could unload them.
  RegisterBlobType();
  RegisterResourceClasses();
  RegisterInstallManifestClass();
  Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
  if (!types.IsFinalized()) types.FinalizeSchemas();
  Rs_MountPacks();
}

void Rs_ShutdownResourceSystem() {
  if (!g_initialized) return;
  Rs_Clump::Shutdown();
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get()) instances->Shutdown();
  delete g_instances;
  g_instances = nullptr;
  // Only now that every file is destroyed: asset files live in the pool.
  Rs_FreeAssetFilePool();
  Rs_HdInstall::Destroy();
  g_initialized = false;
}
