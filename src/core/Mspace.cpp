#include "core/Mspace.h"

#include <bit>
#include <cstring>
#include <new>

#include "core/Log.h"
#include "platform/VirtualMemory.h"

// Chunk layout: a chunk starts with two words, the size of the chunk before it
// (valid only while that one is free) and its own size with flag bits. A block
// handed out starts right after them and may use the first word of the next
// chunk, so an in-use chunk costs one word. Free chunks keep list links in the
// block and repeat their size at the start of the next chunk, so freeing can
// merge with both neighbours. Every free chunk has in-use neighbours (merged
// eagerly); the top chunk, the unused end of the newest segment, is never in a bin.
struct Mspace::Chunk {
  size_t prevFoot;
  size_t head;
  Chunk* fd;
  Chunk* bk;
};

// A reserved address range whose front part is committed; the record sits at its
// start. Retired segments (no longer holding the top) end in a fence chunk.
struct Mspace::Segment {
  char* base;
  size_t reserved;
  size_t committed;
  Segment* next;
  Segment* prev;
};

// A request of kBigBlockSize or more: its own system range with this record first.
// The range is whole large pages, so the script host's big arrays and buffers
// cost a fault per 2 MB, not per page, each time they are made again, and grow
// by doubling in place.
struct Mspace::BigBlock {
  BigBlock* next;
  BigBlock* prev;
  size_t regionSize;  // the chunk and its record, in system pages
  size_t mapped;      // the range: regionSize rounded up to large pages
};

namespace {

using Chunk = Mspace::Chunk;

constexpr uint32_t kCheckWord = 0x58585858;
constexpr size_t kWord = sizeof(size_t);
constexpr size_t kHeaderBytes = 2 * kWord;  // prevFoot + head
constexpr size_t kMinChunk = 32;
constexpr size_t kMinLargeChunk = 256;
constexpr size_t kSizeMask = ~size_t(15);
constexpr size_t kPrevInUse = 1;
constexpr size_t kInUse = 2;
constexpr size_t kBig = 4;
constexpr size_t kFence = 8;
constexpr size_t kSegmentHeader = 48;  // Segment record rounded to the alignment
constexpr size_t kBigHeader = sizeof(Mspace::BigBlock);
constexpr size_t kSegmentReserve = size_t(64) << 20;
constexpr size_t kMinCommitStep = size_t(64) << 10;
// Past its first large page a segment is committed, backed and trimmed in whole
// large pages: a heap that falls and grows again then touches a few large pages
// instead of hundreds of small ones, each of which costs a fault when it comes
// back. The first large page stays in small pages, so a small space stays small.
constexpr size_t kLargePage = platform::vm::kLargePageSize;

static_assert(sizeof(Mspace::Segment) <= kSegmentHeader, "segment record outgrew its room");
static_assert(kBigHeader % Mspace::kAlignment == 0, "big block chunk must stay aligned");
static_assert(Mspace::kMaxSmallRequest + kWord + 15 < kMinLargeChunk, "small bins end at 256");

inline size_t SizeOf(const Chunk* c) { return c->head & kSizeMask; }
inline Chunk* At(void* base, size_t offset) {
  return reinterpret_cast<Chunk*>(static_cast<char*>(base) + offset);
}
inline Chunk* NextOf(Chunk* c) { return At(c, SizeOf(c)); }
// The chunk `offset` bytes below: a subtraction, as an unsigned offset that wraps
// round is undefined pointer arithmetic.
inline Chunk* Below(void* base, size_t offset) {
  return reinterpret_cast<Chunk*>(static_cast<char*>(base) - offset);
}
inline void* MemOf(Chunk* c) { return reinterpret_cast<char*>(c) + kHeaderBytes; }
inline Chunk* FromMem(const void* block) {
  return reinterpret_cast<Chunk*>(const_cast<char*>(static_cast<const char*>(block)) -
                                  kHeaderBytes);
}
inline size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) & ~(unit - 1); }

// Chunk size for a request: room for the request plus the head word, in units of
// the alignment, never below the smallest chunk that can hold list links.
inline size_t ChunkSizeFor(size_t request) {
  const size_t s = (request + kWord + Mspace::kAlignment - 1) & kSizeMask;
  return s < kMinChunk ? kMinChunk : s;
}

inline unsigned SmallIndex(size_t size) { return unsigned(size >> 4); }

