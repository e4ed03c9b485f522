#pragma once
// A debug record for one processor timeline ("cpu0", "cpu1-%i"). Made and deleted
// by the application on the main thread.
#include <atomic>
#include <cstdint>

class DebugCpuRecord {
 public:
  // Copies the name; counts itself in `counter` (shared by records; may be null).
  DebugCpuRecord(std::atomic<int32_t>* counter, const char* name);
  // Takes itself off the counter and frees the name.
  ~DebugCpuRecord();
  DebugCpuRecord(const DebugCpuRecord&) = delete;
  DebugCpuRecord& operator=(const DebugCpuRecord&) = delete;

  const char* Name() const { return m_name; }
  int32_t Slot() const { return m_slot; }

 private:
  int32_t m_slot = -1;  // no timeline slot until one is given
  char* m_name = nullptr;
  std::atomic<int32_t>* m_counter = nullptr;
};
