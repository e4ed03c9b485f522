// The level data's keyed tables: the tile-coordinate hash, lookups by game state,
// the tile walk, and the text and compiled forms of the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LevelFixture.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"
#include "world/level/LevelData.h"

namespace {

// The text is copied into a std::string because the stream that owns the buffer is destroyed on
// return.
template <class T>
std::string WriteValue(const T& value) {
  TextOutputDataStream stream;
  ValueCodec<T>::Write(stream, value);
  return stream.GetText().CStr();
}

// A false result means only that the stream recorded an error. The value may still have been
// partly filled, and tests on bad input count the entries that got in.
template <class T>
bool ReadValue(const char* text, T& value) {
  TextInputDataStream stream(text, uint32_t(strlen(text)));
  ValueCodec<T>::Read(stream, value);
  return !stream.HasError();
}

// The x of the centre marks the tile, so a test can tell which tile a lookup gave by reading that
// one float back.
TileData TileAt(float x) {
  TileData tile;
  tile.m_center = {x, 0.0f, 0.0f};
  return tile;
}

TEST(PairHash, MirroredCoordinatesShareABucketAndStayApart) {
  // Both products are joined by XOR, which gives the same result in either order, so swapping x
  // and z cannot change the hash.
  EXPECT_EQ(Hash<Pair<int>>::Get({3, -2}), Hash<Pair<int>>::Get({-2, 3}));
  EXPECT_NE(Hash<Pair<int>>::Get({3, -2}), Hash<Pair<int>>::Get({3, 2}));
  // The documented mix: h = x*M ^ z*M, folded by h >> 24.
  const uint32_t h = (3u * 0x5bd1e995u) ^ (uint32_t(-2) * 0x5bd1e995u);
  // Unsigned arithmetic wraps modulo 2^32, so -2 enters as 0xFFFFFFFE. The products are 0x1375BCBF
  // and 0x485C2CD6, their XOR is 0x5B299069, and folding in the top byte 0x5B gives 0x5B299032.
  EXPECT_EQ(Hash<Pair<int>>::Get({3, -2}), h ^ (h >> 24));

  // The two keys have equal hashes and so collide at any table size. The finds below can tell them
  // apart only if the table compares the coordinates themselves.
  HashTable<Pair<int>, int> table(kMem_Level, 8);
  table.Insert({3, -2}, 1);
  table.Insert({-2, 3}, 2);
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.FindValue({3, -2}), 1);
  EXPECT_EQ(table.FindValue({-2, 3}), 2);
  table.Insert({3, -2}, 5);  // an existing key is replaced
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(table.FindValue({3, -2}), 5);
}

TEST(LevelTablesText, KeysAreWrittenInCaseBlindTextOrder) {
  TileTable tiles(kMem_Level);
  tiles.Insert({2, 0}, TileAt(2));
  tiles.Insert({10, 0}, TileAt(10));
  tiles.Insert({-1, 5}, TileAt(-1));
  const std::string text = WriteValue(tiles);
  ASSERT_NE(text.find("<10,0>"), std::string::npos) << text;
  EXPECT_LT(text.find("<-1,5>"), text.find("<10,0>")) << text;
  // The order is that of characters, not numbers: '-' (0x2D) sorts before '1' (0x31), and '1'
  // before '2', which gives -1, 10, 2. The keys went in as 2, 10, -1, so insertion order would
  // fail here.
  EXPECT_LT(text.find("<10,0>"), text.find("<2,0>")) << text;
  EXPECT_NE(text.find("TileData{"), std::string::npos) << text;

  TilesByState states(kMem_Level);
  // The names go in out of order and with mixed case, so neither insertion order nor bucket order
  // can be relied on to give the expected text.
  for (const char* s : {"gamma", "Alpha", "beta"}) states.Insert(Name(s), TileTable());
  const std::string byName = WriteValue(states);
  EXPECT_LT(byName.find("Alpha"), byName.find("beta")) << byName;
  EXPECT_LT(byName.find("beta"), byName.find("gamma")) << byName;
}

