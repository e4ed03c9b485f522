// Uber shaders: closing the branch sets, valid masks, enumeration, the selection
// rules on cached values, the built-in table and the text form.
#include "gfx/UberShader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "support/LogCapture.h"

namespace uber_shader_test {
namespace {

// Joins just the bits of the given tags, with no activations added and no exclusions taken out.
// Table::Applied is the counterpart that does follow the branch sets.
uint64_t Mask(std::initializer_list<uint32_t> tags) {
  uint64_t m = 0;
  for (uint32_t t : tags) m |= TagMaskOf(t);
  return m;
}

// Spells a mask as its tag texts in table order, for failure messages. An empty mask gives an
// empty string.
std::string TagNames(uint64_t mask) {
  std::string out;
  for (const ShaderBranchTag& t : g_shaderBranchTags)
    if (mask & TagMaskOf(t.bit)) out += t.text;
  return out;
}

// Cached values as a render context keeps them.
struct Cached {
  // Starts all zero, which leaves most rules unmet. Transparency is the exception: 0 is below 1.0
  // and so counts as translucent, which is why the tests first set it to 1.
  alignas(16) uint8_t bytes[kCachedValuesBlockSize] = {};

  // Writes one 4-byte component of a vector parameter; component 2, for instance, lands 8 bytes
  // past the parameter's offset. The name must be a known parameter. A failed ASSERT leaves only
  // this helper, and the calling test carries on.
  void Float(const char* name, uint32_t component, float value) {
    const ShaderParameterDescriptor* d = FindShaderParameter(name);
    ASSERT_NE(kNoCachedValue, d->cachedOffset) << name;
    memcpy(bytes + d->cachedOffset + 4 * component, &value, 4);
  }
  void Int(const char* name, int32_t value) {
    const ShaderParameterDescriptor* d = FindShaderParameter(name);
    ASSERT_NE(kNoCachedValue, d->cachedOffset) << name;
    memcpy(bytes + d->cachedOffset, &value, 4);
  }
  // Shader booleans are kept as 4-byte integers here, so setting one writes the integer 1 and not
  // a single byte.
  void Bool(const char* name) { Int(name, 1); }
  // Stores the address itself, since the selection rules tell textures apart by identity. It takes
  // sizeof(void*) bytes, not the 4 of the other setters.
  void Pointer(const char* name, const void* p) {
    const ShaderParameterDescriptor* d = FindShaderParameter(name);
    memcpy(bytes + d->cachedOffset, &p, sizeof p);
  }
};

// Owns a full set of built-in uber shaders for the length of a test. The flags decide how far the
// branch sets are closed, so the same tag can stand for different masks in two tables.
struct Table {
  UberShaderTable shaders = {};
  explicit Table(uint32_t flags) {
    // The branches have to exist before their sets can be closed, so building comes first.
    BuildBuiltInUberShaders(shaders);
    UberShader::CloseBranchSets(shaders, flags);
  }
  ~Table() { DestroyBuiltInUberShaders(shaders); }
  // Only slots of uber shaders are filled; the others are null and must not be read through this
  // operator.
  const UberShader& operator[](uint32_t id) const { return *shaders[id]; }
  // The mask applying `tags` gives: their activations without their exclusions.
  uint64_t Applied(uint32_t id, const std::vector<uint32_t>& tags) const {
    // Exclusions are collected over all tags and taken out once at the end, so the order of the
    // tags does not matter. A tag excluded by another is dropped, but what it activated stays.
    uint64_t a = 0, x = 0;
    for (uint32_t t : tags) {
      const UberShaderBranch* b = shaders[id]->BranchOfTag(t);
      EXPECT_NE(nullptr, b) << g_shaderBranchTags[t].text;
      // EXPECT does not stop the function, so a missing branch is skipped here before it would be
      // dereferenced.
      if (!b) continue;
      a |= b->activations;
      x |= b->exclusions;
    }
    return a & ~x;
  }
};

// Only the addresses of these integers are used, as four distinct texture pointers. Their values
// play no part.
int kWhite = 1, kBlack = 2, kNorm = 3, kOther = 4;
const UberDefaultTextures kDefaults{&kWhite, &kBlack, &kNorm};

// Type registration and the shader name table come before any test body, because the bodies build
// shader tables and intern names.
struct UberShaderTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    ShaderNameTable::Init();
  }
};

using VariantSelectionTest = UberShaderTest;
using BuiltInUberShadersTest = UberShaderTest;

// --- the Part's edge cases and the mask algebra

