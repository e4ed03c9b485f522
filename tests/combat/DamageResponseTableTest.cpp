// Damage response tables: their text form, the per-type candidate lists, the
// refusals of bad data, and the choice of a response.
#include "combat/DamageResponseTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "CombatWorld.h"
#include "support/BuiltPath.h"
#include "support/LogCapture.h"

namespace {

using combat_test::CombatWorldTest;

// The first pair names the strong type twice, with weak in between, and spells out Blocking=false;
// the second names no type and no blocking condition. Together they cover duplicates, the
// catch-all case and the difference between a condition set to false and one left out.
const char kTwoPairs[] =
    "DamageResponseTable{DamagePairs=["
    "DamagePair{DamageTypes=[kDAMAGE_Strong,kDAMAGE_Weak,kDAMAGE_Strong];Blocking=false;"
    "Response=CoDamageable::Flinch{Priority=2;};},"
    "DamagePair{Probability=0.5;Response=CoDamageable::Stun{DefaultStunTime=2;};}"
    "];}";

class DamageResponseTableTest : public CombatWorldTest {};

TEST_F(DamageResponseTableTest, ReadsPairsAndBuildsTheCandidateListsInTableOrder) {
  DamageResponseTable* t = Table(kTwoPairs);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IsBuilt());  // as read: shared tables are only read afterwards
  ASSERT_EQ(t->m_damagePairs.Count(), 2u);
  const DamagePair& first = t->m_damagePairs[0];
  EXPECT_TRUE(first.m_blockingSet);  // named, so a condition
  EXPECT_FALSE(first.m_blockingInternal);
  // Left out of the text, so it places no condition on a hit.
  EXPECT_FALSE(first.m_noInterruptSet);
  ASSERT_NE(first.m_response, nullptr);
  EXPECT_STREQ(first.m_response->GetType()->GetName().CStr(), "CoDamageable::Flinch");
  // The cast is unchecked and relies on the class name tested just above.
  EXPECT_EQ(static_cast<CoDamageable::BaseState*>(first.m_response)->m_priority, 2u);
  const DamagePair& second = t->m_damagePairs[1];
  EXPECT_EQ(second.m_probability, 0.5f);
  // A pair without MinDamage gets the lowest finite float, so no finite damage, zero included,
  // falls below it.
  EXPECT_EQ(second.m_minDamage, -3.402823466e38f);
  EXPECT_EQ(static_cast<CoDamageable::Stun*>(second.m_response)->m_defaultStunTime, 2.f);

  struct Row {
    DamageTypes type;
    std::vector<const DamagePair*> expected;
  };
  // Candidates are compared by address, so they have to point into the table's own pairs, and the
  // table has to stay alive while a list is in use.
  const Row rows[] = {
      {kDAMAGE_Strong, {&first, &first, &second}},  // named twice: listed twice
      {kDAMAGE_Weak, {&first, &second}},
      {kDAMAGE_Normal, {&second}},  // the second names no type: every list
      {kDAMAGE_Scorcher, {&second}},
  };
  for (const Row& row : rows) {
    Array<const DamagePair*> out(kMem_Temp1);
    t->GetCandidates(row.type, out);
    ASSERT_EQ(out.Count(), row.expected.size()) << row.type;
    for (uint32_t i = 0; i < out.Count(); ++i) EXPECT_EQ(out[i], row.expected[i]);
  }
  Array<const DamagePair*> none(kMem_Temp1);
  // A type out of range on either side leaves the list untouched, which is why one array can serve
  // both calls.
  t->GetCandidates(27, none);
  EXPECT_TRUE(none.IsEmpty());
  t->GetCandidates(-1, none);
  EXPECT_TRUE(none.IsEmpty());
  delete t;
}

TEST_F(DamageResponseTableTest, AWrittenTableReadsBackTheSame) {
  DamageResponseTable* t = Table(kTwoPairs);
  ASSERT_NE(t, nullptr);
  String once, twice;
  // The first output is compared with the second rather than with kTwoPairs, because the writer
  // may spell or order things differently from the hand-written text. What must hold is that
  // reading and writing again changes nothing.
  WriteDamageResponseTable(*t, once);
  DamageResponseTable* again = ReadDamageResponseTable(once.CStr(), once.Length(), "again");
  ASSERT_NE(again, nullptr) << once.CStr();
  WriteDamageResponseTable(*again, twice);
  EXPECT_STREQ(once.CStr(), twice.CStr());
  EXPECT_TRUE(again->m_damagePairs[0].m_blockingSet);
  // Both directions matter: dropping the first pair's false would lift a condition, and writing
  // one for the second would add it.
  EXPECT_FALSE(again->m_damagePairs[1].m_blockingSet);
  delete t;
  delete again;
}

