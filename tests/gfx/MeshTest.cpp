// Munged mesh files on the recording device: the layout, round trips in both byte
// orders, long strings, and every refused value with what a refused file leaves.
#include "gfx/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/MeshFile.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace mesh_test {
namespace {

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// A little-endian mesh file written byte by byte, independent of the writer.
struct Bytes {
  std::vector<uint8_t> b;
  void U32(uint32_t v) {
    // Shifting by 8 * k puts the low byte first on any host, so 0x12345678 becomes 78 56 34 12.
    // The expected file therefore does not depend on the byte order of the machine running the
    // test.
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
  }
  void U16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void U8(uint8_t v) { b.push_back(v); }
  void F32(float f) {
    // The bit pattern is copied, not converted, and goes out through U32, so floats get the same
    // fixed byte order as integers.
    uint32_t bits;
    memcpy(&bits, &f, 4);
    U32(bits);
  }
  void Floats(std::initializer_list<float> fs) {
    for (float f : fs) F32(f);
  }
  void Str(const std::string& s) {
    // An empty string is a zero length with no terminator, 4 bytes in all. Any other string counts
    // its terminator in the length: "Smile" is length 6, five characters and a zero, 10 bytes.
    if (s.empty()) return U32(0);
    U32(uint32_t(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
};

// The defaults describe one sub-mesh that loads: four positions and two triangles whose indices
// stay below 4. A test changes just the field it is about, so a refusal can be traced to that
// field.
struct SubSpec {
  uint32_t material = 0;
  std::vector<std::pair<uint32_t, uint32_t>> streams{{kVERTTYPE_Position, 4}};  // type, count
  uint8_t kind = 0;
  uint32_t wide = 0;
  uint32_t primitive = kPRIM_TriangleList;
  std::vector<uint32_t> indices{0, 1, 2, 2, 1, 3};
  std::vector<uint8_t> palette;
  uint32_t morphTargets = 0;
  std::string morphName = "Smile";
  float radius = 1.0f;
};

// MakeFile writes these values as they are, without checking them, so a wrong tag, version or
// missing end can be put into an otherwise good file. The single empty material name is what
// material index 0 refers to.
struct MeshSpec {
  uint32_t tag = kTagMesh;
  uint32_t version = 0;
  uint32_t materialTag = kTagMaterials;
  std::vector<std::string> materials{""};
  std::vector<SubSpec> subs{SubSpec{}};
  float boxMin = -1.0f;
  bool end = true;
};

// Writes header, material list, sub-meshes and end values in the order the reader must meet them.
// Each count is taken from its vector, so the counts always agree with the data here; a test that
// needs a false count patches the finished bytes instead.
std::vector<uint8_t> MakeFile(const MeshSpec& spec) {
  Bytes o;
  o.U32(spec.tag);
  o.U32(spec.version);
  // boxMin is the fifth of these 18 floats. They fill bytes 8 to 79, so the material tag starts at
  // offset 80.
  o.Floats({0, 0.5f, 0, 2, spec.boxMin, -1, -1, 1, 1, 1, -2, -2, -2, 2, 2, 2, 7, 8});
  o.U32(spec.materialTag);
  o.U32(uint32_t(spec.materials.size()));
  for (const std::string& m : spec.materials) o.Str(m);
  o.U32(uint32_t(spec.subs.size()));
  for (const SubSpec& s : spec.subs) {
    o.U32(kTagSubMesh);
    o.U32(s.material);
    o.U32(uint32_t(s.streams.size()));
    for (auto [type, count] : s.streams) {
      o.U32(kTagVertexBlock);
      o.U32(count);
      o.U8(s.kind);
      o.U8(uint8_t(type));
      // The out-of-range type test passes 21, for which there is no stride to look up. Four bytes
      // per vertex are written instead, so the block still has data behind its header.
      const uint32_t stride = type < kVERTTYPE_Count ? GetVertexStride(VertexFormatType(type)) : 4;
      // The bytes vary with position and type, so a round trip that shifts, swaps or mixes up
      // streams cannot give the same file back.
      for (uint32_t k = 0; k < count * stride; ++k) o.U8(uint8_t(k * 13 + type));
    }
    o.U32(s.morphTargets);
    // With no targets the zero count stands alone. The per-target values, the extra value and the
    // set name are written only when targets exist.
    if (s.morphTargets) {
      for (uint32_t t = 0; t < s.morphTargets; ++t) {
        o.U32(2);
        for (int d = 0; d < 2; ++d) {
          o.U32(uint32_t(d + t));
          for (int v = 0; v < 10; ++v) o.U16(uint16_t(v * 100 + t));
        }
      }
      for (uint32_t t = 0; t < s.morphTargets; ++t) o.U16(uint16_t(50 + t));
      o.U16(3);
      o.Str(s.morphName);
    }
    o.U32(kTagIndexBlock);
    o.U32(s.wide);
    o.U32(uint32_t(s.indices.size()));
    o.U32(s.primitive);
    // Any nonzero flag writes 32-bit indices, so the refused flag 2 still has well-formed data
    // after it. Narrow indices keep their low 16 bits.
    for (uint32_t i : s.indices) s.wide ? o.U32(i) : o.U16(uint16_t(i));
    o.U8(uint8_t(s.palette.size()));
    for (uint8_t p : s.palette) o.U8(p);
    o.Floats({0, 0, 0, s.radius, -1, -1, -1, 1, 1, 1});
    o.U32(2);
    o.U8(1);
    o.U8(0);
    o.F32(1.5f);
    for (int f = 0; f < 6; ++f) o.U8(uint8_t(f));
  }
  if (spec.end) {
    o.U16(5);
    o.U16(0xFFFF);
  }
  return o.b;
}

// Each test gets a fresh recording device and a headless manager built on it. The factory and the
// recording pointer must be in place before the manager is created, since creation goes through
// them.
class MeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterGraphicsTypes();
    g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    // The baselines are taken after creation, so buffers the manager itself holds do not count
    // against a mesh.
    vertexBase = manager->LiveVertexBuffers();
    indexBase = manager->LiveIndexBuffers();
  }
  void TearDown() override {
    // The manager goes first, while the recording that its device calls are written to is still
    // reachable through g_recording.
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    g_recording = nullptr;
  }
  // The caller owns the returned mesh and deletes it; null means the bytes were refused.
  Mesh* Load(const std::vector<uint8_t>& bytes) {
    return MeshRsMgr::LoadFromMemory(bytes.data(), bytes.size(), "Test/Mesh");
  }
  static std::vector<uint8_t> Written(const Mesh* mesh, bool bigEndian = false) {
    Array<uint8_t> out(kMem_Mesh);
    EXPECT_TRUE(Mesh::Write(mesh, &out, bigEndian));
    return std::vector<uint8_t>(out.begin(), out.end());
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  uint32_t vertexBase = 0, indexBase = 0;
};

TEST_F(MeshTest, ALittleEndianFileStartsWithTheTagBytesAndVersion) {
  Mesh* mesh = Load(MakeFile(MeshSpec{}));
  ASSERT_NE(mesh, nullptr);
  const std::vector<uint8_t> out = Written(mesh);
  ASSERT_GE(out.size(), 8u);
  // The tag's value spells "mesh" from its high byte down, so writing the low byte first reverses
  // it. The big-endian file further down starts with "mesh".
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "hsem");
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 4, out.begin() + 8), std::vector<uint8_t>(4, 0));
  delete mesh;
}

