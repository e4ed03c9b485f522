/*
 * Keeps a file's bytes in one memory block with a size, a capacity and a position. Write, SetSize
 * and a forward Seek grow it through Reserve, the one place that replaces the block, so a pointer
 * from Data holds only until the next growth. The position stays at or below the size, so a write
 * leaves no gap of unset bytes.
 */
#include "resources/MemFile.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"

MemFile::MemFile(const char* name, void* data, uint32_t capacity)
    : File(name),
      m_data(static_cast<uint8_t*>(data)),
      m_capacity(data ? capacity : 0),
      m_ownsData(true),
      m_writable(true) {}

MemFile::MemFile(const char* name, const void* data, uint32_t size, bool)
    : File(name),
      m_data(static_cast<uint8_t*>(const_cast<void*>(data))),
      m_size(size),
      m_capacity(size),
      m_ownsData(false),
      m_writable(false) {}

MemFile::~MemFile() {
  if (m_ownsData) MemoryManager::Instance().Free(m_data);
}

MemFile* MemFile::Create(const char* name) {
  void* block = AllocOrDie(kCreateCapacity, 16, kMem_File);
  return new (kMem_File) MemFile(name, block, kCreateCapacity);
}

bool MemFile::Reserve(uint32_t needed) {
  if (needed <= m_capacity) return true;
  if (!m_ownsData) return false;
  // Capacity doubles from its present value in 64 bits: 32768 with 40000 needed gives 65536.
  // Doubling 0x80000000 gives 0x100000000, which is cut to the largest 32-bit value below instead
  // of wrapping to 0.
  uint64_t capacity = m_capacity ? m_capacity : 1;
  while (capacity < needed) capacity *= 2;
  if (capacity > 0xFFFFFFFFu) capacity = 0xFFFFFFFFu;
  auto* block = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(capacity, 16, kMem_File));
  if (!block) {
    LOG_ERROR(kLogCh_Rsrc, "Memory file \"%s\" cannot grow to %u bytes", m_name ? m_name : "",
              needed);
    return false;
  }
  // The old block is freed only after this copy; a failed allocation has already returned with the
  // contents untouched.
  if (m_size) memcpy(block, m_data, m_size);
  MemoryManager::Instance().Free(m_data);
  m_data = block;
  m_capacity = uint32_t(capacity);
  return true;
}

int32_t MemFile::Read(void* buffer, uint32_t count) {
  if (m_position >= m_size) return 0;
  uint32_t n = m_size - m_position;
  if (count < n) n = count;
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  memcpy(buffer, m_data + m_position, n);
  m_position += n;
  return int32_t(n);
}

int32_t MemFile::Write(const void* buffer, uint32_t count) {
  if (!m_writable) return 0;
  // Summed in 64 bits, so a position near the 32-bit limit plus the count cannot wrap and pass for
  // a small size.
  const uint64_t end = uint64_t(m_position) + count;
  if (count > 0x7FFFFFFF || end > 0xFFFFFFFFu || !Reserve(uint32_t(end))) return kError;
  if (count) memcpy(m_data + m_position, buffer, count);
  m_position = uint32_t(end);
  if (m_position > m_size) m_size = m_position;
  return int32_t(count);
}

int64_t MemFile::Seek(int64_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case kSeek_Start:
      target = offset;
      break;
    case kSeek_Current:
      target = int64_t(m_position) + offset;
      break;
    case kSeek_End:
      target = int64_t(m_size) + offset;
      break;
    default:
      return -1;
  }
  if (target < 0) target = 0;
  if (target > m_size) {
    if (!m_writable || target > 0xFFFFFFFFLL || !Reserve(uint32_t(target))) return -1;
    memset(m_data + m_size, 0, m_capacity - m_size);
    m_size = uint32_t(target);
  }
  m_position = uint32_t(target);
  return target;
}

void MemFile::SetSize(int64_t size) {
  if (size > 0 && size <= 0xFFFFFFFFLL && m_writable) Reserve(uint32_t(size));
}