TEST_F(UberShaderTest, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"the empty mask is never valid; a plain RenderMesh draw selects nothing",
       [] {
         // With transparency at 1 no rule applies, so the mask is 0 and the selection returns 0,
         // which is also what a mask without an entry gives.
         Table t(0);
         EXPECT_FALSE(t[0].IsValidMask(0));
         Cached c;
         c.Float("g_vTransparencyFloats", 0, 1.f);
         EXPECT_EQ(0u, UberShaderTagMask(0, t[0], c.bytes, kDefaults));
         EXPECT_EQ(0u, SelectUberShaderVariant(&g_builtInShaders[0], t[0], c.bytes, kDefaults));
       }},
      {"_Env with flags 0 brings every performance branch",
       [] {
         // With flags 0 the performance branches stay in the activations, so _Env alone pulls in
         // eight more tags.
         Table t(0);
         EXPECT_EQ(Mask({kTag_Env, kTag_Det, kTag_La1, kTag_La2, kTag_Lat, kTag_Nm1, kTag_Nm2,
                         kTag_Shr, kTag_Spc}),
                   t.Applied(0, {kTag_Env}))
             << TagNames(t.Applied(0, {kTag_Env}));
       }},
      {"_Env with flag 0x10 brings only _Nm1 and, through it, _Shr",
       [] {
         Table t(UberShader::kClose_NoPerformanceBranches);
         EXPECT_EQ(Mask({kTag_Env, kTag_Nm1, kTag_Shr}), t.Applied(0, {kTag_Env}))
             << TagNames(t.Applied(0, {kTag_Env}));
       }},
      {"bloom on a translucent draw drops _Trn but keeps what _Trn brought",
       [] {
         // Transparency 0.5 asks for _Trn, which activates _Spc, while _Blm excludes _Trn. Only
         // the excluded bit goes: _Spc stays although the tag that brought it is gone.
         Table t(UberShader::kClose_NoPerformanceBranches);
         Cached c;
         c.Bool("g_bBloomBranch");
         c.Float("g_vTransparencyFloats", 0, 0.5f);
         const uint64_t mask = UberShaderTagMask(0, t[0], c.bytes, kDefaults);
         EXPECT_FALSE(mask & TagMaskOf(kTag_Trn)) << TagNames(mask);
         EXPECT_TRUE(mask & TagMaskOf(kTag_Blm)) << TagNames(mask);
         EXPECT_TRUE(mask & TagMaskOf(kTag_Spc)) << TagNames(mask);
       }},
      {"the same shader and mask twice gives the cached entry without a search",
       [] {
         Table t(UberShader::kClose_NoPerformanceBranches);
         // A plain reference, because the case adds variants to the shader between selections.
         UberShader& mesh = *t.shaders[0];
         const uint64_t nm1 = t.Applied(0, {kTag_Nm1});
         UberShader::AddVariant(mesh.variants, nm1, 7);
         Cached c;
         // Opaque, with normal scale 1 set, so the rules give exactly the mask that was just
         // stored under entry 7.
         c.Float("g_vTransparencyFloats", 0, 1.f);
         c.Float("g_vMapScaleFloats", 0, 1.f);
         EXPECT_EQ(7u, SelectUberShaderVariant(&g_builtInShaders[0], mesh, c.bytes, kDefaults));
         // The table now holds 9 for this mask, but the selection still answers 7, since shader
         // and mask equal those of the last call. Code that changes variants cannot count on the
         // next selection seeing it.
         UberShader::AddVariant(mesh.variants, nm1, 9);
         EXPECT_EQ(7u, SelectUberShaderVariant(&g_builtInShaders[0], mesh, c.bytes, kDefaults));
         // Component 1 adds _Nm2, a mask with no entry, so the answer is 0. That result replaces
         // the remembered one, and going back to the first mask searches again and finds 9.
         c.Float("g_vMapScaleFloats", 1, 1.f);  // another mask searches again
         EXPECT_EQ(0u, SelectUberShaderVariant(&g_builtInShaders[0], mesh, c.bytes, kDefaults));
         c.Float("g_vMapScaleFloats", 1, 0.f);
         EXPECT_EQ(9u, SelectUberShaderVariant(&g_builtInShaders[0], mesh, c.bytes, kDefaults));
       }},
      {"\"Branch\" reads back what was written; a non-tag leaves no tag",
       [] {
         UberShaderBranch b;
         b.SetBranch(String("_Nm1"));
         // The tag is stored as a reference into the tag table, and its text is read back from
         // there. Setting a branch also puts its own bit into its activations, so applying a tag
         // always includes the tag itself.
         EXPECT_EQ(std::string("_Nm1"), b.GetBranch().CStr());
         EXPECT_EQ(TagMaskOf(kTag_Nm1), b.ownBit);
         EXPECT_EQ(TagMaskOf(kTag_Nm1), b.activations);
         UberShaderBranch bad;
         bad.SetBranch(String("_Xyz"));
         EXPECT_EQ(nullptr, bad.tag);
         EXPECT_EQ(std::string(""), bad.GetBranch().CStr());
       }},
      {"a mask lacking an activation or holding an exclusion is refused",
       [] {
         Table t(UberShader::kClose_NoPerformanceBranches);
         // _Nm1 activates _Shr, so the pair is valid and _Nm1 alone, on the next line, is not.
         EXPECT_TRUE(t[0].IsValidMask(Mask({kTag_Nm1, kTag_Shr})));
         EXPECT_FALSE(t[0].IsValidMask(Mask({kTag_Nm1})));
         // This mask and the accepted one below differ only in _Bin, so that bit is what gets it
         // refused.
         EXPECT_FALSE(
             t[0].IsValidMask(Mask({kTag_Dec, kTag_Nm1, kTag_Shr, kTag_Trn, kTag_Spc, kTag_Bin})));
         EXPECT_TRUE(t[0].IsValidMask(Mask({kTag_Dec, kTag_Nm1, kTag_Shr, kTag_Trn, kTag_Spc})));
       }},
      {"RoundUpToPowerOfTwo truncates, rounds up and clamps to 1..128",
       [] {
         // The fraction is cut off before rounding up: 1.9 becomes 1 and stays 1, 3.5 becomes 3
         // and then 4, 33.3 becomes 33 and then 64. Converting 1e30 or NAN to an integer is
         // undefined in C++, so those rows depend on the range being settled before any
         // conversion.
         const std::pair<float, uint32_t> rows[] = {
             {-5.f, 1},   {0.f, 1},     {1.9f, 1},    {2.f, 2},     {3.5f, 4},
             {33.3f, 64}, {128.f, 128}, {129.f, 128}, {1e30f, 128}, {NAN, 1}};
         for (auto [x, want] : rows) EXPECT_EQ(want, RoundUpToPowerOfTwo(x)) << x;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}

// --- one row per selection rule

TEST_F(VariantSelectionTest, OneRowPerRule) {
  // A row names a built-in shader by id, the values to set on top of an opaque draw, and the tags
  // its rules should ask for directly. Tags that follow by activation are not listed, because
  // Applied adds them.
  struct Row {
    const char* what;
    uint32_t id;
    std::function<void(Cached&)> set;
    std::vector<uint32_t> applied;
  };
  // Opaque unless a row says otherwise.
  auto opaque = [](Cached& c) { c.Float("g_vTransparencyFloats", 0, 1.f); };
  // Two rows fix how floats are tested. A normal scale of -0.0 counts as set although -0.0 == 0.0
  // in a float comparison, and a transparency of -1.0 gives no _Trn although it is numerically
  // below 1.0. Rewriting those rules as plain float comparisons would fail these rows.
  const std::vector<Row> rows = {
      {"binary alpha", 0, [](Cached& c) { c.Bool("g_bBinaryAlpha"); }, {kTag_Bin}},
      {"bloom", 0, [](Cached& c) { c.Bool("g_bBloomBranch"); }, {kTag_Blm}},
      {"depth", 0, [](Cached& c) { c.Bool("g_bDepth"); }, {kTag_Dep}},
      {"velocity", 0, [](Cached& c) { c.Bool("g_bVelocity"); }, {kTag_Vel}},
      {"decal", 0, [](Cached& c) { c.Bool("g_bDecalTrans"); }, {kTag_Dec}},
      {"detail scale", 0, [](Cached& c) { c.Float("g_vMapScaleFloats", 2, 0.5f); }, {kTag_Det}},
      {"environment colour",
       0,
       [](Cached& c) { c.Float("g_vEnvironmentMapColor", 2, 1.f); },
       {kTag_Env}},
      {"glow colour", 0, [](Cached& c) { c.Float("g_vGlowColor", 1, 1.f); }, {kTag_Glw}},
      {"incandescence with a glow texture",
       0,
       [](Cached& c) {
         // Component 3 of the glow colour counts only together with a glow texture other than
         // White. The colour components, as in the row above, need no texture.
         c.Float("g_vGlowColor", 3, 1.f);
         c.Pointer("g_samGlow", &kOther);
       },
       {kTag_Glw}},
      {"incandescence with White as glow texture",
       0,
       [](Cached& c) {
         c.Float("g_vGlowColor", 3, 1.f);
         c.Pointer("g_samGlow", &kWhite);
       },
       {}},
      {"foliage", 0, [](Cached& c) { c.Bool("g_bFoliage"); }, {kTag_Flg}},
      {"foliage detail without motion",
       0,
       [](Cached& c) {
         // Both flags are set but the motion strength is still zero, so _Fld is not asked for.
         c.Bool("g_bFoliage");
         c.Bool("g_bFoliageDetail");
       },
       {kTag_Flg}},
      {"foliage detail with motion",
       0,
       [](Cached& c) {
         c.Bool("g_bFoliage");
         c.Bool("g_bFoliageDetail");
         // One non-zero strength component is enough; here it is component 2.
         c.Float("g_vFoliageMotionStrength", 2, 1.f);
       },
       {kTag_Flg, kTag_Fld}},
      {"foliage detail without foliage",
       0,
       [](Cached& c) {
         // Detail and motion are both present, but without g_bFoliage neither foliage tag is
         // selected.
         c.Bool("g_bFoliageDetail");
         c.Float("g_vFoliageMotionStrength", 1, 1.f);
       },
       {}},
      {"layer 1", 0, [](Cached& c) { c.Float("g_vLayerFloats", 0, 1.f); }, {kTag_La1}},
      {"layer 2", 0, [](Cached& c) { c.Float("g_vLayerFloats", 1, 1.f); }, {kTag_La2}},
      {"layer blend", 0, [](Cached& c) { c.Float("g_vLayerBlendFloats", 1, 1.f); }, {kTag_Lat}},
      {"normal 1", 0, [](Cached& c) { c.Float("g_vMapScaleFloats", 0, 1.f); }, {kTag_Nm1}},
      {"normal 1 at -0.0 counts as set",
       0,
       [](Cached& c) { c.Float("g_vMapScaleFloats", 0, -0.f); },
       {kTag_Nm1}},
      {"normal 2", 0, [](Cached& c) { c.Float("g_vMapScaleFloats", 1, 1.f); }, {kTag_Nm2}},
      {"point light, opaque", 0, [](Cached& c) { c.Bool("g_bPointLightA"); }, {}},
      {"point light, translucent",
       0,
       [](Cached& c) {
         // A point light matters only on a translucent draw. The row before sets the same flag on
         // an opaque one and expects nothing.
         c.Bool("g_bPointLightA");
         c.Float("g_vTransparencyFloats", 0, 0.5f);
       },
       {kTag_Pnt, kTag_Trn}},
      {"projected light, translucent by texture alpha",
       0,
       [](Cached& c) {
         // Transparency is still 1 here; texture alpha alone makes the draw translucent, and that
         // in turn lets _Prj through.
         c.Bool("g_bProjectedLight");
         c.Bool("g_bTextureAlpha");
       },
       {kTag_Prj, kTag_Trn}},
      {"texture alpha with binary alpha is not translucent",
       0,
       [](Cached& c) {
         // Binary alpha overrides texture alpha, so the draw gets _Bin and not _Trn.
         c.Bool("g_bTextureAlpha");
         c.Bool("g_bBinaryAlpha");
       },
       {kTag_Bin}},
      {"transparency -1.0 is not below 1.0",
       0,
       [](Cached& c) { c.Float("g_vTransparencyFloats", 0, -1.f); },
       {}},
      {"transparency 0.5 is translucent",
       0,
       [](Cached& c) { c.Float("g_vTransparencyFloats", 0, 0.5f); },
       {kTag_Trn}},
      {"shadow cast", 0, [](Cached& c) { c.Bool("g_bShadowCast"); }, {kTag_Shc}},
      {"shadow receive", 0, [](Cached& c) { c.Bool("g_bShadowRec"); }, {kTag_Shr}},
      {"skinning", 0, [](Cached& c) { c.Bool("g_bSkinning"); }, {kTag_Skn}},
      {"rigid skinning",
       0,
       [](Cached& c) {
         // _Rgd is a refinement of _Skn: the rigid flag without skinning, in the row after this
         // one, selects nothing.
         c.Bool("g_bSkinning");
         c.Bool("g_bRigidSkinning");
       },
       {kTag_Skn, kTag_Rgd}},
      {"rigid without skinning", 0, [](Cached& c) { c.Bool("g_bRigidSkinning"); }, {}},
      {"specular", 0, [](Cached& c) { c.Float("g_vSpecularColor", 1, 0.2f); }, {kTag_Spc}},
      {"light skinned", 1, [](Cached& c) { c.Bool("g_bSkinning"); }, {kTag_Skn}},
      {"video screen skinned", 19, [](Cached& c) { c.Bool("g_bSkinning"); }, {kTag_Skn}},
      {"hair binary alpha", 14, [](Cached& c) { c.Bool("g_bBinaryAlpha"); }, {kTag_Bin}},
      {"hair glow texture gives edges",
       14,
       [](Cached& c) { c.Pointer("g_samGlow", &kOther); },
       {kTag_Edg}},
      {"hair glow Black gives none", 14, [](Cached& c) { c.Pointer("g_samGlow", &kBlack); }, {}},
      {"hair normal needs both scales",
       14,
       [](Cached& c) { c.Float("g_vMapScaleFloats", 0, 1.f); },
       {}},
      {"hair normal",
       14,
       [](Cached& c) {
         // Hair wants both normal scales before it selects _Nm1, whereas for shader 0 the first
         // scale is enough and the second gives _Nm2.
         c.Float("g_vMapScaleFloats", 0, 1.f);
         c.Float("g_vMapScaleFloats", 1, 1.f);
       },
       {kTag_Nm1}},
      {"hair point light",
       14,
       [](Cached& c) {
         // Overwrites the opaque 1.0, since the hair light tags also depend on translucency.
         c.Bool("g_bPointLightA");
         c.Float("g_vTransparencyFloats", 0, 0.f);
       },
       {kTag_Pnt, kTag_Trn}},
      {"hair projected light",
       14,
       [](Cached& c) {
         c.Bool("g_bProjectedLight");
         c.Float("g_vTransparencyFloats", 0, 0.f);
       },
       {kTag_Prj, kTag_Trn}},
      {"hair skinned", 14, [](Cached& c) { c.Bool("g_bSkinning"); }, {kTag_Skn}},
      {"deferred point light shadows",
       27,
       [](Cached& c) { c.Float("g_fDeferredLightShadowAttenuation", 0, 1.f); },
       {kTag_Shr}},
      {"deferred projected light specular",
       28,
       [](Cached& c) { c.Float("g_fDeferredLightSpecularIntensity", 0, 1.f); },
       {kTag_Spc}},
      {"debug mesh skinned",
       39,
       [](Cached& c) {
         c.Bool("g_bSkinning");
         // Component 3 of the debug colour below 1 gives _Trn, as the see-through row shows, so it
         // is set to 1 here to leave only _Skn.
         c.Float("g_vDebugColor", 3, 1.f);
       },
       {kTag_Skn}},
      {"debug mesh see-through",
       39,
       [](Cached& c) { c.Float("g_vDebugColor", 3, 0.5f); },
       {kTag_Trn}},
      {"ambient mesh binary alpha", 41, [](Cached& c) { c.Bool("g_bBinaryAlpha"); }, {kTag_Bin}},
      {"ambient mesh depth", 41, [](Cached& c) { c.Bool("g_bDepth"); }, {kTag_Dep}},
      {"ambient mesh fade", 41, [](Cached& c) { c.Bool("g_bFade"); }, {kTag_Fad}},
      {"ambient mesh push", 41, [](Cached& c) { c.Bool("g_bMeshPush"); }, {kTag_Msh}},
      {"ambient mesh shadow overlay",
       41,
       [](Cached& c) { c.Bool("g_bShadowOverlay"); },
       {kTag_Sho}},
      {"ambient mesh wind", 41, [](Cached& c) { c.Bool("g_bWindMotion"); }, {kTag_Wnd}},
      {"particle animation", 92, [](Cached& c) { c.Int("g_eAnimationType", 1); }, {kTag_Anm}},
      {"particle animation 2", 92, [](Cached& c) { c.Int("g_eAnimationType", 2); }, {}},
      {"particle billboard",
       93,
       [](Cached& c) { c.Int("g_eBillboardOrientation", 3); },
       {kTag_Bil}},
      {"particle bloom", 92, [](Cached& c) { c.Bool("g_bBloomBranch"); }, {kTag_Blm}},
      {"particle lit", 92, [](Cached& c) { c.Int("g_eLightingModel", 2); }, {kTag_Lit}},
      {"particle lit ambient",
       92,
       [](Cached& c) { c.Int("g_eLightingModel", 1); },
       {kTag_Lit, kTag_Lta}},
      {"particle soft", 92, [](Cached& c) { c.Bool("g_bSoftParticle"); }, {kTag_Sft}},
      {"particle uv displacement",
       93,
       [](Cached& c) {
         // Displacement needs a non-zero type and a normal texture other than the default one. The
         // next displacement row keeps the type, binds kNorm and expects nothing.
         c.Int("g_eUVDisplacementType", 1);
         c.Pointer("g_samNormal1", &kOther);
       },
       {kTag_Uvd}},
      {"particle uv displacement on Default_Norm",
       92,
       [](Cached& c) {
         c.Int("g_eUVDisplacementType", 1);
         c.Pointer("g_samNormal1", &kNorm);
       },
       {}},
      {"ribbon animation", 94, [](Cached& c) { c.Int("g_eAnimationType", 1); }, {kTag_Anm}},
      {"ribbon bloom", 94, [](Cached& c) { c.Bool("g_bBloomBranch"); }, {kTag_Blm}},
      {"ribbon uv displacement",
       94,
       [](Cached& c) {
         // Type 2 selects the same tag for ribbons as type 1 does for particles.
         c.Int("g_eUVDisplacementType", 2);
         c.Pointer("g_samNormal1", &kOther);
       },
       {kTag_Uvd}},
      {"terrain macro", 95, [](Cached& c) { c.Bool("g_bMacroTexture"); }, {kTag_Mac}},
      {"terrain 0 materials clamp to 1", 95, [](Cached& c) { c.Int("g_iQTMaterialCount", 0); }, {}},
      {"terrain 2 materials", 95, [](Cached& c) { c.Int("g_iQTMaterialCount", 2); }, {kTag_Mt1}},
      {"terrain 3 materials", 95, [](Cached& c) { c.Int("g_iQTMaterialCount", 3); }, {kTag_Mt2}},
      {"terrain 9 materials clamp to 4",
       95,
       [](Cached& c) { c.Int("g_iQTMaterialCount", 9); },
       {kTag_Mt3}},
      {"terrain auto-project 1",
       95,
       [](Cached& c) { c.Int("g_iQTAutoProjectMaterialCount", 1); },
       {kTag_Au1}},
      {"terrain auto-project 2",
       95,
       [](Cached& c) { c.Int("g_iQTAutoProjectMaterialCount", 2); },
       {kTag_Au2}},
      {"terrain environment",
       95,
       [](Cached& c) { c.Float("g_vEnvironmentMapColor", 0, 1.f); },
       {kTag_Env}},
      {"terrain normal scale",
       95,
       [](Cached& c) { c.Float("g_vQTNormalScale", 3, 1.f); },
       {kTag_Nm1}},
      {"terrain shadows", 95, [](Cached& c) { c.Bool("g_bShadowRec"); }, {kTag_Shr}},
      {"static terrain fade", 96, [](Cached& c) { c.Bool("g_bFade"); }, {kTag_Fad}},
      {"static terrain mesh fade", 97, [](Cached& c) { c.Bool("g_bFade"); }, {kTag_Fad}},
      {"sky lerp", 104, [](Cached& c) { c.Bool("g_bLerpSkies"); }, {kTag_Lrp}},
  };
  // Expected and actual masks both come from this one table, so the rows test the selection rules
  // and not the closing of the sets, which EdgeCases covers.
  Table t(UberShader::kClose_NoPerformanceBranches);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Cached c;
    // Set before the row's own values, so a row can still overwrite the transparency.
    opaque(c);
    r.set(c);
    const uint64_t want = t.Applied(r.id, r.applied);
    const uint64_t got = UberShaderTagMask(r.id, t[r.id], c.bytes, kDefaults);
    EXPECT_EQ(want, got) << "want " << TagNames(want) << ", got " << TagNames(got);
  }
  // A built-in shader that is no uber shader selects nothing.
  Cached c;
  c.Bool("g_bSkinning");
  // For shader 0 the skinning flag would select _Skn. The branches passed are those of shader 0,
  // but the id chooses the rules, and id 5 has none.
  EXPECT_EQ(0u, UberShaderTagMask(5, t[0], c.bytes, kDefaults));
}