// Four bins a power of two from 256 bytes on; the last bin takes everything above.
constexpr unsigned kLargeBinCount = 64;
inline unsigned LargeIndex(size_t size) {
  const unsigned b = unsigned(std::bit_width(size) - 1);
  const unsigned i = (b - 8) * 4 + unsigned((size >> (b - 2)) & 3);
  return i < kLargeBinCount - 1 ? i : kLargeBinCount - 1;
}

// Chunks looked at in a request's own bin before a bigger bin is used instead.
constexpr int kBinScanLimit = 8;

inline Chunk* FirstChunk(Mspace::Segment* seg) { return At(seg->base, kSegmentHeader); }

}  // namespace

Mspace* Mspace::Create(MemoryCategory category) {
  Mspace* space = new (category) Mspace();
  if (!space->Init(category)) {
    delete space;
    return nullptr;
  }
  return space;
}

bool Mspace::Init(MemoryCategory category) {
  m_category = category;
  m_pageSize = platform::vm::PageSize();
  m_granularity = platform::vm::AllocationGranularity();
  if (!std::has_single_bit(m_pageSize) || !std::has_single_bit(m_granularity))
    FatalError("Mspace: page size %zu and allocation granularity %zu must be powers of two",
               m_pageSize, m_granularity);
  m_commitStep = m_granularity > kMinCommitStep ? m_granularity : kMinCommitStep;
  m_magic = kCheckWord;
  return true;
}

void Mspace::Check() const {
  if (m_magic != kCheckWord) FatalError("Mspace: corrupt or destroyed space %p", (const void*)this);
}

void Mspace::Destroy(Mspace* space) {
  if (!space) return;
  space->Check();
  while (space->m_bigBlocks) space->FreeBig(At(space->m_bigBlocks, kBigHeader));
  while (space->m_segments) space->ReleaseSegment(space->m_segments);
  space->m_magic = 0;
  delete space;
}

int Mspace::SegmentCount() const {
  int n = 0;
  for (Segment* s = m_segments; s; s = s->next) ++n;
  return n;
}

// ---- bins ----

void Mspace::InsertFree(Chunk* c, size_t size) {
  Chunk** bin;
  if (size < kMinLargeChunk) {
    const unsigned i = SmallIndex(size);
    bin = &m_smallBins[i];
    m_smallMap |= 1u << i;
  } else {
    const unsigned i = LargeIndex(size);
    bin = &m_largeBins[i];
    m_largeMap |= uint64_t(1) << i;
  }
  c->bk = nullptr;
  c->fd = *bin;
  if (*bin) (*bin)->bk = c;
  *bin = c;
}

void Mspace::UnlinkFree(Chunk* c, size_t size) {
  const bool small = size < kMinLargeChunk;
  const unsigned i = small ? SmallIndex(size) : LargeIndex(size);
  Chunk** bin = small ? &m_smallBins[i] : &m_largeBins[i];
  if (c->bk) c->bk->fd = c->fd;
  else *bin = c->fd;
  if (c->fd) c->fd->bk = c->bk;
  if (!*bin) {
    if (small) m_smallMap &= ~(1u << i);
    else m_largeMap &= ~(uint64_t(1) << i);
  }
}

// A free chunk of at least chunkSize bytes from the large bins, or null. Bounded
// time: a few chunks of the request's own bin, then the first chunk of the next
// bin up, whose chunks all fit.
Chunk* Mspace::TakeLarge(size_t chunkSize) {
  unsigned i = 0;
  if (chunkSize >= kMinLargeChunk) {
    // Not every chunk of the request's own bin fits; in the last bin, whose sizes
    // have no upper end, look through all of them.
    i = LargeIndex(chunkSize);
    const bool last = i == kLargeBinCount - 1;
    int looked = 0;
    for (Chunk* c = m_largeBins[i]; c && (last || looked < kBinScanLimit); c = c->fd, ++looked) {
      const size_t s = SizeOf(c);
      if (s >= chunkSize) {
        UnlinkFree(c, s);
        return c;
      }
    }
    if (last) return nullptr;
    ++i;
  }
  const uint64_t above = m_largeMap >> i;
  if (!above) return nullptr;
  i += unsigned(std::countr_zero(above));
  Chunk* c = m_largeBins[i];
  UnlinkFree(c, SizeOf(c));
  return c;
}

