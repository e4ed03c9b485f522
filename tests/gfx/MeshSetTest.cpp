// Mesh sets: building the levels from munging sources, the bounding box scale, the
// level material flags and the text form with its attribute order.
#include "gfx/MeshSet.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/MeshMunger.h"
#include "gfx/ShaderNames.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace mesh_set_test {
namespace {

// A source of one piece whose vertices are the given points, three a triangle.
struct SourceSpec {
  std::vector<vec3> points;
  // May be shorter than points: LoadSource leaves the texture coordinates of the remaining
  // vertices at zero.
  std::vector<vec4> uvs;
  std::vector<uint8_t> palette;
  bool foliage = false;
  bool blendShape = false;
  std::vector<RsHandle> materials;
};

SourceSpec Points(std::vector<vec3> points) {
  SourceSpec spec;
  spec.points = std::move(points);
  return spec;
}

// Instance names come back in the registry's normal form.
std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (char& c : text) c = char(tolower(uint8_t(c)));
  return text;
}

// Points at the running fixture's map, since the loader is a plain function and can't reach the
// fixture itself. It is null between tests.
std::map<std::string, SourceSpec>* g_sources = nullptr;
// Counts loader calls, including those that find no source, because the increment comes before the
// lookup.
int g_loads = 0;

// Builds a new munger on each call from the spec stored under the lowercased name: one piece, its
// indices simply counting up, plus the material handles. An unknown name gives null, which MeshSet
// turns into an empty level.
MeshMunger* LoadSource(const char* name, void*) {
  ++g_loads;
  auto it = g_sources->find(Lower(name));
  if (it == g_sources->end()) return nullptr;
  auto* munger = new MeshMunger();
  auto* piece = new MeshMungePiece();
  for (size_t i = 0; i < it->second.points.size(); ++i) {
    MungeVertex v{};
    v.position = it->second.points[i];
    if (i < it->second.uvs.size()) v.uv0 = it->second.uvs[i];
    piece->vertices.Add(v);
    piece->indices.Add(uint32_t(i));
  }
  for (uint8_t p : it->second.palette) piece->palette.Add(p);
  if (it->second.foliage) piece->flags |= MeshMungePiece::kFlag_Foliage;
  if (it->second.blendShape) piece->blendShapes.Add(new MungeBlendShape());
  munger->pieces.Add(piece);
  for (RsHandle m : it->second.materials) munger->materials.AddDefault()->SetHandle(m);
  return munger;
}

class MeshSetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitMainThread();
    RegisterGraphicsTypes();
  }
  void SetUp() override {
    File::SetReadRoot(dir.Path().c_str());
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    // The map is published before the loader is installed, because LoadSource dereferences
    // g_sources without a null check.
    g_sources = &sources;
    g_loads = 0;
    MeshMunger::SetSourceLoader(&LoadSource, nullptr);
  }
  void TearDown() override {
    // The loader goes first, so nothing can call LoadSource once g_sources is null. The instances
    // are then unloaded and shut down before their manager is deleted, and the asset file pool is
    // freed after that.
    MeshMunger::SetSourceLoader(nullptr, nullptr);
    g_sources = nullptr;
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    Rs_FreeAssetFilePool();
    File::SetReadRoot("");
  }
  // A mesh name that resolves (its munged file exists) with a source behind it.
  void Source(const char* name, const SourceSpec& spec) {
    // The munged file name is built from the record's normalised name and not from the spelling
    // passed in. A failed ASSERT here leaves only this helper; the calling test carries on.
    const RsNameRecord* record = instances->InternName(name, MeshDescriptor());
    ASSERT_NE(record, nullptr);
    char munged[File::kMaxPath];
    ASSERT_TRUE(RsAssetFile::MakeMungedName(record->name, MeshDescriptor(), munged, sizeof munged));
    // The content is a mere placeholder: the file has to exist for the name to resolve, while the
    // mesh data comes from the sources map.
    dir.Write(std::string("Win/Munged/") + munged, "x");
    sources[Lower(name)] = spec;
  }
  static std::string Write(const MeshSet& set) {
    TextOutputDataStream* stream = TextOutputDataStream::Create();
    MeshSet::WriteText(&set, *stream);
    // The text is copied into a std::string before the stream that produced it is deleted.
    std::string text = stream->GetText().CStr();
    delete stream;
    return text;
  }
  // Parses a set from text into a slot that starts as null, so a read that creates nothing comes
  // back as null. The caller deletes the result.
  static MeshSet* Read(const std::string& text) {
    TextInputDataStream stream(text.c_str(), uint32_t(text.size()));
    void* slot = nullptr;
    MeshSet::ReadText(&slot, stream);
    return static_cast<MeshSet*>(slot);
  }
  // Ownership depends on the use: the flags test deletes the material itself, while the level test
  // hands it to RegisterInstance and keeps only the handle.
  static Material* NewMaterial(const char* text) {
    TextInputDataStream stream(text, uint32_t(strlen(text)));
    void* slot = nullptr;
    Material::ReadText(&slot, stream);
    return static_cast<Material*>(slot);
  }

  TempDir dir;
  Rs_InstanceMgr* instances = nullptr;
  std::map<std::string, SourceSpec> sources;
};

