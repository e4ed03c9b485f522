#pragma once
// A bump allocator over reserved address space for blocks that all die at once
// (one frame's records): pages are committed as the used size grows and handed
// back in one step by Reset. Nothing is freed one by one. Not synchronised: its
// users serialise allocation.
#include <cstddef>

#include "core/MemoryManager.h"

class FrameArena {
 public:
  static constexpr size_t kAlignment = 16;

  FrameArena(size_t reserveBytes, MemoryCategory category) : m_pages(reserveBytes, category) {}
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;

  // A 16-aligned block, or null when the reservation cannot hold it.
  void* Allocate(size_t bytes);
  template <class T>
  T* Allocate(size_t count = 1) {
    return static_cast<T*>(Allocate(sizeof(T) * count));
  }
  // Forgets every block and gives the committed pages back.
  void Reset();

  size_t UsedSize() const { return m_used; }
  size_t CommittedSize() const { return m_pages.CommittedSize(); }
  size_t ReservedSize() const { return m_pages.ReservedSize(); }

 private:
  PageReserve m_pages;
  size_t m_used = 0;
};