// Marks c (a free chunk of `have` bytes, already out of its bin) in use with
// `want` bytes and returns the rest to the bins when it can stand as a chunk.
void Mspace::SplitAndUse(Chunk* c, size_t have, size_t want) {
  if (have - want >= kMinChunk) {
    Chunk* rest = At(c, want);
    const size_t restSize = have - want;
    rest->head = restSize | kPrevInUse;
    At(rest, restSize)->prevFoot = restSize;
    InsertFree(rest, restSize);
    c->head = want | kPrevInUse | kInUse;
    m_inUseBytes += want;
  } else {
    c->head = have | kPrevInUse | kInUse;
    NextOf(c)->head |= kPrevInUse;
    m_inUseBytes += have;
  }
}

// ---- system memory ----

// A reserved range of `bytes` (a multiple of the large page) starting on a large
// page, so the segment's large pages line up with the system's.
static char* ReserveAligned(size_t bytes) {
  char* raw = static_cast<char*>(platform::vm::Reserve(bytes + kLargePage));
  if (!raw) return nullptr;
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  char* base = raw + (((at + kLargePage - 1) & ~uintptr_t(kLargePage - 1)) - at);
  if (base > raw) platform::vm::Release(raw, size_t(base - raw));
  const size_t tail = size_t(raw + bytes + kLargePage - (base + bytes));
  if (tail) platform::vm::Release(base + bytes, tail);
  return base;
}

bool Mspace::GrowTop(size_t chunkSize) {
  const size_t need = chunkSize + kMinChunk;  // the top must stay a chunk itself
  Segment* seg = m_topSegment;
  if (seg) {
    const size_t wanted = seg->committed + (need - m_topSize);
    const size_t step = wanted > kLargePage ? kLargePage : m_commitStep;
    const size_t extra = RoundUp(wanted, step) - seg->committed;
    const size_t room = seg->reserved - seg->committed;
    const size_t grow = extra <= room ? extra : RoundUp(need - m_topSize, m_pageSize);
    if (grow <= room) {
      if (!platform::vm::Commit(seg->base + seg->committed, grow)) return false;
      seg->committed += grow;
      m_committedBytes += grow;
      MemoryManager::Instance().CountExternal(m_category, 0, int64_t(grow));
      m_topSize += grow;
      m_top->head = m_topSize | kPrevInUse;
      return true;
    }
  }

  // A new segment; segments need not touch one another.
  const size_t minimum = kSegmentHeader + need;
  const size_t reserve = RoundUp(minimum > kSegmentReserve ? minimum : kSegmentReserve, kLargePage);
  size_t commit = RoundUp(minimum, minimum > kLargePage ? kLargePage : m_commitStep);
  if (commit > reserve) commit = reserve;
  char* base = ReserveAligned(reserve);
  if (!base) return false;
  if (reserve > kLargePage) platform::vm::AdviseLarge(base + kLargePage, reserve - kLargePage);
  if (!platform::vm::Commit(base, commit)) {
    platform::vm::Release(base, reserve);
    return false;
  }
  Segment* fresh = reinterpret_cast<Segment*>(base);
  *fresh = Segment{base, reserve, commit, m_segments, nullptr};
  if (m_segments) m_segments->prev = fresh;
  m_segments = fresh;
  m_committedBytes += commit;
  MemoryManager::Instance().CountExternal(m_category, 1, int64_t(commit));

  // Retire the old top: the end of its segment becomes a fence naming the segment,
  // the rest a free chunk.
  if (seg) {
    Chunk* t = m_top;
    const size_t ts = m_topSize;
    Chunk* fence = t;
    size_t fenceSize = ts;
    if (ts >= 2 * kMinChunk) {
      fenceSize = kMinChunk;
      fence = At(t, ts - kMinChunk);
      t->head = (ts - kMinChunk) | kPrevInUse;
      fence->prevFoot = ts - kMinChunk;
      fence->head = fenceSize | kInUse | kFence;
    } else {
      fence->head = fenceSize | kInUse | kFence | kPrevInUse;
    }
    fence->fd = reinterpret_cast<Chunk*>(seg);
    if (fence != t) FreeChunkAfterRetire(t);
  }

  m_topSegment = fresh;
  m_top = FirstChunk(fresh);
  m_topSize = commit - kSegmentHeader;
  m_top->head = m_topSize | kPrevInUse;
  return true;
}

void Mspace::FreeChunkAfterRetire(Chunk* c) {
  // Counted as in use for the moment so FreeChunk's bookkeeping balances.
  c->head |= kInUse;
  m_inUseBytes += SizeOf(c);
  FreeChunk(c);
}

