/*
 * Checks the two registries that data files rely on to name things: enumeration values by text,
 * and engine classes by name. RegisterGameEnumerations has to run before the enumeration lookups,
 * which are then tried in both directions with the same table. The class test compares what
 * TouchEngineTypes reports with what the type registry can find.
 */
#include "game/GameEnumerations.h"

#include <gtest/gtest.h>

#include <cstring>

#include "camera/CameraManager.h"
#include "input/PadState.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIType.h"
#include "world/WorldType.h"
#include "world/level/LevelData.h"

namespace {

struct NamedValue {
  EnumKey key;
  const char* name;
  int value;
};

TEST(GameEnumerations, EveryNameReadsAndWritesBothWays) {
  RegisterGameEnumerations();
  const NamedValue cases[] = {
      {EnumRegistry::KeyOf<StickID>(), "STICK_Invalid", -1},
      {EnumRegistry::KeyOf<StickID>(), "STICK_Right", 1},
      {EnumRegistry::KeyOf<StickAxisID>(), "STICKAXIS_Y", 1},
      {EnumRegistry::KeyOf<MissionType>(), "kMT_Fixed", 1},
      {EnumRegistry::KeyOf<UnlockableCategoryType>(), "kULC_None", 0},
      {EnumRegistry::KeyOf<UnlockableRewardType>(), "kULR_UnlockedByDefault", 0},
      {EnumRegistry::KeyOf<PlayerCameras>(), "kCAMERA_Custom", 3},
      {EnumRegistry::KeyOf<TerrainTilingType>(), "kTTT_RecenterOrigin", 1},
      {EnumRegistry::KeyOf<ButtonID>(), "BUTTON_A", 2},
      {EnumRegistry::KeyOf<WorldType>(), "WORLD_Debug", 2},
  };
  for (const NamedValue& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no case expects, so a lookup that returned true without writing its result would
    // fail the next comparison.
    int value = 12345;
    ASSERT_TRUE(EnumRegistry::TryValueOf(c.key, c.name, &value));
    EXPECT_EQ(value, c.value);
    const char* name = EnumRegistry::NameOf(c.key, c.value);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
  }
  // Data can name plain entities' prototype as a class.
  EXPECT_NE(RTTITypeRegistry::FindByName("Prototype"), nullptr);
}

TEST(GameEnumerations, TouchingFindsTheBuiltClassesAndNoOthers) {
  int built = 0;
  // The expected count comes from the registry itself, so the test holds however many of the
  // listed classes are built in.
  for (int i = 0; i < kTouchedEngineTypeCount; ++i)
    built += RTTITypeRegistry::FindByName(kTouchedEngineTypes[i]) != nullptr;
  EXPECT_EQ(TouchEngineTypes(), built);
  // The ones every build has.
  EXPECT_NE(RTTITypeRegistry::FindByName("Domain"), nullptr);
  EXPECT_GT(LevelData::GetAttributes().Count(), 0u);
}

}  // namespace
