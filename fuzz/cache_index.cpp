// Arbitrary bytes as the asset cache's files: the first byte chooses whether they
// are the master list (naming files that may not exist) or the index of data file
// 0 (over a data file of 64 KB). Nothing may crash; a loaded data file's entries
// must lie inside it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Log.h"
#include "platform/File.h"
#include "resources/File.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"

namespace {

bool AcceptAll(const Rs_CacheIndexEntry&) { return true; }

Rs_Descriptor g_type("FuzzCached", "", "", 16, 0, kRsFlag_UnloadUnreferenced, 0, 0, nullptr);

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    Log::Get().SetThreshold(kLogCh_AllSettable, -1);
    char pattern[] = "/tmp/talvek_fuzz_cache_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) __builtin_trap();
    return std::string(dir);
  }();
  if (size == 0) return 0;
  const std::string dir = base + "/t";
  platform::file::MakeDirectory(dir.c_str());
  static const std::string zeros(65536, '\0');
  if (data[0] & 1) {
    WriteFile(dir + "/Cache.mi", data + 1, size - 1);
  } else {
    const uint8_t list[12] = {0x01, 0, 0, 0xF0, 0, 0, 0, 0, 5, 0, 0, 0};
    WriteFile(dir + "/Cache.mi", list, sizeof list);
    WriteFile(dir + "/Cache_00000.ti", data + 1, size - 1);
    WriteFile(dir + "/Cache_00000.td", reinterpret_cast<const uint8_t*>(zeros.data()),
              zeros.size());
  }
  Rs_CacheMgr cache;
  cache.SetEntryCheck(&AcceptAll);
  if (!cache.Enable(base.c_str()) || cache.RunInit() != 0) __builtin_trap();
  if (cache.GetDataFileCount() > Rs_CacheMgr::kMaxDataFiles) __builtin_trap();
  for (uint32_t i = 0; i < cache.GetDataFileCount(); ++i) {
    const Rs_DataFileRecord* r = cache.GetDataFile(i);
    for (const Rs_CacheIndexEntry& e : r->entries) {
      if (cache.Lookup(e.index) == Rs_CacheMgr::kNotCached) continue;
      RsEntryInfo info;
      File* f = cache.OpenEntry(&g_type, e.index, &info);
      if (!f) continue;
      // A listed entry lies inside its data file.
      if (f->Tell() + int64_t(info.storedSize) > f->GetSize()) __builtin_trap();
      delete f;
    }
  }
  File::DeleteTree(dir.c_str());
  return 0;
}
