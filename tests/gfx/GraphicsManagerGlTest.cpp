// The graphics manager on the OpenGL device: the start-up picture through the manager,
// and the device handed to another thread and back. Fails without a context.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/DdsImage.h"
#include "gfx/DebugTriangle.h"
#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/SHEnvironment.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "platform/gpu/ShaderPayload.h"
#include "resources/FileSystem.h"
#include "support/GlManager.h"
#include "support/LogCapture.h"
#include "support/MungedTexture.h"

namespace {

// SDL keeps data for every thread that makes a context current and frees it only for
// threads it made itself: the worker is one of those.
template <class F>
void RunOnSdlThread(F body) {
  // The body is passed by address from this stack frame. That works because the wait below does
  // not return until the thread has finished with it.
  SDL_Thread* thread = SDL_CreateThread(
      [](void* p) {
        (*static_cast<F*>(p))();
        return 0;
      },
      "worker", &body);
  SDL_WaitThread(thread, nullptr);
}

// Runs on a real OpenGL context that gl opens and closes. The manager pointer is borrowed from gl,
// so tests must not delete it.
struct GraphicsManagerGlTest : ::testing::Test {
  GlManager gl;
  GraphicsManager* manager = nullptr;

  void SetUp() override {
    // The manager loads the demo's effects from the data folder.
    int w = 0;
    // A fatal failure inside Open leaves only Open itself. The wrapper makes SetUp stop as well,
    // before it takes a manager from a helper that did not open.
    ASSERT_NO_FATAL_FAILURE(gl.Open("manager", &w));
    manager = gl.manager;
    EXPECT_EQ(w, 64);
  }
  void TearDown() override { gl.Close(); }
  // A8R8G8B8 of a back-buffer pixel, alpha dropped.
  uint32_t Pixel(uint32_t x, uint32_t y) {
    // The pitch is in bytes and may be larger than the row of pixels, so the address is worked out
    // on a char pointer: y rows of pitch bytes, then 4 bytes for each pixel.
    void* bits = nullptr;
    int32_t pitch = 0;
    Texture* back = manager->BackBufferTexture();
    EXPECT_EQ(back->Lock(0, &bits, &pitch, 0x8), pgpu::kOk);
    // Copied out before the unlock, because the pointer is good only while the texture is locked.
    const uint32_t value =
        *reinterpret_cast<const uint32_t*>(static_cast<const char*>(bits) + y * pitch + x * 4);
    back->Unlock(0);
    return value & 0xFFFFFF;
  }
};

TEST_F(GraphicsManagerGlTest, DrawsTheStartUpTriangle) {
  DebugTriangle triangle;
  ASSERT_TRUE(triangle.Init(manager));
  // The triangle draws through a context of its own, so the frame has to begin with that context.
  ASSERT_TRUE(manager->BeginFrame(triangle.Context()));
  triangle.Draw(0xFF203040);
  // A draw the device skips raises no failure by itself, so the count is what tells a drawn
  // triangle from a missing one.
  EXPECT_EQ(0u, manager->GetDevice()->SkippedDraws());
  manager->EndFrame();
  // The corner lies outside the triangle and shows the background passed to Draw: 0xFF203040
  // without its alpha is 0x203040.
  EXPECT_EQ(Pixel(0, 0), 0x203040u);
  // Colours are blended between the corners, so these pixels are held to a lower bound rather than
  // an exact value. Shifting 0xRRGGBB by 16 leaves red, by 8 green.
  EXPECT_GT((Pixel(20, 46) >> 16) & 0xFF, 170u);  // red low on the left
  EXPECT_GT((Pixel(32, 19) >> 8) & 0xFF, 200u);   // green at the top
  // Released while the manager and its device still exist, since TearDown closes them.
  triangle.Release();
}

// A stage that does not compile: one error naming the file, the stage, the passes that
// use it and the author's line; the shader stays null and those draws are skipped.
TEST_F(GraphicsManagerGlTest, ShaderErrorsNameFileStagePassesAndLine) {
  EffectDescription d;
  EffectDescription::Shader vs, ps;
  // The vertex stage is valid, so an error can come from the pixel stage alone.
  vs.payload = pgpu::MakeShaderPayload(pgpu::kStage_Vertex, 330,
                                       "void main() { gl_Position = vec4(aPosition.xyz, 1.0); }");
  ps.payload = pgpu::MakeShaderPayload(pgpu::kStage_Pixel, 330,
                                       "void main() {\n  oC0 = vec4(1.0)\n  oC1 = vec4(0.0);\n}\n");
  d.vertexShaders = {vs};
  d.pixelShaders = {ps};
  // Only the names are set. The default shader indices put both passes on vertex and pixel shader
  // 0, so one broken shader serves two passes.
  EffectDescription::Pass a, b;
  a.name = "BrokenA";
  b.name = "BrokenB";
  d.passes = {a, b};
  const std::string file = WriteEffectFile(d);
  LogCapture log;
  // Loading succeeds although a stage fails to compile; the failure is kept to that stage's
  // shader.
  ASSERT_TRUE(
      manager->Effects()->LoadFile("Broken.fxo", file.data(), file.size(), manager->GetDevice()));
  // One line for the shader and not one for each pass that uses it.
  ASSERT_EQ(1u, log.Count());
  // A copy, so the text reference taken next stays valid whatever Lines returns.
  const LogCapture::Line logged = log.Lines()[0];
  const std::string& line = logged.text;
  EXPECT_EQ(kLogLevel_Error, logged.level);
  EXPECT_EQ(kLogCh_Render, logged.channel);
  for (const char* part :
       {"\"Broken.fxo\"", "pixel shader 0", "\"BrokenA\", \"BrokenB\"", "line 3"})
    EXPECT_NE(std::string::npos, line.find(part)) << part << " in " << line;
  const ShaderEntry& entry = manager->Effects()->Entries().back();
  EXPECT_NE(nullptr, entry.vertexShader);
  EXPECT_EQ(nullptr, entry.pixelShader);
}

TEST_F(GraphicsManagerGlTest, OwnershipHandsTheContextToAnotherThread) {
  // A GL context can be current on one thread at a time, so this thread must let go before the
  // worker can take it.
  manager->ReleaseDeviceOwnership();
  RunOnSdlThread([&] {
    manager->AcquireDeviceOwnership(nullptr);
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, 0xFF00FF00, 1.f, 0);
    manager->ReleaseDeviceOwnership();
  });
  // The context has to come back before Pixel locks the back buffer on this thread. Reading the
  // worker's green then shows that both threads used the same device.
  manager->AcquireDeviceOwnership(nullptr);
  EXPECT_EQ(Pixel(10, 10), 0x00FF00u);
}