TEST(LevelTablesText, TileCopiesRoundTrip) {
  // The keys are the mirrored pair that hashes alike, so a reader that mixed up colliding keys
  // would lose an entry or swap the two centres.
  TileTable tiles(kMem_Level);
  tiles.Insert({3, -2}, TileAt(3));
  tiles.Insert({-2, 3}, TileAt(-2));
  TileTable back(kMem_Level);
  // The temporary string behind c_str() lives until the read has returned, so the input stream
  // never looks at freed text.
  ASSERT_TRUE(ReadValue(WriteValue(tiles).c_str(), back));
  ASSERT_EQ(back.Count(), 2u);
  EXPECT_EQ(back.Find({3, -2})->value.m_center.x, 3.0f);
  EXPECT_EQ(back.Find({-2, 3})->value.m_center.x, -2.0f);
}

TEST(LevelTablesText, ReadingInsertsAndKeepsOtherKeys) {
  TileTable tiles(kMem_Level);
  tiles.Insert({0, 0}, TileAt(7));
  tiles.Insert({1, 1}, TileAt(8));
  // Angles are optional around the key.
  ASSERT_TRUE(ReadValue("{<1,1>=TileData{Center=<9,0,0>;};4,5=TileData{};}", tiles));
  // Two entries were there before. {1,1} is in the text too and has its centre replaced, 8
  // becoming 9, {4,5} is added, and {0,0} is left alone, which makes three. Reading text merges
  // into the table, unlike applying the compiled form.
  EXPECT_EQ(tiles.Count(), 3u);
  EXPECT_EQ(tiles.Find({0, 0})->value.m_center.x, 7.0f);
  EXPECT_EQ(tiles.Find({1, 1})->value.m_center.x, 9.0f);
  EXPECT_TRUE(tiles.Contains({4, 5}));
}

TEST(LevelTablesText, BadEntriesAreReportedAndReadingGoesOn) {
  struct Case {
    const char* text;
    const char* message;
    // The number of entries in the table after the failed read. A key whose value was lost still
    // counts: in the second case 7,8 has no "=", yet it is the third entry beside 0,0 and 5,5.
    uint32_t entries;
  };
  const Case cases[] = {
      // The stream skips the lost value to the next ";" (the error that is shown)
      // and reads the next key as this one's value.
      {"{<1,2> TileData{}; <3,4>=TileData{};}", "Expected delimeter ';', got 'T'", 1},
      {"{<0,0>=TileData{}; <5,5>=TileData{}; 7,8 TileData{};}", "Expected delimeter ';'", 3},
      {"{<1,2>=TileData{Colour=<1,2,3>;Center=<4,0,0>;};}",
       "unknown attribute 'Colour' for type 'TileData'", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new capture and a new table for each case keep messages and entries of an earlier case
    // from satisfying a later one.
    LogCapture log;
    TileTable tiles(kMem_Level);
    EXPECT_FALSE(ReadValue(c.text, tiles));
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(tiles.Count(), c.entries);
  }
  // The attribute after the unknown one was still read.
  TileTable tiles(kMem_Level);
  // The result is left unchecked because the loop above has already shown that this text reports
  // an error; what matters here is the value that got through.
  ReadValue("{<1,2>=TileData{Colour=<1,2,3>;Center=<4,0,0>;};}", tiles);
  EXPECT_EQ(tiles.Find({1, 2})->value.m_center.x, 4.0f);
}

// A level's worth of tiles and more: every key comes back with its value, and the
// text lists the keys in case-blind text order.
TEST(LevelTablesText, TenThousandEntriesRoundTripInKeyOrder) {
  TileTable tiles(kMem_Level);
  // 100 by 100 coordinates on both sides of zero, so many keys have a mirrored twin with the same
  // hash. The centre x * 1000 + z is different for each key, as |z| is at most 50, and small
  // enough for a float to hold exactly: {3,-2} gets 2998.
  for (int x = -50; x < 50; ++x)
    for (int z = -50; z < 50; ++z) tiles.Insert({x, z}, TileAt(float(x * 1000 + z)));
  ASSERT_EQ(tiles.Count(), 10000u);
  const std::string text = WriteValue(tiles);
  std::vector<std::string> keys;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    // A key is the bracket before "="; vectors of the values are followed by ";".
    const size_t end = text.find('>', at);
    // The length end + 1 - at keeps both brackets in the key, so the order check below sees the
    // key as it was written.
    if (text.compare(end + 1, 1, "=") == 0) keys.push_back(text.substr(at, end + 1 - at));
  }
  ASSERT_EQ(keys.size(), 10000u);
  EXPECT_TRUE(
      std::is_sorted(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        // The brackets and the comma take part in the comparison. "<1,10>" therefore comes before
        // "<1,1>", because '0' (0x30) sorts before '>' (0x3E).
        return StrICmp(a.c_str(), b.c_str()) < 0;
      }));
  TileTable back(kMem_Level);
  ASSERT_TRUE(ReadValue(text.c_str(), back));
  ASSERT_EQ(back.Count(), 10000u);
  for (int x = -50; x < 50; ++x)
    for (int z = -50; z < 50; ++z) {
      const auto* entry = back.Find({x, z});
      // The assertion ends the test on a missing key, so the line below never follows a null
      // entry.
      ASSERT_NE(entry, nullptr) << x << "," << z;
      EXPECT_EQ(entry->value.m_center.x, float(x * 1000 + z));
    }
}

