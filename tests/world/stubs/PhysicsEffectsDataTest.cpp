#include "world/stubs/PhysicsEffectsData.h"

#include <gtest/gtest.h>

namespace physics_effects_data_test {

// Assignment copies every member; the names gain their new reference before
// losing the old one, so assigning a record to itself keeps its names.
TEST(PhysicsEffectsDataTest, AssignmentCopiesEveryMemberAndSurvivesItself) {
  ImpactEffectsData source;
  source.effectTable = Name("Effects/Crate");
  source.sound = Name("Impact_Wood_Unique_Name");
  source.minSpeed = 1.f;
  source.maxSpeed = 9.f;
  source.minInterval = 0.25f;
  ImpactEffectsData copy;
  copy.sound = Name("Old_Sound");
  copy = source;
  EXPECT_EQ(copy.sound, source.sound);
  EXPECT_EQ(copy.effectTable, source.effectTable);
  EXPECT_EQ(copy.maxSpeed, 9.f);
  EXPECT_EQ(copy.minInterval, 0.25f);

  ImpactEffectsData& alias = copy;
  copy = alias;
  EXPECT_STREQ(copy.sound.CStr(), "Impact_Wood_Unique_Name");
  source = ImpactEffectsData{};
  EXPECT_STREQ(copy.sound.CStr(), "Impact_Wood_Unique_Name") << "the copy holds its own reference";
}

}  // namespace physics_effects_data_test
