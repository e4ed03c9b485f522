// A terrain tile's path tile: its file read into the object and its graph (a
// recording graph shows what the graph is made from and asked), written back to
// the same bytes, refused at any tag or field that does not hold with nothing
// kept, loaded through the resource system as a navigation tile, and the path
// input written as text with its nested tile descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nav/NavTile.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"
#include "terrain/PathTileData.h"
#include "world/level/LevelFixture.h"

namespace {

// Reads four bytes from each part and writes them back; counts the live ones.
class RecordingGraph final : public PathTileGraph {
 public:
  // Shared by all graphs, so a test can tell that a refused or deleted tile leaves none behind. It
  // goes up in the constructor and down in the destructor.
  static inline int live = 0;
  static inline std::vector<std::string> calls;

  // The header is copied whole and the name goes into a std::string, so the checks can still read
  // both after the factory call has returned.
  explicit RecordingGraph(const PathTileHeader& h, const char* own) : header(h), ownName(own) {
    ++live;
  }
  ~RecordingGraph() override { --live; }

  // The call is noted before the read, so a part that fails still shows up in the list. The label
  // given to U32 is what the log names when the word is cut off; the truncated case below looks
  // for "high word".
  bool ReadLowLevel(PathDataReader& in) override {
    calls.push_back("low");
    return in.U32("low word", &low);
  }
  bool ReadHighLevel(PathDataReader& in) override {
    calls.push_back("high");
    return in.U32("high word", &high);
  }
  bool WriteLowLevel(BinaryStreamWriter& out) const override { return out.WriteU32(low); }
  bool WriteHighLevel(BinaryStreamWriter& out) const override { return out.WriteU32(high); }

  PathTileHeader header;
  std::string ownName;
  uint32_t low = 0, high = 0;
};

// Noting "make" before construction puts it ahead of "low" and "high" in one shared list, which is
// how the order of factory and reads is checked.
PathTileGraph* MakeRecording(PathDataReader&, const PathTileHeader& header, const char* own) {
  RecordingGraph::calls.push_back("make");
  return new RecordingGraph(header, own);
}

// The failure is reported through the reader and null is returned; the log line then holds "graph
// is refused", made of the two strings given here.
PathTileGraph* Refuse(PathDataReader& in, const PathTileHeader&, const char*) {
  in.Fail("graph", "is refused", 0);
  return nullptr;
}

class PathTileDataTest : public LevelResourceFixture {
 protected:
  // Runs once for the suite. The base fixture comes first, then the path tile type is installed so
  // that Ref<PathTileData> can load files.
  static void SetUpTestSuite() {
    LevelResourceFixture::SetUpTestSuite();
    ASSERT_NE(InstallPathTileResourceType(), nullptr);
  }
  void SetUp() override {
    LevelResourceFixture::SetUp();
    // The factory is static state of PathTileManager and the call list a static of the graph, so
    // both are set anew for each test.
    PathTileManager::SetGraphFactory(&MakeRecording);
    RecordingGraph::calls.clear();
    // References resolve only to files that exist.
    m_dir.Write("w/t.StObj", "");
    m_dir.Write("w/t.Htfld", "");
  }
  void TearDown() override {
    // Unset before the base fixture goes, so that a test which installed Refuse does not leave it
    // to whatever runs next.
    PathTileManager::SetGraphFactory(nullptr);
    LevelResourceFixture::TearDown();
  }