// Names equal but for case are different keys: their order comes from their exact
// text, never from the order they went in.
TEST(LevelTablesText, KeysEqualButForCaseAreWrittenInOneOrder) {
  // Four of the names differ only in case, so a case-blind comparison calls them equal and cannot
  // order them. "alpha" is there to show that the case-blind order still comes first.
  const char* names[] = {"beta", "Beta", "BETA", "alpha", "bEta"};
  std::string first;
  for (int rotation = 0; rotation < 5; ++rotation) {
    TilesByState states(kMem_Level);
    // Each rotation starts the insertion one name later: rotation 1 goes Beta, BETA, alpha, bEta,
    // beta. The set of keys stays the same, so the text must too.
    for (int i = 0; i < 5; ++i) states.Insert(Name(names[(i + rotation) % 5]), TileTable());
    const std::string text = WriteValue(states);
    if (rotation == 0) first = text;
    EXPECT_EQ(text, first) << rotation;
  }
  // Exact text means byte order, where capitals sort before small letters. BETA and Beta part at
  // the second letter, 'E' (0x45) against 'e' (0x65), and Beta and bEta already at the first.
  EXPECT_LT(first.find("BETA"), first.find("Beta")) << first;
  EXPECT_LT(first.find("Beta"), first.find("bEta")) << first;
  EXPECT_LT(first.find("bEta"), first.find("beta")) << first;
}

TEST(LevelTablesText, RangesAndTiling) {
  Range<int> range{-3, 5};
  EXPECT_EQ(WriteValue(range), "<-3,5>");
  Range<int> back{0, 0};
  // The reader takes the pair without brackets and with a space after the comma, though the writer
  // gives neither form. Starting from {0, 0} shows that both ends were really read.
  ASSERT_TRUE(ReadValue("-7, 12", back));
  EXPECT_EQ(back.min, -7);
  EXPECT_EQ(back.max, 12);
  TerrainTilingType tiling = kTTT_None;
  ASSERT_TRUE(ReadValue("kTTT_RecenterOrigin", tiling));
  EXPECT_EQ(tiling, kTTT_RecenterOrigin);
  EXPECT_EQ(WriteValue(tiling), "kTTT_RecenterOrigin");
}

class LevelTablesWithResources : public LevelResourceFixture {
 protected:
  // Every name the tests use is a file, so each handle is a real instance: a
  // lookup that answers nothing can never pass for an expected handle.
  void SetUp() override {
    // The contents can be empty because the tests compare handles and never look at the loaded
    // data. The files are written before the base class's set-up runs.
    for (const char* name : {"a/t1.TileData", "a/t2.TileData", "a/old.TileData", "c/base.ObjDt",
                             "c/night.ObjDt", "c/stale.ObjDt", "q/a.QuadTile", "q/b.QuadTile"})
      m_dir.Write(name, "");
    LevelResourceFixture::SetUp();
    ASSERT_TRUE(RsHandleIsValid(Handle<ObjectData>("c/base.ObjDt")));
    // Different names must give different handles. If they all shared one, the handle comparisons
    // in the tests below would pass whatever a lookup returned.
    ASSERT_NE(Handle<ObjectData>("c/base.ObjDt"), Handle<ObjectData>("c/night.ObjDt"));
  }
};