TEST_F(MeshSetTest, ANewSetHasNoLevelsAndAnswersItsBoxForTheCameraBox) {
  MeshSet set;
  EXPECT_EQ(set.m_maxVisibleLevel, 4);
  EXPECT_EQ(set.GetLevelCount(), 0);
  EXPECT_EQ(set.GetBoundingBoxScale().x, 1.0f);
  EXPECT_FALSE(set.m_hasCameraAlphaBox);
  set.m_boundingBox = {{-1, -2, -3}, {1, 2, 3}};
  // No camera box has been set yet, so the getter falls back to the ordinary bounding box; after
  // the setter call it answers with the box given.
  EXPECT_EQ(set.GetCameraAlphaBoundingBox().min.z, -3.0f);
  set.SetCameraAlphaBoundingBox({{0, 0, 0}, {1, 1, 1}});
  EXPECT_EQ(set.GetCameraAlphaBoundingBox().min.z, 0.0f);
}

// The setter multiplies the stored bounds in place instead of working from an unscaled copy.
// Writing the same scale twice therefore compounds: max.x goes 1, 2, 4 and the radius 1.5, 3, 6.
// Anyone restoring a set has to keep this in mind.
TEST_F(MeshSetTest, EveryWriteOfTheScaleScalesTheBoxAgain) {
  MeshSet set;
  set.m_boundingBox = {{-1, -1, -1}, {1, 1, 1}};
  set.m_boundingSphere = {{0, 0, 0}, 1.5f};
  set.SetBoundingBoxScale({2, 1, 1});
  EXPECT_EQ(set.m_boundingBox.min.x, -2.0f);
  EXPECT_EQ(set.m_boundingBox.max.x, 2.0f);
  EXPECT_EQ(set.m_boundingBox.max.y, 1.0f);
  EXPECT_EQ(set.m_boundingSphere.radius, 3.0f);
  set.SetBoundingBoxScale({2, 1, 1});
  EXPECT_EQ(set.m_boundingBox.max.x, 4.0f);
  EXPECT_EQ(set.m_boundingSphere.radius, 6.0f);
}

// Each row pairs a material with the exact flag word expected. The empty material gives 0x10, and
// that bit is present in every other row too, so the rest of each value is what the shader name or
// attribute adds: RenderGhost adds 0x08 and binary alpha adds 0x400.
TEST_F(MeshSetTest, LevelMaterialFlagsFollowTheMaterialsDerivedValues) {
  struct Row {
    const char* material;
    uint16_t flags;
  } rows[] = {
      {"Material { ShaderName = \"RenderGhost\"; }", 0x18},
      {"Material { BlendMode = kBLEND_BinaryAlpha; }", 0x410},
      {"Material { }", 0x10},
      {"Material { ShaderName = \"RenderLight\"; LightBloomStrength = 1; }", 0x31},
      {"Material { ShaderName = \"RenderHair\"; ImageProcessBlocker = true; }", 0x190},
      {"Material { ShaderName = \"RenderSimpleVolumeFog\"; }", 0x211},
      {"Material { ShaderName = \"RenderDistort\"; }", 0x12},
  };
  for (const Row& row : rows) {
    Material* m = NewMaterial(row.material);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MeshSet::GetMaterialFlags(m), row.flags) << row.material;
    delete m;
  }
  // A null material gives no flags at all, not even the 0x10 of an empty one.
  EXPECT_EQ(MeshSet::GetMaterialFlags(nullptr), 0);
}