  // The file of a tile at (-3, 7), id 77, interior, floats 1.5, -2 and 0.25,
  // 64 x 96 cells, naming its shape and heightfield, parts 0xA1 and 0xB2.
  static std::vector<uint8_t> File(uint32_t lowTag = pathtile::kTagLowLevel,
                                   uint32_t highTag = pathtile::kTagHighLevel,
                                   uint32_t endTag = pathtile::kTagEnd,
                                   const char* shape = "w/t.StObj",
                                   const char* heightfield = "w/t.Htfld") {
    MemFile* file = MemFile::Create("path");
    BinaryStreamWriter out(file, ByteOrder::kLittleEndian);
    // Each number takes four bytes, so the tag is at 0, the version at 4, the id at 8, the
    // coordinates at 12 and 16 and the interior flag at 20. Put relies on these offsets; the
    // strings come later and do not shift them.
    out.WriteU32(pathtile::kTagHeader);
    out.WriteU32(0xFFFFFFFFu);
    out.WriteU32(77);
    // A negative coordinate is stored as its two's complement, here 0xFFFFFFFD, and must come back
    // as -3.
    out.WriteU32(uint32_t(-3));
    out.WriteU32(7);
    out.WriteU32(1);
    out.WriteFloat(1.5f);
    out.WriteFloat(-2.f);
    out.WriteFloat(0.25f);
    out.WriteU32(64);
    out.WriteU32(96);
    out.WriteString(shape);
    out.WriteString(heightfield);
    out.WriteU32(lowTag);
    out.WriteU32(0xA1);
    out.WriteU32(highTag);
    out.WriteU32(0xB2);
    out.WriteU32(endTag);
    // Copied out before the file is deleted, since Data() points into the file's own memory.
    std::vector<uint8_t> bytes(file->Data(), file->Data() + file->GetSize());
    delete file;
    return bytes;
  }
  // Overwrites four bytes in place, so `at` + 4 must not pass the end of the bytes.
  static void Put(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    memcpy(&bytes[at], &value, 4);
  }
};

TEST_F(PathTileDataTest, TheFileFillsTheObjectAndItsGraphAndWritesBackTheSame) {
  const std::vector<uint8_t> bytes = File();
  PathTileData* data = PathTileManager::Read(bytes.data(), bytes.size(), "w/a.PathTile");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->m_tileCoord.first, -3);
  EXPECT_EQ(data->m_tileCoord.second, 7);
  EXPECT_EQ(data->m_uniqueId, 77u);
  EXPECT_TRUE(data->m_interior);
  EXPECT_EQ(data->m_values[0], 1.5f);
  EXPECT_EQ(data->m_values[2], 0.25f);
  EXPECT_EQ(data->m_dimensions[1], 96u);
  EXPECT_FALSE(data->m_terrainShape.IsNull());
  EXPECT_FALSE(data->m_heightfield.IsNull());
  // The neighbours, the centre and the global objects are not in the file.
  EXPECT_TRUE(data->m_centerTile.IsNull() && data->m_nTile.IsNull() &&
              data->m_globalObjects.IsNull());
  // The graph is made after the header, then reads its two parts in order.
  EXPECT_EQ(RecordingGraph::calls, (std::vector<std::string>{"make", "low", "high"}));
  // The cast holds because MakeRecording, set in SetUp, is the only factory this test uses.
  auto* graph = static_cast<RecordingGraph*>(data->m_graph);
  EXPECT_EQ(graph->header.uniqueId, 77u);
  EXPECT_EQ(graph->header.dimensions[0], 64u);
  EXPECT_EQ(graph->header.values[1], -2.f);
  EXPECT_STREQ(graph->header.heightfieldName.CStr(), "w/t.Htfld");
  EXPECT_EQ(graph->ownName, "w/a.PathTile");
  EXPECT_EQ(graph->low, 0xA1u);
  EXPECT_EQ(graph->high, 0xB2u);
  EXPECT_EQ(data->GetNavTile(), nullptr) << "not a navigation tile";

  // Names come back as the resource system keeps them: in lower case.
  Array<uint8_t> again(kMem_Temp1);
  // The written bytes are compared with a second File() whose names are lower case; all else must
  // match the first byte for byte, the version word included.
  ASSERT_TRUE(PathTileManager::Write(*data, again));
  EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end()),
            File(pathtile::kTagLowLevel, pathtile::kTagHighLevel, pathtile::kTagEnd, "w/t.stobj",
                 "w/t.htfld"));
  delete data;
  EXPECT_EQ(RecordingGraph::live, 0) << "the graph goes with its path tile";
}

TEST_F(PathTileDataTest, AFileThatDoesNotHoldIsRefusedAndKeepsNothing) {
  const std::vector<uint8_t> good = File();
  // `field` is the text the log has to contain, so each case proves which check refused it and not
  // merely that one did.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* field;
  };
  // The first two cases start as the good bytes and are patched below by index, so they must stay
  // in front. The good file ends in the high tag, the high word and the end tag, 12 bytes; cutting
  // 6 leaves the tag and half the word, so the graph already exists and must be destroyed again.
  std::vector<Case> cases = {
      {"header tag", good, "header tag"},
      {"interior flag", good, "interior flag"},
      {"low-level tag", File(0x704C4C48u), "low-level tag"},
      {"high-level tag", File(pathtile::kTagLowLevel, pathtile::kTagEnd), "high-level tag"},
      {"end tag", File(pathtile::kTagLowLevel, pathtile::kTagHighLevel, 0), "end tag"},
      {"cut in the high-level part", std::vector<uint8_t>(good.begin(), good.end() - 6),
       "high word"},
      {"empty", {}, "header tag"},
  };
  Put(cases[0].bytes, 0, 0x70486471u);
  // Offset 20 is the interior flag. The good file has 1 there, and 7 is refused instead of being
  // read as true.
  Put(cases[1].bytes, 20, 7);
  for (const Case& c : cases) {
    // A capture per case keeps the count of one line apart from the lines of the cases before.
    LogCapture log;
    RecordingGraph::calls.clear();
    EXPECT_EQ(PathTileManager::Read(c.bytes.data(), c.bytes.size(), "w/bad.PathTile"), nullptr)
        << c.name;
    EXPECT_EQ(log.Count("w/bad.PathTile"), 1) << c.name;
    EXPECT_TRUE(log.Contains(c.field)) << c.name;
    EXPECT_EQ(RecordingGraph::live, 0) << c.name << ": no graph is left behind";
  }
  // The version is never checked.
  std::vector<uint8_t> version = good;
  // Offset 4 is the version word: 0xFFFFFFFF in the good file and 3 here, and both load.
  Put(version, 4, 3);
  PathTileData* data = PathTileManager::Read(version.data(), version.size(), "w/v.PathTile");
  EXPECT_NE(data, nullptr);
  delete data;
  // A graph that refuses its header refuses the file.
  PathTileManager::SetGraphFactory(&Refuse);
  LogCapture log;
  EXPECT_EQ(PathTileManager::Read(good.data(), good.size(), "w/r.PathTile"), nullptr);
  EXPECT_TRUE(log.Contains("graph is refused"));
}

