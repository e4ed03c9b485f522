#include "core/HashTable.h"

#include "core/Log.h"

namespace hash_detail {

void* AllocEntries(uint32_t n, size_t entrySize, MemoryCategory category) {
  const size_t bytes = size_t(n) * entrySize;
  // Lookups step through the array by 32-bit byte offsets.
  if (bytes > (size_t(1) << 32))
    FatalError("Hash table of %u entries of %zu bytes is larger than 4 GB", n, entrySize);
  return AllocOrDie(bytes, 16, category);
}

void FreeEntries(void* entries) { MemoryManager::Instance().Free(entries); }

}  // namespace hash_detail
