#include "core/FrameArena.h"

#include <algorithm>
#include <cstdint>

void* FrameArena::AllocateCommitting(size_t bytes) {
  const size_t start = (m_used + kAlignment - 1) & ~(kAlignment - 1);
  if (start > m_pages.ReservedSize() || bytes > m_pages.ReservedSize() - start) return nullptr;
  const size_t end = start + bytes;
  if (end > m_pages.CommittedSize()) {
    // Commit in steps: one system call a page would dominate a frame of many
    // small records.
    constexpr size_t kStep = kCommitStep;
    size_t target = (end + kStep - 1) & ~(kStep - 1);
    if (target > m_pages.ReservedSize()) target = m_pages.ReservedSize();
    if (!m_pages.Commit(target) && !m_pages.Commit(end)) return nullptr;
  }
  m_used = end;
  return static_cast<uint8_t*>(m_pages.Base()) + start;
}

void FrameArena::Reset() {
  m_windowPeak = std::max(m_windowPeak, m_used);
  m_used = 0;
  if (++m_windowResets >= kPeakWindow) {
    m_previousPeak = m_windowPeak;
    m_windowPeak = 0;
    m_windowResets = 0;
  }
  // Decommitting and faulting the same pages in every frame cost more than the
  // frame's own work; only a peak that has not come back for a whole window,
  // or use past the bound, gives pages back.
  size_t keep = std::max(m_windowPeak, m_previousPeak);
  keep = std::min((keep + kCommitStep - 1) & ~(kCommitStep - 1), kMaxKeptBytes);
  if (m_pages.CommittedSize() > keep) m_pages.Commit(keep);
}