TEST_F(MeshSetTest, LevelsAreBuiltFromTheirSources) {
  // Materials are registered first because a source refers to them by handle.
  const RsHandle ghost =
      Material::RegisterInstance(NewMaterial("Material { ShaderName = \"RenderGhost\"; }"));
  const RsHandle binary =
      Material::RegisterInstance(NewMaterial("Material { BlendMode = kBLEND_BinaryAlpha; }"));
  // Spheres of radius 1 at centres 3 apart.
  SourceSpec near{{{-1, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {}, {4, 17}, false, false, {ghost}};
  SourceSpec far{{{2, 0, 0}, {4, 0, 0}, {3, 0, 0}}, {}, {}, true, true, {binary}};
  Source("Demo/Mesh/Near", near);
  Source("Demo/Mesh/Far", far);
  LogCapture log;
  // Missing was never passed to Source, so the loader has nothing for it. It sits in the middle to
  // show that the levels after it keep their index.
  MeshSet* set = Read("MeshSet { LODs = [@Demo/Mesh/Near, @Demo/Mesh/Missing, @Demo/Mesh/Far]; }");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetLevelCount(), 3);
  EXPECT_EQ(set->m_boundingSphere.centre.x, 0.0f);
  EXPECT_EQ(set->m_boundingSphere.radius, 3.0f);
  EXPECT_EQ(set->m_boundingBox.min.x, -1.0f);
  // The set's box is the union over its levels: Near spans x from -1 to 1 and Far from 2 to 4.
  EXPECT_EQ(set->m_boundingBox.max.x, 4.0f);
  EXPECT_EQ(set->m_levels[0].flags, 0x18);
  // The largest entry of the palette {4, 17}. A level with no palette entries keeps -1, as the
  // next level shows.
  EXPECT_EQ(set->m_levels[0].maxJoint, 17);
  EXPECT_EQ(set->m_levels[0].materials.Count(), 1u);
  // The missing source leaves its level empty; it still counts.
  EXPECT_TRUE(set->m_levels[1].mesh.IsNull());
  EXPECT_EQ(set->m_levels[1].maxJoint, -1);
  EXPECT_EQ(set->m_levels[2].flags, 0x410);
  EXPECT_TRUE(set->m_hasFoliagePieces);
  // The index of the level whose source has a blend shape. The empty level 1 is counted, so Far is
  // 2 and not 1.
  EXPECT_EQ(set->m_blendShapeLevel, 2);
  // The first source has no texture area.
  EXPECT_EQ(set->m_mipConstantUV0, 3.4028235e38f);
  EXPECT_EQ(set->m_mipConstantUV1, 3.4028235e38f);
  EXPECT_EQ(log.Count(), 0u);

  // Written without "LODs"; read back without loading a source, into the same values.
  const std::string text = Write(*set);
  EXPECT_EQ(text.find("LODs"), std::string::npos) << text;
  // Reset so that the zero checked below speaks for the second read alone: the levels must come
  // back from the written attributes, without the loader.
  g_loads = 0;
  MeshSet* again = Read(text);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(g_loads, 0);
  // Comparing the rewritten text covers every attribute that is written, not only the few fields
  // checked by hand.
  EXPECT_EQ(Write(*again), text);
  EXPECT_EQ(again->m_levels[2].flags, 0x410);
  EXPECT_EQ(again->GetLevelCount(), 3);
  delete set;
  delete again;
}

TEST_F(MeshSetTest, TexelDensityIsTheSmallestTextureToWorldRatio) {
  MeshMungePiece piece;
  const vec3 points[] = {{-1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}, {4, 0, 0}, {0, 0, 4}};
  // Each vec4 holds two texture coordinate sets, the first in x and y and the second in z and w.
  const vec4 uvs[] = {{0, 0, 0, 0}, {0.5f, 0, 1, 0}, {0.5f, 0.5f, 1, 1},
                      {0, 0, 0, 0}, {1, 0, 0, 0},    {0, 1, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    MungeVertex v{};
    v.position = points[i];
    v.uv0 = uvs[i];
    piece.vertices.Add(v);
    piece.indices.Add(uint32_t(i));
  }
  float first, second;
  piece.ComputeTexelDensity(&first, &second);
  // World area 1 over texture area 0.125, and 8 over 0.5: the larger ratio is 16.
  EXPECT_FLOAT_EQ(first, 1.0f / 16.0f);
  // Only the first triangle counts for the second set: world area 1 over texture area 0.5 is 2,
  // whose inverse is 0.5. The other triangle has no area there and must be skipped, or its ratio
  // would have no finite value.
  EXPECT_FLOAT_EQ(second, 0.5f);
  MeshMungePiece empty;
  empty.ComputeTexelDensity(&first, &second);
  // With no triangles to measure, the result is the largest float, the same value the level test
  // expects for a source without texture area.
  EXPECT_EQ(first, 3.4028235e38f);
}

TEST_F(MeshSetTest, AScaledSetReadsBackTheBoxItWrote) {
  Source("Demo/Mesh/Unit", Points({{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}}));
  // The scale before and after the list: the box is scaled once either way.
  for (const char* text : {"MeshSet { BoundingBoxScale = <2, 1, 1>; LODs = [@Demo/Mesh/Unit]; }",
                           "MeshSet { LODs = [@Demo/Mesh/Unit]; BoundingBoxScale = <2, 1, 1>; }"}) {
    MeshSet* set = Read(text);
    ASSERT_NE(set, nullptr);
    // The source spans -1 to 1, so a single scaling by 2 gives -2. No scaling would leave -1 and a
    // double one would give -4, whichever attribute comes first.
    EXPECT_EQ(set->m_boundingBox.min.x, -2.0f) << text;
    EXPECT_EQ(set->m_boundingBox.max.y, 1.0f) << text;
    const std::string written = Write(*set);
    MeshSet* again = Read(written);
    ASSERT_NE(again, nullptr);
    // The written text carries both a box and a scale, so reading it must not apply the scale on
    // top of bounds that already include it; that would show as -4 here.
    EXPECT_EQ(again->m_boundingBox.min.x, -2.0f) << written;
    EXPECT_EQ(again->m_boundingBox.max.x, 2.0f) << written;
    EXPECT_EQ(again->m_boundingSphere.radius, set->m_boundingSphere.radius) << written;
    EXPECT_EQ(Write(*again), written);
    delete set;
    delete again;
  }
}

TEST_F(MeshSetTest, AttributesAreWrittenInNameHashOrder) {
  MeshSet set;
  // The two constants differ so that a mix-up between them on writing or reading would show in the
  // checks at the end.
  set.m_mipConstantUV0 = 0.5f;
  set.m_mipConstantUV1 = 0.25f;
  const std::string text = Write(set);
  // The cache entry includes its equals sign because the bare name is also the start of
  // _NonMagicalLODCacheSize, which could otherwise satisfy the search.
  const char* order[] = {"HighMipForceDistance",
                         "_NonMagicalLODCache=",
                         "_HasFoliageSubsets",
                         "_BlendshapeLOD",
                         "_BoundingBox",
                         "BoundingBoxScale",
                         "VisualType",
                         "MaxVisibleLOD",
                         "_MipConstantUV1",
                         "_NonMagicalLODCacheSize",
                         "CameraAlphaBoundingBox",
                         "_MipConstantUV0",
                         "_BoundingSphere"};
  size_t at = 0;
  for (const char* name : order) {
    // Each search starts where the previous name was found, so an attribute written too early
    // isn't found again and the test fails. The message then gives the name and the position
    // reached.
    const size_t found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " after " << at << " in " << text;
    at = found;
  }
  MeshSet* again = Read(text);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->m_mipConstantUV0, 0.5f);
  EXPECT_EQ(again->m_mipConstantUV1, 0.25f);
  delete again;
}

// Two separate limits are tested in one text: an explicit count of 7 is refused, and a list of six
// names is cut to five. Each logs its own message once, and the set is still created.
TEST_F(MeshSetTest, LevelCountsAboveFiveAreRefused) {
  for (const char* name : {"A", "B", "C", "D", "E", "F"})
    Source((std::string("Demo/Mesh/") + name).c_str(), Points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  LogCapture log;
  MeshSet* set = Read(
      "MeshSet { _NonMagicalLODCacheSize = 7; LODs = [@Demo/Mesh/A, @Demo/Mesh/B, @Demo/Mesh/C, "
      "@Demo/Mesh/D, @Demo/Mesh/E, @Demo/Mesh/F]; }");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetLevelCount(), 5);
  // Index 4 is the last level kept. It has a mesh, so the list was cut after E and the fifth entry
  // was really built.
  EXPECT_FALSE(set->m_levels[4].mesh.IsNull());
  EXPECT_EQ(log.Count("level count 7 refused"), 1);
  EXPECT_EQ(log.Count("6 levels listed, the first 5 are kept"), 1);
  delete set;
}

}  // namespace
}  // namespace mesh_set_test
