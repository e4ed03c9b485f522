#pragma once
// A bump allocator over reserved address space for blocks that all die at once
// (one frame's records): pages are committed as the used size grows. Reset
// forgets every block but keeps the pages recent frames used (up to a bound), so
// a steady frame neither commits nor faults pages in again; pages past the
// recent peak go back after a quiet spell. Nothing is freed one by one. Not
// synchronised: its users serialise allocation.
#include <cstddef>

#include "core/MemoryManager.h"

class FrameArena {
 public:
  static constexpr size_t kAlignment = 16;
  static constexpr size_t kCommitStep = 65536;
  // At most this much stays committed across a reset.
  static constexpr size_t kMaxKeptBytes = size_t(16) << 20;
  // Resets over which the peak use is taken before surplus pages go back.
  static constexpr int kPeakWindow = 64;

  FrameArena(size_t reserveBytes, MemoryCategory category) : m_pages(reserveBytes, category) {}
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;

  // A 16-aligned block, or null when the reservation cannot hold it. Inline for
  // the usual block inside the committed pages; committing more is a call.
  void* Allocate(size_t bytes) {
    const size_t start = (m_used + kAlignment - 1) & ~(kAlignment - 1);
    if (start <= m_pages.CommittedSize() && bytes <= m_pages.CommittedSize() - start) {
      m_used = start + bytes;
      return static_cast<char*>(m_pages.Base()) + start;
    }
    return AllocateCommitting(bytes);
  }
  template <class T>
  T* Allocate(size_t count = 1) {
    return static_cast<T*>(Allocate(sizeof(T) * count));
  }
  // Forgets every block; keeps the pages recent frames used.
  void Reset();
  // Asks for the lines the next `bytes` of blocks will take, to be written: a
  // caller that knows what it allocates next starts their misses early.
  void PrefetchNext(size_t bytes) const {
    const char* next = static_cast<const char*>(m_pages.Base()) + m_used;
    for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(next + at, 1);
  }

  size_t UsedSize() const { return m_used; }
  size_t CommittedSize() const { return m_pages.CommittedSize(); }
  size_t ReservedSize() const { return m_pages.ReservedSize(); }

 private:
  void* AllocateCommitting(size_t bytes);

  PageReserve m_pages;
  size_t m_used = 0;
  size_t m_windowPeak = 0;    // highest use in the current window
  size_t m_previousPeak = 0;  // highest use in the window before
  int m_windowResets = 0;
};
