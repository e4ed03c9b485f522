/*
 * Writes a file front to back through two buffers: callers append to the pending one while the
 * other is being written in the background. Whenever no write is in flight and at least a sector
 * is pending, the buffers swap roles, the whole sectors are submitted, and the odd tail is carried
 * over. Public calls that touch this state take the lock; the helpers rely on it being held. The
 * first failure is final: later writes are refused, and the close keeps an existing replace target
 * rather than putting the new file in its place.
 */
#include "resources/SequentialWriteFile.h"

#include <cstring>
#include <utility>

#include "core/Log.h"
#include "core/MemoryManager.h"

SequentialWriteFile::SequentialWriteFile(platform::file::Handle handle, const char* name,
                                         const char* replaceTarget)
    : File(name), m_handle(handle), m_sector(uint32_t(GetAlignment())) {
  m_io.handle = handle;
  Reserve(m_pending, m_sector);
  Reserve(m_inFlight, m_sector);
  const int64_t size = platform::file::Size(handle);
  // Starting from the size the file already has keeps Preallocate from shrinking it.
  m_allocated = size > 0 ? size : 0;
  if (replaceTarget) {
    const size_t length = strlen(replaceTarget);
    m_replaceTarget = static_cast<char*>(AllocOrDie(length + 1, 16, kMem_File));
    memcpy(m_replaceTarget, replaceTarget, length + 1);
  }
}

SequentialWriteFile::~SequentialWriteFile() {
  // Closing first waits for the write in flight, which still reads from a buffer freed below.
  Close();
  MemoryManager::Instance().Free(m_pending.data);
  MemoryManager::Instance().Free(m_inFlight.data);
  MemoryManager::Instance().Free(m_replaceTarget);
}

// A repeated call only returns the first outcome. The rename comes after trimming, flushing and
// closing, so the target is replaced only once all of these have succeeded.
bool SequentialWriteFile::Close() {
  platform::thread::LockGuard lock(m_lock);
  if (m_closed) return !m_failed;
  m_closed = true;
  WriteOut();
  // Drops the growth steps beyond the last byte written; after a failure also
  // every byte the disk did not take, so the file cannot pass for complete.
  const int64_t length = m_failed ? m_stored : m_issued + m_pending.count;
  if (!platform::file::SetSize(m_handle, length) && !m_failed) {
    LOG_ERROR(kLogCh_Rsrc, "Cannot trim \"%s\"", m_name ? m_name : "");
    m_failed = true;
  }
  if (!m_failed && !platform::file::Flush(m_handle)) Fail(kError);
  platform::file::Close(m_handle);
  m_handle = platform::file::kInvalidHandle;
  if (!m_replaceTarget) return !m_failed;
  if (!m_failed && !platform::file::RenameFile(m_name, m_replaceTarget)) {
    LOG_ERROR(kLogCh_Rsrc, "Cannot put \"%s\" in the place of \"%s\"", m_name ? m_name : "",
              m_replaceTarget);
    m_failed = true;
  }
  if (m_failed) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\" not replaced: it keeps its previous contents", m_replaceTarget);
    platform::file::RemoveFile(m_name);
  }
  return !m_failed;
}

// Knows only of results already collected; a write still in flight can fail later, so the final
// answer comes from Close.
bool SequentialWriteFile::HasFailed() {
  platform::thread::LockGuard lock(m_lock);
  return m_failed;
}

bool SequentialWriteFile::Reserve(Bytes& bytes, uint32_t capacity) {
  if (capacity <= bytes.capacity) return true;
  auto* data = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(capacity, 16, kMem_File));
  if (!data) return false;
  if (bytes.count) memcpy(data, bytes.data, bytes.count);
  MemoryManager::Instance().Free(bytes.data);
  bytes.data = data;
  bytes.capacity = capacity;
  return true;
}

bool SequentialWriteFile::Append(Bytes& bytes, const void* data, uint32_t count) {
  const uint64_t need = uint64_t(bytes.count) + count;
  // This limit also keeps the doubled capacity within 32 bits. For example, 4096 bytes of capacity
  // and a need of 10000 give 8192, then 16384.
  if (need > 0x7FFFFFFF) return false;
  if (need > bytes.capacity) {
    uint64_t capacity = bytes.capacity ? bytes.capacity : m_sector;
    while (capacity < need) capacity *= 2;
    if (!Reserve(bytes, uint32_t(capacity))) return false;
  }
  memcpy(bytes.data + bytes.count, data, count);
  bytes.count = uint32_t(need);
  return true;
}

