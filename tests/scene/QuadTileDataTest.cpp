// Macro tiles on the recording device: a written tile reads back with its mesh, a
// nonzero word after the tag gives a tile without one, bad files are refused, and
// the shared index list is the grid then its skirts.
#include "scene/QuadTileData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/KQApp.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "platform/gpu/RecordingDevice.h"
#include "scene/QuadIndexList.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace {

// Runs macro tiles through a write and a read on a headless manager over the recording device.
// MacroTileBytes builds a tile's vertex and index buffers on that manager, writes the tile out and
// returns plain bytes, which the tests read back whole, altered or cut short. The recording and
// the system factory must be in place before the manager is created, and they stay until it is
// deleted. The shared index list is made on the same manager, while the reflection test at the end
// needs no device.
struct QuadTileDataTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&test_support::MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&test_support::IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // Deleted first, while the factory and the recording it was created with are still set. If
    // SetUp stopped early the pointer is null and the delete does nothing.
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }

  // A tile of `vertices` terrain vertices and the macro list's indices, kept below
  // `vertices` by folding.
  std::vector<uint8_t> MacroTileBytes(uint32_t vertices, uint32_t header = 7) {
    QuadTileData tile;
    tile.m_header = header;
    tile.m_cornerA = {1.0f, 2.0f, 3.0f};
    tile.m_cornerB = {4.0f, 5.0f, 6.0f};
    std::vector<uint8_t> raw(size_t(vertices) * 16);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 31);
    tile.m_vertices = manager->CreateVertexBufferFromData(
        {raw.data(), vertices, 0, kVERTTYPE_QuadTerrain}, kVBKind_Static, kMem_Mesh);
    std::vector<uint16_t> indices(QuadIndexList::kMacroIndices);
    QuadIndexList::BuildMacroTileList(indices.data());
    // With 4745 vertices this changes nothing, as the list's largest index is 4744. With 4744 that
    // index becomes 0, so the tile breaks the vertex minimum alone and not the index range too.
    for (uint16_t& i : indices) i = uint16_t(i % vertices);
    tile.m_indices = manager->CreateIndexBufferFromData(
        {indices.data(), uint32_t(indices.size()), 0, kPRIM_TriangleList});
    Array<uint8_t> out(kMem_Temp1);
    EXPECT_TRUE(QuadTileData::Write(tile, out));
    return std::vector<uint8_t>(out.begin(), out.end());
  }

  test_support::Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
};

TEST_F(QuadTileDataTest, AWrittenTileReadsBackWithItsMesh) {
  const std::vector<uint8_t> bytes = MacroTileBytes(QuadTileData::kMinVertices);
  QuadTileData* tile = QuadTileData::Read(bytes.data(), bytes.size(), "Terrain/L0_0_0.qtd");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->m_header, 7u);
  EXPECT_EQ(tile->m_cornerB, (vec3{4.0f, 5.0f, 6.0f}));
  ASSERT_TRUE(tile->HasMesh());
  EXPECT_EQ(tile->m_vertices->count, 4745u);
  EXPECT_EQ(tile->m_indices->count, 26112u);
  EXPECT_NE(tile->m_declaration, nullptr);
  // A fixed 68 bytes, then 16 for each vertex, then 48 more: 68 + 75920 + 32 + 16 = 76036. The
  // 26112 indices add no term of their own.
  EXPECT_EQ(tile->ObjectMemory(), 68u + 4745u * 16u + 16u * 2u + 16u);
  delete tile;
}

TEST_F(QuadTileDataTest, ANonzeroWordAfterTheTagLoadsWithoutAMesh) {
  std::vector<uint8_t> bytes = MacroTileBytes(QuadTileData::kMinVertices);
  // Header and corners (28), the empty texture name (5), the tag (4), the word.
  const uint32_t one = 1;
  // Copied bytewise, because offset 37 is not aligned for a 32-bit word.
  memcpy(bytes.data() + 37, &one, 4);
  QuadTileData* tile = QuadTileData::Read(bytes.data(), bytes.size(), "meshless.qtd");
  ASSERT_NE(tile, nullptr);
  EXPECT_FALSE(tile->HasMesh());
  // Only the fixed part of the sum remains when there is no mesh.
  EXPECT_EQ(tile->ObjectMemory(), 68u);
  delete tile;
}