TEST_F(MeshTest, WriteOfReadGivesTheFileBackInBothByteOrders) {
  MeshSpec spec;
  SubSpec skinned;
  // The skin stream comes before the positions and both hold five vertices, so the test covers
  // stream order as well as wide indices, a palette and morph targets. Index 4 is the highest that
  // five vertices allow.
  skinned.streams = {{kVERTTYPE_Skin_Compact, 5}, {kVERTTYPE_Position, 5}};
  skinned.wide = 1;
  skinned.indices = {4, 3, 2, 1, 0, 4};
  skinned.palette = {3, 9, 1};
  skinned.morphTargets = 2;
  spec.subs.push_back(skinned);
  const std::vector<uint8_t> file = MakeFile(spec);
  Mesh* mesh = Load(file);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->subMeshes.Count(), 2u);
  const SubMesh* second = mesh->subMeshes[1];
  EXPECT_EQ(second->vertexCount, 5u);
  EXPECT_EQ(second->maxPaletteEntry, 9);
  EXPECT_EQ(second->morphTargets.Count(), 2u);
  EXPECT_STREQ(second->morphSetName.CStr(), "Smile");
  EXPECT_NE(second->declaration, nullptr);
  // The two end words are stored in reverse: the file holds 5 and then 0xFFFF, which land in
  // elements 1 and 0. The second reads as -1 because the values are signed.
  EXPECT_EQ(mesh->endValues[1], 5);
  EXPECT_EQ(mesh->endValues[0], -1);
  EXPECT_EQ(Written(mesh), file);

  const std::vector<uint8_t> big = Written(mesh, true);
  EXPECT_EQ(std::string(big.begin(), big.begin() + 4), "mesh");
  Mesh* again = Load(big);
  ASSERT_NE(again, nullptr);
  // Writing the big-endian copy back as little-endian must give the first file again, which fails
  // if any field is swapped on one side only or with the wrong width.
  EXPECT_EQ(Written(again), file);
  EXPECT_EQ(Mesh::GetMemorySize(again), Mesh::GetMemorySize(mesh));
  delete mesh;
  delete again;
}