void Mspace::TrimTop() {
  if (m_topSize <= kTrimThreshold) return;
  Segment* seg = m_topSegment;
  // Only what lies above the threshold goes: a space that swings by a few
  // megabytes every frame keeps its working memory. Whole large pages go where
  // that still leaves the top a chunk.
  const size_t topOffset = size_t(reinterpret_cast<char*>(m_top) - seg->base);
  size_t keep = (topOffset + kTrimThreshold) & ~(kLargePage - 1);
  if (keep < kLargePage || keep < topOffset + kMinChunk)
    keep = seg->committed - RoundUp(m_topSize - kTrimThreshold, m_pageSize);
  const size_t release = seg->committed - keep;
  if (!release) return;
  // Whole large pages are decommitted: one taken back later costs one fault,
  // where a discarded one kept costs a fault per small page as it is written
  // again. Small pages are discarded: the system takes them when it needs them,
  // and a space that grows again soon may find them still there.
  const bool whole = (keep & (kLargePage - 1)) == 0;
  if (!(whole ? platform::vm::Decommit(seg->base + keep, release)
              : platform::vm::Discard(seg->base + keep, release)))
    return;
  seg->committed = keep;
  m_committedBytes -= release;
  MemoryManager::Instance().CountExternal(m_category, 0, -int64_t(release));
  m_topSize -= release;
  m_top->head = m_topSize | kPrevInUse;
}

void Mspace::ReleaseSegment(Segment* seg) {
  if (seg->prev) seg->prev->next = seg->next;
  else m_segments = seg->next;
  if (seg->next) seg->next->prev = seg->prev;
  if (seg == m_topSegment) {
    m_topSegment = nullptr;
    m_top = nullptr;
    m_topSize = 0;
  }
  m_committedBytes -= seg->committed;
  MemoryManager::Instance().CountExternal(m_category, -1, -int64_t(seg->committed));
  platform::vm::Release(seg->base, seg->reserved);
}

// The largest request a big block can take without its sizes wrapping round.
constexpr size_t kMaxBigRequest = ~size_t(0) - kBigHeader - kHeaderBytes - 2 * kLargePage;

void* Mspace::AllocBig(size_t request) {
  if (request > kMaxBigRequest) return nullptr;
  const size_t region = RoundUp(request + kBigHeader + kHeaderBytes, m_granularity);
  const size_t mapped = RoundUp(region, kLargePage);
  char* base = ReserveAligned(mapped);
  if (!base) return nullptr;
  platform::vm::AdviseLarge(base, mapped);
  if (!platform::vm::Commit(base, mapped)) {
    platform::vm::Release(base, mapped);
    return nullptr;
  }
  BigBlock* big = reinterpret_cast<BigBlock*>(base);
  *big = BigBlock{m_bigBlocks, nullptr, region, mapped};
  if (m_bigBlocks) m_bigBlocks->prev = big;
  m_bigBlocks = big;
  Chunk* c = At(base, kBigHeader);
  c->prevFoot = kBigHeader;
  c->head = (region - kBigHeader) | kInUse | kBig | kPrevInUse;
  m_committedBytes += mapped;
  m_inUseBytes += region;
  MemoryManager::Instance().CountExternal(m_category, 1, int64_t(mapped));
  return MemOf(c);
}

void Mspace::FreeBig(Chunk* c) {
  BigBlock* big = reinterpret_cast<BigBlock*>(reinterpret_cast<char*>(c) - c->prevFoot);
  if (big->prev) big->prev->next = big->next;
  else m_bigBlocks = big->next;
  if (big->next) big->next->prev = big->prev;
  const size_t mapped = big->mapped;
  m_committedBytes -= mapped;
  m_inUseBytes -= big->regionSize;
  MemoryManager::Instance().CountExternal(m_category, -1, -int64_t(mapped));
  platform::vm::Release(big, mapped);
}

