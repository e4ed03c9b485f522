#pragma once
// Delays the freeing of memory the render thread may still read: a block released
// now is freed by the second Flush after it. At each frame end it folds the frame's
// counters into totals and issues the resource request buckets the frame collected.
// There is room for a defragmenting region, but nothing creates one: the region
// operations answer 0.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/MemoryManager.h"
#include "platform/Thread.h"

class RenderContext;

class ResourceHeap {
 public:
  struct PendingFree {
    void* block;
    MemoryCategory category;
  };
  // A tracked request: its bucket (255 for none) and two words of its owner.
  struct Request {
    uint8_t bucket;
    uint8_t pad[3];
    uint32_t words[2];
  };
  static constexpr uint8_t kNoBucket = 255;

  ResourceHeap();
  virtual ~ResourceHeap();
  ResourceHeap(const ResourceHeap&) = delete;
  ResourceHeap& operator=(const ResourceHeap&) = delete;

  // Queues a block (of category Mesh) for the second Flush from now.
  void Free(void* block);
  // Frees the older generation and makes the newer one older.
  void Flush();
  uint32_t LargestFreeBlock() const { return 0; }
  uint32_t Compact(bool) { return 0; }
  uint32_t Maintain() { return 0; }
  void EndFrame();

  // A request collected this frame for its bucket.
  void AddFrameRequest(const Request& request);
  void AddCounters(int32_t first, int32_t second);
  int64_t Total(int which) const { return m_totals[which]; }
  const Array<uint8_t>& FlushedBuckets() const { return m_flushed; }
  uint32_t FrameCount() const { return m_frameCount; }
  // Requests collected since the heap was made, and whether any wait for the next
  // EndFrame: the render loop watches both to see the heap make progress.
  uint32_t RequestCount() const { return m_requestCount.load(std::memory_order_relaxed); }
  bool HasOutstandingRequests() const;
  uint32_t PendingCount() const { return m_pending[0].Count() + m_pending[1].Count(); }
  HashTable<uint32_t, Request>& Requests() { return m_requests; }

 private:
  struct Handler {
    virtual ~Handler() = default;
  };
  Handler* m_handler = nullptr;
  Array<void*> m_regionFrees[2]{Array<void*>(kMem_Graphics), Array<void*>(kMem_Graphics)};
  Array<PendingFree> m_pending[2]{Array<PendingFree>(kMem_Graphics),
                                  Array<PendingFree>(kMem_Graphics)};
  int32_t m_frameCounters[2] = {};
  int64_t m_totals[2] = {};
  Array<int32_t> m_evictions{kMem_Container};
  mutable platform::thread::Mutex m_lock;
  HashTable<uint32_t, Request> m_requests{kMem_Graphics};
  Array<Request> m_frameList{kMem_Graphics};
  Array<uint8_t> m_flushed{kMem_Graphics};
  uint32_t m_frameCount = 0;
  std::atomic<uint32_t> m_requestCount{0};
  int32_t m_marks[2] = {-1, -1};
};

// The graphics manager's heap; null while there is none.
extern ResourceHeap* g_resourceHeap;
