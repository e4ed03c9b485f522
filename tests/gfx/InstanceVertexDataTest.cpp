// Instance vertex data files on the recording device: entries, the stream, round
// trips and refused files.
#include "gfx/InstanceVertexData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/MeshFile.h"
#include "gfx/VertexFormat.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace instance_vertex_data_test {
namespace {

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// MakeFile turns a FileLayout into bytes, Load parses those bytes into an InstanceVertexData, and
// Written serialises one back. A default FileLayout describes a file that loads, so a test changes
// just the fields it is about and looks at the table, the stream, the rewritten bytes or the log
// line. The manager has to exist before Load, since the stream is a vertex buffer counted by it,
// and loaded data is deleted by the test before TearDown deletes the manager.
struct Entry {
  uint64_t key;
  int32_t value;
};

// A countOverride of zero or more is written as the entry count without changing the entries
// themselves, which lets a file claim more than it holds. A negative one writes the real count.
struct FileLayout {
  uint32_t start = InstanceVertexData::kTagStart;
  std::vector<Entry> entries;
  uint32_t vertices = 3;
  uint8_t type = kVERTTYPE_Lighting;
  uint32_t end = InstanceVertexData::kTagEnd;
  int32_t countOverride = -1;
};

// The order is start tag, entry count, 12 bytes for each entry, the vertex block with its tag,
// count, two single bytes and vertex data, then the end tag.
std::vector<uint8_t> MakeFile(const FileLayout& layout) {
  std::vector<uint8_t> b;
  auto u32 = [&b](uint32_t v) {
    // Shifting puts the low byte first whatever the host's byte order: 0x1234 becomes 34 12 00 00.
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
  };
  u32(layout.start);
  u32(layout.countOverride >= 0 ? uint32_t(layout.countOverride) : uint32_t(layout.entries.size()));
  for (const Entry& e : layout.entries) {
    // The low half of the key precedes the high half, so 0x100000007 is written as 7 and then 1.
    u32(uint32_t(e.key));
    u32(uint32_t(e.key >> 32));
    u32(uint32_t(e.value));
  }
  u32(kTagVertexBlock);
  u32(layout.vertices);
  b.push_back(0);
  b.push_back(layout.type);
  // GetVertexStride is asked only about types below kVERTTYPE_Count. An out-of-range type such as
  // 40 gets 4 bytes a vertex, so the file still has a vertex block of some length.
  const uint32_t stride =
      layout.type < kVERTTYPE_Count ? GetVertexStride(VertexFormatType(layout.type)) : 4;
  // The pattern repeats only after 256 bytes, so shifted or dropped vertex data shows up when
  // files are compared.
  for (uint32_t k = 0; k < layout.vertices * stride; ++k) b.push_back(uint8_t(k * 5));
  u32(layout.end);
  return b;
}

class InstanceVertexDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterGraphicsTypes();
    g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    // Leaks are measured against this count, so buffers the manager already holds do not matter.
    vertexBase = manager->LiveVertexBuffers();
  }
  void TearDown() override {
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    g_recording = nullptr;
  }
  static InstanceVertexData* Load(const std::vector<uint8_t>& bytes) {
    return InstanceVertexDataRsMgr::LoadFromMemory(bytes.data(), bytes.size(), "Test/Lighting");
  }
  static std::vector<uint8_t> Written(const InstanceVertexData* data) {
    Array<uint8_t> out(kMem_Graphics);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(InstanceVertexData::Write(data, &out, false));
    return std::vector<uint8_t>(out.begin(), out.end());
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  uint32_t vertexBase = 0;
};

TEST_F(InstanceVertexDataTest, NoEntriesGiveAnEmptyTableWithAStream) {
  InstanceVertexData* data = Load(MakeFile(FileLayout{}));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->entries.Count(), 0u);
  ASSERT_NE(data->stream, nullptr);
  EXPECT_EQ(data->stream->count, 3u);
  EXPECT_EQ(data->stream->type, kVERTTYPE_Lighting);
  // The block follows the 4-byte start tag and the 4-byte count directly when there are no
  // entries.
  EXPECT_EQ(data->blockOffset, 8u);
  EXPECT_EQ(data->GetMemorySize(), 3 * GetVertexStride(kVERTTYPE_Lighting) + sizeof(VertexLayout) +
                                       2 * sizeof(VertexElement));
  delete data;
}

TEST_F(InstanceVertexDataTest, ARepeatedKeyKeepsTheSecondValueAndWritesRoundTrip) {
  FileLayout layout;
  // Four entries but three keys. 0x100000007 and 7 share their low 32 bits, so a table that
  // dropped the high half would merge them, and the all-ones key must work like any other.
  layout.entries = {{0x100000007ull, 1}, {7, 2}, {0x100000007ull, 3}, {0xFFFFFFFFFFFFFFFFull, -4}};
  InstanceVertexData* data = Load(MakeFile(layout));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->entries.Count(), 3u);
  EXPECT_EQ(data->entries.Find(0x100000007ull)->value, 3);
  EXPECT_EQ(data->entries.Find(7)->value, 2);
  EXPECT_EQ(data->entries.Find(0xFFFFFFFFFFFFFFFFull)->value, -4);
  // What Write gives reads back into the same table and writes the same bytes.
  const std::vector<uint8_t> first = Written(data);
  InstanceVertexData* again = Load(first);
  ASSERT_NE(again, nullptr);
  // Compared with the first written file and not with the input, which still holds the repeated
  // key and is 12 bytes longer.
  EXPECT_EQ(Written(again), first);
  EXPECT_EQ(again->entries.Count(), 3u);
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "_dvi");
  EXPECT_EQ(std::string(first.end() - 4, first.end()), "dvi_");
  delete data;
  delete again;
}

TEST_F(InstanceVertexDataTest, RefusedFilesNameTheValueAndReleaseTheStream) {
  struct Row {
    const char* what;
    void (*damage)(FileLayout&);
    const char* error;
  } rows[] = {
      {"start", [](FileLayout& s) { s.start = 0x1234; }, "header: start tag missing"},
      {"count", [](FileLayout& s) { s.countOverride = 1000; },
       "entries: entry count 1000 is more than"},
      {"type", [](FileLayout& s) { s.type = 40; }, "DXVB block: DXVB vertex type 40 outside 0-20"},
      {"end", [](FileLayout& s) { s.end = 0; }, "end: end tag missing (0x00000000)"},
  };
  for (const Row& row : rows) {
    FileLayout layout;
    layout.entries = {{1, 1}, {2, 2}};
    row.damage(layout);
    // A new capture for each row, so the single expected line belongs to that row alone.
    LogCapture log;
    EXPECT_EQ(Load(MakeFile(layout)), nullptr) << row.what;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << row.what;
    EXPECT_EQ(lines[0].channel, kLogCh_Render);
    EXPECT_NE(lines[0].text.find("InstanceVertexData \"Test/Lighting\": "), std::string::npos);
    EXPECT_NE(lines[0].text.find(row.error), std::string::npos) << lines[0].text;
    // The row with the bad end tag fails after the vertex block, so a stream made by then has to
    // be released again.
    EXPECT_EQ(manager->LiveVertexBuffers(), vertexBase) << row.what;
  }
  std::vector<uint8_t> cut = MakeFile(FileLayout{});
  // Half of the end tag remains, which is reported as a file that ends early and not as a wrong
  // tag.
  cut.resize(cut.size() - 2);
  LogCapture log;
  EXPECT_EQ(Load(cut), nullptr);
  EXPECT_EQ(log.Count("end: ends after"), 1);
}

}  // namespace
}  // namespace instance_vertex_data_test
