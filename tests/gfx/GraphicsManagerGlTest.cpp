// The graphics manager on the OpenGL device: the start-up picture through the manager,
// and the device handed to another thread and back. Fails without a context.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
