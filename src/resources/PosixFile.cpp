#include "resources/PosixFile.h"

#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/FileInternal.h"
#include "resources/SequentialWriteFile.h"

namespace {

constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;  // results are signed 32-bit counts

int32_t ToResult(int64_t r) { return int32_t(r); }  // counts are capped at kMaxTransfer

}  // namespace

uint32_t PosixReadPieces::Submit(platform::file::Handle handle, void* buffer, uint32_t count,
                                 int64_t offset) {
  m_queued = 0;
  m_firstCount = count;
  if (count < kSplitSize) return count;
  // More pieces than threads let the reader take back whatever no thread has
  // reached. Pieces stay sector multiples.
  const uint32_t n = count / kPieceSize;
  const int pieces = n < 2 ? 2 : n > uint32_t(kMaxPieces) ? kMaxPieces : int(n);
  const uint32_t piece = (count / uint32_t(pieces)) & ~uint32_t(4095);
  m_firstCount = piece;
  uint32_t at = piece;
  for (int i = 1; i < pieces; ++i) {
    platform::file::AsyncIo& io = m_more[i - 1];
    const uint32_t size = i + 1 == pieces ? count - at : piece;
    io.handle = handle;
    io.buffer = static_cast<uint8_t*>(buffer) + at;
    io.count = size;
    io.offset = offset + at;
    io.write = false;
    platform::file::Submit(&io);
    at += size;
  }
  m_queued = pieces - 1;
  return piece;
}

bool PosixReadPieces::IsDone() const {
  for (int i = 0; i < m_queued; ++i)
    if (!platform::file::IsDone(&m_more[i])) return false;
  return true;
}

int64_t PosixReadPieces::Join(int64_t first) {
  // The IO threads take pieces from the front, so the last ones are waited for
  // first: those not yet started are read here while the threads finish theirs.
  int64_t results[kMaxPieces - 1];
  for (int i = m_queued - 1; i >= 0; --i) results[i] = platform::file::Wait(&m_more[i]);
  int64_t r = first;
  bool whole = r == int64_t(m_firstCount);
  for (int i = 0; i < m_queued; ++i) {
    const int64_t n = results[i];
    if (r < 0) continue;
    if (n < 0) {
      r = n;
    } else if (whole) {
      r += n;
      whole = n == int64_t(m_more[i].count);
    }
  }
  m_queued = 0;
  return r;
}

PosixFile::PosixFile(platform::file::Handle handle, const char* name)
    : File(name), m_handle(handle) {}

PosixFile::~PosixFile() {
  if (m_ownsHandle) platform::file::Close(m_handle);
}

int32_t PosixFile::Read(void* buffer, uint32_t count) {
  if (count > kMaxTransfer) return ReportFailure(kError, true, "Read (too large)");
  PosixReadPieces pieces;
  const uint32_t first = pieces.Submit(m_handle, buffer, count, m_position);
  const int64_t r = pieces.Join(platform::file::ReadAt(m_handle, buffer, first, m_position));
  if (r < 0) return ReportFailure(ToResult(r), true, "Read");
  m_position += r;
  return ToResult(r);
}

int32_t PosixFile::Write(const void* buffer, uint32_t count) {
  if (count > kMaxTransfer) return ReportFailure(kError, false, "Write (too large)");
  const int64_t r = platform::file::WriteAt(m_handle, buffer, count, m_position);
  if (r < 0) return ReportFailure(ToResult(r), false, "Write");
  m_position += r;
  return ToResult(r);
}

int64_t PosixFile::Seek(int64_t offset, int32_t origin) {
  int64_t base = 0;
  if (origin == kSeek_Current) {
    base = m_position;
  } else if (origin == kSeek_End) {
    base = GetSize();
    if (base < 0) return -1;
  }
  const int64_t target = base + offset;
  if (target < 0) return -1;
  m_position = target;
  return m_position;
}

int64_t PosixFile::GetSize() { return platform::file::Size(m_handle); }

void PosixFile::SetSize(int64_t size) {
  if (platform::file::SetSize(m_handle, size)) m_position = size;
}

int64_t PosixFile::GetModifiedTime() { return platform::file::ModifiedTime(m_handle); }

void PosixFile::Flush() { platform::file::Flush(m_handle); }

PosixAsyncFile::PosixAsyncFile(platform::file::Handle handle, const char* name)
    : PosixFile(handle, name) {
  m_io.handle = handle;
}

