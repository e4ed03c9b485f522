/*
 * Checks the registry that translates enumerators to names and back, separately for each
 * enumeration. Register takes the enumeration from the value's type or from an explicit key, and
 * lookups take a key obtained from KeyOf. The registry is static state shared by the whole
 * process, so the fixture empties it around each test and each test registers what it needs first.
 */
#include "reflect/EnumRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "reflect/Language.h"
#include "support/LogCapture.h"

namespace {

enum Team { kTEAM_Player0, kTEAM_Player1, kTEAM_Neutral };
enum Layer { kLAYER_Character = 3, kLAYER_Static = 4 };
// Never registered, so its key is one for which the registry holds nothing.
enum Never { kNEVER_A };

class EnumRegistryTest : public ::testing::Test {
 protected:
  // Clearing beforehand removes names registered elsewhere in the process; clearing afterwards
  // keeps this test's names from later ones.
  void SetUp() override { EnumRegistry::Clear(); }
  void TearDown() override { EnumRegistry::Clear(); }
};

TEST_F(EnumRegistryTest, UnregisteredEnumerationAnswersNothing) {
  // Makes the registry non-empty, so the failures below come from the key and not from an empty
  // registry.
  EnumRegistry::Register("kTEAM_Player0", kTEAM_Player0);
  const EnumKey never = EnumRegistry::KeyOf<Never>();
  EXPECT_EQ(EnumRegistry::NameOf(never, 0), nullptr);
  EXPECT_FALSE(EnumRegistry::IsRegistered(never));
  int out = 99;
  EXPECT_FALSE(EnumRegistry::TryValueOf(never, "kNEVER_A", &out));
  // A failed lookup leaves the output as it was, so callers can preset a fallback value.
  EXPECT_EQ(out, 99);
  Array<String> names;
  EnumRegistry::GetNames(never, names);
  EXPECT_EQ(names.Count(), 0u);
  // A registered enumeration, an unregistered value.
  EXPECT_EQ(EnumRegistry::NameOf(EnumRegistry::KeyOf<Team>(), 7), nullptr);
}

TEST_F(EnumRegistryTest, LanguageNamesBothWays) {
  RegisterLanguageEnum();
  const EnumKey lang = EnumRegistry::KeyOf<Language>();
  EXPECT_TRUE(EnumRegistry::IsRegistered(lang));
  struct Case {
    const char* name;
    int value;
  } cases[] = {{"kLANG_enUS", 0}, {"kLANG_frFR", 1}, {"kLANG_itIT", 2},
               {"kLANG_deDE", 3}, {"kLANG_esES", 4}, {"kLANG_jaJP", 5}};
  for (const Case& c : cases) {
    EXPECT_STREQ(EnumRegistry::NameOf(lang, c.value), c.name);
    // Names compare by text, not by pointer.
    const std::string copy = c.name;
    int value = -1;
    EXPECT_TRUE(EnumRegistry::TryValueOf(lang, copy.c_str(), &value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(EnumRegistry::ValueOf(lang, c.name), c.value);
  }
  Array<String> names;
  EnumRegistry::GetNames(lang, names);
  EXPECT_EQ(names.Count(), 6u);
  std::set<std::string> distinct;
  for (const String& n : names) distinct.insert(n.CStr());
  EXPECT_EQ(distinct.size(), 6u);
  // The same registration again replaces, and says so.
  EXPECT_FALSE(EnumRegistry::Register("kLANG_enUS", kLANG_enUS));
  EnumRegistry::Clear();
  // Register returns true only for a name it does not hold yet, so this shows that Clear really
  // dropped the entry.
  EXPECT_TRUE(EnumRegistry::Register("kLANG_enUS", kLANG_enUS));
}

TEST_F(EnumRegistryTest, NamesOfOneEnumerationAreNotAnothers) {
  EnumRegistry::Register("kTEAM_Player0", kTEAM_Player0);
  EnumRegistry::Register("kLAYER_Character", kLAYER_Character);
  int out = -7;
  EXPECT_FALSE(EnumRegistry::TryValueOf(EnumRegistry::KeyOf<Team>(), "kLAYER_Character", &out));
  EXPECT_EQ(out, -7);
  // Created after the TryValueOf call, so the captured message comes from ValueOf.
  LogCapture log;
  // ValueOf returns 0 for an unknown name, which is also the value of kTEAM_Player0. Only the log
  // tells the two apart, so code that must know should call TryValueOf.
  EXPECT_EQ(EnumRegistry::ValueOf(EnumRegistry::KeyOf<Team>(), "kLAYER_Character"), 0);
  EXPECT_TRUE(log.Contains("kLAYER_Character"));
}

TEST_F(EnumRegistryTest, DuplicatesFollowTheTwoTables) {
  const EnumKey team = EnumRegistry::KeyOf<Team>();
  struct Step {
    const char* name;
    int value;
    bool isNew;
  } steps[] = {
      {"kTEAM_Player0", 0, true},
      {"kTEAM_First", 0, true},  // a second name for value 0
      {"kTEAM_Player1", 1, true},
      {"kTEAM_Player1", 2, false},  // the same name moved to value 2
  };
  // The result depends on the name alone: kTEAM_First is new although value 0 is taken, while
  // kTEAM_Player1 is not new although value 2 is.
  for (const Step& s : steps) EXPECT_EQ(EnumRegistry::Register(team, s.name, s.value), s.isNew);
  EXPECT_STREQ(EnumRegistry::NameOf(team, 0), "kTEAM_First");  // registered last
  int v = -1;
  EXPECT_TRUE(EnumRegistry::TryValueOf(team, "kTEAM_Player0", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(EnumRegistry::TryValueOf(team, "kTEAM_First", &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(EnumRegistry::TryValueOf(team, "kTEAM_Player1", &v));
  EXPECT_EQ(v, 2);  // registered last
  // Moving the name to 2 does not erase the older entry for value 1. Going from 1 to its name and
  // back therefore gives 2, so the round trip need not return the starting value.
  EXPECT_STREQ(EnumRegistry::NameOf(team, 1), "kTEAM_Player1");
  EXPECT_STREQ(EnumRegistry::NameOf(team, 2), "kTEAM_Player1");
}

TEST_F(EnumRegistryTest, GetAllPairsEveryNameWithItsValue) {
  RegisterLanguageEnum();
  EnumRegistry::Register("kLAYER_Character", kLAYER_Character);
  EnumRegistry::Register("kLAYER_Static", kLAYER_Static);
  EnumRegistry::Register("kTEAM_Neutral", kTEAM_Neutral);
  Array<const char*> names;
  Array<int> values;
  EnumRegistry::GetAll(names, values);
  // Six languages, two layers and one team. The two arrays are parallel, so index i in both
  // describes one enumerator.
  ASSERT_EQ(names.Count(), 9u);
  ASSERT_EQ(values.Count(), 9u);
  struct Expect {
    const char* name;
    int value;
  } expected[] = {{"kLANG_enUS", 0},
                  {"kLANG_jaJP", 5},
                  {"kLAYER_Character", 3},
                  {"kLAYER_Static", 4},
                  {"kTEAM_Neutral", 2}};
  for (const Expect& e : expected) {
    // Without this flag a name missing from the output would pass unnoticed, since the value check
    // runs only on a match.
    bool found = false;
    for (uint32_t i = 0; i < names.Count(); ++i)
      if (std::string(names[i]) == e.name) {
        found = true;
        EXPECT_EQ(values[i], e.value) << e.name;
      }
    EXPECT_TRUE(found) << e.name;
  }
  // Enumerations come in registration order.
  EXPECT_EQ(std::string(names[8]), "kTEAM_Neutral");
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // name has that prefix.
  EXPECT_EQ(std::string(names[0]).rfind("kLANG_", 0), 0u);
}

// Names within an enumeration keep their registration order too, whatever the
// hash order; a name registered again keeps its place and takes the new value.
enum Ordered : int {};

TEST_F(EnumRegistryTest, GetAllKeepsNameOrderWithinAnEnumeration) {
  // The order is neither alphabetical nor by rising value, so sorted output would fail the test.
  const char* order[] = {"kLAYER_Static", "kLAYER_Character", "kLAYER_Zeta", "kLAYER_Alpha",
                         "kLAYER_Mid"};
  // The values run 10, 9, 8, 7, 6. The names belong to Ordered despite their prefix, because the
  // key comes from the value's type.
  for (int i = 0; i < 5; ++i) EnumRegistry::Register(order[i], Ordered(10 - i));
  EnumRegistry::Register("kLAYER_Character", Ordered(-4));
  Array<const char*> names;
  Array<int> values;
  EnumRegistry::GetAll(names, values);
  ASSERT_EQ(names.Count(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(names[uint32_t(i)], order[i]);
    // Index 1 was registered again, so it shows -4 instead of 9 but stays in second place.
    EXPECT_EQ(values[uint32_t(i)], i == 1 ? -4 : 10 - i);
  }
}

}  // namespace
