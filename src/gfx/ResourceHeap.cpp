/*
 * Keeps released blocks through two Flush calls and collects a frame's requests and counters until
 * EndFrame passes them on. Free fills the newer of two generations and Flush empties the older,
 * both without m_lock, so callers must not let them overlap. The request list and counters are
 * changed under m_lock.
 */
#include "gfx/ResourceHeap.h"

#include "gfx/ResourceServices.h"

ResourceHeap* g_resourceHeap = nullptr;

ResourceHeap::ResourceHeap() {}

// Blocks still pending are freed at once, whatever their generation, so nothing may be reading
// them by now.
ResourceHeap::~ResourceHeap() {
  delete m_handler;
  MemoryManager& memory = MemoryManager::Instance();
  for (Array<PendingFree>& generation : m_pending) {
    for (const PendingFree& p : generation) memory.Free(p.block);
    generation.Free();
  }
  for (Array<void*>& generation : m_regionFrees) generation.Free();
}

void ResourceHeap::Free(void* block) {
  if (block) m_pending[0].Add(PendingFree{block, kMem_Mesh});
}

void ResourceHeap::Flush() {
  MemoryManager& memory = MemoryManager::Instance();
  // The allocator keeps each block's category, so freeing settles its accounting.
  for (const PendingFree& p : m_pending[1]) memory.Free(p.block);
  m_pending[1].Clear();
  // The emptied array trades places with the newer one. A block released before Flush 1 moves to
  // m_pending[1] there and is freed in Flush 2.
  Array<PendingFree> older = static_cast<Array<PendingFree>&&>(m_pending[1]);
  m_pending[1] = static_cast<Array<PendingFree>&&>(m_pending[0]);
  m_pending[0] = static_cast<Array<PendingFree>&&>(older);
}

void ResourceHeap::AddFrameRequest(const Request& request) {
  platform::thread::LockGuard guard(m_lock);
  m_frameList.Add(request);
  m_requestCount.fetch_add(1, std::memory_order_relaxed);
}

bool ResourceHeap::HasOutstandingRequests() const {
  platform::thread::LockGuard guard(m_lock);
  return !m_frameList.IsEmpty();
}

void ResourceHeap::AddCounters(int32_t first, int32_t second) {
  platform::thread::LockGuard guard(m_lock);
  m_frameCounters[0] += first;
  m_frameCounters[1] += second;
}

void ResourceHeap::EndFrame() {
  Array<uint8_t> buckets(kMem_Graphics);
  {
    platform::thread::LockGuard guard(m_lock);
    m_marks[0] = m_marks[1] = -1;
    for (const Request& r : m_frameList) buckets.Add(r.bucket);
    m_frameList.Clear();
    for (int k = 0; k < 2; ++k) {
      m_totals[k] += m_frameCounters[k];
      m_frameCounters[k] = 0;
    }
  }
  // A frame without requests ends here with its counters already folded in, so m_frameCount counts
  // just the frames that had some.
  if (buckets.IsEmpty()) return;
  // The scheduler takes its own locks; it is called without ours.
  for (uint8_t bucket : buckets) GetGfxResourceServices().flushBucket(bucket);
  platform::thread::LockGuard guard(m_lock);
  for (int32_t i = m_requests.NextIndex(-1); i >= 0; i = m_requests.NextIndex(i))
    m_requests.EntryAt(uint32_t(i)).value.bucket = kNoBucket;
  for (uint8_t bucket : buckets) m_flushed.Add(bucket);
  ++m_frameCount;
}
