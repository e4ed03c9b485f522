#include "game/GameGraphics.h"

#include "camera/CoCamera.h"
#include "core/KQApp.h"
#include "core/MemoryManager.h"
#include "gfx/GraphicsManager.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"

namespace {

// Render thread, before the present of the last frame.
void WriteScreenshot(void* user) {
  auto* graphics = static_cast<GameGraphics*>(user);
  if (!graphics->screenshotPath[0] || !graphics->screenshotDue.exchange(false)) return;
  if (graphics->manager->SaveBackBufferPng(graphics->screenshotPath))
    graphics->screenshotWritten.store(true);
}

}  // namespace

bool CreateGraphicsDevice(KQApp* app, uint32_t displayFlags, GameGraphics* graphics) {
  int width = app->RequestedWidth(), height = app->RequestedHeight();
  graphics->manager =
      GraphicsManager::Create(&width, &height, displayFlags, app->GetWindowRecord());
  if (!graphics->manager) return false;
  CoCamera::SetBackBufferSize(uint32_t(width), uint32_t(height));
  // Without its settings the picture is the clear colour and the text.
  ReadRenderDemoFile("Demo/RenderDemo.txt", &graphics->picture);
  return graphics->picture.Init(graphics->manager);
}

bool CreateSceneGraph(GameGraphics* graphics) {
  // The render loop counts resource uses from its first pass.
  RsUsageTracker::Create();
  graphics->scene = SceneGraph::Create();
  if (!graphics->scene) return false;
  graphics->manager->SetPrePresentHook(&WriteScreenshot, graphics);
  graphics->defaultCamera = new (kMem_App) CoCamera();
  return true;
}

void WarmUpGraphicsDriver() {
  pgpu::System* system = pgpu::CreateSystem();
  pgpu::Caps caps{};
  system->GetDeviceCaps(0, pgpu::kDevType_Hal, &caps);
  system->Release();
}

void DestroyGraphics(GameGraphics* graphics) {
  if (!graphics->manager) return;
  if (SceneGraph* scene = graphics->scene) {
    // The last frame is taken, and so drawn, before the render thread stops.
    for (int i = 0; i < 10 && !scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs); ++i) {
    }
    SceneGraph::Destroy();
    graphics->scene = nullptr;
  }
  RsUsageTracker::Destroy();
  // The device is this thread's again. A screenshot the render thread did not
  // write is read from the last picture presented.
  if (graphics->screenshotPath[0] && !graphics->screenshotWritten.load() &&
      !graphics->manager->SaveBackBufferPng(graphics->screenshotPath))
    graphics->screenshotFailed = true;
  graphics->manager->SetPrePresentHook(nullptr, nullptr);
  delete graphics->defaultCamera;
  graphics->defaultCamera = nullptr;
  graphics->picture.Release();
  delete graphics->manager;
  graphics->manager = nullptr;
}
