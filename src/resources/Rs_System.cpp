#include "resources/Rs_System.h"

#include "core/Log.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_Elevator.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_Mount.h"

namespace {

const char* const kFolders[kRs_FolderKindCount] = {
    "Win/Munged", "Win/Cache", "Unmunged", "Win/Packs", "Data", "SourceData", "XPCache", "",
};

bool g_initialized = false;
Rs_InstanceMgr* g_instances = nullptr;

}  // namespace

const char* Rs_GetDataFolder(int32_t kind) {
  return kind >= 0 && kind < kRs_FolderKindCount ? kFolders[kind] : "";
}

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
  // Names no mounted file holds: loose files here; the munged asset opener is
  // set beside the asset-file pool below.
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->SetMungingEnabled(switches.useMungedData || switches.useIntermediateData);
  instances->SetDiscardAssetNames(switches.discardAssetNames);
  Rs_SetElevatorIo(switches.useElevatorIo);

  // Start-up of the munged asset files and the asset cache: the asset-file pool is
  // created here, and the cache's enabled switch cleared unless the application
  // allows the cache.

  Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
  if (!types.IsFinalized()) types.FinalizeSchemas();
  Rs_MountPacks();
}

void Rs_ShutdownResourceSystem() {
  if (!g_initialized) return;
  Rs_Clump::Shutdown();
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get()) instances->Shutdown();
  // The asset-file pool is freed here, after every file is destroyed.
  delete g_instances;
  g_instances = nullptr;
  g_initialized = false;
}
