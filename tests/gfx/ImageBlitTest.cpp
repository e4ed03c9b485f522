// Image blits on the recording device: the rectangles the image passes read, the
// targets a blit binds, and the blits refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace image_blit_test {
namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Each test creates textures, issues blits on the context of a headless manager, and then reads
// the calls left in rec.trace, the targets the context holds and the captured log. SetUp publishes
// rec and the system factory before creating the manager, because the manager builds its device
// through them. Textures pass through Make so that TearDown can remove them while the manager's
// list still exists; the context goes next, then the manager, and the global hooks last. Most
// tests clear the trace after creating their textures, so their counts cover blits alone.
struct ImageBlitTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    list = manager->GetTextureList();
  }
  void TearDown() override {
    for (Texture* t : textures) list->Remove(t, true);
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }
  // Returns the pointer it was given, so a creation call can be wrapped in place while TearDown
  // still learns of the texture.
  Texture* Make(Texture* t) {
    textures.push_back(t);
    return t;
  }
  // Matches at the start of a trace line and leaves the trace as it was, so several counts can be
  // taken from one blit. Callers end the prefix with the opening parenthesis or the first
  // argument, which keeps calls with longer names out.
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : rec.trace.Lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  TextureList* list = nullptr;
  std::vector<Texture*> textures;
};

