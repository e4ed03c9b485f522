/*
 * Checks that a record keeps its own copy of its name and raises a shared counter by one while it
 * lives.
 */
#include "core/DebugCpuRecord.h"

#include <atomic>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/MemoryManager.h"

namespace {

TEST(DebugCpuRecord, CopiesNameAndCountsItselfWhileAlive) {
  const int64_t strings = MemoryManager::Instance().Stats(kMem_String).count;
  std::atomic<int32_t> counter{0};
  {
    char name[16];
    snprintf(name, sizeof name, "cpu1-%i", 3);
    DebugCpuRecord* cpu0 = new (kMem_Debug) DebugCpuRecord(&counter, "cpu0");
    DebugCpuRecord cpu1(&counter, name);
    // A record that had kept the caller's pointer would now read "gone".
    strcpy(name, "gone");
    EXPECT_STREQ(cpu1.Name(), "cpu1-3");
    EXPECT_STREQ(cpu0->Name(), "cpu0");
    EXPECT_EQ(cpu0->Slot(), -1);
    EXPECT_EQ(counter.load(), 2);
    DebugCpuRecord lonely(nullptr, "alone");
    EXPECT_EQ(counter.load(), 2);
    delete cpu0;
    EXPECT_EQ(counter.load(), 1);
  }
  // Leaving the block destroyed cpu1, taking the count from 1 to 0; lonely had no counter to
  // lower.
  EXPECT_EQ(counter.load(), 0);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_String).count, strings);
}

}  // namespace
