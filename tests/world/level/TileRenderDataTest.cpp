// The tile render data's file form: node counts by depth, a round trip, the old
// version's extra texture, the memory estimate, and every refusal.
#include "world/level/TileRenderData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/LogCapture.h"

namespace {

// Builds a tile that varies from node to node and layer to layer, so that a swapped or shifted
// field shows up in a comparison. The edge strips have length m, and layers may be 0, which gives
// nodes without materials.
RndTileData MakeRenderData(uint32_t levels, uint32_t m, uint32_t layers) {
  RndTileData data;
  data.m_levels = levels;
  data.m_blendTexelRatio = 0.25f;
  data.m_nodes.Resize(RndTileData::NodeCount(levels));
  for (uint32_t i = 0; i < data.m_nodes.Count(); ++i) {
    RndTileNode& node = data.m_nodes[i];
    // The material count runs from 1 up to the smaller of layers and 4, and the test for zero
    // layers also keeps the modulo from dividing by zero. With 3 layers, node 4 gets 1 + 4 % 3 = 2
    // materials, with indices 4 % 3 = 1 and 5 % 3 = 2; the unused slots stay 0.
    const uint32_t count = layers ? 1 + i % (layers < 4 ? layers : 4) : 0;
    node.words[0] = count;
    for (uint32_t k = 0; k < 4; ++k) node.words[1 + k] = k < count ? (i + k) % layers : 0;
    node.words[5] = count ? 1 : 0;
  }
  data.m_blendLayers.Resize(layers);
  for (uint32_t i = 0; i < layers; ++i) {
    TerrainBlendData& layer = data.m_blendLayers[i];
    layer.m_diffuseExtent = 8.0f + float(i);
    layer.m_autoProject = i % 2 == 1;
    layer.m_materialId = 40 + i;
    layer.m_rotation = {10.0f * float(i), 45.0f, -30.0f};
  }
  std::vector<uint16_t> edges(6 * m + 9);
  // The product wraps at 65536 in the cast. As 7919 is odd, the samples of a tile this small still
  // all differ, so a misplaced strip cannot match by chance.
  for (size_t i = 0; i < edges.size(); ++i) edges[i] = uint16_t(i * 7919);
  data.SetEdgeSamples(edges.data(), m);
  return data;
}

std::vector<uint8_t> RenderDataBytes(const RndTileData& data) {
  Array<uint8_t> out(kMem_Temp1);
  EXPECT_TRUE(RndTileData::Write(data, out));
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The caller owns the tile that comes back and must delete it; a refused file gives null.
RndTileData* ReadRenderData(const std::vector<uint8_t>& bytes) {
  return RndTileData::Read(bytes.data(), bytes.size(), "Tiles/Tile_1_2.rtd");
}

// Copies the four bytes because the offsets patched here need not be aligned for a 32-bit write.
void PutRenderDataWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  memcpy(bytes.data() + at, &value, 4);
}

// Each depth has four times the cells of the one above: 1 + 4 + 16 + 64 = 85 for four levels. A
// node's index is the number of nodes in the shallower levels plus its cell, so depth 3, cell 63
// is 21 + 63 = 84. A depth or a cell past the end gives null.
TEST(TileRenderDataTest, TheQuadtreeHasANodePerCellOfEveryDepth) {
  EXPECT_EQ(RndTileData::NodeCount(1), 1u);
  EXPECT_EQ(RndTileData::NodeCount(4), 85u);
  EXPECT_EQ(RndTileData::NodeIndex(0, 0), 0u);
  EXPECT_EQ(RndTileData::NodeIndex(1, 3), 4u);
  EXPECT_EQ(RndTileData::NodeIndex(3, 63), 84u);
  const RndTileData tile = MakeRenderData(4, 64, 3);
  EXPECT_EQ(tile.Node(3, 63), &tile.m_nodes[84]);
  EXPECT_EQ(tile.Node(4, 0), nullptr);
  EXPECT_EQ(tile.Node(1, 4), nullptr);
}

TEST(TileRenderDataTest, AWrittenTileReadsBackWithSourceOnlyFieldsCleared) {
  const RndTileData tile = MakeRenderData(4, 128, 3);
  const std::vector<uint8_t> bytes = RenderDataBytes(tile);
  RndTileData* read = ReadRenderData(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_levels, 4u);
  EXPECT_EQ(read->m_blendTexelRatio, 0.25f);
  ASSERT_EQ(read->m_nodes.Count(), 85u);
  EXPECT_EQ(memcmp(read->m_nodes.Data(), tile.m_nodes.Data(), 85 * sizeof(RndTileNode)), 0);
  ASSERT_EQ(read->m_blendLayers.Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const TerrainBlendData& got = read->m_blendLayers[i];
    const TerrainBlendData& sent = tile.m_blendLayers[i];
    // The tile was built with material ids 40, 41 and 42, so the zero shows that the id does not
    // come through the file.
    EXPECT_TRUE(got.m_blendTexture.IsNull());
    EXPECT_EQ(got.m_materialId, 0u);
    EXPECT_EQ(got.m_diffuseExtent, sent.m_diffuseExtent);
    EXPECT_EQ(got.m_autoProject, sent.m_autoProject);
    EXPECT_EQ(got.m_rotation, sent.m_rotation);
    mat4 expected;
    // A layer takes only 22 bytes in the file, too few for a matrix, so the projection has to be
    // rebuilt from the rotation when reading. It must match FromEuler bit for bit.
    mat4::FromEuler(expected, Euler{sent.m_rotation.x, sent.m_rotation.y, sent.m_rotation.z});
    EXPECT_EQ(memcmp(&got.m_projection, &expected, sizeof expected), 0) << i;
  }
  ASSERT_EQ(read->m_stripLength, 128u);
  EXPECT_EQ(memcmp(read->m_edgeSamples.Data(), tile.m_edgeSamples.Data(), (6 * 128 + 9) * 2), 0);
  // For m = 128 the first four strips start at 0, m, 3m and 5m. The other four lie among the nine
  // samples after 6m = 768, at +0, +1, +5 and +3, so the strips are not in ascending order.
  const uint32_t offsets[8] = {0, 128, 384, 640, 768, 769, 773, 771};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(read->m_strips[i], read->m_edgeSamples.Data() + offsets[i]);
  EXPECT_EQ(RenderDataBytes(*read), bytes);
  // With these sizes the estimate comes to 94 + 4 × (765 + 384) = 4690.
  EXPECT_EQ(read->ObjectMemory(), 94u + 4u * (85u * (3u + 6u) + 3u * 128u));
  delete read;
}

TEST(TileRenderDataTest, VersionZeroCarriesOneTextureMoreThatIsDropped) {
  const RndTileData tile = MakeRenderData(1, 64, 1);
  std::vector<uint8_t> bytes = RenderDataBytes(tile);
  // Turns the written bytes into the old form: the version word becomes 0, and the extra reference
  // goes in at byte 12, after the version, levels and ratio words.
  PutRenderDataWord(bytes, 0, 0);
  // An empty reference (a zero length) before the three the object keeps.
  bytes.insert(bytes.begin() + 12, 4, uint8_t(0));
  RndTileData* read = ReadRenderData(bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_nodes.Count(), 1u);
  EXPECT_EQ(read->m_blendLayers.Count(), 1u);
  EXPECT_EQ(read->m_stripLength, 64u);
  delete read;
}

TEST(TileRenderDataTest, AnUnsavableTileWritesNothing) {
  RndTileData empty;
  Array<uint8_t> out(kMem_Temp1);
  EXPECT_FALSE(RndTileData::Write(empty, out));
  EXPECT_EQ(out.Count(), 0u);
}

TEST(TileRenderDataTest, BadFilesAreRefusedNamingTheFileAndValue) {
  const RndTileData tile = MakeRenderData(2, 64, 2);
  const std::vector<uint8_t> good = RenderDataBytes(tile);
  // Byte offsets: version 0, levels 4, ratio 8, three empty names of 5 bytes,
  // the layer count at 27, two layers of 22 bytes, five nodes of 24, the tag.
  const size_t nodes = 31 + 2 * 22, tag = nodes + 5 * 24;
  // The offsets come to nodes = 75 and tag = 195. Eight levels is an allowed depth but asks for
  // 21845 nodes, far more than the file holds, while nine is refused as a value. A node has room
  // for four material indices, and two layers allow only indices 0 and 1. A strip length of 128
  // needs (6 × 128 + 9) × 2 = 1554 bytes of samples where the file has 786.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"no levels", 4, 0, "levels 0"},
      {"too deep", 4, 9, "levels 9"},
      {"nodes past the bytes", 4, 8, "node table past the bytes"},
      {"five materials", nodes, 5, "node material count 5"},
      {"index past the layers", nodes + 4, 2, "node material index 2"},
      {"wrong tag", tag, 0x12345678, "edge tag"},
      {"strip not a multiple of 64", tag + 4, 100, "strip length 100"},
      {"no strip", tag + 4, 0, "strip length 0"},
      {"strips past the bytes", tag + 4, 128, "edge samples cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case patches a fresh copy, so a refusal can come only from the one word changed.
    std::vector<uint8_t> bytes = good;
    PutRenderDataWord(bytes, c.at, c.value);
    LogCapture log;
    EXPECT_EQ(ReadRenderData(bytes), nullptr);
    EXPECT_TRUE(log.Contains("Tiles/Tile_1_2.rtd")) << c.what;
    EXPECT_TRUE(log.Contains(c.message)) << c.what;
  }
  // Every cut of the file is refused.
  for (size_t size = 0; size < good.size(); ++size) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(size));
    RndTileData* read = ReadRenderData(cut);
    EXPECT_EQ(read, nullptr) << size;
    delete read;
  }
}

