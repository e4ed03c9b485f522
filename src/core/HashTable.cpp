#include "core/HashTable.h"

namespace hash_detail {

void* AllocEntries(uint32_t n, size_t entrySize, MemoryCategory category) {
  return AllocOrDie(size_t(n) * entrySize, 16, category);
}

void FreeEntries(void* entries) { MemoryManager::Instance().Free(entries); }

}  // namespace hash_detail
