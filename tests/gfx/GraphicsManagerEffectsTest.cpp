// The graphics manager's effects and render contexts on the recording device: effect
// files loaded from the read root, display gamma, texture unbinding, and a scripted
// frame whose device calls are held against a golden trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/TestEffects.h"
#include "gfx/Texture.h"
#include "platform/gpu/RecordingDevice.h"
#include "support/RecordingGpu.h"
#include "resources/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

// A namespace of the file's own, so pgpu's names stay out of the files compiled
// with it in one unit.
namespace graphics_manager_effects_test {

using namespace pgpu;

namespace {
using test_effects::TestEffects;

// The lookup result is dereferenced without a check, so the name passed here must be one that
// FindShaderParameter knows.
const ShaderParameterDescriptor& P(const char* name) { return *FindShaderParameter(name); }

// Slots keep their values as 32-bit words. Copying the bytes reads the same bits as a float
// without breaking the aliasing rules: 0x3F800000 comes back as 1.0.
float AsFloat(uint32_t w) {
  float f;
  memcpy(&f, &w, 4);
  return f;
}

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;
// Swallows a fatal report, so a creation that fails shows up only as the null pointer Make checks
// for.
void NoFatal(const char*, const char*, int) {}

// SetUp prepares the recording device and a temporary read root but creates no manager. A test
// first writes its extra effect files or starts a log capture, then calls Make, because the
// effects are loaded during creation.
struct GraphicsManagerEffectsTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  TempDir data;
  std::string oldRoot;
  GraphicsManager* manager = nullptr;

  void SetUp() override {
    g_recording = &rec;
    SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&NoFatal);
    // The read root is shared by the whole process. Without putting it back, later tests would
    // look for files in this test's temporary directory.
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot(data.Path().c_str());
    data.Write("Win/Shaders/Debug.fxo", WriteEffectFile(TestEffects()));
  }
  // The manager goes first, while the system factory, the handler and the recording are still in
  // place. Deleting null is harmless when a test has made no manager.
  void TearDown() override {
    delete manager;
    SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    FileSystem::SetReadRoot(oldRoot.c_str());
    g_recording = nullptr;
  }
  void Make() {
    // Create takes the size by address, so it needs variables rather than constants.
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, 0, &window);
    ASSERT_NE(nullptr, manager);
  }
};

TEST_F(GraphicsManagerEffectsTest, LoadsWhatIsThereAndSaysWhatIsNot) {
  // The file exists but its content is no effect, which separates the refused case from the
  // missing one. It has to be written before Make.
  data.Write("Win/Shaders/Mesh.fxo", "bsqk but not an effect file at all, too short anyway");
  LogCapture log;
  Make();
  // Ten files are missing, Mesh.fxo is refused; Debug.fxo's passes exist.
  size_t warnings = 0, errors = 0;
  for (const LogCapture::Line& l : log.Lines()) {
    if (l.text.find("not found") != std::string::npos) ++warnings;
    if (l.text.find("\"Win/Shaders/Mesh.fxo\" refused") != std::string::npos) ++errors;
  }
  EXPECT_EQ(10u, warnings);
  EXPECT_EQ(1u, errors);
  ASSERT_EQ(1u, manager->Effects()->Files().size());
  EXPECT_EQ("Win/Shaders/Debug.fxo", manager->Effects()->Files()[0]->path);
  const ShaderNameRecord* tris = InternShaderName("RenderDebugTris", false);
  EXPECT_EQ(34u, tris->id);
  ASSERT_EQ(1u, manager->EffectNames()->count(tris));
  // The map leads from an interned name record to a number, here 1 and 3 for two passes of the
  // same file. Interning a known name returns the record already held, so the lookup by pointer
  // works.
  EXPECT_EQ(1u, manager->EffectNames()->at(tris));
  EXPECT_EQ(3u, manager->EffectNames()->at(InternShaderName("RenderDebugLines", false)));

  manager->ReleaseEffects();
  EXPECT_TRUE(manager->EffectNames()->empty());
  // Releasing empties the name map but leaves one entry in the list, so an empty map does not mean
  // an empty entry list.
  EXPECT_EQ(1u, manager->Effects()->Entries().size());
  EXPECT_EQ(220u, InternShaderName("Fresh", false)->id) << "the pass names are gone";
}