// The munging step's classes read and write as text with these names and defaults.
TEST(TileRenderDataTest, TheSourceAndMungeClassesAreReflected) {
  RegisterTileRenderDataClasses();
  const RndRsManager::OccData occ;
  EXPECT_EQ(occ.m_resolution, 512u);
  EXPECT_EQ(occ.m_rays, 8u);
  EXPECT_FALSE(occ.m_useTerrainOccluders);
  EXPECT_FALSE(occ.m_occludeAllCollision);
  EXPECT_STREQ(RndRsManager::OccData::StaticType()->GetName().CStr(), "RndRsManager::OccData");
  EXPECT_TRUE(RndRsManager::OccData::StaticType()->IsA(RndRsManager::OccMungeParams::StaticType()));
  EXPECT_TRUE(RndRsManager::MungeParams::StaticType()->IsA(RsMungeParams::StaticType()));
  const struct {
    const AttributeList& list;
    std::vector<const char*> names;
  } classes[] = {
      {RndRsManager::OccData::GetAttributes(),
       {"Resolution", "Rays", "UseTerrainOccluders", "OccludeAllCollision", "NObjects", "SEObjects",
        "TileData"}},
      {RndTileDataTxt::GetAttributes(),
       {"Tile", "Heightfield", "EastRndTileData", "SouthRndTileData", "NHeightfield",
        "SEHeightfield", "CombinedBlend", "Occlusion", "Macro", "TerrainBlends"}},
      {TerrainBlendData::GetAttributes(),
       {"Material2", "BlendTexture", "DiffuseExtent", "AutoProject", "MaterialId", "Rotation"}},
  };
  for (const auto& c : classes)
    for (const char* name : c.names) EXPECT_NE(FindAttribute(name, c.list), nullptr) << name;
}

}  // namespace
