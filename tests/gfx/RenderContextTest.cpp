// The render context on the recording device: parameter setters, the render-state
// flush, shader commit and sampler binding, blend and stencil presets and targets,
// read from the device's trace.
#include "gfx/RenderContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/math/Vec.h"
#include "gfx/EffectWriter.h"
#include "gfx/Texture.h"
#include "platform/gpu/RecordingDevice.h"
#include "platform/gpu/ShaderPayload.h"
#include "gfx/TestEffects.h"
#include "support/LogCapture.h"

// A namespace of the file's own, so pgpu's names stay out of the files compiled
// with it in one unit.
namespace render_context_test {

using namespace pgpu;

namespace {
using test_effects::TestEffects;

// The result is dereferenced at once, so the name must be one the shader parameter table knows.
const ShaderParameterDescriptor& P(const char* name) { return *FindShaderParameter(name); }

// Slots hold their values as 32-bit words. This reinterprets the bits and does not convert:
// 0x3F800000 gives 1.0.
float AsFloat(uint32_t w) {
  float f;
  memcpy(&f, &w, 4);
  return f;
}

// Adds "RenderDebugOverwrite": g_fWorldTime in vertex register 2 (inside the matrix at 0-3)
// and in pixel register 0 (where the other pixel shaders read g_vDebugColor), and twice
// in vertex register 6 and 7.
EffectDescription WithOverwritingPass(EffectDescription d) {
  // Starting from copies of the first shaders keeps every field that is not replaced here. The
  // description is taken by value, so the caller's own stays as it was.
  EffectDescription::Shader vs = d.vertexShaders[0];
  vs.payload = MakeShaderPayload(kStage_Vertex, 330, "void main() {  }");
  // Each pair is a parameter and the register it is bound to. Listing the same parameter three
  // times is what lets the commit test check that one value reaches several registers.
  vs.constants = {{7, 2}, {7, 6}, {7, 7}};
  EffectDescription::Shader ps = d.pixelShaders[0];
  ps.payload = MakeShaderPayload(kStage_Pixel, 330, "void main() {  }");
  ps.constants = {{7, 0}};
  ps.samplers.clear();
  d.vertexShaders.push_back(vs);
  d.pixelShaders.push_back(ps);
  EffectDescription::Pass pass = d.passes[0];
  pass.name = "RenderDebugOverwrite";
  // The indices are those of the last elements, so both shaders have to be added before the pass
  // is filled in.
  pass.vertexShader = uint32_t(d.vertexShaders.size() - 1);
  pass.pixelShader = uint32_t(d.pixelShaders.size() - 1);
  d.passes.push_back(pass);
  return d;
}

// Each test drives a RenderContext over a recording device and then reads the calls out of the
// trace. The context is built on the device, registry and name table of this fixture, so they must
// outlive it.
struct RenderContextTest : ::testing::Test {
  RecordingConfig config;
  RecordingTrace trace;
  System* system = nullptr;
  Device* device = nullptr;
  EffectRegistry registry;
  EffectNameTable names;
  RenderContext* context = nullptr;