TEST_F(GraphicsManagerEffectsTest, DisplayGamma) {
  Make();
  manager->SetDisplayGamma(1.f);  // no context yet: stored, nothing to set
  RenderContext* context = manager->CreateRenderContext();
  // The reference stays on the context's own slot, so each later gamma call can be read from it
  // directly.
  ShaderParameterSlot& slot = context->Slot(P("g_GammaExponent"));
  struct Case {
    float setting, exponent;
    bool marks;
  };
  // The exponents follow 1 / (1.2 + setting), with the setting held between 0 and 2: 0.5 gives 1 /
  // 1.7, 5 is cut to 2 and gives 1 / 3.2, and -1 is raised to 0 and gives 1 / 1.2. The third row
  // repeats the second and must mark nothing.
  const Case cases[] = {{0.5f, 1.f / 1.7f, true},
                        {1.f, 1.f / 2.2f, true},
                        {1.f, 1.f / 2.2f, false},
                        {5.f, 1.f / 3.2f, true},
                        {-1.f, 1.f / 1.2f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // Cleared before each call, so a mark found afterwards comes from this setting and not from
    // the row before.
    slot.vertexDirty = slot.pixelDirty = 0;
    manager->SetDisplayGamma(c.setting);
    EXPECT_FLOAT_EQ(c.exponent, AsFloat(slot.values[0]));
    EXPECT_EQ(c.marks, slot.pixelDirty != 0);
  }
}

TEST_F(GraphicsManagerEffectsTest, TexturesLeaveEveryContext) {
  Make();
  RenderContext* a = manager->CreateRenderContext();
  RenderContext* b = manager->CreateRenderContext();
  ::Texture* t = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, 0);
  ASSERT_NE(nullptr, t);
  a->SetShaderTexture(t, P("g_samAlbedo"));
  b->SetShaderTexture(t, P("g_samAlbedo"));
  // One call has to reach both contexts, since a slot left alone would go on pointing at the
  // texture.
  manager->UnbindTexture(t);
  EXPECT_EQ(nullptr, a->Slot(P("g_samAlbedo")).texture);
  EXPECT_EQ(nullptr, b->Slot(P("g_samAlbedo")).texture);

  a->SetShaderTexture(t, P("g_samAlbedo"));
  // Drops the calls made so far, so that the count below covers the reset alone.
  rec.trace.Clear();
  manager->ResetContextTextures();
  EXPECT_EQ(nullptr, a->Slot(P("g_samAlbedo")).texture);
  // Two contexts of 16 stages give 32 calls, although only one slot held a texture: the reset
  // clears stages whether or not something is bound.
  EXPECT_EQ(32u, rec.trace.Matching("SetTexture(").size()) << "16 stages a context";
  manager->DestroyRenderContext(b);
  EXPECT_EQ(1u, manager->RenderContexts().Count());
}

// One frame drawn through a context; the device calls must be exactly the golden ones.
TEST_F(GraphicsManagerEffectsTest, ScriptedFrameMatchesTheGoldenTrace) {
  Make();
  RenderContext* context = manager->CreateRenderContext();
  ::Texture* srgb = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, kTEXFLAG_SRGB);
  ::Texture* linear = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, 0);
  ASSERT_TRUE(srgb && linear);
  srgb->internal->srgb = 1;
  // The texture creation calls are dropped here, so the golden trace starts with the frame.
  rec.trace.Clear();

  // The order matters: the name is set before the shader is selected, extra states come after the
  // selection so they apply on top of it, and commit and flush run before the draw so the device
  // has everything by then. Clearing the changed marks last lets the next draw send only what
  // differs.
  auto draw = [&](const char* pass, const std::function<void()>& states) {
    context->SetShaderName(InternShaderName(pass, false));
    context->SelectShader();
    if (states) states();
    context->CommitShader();
    context->Flush();
    manager->GetDevice()->DrawPrimitive(kPrim_TriangleList, 0, 1);
    context->ClearShaderStateChanged();
  };
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  manager->SetDisplayGamma(1.f);
  ASSERT_TRUE(manager->BeginFrame(context));
  context->Flush();  // nothing selected yet: nothing sent
  // The parameters are set before a pass is selected and wait in their slots until the first draw
  // commits them.
  context->SetShaderMatrix(P("g_mCamWorldToProject"), identity);
  context->SetShaderVec4(red, P("g_vDebugColor"));
  context->SetShaderTexture(srgb, P("g_samAlbedo"));
  draw("RenderDebugTris", nullptr);                     // everything once
  draw("RenderDebugTris", nullptr);                     // nothing
  draw("RenderDebugLines", nullptr);                    // the stencil pass triple
  context->SetShaderTexture(linear, P("g_samAlbedo"));  // sRGB off
  draw("RenderDebugTris", [&] { context->SetBlendMode(kBLEND_Additive); });
  context->SetShaderTexture(srgb, P("g_samAlbedo"));  // and on again
  context->SetShaderVec4(blue, P("g_vDebugColor"));
  draw("RenderDebugTrisTransparent", nullptr);  // stage 3 unbound
  context->SetDepthBias(0.5f);
  draw("RenderDebugTris", [&] { context->SetStencilMode(kStencil_Write, 1, 0xFF); });
  context->InvalidateShaderState();  // every parameter once more
  draw("RenderDebugTris", nullptr);
  manager->SetDisplayGamma(5.f);
  draw("RenderDebugTrisTransparent", nullptr);
  manager->EndFrame();

  std::string actual;
  // Each call ends in a newline, the last one too, so the golden file must end in one.
  for (const std::string& line : rec.trace.Lines()) actual += line + "\n";
  const char* source = getenv("TALVEK_SOURCE_DIR");
  // Stops the test before a null pointer could reach the std::string constructor below.
  ASSERT_NE(nullptr, source);
  const std::string golden = std::string(source) + "/tests/gfx/data/FrameTrace.golden";
  // With the variable set, the golden file is rewritten and then read back, so that run compares
  // the trace with itself. The temporary stream closes at the end of the statement, before the
  // read, and binary mode keeps the newlines as they are.
  if (getenv("TALVEK_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << actual;
  EXPECT_EQ(TempDir::ReadAll(golden), actual);
}

}  // namespace

}  // namespace graphics_manager_effects_test