TEST_F(DamageResponseTableTest, BadDataGivesNoTableAndNamesThePairAndValue) {
  struct Row {
    const char* what;
    const char* text;
    const char* logged;
  };
  // Pair numbers in the log count from zero. In the last row the first pair is good and the second
  // has the nan, so the message names pair 1, and the good pair does not save the table.
  const Row rows[] = {
      {"missing bracket", "DamageResponseTable{DamagePairs=DamagePair{};}", "Expected token '['"},
      {"unknown enum",
       "DamageResponseTable{DamagePairs=[DamagePair{DamageTypes=[kDAMAGE_Nope];"
       "Response=CoDamageable::Flinch{};}];}",
       "kDAMAGE_Nope"},
      {"type outside",
       "DamageResponseTable{DamagePairs=[DamagePair{DamageTypes=[27];"
       "Response=CoDamageable::Flinch{};}];}",
       "27"},
      {"no response", "DamageResponseTable{DamagePairs=[DamagePair{Probability=1;}];}",
       "damage pair 0: Response names no state"},
      {"not a response", "DamageResponseTable{DamagePairs=[DamagePair{Response=KQ::State{};}];}",
       "damage pair 0"},
      {"not finite",
       "DamageResponseTable{DamagePairs=[DamagePair{Response=CoDamageable::Flinch{};},"
       "DamagePair{MinDamage=nan;Response=CoDamageable::Flinch{};}];}",
       "damage pair 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh capture for each row keeps an earlier row's message from satisfying this one.
    LogCapture log;
    DamageResponseTable* t = Table(row.text);
    EXPECT_EQ(t, nullptr);
    delete t;
    EXPECT_TRUE(log.Contains(row.logged));
  }
}

TEST_F(DamageResponseTableTest, TheGruntsTableHoldsEveryResponseAndOnlyItsThirdStrongPairPasses) {
  std::ifstream file(BuiltPath(COMBAT_DATA_DIR) + "/Unmunged/Gameplay/Combat/Grunt.DmgRT");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string body = text.str();
  DamageResponseTable* t = ReadDamageResponseTable(body.c_str(), uint32_t(body.size()), "Grunt");
  ASSERT_NE(t, nullptr);
  std::set<std::string> classes;
  // The response can be followed without a null check because reading refuses a pair that names no
  // state.
  for (const DamagePair& p : t->m_damagePairs)
    classes.insert(p.m_response->GetType()->GetName().CStr());
  for (const char* name : {"Flinch", "BlockFlinch", "Stagger", "BlockStagger", "Stun", "Shock",
                           "FriendlyResponse", "Frenzy", "AirBrace"})
    EXPECT_EQ(classes.count(std::string("CoDamageable::") + name), 1u) << name;
  EXPECT_EQ(t->CandidatesOf(kDAMAGE_Strong).Count(), 3u);
  // Written again it is the same text.
  String written;
  WriteDamageResponseTable(*t, written);
  DamageResponseTable* again = ReadDamageResponseTable(written.CStr(), written.Length(), "again");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->m_damagePairs.Count(), t->m_damagePairs.Count());
  // The second table is freed here, but not t, which the grunt below takes over.
  delete again;
  // Grunts answer a strong hit from the third pair, after three draws.
  stance->m_staggerAnims[kDIRECTION_Forward] = Anim("Idle2");
  CoDamageable* d = Grunt("G", t);
  // Copied after the grunt is made, so that just the draws of the hit are compared. Three draws
  // for three strong candidates mean the first two were looked at and turned down.
  Random copy = World()->GetRandom();
  Hit(d, 10.f, kDAMAGE_Strong);
  for (int i = 0; i < 3; ++i) copy.NextUInt32();
  EXPECT_EQ(copy.PeekUInt32(), World()->GetRandom().PeekUInt32());
  EXPECT_STREQ(StateName(d), "CoDamageable::Stagger");
}

}  // namespace
