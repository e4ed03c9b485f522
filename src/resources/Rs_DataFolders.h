#pragma once
// The fixed data folders under the roots, by folder kind.
#include <cstdint>

enum Rs_DataFolderKind : int32_t {
  kRsFolder_Munged = 0,
  kRsFolder_Cache = 1,
  kRsFolder_Unmunged = 2,
  kRsFolder_Packs = 3,
  kRsFolder_Data = 4,
  kRsFolder_SourceData = 5,
  kRsFolder_XPCache = 6,
  kRsFolder_Root = 7,
  kRsFolder_Count = 8,
};

// The folder of a kind ("" for the root itself and for kinds that do not exist).
const char* Rs_GetDataFolder(int32_t kind);