TEST_F(GraphicsManagerGlTest, MungedTexturesSaveAsLoaded) {
  // The device reads every level and face back, compressed ones too.
  struct Row {
    const char* name;
    TextureType type;
    TextureFormat format;
    // A full chain runs down to 1x1: 16x8 goes 16, 8, 4, 2, 1 and has 5 levels, while 64x64 has 7.
    // The depth is 0 except for the volume.
    uint32_t w, h, d, levels, flags;
  } rows[] = {
      {"8888 chain", kTEXTYPE_Bitmap, kTEXFMT_8888, 16, 8, 0, 5, 0},
      {"sRGB DXT1 chain", kTEXTYPE_Bitmap, kTEXFMT_DXT1, 64, 64, 0, 7, kTEXFLAG_SRGB},
      {"DXT5", kTEXTYPE_Bitmap, kTEXFMT_DXT5, 16, 16, 0, 1, 0},
      {"cube", kTEXTYPE_Cubemap, kTEXFMT_8888, 8, 8, 0, 2, 0},
      {"volume", kTEXTYPE_Volume, kTEXFMT_8888, 4, 4, 4, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const test_support::MungedTexture m =
        test_support::MakeMungedTexture(r.type, r.format, r.w, r.h, r.d, r.levels, r.flags);
    const std::vector<uint8_t>& header = m.header;
    const std::vector<uint8_t>& data = m.data;
    Texture* t = manager->GetTextureList()->LoadTexture(header.data(), header.size(), data.data(),
                                                        data.size(), "Demo/Gl");
    ASSERT_NE(t, nullptr);
    Array<uint8_t> savedHeader, savedData;
    ASSERT_TRUE(t->Save(&savedHeader, &savedData, false));
    EXPECT_EQ(std::vector<uint8_t>(savedHeader.Data(), savedHeader.Data() + savedHeader.Count()),
              header);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both byte arrays.
    EXPECT_TRUE(std::vector<uint8_t>(savedData.Data(), savedData.Data() + savedData.Count()) ==
                data);
    manager->GetTextureList()->Remove(t, true);
  }
  manager->FlushDeferredReleases();
}

// The texture record's rules hold on the GL device as on the recording one.
TEST_F(GraphicsManagerGlTest, TextureEdgeCases) {
  TextureList* list = manager->GetTextureList();
  auto load = [&](const test_support::MungedTexture& m) {
    return list->LoadTexture(m.header.data(), m.header.size(), m.data.data(), m.data.size(),
                             "Demo/GlEdge");
  };
  {
    SCOPED_TRACE("block formats want whole blocks");
    // DXT blocks are 4x4 pixels: a width of 30 would be 7.5 blocks, while 32 is 8.
    EXPECT_EQ(list->Create(kTEXFMT_DXT1, 30, 32, 1, 0), nullptr);
    Texture* dxt = list->Create(kTEXFMT_DXT1, 32, 32, 1, 0);
    EXPECT_NE(dxt, nullptr);
    if (dxt) list->Remove(dxt, true);
  }
  {
    SCOPED_TRACE("levels 13 is the full chain, and the record says how many");
    Texture* chain = list->Create(kTEXFMT_8888, 64, 16, 13, 0);
    ASSERT_NE(chain, nullptr);
    // 64x16 halves through 64, 32, 16, 8, 4, 2, 1, so 7 levels exist and the 13 asked for are cut
    // to that.
    EXPECT_EQ(chain->levels, 7);
    SCOPED_TRACE("an unlock without a lock does nothing");
    chain->Unlock(0);
    EXPECT_EQ(chain->lockCount, 0);
    void* bits = nullptr;
    int32_t pitch = 0;
    // Levels count from 0, so 6 is the last of the seven, the 1x1 one.
    EXPECT_EQ(chain->Lock(6, &bits, &pitch, 0), pgpu::kOk);
    EXPECT_NE(bits, nullptr);
    chain->Unlock(6);
    EXPECT_EQ(chain->lockCount, 0);
    list->Remove(chain, true);
  }
  {
    SCOPED_TRACE("ten-bit targets read back as 8888 unless kept");
    Texture* ten = list->Create(kTEXFMT_A2R10G10B10, 16, 16, 1, kTEXFLAG_RenderTarget);
    Texture* kept =
        list->Create(kTEXFMT_A2R10G10B10, 16, 16, 1, kTEXFLAG_RenderTarget | kTEXFLAG_KeepFormat);
    ASSERT_TRUE(ten && kept);
    EXPECT_EQ(ten->format, kTEXFMT_8888);
    EXPECT_EQ(kept->format, kTEXFMT_A2R10G10B10);
    list->Remove(ten, true);
    list->Remove(kept, true);
  }
  {
    SCOPED_TRACE("a cube locks +X; a volume gives its bits and row pitch");
    const test_support::MungedTexture m =
        test_support::MakeMungedTexture(kTEXTYPE_Cubemap, kTEXFMT_8888, 8, 8, 0, 1, 0);
    Texture* cube = load(m);
    Texture* volume =
        load(test_support::MakeMungedTexture(kTEXTYPE_Volume, kTEXFMT_8888, 8, 4, 4, 1, 0));
    ASSERT_TRUE(cube && volume);
    void* bits = nullptr;
    int32_t pitch = 0;
    ASSERT_EQ(cube->Lock(0, &bits, &pitch, 0), pgpu::kOk);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(pitch, 8 * 4);
    // Changes a single texel, 4 bytes, so that the saved data shows exactly where the write went.
    memset(bits, 0xAB, 4);
    cube->Unlock(0);
    // The write lands in the first face stored, and only there.
    Array<uint8_t> header, data;
    ASSERT_TRUE(cube->Save(&header, &data, false));
    std::vector<uint8_t> want = m.data;
    // The expected data is the loaded data with bytes 132 to 135 replaced. The 128 bytes cover the
    // DDS magic word and the header after it.
    const size_t firstTexel = 4 + 128;  // size word, then the DDS header
    memset(want.data() + firstTexel, 0xAB, 4);
    EXPECT_TRUE(std::vector<uint8_t>(data.Data(), data.Data() + data.Count()) == want);
    bits = nullptr;
    ASSERT_EQ(volume->Lock(0, &bits, &pitch, 0), pgpu::kOk);
    EXPECT_NE(bits, nullptr);
    EXPECT_EQ(pitch, 8 * 4);
    EXPECT_EQ(volume->lockCount, 1);
    volume->Unlock(0);
    EXPECT_EQ(volume->lockCount, 0);
    list->Remove(cube, true);
    list->Remove(volume, true);
  }
  {
    SCOPED_TRACE(
        "a placeholder keeps its pointer through the load; a freed record lasts two flushes");
    // Made directly and not through the list, so the list learns of it only through the swap
    // below.
    auto* placeholder = new (kMem_Texture)
        Texture(kTEXFLAG_Placeholder, 0, 0, kTEXFMT_8888, 0, kTEXTYPE_Bitmap, false);
    Texture* loaded =
        load(test_support::MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_DXT5, 16, 16, 0, 3, 0));
    ASSERT_NE(loaded, nullptr);
    // The placeholder takes over the loaded contents and is then found in the list, so code that
    // already holds its pointer sees the real 16x16 texture.
    list->SwapContents(loaded, placeholder);
    EXPECT_EQ(placeholder->width, 16);
    EXPECT_NE(placeholder->D3DTexture(), nullptr);
    EXPECT_NE(list->Textures().Find(placeholder), -1);
    list->Remove(loaded, true);
    // Keeps the address apart from the variable handed to Remove, because the record is read once
    // more after that call.
    Texture* removed = placeholder;
    list->Remove(placeholder, true);
    list->FlushDeletions();
    EXPECT_EQ(removed->width, 16);  // still readable after one flush
    // The second flush frees the record, so it must not be read from here on.
    list->FlushDeletions();
  }
  {
    SCOPED_TRACE("an alias follows its source's new texture after a reset");
    Texture* target = list->Create(kTEXFMT_8888, 32, 32, 1, kTEXFLAG_RenderTarget);
    Texture* alias = list->CreateAlias(target, 0);
    ASSERT_TRUE(target && alias);
    EXPECT_EQ(alias->D3DTexture(), target->D3DTexture());
    // Resetting with unchanged settings is enough to make the render target get its device texture
    // anew, and the alias must not be left on the old one.
    ASSERT_TRUE(manager->ResetDevice(manager->DeviceRecord()->settings));
    ASSERT_NE(target->D3DTexture(), nullptr);
    EXPECT_EQ(alias->D3DTexture(), target->D3DTexture());
    // The alias goes before the texture it refers to.
    list->Remove(alias, true);
    list->Remove(target, true);
  }
  {
    SCOPED_TRACE("an all-zero extension block is dropped; the coefficients stay");
    Texture* t =
        load(test_support::MakeMungedTexture(kTEXTYPE_Bitmap, kTEXFMT_8888, 4, 4, 0, 1, 0, true));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->extension, nullptr);
    ASSERT_NE(t->sh, nullptr);
    EXPECT_EQ(t->sh->green[1], 5.f);
    list->Remove(t, true);
  }
  // A removed record lasts two flushes, so two calls are needed to free what the blocks above
  // removed before the fixture closes.
  manager->FlushDeferredReleases();
  manager->FlushDeferredReleases();
}

}  // namespace
