#pragma once
// This thread's last allocation that found no memory: what an out-of-memory
// handler reports.
#include <cstddef>

#include "core/MemoryManager.h"

struct FailedAllocation {
  size_t size;
  MemoryCategory category;
};
// Size 0 before any failure on this thread.
FailedAllocation LastFailedAllocation();
