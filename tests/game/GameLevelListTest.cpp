/*
 * Covers the process-wide list of levels and missions, and the "LevelList" resource that can fill
 * it. Levels are first added and then published; lookups by path or name give back a known id, or
 * add an entry with a runtime id from 4096 up. The resource tests write a list as text, read it
 * back through the type's descriptor, and merge a loaded list into the process-wide one. Since
 * that list is shared, each test that creates it also destroys it.
 */
#include "game/GameLevelList.h"

#include <gtest/gtest.h>

#include <string>

#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/ValueCodec.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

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
  // The fixture's pointer is renewed, because the list it named has just been destroyed.
  list = GameLevelList::Create();
}

TEST_F(GameLevelListTest, PathsFindTheirLevelInAnyCaseAndUnknownOnesGetRuntimeIds) {
  list->AddLevel(0, "Trelen", "Worlds/Trelen/Trelen.LevelData", "");
  list->Publish();
  // The path differs from the stored one only in case, so the level's own id 0 comes back and, as
  // the next line shows, nothing is added.
  EXPECT_EQ(list->GetOrAddLevelByPath("worlds/TRELEN/trelen.leveldata"), 0u);
  EXPECT_EQ(list->Added().Count(), 1u);
  // One level is already listed, so the first unknown path gets 4096 + 1 = 4097 and the second
  // 4096 + 2 = 4098.
  EXPECT_EQ(list->GetOrAddLevelByPath("Worlds/A.LevelData"), 4097u);
  EXPECT_EQ(list->GetOrAddLevelByPath("Worlds/B.LevelData"), 4098u);
  // Published again, not emptied: every level is still found.
  EXPECT_EQ(list->GetOrAddLevelByPath("worlds/a.leveldata"), 4097u);
  EXPECT_EQ(list->GetOrAddLevelByPath("Worlds/Trelen/Trelen.LevelData"), 0u);
  const LevelInfo* added = list->FindLevel(4097);
  ASSERT_NE(added, nullptr);
  // A level made from a bare path has no line code for its name (-1), so the path serves as its
  // plain name, and it is marked as a development level.
  EXPECT_STREQ(added->plainName.CStr(), "Worlds/A.LevelData");
  EXPECT_TRUE(added->devOnly);
  EXPECT_EQ(added->name.code, -1);
  Array<uint32_t> ids;
  list->GetLevelIds(&ids);
  ASSERT_EQ(ids.Count(), 3u);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(ids[2], 4098u);
}

TEST_F(GameLevelListTest, TwoUnknownPathsOnAnEmptyListGet4096And4097) {
  // With nothing listed the ids start at 4096 itself, one lower than in the test above.
  EXPECT_EQ(list->GetOrAddLevelByPath("x"), 4096u);
  EXPECT_EQ(list->GetOrAddLevelByPath("y"), 4097u);
}

TEST_F(GameLevelListTest, AddingAPublishedIdAddsNothing) {
  list->AddLevel(3, "A", "a", "");
  list->AddLevel(3, "B", "b", "");  // not published yet: added again
  EXPECT_EQ(list->Added().Count(), 2u);
  list->Publish();
  // Id 3 is published by now, so this entry is dropped and the count stays at 2.
  list->AddLevel(3, "C", "c", "");
  EXPECT_EQ(list->Added().Count(), 2u);
}

TEST_F(GameLevelListTest, MissionsByIdAndByName) {
  list->AddMission(0, "First", "Missions/First");
  // A repeated mission id is dropped at once, with no publish in between, unlike a repeated level
  // id.
  list->AddMission(0, "Again", "Missions/Again");
  EXPECT_EQ(list->Missions().Count(), 1u);
  // This text matches the mission's path in another case; its name alone is "First".
  EXPECT_EQ(list->GetOrAddMissionByName("missions/FIRST"), 0u);
  EXPECT_EQ(list->GetOrAddMissionByName("Unknown"), 4097u);
  ASSERT_EQ(list->Missions().Count(), 2u);
  // An unknown mission uses the text it was asked for as both its name and its path.
  EXPECT_STREQ(list->Missions()[1].name.CStr(), "Unknown");
  EXPECT_STREQ(list->Missions()[1].path.CStr(), "Unknown");
}

}  // namespace

// ---- The "LevelList" resource ----

namespace {

// Writes through the descriptor's own function, so the test sees the same text form that the
// resource type produces.
std::string WriteList(const LevelList& list) {
  TextOutputDataStream out;
  LevelListDescriptor()->GetWriteFn()(&list, out);
  return out.GetText().CStr();
}

LevelInfo MakeLevel(uint32_t id, const char* path, const char* script, bool devOnly) {
  LevelInfo level;
  level.levelId = id;
  level.resourcePath = path;
  level.flyThroughPath = "Paths/Fly";
  level.luaScript = script;
  level.devOnly = devOnly;
  // A marker that must not turn up in the written text, which shows that the plain name is left
  // out of the resource.
  level.plainName = "not written";
  return level;
}

}  // namespace

