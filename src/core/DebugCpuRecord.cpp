/*
 * Ties a shared count and an owned copy of the name to a record's lifetime.
 */
#include "core/DebugCpuRecord.h"

#include <atomic>

#include "core/MemoryManager.h"

DebugCpuRecord::DebugCpuRecord(std::atomic<int32_t>* counter, const char* name)
    : m_name(StrDup(name ? name : "", kMem_String)), m_counter(counter) {
  if (m_counter) m_counter->fetch_add(1);
}

DebugCpuRecord::~DebugCpuRecord() {
  // The counter must outlive the record.
  if (m_counter) m_counter->fetch_sub(1);
  MemoryManager::Instance().Free(m_name);
}