PosixAsyncFile::~PosixAsyncFile() {
  // The IO threads may still be filling the caller's buffer from these records
  // (the pieces wait for theirs themselves).
  if (m_pending && !m_firstInline) platform::file::Wait(&m_io);
}

int32_t PosixAsyncFile::Start(void* buffer, uint32_t count, bool write) {
  if (m_pending) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\": a transfer is already in flight", m_name ? m_name : "");
    return kError;
  }
  if (count > kMaxTransfer) return ReportFailure(kError, !write, "Transfer (too large)");
  if (count == 0) return 0;
  // Reads from the page cache are bound by the copy into the buffer: several
  // threads copy a large read faster than one.
  const uint32_t piece = write ? count : m_pieces.Submit(m_handle, buffer, count, m_position);
  m_io.buffer = buffer;
  m_io.count = piece;
  m_io.offset = m_position;
  m_io.write = write;
  m_pending = true;
  // The first piece of a read is copied here: the caller waits for it next anyway,
  // and a hand-over to an IO thread and back costs more than a small read itself.
  m_firstInline = !write;
  if (m_firstInline) m_firstResult = platform::file::ReadAt(m_handle, buffer, piece, m_position);
  else platform::file::Submit(&m_io);
  return 0;
}

int32_t PosixAsyncFile::Read(void* buffer, uint32_t count) { return Start(buffer, count, false); }

int32_t PosixAsyncFile::Write(const void* buffer, uint32_t count) {
  return Start(const_cast<void*>(buffer), count, true);
}

int64_t PosixAsyncFile::Seek(int64_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case kSeek_Start:
      target = offset;
      break;
    case kSeek_Current:
      target = Tell() + offset;
      break;
    case kSeek_End:
      target = GetSize() + offset;
      break;
    default:
      target = 0;
      break;
  }
  m_position = target < 0 ? 0 : target;
  return Tell();
}

bool PosixAsyncFile::IsReady() {
  if (!m_pending) return true;
  return m_pieces.IsDone() && (m_firstInline || platform::file::IsDone(&m_io));
}

int32_t PosixAsyncFile::WaitForRead() {
  if (!m_pending) return 0;
  m_pending = false;
  const int64_t r = m_pieces.Join(m_firstInline ? m_firstResult : platform::file::Wait(&m_io));
  if (r < 0) return ReportFailure(ToResult(r), !m_io.write, m_io.write ? "Write" : "Read");
  m_position += r;
  return ToResult(r);
}

File* PosixOpenFile(const char* path, uint32_t flags) {
  int access = 0;
  if (flags & File::kOpen_Read) access |= platform::file::kAccessRead;
  if (flags & File::kOpen_Write) access |= platform::file::kAccessWrite;
  if (access == 0) return nullptr;
  if ((flags & File::kOpen_UnalignedAsyncRead) && (access & platform::file::kAccessWrite) &&
      !(flags & (File::kOpen_SequentialWrite | File::kOpen_Async)))
    return nullptr;
  // A replacing writer writes a fresh file beside the target.
  char beside[4096];
  const char* target = nullptr;
  if (flags & File::kOpen_Replace) {
    if (!(flags & File::kOpen_SequentialWrite) || !(access & platform::file::kAccessWrite))
      return nullptr;
    const int n = snprintf(beside, sizeof beside, "%s%s", path, kReplacementSuffix);
    if (n < 0 || size_t(n) >= sizeof beside) return nullptr;
    target = path;
    path = beside;
    flags = (flags & ~uint32_t(File::kOpen_Disposition)) | File::kOpen_CreateAlways;
  }
  const auto disposition = platform::file::Disposition((flags & File::kOpen_Disposition) >> 8);
  platform::file::Handle handle = platform::file::Open(path, disposition, access);
  if (handle == platform::file::kInvalidHandle && (flags & File::kOpen_Always)) {
    // A file created in a folder that does not exist yet: make the folders, try once more.
    if (CreateFolders(path)) handle = platform::file::Open(path, disposition, access);
  }
  if (handle == platform::file::kInvalidHandle) return nullptr;
  if (flags & File::kOpen_SequentialWrite)
    return new (kMem_File) SequentialWriteFile(handle, path, target);
  if (flags & (File::kOpen_Async | File::kOpen_UnalignedAsyncRead))
    return new (kMem_File) PosixAsyncFile(handle, path);
  return new (kMem_File) PosixFile(handle, path);
}
