#include "core/Array.h"

#include "core/HeapResize.h"
#include "core/Log.h"

namespace array_detail {

uint32_t GrowCapacity(uint32_t n) {
  uint64_t grown;
  if (n >= 32) {
    grown = uint64_t(n) + uint64_t(n) * 3 / 8 + 16;
  } else if (n >= 4) {
    grown = 2u << (31 - __builtin_clz(n));
  } else {
    grown = 4;
  }
  // A request that fits keeps fitting after rounding; only the request itself can overflow.
  if (grown > Array<char>::kMaxCount && n <= Array<char>::kMaxCount) grown = Array<char>::kMaxCount;
  return grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(grown);
}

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