// --- enumeration

TEST_F(UberShaderTest, EnumerationNamesEveryValidMaskAndFindsCompiledPasses) {
  Table t(UberShader::kClose_NoPerformanceBranches);
  EffectNameTable names;
  // The name table maps a compiled pass to its number. The entry under the shader's plain name is
  // its base pass, and without one its variants are not enumerated at all.
  names[&g_builtInShaders[39]] = 1;
  // Variant names are the shader name followed by its tags in order, so the entry for both tags is
  // found only when spelled _Skn_Trn.
  names[InternShaderName("RenderDebugMesh_Skn", false)] = 2;
  names[InternShaderName("RenderDebugMesh_Skn_Trn", false)] = 3;
  // Two independent branches give 2 x 2 combinations, less the empty mask, which is never valid:
  // three entries.
  EnumerateBuiltInVariants(t.shaders, &names);
  const UberShader& debug = t[39];
  EXPECT_EQ(3u, debug.variants.Count());  // _Skn, _Trn, _Skn_Trn
  // Keeps two results apart: -1 means the mask was not enumerated, and 0 means it was but has no
  // compiled pass, as for _Trn alone below.
  auto entry = [&](uint64_t mask) {
    const uint32_t* e = UberShader::FindVariant(debug.variants, mask);
    return e ? int(*e) : -1;
  };
  EXPECT_EQ(2, entry(Mask({kTag_Skn})));
  EXPECT_EQ(0, entry(Mask({kTag_Trn})));
  EXPECT_EQ(3, entry(Mask({kTag_Skn, kTag_Trn})));
  // Without a base pass, nothing is enumerated.
  EXPECT_EQ(0u, t[0].variants.Count());
  EXPECT_EQ(0u, t[14].variants.Count());

  // A bare table and not a Table, because its destruction is itself under test. It is built
  // without closing the sets, and only the variants are copied into it.
  UberShaderTable copy = {};
  BuildBuiltInUberShaders(copy);
  CopyBuiltInVariants(copy, t.shaders);
  EXPECT_EQ(3u, copy[39]->variants.Count());
  ClearBuiltInVariants(copy);
  EXPECT_EQ(0u, copy[39]->variants.Count());
  // Destroying also nulls the slots, so nothing in the array is left pointing at freed shaders.
  DestroyBuiltInUberShaders(copy);
  for (UberShader* u : copy) EXPECT_EQ(nullptr, u);
}

