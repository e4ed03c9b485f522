#pragma once
// Whole small files read into memory at start-up, before the file layer runs
// (the framework configuration, configuration scripts). Any thread.
#include <cstddef>

#include "core/MemoryManager.h"

// The bytes of one file, zero-terminated one past the end; freed with the object.
class LooseFileBytes {
 public:
  LooseFileBytes() = default;
  ~LooseFileBytes();
  LooseFileBytes(const LooseFileBytes&) = delete;
  LooseFileBytes& operator=(const LooseFileBytes&) = delete;

  const char* Data() const { return m_data; }
  // Hands the block (MemoryManager memory) to the caller; the object is empty after.
  char* Take() {
    char* data = m_data;
    m_data = nullptr;
    m_size = 0;
    return data;
  }
  size_t Size() const { return m_size; }

  enum Result { kOk, kMissing, kTooBig, kReadFailed };
  // Replaces what the object held. kTooBig when the file exceeds maxSize bytes.
  Result Read(const char* path, size_t maxSize, MemoryCategory category);

 private:
  char* m_data = nullptr;
  size_t m_size = 0;
};
