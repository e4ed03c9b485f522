/*
 * Exercises the debug entity registry with two stand-alone hooks, one that makes records and one
 * that decides which group an entity belongs to. The tests register entities, flip group switches
 * and destroy entities, then compare the base names held by the records with the expected set. The
 * registry is reached through one static instance, so the fixture zeroes its counter before a test
 * and clears hooks and groups after it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "WorldTestClasses.h"
#include "world/DebugEntityRegistry.h"

namespace {

// Counts Attach calls over all records of a test. CountedRecord does nothing else there, so
// m_entity, which Held reads, is not set by it.
int g_attached = 0;
class CountedRecord : public DebugEntityRecord {
 public:
  void Attach(Entity*) override { ++g_attached; }
};
DebugEntityRecord* MakeRecord() { return new CountedRecord; }

// Group g takes entities whose base name holds the digit g.
bool NameHoldsGroup(Entity* entity, int group) {
  // Groups 0 to 9 give a digit, so Unit12 is in groups 1 and 2. Higher groups give other
  // characters: 22 gives F, which Unit2Forced holds. The tests with this hook switch on no group
  // above 2.
  return strchr(entity->GetBaseName().CStr(), '0' + group) != nullptr;
}

class DebugEntityRegistryTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    g_attached = 0;
  }
  void TearDown() override {
    Registry().SetHooks(nullptr, nullptr);
    Registry().ResetGroups();
    WorldTest::TearDown();
  }
  static DebugEntityRegistry& Registry() { return DebugEntityRegistry::Get(); }
  // The entities the live records hold, by base name.
  static std::multiset<std::string> Held() {
    // A multiset, so an entity held by two records shows up twice and fails the comparison.
    std::multiset<std::string> out;
    for (DebugEntityRecord* r : Registry().GetRecords())
      if (Entity* e = r->m_entity.Get()) out.insert(e->GetBaseName().CStr());
    return out;
  }
};

TEST_F(DebugEntityRegistryTest, WithoutHooksOnlyTheGroupSwitchesLive) {
  Entity* e = MakeEntity("Unit1");
  // Even a forced registration makes no record while no hook can supply one.
  Registry().RegisterEntity(e, true);
  Registry().RegisterEntity(e, false);
  Registry().DeregisterEntity(e);
  EXPECT_TRUE(Registry().GetRecords().IsEmpty());
  for (int g = 0; g < DebugEntityRegistry::kGroupCount; ++g)
    EXPECT_EQ(Registry().IsGroupEnabled(g), g == 1) << g;
  Registry().SetGroupEnabled(3, true);
  Registry().SetGroupEnabled(3, true);
  EXPECT_TRUE(Registry().IsGroupEnabled(3));
  Registry().SetGroupEnabled(3, false);
  EXPECT_FALSE(Registry().IsGroupEnabled(3));
  // A group is taken modulo 32, as unsigned: no undefined shift.
  Registry().SetGroupEnabled(-29, true);
  // -29 and 35 both land on group 3, since -29 + 32 = 3 and 35 - 32 = 3.
  EXPECT_TRUE(Registry().IsGroupEnabled(3));
  EXPECT_TRUE(Registry().IsGroupEnabled(35));
}

TEST_F(DebugEntityRegistryTest, RecordsFollowGroupsAndForcedOnesStay) {
  Registry().SetHooks(&MakeRecord, &NameHoldsGroup);
  Entity* one = MakeEntity("Unit1");
  Entity* two = MakeEntity("Unit2");
  Entity* both = MakeEntity("Unit12");
  Entity* forced = MakeEntity("Unit2Forced");
  Registry().RegisterEntity(one, false);
  Registry().RegisterEntity(one, false);  // once
  Registry().RegisterEntity(two, false);  // group 2 is off
  Registry().RegisterEntity(forced, true);
  EXPECT_EQ(Held(), (std::multiset<std::string>{"Unit1", "Unit2Forced"}));
  EXPECT_EQ(g_attached, 2);
  // Switching a group on finds its entities without a new registration: Unit2 was turned down
  // before and Unit12 was not registered at all. The forced record is not doubled.
  Registry().SetGroupEnabled(2, true);
  EXPECT_EQ(Held(), (std::multiset<std::string>{"Unit1", "Unit12", "Unit2", "Unit2Forced"}));
  Registry().SetGroupEnabled(2, false);
  // Unit12 stays for group 1; the forced record stays.
  EXPECT_EQ(Held(), (std::multiset<std::string>{"Unit1", "Unit12", "Unit2Forced"}));
  (void)both;
  // A dead entity's record is reused by the next registration.
  const uint32_t records = Registry().GetRecords().Count();
  one->Destroy();
  World()->FlushDeletedEntities();
  // Unit2 lost its record when group 2 went off, so forcing it needs one again and takes the place
  // Unit1 left. The count stays at 3.
  Registry().RegisterEntity(two, true);
  EXPECT_EQ(Registry().GetRecords().Count(), records);
  Registry().DeregisterEntity(forced);
  EXPECT_EQ(Held(), (std::multiset<std::string>{"Unit12", "Unit2"}));
}

}  // namespace