TEST_F(MeshTest, ASubMeshWithoutMorphTargetsOrPaletteWritesTheCountAlone) {
  Mesh* mesh = Load(MakeFile(MeshSpec{}));
  ASSERT_NE(mesh, nullptr);
  const SubMesh* sub = mesh->subMeshes[0];
  // -1 marks an absent palette. Zero could not do so, because it is a valid palette entry.
  EXPECT_EQ(sub->maxPaletteEntry, -1);
  EXPECT_EQ(sub->morphValue, -1);
  // header 80, two material words 8, one empty name 4, sub-mesh count 4, end 4; the sub-mesh: 12, a
  // stream of 4 positions (10 + 48), the morph count 4, indices 16 + 12, palette 1,
  // bounds 40, flags 16.
  EXPECT_EQ(Written(mesh).size(), 80u + 8 + 4 + 4 + 4 + 12 + 58 + 4 + 28 + 1 + 40 + 16);
  delete mesh;
}

TEST_F(MeshTest, ALongStringKeepsItsFirst255CharactersAndTheReaderGoesOn) {
  MeshSpec spec;
  spec.subs[0].morphTargets = 1;
  // The file holds a length of 301 and all 300 characters. The palette and end values checked
  // below come after the name, so they read correctly only if the reader skips the 45 characters
  // it does not keep.
  spec.subs[0].morphName = std::string(300, 'x');
  spec.subs[0].palette = {7};
  Mesh* mesh = Load(MakeFile(spec));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(std::string(mesh->subMeshes[0]->morphSetName.CStr()), std::string(255, 'x'));
  EXPECT_EQ(mesh->subMeshes[0]->maxPaletteEntry, 7);
  EXPECT_EQ(mesh->endValues[1], 5);
  delete mesh;
}

TEST_F(MeshTest, AMaterialIndexPastTheListLoadsWithOneWarning) {
  LogCapture log;
  MeshSpec spec;
  spec.subs[0].material = 3;
  Mesh* mesh = Load(MakeFile(spec));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(log.Count("names material 3 of 1"), 1);
  delete mesh;
}

