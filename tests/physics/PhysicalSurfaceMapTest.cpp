/*
 * Checks surface maps stored as packed quadtrees: reading, lookup, writing back and refusal of
 * malformed input. Body builds the binary form by hand, and the tests feed it to
 * PhysicalSurfaceMap directly or through the resource manager. Since writing must reproduce the
 * bytes that were read, the same body serves as both input and expected output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "physics/PhysicalSurfaceMap.h"
#include "physics/PhysicsMaterial.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace surface_map_test {

using Tree = PackedQuadTree<uint8_t, 1>;

// Writes three 32-bit header values and then the 16-bit entries, low byte first, so 0x4005 becomes
// 05 40. The count is not compared with the entries, which lets tests build bodies that contradict
// themselves.
std::vector<uint8_t> Body(uint32_t width, uint32_t height, uint32_t count,
                          const std::vector<uint16_t>& entries) {
  std::vector<uint8_t> out;
  for (uint32_t v : {width, height, count})
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  for (uint16_t e : entries) {
    out.push_back(uint8_t(e));
    out.push_back(uint8_t(e >> 8));
  }
  return out;
}

TEST(PhysicalSurfaceMapTest, LookupsWalkTheQuadrants) {
  physics::PhysicalSurfaceMap map;
  // One node holds four entries: low x and low y, high x and low y, low x and high y, then both
  // high. The split lies at 128, so x = 127 still falls in the low half. The bit 0x4000 marks an
  // entry that holds a value instead of a child index.
  const std::vector<uint8_t> body = Body(256, 256, 1, {0x4005, 0x4009, 0x400C, 0x4002});
  ASSERT_TRUE(map.Read(body.data(), body.size(), "Tile_0_0"));
  struct Case {
    uint32_t x, y;
    int type;
  };
  const Case cases[] = {
      {0, 0, kPMT_Rock},     {200, 10, kPMT_Wood},  {10, 200, kPMT_Concrete},
      {128, 128, kPMT_Dirt}, {127, 127, kPMT_Rock}, {128, 127, kPMT_Wood},
  };
  for (const Case& c : cases) EXPECT_EQ(map.GetSurfaceType(c.x, c.y), c.type) << c.x << "," << c.y;

  // A child node under the first quadrant splits it again.
  const std::vector<uint8_t> deeper =
      Body(256, 256, 2, {0x0001, 0x4009, 0x400C, 0x4002, 0x4005, 0x4010, 0x40FF, 0x401A});
  // The first entry, 0x0001, lacks the 0x4000 bit and leads to node 1, which splits the range 0 to
  // 127 again at 64.
  ASSERT_TRUE(map.Read(deeper.data(), deeper.size(), "Tile_0_1"));
  EXPECT_EQ(map.GetSurfaceType(0, 0), kPMT_Rock);
  EXPECT_EQ(map.GetSurfaceType(64, 0), kPMT_Cloth);
  EXPECT_EQ(map.m_coverage.Lookup(0, 64), 255) << "no data";
  EXPECT_EQ(map.GetSurfaceType(0, 64), kPMT_None);
  EXPECT_EQ(map.GetSurfaceType(64, 64), kPMT_None) << "26 is no type";

  Array<uint8_t> written;
  map.Write(written);
  // Entries must be kept as read: 0x40FF and 0x401A both answer kPMT_None, yet they have to come
  // back unchanged.
  EXPECT_EQ(std::vector<uint8_t>(written.Data(), written.Data() + written.Count()), deeper);
}

TEST(PhysicalSurfaceMapTest, EdgeTrees) {
  Tree empty;
  EXPECT_EQ(empty.Lookup(0, 0), Tree::kNoMap);
  Tree narrow;
  narrow.m_nodes.Add(Tree::Node{{0x4005, 0x4005, 0x4005, 0x4005}});
  narrow.m_width = 1;
  narrow.m_height = 64;
  // A width of 1 cannot be halved, so the lookup answers 0 and not the 5 held in the entries.
  for (uint32_t y : {0u, 10u, 63u}) EXPECT_EQ(narrow.Lookup(0, y), 0) << y;
  // A child entry naming itself ends when the ranges do.
  Tree looping;
  // Entry 0 is a child index that names this very node. Each descent halves the ranges, so a side
  // of 2^20 is used up after about twenty steps.
  looping.m_nodes.Add(Tree::Node{{0, 0, 0, 0}});
  looping.m_width = looping.m_height = 1u << 20;
  EXPECT_EQ(looping.Lookup(5, 5), 0);
}

TEST(PhysicalSurfaceMapTest, NodeCounts) {
  // Each level adds four times as many nodes as the one before: 1 + 4 + 16 = 21, and 64 more make
  // 85.
  const uint32_t expected[] = {0, 1, 5, 21, 85};
  for (uint32_t levels = 0; levels < 5; ++levels)
    EXPECT_EQ(QuadTreeNodeCount(levels), expected[levels]) << levels;
}

TEST(PhysicalSurfaceMapTest, BadBodiesFailNamingResourceAndValue) {
  // Enough entries for all 16385 nodes, so the body is refused for its count and not for its
  // length. Child indices end at 0x3FFF, which can name only 16384 nodes.
  std::vector<uint16_t> many(4 * 16385, 0x4002);
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    const char* fragment;
  };
  std::vector<uint8_t> shortHeader = Body(4, 4, 0, {});
  // One byte short of the 12-byte header.
  shortHeader.resize(11);
  // Two nodes need eight entries, and only five are there.
  std::vector<uint8_t> shortNodes = Body(4, 4, 2, {0x4002, 0x4002, 0x4002, 0x4002, 0x4002});
  const Case cases[] = {
      {"truncated header", shortHeader, "11 bytes"},
      {"truncated nodes", shortNodes, "2 nodes"},
      {"too many nodes", Body(4, 4, 16385, many), "16385"},
      {"child past the count", Body(4, 4, 1, {0x4002, 0x0001, 0x4002, 0x4002}), "child 1"},
      {"child at 0x3FFF", Body(4, 4, 1, {0x3FFF, 0x4002, 0x4002, 0x4002}), "child 16383"},
      {"width of 2^31", Body(0x80000000u, 4, 0, {}), "2147483648"},
      {"height of 2^31", Body(4, 0x80000000u, 0, {}), "2147483648"},
  };
  for (const Case& c : cases) {
    physics::PhysicalSurfaceMap map;
    LogCapture log;
    EXPECT_FALSE(map.Read(c.body.data(), c.body.size(), "Tile_3_4")) << c.what;
    ASSERT_EQ(log.Count(), 1u) << c.what;
    EXPECT_TRUE(log.Contains("Tile_3_4")) << c.what;
    EXPECT_TRUE(log.Contains(c.fragment)) << c.what << ": " << log.Lines()[0].text;
    // A failed read must leave no nodes behind, so that lookups answer as they do for an empty
    // map.
    EXPECT_TRUE(map.m_coverage.m_nodes.IsEmpty()) << c.what;
    EXPECT_EQ(map.m_coverage.Lookup(0, 0), Tree::kNoMap) << c.what;
  }
}

TEST(PhysicalSurfaceMapTest, TheResourceTypeLoadsAndWritesTheBinaryForm) {
  Rs_Descriptor* type = RegisterPhysicsMaterialTypes();
  ASSERT_NE(type, nullptr);
  Rs_Descriptor* maps = physics::PhysicalSurfaceMapDescriptor();
  EXPECT_STREQ(maps->GetName(), "PhysicalSurfaceMap");
  EXPECT_STREQ(maps->GetExtension(), "PhySf");
  EXPECT_STREQ(maps->GetDescription(), "Physical Materials");
  EXPECT_TRUE(maps->HasFlags(kRsFlag_UnloadUnreferenced));
  EXPECT_NE(maps->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  RsManager* manager = maps->GetManager();

  auto* empty = static_cast<physics::PhysicalSurfaceMap*>(manager->CreateObject(maps));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->m_coverage.Lookup(0, 0), Tree::kNoMap);
  manager->DeleteObject(maps, empty);

  // Four leading bytes the resource system has already read past.
  std::vector<uint8_t> stored{0xAA, 0xBB, 0xCC, 0xDD};
  const std::vector<uint8_t> body = Body(256, 256, 1, {0x4005, 0x4009, 0x400C, 0x4002});
  stored.insert(stored.end(), body.begin(), body.end());
  MemFile file("Tile_0_0.PhySf", stored.data(), uint32_t(stored.size()), true);
  file.Seek(4, 0);
  auto* map = static_cast<physics::PhysicalSurfaceMap*>(
      manager->LoadObject(nullptr, maps, nullptr, nullptr, &file, nullptr));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->GetSurfaceType(200, 10), kPMT_Wood);
  // The 8 bytes are the single node, four entries of two bytes.
  EXPECT_EQ(manager->GetObjectMemory(maps, map), sizeof(physics::PhysicalSurfaceMap) + 8);

  MemFile* written = MemFile::Create("written");
  manager->SaveObject(nullptr, maps, nullptr, map, nullptr, nullptr, written);
  // The saved form is the body alone, without the four leading bytes in front of the stored one.
  EXPECT_EQ(std::vector<uint8_t>(written->Data(), written->Data() + written->GetSize()), body);
  delete written;
  manager->DeleteObject(maps, map);

  // With a count of 1 only node 0 exists, so the child index 1 is refused. This body has no
  // leading bytes, which is why the file is read from its start without a Seek.
  std::vector<uint8_t> bad = Body(4, 4, 1, {0x0001, 0x4002, 0x4002, 0x4002});
  MemFile badFile("Bad.PhySf", bad.data(), uint32_t(bad.size()), true);
  LogCapture log;
  EXPECT_EQ(manager->LoadObject(nullptr, maps, nullptr, nullptr, &badFile, nullptr), nullptr);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_TRUE(log.Contains("Bad.PhySf"));
}

}  // namespace surface_map_test