TEST_F(QuadTileDataTest, BadTilesAreRefusedByName) {
  const std::vector<uint8_t> good = MacroTileBytes(QuadTileData::kMinVertices);
  std::vector<uint8_t> tag = good;
  // Byte 33 is the first of the tag, after 28 bytes of header and corners and 5 of the empty name.
  // Flipping every bit makes it differ whatever its value was.
  tag[33] ^= 0xFF;
  const std::vector<uint8_t> few = MacroTileBytes(QuadTileData::kMinVertices - 1);
  std::vector<uint8_t> index = good;
  // The last index points past the vertices.
  const uint16_t past = uint16_t(QuadTileData::kMinVertices);
  // The indices are the last thing in the file, 16 bits each, so the final two bytes are one
  // index. Valid ones run from 0 to 4744, and 4745 is the first beyond them.
  memcpy(index.data() + index.size() - 2, &past, 2);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {{"wrong tag", tag, "tag"},
               {"too few vertices", few, "fewer than the grid and skirts: 4744"},
               {"index past the vertices", index, "bad.qtd"},
               {"cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), "cut"}};
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(QuadTileData::Read(c.bytes.data(), c.bytes.size(), "bad.qtd"), nullptr) << c.what;
    EXPECT_TRUE(log.Contains("bad.qtd")) << c.what;
    EXPECT_TRUE(log.Contains(c.message)) << c.what;
  }
  // Every cut up to 199 bytes falls well short of the 75920 bytes of vertices. A read may then
  // give null or a tile without a mesh, but not one with a mesh; deleting null is harmless.
  for (size_t size = 0; size < 200; ++size) {
    QuadTileData* tile = QuadTileData::Read(good.data(), size, "cut.qtd");
    EXPECT_TRUE(!tile || !tile->HasMesh()) << size;
    delete tile;
  }
}

TEST_F(QuadTileDataTest, TheSharedIndexListHoldsTheGridAndSkirts) {
  IndexBuffer* list = QuadTileIndexList::Create(manager);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 26112u);
  EXPECT_EQ(list->primitive, kPRIM_TriangleList);
  EXPECT_EQ(list->wide, 0u);
  // Handed back while the manager is still alive, since TearDown deletes it.
  manager->ReleaseIndexBuffer(list);
  EXPECT_EQ(QuadTileIndexList::Create(nullptr), nullptr);
}

TEST(QuadTileSourceTest, TheMungeClassesAreReflectedWithTheirDefaults) {
  // Comes first and must succeed, as the checks below look up types and attributes by name.
  ASSERT_NE(InstallQuadTileDataType(), nullptr);
  const QuadTileRsManager::MungeParams params;
  EXPECT_TRUE(params.m_useEdge && params.m_reduce && params.m_simplify);
  EXPECT_STREQ(QuadTileRsManager::MungeParams::StaticType()->GetName().CStr(),
               "QuadTileRsManager::MungeParams");
  for (const char* name : {"UseEdge", "Reduce", "Simplify"})
    EXPECT_NE(FindAttribute(name, QuadTileRsManager::MungeParams::GetAttributes()), nullptr);
  for (const char* name : {"Tiles", "Level"})
    EXPECT_NE(FindAttribute(name, QuadTileRsManager::QuadTileTxtData::GetAttributes()), nullptr);
  EXPECT_STREQ(QuadTileDataDescriptor()->GetExtension(), "qtd");
  EXPECT_STREQ(QuadTileDataDescriptor()->GetDescription(), "Quad Terrain Macro-Tile Data");
}

}  // namespace