// Each row damages a good file; the load fails with one "Render" error naming the
// place and the value, and every buffer made before the refusal is released.
TEST_F(MeshTest, RefusedFilesNameTheValueAndReleaseWhatWasMade) {
  // A row uses either damage, which changes the description before the file is built, or raw,
  // which patches the built bytes; the other is null.
  struct Row {
    const char* what;
    std::function<void(MeshSpec&)> damage;
    // The offsets hold for the default file: the material count is at 84, the sub-mesh count at 92
    // after one 4-byte empty name, the stream count at 104 and the first vertex count at 112. A
    // change to the default header or names moves them.
    std::function<void(std::vector<uint8_t>&)> raw;
    const char* error;
  } rows[] = {
      {"tag", [](MeshSpec& s) { s.tag = 0x12345678; }, nullptr, "header: mesh tag missing"},
      {"version", [](MeshSpec& s) { s.version = 1; }, nullptr, "header: version 1, not 0"},
      {"mtrl", [](MeshSpec& s) { s.materialTag = 0; }, nullptr, "materials: mtrl tag missing"},
      {"bounds", [](MeshSpec& s) { s.boxMin = NAN; }, nullptr, "header: box minimum"},
      {"vertex type",
       [](MeshSpec& s) {
         s.subs[0].streams = {{21, 1}};
       },
       nullptr, "sub-mesh 0, DXVB block: DXVB vertex type 21 outside 0-20"},
      {"block kind", [](MeshSpec& s) { s.subs[0].kind = 4; }, nullptr, "DXVB block kind 4 above 3"},
      {"index flag", [](MeshSpec& s) { s.subs[0].wide = 2; }, nullptr,
       "DXIB block: DXIB index flag 2 not 0 or 1"},
      {"primitive", [](MeshSpec& s) { s.subs[0].primitive = 5; }, nullptr,
       "DXIB primitive kind 5 above 4"},
      {"index",
       [](MeshSpec& s) {
         // Four vertices allow indices 0 to 3, so 4 is the smallest value that must be refused.
         s.subs[0].indices = {0, 1, 4};
       },
       nullptr, "sub-mesh 0, DXIB block: DXIB index 4 (at 2) at or past the vertex count 4"},
      // Long runs are checked in blocks: an offender inside a block, past the top of
      // the signed range, or in the tail is still found and named.
      {"narrow index in a block",
       [](MeshSpec& s) {
         // As a signed 16-bit number 0xFFFF is -1, which a signed comparison would accept as below
         // 4. The message must give the unsigned value, 65535.
         s.subs[0].indices = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 0xFFFF, 3, 0, 1, 2, 3, 0, 1};
       },
       nullptr, "DXIB index 65535 (at 10) at or past the vertex count 4"},
      {"narrow index in the tail",
       [](MeshSpec& s) { s.subs[0].indices = {0, 1, 2, 3, 0, 1, 2, 3, 0, 5}; }, nullptr,
       "DXIB index 5 (at 9) at or past the vertex count 4"},
      {"wide index in a block",
       [](MeshSpec& s) {
         s.subs[0].wide = 1;
         // The same trap at 32 bits: 0x80000000 is negative when taken as signed.
         s.subs[0].indices = {0, 1, 2, 3, 0, 0x80000000u, 2, 3, 0};
       },
       nullptr, "DXIB index 2147483648 (at 5) at or past the vertex count 4"},
      {"wide index just past the end",
       [](MeshSpec& s) {
         s.subs[0].wide = 1;
         s.subs[0].indices = {0, 1, 2, 4, 0, 1};
       },
       nullptr, "DXIB index 4 (at 3) at or past the vertex count 4"},
      {"unequal streams",
       [](MeshSpec& s) {
         s.subs[0].streams = {{kVERTTYPE_Position, 4}, {kVERTTYPE_Position, 3}};
       },
       nullptr, "stream 1 has 3 vertices, stream 0 has 4"},
      {"second sub-mesh",
       [](MeshSpec& s) {
         // The first sub-mesh is good and gets its buffers before the second is refused, so this
         // row checks that the release covers earlier sub-meshes too.
         s.subs.push_back(SubSpec{});
         s.subs[1].primitive = 9;
       },
       nullptr, "sub-mesh 1, DXIB block"},
      {"end", [](MeshSpec& s) { s.end = false; }, nullptr, "end: ends after"},
      {"material count", nullptr, [](std::vector<uint8_t>& b) { b[84] = 0xFF, b[85] = 0xFF; },
       "materials: material count 65535 is more than"},
      {"sub-mesh count", nullptr, [](std::vector<uint8_t>& b) { b[92] = 0x40; },
       "sub-meshes: sub-mesh count 64 is more than"},
      {"stream count", nullptr, [](std::vector<uint8_t>& b) { b[104] = 0xF0; },
       "sub-mesh 0: stream count 240 is more than"},
      {"vertex count", nullptr, [](std::vector<uint8_t>& b) { b[112] = 0x7F; },
       "DXVB vertex count 127 (stride 12) is more than"},
      {"truncated", nullptr, [](std::vector<uint8_t>& b) { b.resize(b.size() - 30); },
       "sub-mesh 0"},
  };
  for (const Row& row : rows) {
    MeshSpec spec;
    if (row.damage) row.damage(spec);
    std::vector<uint8_t> file = MakeFile(spec);
    if (row.raw) row.raw(file);
    // A new capture for each row starts empty, so the count of one line below belongs to this load
    // alone.
    LogCapture log;
    EXPECT_EQ(Load(file), nullptr) << row.what;
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << row.what;
    EXPECT_EQ(lines[0].channel, kLogCh_Render) << row.what;
    EXPECT_NE(lines[0].text.find("Mesh \"Test/Mesh\": "), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find(row.error), std::string::npos)
        << row.what << ": " << lines[0].text;
    EXPECT_EQ(manager->LiveVertexBuffers(), vertexBase) << row.what;
    EXPECT_EQ(manager->LiveIndexBuffers(), indexBase) << row.what;
  }
  // Two flushes are made before the deferred list must be empty, so buffers released by the
  // refused loads are not left waiting.
  manager->FlushDeferredReleases();
  manager->FlushDeferredReleases();
  EXPECT_EQ(manager->DeferredBuffers(), 0u);
  EXPECT_EQ(MeshRsMgr::LiveMeshes(), 0u);
}

}  // namespace
}  // namespace mesh_test
