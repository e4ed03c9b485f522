/*
 * Supplies what the file kinds share: the owned copy of the name, a default transfer granularity,
 * failure reporting, and reading a file whole into an array.
 */
#include "resources/File.h"

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "platform/File.h"

File::File(const char* name, Kind kind) : m_kind(kind), m_name(StrDup(name, kMem_File)) {}

File::~File() { MemoryManager::Instance().Free(m_name); }

int32_t File::GetAlignment() { return platform::file::SectorSize(); }

// Hands `result` back unchanged, so a failing transfer can log and return in one statement.
int32_t File::ReportFailure(int32_t result, bool isRead, const char* what) {
  LOG_ERROR(kLogCh_Rsrc, "%s of \"%s\" failed (%d)", what, m_name ? m_name : "", result);
  if (isRead && !m_quiet) ReportDiskError();
  return result;
}

void ReportDiskError() {
  Log& log = Log::Get();
  // Without a report handler the user is shown nothing.
  if (log.GetReportHandler()) log.Report("Disk cannot be read.", "Error", 0);
}

int32_t ReadWholeFile(Array<uint8_t>* bytes, File* file) {
  const int64_t size = file->GetSize();
  if (size < 0 || size > int64_t(Array<uint8_t>::kMaxCount)) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\" is too large to read whole (%lld bytes)",
              file->GetName() ? file->GetName() : "", (long long)size);
    bytes->Clear();
    return File::kError;
  }
  const uint32_t n = uint32_t(size);
  // A buffer the array does not own is kept when it is large enough.
  if (bytes->IsOwned() || bytes->Capacity() < n) bytes->SetCapacityExact(n);
  bytes->Resize(n);
  int32_t r = file->Read(bytes->Data(), n);
  // A 0 for a non-empty request means the transfer is still running into the array's memory, so
  // the array must not be resized until WaitForRead has given the count.
  if (r == 0 && n > 0) r = file->WaitForRead();
  // Only bytes that arrived count; the rest would be left-over memory.
  bytes->Resize(r > 0 ? uint32_t(r) : 0);
  return r;
}
