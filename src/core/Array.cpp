#include "core/Array.h"

#include "core/HeapResize.h"
#include "core/Log.h"

namespace array_detail {

void CountOverflow(uint64_t requested) {
  FatalError("Array count %llu exceeds the limit of %u elements",
             static_cast<unsigned long long>(requested), Array<char>::kMaxCount);
}

GrownBlock GrowBytes(void* data, uint32_t count, uint32_t category, uint32_t capacityWord,
                     uint32_t n, uint32_t elementSize) noexcept {
  if (n > kMaxCount) CountOverflow(n);
  const uint32_t capacity = GrowCapacity(n);
  const bool owned = !(capacityWord & Array<char>::kNotOwned);
  const size_t bytes = size_t(capacity) * elementSize;
  const size_t kept = size_t(count) * elementSize;
  // As ReallocArrayBuffer: in place where the allocator has room, never for the
  // sizes the per-thread caches serve.
  if (owned && count && bytes > memory_detail::kCachedMaxSize &&
      MemoryManager::BlockCategory(data) == category && MemoryManager::BlockSize(data) == kept) {
    if (void* grown = GrowBlock(bytes, data)) return {grown, capacity};
  }
  void* fresh = AllocStorage(capacity, elementSize, 16, MemoryCategory(category));
  if (count) memcpy(fresh, data, kept);
  if (owned) FreeStorage(data);
  return {fresh, capacity};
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
