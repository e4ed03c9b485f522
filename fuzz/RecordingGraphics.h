#pragma once
// The graphics manager of the targets that load or draw into device objects:
// headless on the recording device, its trace off and its fatal errors ignored,
// as the target checks what a refusal leaves behind. Made at the first call;
// null when it cannot be made.
#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "platform/gpu/RecordingDevice.h"

namespace fuzz {

// registerTypes: the graphics resource types are registered first.
inline GraphicsManager* RecordingGraphics(bool registerTypes = true) {
  static pgpu::RecordingConfig config;
  static pgpu::RecordingTrace trace;
  static KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  static GraphicsManager* const manager = [registerTypes] {
    trace.SetEnabled(false);
    pgpu::SetSystemFactory(
        [](void*) -> pgpu::System* { return pgpu::CreateRecordingSystem(&config, &trace); },
        nullptr);
    GraphicsManager::SetFatalHandler([](const char*, const char*, int) {});
    if (registerTypes) RegisterGraphicsTypes();
    int w = 64, h = 64;
    return GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
  }();
  return manager;
}

}  // namespace fuzz
