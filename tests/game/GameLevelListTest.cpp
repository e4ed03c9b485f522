#include "game/GameLevelList.h"

#include <gtest/gtest.h>

namespace {

class GameLevelListTest : public ::testing::Test {
 protected:
  void SetUp() override { list = GameLevelList::Create(); }
  void TearDown() override { GameLevelList::Destroy(); }
  GameLevelList* list = nullptr;
};

TEST_F(GameLevelListTest, CreateAndDestroyAreTheProcessWideList) {
  EXPECT_EQ(GameLevelList::Get(), list);
  EXPECT_EQ(GameLevelList::Create(), list);
  GameLevelList::Destroy();
  EXPECT_EQ(GameLevelList::Get(), nullptr);
  list = GameLevelList::Create();
}

TEST_F(GameLevelListTest, PathsFindTheirLevelInAnyCaseAndUnknownOnesGetRuntimeIds) {
  list->AddLevel(0, "Trelen", "Worlds/Trelen/Trelen.LevelData", "");
  list->Publish();
  EXPECT_EQ(list->GetOrAddLevelByPath("worlds/TRELEN/trelen.leveldata"), 0u);
  EXPECT_EQ(list->Added().Count(), 1u);
  EXPECT_EQ(list->GetOrAddLevelByPath("Worlds/A.LevelData"), 4097u);
  EXPECT_EQ(list->GetOrAddLevelByPath("Worlds/B.LevelData"), 4098u);
  // Published again, not emptied: every level is still found.
  EXPECT_EQ(list->GetOrAddLevelByPath("worlds/a.leveldata"), 4097u);
  EXPECT_EQ(list->GetOrAddLevelByPath("Worlds/Trelen/Trelen.LevelData"), 0u);
  const LevelInfo* added = list->FindLevel(4097);
  ASSERT_NE(added, nullptr);
  EXPECT_STREQ(added->plainName.CStr(), "Worlds/A.LevelData");
  EXPECT_TRUE(added->devOnly);
  EXPECT_EQ(added->name, -1);
  Array<uint32_t> ids;
  list->GetLevelIds(&ids);
  ASSERT_EQ(ids.Count(), 3u);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[2], 4098u);
}

TEST_F(GameLevelListTest, TwoUnknownPathsOnAnEmptyListGet4096And4097) {
  EXPECT_EQ(list->GetOrAddLevelByPath("x"), 4096u);
  EXPECT_EQ(list->GetOrAddLevelByPath("y"), 4097u);
}

TEST_F(GameLevelListTest, AddingAPublishedIdAddsNothing) {
  list->AddLevel(3, "A", "a", "");
  list->AddLevel(3, "B", "b", "");  // not published yet: added again
  EXPECT_EQ(list->Added().Count(), 2u);
  list->Publish();
  list->AddLevel(3, "C", "c", "");
  EXPECT_EQ(list->Added().Count(), 2u);
}

TEST_F(GameLevelListTest, MissionsByIdAndByName) {
  list->AddMission(0, "First", "Missions/First");
  list->AddMission(0, "Again", "Missions/Again");
  EXPECT_EQ(list->Missions().Count(), 1u);
  EXPECT_EQ(list->GetOrAddMissionByName("missions/FIRST"), 0u);
  EXPECT_EQ(list->GetOrAddMissionByName("Unknown"), 4097u);
  ASSERT_EQ(list->Missions().Count(), 2u);
  EXPECT_STREQ(list->Missions()[1].name.CStr(), "Unknown");
  EXPECT_STREQ(list->Missions()[1].path.CStr(), "Unknown");
}

}  // namespace
