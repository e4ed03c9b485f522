#pragma once
// The fixed data folders under the read root, the optical-disc query and the
// one-time start-up (and shut-down) of the resource system.
#include <cstdint>

enum Rs_FolderKind : int32_t {
  kRs_Folder_Munged = 0,      // "Win/Munged"
  kRs_Folder_Cache = 1,       // "Win/Cache"
  kRs_Folder_Unmunged = 2,    // "Unmunged"
  kRs_Folder_Packs = 3,       // "Win/Packs"
  kRs_Folder_Data = 4,        // "Data"
  kRs_Folder_SourceData = 5,  // "SourceData"
  kRs_Folder_XpCache = 6,     // "XPCache"
  kRs_Folder_Root = 7,        // "" (the root itself)
  kRs_FolderKindCount = 8,
};

// The folder of a kind; "" for kinds outside 0-7.
const char* Rs_GetDataFolder(int32_t kind);
// Always false: every plain file is read on the hard-disk thread.
bool Rs_IsOnOpticalDisc(const char* path);

// Creates the instance manager, readies the type registry and mounts the packs
// (after the switches are set, before the IO threads start). Later calls do
// nothing until Rs_ShutdownResourceSystem.
void Rs_InitResourceSystem();
bool Rs_IsResourceSystemInitialized();
// Stops the threads, destroys every file and the instance manager.
void Rs_ShutdownResourceSystem();
