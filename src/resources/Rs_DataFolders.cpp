/*
 * Looks up a folder path by kind, in a table whose order must match the Rs_DataFolderKind values.
 */
#include "resources/Rs_DataFolders.h"

namespace {

const char* const kFolders[kRsFolder_Count] = {
    "Win/Munged", "Win/Cache", "Unmunged", "Win/Packs", "Data", "SourceData", "XPCache", "",
};

}  // namespace

const char* Rs_GetDataFolder(int32_t kind) {
  return kind >= 0 && kind < kRsFolder_Count ? kFolders[kind] : "";
}
