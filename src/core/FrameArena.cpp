#include "core/FrameArena.h"

#include <cstdint>

void* FrameArena::Allocate(size_t bytes) {
  const size_t start = (m_used + kAlignment - 1) & ~(kAlignment - 1);
  if (start > m_pages.ReservedSize() || bytes > m_pages.ReservedSize() - start) return nullptr;
  const size_t end = start + bytes;
  if (end > m_pages.CommittedSize()) {
    // Commit in 64 KB steps: one system call a page would dominate a frame of
    // many small records.
    constexpr size_t kStep = 65536;
    size_t target = (end + kStep - 1) & ~(kStep - 1);
    if (target > m_pages.ReservedSize()) target = m_pages.ReservedSize();
    if (!m_pages.Commit(target) && !m_pages.Commit(end)) return nullptr;
  }
  m_used = end;
  return static_cast<uint8_t*>(m_pages.Base()) + start;
}

void FrameArena::Reset() {
  m_used = 0;
  m_pages.Commit(0);
}
