#include "core/Array.h"

#include "core/HeapResize.h"
#include "core/Log.h"

namespace array_detail {

void CountOverflow(uint64_t requested) {
  FatalError("Array count %llu exceeds the limit of %u elements",
             static_cast<unsigned long long>(requested), Array<char>::kMaxCount);
}

}  // namespace array_detail

void* ReallocArrayBuffer(uint32_t n, MemoryCategory category, bool freeOld, void* oldData,
                         size_t elementSize, size_t elementAlignment, uint32_t oldCount) {
  // A full array grows where its block is when the allocator has room there.
  // Blocks the per-thread caches serve never resize in place: they skip the header reads.
  const size_t bytes = size_t(n) * elementSize;
  if (freeOld && oldData && n > oldCount && oldCount && bytes > memory_detail::kCachedMaxSize &&
      MemoryManager::BlockCategory(oldData) == category &&
      MemoryManager::BlockSize(oldData) == size_t(oldCount) * elementSize) {
    if (void* grown = GrowBlock(bytes, oldData)) return grown;
  }
  void* fresh =
      n ? array_detail::AllocStorage(n, elementSize, elementAlignment, category) : nullptr;
  const uint32_t keep = n < oldCount ? n : oldCount;
  if (keep) memcpy(fresh, oldData, size_t(keep) * elementSize);
  if (freeOld) array_detail::FreeStorage(oldData);
  return fresh;
}