// A big block grows and shrinks within its large pages in place, gives whole
// large pages back when it shrinks past them, and lets the system move its pages
// when it outgrows them, so it is never copied.
void* Mspace::ResizeBig(Chunk* c, size_t request) {
  if (request > kMaxBigRequest) return nullptr;
  BigBlock* big = reinterpret_cast<BigBlock*>(reinterpret_cast<char*>(c) - c->prevFoot);
  const size_t oldRegion = big->regionSize;
  const size_t oldMapped = big->mapped;
  const size_t region = RoundUp(request + kBigHeader + kHeaderBytes, m_granularity);
  const size_t mapped = RoundUp(region, kLargePage);
  BigBlock* moved = big;
  if (mapped < oldMapped) {
    platform::vm::Release(reinterpret_cast<char*>(big) + mapped, oldMapped - mapped);
  } else if (mapped > oldMapped) {
    moved = static_cast<BigBlock*>(platform::vm::Resize(big, oldMapped, mapped));
    if (!moved) return nullptr;
    if (moved->prev) moved->prev->next = moved;
    else m_bigBlocks = moved;
    if (moved->next) moved->next->prev = moved;
  }
  moved->regionSize = region;
  moved->mapped = mapped;
  Chunk* chunk = At(moved, kBigHeader);
  chunk->head = (region - kBigHeader) | kInUse | kBig | kPrevInUse;
  m_committedBytes += mapped - oldMapped;
  m_inUseBytes += region - oldRegion;
  MemoryManager::Instance().CountExternal(m_category, 0, int64_t(mapped) - int64_t(oldMapped));
  return MemOf(chunk);
}

// ---- allocation ----

void* Mspace::AllocChunk(size_t chunkSize) {
  if (chunkSize < kMinLargeChunk) {
    unsigned i = SmallIndex(chunkSize);
    if (Chunk* c = m_smallBins[i]) {
      UnlinkFree(c, chunkSize);
      SplitAndUse(c, chunkSize, chunkSize);
      return MemOf(c);
    }
    const uint32_t bigger = m_smallMap & ~((2u << i) - 1);
    if (bigger) {
      i = unsigned(std::countr_zero(bigger));
      Chunk* c = m_smallBins[i];
      const size_t have = SizeOf(c);
      UnlinkFree(c, have);
      SplitAndUse(c, have, chunkSize);
      return MemOf(c);
    }
  }
  if (m_largeMap) {
    if (Chunk* c = TakeLarge(chunkSize)) {
      SplitAndUse(c, SizeOf(c), chunkSize);
      return MemOf(c);
    }
  }
  if ((!m_top || m_topSize < chunkSize + kMinChunk) && !GrowTop(chunkSize)) return nullptr;
  Chunk* c = m_top;
  m_top = At(c, chunkSize);
  m_topSize -= chunkSize;
  m_top->head = m_topSize | kPrevInUse;
  c->head = chunkSize | kPrevInUse | kInUse;
  m_inUseBytes += chunkSize;
  return MemOf(c);
}

void Mspace::FreeChunk(Chunk* c) {
  size_t size = SizeOf(c);
  m_inUseBytes -= size;
  Chunk* next = At(c, size);
  if (!(c->head & kPrevInUse)) {
    const size_t prevSize = c->prevFoot;
    c = Below(c, prevSize);
    UnlinkFree(c, prevSize);
    size += prevSize;
  }
  if (next == m_top) {
    m_top = c;
    m_topSize += size;
    m_top->head = m_topSize | kPrevInUse;
    TrimTop();
    return;
  }
  if (!(next->head & kInUse)) {
    const size_t nextSize = SizeOf(next);
    UnlinkFree(next, nextSize);
    size += nextSize;
  } else {
    next->head &= ~kPrevInUse;
  }
  c->head = size | kPrevInUse;
  Chunk* after = At(c, size);
  after->prevFoot = size;
  if ((after->head & kFence)) {
    Segment* seg = reinterpret_cast<Segment*>(after->fd);
    if (c == FirstChunk(seg)) {
      ReleaseSegment(seg);
      return;
    }
  }
  InsertFree(c, size);
}

void* Mspace::Malloc(size_t size, Mspace* space) {
  space->Check();
  if (size >= kMaxRequest) return nullptr;
  if (size >= kBigBlockSize) return space->AllocBig(size);
  return space->AllocChunk(ChunkSizeFor(size));
}

void Mspace::Free(void* block, Mspace* space) {
  if (!block) return;
  space->Check();
  Chunk* c = FromMem(block);
  if ((c->head & (kInUse | kFence)) != kInUse)
    FatalError("Mspace: block %p is not in use in space %p", block, (void*)space);
  if (c->head & kBig) space->FreeBig(c);
  else space->FreeChunk(c);
}