  // The order matters: the name table is reset before names are interned, the effects are loaded
  // on a live device, and the name table for passes is built from the loaded registry before the
  // context receives it.
  void SetUp() override {
    ShaderNameTable::Init();
    system = CreateRecordingSystem(&config, &trace);
    PresentParameters params{};
    params.backBufferWidth = 64;
    params.backBufferHeight = 64;
    params.windowed = 1;
    ASSERT_EQ(kOk, system->CreateDevice(0, kDevType_Hal, nullptr, kCreate_HardwareVertexProcessing,
                                        &params, &device));
    const std::string file = WriteEffectFile(WithOverwritingPass(TestEffects()));
    ASSERT_TRUE(registry.LoadFile("Debug.fxo", file.data(), file.size(), device));
    BuildEffectNameTable(&names, registry);
    context = new RenderContext(nullptr, device, &registry, &names);
    // Calls made while creating the device, effects and context are dropped, so a test's trace
    // holds only what the test caused.
    trace.Clear();
  }
  // Everything is released in the reverse order of its creation: the context, then the effects
  // made on the device, then the device, then the system. The device can still be null if its
  // creation failed in SetUp.
  void TearDown() override {
    delete context;
    registry.Release();
    if (device) device->Release();
    system->Release();
    ShaderNameTable::Init();
  }
  void Select(const char* pass) {
    context->SetShaderName(InternShaderName(pass, false));
    context->SelectShader();
  }
  // Does the state work of one draw without issuing a draw call: the pass is chosen, shaders,
  // constants and samplers are committed, render states are flushed, and the changed marks are
  // cleared so that the next Draw sends only new differences.
  void Draw(const char* pass) {
    Select(pass);
    context->CommitShader();
    context->Flush();
    context->ClearShaderStateChanged();
  }
  std::vector<std::string> Take() {
    std::vector<std::string> lines = trace.Lines();
    trace.Clear();
    return lines;
  }
  // The constant uploads in the trace, in order.
  std::vector<std::string> Uploads() const {
    // Matches constants of every kind for both stages and leaves the trace as it is, so callers
    // clear it themselves with Take.
    std::vector<std::string> out;
    for (const std::string& line : trace.Lines())
      if (line.find("ShaderConstant") != std::string::npos) out.push_back(line);
    return out;
  }
  // The whole trace is cleared, not only the matching lines. A test that wants to check two kinds
  // of call from one draw must use trace.Matching for the first.
  std::vector<std::string> Take(const std::string& prefix) {
    std::vector<std::string> lines = trace.Matching(prefix);
    trace.Clear();
    return lines;
  }
};

// --- parameter setters

TEST_F(RenderContextTest, SetterEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(RenderContext&)> run;
  };
  const Case cases[] = {
      {"a float set to the value it holds marks nothing",
       [](RenderContext& c) {
         c.SetShaderFloat(P("g_fWorldTime"), 2.5f);
         ShaderParameterSlot& s = c.Slot(P("g_fWorldTime"));
         // The marks from the first set are cleared by hand, so a mark seen after the second call
         // can come only from that call.
         s.vertexDirty = s.pixelDirty = 0;
         c.SetShaderFloat(P("g_fWorldTime"), 2.5f);
         EXPECT_EQ(0, s.vertexDirty | s.pixelDirty);
         c.SetShaderFloat(P("g_fWorldTime"), 3.f);
         // Both stages are marked because the overwriting pass binds this parameter in its vertex
         // shader and in its pixel shader.
         EXPECT_NE(0, s.vertexDirty);
         EXPECT_NE(0, s.pixelDirty);
       }},
      {"a parameter no effect uses keeps nothing",
       [](RenderContext& c) {
         ShaderParameterSlot& s = c.Slot(P("g_vPlayerPos"));
         EXPECT_EQ(kSlotType_None, s.type);
         const float v[4] = {1, 2, 3, 4};
         c.SetShaderVec4(v, P("g_vPlayerPos"));
         c.SetShaderBool(true, P("g_vPlayerPos"));
         // With no effect binding it the slot has no storage, so setters must check the slot's
         // type before writing through values.
         EXPECT_EQ(nullptr, s.values);
         EXPECT_EQ(0, s.vertexDirty | s.pixelDirty | s.boolValue);
       }},
      {"a bool on a float slot stores 1.0 and 0.0",
       [](RenderContext& c) {
         c.SetShaderBool(true, P("g_fWorldTime"));
         EXPECT_EQ(1.f, AsFloat(c.Slot(P("g_fWorldTime")).values[0]));
         c.SetShaderBool(false, P("g_fWorldTime"));
         EXPECT_EQ(0.f, AsFloat(c.Slot(P("g_fWorldTime")).values[0]));
       }},
      {"a bool slot stores 0 or 1 and marks only changes",
       [](RenderContext& c) {
         ShaderParameterSlot& s = c.Slot(P("g_bDebug"));
         // The slot starts out false, so storing false is no change and must leave the mark clear.
         c.SetShaderBool(false, P("g_bDebug"));
         EXPECT_EQ(0, s.vertexDirty);
         c.SetShaderBool(true, P("g_bDebug"));
         EXPECT_EQ(1, s.boolValue);
         EXPECT_NE(0, s.pixelDirty);
       }},
      {"a cached float under 0.001 is cached as 0, the slot keeps it",
       [](RenderContext& c) {
         c.SetShaderFloatCached(P("g_fBlendTexelRatio"), 0.0005f);
         float cached;
         // The snapped copy is the one shader selection reads, while the slot feeds the constants.
         // 0.0005 therefore counts as zero when a variant is picked but still reaches the shader
         // unrounded.
         memcpy(&cached, c.cachedValues + 12, 4);
         EXPECT_EQ(0.f, cached);
         c.SetShaderFloatCached(P("g_fWorldTime"), 0.0005f);
         EXPECT_EQ(0.0005f, AsFloat(c.Slot(P("g_fWorldTime")).values[0]));
       }},
      {"an int slot keeps the integer; the cached value is written even without a slot",
       [](RenderContext& c) {
         // The word is compared as an integer: a slot that held the float 7.0 would read as
         // 0x40E00000 here, not 7.
         c.SetShaderInt(P("g_iQTMaterialCount"), 7);
         EXPECT_EQ(7u, c.Slot(P("g_iQTMaterialCount")).values[0]);
         int32_t cached;
         memcpy(&cached, c.cachedValues + 16, 4);
         EXPECT_EQ(7, cached);
         c.SetShaderInt(P("g_iQTAutoProjectMaterialCount"), 3);
         memcpy(&cached, c.cachedValues + 20, 4);
         EXPECT_EQ(3, cached);
         // The slot's type decides the stored form, so the same setter converts 2 to 2.0 on a
         // float slot.
         c.SetShaderInt(P("g_fWorldTime"), 2);
         EXPECT_EQ(2.f, AsFloat(c.Slot(P("g_fWorldTime")).values[0]));
       }},
      {"a bone index equal to the palette size gives the identity rows",
       [](RenderContext& c) {
         // Twelve floats are one bone, three rows of four. With a palette of one the only valid
         // index is 0, so index 1 is the first one out of range.
         float palette[12];
         for (int i = 0; i < 12; ++i) palette[i] = float(i + 10);
         const uint16_t bones[2] = {0, 1};
         c.SetSkinningMatrices(P("g_avSkinningMatrices"), palette, 1, bones, 2);
         const uint32_t* v = c.Slot(P("g_avSkinningMatrices")).values;
         EXPECT_EQ(10.f, AsFloat(v[0]));
         const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
         // The second bone's rows begin at word 12. They must be filled with the identity and not
         // read from past the end of the palette.
         for (int i = 0; i < 12; ++i) EXPECT_EQ(identity[i], AsFloat(v[12 + i])) << i;
       }},
      {"skinning marks its slot only when a word of its rows changes",
       [](RenderContext& c) {
         float palette[24];
         for (int i = 0; i < 24; ++i) palette[i] = float(i + 1);
         const uint16_t bones[2] = {0, 1}, swapped[2] = {1, 0};
         ShaderParameterSlot& s = c.Slot(P("g_avSkinningMatrices"));
         auto marked = [&](const uint16_t* b) {
           // The marks are cleared and the change counter is read before the call, so the result
           // says whether this call alone marked both stages and moved the counter.
           s.vertexDirty = s.pixelDirty = 0;
           const uint32_t before = *s.changes;
           c.SetSkinningMatrices(P("g_avSkinningMatrices"), palette, 2, b, 2);
           return s.vertexDirty != 0 && s.pixelDirty != 0 && *s.changes != before;
         };
         EXPECT_TRUE(marked(bones));
         EXPECT_FALSE(marked(bones));
         EXPECT_TRUE(marked(swapped));
         // With the bones swapped, the slot's first twelve words come from palette[12] to
         // palette[23], so this element ends up in values[11]. Changing just the last word of a
         // bone shows that the comparison covers its whole length.
         palette[23] = -24.f;  // the last word of the first row now
         EXPECT_TRUE(marked(swapped));
         EXPECT_FALSE(marked(swapped));
         EXPECT_EQ(-24.f, AsFloat(s.values[11]));
       }},
      {"skinning writes no more bones than the slot's rows hold, and says so once",
       [](RenderContext& c) {
         LogCapture log;
         // Four bones need 12 rows, but the slot holds 6, which is two bones or 24 words. Words 0
         // to 23 may be written, and word 24 belongs to the next slot.
         std::vector<float> palette(12 * 4, 5.f);
         const uint16_t bones[4] = {0, 1, 2, 3};
         uint32_t* v = c.Slot(P("g_avSkinningMatrices")).values;
         const uint32_t after = v[24];  // the next slot's first word, past 6 rows
         c.SetSkinningMatrices(P("g_avSkinningMatrices"), palette.data(), 4, bones, 4);
         c.SetSkinningMatrices(P("g_avSkinningMatrices"), palette.data(), 4, bones, 4);
         EXPECT_EQ(after, v[24]);
         EXPECT_EQ(5.f, AsFloat(v[23]));
         // Both calls ask for too many bones, yet only one message is allowed; a warning on every
         // draw would flood the log.
         EXPECT_EQ(1u, log.Count());
       }},
      {"a matrix on a slot the file gives more rows takes four and keeps the rest",
       [](RenderContext& c) {
         uint32_t* v = c.Slot(P("g_avSkinningMatrices")).values;
         // A matrix is four rows, words 0 to 15. The marker in word 16 shows that a slot with six
         // rows is not filled to its end.
         v[16] = 77;
         float m[16];
         for (int i = 0; i < 16; ++i) m[i] = float(i);
         c.SetShaderMatrix(P("g_avSkinningMatrices"), m);
         EXPECT_EQ(15.f, AsFloat(v[15]));
         EXPECT_EQ(77u, v[16]);
       }},
      {"a texture marks a sampler slot only when it changes",
       [](RenderContext& c) {
         ::Texture t(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
         t.internal = new TextureInternal(nullptr);
         ShaderParameterSlot& s = c.Slot(P("g_samAlbedo"));
         c.SetShaderTexture(&t, P("g_samAlbedo"));
         EXPECT_EQ(t.internal, s.texture);
         EXPECT_EQ(1, s.pixelDirty);
         s.pixelDirty = s.vertexDirty = 0;
         c.SetShaderTexture(&t, P("g_samAlbedo"));
         EXPECT_EQ(0, s.pixelDirty);
         // The slot keeps a plain pointer to the texture's internals, and the texture dies when
         // this case returns. Clearing the slot first means the context is not left with a
         // dangling pointer.
         c.SetShaderTexture(nullptr, P("g_samAlbedo"));
         EXPECT_EQ(nullptr, s.texture);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once, so each case first tears that state down and
    // builds its own. The calls stay paired, because the last SetUp is matched by the framework's
    // own TearDown.
    TearDown();
    SetUp();
    c.run(*context);
  }
}

TEST(SnapToZero, ComponentsUnderAThousandthBecomeZero) {
  vec4 out;
  // The magnitude is compared, so -0.0009 becomes zero and -2 stays. The limit itself, 0.001, is
  // kept.
  vec4::SnapToZero({0.0005f, -0.0009f, 0.001f, -2.f}, out);
  EXPECT_EQ((vec4{0, 0, 0.001f, -2.f}), out);
  vec3 out3;
  vec3::SnapToZero({-0.0001f, 1.f, 0.f}, out3);
  EXPECT_EQ(0.f, out3.x);
  EXPECT_EQ(1.f, out3.y);
}

// --- render-state flush

TEST_F(RenderContextTest, FlushSendsOnlyWhatDiffers) {
  context->Flush();
  EXPECT_TRUE(Take().empty()) << "no block before a selection";

  Select("RenderDebugTris");
  context->Flush();
  const std::vector<std::string> first = Take("SetRenderState");
  // After a reset nothing is known about the device, so every state is sent, even those that match
  // its defaults.
  EXPECT_EQ(26u, first.size()) << "every device state after a frame reset";
  EXPECT_EQ("SetRenderState(57, 0)", first[0]) << "stencil reference first";
  EXPECT_EQ("SetRenderState(22, 3)", first[1]);
  EXPECT_EQ("SetRenderState(15, 0)", first[2]);

  Select("RenderDebugTris");
  context->Flush();
  EXPECT_TRUE(Take("SetRenderState").empty()) << "an equal block sends nothing";

  Select("RenderDebugLines");
  context->Flush();
  // A changed value sends all the states that share its dirty bit, so a line here does not prove
  // that its own value differs between the two passes.
  EXPECT_EQ((std::vector<std::string>{"SetRenderState(55, 3)", "SetRenderState(53, 1)",
                                      "SetRenderState(54, 1)"}),
            Take("SetRenderState"));

  context->SetShaderName(InternShaderName("NoSuchPass", false));
  context->SelectShader();
  // An unknown name selects 0, which stands for no shader, and falls back to the default block, so
  // the render states of the previous pass do not stay in force.
  EXPECT_EQ(0u, context->selectedShader);
  EXPECT_EQ(kDefaultRenderStates, context->cache->currentBlock);
}

TEST_F(RenderContextTest, EachChangedValueSendsTheStatesOfItsBit) {
  Select("RenderDebugTris");
  context->Flush();
  Take();
  uint32_t* pending = context->cache->pending;
  for (uint32_t i = 0; i < kRenderStateBlockSize; ++i) {
    SCOPED_TRACE(i);
    // Flipping one bit guarantees a value different from the one last sent, and the same flip
    // further down restores it. The second flush and Take bring the device and the trace back to
    // the starting point for the next index.
    pending[i] ^= 0x10;
    context->Flush();
    // Entries whose dirty bit is zero have no device state, so for them the expected list stays
    // empty and the flush must send nothing.
    std::vector<std::string> expected;  // values that share the bit go in block order
    for (uint32_t k = 0; k < kRenderStateBlockSize; ++k)
      if (kRenderStateDirtyBit[i] && kRenderStateDirtyBit[k] == kRenderStateDirtyBit[i])
        expected.push_back("SetRenderState(" + std::to_string(kRenderStateOfIndex[k]) + ", " +
                           std::to_string(pending[k]) + ")");
    EXPECT_EQ(expected, Take("SetRenderState"));
    pending[i] ^= 0x10;
    context->Flush();
    Take();
  }
}

TEST_F(RenderContextTest, BlendPresets) {
  struct Case {
    uint32_t mode;
    uint32_t src, op, dest, blend, value21, alphaTest, zWrite;
  };
  // This marker is written into the source, operation and destination entries before each call.
  // Reading it back proves that the preset left them alone, as binary alpha must.
  const uint32_t u = 0xDEAD;  // unchanged from the default block
  const Case cases[] = {
      {kBLEND_Opaque, kBlend_One, kBlendOp_Add, kBlend_Zero, 0, 0, 0, 1},
      {kBLEND_BinaryAlpha, u, u, u, 0, 0, 1, 1},
      {kBLEND_Alpha, kBlend_SrcAlpha, kBlendOp_Add, kBlend_InvSrcAlpha, 1, 1, 0, 0},
      {kBLEND_Additive, kBlend_SrcAlpha, kBlendOp_Add, kBlend_One, 1, 1, 0, 0},
      {kBLEND_Multiply, kBlend_Zero, kBlendOp_Add, kBlend_SrcColor, 1, 1, 0, 0},
      {kBLEND_Subtractive, kBlend_SrcAlpha, kBlendOp_RevSubtract, kBlend_One, 1, 1, 0, 0},
      {kBLEND_PremultipliedAlpha, kBlend_One, kBlendOp_Add, kBlend_InvSrcAlpha, 1, 1, 0, 0},
      {kBLEND_Min, kBlend_One, kBlendOp_Min, kBlend_One, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Selecting the pass again reloads its block into pending, so a preset never starts from the
    // values left by the one before it.
    Select("RenderDebugTris");
    uint32_t* p = context->cache->pending;
    for (uint32_t i : {kRSI_SrcBlend, kRSI_BlendOp, kRSI_DestBlend}) p[i] = u;
    context->SetBlendMode(c.mode);
    EXPECT_EQ(c.src, p[kRSI_SrcBlend]);
    EXPECT_EQ(c.op, p[kRSI_BlendOp]);
    EXPECT_EQ(c.dest, p[kRSI_DestBlend]);
    EXPECT_EQ(c.blend, p[kRSI_AlphaBlendEnable]);
    // This entry is not simply a copy of blend enable: the Min preset enables blending but leaves
    // it 0.
    EXPECT_EQ(c.value21, p[kRSI_Blended]);
    EXPECT_EQ(c.alphaTest, p[kRSI_AlphaTestEnable]);
    EXPECT_EQ(c.zWrite, p[kRSI_ZWriteEnable]);
    if (c.mode == kBLEND_BinaryAlpha) {
      // Binary alpha does not blend; it tests for alpha greater than 0, so fully transparent
      // pixels are dropped and the rest are written with depth.
      EXPECT_EQ(kCmp_Greater, p[kRSI_AlphaFunc]);
      EXPECT_EQ(0u, p[kRSI_AlphaRef]);
    }
  }
  Select("RenderDebugTris");
  // Both the default mode and an unknown one must leave the pass's own block unchanged. The 140
  // bytes compared are 35 words of 4 bytes.
  context->SetBlendMode(kBLEND_Default);
  context->SetBlendMode(42);
  EXPECT_EQ(0, memcmp(context->cache->pending, kDefaultRenderStates, 140));
}

TEST_F(RenderContextTest, StencilPresets) {
  ::Texture depth(0, 64, 64, kTEXFMT_D24S8, 1, kTEXTYPE_Bitmap, false);
  // The first four fields are the input and the rest the expected block entries. Reference and
  // write mask are cut to 8 bits: in mode 1 the reference 0x1FF becomes 0xFF and the mask 0x3F0
  // becomes 0xF0. Mode 2 uses its mask for reading and sets the write mask to 0, so it tests
  // without changing the stencil.
  struct Case {
    bool depth;
    uint32_t mode, reference, mask;
    uint32_t enable, ref, read, write, func, pass;
  };
  const Case cases[] = {
      {true, 0, 5, 5, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, kCmp_Always, kStencilOp_Keep},
      {true, 1, 0x1FF, 0x3F0, 1, 0xFF, 0xFFFFFFFF, 0xF0, kCmp_Always, kStencilOp_Replace},
      {true, 2, 0x102, 0x1F, 1, 2, 0x1F, 0, kCmp_Equal, kStencilOp_Keep},
      {false, 1, 3, 3, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, kCmp_Always, kStencilOp_Keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without a depth target there is no stencil to use, so mode 1 must give the same disabled
    // state as mode 0.
    context->depthTarget = c.depth ? &depth : nullptr;
    Select("RenderDebugTris");
    context->SetStencilMode(c.mode, c.reference, c.mask);
    const uint32_t* p = context->cache->pending;
    EXPECT_EQ(c.enable, p[kRSI_StencilEnable]);
    EXPECT_EQ(c.ref, p[kRSI_StencilRef]);
    EXPECT_EQ(c.read, p[kRSI_StencilMask]);
    EXPECT_EQ(c.write, p[kRSI_StencilWriteMask]);
    EXPECT_EQ(c.func, p[kRSI_StencilFunc]);
    EXPECT_EQ(c.pass, p[kRSI_StencilPass]);
    EXPECT_EQ(kStencilOp_Keep, p[kRSI_StencilFail]);
    EXPECT_EQ(kStencilOp_Keep, p[kRSI_StencilZFail]);
  }
  context->depthTarget = &depth;
  Select("RenderDebugTris");
  // Mode 7 is not a known preset and must change nothing, even with a depth target present.
  context->SetStencilMode(7, 1, 1);
  EXPECT_EQ(0, memcmp(context->cache->pending, kDefaultRenderStates, 140));
  // The depth texture is local to this test, while the context lives until TearDown, so the
  // pointer is taken back before the texture goes away.
  context->depthTarget = nullptr;
}

TEST_F(RenderContextTest, RenderTargets) {
  ::Texture color(0, 32, 16, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
  ::Texture reversed(0, 32, 16, kTEXFMT_D24FS8, 1, kTEXTYPE_Bitmap, false);
  context->SetRenderTargets(&color, nullptr, nullptr, nullptr, &reversed, false);
  // Only color targets are counted; the depth target is not one of them.
  EXPECT_EQ(1u, context->targetCount);
  std::vector<std::string> viewport = Take("SetViewport");
  ASSERT_EQ(1u, viewport.size());
  // The last two viewport arguments are the depth range. For this floating-point depth format it
  // runs from 1 to 0, the reverse of the usual direction.
  EXPECT_NE(std::string::npos, viewport[0].find("1, 0)")) << viewport[0];
  const uint32_t* size = context->Slot(P("g_vScreenSize")).values;
  EXPECT_EQ(nullptr, size) << "no effect uses the screen size here";

  context->SetRenderTargets(&color, nullptr, nullptr, nullptr, &reversed, false);
  EXPECT_TRUE(Take().empty()) << "the same targets change nothing";
  // The last argument skips the comparison with the current targets, so the viewport is set again
  // although nothing has changed.
  context->SetRenderTargets(&color, nullptr, nullptr, nullptr, &reversed, true);
  EXPECT_EQ(1u, Take("SetViewport").size()) << "unless forced";
}

// --- shader commit

TEST_F(RenderContextTest, CommitEdgeCases) {
  RecordingTrace& t = trace;
  Draw("RenderDebugTris");
  EXPECT_EQ(1u, t.Matching("SetVertexShader(").size());
  EXPECT_EQ(1u, t.Matching("SetPixelShaderConstantF(0, 1)").size());
  Take();

  // Another pixel shader reading g_vDebugColor from the same register uploads it again.
  Draw("RenderDebugTrisTransparent");
  EXPECT_EQ(1u, t.Matching("SetPixelShader(").size());
  // Both passes share a vertex shader, so neither it nor its constants are sent again. Only the
  // pixel side has changed.
  EXPECT_EQ(0u, t.Matching("SetVertexShader(").size());
  EXPECT_EQ(1u, t.Matching("SetPixelShaderConstantF(0, 1)").size());
  EXPECT_EQ(0u, t.Matching("SetVertexShaderConstantF").size());
  Take();

  // The same pixel shader with another vertex shader: pixel constants stay.
  Draw("RenderDebugTris");
  // Going back to the first pass and dropping its trace fixes the starting state, so the next draw
  // shows the step from this pass to the lines pass alone.
  Take();
  Draw("RenderDebugLines");
  EXPECT_EQ(0u, t.Matching("SetPixelShaderConstantF").size());
  EXPECT_EQ(0u, t.Matching("SetPixelShader(").size());
  EXPECT_EQ(1u, t.Matching("SetVertexShaderConstantF(4, 1)").size());
  Take();

  // A changed value goes up alone, to every stage that reads it.
  Draw("RenderDebugTris");
  Take();
  const float red[4] = {1, 0, 0, 1};
  context->SetShaderVec4(red, P("g_vDebugColor"));
  Draw("RenderDebugTris");
  EXPECT_EQ(
      (std::vector<std::string>{"SetVertexShaderConstantF(4, 1)", "SetPixelShaderConstantF(0, 1)"}),
      Uploads());
  Take();

  // A shader that writes over those registers, then the first again: a new shader
  // takes every value it binds afresh.
  const std::vector<std::string> overwriteUploads{
      "SetVertexShaderConstantF(2, 1)", "SetVertexShaderConstantF(6, 1)",
      "SetVertexShaderConstantF(7, 1)", "SetPixelShaderConstantF(0, 1)"};
  Draw("RenderDebugOverwrite");
  EXPECT_EQ(overwriteUploads, Uploads());
  Take();
  // None of these parameters changed value since they were last sent, but the registers no longer
  // hold them. Relying on the dirty marks alone would leave the world time in the middle of the
  // matrix.
  Draw("RenderDebugTris");
  EXPECT_EQ(
      (std::vector<std::string>{"SetVertexShaderConstantF(0, 4)", "SetVertexShaderConstantF(4, 1)",
                                "SetVertexShaderConstantB(0, 1)", "SetVertexShaderConstantI(0, 1)",
                                "SetVertexShaderConstantF(8, 6)", "SetPixelShaderConstantF(0, 1)"}),
      Uploads());
  Take();

  // A value bound to two registers goes up to both whenever it changes.
  context->SetShaderFloat(P("g_fWorldTime"), 2.f);
  Draw("RenderDebugOverwrite");
  EXPECT_EQ(3u, t.Matching("SetVertexShaderConstantF(").size());
  Take();
  context->SetShaderFloat(P("g_fWorldTime"), 3.f);
  // The shader is the same as in the previous draw, so this time the uploads come from the changed
  // value alone. One value gives three vertex uploads and one pixel upload.
  Draw("RenderDebugOverwrite");
  EXPECT_EQ(overwriteUploads, Uploads());
  Take();

  // After an invalidation every parameter of the next shader goes up once.
  context->InvalidateShaderState();
  Draw("RenderDebugTris");
  for (const char* line : {"SetVertexShaderConstantF(0, 4)", "SetVertexShaderConstantF(4, 1)",
                           "SetVertexShaderConstantB(0, 1)", "SetVertexShaderConstantI(0, 1)",
                           "SetVertexShaderConstantF(8, 6)", "SetPixelShaderConstantF(0, 1)"})
    EXPECT_EQ(1u, t.Matching(line).size()) << line;
  Take();
  Draw("RenderDebugTris");
  // The prefix covers shaders, constants, textures, sampler states and render states alike, so a
  // repeated draw with nothing changed must send no state at all.
  EXPECT_TRUE(t.Matching("Set").empty());
}

TEST_F(RenderContextTest, SamplerStagesAndSrgb) {
  ::Texture* textures[2];
  for (int i = 0; i < 2; ++i) {
    pgpu::Texture* object = nullptr;
    ASSERT_EQ(kOk, device->CreateTexture(4, 4, 1, 0, kFmt_A8R8G8B8, kPool_Managed, &object));
    textures[i] = new ::Texture(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
    textures[i]->WrapD3DTexture(object, kTEXTYPE_Bitmap, i == 0 ? uint32_t(kTEXFLAG_SRGB) : 0u);
    // Texture 0 is sRGB and texture 1 is linear. They are otherwise alike, so a sampler state sent
    // on a swap can come only from this flag.
    textures[i]->internal->srgb = i == 0;
    // Gives up the reference that CreateTexture handed out; from here on the object lives by the
    // reference the wrapper holds.
    object->Release();
  }
  ::Texture* srgb = textures[0];
  ::Texture* linear = textures[1];
  Take();
  auto srgbLines = [&] { return Take("SetSamplerState(3, 11"); };

  context->SetShaderTexture(srgb, P("g_samAlbedo"));
  Draw("RenderDebugTris");
  EXPECT_EQ(std::vector<std::string>{"SetSamplerState(3, 11, 1)"}, srgbLines());
  context->SetShaderTexture(linear, P("g_samAlbedo"));
  // The sRGB state belongs to the stage and not to the texture, so it has to be turned off again
  // when a linear texture follows. Otherwise the device would go on converting its samples.
  Draw("RenderDebugTris");
  EXPECT_EQ(std::vector<std::string>{"SetSamplerState(3, 11, 0)"}, srgbLines());
  context->SetShaderTexture(srgb, P("g_samAlbedo"));
  Draw("RenderDebugTris");
  EXPECT_EQ(std::vector<std::string>{"SetSamplerState(3, 11, 1)"}, srgbLines());

  // Stage 3 is not used by the next shader: unbound once, then left alone.
  Draw("RenderDebugTrisTransparent");
  EXPECT_EQ(std::vector<std::string>{"SetTexture(3, null)"}, Take("SetTexture"));
  Draw("RenderDebugTrisTransparent");
  EXPECT_TRUE(Take("SetTexture").empty());

  // Releasing a texture takes it out of the slot and the stage.
  Draw("RenderDebugTris");
  Take();
  // No draw follows before the check: the stage must be cleared at once, because the texture may
  // be destroyed right after this call.
  context->UnbindTexture(srgb);
  EXPECT_EQ(std::vector<std::string>{"SetTexture(3, null)"}, Take("SetTexture"));
  EXPECT_EQ(nullptr, context->Slot(P("g_samAlbedo")).texture);
  // With a texture again, the same shader binds it once.
  context->SetShaderTexture(linear, P("g_samAlbedo"));
  Draw("RenderDebugTris");
  // The prefix ends in "tex", so it matches a real texture being bound and not a line that sets
  // null.
  EXPECT_EQ(1u, Take("SetTexture(3, tex").size());
  Draw("RenderDebugTris");
  EXPECT_TRUE(Take("SetTexture").empty());
  for (::Texture* tex : textures) delete tex;
}

// A built-in uber shader picks its pass from the cached values, falls back to the
// plain name without a variant, and a later context copies the first one's variants.
TEST_F(RenderContextTest, UberShaderSelectionAndCopiedVariants) {
  // A copy is extended, so the fixture's own table keeps just the real passes. It is declared
  // before both contexts and so outlives them.
  EffectNameTable uberNames = names;
  const uint32_t plain = names.at(InternShaderName("RenderDebugTris", false));
  const uint32_t variant = names.at(InternShaderName("RenderDebugTrisTransparent", false));
  // Existing debug passes stand in for the uber shader: one handle serves as the plain pass and
  // another as its variant, so the two results can be told apart without loading real uber
  // shaders.
  uberNames[&g_builtInShaders[0]] = plain;
  // Closed with flags 0: every performance branch comes with the normal map.
  uberNames[InternShaderName("RenderMesh_Det_La1_La2_Lat_Nm1_Nm2_Shr_Spc", false)] = variant;
  RenderContext first(nullptr, device, &registry, &uberNames);
  // This context gets no name table, only the first context to copy from. It can therefore find
  // copied variants but cannot look up a plain name.
  RenderContext later(nullptr, device, &registry, nullptr, &first);
  ASSERT_NE(nullptr, first.builtInShaders[0]);
  EXPECT_GT(first.builtInShaders[0]->variants.Count(), 0u);
  EXPECT_EQ(first.builtInShaders[0]->variants.Count(), later.builtInShaders[0]->variants.Count());
  for (RenderContext* c : {&first, &later}) {
    const float opaque[4] = {1, 0, 0.5f, 0};
    c->SetShaderVec4Cached(opaque, P("g_vTransparencyFloats"));
    c->SetShaderName(&g_builtInShaders[0]);
    c->SelectShader();
    // No variant matches these cached values, so the plain name is looked up. The first context
    // finds it, while the later one has no table and ends with 0.
    EXPECT_EQ(c == &first ? plain : 0u, c->selectedShader);
    const float normal[4] = {1, 0, 0, 0};
    c->SetShaderVec4Cached(normal, P("g_vMapScaleFloats"));
    // The shader name is not set again: a change in the cached values alone must be enough to make
    // the selection run anew.
    c->SelectShader();
    EXPECT_EQ(variant, c->selectedShader);
    // Below 0.001 is kept as zero: no normal map.
    const float tiny[4] = {0.0005f, 0, 0, 0};
    c->SetShaderVec4Cached(tiny, P("g_vMapScaleFloats"));
    c->SelectShader();
    EXPECT_EQ(c == &first ? plain : 0u, c->selectedShader);
  }
}

}  // namespace

}  // namespace render_context_test

namespace render_context_test {
namespace {

TEST_F(RenderContextTest, ASelectionIsMadeAgainWhenTheEffectsChange) {
  // No file has the pass yet: nothing is found, and asking again reuses that answer.
  for (int i = 0; i < 2; ++i) {
    // The second pass through the loop asks for the same missing name, so the failed lookup is
    // already remembered when the new file arrives.
    Select("RenderDebugLater");
    EXPECT_EQ(0u, context->selectedShader);
  }
  // A file with it arrives: the same name, with nothing else changed, now finds it.
  EffectDescription later = TestEffects();
  later.passes.resize(1);
  later.passes[0].name = "RenderDebugLater";
  const std::string file = WriteEffectFile(later);
  ASSERT_TRUE(registry.LoadFile("Later.fxo", file.data(), file.size(), device));
  // The table is rebuilt in place, in the same object the context was given, so the context sees
  // the new pass without being told. The remembered miss must not outlast this change.
  BuildEffectNameTable(&names, registry);
  Select("RenderDebugLater");
  EXPECT_EQ(names.at(InternShaderName("RenderDebugLater", false)), context->selectedShader);
  // The comparison above would also hold if the table itself gave 0, so the handle is checked to
  // be a real one.
  EXPECT_NE(0u, context->selectedShader);
}

}  // namespace
}  // namespace render_context_test