TEST_F(BuiltInUberShadersTest, EnumeratedRenderMeshMasksAreExactlyTheValidOnes) {
  // Run for both ways of closing, since the set of valid masks depends on it.
  for (uint32_t flags : {0u, UberShader::kClose_NoPerformanceBranches}) {
    Table t(flags);
    EffectNameTable names;
    names[&g_builtInShaders[0]] = 1;
    EnumerateBuiltInVariants(t.shaders, &names);
    const UberShader& mesh = t[0];
    // Without this, an empty variant table would let the loop below pass without checking a single
    // mask.
    ASSERT_GT(mesh.variants.Count(), 0u);
    // Walks the hash table's buckets directly. Free buckets hold no meaningful key, so those
    // without the kOccupied bit in their link are skipped.
    for (uint32_t i = 0; i < mesh.variants.BucketCount(); ++i) {
      const auto& e = mesh.variants.EntryAt(i);
      if (!(e.link & UberVariantTable::kOccupied)) continue;
      EXPECT_TRUE(mesh.IsValidMask(e.key)) << TagNames(e.key);
    }
    // Every selection on a single rule lands on an enumerated mask.
    for (uint32_t tag : {kTag_Env, kTag_Nm1, kTag_Skn, kTag_Trn, kTag_Dep, kTag_Blm}) {
      // The closed mask of a single tag must have been enumerated, or a draw that needs only that
      // feature would find no variant.
      const uint64_t m = t.Applied(0, {tag});
      EXPECT_NE(nullptr, UberShader::FindVariant(mesh.variants, m)) << TagNames(m);
    }
  }
}

