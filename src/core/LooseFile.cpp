#include "core/LooseFile.h"

#include "platform/HostPaths.h"

LooseFileBytes::~LooseFileBytes() { MemoryManager::Instance().Free(m_data); }

LooseFileBytes::Result LooseFileBytes::Read(const char* path, size_t maxSize,
                                            MemoryCategory category) {
  MemoryManager::Instance().Free(m_data);
  m_data = nullptr;
  m_size = 0;
  const int64_t size = phost::FileSize(path);
  if (size < 0) return kMissing;
  if (uint64_t(size) > maxSize) return kTooBig;
  char* data = static_cast<char*>(AllocOrDie(size_t(size) + 1, 16, category));
  if (!phost::ReadFileBytes(path, data, size_t(size))) {
    MemoryManager::Instance().Free(data);
    return kReadFailed;
  }
  data[size] = '\0';
  m_data = data;
  m_size = size_t(size);
  return kOk;
}
