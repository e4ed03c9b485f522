#pragma once
// A GL graphics manager on a 64 x 64 offscreen window (software rasterizer) that
// reads the source tree's data folder, for tests that draw through the real device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "platform/Window.h"
#include "resources/FileSystem.h"

struct GlManager {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  std::string oldRoot;

  // Call under ASSERT_NO_FATAL_FAILURE; `width`/`height` receive the size the
  // manager made when given.
  void Open(const char* title, int* width = nullptr, int* height = nullptr) {
    oldRoot = FileSystem::ReadRoot();
    const char* source = getenv("TALVEK_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    FileSystem::SetReadRoot((std::string(source) + "/data").c_str());
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    window = platform::window::CreateWindow(title, 64, 64, &Proc);
    ASSERT_NE(window, nullptr) << platform::window::LastError();
    record.window = window;
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, 0, &record);
    ASSERT_NE(manager, nullptr);
    if (width) *width = w;
    if (height) *height = h;
  }
  // Deletes the manager, the window and the window system, and restores the read root.
  void Close() {
    delete manager;
    manager = nullptr;
    if (window) platform::window::DestroyWindow(window);
    window = nullptr;
    platform::window::Shutdown();
    FileSystem::SetReadRoot(oldRoot.c_str());
  }

  static int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
    return platform::window::DefWindowProc(w, m, wp, lp);
  }
};
