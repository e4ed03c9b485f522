// The graphics manager on the OpenGL device: the start-up picture through the manager,
// and the device handed to another thread and back. Fails without a context.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gfx/DdsImage.h"
#include "gfx/DebugTriangle.h"
#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "platform/gpu/ShaderPayload.h"
#include "resources/FileSystem.h"
#include "support/LogCapture.h"

namespace {

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// SDL keeps data for every thread that makes a context current and frees it only for
// threads it made itself: the worker is one of those.
template <class F>
void RunOnSdlThread(F body) {
  SDL_Thread* thread = SDL_CreateThread(
      [](void* p) {
        (*static_cast<F*>(p))();
        return 0;
      },
      "worker", &body);
  SDL_WaitThread(thread, nullptr);
}

struct GraphicsManagerGlTest : ::testing::Test {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  std::string oldRoot;

  void SetUp() override {
    // The manager loads the demo's effects from the data folder.
    oldRoot = FileSystem::ReadRoot();
    const char* source = getenv("TALVEK_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    FileSystem::SetReadRoot((std::string(source) + "/data").c_str());
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    window = platform::window::CreateWindow("manager", 64, 64, &Proc);
    ASSERT_NE(window, nullptr) << platform::window::LastError();
    record.window = window;
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, 0, &record);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(w, 64);
  }
  void TearDown() override {
    delete manager;
    if (window) platform::window::DestroyWindow(window);
    platform::window::Shutdown();
    FileSystem::SetReadRoot(oldRoot.c_str());
  }
  // A8R8G8B8 of a back-buffer pixel, alpha dropped.
  uint32_t Pixel(uint32_t x, uint32_t y) {
    void* bits = nullptr;
    int32_t pitch = 0;
    Texture* back = manager->BackBufferTexture();
    EXPECT_EQ(back->Lock(0, &bits, &pitch, 0x8), pgpu::kOk);
    const uint32_t value =
        *reinterpret_cast<const uint32_t*>(static_cast<const char*>(bits) + y * pitch + x * 4);
    back->Unlock(0);
    return value & 0xFFFFFF;
  }
};

TEST_F(GraphicsManagerGlTest, DrawsTheStartUpTriangle) {
  DebugTriangle triangle;
  ASSERT_TRUE(triangle.Init(manager));
  ASSERT_TRUE(manager->BeginFrame(triangle.Context()));
  triangle.Draw(0xFF203040);
  EXPECT_EQ(0u, manager->GetDevice()->SkippedDraws());
  manager->EndFrame();
  EXPECT_EQ(Pixel(0, 0), 0x203040u);
  EXPECT_GT((Pixel(20, 46) >> 16) & 0xFF, 170u);  // red low on the left
  EXPECT_GT((Pixel(32, 19) >> 8) & 0xFF, 200u);   // green at the top
  triangle.Release();
}

// A stage that does not compile: one error naming the file, the stage, the passes that
// use it and the author's line; the shader stays null and those draws are skipped.
TEST_F(GraphicsManagerGlTest, ShaderErrorsNameFileStagePassesAndLine) {
  EffectDescription d;
  EffectDescription::Shader vs, ps;
  vs.payload = pgpu::MakeShaderPayload(pgpu::kStage_Vertex, 330,
                                       "void main() { gl_Position = vec4(aPosition.xyz, 1.0); }");
  ps.payload = pgpu::MakeShaderPayload(pgpu::kStage_Pixel, 330,
                                       "void main() {\n  oC0 = vec4(1.0)\n  oC1 = vec4(0.0);\n}\n");
  d.vertexShaders = {vs};
  d.pixelShaders = {ps};
  EffectDescription::Pass a, b;
  a.name = "BrokenA";
  b.name = "BrokenB";
  d.passes = {a, b};
  const std::string file = WriteEffectFile(d);
  LogCapture log;
  ASSERT_TRUE(
      manager->Effects()->LoadFile("Broken.fxo", file.data(), file.size(), manager->GetDevice()));
  ASSERT_EQ(1u, log.Count());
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
  manager->ReleaseDeviceOwnership();
  RunOnSdlThread([&] {
    manager->AcquireDeviceOwnership(nullptr);
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, 0xFF00FF00, 1.f, 0);
    manager->ReleaseDeviceOwnership();
  });
  manager->AcquireDeviceOwnership(nullptr);
  EXPECT_EQ(Pixel(10, 10), 0x00FF00u);
}

// The two streams of a munged texture whose data bytes count up.
void MakeMunged(TextureType type, TextureFormat format, uint32_t w, uint32_t h, uint32_t d,
                uint32_t levels, uint32_t flags, std::vector<uint8_t>* header,
                std::vector<uint8_t>* data) {
  auto put = [](std::vector<uint8_t>* out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
  };
  DdsImage image;
  image.type = type;
  image.format = format;
  image.width = w;
  image.height = h;
  image.depth = d;
  image.levels = levels;
  image.faces = type == kTEXTYPE_Cubemap ? 6 : 1;
  std::vector<uint8_t> pixels(image.TotalSize());
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint8_t(k * 29 + 3);
  image.data = pixels.data();
  Array<uint8_t> dds;
  String error;
  ASSERT_TRUE(WriteDdsImage(image, &dds, &error)) << error.CStr();
  for (uint32_t word : {0u, uint32_t(type), uint32_t(format), flags, w, h, d, levels, 0x54787472u})
    put(header, word);
  put(data, dds.Count());
  data->insert(data->end(), dds.Data(), dds.Data() + dds.Count());
}

TEST_F(GraphicsManagerGlTest, MungedTexturesSaveAsLoaded) {
  // The device reads every level and face back, compressed ones too.
  struct Row {
    const char* name;
    TextureType type;
    TextureFormat format;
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
    std::vector<uint8_t> header, data;
    MakeMunged(r.type, r.format, r.w, r.h, r.d, r.levels, r.flags, &header, &data);
    Texture* t = manager->GetTextureList()->LoadTexture(header.data(), header.size(), data.data(),
                                                        data.size(), "Demo/Gl");
    ASSERT_NE(t, nullptr);
    Array<uint8_t> savedHeader, savedData;
    ASSERT_TRUE(t->Save(&savedHeader, &savedData, false));
    EXPECT_EQ(std::vector<uint8_t>(savedHeader.Data(), savedHeader.Data() + savedHeader.Count()),
              header);
    EXPECT_TRUE(std::vector<uint8_t>(savedData.Data(), savedData.Data() + savedData.Count()) ==
                data);
    manager->GetTextureList()->Remove(t, true);
  }
  manager->FlushDeferredReleases();
}

}  // namespace
