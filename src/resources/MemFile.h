#pragma once
// A File over a block of memory: growable and writable when it owns its block, or a
// read-only view of someone else's bytes. One thread at a time.
#include <cstdint>

#include "resources/File.h"

class MemFile : public File {
 public:
  static constexpr uint32_t kCreateCapacity = 32768;

  // Takes ownership of `data` (a MemoryManager block of `capacity` bytes, may be
  // null with 0): empty, writable, freed by the destructor.
  MemFile(const char* name, void* data, uint32_t capacity);
  // A read-only view of `size` bytes the caller keeps alive.
  MemFile(const char* name, const void* data, uint32_t size, bool /*view*/);
  ~MemFile() override;

  // A new writable file over a fresh block of kCreateCapacity bytes.
  static MemFile* Create(const char* name);

  // Grows the block (doubling) so that `needed` bytes fit; false when memory runs out.
  bool Reserve(uint32_t needed);

  // Copies what is left up to `count`; 0 past the end.
  int32_t Read(void* buffer, uint32_t count) override;
  // 0 for a read-only file, kError when the block cannot grow.
  int32_t Write(const void* buffer, uint32_t count) override;
  // Origin 0, 1 or 2 (size plus offset); -1 for other origins. A negative result
  // becomes 0; a writable file sought past its end grows with zeros, a read-only
  // one answers -1.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Tell() override { return m_position; }
  int64_t GetSize() override { return m_size; }
  // Only reserves room; the size does not change.
  void SetSize(int64_t size) override;
  void Flush() override {}

  uint8_t* Data() const { return m_data; }
  uint32_t Capacity() const { return m_capacity; }

 private:
  uint8_t* m_data;
  uint32_t m_size = 0;
  uint32_t m_capacity;
  uint32_t m_position = 0;
  bool m_ownsData;
  bool m_writable;
};
