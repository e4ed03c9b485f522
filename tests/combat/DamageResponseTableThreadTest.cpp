// A table shared by worlds on two threads: both ask its candidates from the
// first use on, and both see the lists the table was read with.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "combat/CombatStartup.h"
#include "combat/DamageResponseTable.h"
#include "core/Thread.h"

namespace {

TEST(DamageResponseTableThreadTest, TwoThreadsFirstUsingOneTableSeeTheSameCandidates) {
  InitMainThread();
  InitCombatGlobals();
  const char text[] =
      "DamageResponseTable{DamagePairs=["
      "DamagePair{DamageTypes=[kDAMAGE_Strong,kDAMAGE_Weak];Response=CoDamageable::Flinch{};},"
      "DamagePair{Response=CoDamageable::Stun{};}];}";
  DamageResponseTable* table =
      ReadDamageResponseTable(text, uint32_t(strlen(text)), "shared.DmgRT");
  ASSERT_NE(table, nullptr);
  uint32_t counts[2] = {0, 0};
  auto ask = [table](uint32_t* total) {
    for (int round = 0; round < 200; ++round)
      for (int type = 0; type < 27; ++type) {
        Array<const DamagePair*> out(kMem_Temp1);
        table->GetCandidates(type, out);
        *total += out.Count();
      }
  };
  std::thread a(ask, &counts[0]);
  std::thread b(ask, &counts[1]);
  a.join();
  b.join();
  // 27 types with the second pair, two of them with the first too.
  EXPECT_EQ(counts[0], 200u * 29u);
  EXPECT_EQ(counts[1], counts[0]);
  delete table;
}

}  // namespace
