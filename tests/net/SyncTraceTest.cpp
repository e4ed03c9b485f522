/*
 * Exercises SyncTrace by feeding it ticks and objects, then reading back its entries, limits, hook
 * calls and checksums. BeginTick opens an entry and WriteObject adds a line to it, which takes
 * effect after Start. The checksum functions are static and need no trace; the batch form is held
 * to the same results as the single one. The current trace is a static pointer that must not
 * outlive its object.
 */
#include "net/SyncTrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SyncTraceTest, TheRingKeepsItsTotalLengthNearTheLimitAndTheNewestEntryAlways) {
  SyncTrace trace;
  trace.BeginTick(1);  // inactive: nothing
  EXPECT_EQ(trace.GetEntryCount(), 0u);
  trace.Start();
  trace.SetLengthLimit(64);
  const std::string object(20, 'x');
  for (uint32_t tick = 1; tick <= 10; ++tick) {
    trace.BeginTick(tick);
    trace.WriteObject(object.data(), object.size());
  }
  // Each entry is "tick N\n" and one object line: 28 or 29 bytes.
  EXPECT_LE(trace.GetEntryCount(), 3u);
  EXPECT_EQ(std::string(trace.CurrentEntry()), "tick 10\n" + object + "\n");
  // Eight bytes are fewer than one entry needs, yet the newest entry has to stay. Both objects
  // join it, giving 8 + 21 + 21 = 50 bytes in a single entry.
  trace.SetLengthLimit(8);
  trace.BeginTick(11);
  trace.WriteObject(object.data(), object.size());
  trace.WriteObject(object.data(), object.size());
  EXPECT_EQ(trace.GetEntryCount(), 1u);
}

// The hook captures nothing, so it reports through these globals.
int g_switches = 0;
bool g_on = false;

TEST(SyncTraceTest, ClearRemovesTheHooksAndRestoresTheLimit) {
  SyncTrace trace;
  trace.InstallHooks(
      [](void*, bool on) {
        ++g_switches;
        g_on = on;
      },
      nullptr);
  EXPECT_TRUE(g_on);
  trace.Start();
  trace.SetLengthLimit(10);
  trace.BeginTick(3);
  trace.Clear();
  EXPECT_FALSE(g_on);
  EXPECT_EQ(g_switches, 2);
  EXPECT_FALSE(trace.IsActive());
  EXPECT_EQ(trace.GetEntryCount(), 0u);
  EXPECT_EQ(trace.GetLengthLimit(), SyncTrace::kDefaultLengthLimit);
  // No hook is installed any more, so a second Clear must not switch it off again: the count stays
  // at one on and one off.
  trace.Clear();
  EXPECT_EQ(g_switches, 2);
}

TEST(SyncTraceTest, ChecksumsAreFnvStepsFromTheirSeedsThenTheFinaliser) {
  const uint32_t stepped = (1u ^ 0x41u) * 16777619u;
  EXPECT_EQ(SyncTrace::ObjectChecksum("A", 1), FinishStringHash(stepped));
  // The list's count is the seed, here 2, where ObjectChecksum starts from 1; the unsigned
  // products wrap at 32 bits.
  const uint32_t listed = ((2u ^ 0x41u) * 16777619u ^ 0x42u) * 16777619u;
  EXPECT_EQ(SyncTrace::ListChecksum(2, "AB", 2), FinishStringHash(listed));
  EXPECT_EQ(SyncTrace::ListChecksum(0, "", 0), FinishStringHash(0));
}

TEST(SyncTraceTest, ListsHashedSideBySideMatchListsHashedOneByOne) {
  // Lane refills, empty lists, fewer lists than lanes and uneven tails.
  const std::vector<std::vector<size_t>> cases = {{},
                                                  {0},
                                                  {5},
                                                  {3, 0, 7},
                                                  {4, 4, 4, 4},
                                                  {10, 1, 1, 1, 1, 9, 0, 300},
                                                  {0, 0, 0, 0, 0, 2},
                                                  {1000, 3, 999, 2, 7, 7, 64}};
  std::string pool;
  for (int i = 0; i < 4000; ++i) pool += char('A' + (i * 7919) % 61);
  for (const std::vector<size_t>& lengths : cases) {
    std::vector<const char*> texts;
    std::vector<uint32_t> counts;
    size_t at = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      texts.push_back(pool.data() + at);
      counts.push_back(uint32_t(i * 3 + 1));
      // The extra byte leaves a gap between lists, so hashing one byte too many picks up pool text
      // and changes the result.
      at += lengths[i] + 1;
    }
    std::vector<uint32_t> out(lengths.size(), 0xdeadbeef);
    SyncTrace::ListChecksums(uint32_t(lengths.size()), counts.data(), texts.data(), lengths.data(),
                             out.data());
    for (size_t i = 0; i < lengths.size(); ++i)
      EXPECT_EQ(out[i], SyncTrace::ListChecksum(counts[i], texts[i], lengths[i]))
          << lengths.size() << " lists, list " << i;
  }
}

TEST(SyncTraceTest, TheLatestTraceIsTheCurrentOneUntilItGoes) {
  SyncTrace* a = new SyncTrace;
  SyncTrace::SetCurrent(a);
  EXPECT_EQ(SyncTrace::Current(), a);
  delete a;
  EXPECT_EQ(SyncTrace::Current(), nullptr);
}

}  // namespace