// --- the built-in table

TEST_F(BuiltInUberShadersTest, TwentyThreeShadersAndTheirBranches) {
  Table t(0);
  // The starting id of 999 matches no expected slot, so a table without any branches fails the
  // mostId check instead of passing as slot 0.
  uint32_t count = 0, most = 0, mostId = 999;
  for (uint32_t id = 0; id < kBuiltInShaderCount; ++id) {
    if (!t.shaders[id]) continue;
    ++count;
    // The slot index and the shader's own id must agree, because other code here goes from one to
    // the other, such as the text test filing a shader under shader->id.
    EXPECT_EQ(id, t[id].shader->id);
    // The strict comparison keeps the lowest id on a tie.
    if (t[id].branchCount > most) most = t[id].branchCount, mostId = id;
  }
  EXPECT_EQ(23u, count);
  EXPECT_EQ(24u, most);
  EXPECT_EQ(0u, mostId);
  // The same two tags behave differently in the two particle shaders: in 92 each branch names its
  // own pixel shader, in 93 the branch leaves it empty and the default pixel shader applies.
  for (uint32_t tag : {kTag_Sft, kTag_Uvd}) {
    EXPECT_EQ(std::string("ParticleAdvancedVposPS"), t[92].BranchOfTag(tag)->pixelShader.CStr());
    EXPECT_TRUE(t[93].BranchOfTag(tag)->pixelShader.IsEmpty());
  }
  EXPECT_EQ(std::string("ParticleNormalAdvancedPS"), t[93].defaultPixelShader.CStr());
  const UberShaderBranch* bin = t[0].BranchOfTag(kTag_Bin);
  // Alpha testing in _Bin needs its own pixel shader work only in combination with _Dep, which is
  // why that is the sole bit in its requirements.
  EXPECT_EQ(TagMaskOf(kTag_Dep), bin->psRequirements);
  EXPECT_EQ(std::string("AlphaTestEnable = true"), bin->modifier.CStr());
  EXPECT_EQ(std::string("Cullmode = None"), t[41].defaultModifiers.CStr());
  EXPECT_EQ(std::string("kVERTTYPE_Skin_Compact"), t[7].BranchOfTag(kTag_Skn)->vertexFormat.CStr());
  EXPECT_TRUE(t[104].defaultVertexFormat.IsEmpty());
}