void SequentialWriteFile::Fail(int64_t result) {
  if (!m_failed)
    LOG_ERROR(kLogCh_Rsrc, "Write of \"%s\" failed (%d)", m_name ? m_name : "", int(result));
  m_failed = true;
}

// Without `wait` this only polls. A short write counts as a failure.
void SequentialWriteFile::Collect(bool wait) {
  if (!m_writing || (!wait && !platform::file::IsDone(&m_io))) return;
  const int64_t written = platform::file::Wait(&m_io);
  m_writing = false;
  if (written != int64_t(m_io.count)) {
    Fail(written < 0 ? written : int64_t(kError));
    return;
  }
  // Frozen after a failure: a later write that succeeds would lie beyond a gap, and Close trims to
  // this length.
  if (!m_failed) m_stored = m_io.offset + int64_t(m_io.count);
}

// The returned count means accepted, not stored. While a write is in flight, the bytes pile up in
// the pending buffer.
int32_t SequentialWriteFile::Write(const void* buffer, uint32_t count) {
  if (count == 0) return 0;
  platform::thread::LockGuard lock(m_lock);
  // Bytes that never reach the disk are not reported as written.
  if (m_failed || m_closed) return kError;
  if (!Append(m_pending, buffer, count)) {
    Fail(kError);
    return kError;
  }
  IssueWrite();
  return int32_t(count);
}

int64_t SequentialWriteFile::Tell() {
  platform::thread::LockGuard lock(m_lock);
  return m_issued + m_pending.count;
}

bool SequentialWriteFile::IssueWrite() {
  Collect(false);
  if (m_writing || m_pending.count < m_sector) return false;
  std::swap(m_pending, m_inFlight);
  // With 4096-byte sectors and 10000 bytes pending, 8192 are submitted and 1808 move to the new
  // pending buffer, so m_issued advances by whole sectors.
  const uint32_t whole = m_inFlight.count - m_inFlight.count % m_sector;
  m_pending.count = 0;
  if (!Reserve(m_pending, 2 * m_sector)) {
    // Swapping back restores the unsent bytes and their count, so Tell stays correct.
    std::swap(m_pending, m_inFlight);
    Fail(kError);
    return false;
  }
  Append(m_pending, m_inFlight.data + whole, m_inFlight.count - whole);
  m_inFlight.count = whole;
  Preallocate(m_issued + whole);
  m_io.buffer = m_inFlight.data;
  m_io.count = whole;
  m_io.offset = m_issued;
  m_io.write = true;
  platform::file::Submit(&m_io);
  m_writing = true;
  m_issued += whole;
  return true;
}

void SequentialWriteFile::Preallocate(int64_t end) {
  if (end <= m_allocated) return;
  // Rounds up to a full step: with a step of 100, an end of 250 grows the file to 300.
  const int64_t grown = (end + kGrowStep - 1) / kGrowStep * kGrowStep;
  // Growing ahead is only an optimisation: a refusal shows up in the writes themselves.
  if (platform::file::SetSize(m_handle, grown)) m_allocated = grown;
}

void SequentialWriteFile::Flush() {
  platform::thread::LockGuard lock(m_lock);
  if (m_closed) return;
  WriteOut();
  if (!m_failed && !platform::file::Flush(m_handle)) Fail(kError);
}

void SequentialWriteFile::WriteOut() {
  // IssueWrite does nothing while a write is in flight, so that one must finish first.
  Collect(true);
  IssueWrite();
  Collect(true);
  // The tail shorter than a sector is written in place but stays pending, so the
  // next whole sector rewrites it.
  if (m_pending.count && !m_failed) {
    // m_issued stays put: with 8192 issued and a tail of 1808, m_stored becomes 10000 while the
    // next write starts at 8192 again.
    const int64_t r = platform::file::WriteAt(m_handle, m_pending.data, m_pending.count, m_issued);
    if (r != int64_t(m_pending.count)) Fail(r < 0 ? r : int64_t(kError));
    else m_stored = m_issued + m_pending.count;
  }
}