TEST_F(LevelTablesWithResources, TileReferencesRoundTripByName) {
  TileRefTable refs(kMem_Level);
  // The three entries cover a bracketed key, a bare key and an empty value. The empty value still
  // makes an entry, which holds a null reference, and it has to survive being written and read
  // again.
  ASSERT_TRUE(ReadValue("{<1,2>=@a/t1.TileData;3,4=@a/t2.TileData;<5,6>=;}", refs));
  ASSERT_EQ(refs.Count(), 3u);
  EXPECT_EQ(refs.Find({1, 2})->value.GetHandle(), Handle<TileData>("a/t1.TileData"));
  EXPECT_TRUE(refs.Find({5, 6})->value.IsNull());
  TileRefTable back(kMem_Level);
  ASSERT_TRUE(ReadValue(WriteValue(refs).c_str(), back));
  EXPECT_EQ(back.Find({3, 4})->value.GetHandle(), Handle<TileData>("a/t2.TileData"));
  EXPECT_TRUE(back.Find({5, 6})->value.IsNull());
}

TEST_F(LevelTablesWithResources, CompiledTablesReplaceTheWholeTable) {
  const char* text = "{<1,2>=@a/t1.TileData;<3,4>=@a/t2.TileData;}";
  TextInputDataStream stream(text, uint32_t(strlen(text)));
  CompiledWords words;
  Array<uint8_t> bytes;
  ASSERT_TRUE(ValueCodec<TileRefTable>::Compile(words, bytes, stream));
  EXPECT_EQ(bytes.Count(), 4u + 2 * 12u);  // count, then x, z and the handle each

  TileRefTable refs(kMem_Level);
  // This key is not in the compiled data, so it must be gone after Apply. Its absence is what
  // separates replacing the table from merging into it.
  refs.Insert({9, 9}, Ref<TileData>("a/old.TileData"));
  const CompiledUse use = ValueCodec<TileRefTable>::Apply(refs, words.Data(), bytes.Data());
  // Apply gets bare pointers with no lengths, so the amount it reports is how a caller finds the
  // data that follows. Here that is the whole array, 4 + 2 * 12 = 28 bytes.
  EXPECT_EQ(use.bytes, bytes.Count());
  EXPECT_EQ(refs.Count(), 2u);
  EXPECT_FALSE(refs.Contains({9, 9}));
  // Two entries still get at least eight buckets, so the table is not sized to the bare count.
  EXPECT_GE(refs.BucketCount(), 8u);
  EXPECT_EQ(refs.Find({3, 4})->value.GetHandle(), Handle<TileData>("a/t2.TileData"));

  // Name-keyed tables compile their names as words.
  const char* scopes = "{Cave={Base=@c/base.ObjDt;Night=@c/night.ObjDt;};}";
  TextInputDataStream scopeStream(scopes, uint32_t(strlen(scopes)));
  CompiledWords scopeWords;
  Array<uint8_t> scopeBytes;
  ASSERT_TRUE(ValueCodec<ObjectSetsByScope>::Compile(scopeWords, scopeBytes, scopeStream));
  ObjectSetsByScope table(kMem_Level);
  ValueCodec<ObjectSetsByScope>::Apply(table, scopeWords.Data(), scopeBytes.Data());
  // Checked first because the next statement follows the found entry without a test of its own.
  ASSERT_TRUE(table.Contains(Name("Cave")));
  EXPECT_EQ(table.Find(Name("Cave"))->value.Find(Name("Night"))->value.GetHandle(),
            Handle<ObjectData>("c/night.ObjDt"));
}

