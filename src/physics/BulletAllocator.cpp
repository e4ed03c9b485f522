#include "physics/BulletAllocator.h"

#include <atomic>
#include <cstddef>

#include "core/MemoryManager.h"
#include "physics/BulletHeaders.h"

namespace physics {

namespace {

std::atomic<bool> g_installed{false};

void* AllocAligned(size_t size, int alignment) {
  // Bullet asks for 16; anything that is not a power of two up to the engine's
  // limit is widened to the engine's default, which covers every SIMD type.
  size_t align = alignment > 0 ? size_t(alignment) : MemoryManager::kDefaultAlignment;
  if ((align & (align - 1)) != 0 || align > MemoryManager::kMaxAlignment)
    align = MemoryManager::kDefaultAlignment;
  if (align < MemoryManager::kDefaultAlignment) align = MemoryManager::kDefaultAlignment;
  // Bullet never checks for null: an exhausted heap ends in the fatal message.
  return AllocOrDie(size ? size : 1, align, kMem_Bullet);
}

void* AllocPlain(size_t size) { return AllocAligned(size, int(MemoryManager::kDefaultAlignment)); }

void FreeBlock(void* block) { MemoryManager::Instance().Free(block); }

}  // namespace

void InstallBulletAllocator() {
  bool expected = false;
  if (!g_installed.compare_exchange_strong(expected, true)) return;
  btAlignedAllocSetCustom(&AllocPlain, &FreeBlock);
  btAlignedAllocSetCustomAligned(&AllocAligned, &FreeBlock);
}

bool IsBulletAllocatorInstalled() { return g_installed.load(std::memory_order_acquire); }

}  // namespace physics