// A rectangle is given as left, top, right, bottom in fractions of the texture and comes back as
// x, y, width, height in pixels. For 256 by 128 and {0.25, 0.5, 0.75, 1}: x = 64, y = 64, width =
// 0.5 * 256 = 128, height = 0.5 * 128 = 64. A null rectangle means the whole texture, and a zero
// dimension is refused.
TEST_F(ImageBlitTest, ComputeBlitRect) {
  struct Case {
    const char* what;
    bool whole;
    float rect[4];
    uint32_t width, height;
    bool ok;
    float pixelRect[4];
    float toTexel[2];
  };
  const Case cases[] = {
      {"whole texture", true, {}, 64, 32, true, {0, 0, 64, 32}, {1.f / 64, 1.f / 32}},
      {"a part",
       false,
       {0.25f, 0.5f, 0.75f, 1.f},
       256,
       128,
       true,
       {64, 64, 128, 64},
       {1.f / 256, 1.f / 128}},
      {"zero width", true, {}, 0, 32, false, {}, {}},
      {"zero height", false, {0, 0, 1, 1}, 8, 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No expected value is -1, so an output that was never written cannot pass by chance.
    float toTexel[4] = {-1, -1, -1, -1}, pixelRect[4] = {-1, -1, -1, -1};
    ASSERT_EQ(c.ok,
              ComputeBlitRect(c.whole ? nullptr : c.rect, toTexel, pixelRect, c.width, c.height));
    if (!c.ok) continue;
    // Exact comparison holds because the fractions and sizes used here are exact in binary.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.pixelRect[i], pixelRect[i]) << i;
    EXPECT_EQ(c.toTexel[0], toTexel[0]);
    EXPECT_EQ(c.toTexel[1], toTexel[1]);
  }
}

TEST_F(ImageBlitTest, TwoBlitsIntoOneDestinationBindItOnce) {
  Texture* source = Make(list->Create(kTEXFMT_8888, 16, 8, 1, 0));
  Texture* target = Make(list->Create(kTEXFMT_8888, 32, 32, 1, kTEXFLAG_RenderTarget));
  rec.trace.Clear();
  const float part[4] = {0.25f, 0.5f, 0.75f, 1.f};
  EXPECT_TRUE(context->Blit(source, target, "ImageCopy", part, nullptr, nullptr));
  EXPECT_TRUE(context->Blit(source, target, "ImageCopy", nullptr, nullptr, nullptr));
  // The second blit reads another part of the source but keeps the destination, so there are two
  // draws and a single bind. The target also stays bound afterwards.
  EXPECT_EQ(1u, Count("SetRenderTarget(0"));
  EXPECT_EQ(2u, Count("DrawIndexedPrimitive("));
  EXPECT_FALSE(context->BlitPending());
  EXPECT_EQ(target, context->targets[0]);
  EXPECT_EQ(nullptr, context->depthTarget);
}

TEST_F(ImageBlitTest, ADepthDestinationIsBoundAsTheDepthTargetOnly) {
  Texture* source = Make(list->Create(kTEXFMT_8888, 16, 16, 1, 0));
  Texture* depth = Make(list->CreateDepthStencil(16, 16, 0));
  ASSERT_NE(nullptr, depth);
  EXPECT_TRUE(context->Blit(source, depth, "ImageCopy", nullptr, nullptr, nullptr));
  EXPECT_EQ(depth, context->depthTarget);
  // Colour slot 0 must be empty, not left with an earlier target, while the depth texture is being
  // written.
  EXPECT_EQ(nullptr, context->targets[0]);
}

TEST_F(ImageBlitTest, BadTexturesAreRefusedAndLoggedOnceEach) {
  LogCapture log;
  Texture* target = Make(list->Create(kTEXFMT_8888, 16, 16, 1, kTEXFLAG_RenderTarget));
  Texture* cube = Make(list->CreateCube(kTEXFMT_8888, 8, 1, 0));
  Texture* empty = Make(list->Create(kTEXFMT_8888, 16, 16, 1, 0));
  empty->width = 0;  // as a texture whose creation was refused reads
  rec.trace.Clear();
  // Alternating between the two bad textures still logs each once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(context->Blit(cube, target, "ImageCopy", nullptr, nullptr, nullptr));
    EXPECT_FALSE(context->Blit(empty, target, "ImageCopy", nullptr, nullptr, nullptr));
    // The empty texture is refused as a destination too. Its six refusals over the three rounds,
    // three as source and three as destination, share one log line.
    EXPECT_FALSE(context->Blit(target, empty, "ImageCopy", nullptr, nullptr, nullptr));
  }
  EXPECT_FALSE(context->Blit(nullptr, target, "ImageCopy", nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, Count("DrawIndexedPrimitive("));
  size_t cubeLines = 0, zeroLines = 0;
  for (const LogCapture::Line& l : log.Lines()) {
    cubeLines += l.text.find("no 2D texture") != std::string::npos;
    zeroLines += l.text.find("zero-sized or released") != std::string::npos;
  }
  EXPECT_EQ(1u, cubeLines);
  EXPECT_EQ(1u, zeroLines);
  // The width goes back to its created value before TearDown hands the texture to the list for
  // removal.
  empty->width = 16;
}

TEST_F(ImageBlitTest, TwoSourcesReadTheSecondWhole) {
  LogCapture log;
  Texture* a = Make(list->Create(kTEXFMT_8888, 256, 128, 1, 0));
  Texture* b = Make(list->Create(kTEXFMT_8888, 32, 16, 1, 0));
  Texture* cube = Make(list->CreateCube(kTEXFMT_8888, 8, 1, 0));
  Texture* target = Make(list->Create(kTEXFMT_8888, 64, 64, 1, kTEXFLAG_RenderTarget));
  rec.trace.Clear();
  const float part[4] = {0.25f, 0.5f, 0.75f, 1.f};
  EXPECT_TRUE(context->Blit2(a, b, target, "ImageBlend", part));
  EXPECT_EQ(1u, Count("DrawIndexedPrimitive("));
  EXPECT_EQ(target, context->targets[0]);
  EXPECT_FALSE(context->BlitPending());
  // The second sampler slot is emptied once the blit is done, so the context keeps no pointer to
  // b.
  EXPECT_EQ(nullptr, context->Slot(*FindShaderParameter("g_samSourceB")).texture);
  // Without a back buffer there is nowhere to draw; a missing or cube source refuses.
  EXPECT_FALSE(context->Blit2(a, b, nullptr, "ImageBlend", nullptr));
  EXPECT_FALSE(context->Blit2(a, nullptr, target, "ImageBlend", nullptr));
  EXPECT_FALSE(context->Blit2(a, cube, target, "ImageBlend", nullptr));
  // The same cube source is refused twice in a row, yet the log count below stays at one.
  EXPECT_FALSE(context->Blit2(a, cube, target, "ImageBlend", nullptr));
  // Still the one draw of the first Blit2: none of the four refused calls reached the device.
  EXPECT_EQ(1u, Count("DrawIndexedPrimitive("));
  size_t cubeLines = 0;
  for (const LogCapture::Line& l : log.Lines())
    cubeLines += l.text.find("no 2D texture") != std::string::npos;
  EXPECT_EQ(1u, cubeLines);
}

}  // namespace
}  // namespace image_blit_test