size_t Mspace::UsableSize(const void* block) {
  const Chunk* c = FromMem(block);
  // A big block has no next chunk whose first word it could borrow.
  return (c->head & kBig) ? SizeOf(c) - kHeaderBytes : SizeOf(c) - kWord;
}

void* Mspace::Realloc(Mspace* space, void* block, size_t size) {
  if (!block) return Malloc(size, space);
  space->Check();
  if (size >= kMaxRequest) return nullptr;
  Chunk* c = FromMem(block);
  if ((c->head & (kInUse | kFence)) != kInUse)
    FatalError("Mspace: block %p is not in use in space %p", block, (void*)space);

  if (c->head & kBig) {
    // Stays when the range already holds the request without wasting more than
    // two granules.
    const size_t have = SizeOf(c) - kHeaderBytes;
    if (size <= have && have - size <= 2 * space->m_granularity) return block;
    if (size >= kBigBlockSize)
      if (void* moved = space->ResizeBig(c, size)) return moved;
  } else if (size < kBigBlockSize) {
    const size_t want = ChunkSizeFor(size);
    size_t have = SizeOf(c);
    if (want > have) {
      Chunk* next = At(c, have);
      if (next == space->m_top && have + space->m_topSize >= want + kMinChunk) {
        const size_t grow = want - have;
        space->m_top = At(c, want);
        space->m_topSize -= grow;
        space->m_top->head = space->m_topSize | kPrevInUse;
        c->head = want | (c->head & kPrevInUse) | kInUse;
        space->m_inUseBytes += grow;
        return block;
      }
      if (next != space->m_top && !(next->head & kInUse) && have + SizeOf(next) >= want) {
        const size_t nextSize = SizeOf(next);
        space->UnlinkFree(next, nextSize);
        have += nextSize;
        c->head = have | (c->head & kPrevInUse) | kInUse;
        NextOf(c)->head |= kPrevInUse;
        space->m_inUseBytes += nextSize;
      }
    }
    if (want <= have) {
      if (have - want >= kMinChunk) {
        // Cut the tail off as an in-use chunk and free it, so it merges onward.
        c->head = want | (c->head & kPrevInUse) | kInUse;
        Chunk* rest = At(c, want);
        rest->head = (have - want) | kPrevInUse | kInUse;
        space->FreeChunk(rest);
      }
      return block;
    }
  }

  void* fresh = Malloc(size, space);
  if (!fresh) return nullptr;
  const size_t old = UsableSize(block);
  memcpy(fresh, block, old < size ? old : size);
  Free(block, space);
  return fresh;
}

// ---- the process-wide space ----

namespace {

LockedMspace& GlobalSpace() {
  // Never destroyed: blocks may be freed during exit.
  alignas(LockedMspace) static unsigned char storage[sizeof(LockedMspace)];
  static LockedMspace* space = new (storage) LockedMspace(kMem_Malloc, true);
  return *space;
}

}  // namespace

void* Mspace::GlobalMalloc(size_t size) {
  return LockedMspace::Realloc(nullptr, &GlobalSpace(), size);
}
void Mspace::GlobalFree(void* block) { LockedMspace::Free(block, &GlobalSpace()); }

// ---- LockedMspace ----

LockedMspace::LockedMspace(MemoryCategory category, bool shared)
    : m_space(Mspace::Create(category)), m_flags(shared ? uint32_t(kShared) : 0u) {}

LockedMspace::~LockedMspace() { Mspace::Destroy(m_space); }

void* LockedMspace::Realloc(void* block, LockedMspace* space, size_t size) {
  const bool shared = space->Shared();
  if (shared) space->m_lock.Lock();
  void* result =
      block ? Mspace::Realloc(space->m_space, block, size) : Mspace::Malloc(size, space->m_space);
  if (shared) space->m_lock.Unlock();
  return result;
}

void LockedMspace::Free(void* block, LockedMspace* space) {
  if (!block) return;
  if (!space->Shared()) return Mspace::Free(block, space->m_space);
  platform::thread::LockGuard lock(space->m_lock);
  Mspace::Free(block, space->m_space);
}

void* LockedMspace::ScriptAlloc(void* user, void* block, size_t oldSize, size_t newSize) {
  (void)oldSize;
  LockedMspace* space = static_cast<LockedMspace*>(user);
  if (newSize == 0) {
    Free(block, space);
    return nullptr;
  }
  return Realloc(block, space, newSize);
}