TEST(LevelListResource, TheTextFormReadsBackEveryLevel) {
  RegisterLevelListType();
  const Rs_Descriptor* type = LevelListDescriptor();
  ASSERT_NE(type->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  EXPECT_STREQ(type->GetName(), "LevelList");
  EXPECT_STREQ(type->GetExtension(), "Lvls");
  EXPECT_STREQ(type->GetDescription(), "Information about available game levels");

  LevelList list;
  list.levels.Add(MakeLevel(3, "Worlds/Trelen/Trelen.LevelData", "Scripts/Trelen.lua", false));
  list.levels.Add(MakeLevel(4097, "Worlds/Test/Test.LevelData", "", true));
  const std::string text = WriteList(list);
  // Searching backwards from position 0 can match only at the start, so this checks that the text
  // begins with the prefix.
  EXPECT_EQ(text.rfind("LevelList{Levels=[LevelInfo{", 0), 0u) << text;
  EXPECT_EQ(text.find("not written"), std::string::npos) << text;

  void* slot = nullptr;
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  // The slot starts out null, so the read function has to make the list and store it there.
  type->GetReadFn()(&slot, in);
  EXPECT_FALSE(in.HasError());
  auto* read = static_cast<LevelList*>(slot);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->levels.Count(), 2u);
  // The plain name is the one field MakeLevel fills that is not expected back: it returns empty,
  // while the others keep their values.
  for (uint32_t i = 0; i < 2; ++i) {
    const LevelInfo& a = list.levels[i];
    const LevelInfo& b = read->levels[i];
    EXPECT_EQ(b.levelId, a.levelId);
    EXPECT_EQ(b.name.code, -1);
    EXPECT_EQ(b.description.code, -1);
    EXPECT_TRUE(b.thumbnail.IsNull());
    EXPECT_TRUE(b.loadingTexture.IsNull());
    EXPECT_STREQ(b.resourcePath.CStr(), a.resourcePath.CStr());
    EXPECT_STREQ(b.flyThroughPath.CStr(), a.flyThroughPath.CStr());
    EXPECT_STREQ(b.luaScript.CStr(), a.luaScript.CStr());
    EXPECT_EQ(b.devOnly, a.devOnly);
    EXPECT_STREQ(b.plainName.CStr(), "");
  }
  // Reading a level array empties it first.
  TextInputDataStream again("LevelList{Levels=[LevelInfo{LevelID=9;}];}", 42);
  // The slot already holds a list, so this read fills that same object: the earlier pointer sees
  // one level where there were two.
  type->GetReadFn()(&slot, again);
  ASSERT_EQ(read->levels.Count(), 1u);
  EXPECT_EQ(read->levels[0].levelId, 9u);
  // The list came from the type's read function, so it is given back through the type's manager
  // instead of being deleted here.
  type->GetManager()->DeleteObject(type, read);
}

TEST(LevelListResource, ALevelsValueWithoutABracketDoesNotCompile) {
  LogCapture log;
  CompiledWords words;
  Array<uint8_t> bytes;
  const char text[] = "LevelInfo{LevelID=1;}";
  // The size leaves out the zero that ends the string.
  TextInputDataStream in(text, uint32_t(sizeof text - 1));
  // An array value has to open with '['; a single level without the brackets is refused, even
  // though its own text is well formed.
  EXPECT_FALSE(ValueCodec<Array<LevelInfo>>::Compile(words, bytes, in));
  EXPECT_TRUE(log.Contains("expected token '[', got something else"));
}

TEST(LevelListResource, ALoadedListAddsTheLevelsNotPublished) {
  GameLevelList* list = GameLevelList::Create();
  list->AddLevel(0, "A", "Worlds/A/A.LevelData", "");
  list->Publish();
  LevelList loaded;
  loaded.levels.Add(MakeLevel(0, "Worlds/Other/Other.LevelData", "", false));
  loaded.levels.Add(MakeLevel(7, "Worlds/B/B.LevelData", "b.lua", false));
  // Id 0 is already published, so its loaded entry is dropped and the old path stays. Id 7 is new,
  // which makes two levels after the next publish.
  list->AddLevels(loaded);
  list->Publish();
  ASSERT_NE(list->FindLevel(7), nullptr);
  EXPECT_STREQ(list->FindLevel(7)->luaScript.CStr(), "b.lua");
  EXPECT_STREQ(list->FindLevel(0)->resourcePath.CStr(), "Worlds/A/A.LevelData");
  EXPECT_EQ(list->Published().Count(), 2u);
  GameLevelList::Destroy();
}
