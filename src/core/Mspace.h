#pragma once
// Memory spaces: self-contained heaps for the script host's many small blocks.
// A space takes large segments from the system, carves them into chunks with
// exact-size bins for small requests, gives requests of kBigBlockSize or more a
// system block of their own (whole 2 MB large pages), and hands unused top memory
// above kTrimThreshold back. System memory is counted in the space's MemoryCategory.
// A Mspace has no lock: one thread at a time. LockedMspace adds one.
#include <cstddef>
#include <cstdint>

#include "core/MemoryManager.h"
#include "platform/Thread.h"

class Mspace {
 public:
  static constexpr size_t kAlignment = 16;
  // Requests of this many bytes or more fail.
  static constexpr size_t kMaxRequest = ~size_t(0) - 127;
  // Largest request served from the exact-size small bins.
  static constexpr size_t kMaxSmallRequest = 232;
  static constexpr size_t kBigBlockSize = 0x40000;
  static constexpr size_t kTrimThreshold = 0x200000;

  // A new empty space; takes no system memory until the first request.
  static Mspace* Create(MemoryCategory category);
  // Releases every segment and big block, then the space itself. Null is ignored.
  static void Destroy(Mspace* space);

  // Null when the request is too big or the system refuses.
  static void* Malloc(size_t size, Mspace* space);
  // Null does nothing. The block must come from this space.
  static void Free(void* block, Mspace* space);
  // Resizes in place when it can, otherwise moves. A null block allocates. On
  // failure returns null and leaves the block as it was.
  static void* Realloc(Mspace* space, void* block, size_t size);

  // The same on the process-wide space (category "Malloc"), which is locked.
  static void* GlobalMalloc(size_t size);
  static void GlobalFree(void* block);

  // Bytes a block can hold (at least what was asked for).
  static size_t UsableSize(const void* block);

  // Statistics, for tests and the memory display.
  size_t CommittedBytes() const { return m_committedBytes; }  // segments + big blocks
  size_t TopBytes() const { return m_topSize; }               // unused top of the newest segment
  size_t InUseBytes() const { return m_inUseBytes; }          // chunk bytes handed out
  int SegmentCount() const;

  struct Segment;
  struct BigBlock;
  struct Chunk;

 private:
  Mspace() = default;
  bool Init(MemoryCategory category);
  void* AllocChunk(size_t chunkSize);
  void* AllocBig(size_t request);
  void FreeBig(Chunk* c);
  void* ResizeBig(Chunk* c, size_t request);
  void FreeChunk(Chunk* c);
  void FreeChunkAfterRetire(Chunk* c);
  bool GrowTop(size_t chunkSize);
  void TrimTop();
  void ReleaseSegment(Segment* seg);
  void InsertFree(Chunk* c, size_t size);
  void UnlinkFree(Chunk* c, size_t size);
  Chunk* TakeLarge(size_t chunkSize);
  void SplitAndUse(Chunk* c, size_t have, size_t want);
  void Check() const;

  uint32_t m_magic = 0;
  MemoryCategory m_category = kMem_Misc;
  size_t m_pageSize = 0;
  size_t m_granularity = 0;
  size_t m_commitStep = 0;
  uint32_t m_smallMap = 0;
  uint64_t m_largeMap = 0;
  Chunk* m_smallBins[32] = {};
  Chunk* m_largeBins[64] = {};
  Chunk* m_top = nullptr;
  size_t m_topSize = 0;
  Segment* m_topSegment = nullptr;  // the segment holding the top chunk
  Segment* m_segments = nullptr;
  BigBlock* m_bigBlocks = nullptr;
  size_t m_committedBytes = 0;
  size_t m_inUseBytes = 0;
};

// A space with an optional lock so several threads may share it.
class LockedMspace {
 public:
  enum : uint32_t { kShared = 1 };

  // Creates its own space; `shared` makes every operation take the lock.
  LockedMspace(MemoryCategory category, bool shared);
  ~LockedMspace();  // destroys the space
  LockedMspace(const LockedMspace&) = delete;
  LockedMspace& operator=(const LockedMspace&) = delete;

  // A null block allocates; otherwise resizes.
  static void* Realloc(void* block, LockedMspace* space, size_t size);
  static void Free(void* block, LockedMspace* space);

  // The script host's allocator (the lua_Alloc shape): size 0 frees and answers
  // null; otherwise reallocates. `user` is the LockedMspace.
  static void* ScriptAlloc(void* user, void* block, size_t oldSize, size_t newSize);

  Mspace* Space() const { return m_space; }
  bool Shared() const { return (m_flags & kShared) != 0; }

 private:
  Mspace* m_space;
  uint32_t m_flags;
  platform::thread::Mutex m_lock;
};
