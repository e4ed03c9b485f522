#include "net/SyncTrace.h"

#include <gtest/gtest.h>

#include <string>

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
  trace.SetLengthLimit(8);
  trace.BeginTick(11);
  trace.WriteObject(object.data(), object.size());
  trace.WriteObject(object.data(), object.size());
  EXPECT_EQ(trace.GetEntryCount(), 1u);
}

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
  trace.Clear();
  EXPECT_EQ(g_switches, 2);
}

TEST(SyncTraceTest, ChecksumsAreFnvStepsFromTheirSeedsThenTheFinaliser) {
  const uint32_t stepped = (1u ^ 0x41u) * 16777619u;
  EXPECT_EQ(SyncTrace::ObjectChecksum("A", 1), FinishStringHash(stepped));
  const uint32_t listed = ((2u ^ 0x41u) * 16777619u ^ 0x42u) * 16777619u;
  EXPECT_EQ(SyncTrace::ListChecksum(2, "AB", 2), FinishStringHash(listed));
  EXPECT_EQ(SyncTrace::ListChecksum(0, "", 0), FinishStringHash(0));
}

TEST(SyncTraceTest, TheLatestTraceIsTheCurrentOneUntilItGoes) {
  SyncTrace* a = new SyncTrace;
  SyncTrace::SetCurrent(a);
  EXPECT_EQ(SyncTrace::Current(), a);
  delete a;
  EXPECT_EQ(SyncTrace::Current(), nullptr);
}

}  // namespace
