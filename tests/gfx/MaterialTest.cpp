// Materials: derived values after each kind of setter, the text form (order,
// aliases, unknown keys, recomputation at the end of a read) and the high-mip marks.
#include "gfx/Material.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/ShaderNames.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace material_test {
namespace {

// Materials are made in code or parsed by Read from a "Material { ... }" text, then checked
// through their masks, flags, mip constants and the text that Write gives back. The main thread
// and graphics types are registered once for the suite, while each test gets its own directory,
// file pool and resource instance manager. Texture puts a file where a reference will look for it,
// so it has to run before the text naming that texture is read. A material returned by Read
// belongs to the test, which deletes it.
class MaterialTest : public ::testing::Test {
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
    // Texture placeholders are made and freed on the texture type's owner thread.
    Rs_Descriptor::SetOwnerThread(TextureDescriptor(), uint64_t(platform::thread::CurrentId()),
                                  nullptr);
  }
  void TearDown() override {
    // Types are unloaded while this thread still owns the texture type. The owner is given up
    // after the manager is gone, and the file pool is freed after that.
    instances->UnloadTypes(kRsCat_All, false);
    instances->Shutdown();
    delete instances;
    Rs_Descriptor::SetOwnerThread(TextureDescriptor(), Rs_Descriptor::kNoOwner, nullptr);
    Rs_FreeAssetFilePool();
    File::SetReadRoot("");
  }
  static std::string Write(const Material& m) {
    TextOutputDataStream* stream = TextOutputDataStream::Create();
    Material::WriteText(&m, *stream);
    // The text is copied into a string of its own before the stream is deleted.
    std::string text = stream->GetText().CStr();
    delete stream;
    return text;
  }
  // A new material read from `text`; null when the read gave none.
  static Material* Read(const std::string& text, Material* into = nullptr) {
    TextInputDataStream stream(text.c_str(), uint32_t(text.size()));
    // A null slot has ReadText make a material and store it here; otherwise it reads into the one
    // passed in, and the same pointer comes back.
    void* slot = into;
    Material::ReadText(&slot, stream);
    return static_cast<Material*>(slot);
  }

  // A munged texture file of that name, so references to it resolve.
  void Texture(const char* name) {
    const RsNameRecord* record = instances->InternName(name, TextureDescriptor());
    ASSERT_NE(record, nullptr);
    char munged[File::kMaxPath];
    ASSERT_TRUE(
        RsAssetFile::MakeMungedName(record->name, TextureDescriptor(), munged, sizeof munged));
    // One byte of content is enough, since the tests look at handles and never at pixels. The path
    // is built from the interned record's name, the same name that references resolve through.
    dir.Write(std::string("Win/Munged/") + munged, "x");
  }

  TempDir dir;
  Rs_InstanceMgr* instances = nullptr;
};

TEST_F(MaterialTest, ANewMaterialHasTheMeshShadersDerivedValues) {
  Material m;
  EXPECT_STREQ(m.Shader()->name, "RenderMesh");
  EXPECT_EQ(m.StateFlags(), 0x2480);
  EXPECT_EQ(m.TextureUseMask(), 0xC09u);
  // The two masks share 0x200 and differ in the other bit: 0x1 here, 0x8 in the alternate mask.
  EXPECT_EQ(m.PassMask(), 0x201u);
  EXPECT_EQ(m.AlternatePassMask(), 0x208u);
  EXPECT_FLOAT_EQ(m.SpecularPowerLevel(), 0.75f);
  for (uint32_t i = 0; i < kMatTex_Count; ++i) EXPECT_EQ(m.MipConstant(i), 0xFFFF) << i;
}

// Each row changes a new material through its text and checks what follows.
TEST_F(MaterialTest, SettersKeepTheDerivedValuesCurrent) {
  // The rows sit on the points where a derived value changes. Zero transparency leaves no pass at
  // all. Alpha blending on the mesh shader stores mode 3 but has an effective mode of 0, while
  // additive stays 4 and the light shader keeps its 3. A specular intensity of 0.6 turns the
  // texture-use bit on and 0.59 does not.
  struct Row {
    const char* text;
    uint32_t passMask;
    uint32_t alternate;
    int category;
    int blend;
    int effective;
    int useBit1;  // texture-use bit 1 and state flag 0x4000 together
  } rows[] = {
      {"ShaderName = \"RenderGhost\";", 0x8, 0x8, 2, 0, 0, 0},
      {"Transparency = 0;", 0, 0, 0, 0, 0, 0},
      {"BlendMode = kBLEND_Alpha;", 0x202, 0x202, 0, 3, 0, 0},
      {"BlendMode = kBLEND_Additive;", 0x202, 0x202, 0, 4, 4, 0},
      {"SpecularColor = <1, 0, 0>; SpecularIntensity = 0.6;", 0x201, 0x208, 0, 0, 0, 1},
      {"SpecularColor = <1, 0, 0>; SpecularIntensity = 0.59;", 0x201, 0x208, 0, 0, 0, 0},
      {"ShaderName = \"RenderLight\"; BlendMode = kBLEND_Alpha;", 0x4, 0x4, 1, 3, 3, 0},
  };
  for (const Row& row : rows) {
    Material* m = Read(std::string("Material { ") + row.text + " }");
    ASSERT_NE(m, nullptr) << row.text;
    EXPECT_EQ(m->PassMask(), row.passMask) << row.text;
    EXPECT_EQ(m->AlternatePassMask(), row.alternate) << row.text;
    EXPECT_EQ(m->ShaderCategory(), row.category) << row.text;
    EXPECT_EQ(m->GetBlendMode(), row.blend) << row.text;
    EXPECT_EQ(m->EffectiveBlendMode(), row.effective) << row.text;
    EXPECT_EQ((m->TextureUseMask() >> 1) & 1u, uint32_t(row.useBit1)) << row.text;
    // State flag 0x4000 is bit 14, and it has to follow bit 1 of the texture-use mask in each row.
    EXPECT_EQ((m->StateFlags() >> 14) & 1u, uint32_t(row.useBit1)) << row.text;
    delete m;
  }
}