TEST_F(PathTileDataTest, AResourceLoadsAsANavigationTile) {
  // With no factory set the graph that gets made is a navigation tile, which GetNavTile confirms
  // below.
  PathTileManager::SetGraphFactory(nullptr);
  NavTile tile(64, 32, 529, {0, 0, 0}, String("w/t.Htfld"), String(), String());
  uint8_t open[1024];
  memset(open, 29, sizeof open);
  tile.AddTerrainPatch(0, 1, open);
  MemFile* file = MemFile::Create("path");
  // The 1 and 0 are the tile coordinates that go into the file's header; m_tileCoord.first is
  // checked against the 1.
  ASSERT_TRUE(WriteNavTileFile(tile, 1, 0, file, ByteOrder::kLittleEndian));
  m_dir.Write("w/n.PathTile",
              std::string(reinterpret_cast<const char*>(file->Data()), size_t(file->GetSize())));
  delete file;
  // Four bytes and nothing after them, so the load has to fail at the latest on the next field.
  m_dir.Write("w/x.PathTile", "rdHp");
  LogCapture log;
  RsRef<PathTileData> ref = Ref<PathTileData>("w/n.PathTile");
  const PathTileData* data = ref.Get();
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->GetNavTile(), nullptr);
  EXPECT_EQ(data->GetNavTile()->GetIndex(), 529u);
  EXPECT_EQ(data->GetNavTile()->GetHeightInCells(), 64);
  EXPECT_EQ(data->GetNavTile()->GetTerrainPatchCount(), 1u);
  EXPECT_EQ(data->m_tileCoord.first, 1);
  EXPECT_FALSE(data->m_heightfield.IsNull());
  EXPECT_EQ(Ref<PathTileData>("w/x.PathTile").Get(), nullptr);
  EXPECT_TRUE(log.Contains("w/x.pathtile"));
}

TEST_F(PathTileDataTest, PathInputWritesItsTilesAsNestedDescriptions) {
  // Only some fields are set. The others have to come back at their defaults, which the null shape
  // of m_nTile shows at the end.
  PathInput input;
  input.m_interiorTile = true;
  input.m_tileCoord = {4, -2};
  input.m_waterPlaneHeight = 12.5f;
  input.m_centerTile.m_heightfield.SetName("w/t.Htfld");
  input.m_eTile.m_terrainShape.SetName("w/t.StObj");
  TextOutputDataStream out;
  // The writer works on an untyped object and its attribute list, so the type id and the
  // attributes must both be those of PathInput.
  WriteValueObject(out, codec_detail::AsObject(input), TypeIdOf<PathInput>(),
                   PathInput::GetAttributes());
  const std::string text = out.GetText().CStr();
  EXPECT_NE(text.find("TileCoord=<4,-2>"), std::string::npos) << text;
  EXPECT_NE(text.find("CenterTile=TileDataLite{"), std::string::npos) << text;
  EXPECT_NE(text.find("Heightfield=@w/t.htfld"), std::string::npos) << text;

  PathInput back;
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  ReadAttributes(codec_detail::AsObject(back), PathInput::GetAttributes(), in);
  EXPECT_TRUE(back.m_interiorTile);
  EXPECT_EQ(back.m_tileCoord.second, -2);
  EXPECT_EQ(back.m_waterPlaneHeight, 12.5f);
  // Handles are compared, not names: the text holds the lower-case name, and resolving it must
  // lead to the resource the mixed-case name gave.
  EXPECT_EQ(back.m_centerTile.m_heightfield.GetHandle(),
            input.m_centerTile.m_heightfield.GetHandle());
  EXPECT_EQ(back.m_eTile.m_terrainShape.GetHandle(), input.m_eTile.m_terrainShape.GetHandle());
  EXPECT_TRUE(back.m_nTile.m_terrainShape.IsNull());
}

}  // namespace
