#include "core/SlabPool.h"

#include <cstring>

namespace {

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

size_t SlabBlockSize(size_t requested) {
  // The free list keeps a block number in each free block's first word.
  return RoundUp(requested < 8 ? 8 : requested, 8);
}

}  // namespace

SlabPool::SlabPool(size_t blockSize, bool heapFallback, int maxBlocks, const char* name)
    : m_blockSize(SlabBlockSize(blockSize)),
      m_heapFallback(heapFallback),
      m_reserve(RoundUp(m_blockSize * size_t(maxBlocks > 0 ? maxBlocks : 0), kCommitStep),
                kMem_RsrcSystem) {
  strncpy(m_name, name ? name : "", kMaxNameLength);
  m_name[kMaxNameLength] = 0;
}

SlabPool::~SlabPool() = default;

void* SlabPool::HeapAlloc(size_t size) {
  return MemoryManager::Instance().Alloc(size, 16, m_reserve.Category());
}

void* SlabPool::Alloc(size_t size) {
  if (size > m_blockSize) return HeapAlloc(size);
  uint8_t* base = static_cast<uint8_t*>(m_reserve.Base());
  m_lock.Lock();
  if (m_freeHead >= 0) {
    uint8_t* block = base + size_t(m_freeHead) * m_blockSize;
    memcpy(&m_freeHead, block, sizeof(m_freeHead));
    ++m_live;
    m_lock.Unlock();
    return block;
  }
  if (m_used >= m_capacity) {
    const size_t limit = RoundUp(m_limit, 16) + kCommitStep;
    if (m_reserve.CommittedSize() < limit && !m_reserve.Commit(limit)) {
      m_lock.Unlock();
      return m_heapFallback ? HeapAlloc(size) : nullptr;
    }
    m_limit = limit;
    m_capacity = int(m_reserve.CommittedSize() / m_blockSize);
    if (m_used >= m_capacity) {  // a block larger than the step: grow again next time
      m_lock.Unlock();
      return Alloc(size);
    }
  }
  uint8_t* block = base + size_t(m_used) * m_blockSize;
  ++m_used;
  ++m_live;
  m_lock.Unlock();
  return block;
}

bool SlabPool::Owns(const void* block) const {
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(m_reserve.Base());
  platform::thread::LockGuard lock(m_lock);
  return block && m_reserve.Base() && offset < m_limit;
}

void SlabPool::Free(void* block) {
  if (!block) return;
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(m_reserve.Base());
  m_lock.Lock();
  if (!m_reserve.Base() || offset >= m_limit) {
    m_lock.Unlock();
    MemoryManager::Instance().Free(block);
    return;
  }
  const int32_t number = int32_t(offset / m_blockSize);
  memcpy(block, &m_freeHead, sizeof(m_freeHead));
  m_freeHead = number;
  --m_live;
  m_lock.Unlock();
}

int SlabPool::LiveBlocks() const {
  platform::thread::LockGuard lock(m_lock);
  return m_live;
}

int SlabPool::UsedBlocks() const {
  platform::thread::LockGuard lock(m_lock);
  return m_used;
}