TEST_F(BuiltInUberShadersTest, TextFormComesBackUnchanged) {
  Table t(0);
  const String text = WriteUberShaderTable(t.shaders);
  // Each shader read back alone writes the same text.
  for (UberShader* u : t.shaders) {
    if (!u) continue;
    // Borrows the shader from t to write it alone. The table is never destroyed, as t still owns
    // what it points to.
    UberShaderTable one = {};
    one[u->shader->id] = u;
    const String alone = WriteUberShaderTable(one);
    String error;
    // The reader returns a new shader that belongs to the caller, hence the delete at the end of
    // the loop.
    UberShader* back = ReadUberShaderText(alone.CStr(), alone.Length(), &error);
    ASSERT_NE(nullptr, back) << error.CStr() << "\n" << alone.CStr();
    UberShaderTable again = {};
    again[back->shader->id] = back;
    // Comparing text with text covers all that the writer puts out, without a field-by-field
    // comparison of the two shaders.
    EXPECT_EQ(std::string(alone.CStr()), WriteUberShaderTable(again).CStr());
    // The masks carried by the text match the built ones.
    for (uint32_t b = 0; b < u->branchCount; ++b) {
      // Branches are compared by index, so reading has to keep their order. The built masks were
      // closed with flags 0, and the ones read back must be equally complete.
      EXPECT_EQ(u->branches[b].activations, back->branches[b].activations);
      EXPECT_EQ(u->branches[b].psRequirements, back->branches[b].psRequirements);
    }
    delete back;
  }
  EXPECT_NE(nullptr, strstr(text.CStr(), "_Nm1")) << text.CStr();
}

