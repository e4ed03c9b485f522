#include "core/FrameArena.h"

#include <cstdint>

void* FrameArena::Allocate(size_t bytes) {
  const size_t start = (m_used + kAlignment - 1) & ~(kAlignment - 1);
  if (start > m_pages.ReservedSize() || bytes > m_pages.ReservedSize() - start) return nullptr;
  const size_t end = start + bytes;
  if (end > m_pages.CommittedSize() && !m_pages.Commit(end)) return nullptr;
  m_used = end;
  return static_cast<uint8_t*>(m_pages.Base()) + start;
}

void FrameArena::Reset() {
  m_used = 0;
  m_pages.Commit(0);
}
