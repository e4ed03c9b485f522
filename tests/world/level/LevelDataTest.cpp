// Level data read from its files: the tile records, the derivation of the tile
// copies and ranges, the written form that carries the copies, and bad text.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "LevelFixture.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"
#include "world/level/LevelData.h"

namespace {

// Copies the text into a string of its own, because the stream that holds it ends with this
// function.
std::string WrittenLevel(const LevelData& level) {
  TextOutputDataStream out;
  WriteLevelDataText(out, level);
  return out.GetText().CStr();
}

// The caller deletes the result, which is null when the text holds no level record.
LevelData* ReadLevel(const std::string& text) {
  return ReadLevelDataText(text.c_str(), uint32_t(text.size()));
}

// Object data is binary, so the string is built with an explicit length; a zero byte would
// otherwise cut it short.
std::string ObjectSetWithShape(const char* shape) {
  ObjectData data;
  data.m_staticShape.SetName(shape);
  Array<uint8_t> out(kMem_Temp1);
  data.Write(out);
  return std::string(reinterpret_cast<const char*>(out.Data()), out.Count());
}

// The small world behind these tests. The tile at <10,0> has placed objects but no static shape,
// and the one at <0,0> has neither. The Night copy differs by a centre height of 5, which shows
// which record a lookup returned. One listed tile, w/gone.TileData, has no file on purpose.
class LevelDataFiles : public LevelResourceFixture {
 protected:
  void SetUp() override {
    LevelResourceFixture::SetUp();
    m_dir.Write("w/t00.TileData", "TileData{Center=<0,0,0>;Heightfield=@w/h00.Hfld;}");
    m_dir.Write("w/t00n.TileData", "TileData{Center=<0,5,0>;}");
    m_dir.Write("w/t10.TileData",
                "TileData{Center=<10,0,0>;PlacedObjects=@w/objs.ObjDt;NCollision=@w/n.Hfld;}");
    // Referenced resources resolve only when their files exist.
    for (const char* name : {"w/static.ColShape", "w/n.Hfld", "w/h00.Hfld"}) m_dir.Write(name, "");
    m_dir.Write("w/objs.ObjDt", ObjectSetWithShape("w/static.ColShape"));
  }

  const char* kLevel =
      "LevelData{Scale=<256,200,128>;TileSize=<1,1>;ActiveWindowSize=1;"
      "Tiles={<0,0>=@w/t00.TileData;<10,0>=@w/t10.TileData;<2,-3>=@w/gone.TileData;};"
      "OverrideTiles={Night={<0,0>=@w/t00n.TileData;<4,7>=@w/t00n.TileData;};};"
      "PodScopes={Cave={Base=@w/objs.ObjDt;};};}";
};

TEST_F(LevelDataFiles, TileRecordsWriteWithoutTheirNeighbours) {
  RsRef<TileData> tile = Ref<TileData>("w/t10.TileData");
  ASSERT_NE(tile.Get(), nullptr);
  EXPECT_EQ(tile.Get()->m_center.x, 10.0f);
  EXPECT_FALSE(tile.Get()->m_nCollision.IsNull());
  // Works on a copy, so the loaded resource keeps its fields as read.
  TileData copy = *tile.Get();
  copy.m_staticShape.SetName("w/static.ColShape");
  TextOutputDataStream out;
  WriteTileDataText(out, copy);
  const std::string text = out.GetText().CStr();
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("TileData{", 0), 0u) << text;
  EXPECT_EQ(text.find("NCollision"), std::string::npos) << text;
  EXPECT_EQ(text.find("PaintedPathValidity"), std::string::npos) << text;
  // Resource names are written in lower case, whatever case they were set with.
  EXPECT_NE(text.find("StaticShape=@w/static.colshape"), std::string::npos) << text;
  EXPECT_NE(text.find("PlacedObjects=@w/objs.objdt"), std::string::npos) << text;
}