// The blend mode comes last in the text so that no later setter can recompute on its behalf. The
// right mask can then come only from the end of the read.
TEST_F(MaterialTest, ABlendModeAfterEveryOtherAttributeStillReachesThePassMask) {
  // The blend mode does not recompute; the read's end does: 0x2 for the blended
  // class and 0x200 for a blended material that is not hair.
  Material* m = Read(
      "Material { ShaderName = \"RenderMesh\"; Transparency = 1; SpecularIntensity = 1; "
      "SceneImageStrength = 1; BlendMode = kBLEND_Alpha; }");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->PassMask(), 0x202u);
  // Set in code the same way, the mode waits for the next recomputation.
  Material direct;
  direct.SetBlendMode(kBLEND_Alpha);
  // Still the mask of a new material. Recompute then moves the low bit from 0x1 to 0x2, and 0x200
  // is set both before and after.
  EXPECT_EQ(direct.PassMask(), 0x201u);
  direct.Recompute();
  EXPECT_EQ(direct.PassMask(), 0x202u);
  delete m;
}

// A constant is the numerator divided by the slot's tiling, so a tiling of 2 halves it. A tiling
// of zero gives the largest finite float in place of a division by zero.
TEST_F(MaterialTest, AZeroTilingGivesTheLargestMipConstant) {
  Material m;
  m.m_glossTiling = 0.0f;
  m.m_diffuseTiling = 2.0f;
  const Array<float> values = m.GetMipConstants();
  ASSERT_EQ(values.Count(), uint32_t(kMatTex_Count));
  EXPECT_EQ(values[kMatTex_Gloss], 3.4028235e38f);
  EXPECT_FLOAT_EQ(values[kMatTex_Diffuse], kMipConstantNumerator / 2.0f);
  EXPECT_EQ(values[kMatTex_EnvironmentMap], 0.0f);
  m.SetMipConstants(values);
  // A slot stores the upper 16 bits of the float. The largest float is 0x7F7FFFFF, so 0x7F7F
  // remains.
  EXPECT_EQ(m.MipConstant(kMatTex_Gloss), 0x7F7F);
  EXPECT_EQ(m.MipConstant(kMatTex_Ramp2), 0);
  // A shorter list keeps the later slots.
  Array<float> two(kMem_Container);
  two.Add(0.0f);
  two.Add(0.0f);
  m.SetMipConstants(two);
  EXPECT_EQ(m.MipConstant(kMatTex_Gloss), 0);
  // Two values reach the first two slots, gloss among them. Translucence lies beyond and keeps
  // what the first SetMipConstants call stored.
  EXPECT_EQ(m.MipConstant(kMatTex_Translucence), 0x3482);
}

TEST_F(MaterialTest, OlderNamesAreReadAndNeverWritten) {
  Texture("Demo/Tex/Bump");
  Material* m = Read(
      "Material { NormalTexture = @Demo/Tex/Bump; NormalTiling = 4; NormalSecondUV = true; "
      "DetailNormalMaskLayer2 = true; }");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(RsHandleIsValid(m->TextureHandle(kMatTex_Normal1)));
  EXPECT_FLOAT_EQ(m->m_normal1Tiling, 4.0f);
  EXPECT_EQ(m->SelectorValue(Material::kSel_Normal1), 1.0f);
  EXPECT_TRUE(m->StateFlags() & kMatState_Normal2UseLayerAlpha);
  const std::string text = Write(*m);
  // The leading space ties the match to the start of a key, so a longer key that merely ends in
  // NormalTexture does not count.
  EXPECT_EQ(text.find(" NormalTexture"), std::string::npos) << text;
  EXPECT_EQ(text.find("NormalTiling"), std::string::npos) << text;
  EXPECT_EQ(text.find("NormalSecondUV "), std::string::npos) << text;
  EXPECT_NE(text.find("Normal1Texture"), std::string::npos) << text;
  m->SetTexture(kMatTex_Normal1, kRsNullHandle);
  delete m;
}