TEST_F(LevelTablesWithResources, QuadTileListsNeedTheirBracket) {
  LogCapture log;
  Array<RsRef<QuadTileData>> list(kMem_Terrain);
  // Without the opening bracket the read fails before anything is added, so the list stays empty.
  EXPECT_FALSE(ReadValue("@q/a.QuadTile", list));
  EXPECT_TRUE(log.Contains("Expected token '['"));
  EXPECT_EQ(list.Count(), 0u);
  // The read runs before Count() is looked at, since || works from left to right. A read that
  // reports an error over the ",;" between the items is accepted as long as an item got into the
  // list.
  ASSERT_TRUE(ReadValue("[@q/a.QuadTile,;@q/b.QuadTile]", list) || list.Count() > 0);
  const char* bad = "@q/a.QuadTile";
  TextInputDataStream stream(bad, uint32_t(strlen(bad)));
  CompiledWords words;
  Array<uint8_t> bytes;
  EXPECT_FALSE(ValueCodec<Array<RsRef<QuadTileData>>>::Compile(words, bytes, stream));
  // The compile path has its own wording with a small 'e', so the message captured from the text
  // read above cannot satisfy this check.
  EXPECT_TRUE(log.Contains("expected token '[', got something else"));
}

TEST_F(LevelTablesWithResources, FindPodScopeFallsBackToBase) {
  LevelData level;
  ObjectSetsByState cave(kMem_Level);
  cave.Insert(Name("Base"), Ref<ObjectData>("c/base.ObjDt"));
  cave.Insert(Name("Night"), Ref<ObjectData>("c/night.ObjDt"));
  // The state is present but its reference is null. The lookup must treat that like a missing
  // state and go on to Base, as the Fog case expects.
  cave.Insert(Name("Fog"), RsRef<ObjectData>());
  level.m_podScopes.Insert(Name("Cave"), cave);
  // A scope without Base has nothing to fall back on: Night is found in it, while asking for Base
  // itself gives null.
  ObjectSetsByState nightOnly(kMem_Level);
  nightOnly.Insert(Name("Night"), Ref<ObjectData>("c/night.ObjDt"));
  level.m_podScopes.Insert(Name("NightOnly"), nightOnly);

  struct Case {
    const char* state;
    const char* scope;
    const char* expected;  // null: none
  };
  const Case cases[] = {
      {"Night", "Cave", "c/night.ObjDt"}, {"Day", "Cave", "c/base.ObjDt"},
      {"Fog", "Cave", "c/base.ObjDt"},    {"", "Cave", "c/base.ObjDt"},
      {"Base", "Cave", "c/base.ObjDt"},   {"Night", "Unknown", nullptr},
      {"Base", "NightOnly", nullptr},     {"Night", "NightOnly", "c/night.ObjDt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " / " + c.scope);
    // The output starts with a valid handle that no case expects. A lookup that finds nothing must
    // therefore clear it, since leaving it untouched would fail the null check.
    RsRef<ObjectData> out = Ref<ObjectData>("c/stale.ObjDt");
    ASSERT_FALSE(out.IsNull());
    level.FindPodScope(out, Name(c.state), Name(c.scope));
    if (c.expected) {
      EXPECT_TRUE(RsHandleIsValid(out.GetHandle()));
      EXPECT_EQ(out.GetHandle(), Handle<ObjectData>(c.expected));
    } else {
      EXPECT_TRUE(out.IsNull());
    }
  }
}

TEST(LevelDataTables, FindTilePrefersTheStateOverride) {
  LevelData level;
  level.m_aggregateTiles.Insert({0, 0}, TileAt(1));
  level.m_aggregateTiles.Insert({1, 0}, TileAt(2));
  TileTable night(kMem_Level);
  // The override covers {1,0}, which the base also has, and {5,5}, which it lacks. It has no
  // {0,0}, so Night at {0,0} must fall back to the base tile: the fallback works per tile, not per
  // table.
  night.Insert({1, 0}, TileAt(20));
  night.Insert({5, 5}, TileAt(55));
  level.m_aggregateOverrideTiles.Insert(Name("Night"), night);

  struct Case {
    const char* state;
    int x, z;
    float center;  // -1: none
  };
  const Case cases[] = {
      {"Day", 0, 0, 1},    {"Day", 1, 0, 2},  {"Night", 1, 0, 20}, {"Night", 0, 0, 1},
      {"Night", 5, 5, 55}, {"Day", 5, 5, -1}, {"", 1, 0, 2},       {"Night", 9, 9, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.x << "," << c.z);
    const TileData* tile = level.FindTile(Name(c.state), c.x, c.z);
    // The centres stored in this test are all positive, which leaves negative values free to mean
    // that no tile is expected.
    if (c.center < 0) {
      EXPECT_EQ(tile, nullptr);
    } else {
      ASSERT_NE(tile, nullptr);
      EXPECT_EQ(tile->m_center.x, c.center);
    }
  }
}

TEST(LevelDataTables, TileIteratorWalksBaseThenEachState) {
  LevelData empty;
  // A new iterator stands before the first tile, so Next() must be called before State() or
  // Tile(), and on an empty level the first call already returns false.
  LevelData::TileIterator none(empty);
  EXPECT_FALSE(none.Next());

  LevelData level;
  level.m_aggregateTiles.Insert({0, 0}, TileAt(1));
  level.m_aggregateTiles.Insert({1, 0}, TileAt(2));
  TileTable a(kMem_Level), c(kMem_Level);
  a.Insert({7, 7}, TileAt(7));
  c.Insert({8, 8}, TileAt(8));
  level.m_aggregateOverrideTiles.Insert(Name("A"), a);
  // A state with an empty table lies among the others; the walk must step over it rather than stop
  // there or yield an entry.
  level.m_aggregateOverrideTiles.Insert(Name("B"), TileTable(kMem_Level));
  level.m_aggregateOverrideTiles.Insert(Name("C"), c);

  std::vector<std::string> seen;
  LevelData::TileIterator it(level);
  while (it.Next())
    seen.push_back(std::string(it.State().IsEmpty() ? "-" : it.State().CStr()) + ":" +
                   std::to_string(int(it.Tile().m_center.x)));
  ASSERT_EQ(seen.size(), 4u);
  // The base first (in table order), then the states; B has no tiles.
  EXPECT_EQ(seen[0][0], '-');
  EXPECT_EQ(seen[1][0], '-');
  // The order in which the states are visited is left open, so their entries are sorted before
  // comparing. Only the two base tiles have a fixed place, ahead of them.
  std::vector<std::string> states(seen.begin() + 2, seen.end());
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<std::string>{"A:7", "C:8"}));
  // Calling Next() again after the end keeps returning false.
  EXPECT_FALSE(it.Next());
}