TEST_F(LevelDataFiles, AnEmptyOrUnreadableTileRecordIsAnErrorNamingItsFile) {
  struct Case {
    const char* file;
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"w/empty.TileData", "", "the file is empty"},
      {"w/blank.TileData", " \n\t\n", "holds no record"},
      {"w/bad.TileData", "TileData{Center=<1,2>;Bogus=3;}", "errors in its text"},
      {"w/cut.TileData", "TileData{Center=<1,2,3>;", "errors in its text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    m_dir.Write(c.file, c.text);
    LogCapture log;
    RsRef<TileData> tile = Ref<TileData>(c.file);
    EXPECT_EQ(tile.Get(), nullptr);
    // The log gives the resource name in lower case, so the file name is lowered before the
    // search.
    std::string lower = c.file;
    for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
    bool named = false;
    // Name and reason must appear in the same error line; two lines with one half each don't
    // count.
    for (const LogCapture::Line& line : log.Lines())
      named |= line.level == kLogLevel_Error && line.text.find(lower) != std::string::npos &&
               line.text.find(c.reason) != std::string::npos;
    EXPECT_TRUE(named) << (log.Lines().empty() ? "no line" : log.Lines().back().text);
  }
}

TEST_F(LevelDataFiles, ReadingDerivesCopiesAndRanges) {
  LevelData* level = ReadLevel(kLevel);
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(level->m_wasCached);
  // Tiling "none": the tile size follows the scale.
  EXPECT_EQ(level->m_tileSize.x, 256.0f);
  EXPECT_EQ(level->m_tileSize.y, 128.0f);
  // The missing tile widens the ranges without a copy; the override's too.
  EXPECT_EQ(level->m_aggregateTiles.Count(), 2u);
  // The x values 0, 10, 2, 0 and 4 give 0 to 10; the z values 0, 0, -3, 0 and 7 give -3 to 7. The
  // -3 comes only from the missing tile and the 7 only from the Night override.
  EXPECT_EQ(level->m_xRange.min, 0);
  EXPECT_EQ(level->m_xRange.max, 10);
  EXPECT_EQ(level->m_zRange.min, -3);
  EXPECT_EQ(level->m_zRange.max, 7);
  // A tile with placed objects and no static shape takes the objects' shape.
  const TileData* t10 = level->FindTile(Name("Night"), 10, 0);
  // Night has no tile of its own at <10,0>, so the lookup falls back to the base tile.
  ASSERT_NE(t10, nullptr);
  EXPECT_FALSE(t10->m_staticShape.IsNull());
  EXPECT_EQ(t10->m_staticShape.GetHandle(), Handle<CollisionShape>("w/static.ColShape"));
  EXPECT_TRUE(level->FindTile(Name(), 0, 0)->m_staticShape.IsNull());
  EXPECT_EQ(level->FindTile(Name("Night"), 0, 0)->m_center.y, 5.0f);
  // A name without overrides also gets the base tile, with its height of 0.
  EXPECT_EQ(level->FindTile(Name("Day"), 0, 0)->m_center.y, 0.0f);
  EXPECT_EQ(level->FindTile(Name("Day"), 2, -3), nullptr);
  delete level;
}

TEST_F(LevelDataFiles, WrittenLevelsCarryTheCopiesAndReadBackUnchanged) {
  LevelData* level = ReadLevel(kLevel);
  ASSERT_NE(level, nullptr);
  const std::string first = WrittenLevel(*level);
  EXPECT_NE(first.find("AggregateTiles={"), std::string::npos) << first;
  EXPECT_NE(first.find("WasCached=1"), std::string::npos) << first;
  // The search includes the character before the name, because "AggregateTiles=" itself contains
  // "Tiles=".
  EXPECT_EQ(first.find(";Tiles="), std::string::npos) << first;
  EXPECT_EQ(first.find("{Tiles="), std::string::npos) << first;
  EXPECT_EQ(first.find(";OverrideTiles="), std::string::npos) << first;
  EXPECT_EQ(first.find("{OverrideTiles="), std::string::npos) << first;
  delete level;

  // The tiles are gone from disk: a cached level must not need them.
  std::filesystem::remove(m_dir / "w/t00.TileData");
  LevelData* again = ReadLevel(first);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->m_wasCached);
  EXPECT_EQ(again->m_aggregateTiles.Count(), 2u);
  EXPECT_EQ(again->m_xRange.max, 10);
  // Writing what was read back gives the same text, so a level can be saved repeatedly without
  // drifting.
  EXPECT_EQ(WrittenLevel(*again), first);
  delete again;
}