TEST_F(MaterialTest, TextComesBackUnchangedThroughWriteReadWrite) {
  Material* m = Read(
      "Material { ShaderName = \"CustomGlass\"; Transparency = 0.5; BlendMode = kBLEND_Multiply; "
      "Layer2Blend = kLBM_LinearLightDecal; DiffuseColor = <0.25, 0.5, 1>; DetailSecondUV = true; "
      "TranslucenceIntensity = 2; IncandescenceSeconduV = true; DoubleSided = true; "
      "_MipConstants = [1, 2, 3]; CustomVector2 = <1, 2, 3, 4>; }");
  ASSERT_NE(m, nullptr);
  // CustomGlass is not a built-in name, so its record gets an id past the built-in ones.
  EXPECT_GE(m->Shader()->id, kBuiltInShaderCount);
  const std::string first = Write(*m);
  EXPECT_NE(first.find("DiffuseColor"), std::string::npos) << first;
  EXPECT_NEAR(m->GetDiffuseColor().y, 0.5f, 1e-6f) << first;
  Material* again = Read(first);
  ASSERT_NE(again, nullptr);
  // The two written texts are compared, not the input, whose key order and spacing are its own.
  // The derived masks are checked as well, because the second material had to work them out from
  // the text.
  EXPECT_EQ(Write(*again), first);
  EXPECT_EQ(again->PassMask(), m->PassMask());
  EXPECT_EQ(again->TextureUseMask(), m->TextureUseMask());
  delete m;
  delete again;
}

TEST_F(MaterialTest, BadTextIsSkippedOrReported) {
  LogCapture log;
  // The unknown key comes first, so Roughness shows that reading goes on after it. The unknown
  // enumerator leaves the blend mode at its default and is named in the log.
  Material* m = Read("Material { NoSuchKey = 3; Roughness = 0.5; BlendMode = kBLEND_Nonsense; }");
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->GetRoughness(), 0.5f);
  EXPECT_EQ(m->GetBlendMode(), kBLEND_Default);
  EXPECT_TRUE(log.Contains("kBLEND_Nonsense")) << log.Count();
  // An empty shader name is the mesh shader.
  Material* empty = Read("Material { ShaderName = \"RenderGhost\"; }");
  // Reading into a material that already has RenderGhost proves that the name is reset; a new
  // material would be RenderMesh anyway.
  Read("Material { ShaderName = \"\"; }", empty);
  EXPECT_STREQ(empty->Shader()->name, "RenderMesh");
  delete m;
  delete empty;
}

TEST_F(MaterialTest, TextureQueriesFollowTheUseMask) {
  Texture("Demo/Tex/A");
  Texture("Demo/Tex/B");
  Material* m = Read(
      "Material { DiffuseTexture = @Demo/Tex/A; GlossTexture = @Demo/Tex/B; "
      "DetailSecondUV = true; }");
  ASSERT_NE(m, nullptr);
  Array<RsHandle> used(kMem_Container), unused(kMem_Container);
  // Both textures are assigned, but the mesh shader's use mask covers diffuse and not gloss, so
  // each list gets one handle.
  m->GetTextureRefs(&used);
  m->GetUnusedTextureRefs(&unused);
  ASSERT_EQ(used.Count(), 1u);
  EXPECT_EQ(used[0], m->TextureHandle(kMatTex_Diffuse));
  ASSERT_EQ(unused.Count(), 1u);
  EXPECT_EQ(unused[0], m->TextureHandle(kMatTex_Gloss));

  // Metric 0 is below every default constant; 0xFFFF in the upper half is not.
  EXPECT_EQ(m->MarkHighMipTextures(0.0f, 0.0f), 2u);
  float top;
  const uint32_t bits = 0xFFFF0000u;
  // These bits are a NaN as a float, so they are copied in as bytes. The mark depends on comparing
  // upper halves as integers: 0xFFFF is not below 0xFFFF, where a float comparison would have no
  // order at all.
  memcpy(&top, &bits, 4);
  EXPECT_EQ(m->MarkHighMipTextures(top, top), 0u);
  // 0x3F80 is the upper half of 1.0f. The second-UV bit set next makes gloss use the second
  // metric, 1.0, which is equal and so not below; diffuse still passes with 0.
  m->m_mipConstants[kMatTex_Gloss] = 0x3F80;
  m->m_secondUVBits |= 1u << kMatTex_Gloss;
  EXPECT_EQ(m->MarkHighMipTextures(0.0f, 1.0f), 1u);  // gloss reads UV 1: 0x3F80 is not below
  EXPECT_EQ(m->MarkAllTexturesHighMip(), 2u);
  delete m;
}

TEST_F(MaterialTest, ARegisteredMaterialResolvesToItself) {
  InstallMaterialResourceType();
  auto* m = new (kMem_GameRsrc) Material;
  // From here the test holds the material by its handle: it takes and drops one reference and
  // never deletes m itself.
  const RsHandle h = Material::RegisterInstance(m);
  ASSERT_TRUE(RsHandleIsValid(h));
  EXPECT_EQ(Material::Resolve(h), m);
  EXPECT_EQ(Material::Resolve(kRsNullHandle), nullptr);
  rs_ref::AddRef(h);
  rs_ref::RemoveRef(h);
}

}  // namespace
}  // namespace material_test
