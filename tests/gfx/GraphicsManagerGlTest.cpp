// The graphics manager on the OpenGL device: the start-up picture through the manager,
// and the device handed to another thread and back. Fails without a context.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/DebugTriangle.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "platform/Window.h"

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

  void SetUp() override {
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
  ASSERT_TRUE(manager->BeginFrame());
  triangle.Draw(0xFF203040);
  manager->EndFrame();
  EXPECT_EQ(Pixel(0, 0), 0x203040u);
  EXPECT_GT((Pixel(20, 46) >> 16) & 0xFF, 170u);  // red low on the left
  EXPECT_GT((Pixel(32, 19) >> 8) & 0xFF, 200u);   // green at the top
  triangle.Release();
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