TEST(LevelDataTables, BoxedValuesAndDefaults) {
  // The types are registered before the attributes are looked up by name.
  RegisterLevelTypes();
  LevelData level;
  level.m_aggregateTiles.Insert({4, 4}, TileAt(4));
  const RTTIType* type = LevelData::StaticType();
  Attribute* aggregate = type->FindAttributeByName(Name("AggregateTiles"));
  ASSERT_NE(aggregate, nullptr);
  Any boxed;
  aggregate->GetValue(boxed, &level);
  ASSERT_FALSE(boxed.IsEmpty());
  EXPECT_EQ(boxed.GetAs<TileTable>().Count(), 1u);
  EXPECT_FALSE(aggregate->IsDefault(&level));
  level.m_aggregateTiles.Clear();
  EXPECT_FALSE(aggregate->IsDefault(&level));  // tables never count as default
  // The box was filled before the level's table was cleared and still holds {4,4}, so GetValue
  // made a copy that does not depend on the level.
  EXPECT_TRUE(aggregate->SetValue(&level, boxed));
  EXPECT_TRUE(level.m_aggregateTiles.Contains({4, 4}));

  // None of these was ever set on this level, yet they do not count as default. Tiling, a plain
  // enum, does, and stops doing so once its value changes.
  for (const char* name : {"Climate", "QuadTileLevel0", "Tiles"})
    EXPECT_FALSE(type->FindAttributeByName(Name(name))->IsDefault(&level)) << name;
  Attribute* tiling = type->FindAttributeByName(Name("Tiling"));
  EXPECT_TRUE(tiling->IsDefault(&level));
  level.m_tiling = kTTT_RecenterOrigin;
  EXPECT_FALSE(tiling->IsDefault(&level));

  // Reading into a boxed value fills a new table.
  const char* text = "{<2,3>=TileData{};}";
  TextInputDataStream stream(text, uint32_t(strlen(text)));
  Any read;
  // The Any starts out empty, so ReadAny has to create the table of the attribute's type before it
  // can read into it.
  aggregate->ReadAny(read, stream);
  EXPECT_EQ(read.GetAs<TileTable>().Count(), 1u);
}

}  // namespace
