/*
 * Reads a whole file into one zero-terminated block, which the object owns until Take, the next
 * Read or its destructor.
 */
#include "core/LooseFile.h"

#include "platform/File.h"

LooseFileBytes::~LooseFileBytes() { MemoryManager::Instance().Free(m_data); }

LooseFileBytes::Result LooseFileBytes::Read(const char* path, size_t maxSize,
                                            MemoryCategory category) {
  // The old bytes go first, so any failure below leaves the object empty.
  MemoryManager::Instance().Free(m_data);
  m_data = nullptr;
  m_size = 0;
  if (platform::file::IsDirectory(path)) return kMissing;
  const platform::file::Handle file =
      platform::file::Open(path, platform::file::kOpenExisting, platform::file::kAccessRead);
  // There but not openable as a file (a FIFO, a device, no permission).
  if (file == platform::file::kInvalidHandle)
    return platform::file::Exists(path) ? kReadFailed : kMissing;
  const int64_t size = platform::file::Size(file);
  Result result = kReadFailed;
  // The sign is tested before the cast: a size of -1 would otherwise look huge and give kTooBig.
  if (size >= 0 && uint64_t(size) > maxSize) {
    result = kTooBig;
  } else if (size >= 0) {
    // One extra byte for the terminator; an empty file still yields a valid empty string.
    char* data = static_cast<char*>(AllocOrDie(size_t(size) + 1, 16, category));
    if (platform::file::ReadAt(file, data, uint64_t(size), 0) == size) {
      data[size] = '\0';
      m_data = data;
      m_size = size_t(size);
      result = kOk;
    } else {
      MemoryManager::Instance().Free(data);
    }
  }
  platform::file::Close(file);
  return result;
}