TEST_F(LevelDataFiles, TextOrderOfTileCopies) {
  LevelData* level = ReadLevel("LevelData{Tiles={<2,0>=@w/t00.TileData;<10,0>=@w/t10.TileData;};}");
  ASSERT_NE(level, nullptr);
  const std::string text = WrittenLevel(*level);
  // Checked first because a missing entry would give npos, the largest position, and the
  // comparison below would pass for the wrong reason.
  ASSERT_NE(text.find("<2,0>="), std::string::npos) << text;
  // Copies are ordered by their key as text, not by number or by input order: "10" sorts before
  // "2".
  EXPECT_LT(text.find("<10,0>="), text.find("<2,0>=")) << text;
  delete level;
}

TEST_F(LevelDataFiles, RecenteredTilingKeepsItsTileSize) {
  LevelData* level =
      ReadLevel("LevelData{Tiling=kTTT_RecenterOrigin;Scale=<256,1,256>;TileSize=<64,32>;}");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->m_tiling, kTTT_RecenterOrigin);
  // Unlike tiling "none", this mode keeps the written 64 by 32 and doesn't take 256 by 256 from
  // the scale.
  EXPECT_EQ(level->m_tileSize.x, 64.0f);
  EXPECT_EQ(level->m_tileSize.y, 32.0f);
  delete level;
}

TEST_F(LevelDataFiles, ALevelWithoutTilesKeepsItsSentinelRanges) {
  LevelData* level = ReadLevel("LevelData{}");
  ASSERT_NE(level, nullptr);
  EXPECT_FALSE(level->HasTiles());
  const std::string text = WrittenLevel(*level);
  // The minimum starts at the largest int and the maximum at the smallest, so the first tile would
  // set both. A minimum above the maximum means no tiles, and that must survive writing and
  // reading.
  EXPECT_NE(text.find("XRange=<2147483647,-2147483648>"), std::string::npos) << text;
  LevelData* again = ReadLevel(text);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->m_xRange.min, 2147483647);
  // Written as a subtraction because 2147483648 doesn't fit an int before the minus sign is
  // applied.
  EXPECT_EQ(again->m_zRange.max, -2147483647 - 1);
  EXPECT_FALSE(again->HasTiles());
  LevelData::TileIterator it(*again);
  EXPECT_FALSE(it.Next());
  delete again;
  delete level;
}

TEST_F(LevelDataFiles, BadTextIsReportedAndReadingGoesOn) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each text puts a valid WaterPlaneHeight=7 after the broken part. Reading 7 back shows that the
  // reader reported the error, skipped past it and carried on.
  const Case cases[] = {
      {"LevelData{Tiles={<0,0> @w/t00.TileData;};WaterPlaneHeight=7;}",
       "Expected delimeter ';', got '@'"},
      {"LevelData{WasCached=1;AggregateTiles={<0,0>=TileData{Shine=1;};};WaterPlaneHeight=7;}",
       "unknown attribute 'Shine' for type 'TileData'"},
      {"LevelData{QuadTileLevel2=@q/a.QuadTile;WaterPlaneHeight=7;}", "Expected token '['"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    LevelData* level = ReadLevel(c.text);
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(level->m_waterPlaneHeight, 7.0f);
    delete level;
  }
  // A record of another type and an empty text give no level at all, unlike the errors inside a
  // level above.
  EXPECT_EQ(ReadLevel("TileData{}"), nullptr);
  EXPECT_EQ(ReadLevel(""), nullptr);
  // An empty buffer is never read up to a terminator it does not have.
  const char unterminated[4] = {'L', 'e', 'v', 'e'};
  EXPECT_EQ(ReadLevelDataText(unterminated, 0), nullptr);
}

TEST_F(LevelDataFiles, LoadsAsAResource) {
  m_dir.Write("Worlds/Test/Test.LevelData", kLevel);
  RsRef<LevelData> level = Ref<LevelData>("Worlds/Test/Test.LevelData");
  ASSERT_NE(level.Get(), nullptr);
  EXPECT_EQ(level.Get()->m_aggregateTiles.Count(), 2u);
  RsRef<ObjectData> cave;
  // With the first name empty, the scope Cave yields its Base entry.
  level.Get()->FindPodScope(cave, Name(), Name("Cave"));
  EXPECT_EQ(cave.GetHandle(), Handle<ObjectData>("w/objs.ObjDt"));
}

}  // namespace