TEST_F(UberShaderTest, BadTextIsRefusedNamingTheValue) {
  std::string many;
  // Builds 26 comma-separated branches, with no comma before the first. They all carry the same
  // tag, yet the error has to name the count, 26.
  for (int i = 0; i < 26; ++i) many += std::string(i ? "," : "") + "{Branch=\"_Nm1\"}";
  struct Case {
    std::string text;
    // The piece of the input, or the count, that the error text must contain. The rest of the
    // wording is left open.
    const char* named;
  };
  const std::vector<Case> cases = {
      {"UberShader{Shader=\"RenderMesh\" Branches=[{Branch=\"_Zzz\"}]}", "_Zzz"},
      {"UberShader{Shader=\"RenderMesh\" Branches=[{Branch=\"_Nm1\" "
       "PixelShaderRequirements=[\"_Qqq\"]}]}",
       "_Qqq"},
      {"UberShader{Shader=\"RenderNothing\"}", "RenderNothing"},
      {"UberShader{Shader=\"RenderMesh\" Branches=[" + many + "]}", "26"},
      {"UberShader{Shader=\"RenderMesh\" Branches=[{Branch=\"_Nm1\"},{Branch=\"_Nm1\"}]}", "_Nm1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    String error;
    // The length is passed without the terminating zero. A refusal returns null, so there is no
    // shader to delete.
    EXPECT_EQ(nullptr, ReadUberShaderText(c.text.c_str(), uint32_t(c.text.size()), &error));
    EXPECT_NE(nullptr, strstr(error.CStr(), c.named)) << error.CStr();
  }
}

}  // namespace
}  // namespace uber_shader_test
