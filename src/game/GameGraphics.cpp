#include "game/GameGraphics.h"

#include "camera/CoCamera.h"
#include "core/KQApp.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "gfx/GraphicsManager.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/MaterialList.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/VisualTypes.h"

namespace {

// Render thread, before the present of the last frame.
void WriteScreenshot(void* user) {
  auto* graphics = static_cast<GameGraphics*>(user);
  if (!graphics->screenshotPath[0] || !graphics->screenshotDue.exchange(false)) return;
  if (graphics->manager->SaveBackBufferPng(graphics->screenshotPath))
    graphics->screenshotWritten.store(true);
  graphics->screenshotTried.store(true);
}

// Loaded render and world resources (a world resource may hold render ones).
uint32_t LoadedDrawingResources(Rs_InstanceMgr& instances) {
  const Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
  uint32_t loaded = 0;
  for (uint32_t i = 0; i < instances.GetEntryCount(); ++i) {
    const Rs_InstanceEntry& e = *instances.GetEntry(i);
    const Rs_Descriptor* type = types.Get(e.TypeIndex());
    if (e.Loaded() && type && (type->GetCategoryMask() & (kRsCat_Render | kRsCat_World))) ++loaded;
  }
  return loaded;
}

// Render thread, as it takes a frame: the settled frame chosen for the screenshot is
// written before its own present.
void MarkScreenshotFrame(SceneFrame* frame, void* user) {
  auto* graphics = static_cast<GameGraphics*>(user);
  const SceneFrame* wanted = frame;
  if (graphics->screenshotFrame.compare_exchange_strong(wanted, nullptr))
    graphics->screenshotDue.store(true);
}

// Meshes and textures keep buffers the device frees: those nobody holds any more
// (the level and the scene graph are gone) are unloaded while it exists. A holder
// let go by an unload (a mesh set's meshes) is unloaded on the next pass.
void UnloadUnheldDrawingResources() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances) return;
  uint32_t before = LoadedDrawingResources(*instances);
  for (int pass = 0; pass < 16 && before; ++pass) {
    instances->UnloadTypes(kRsCat_Render | kRsCat_World, false);
    const uint32_t after = LoadedDrawingResources(*instances);
    if (after == before) break;
    before = after;
  }
}

}  // namespace

bool ScreenshotTakesFrame(GameGraphics* graphics, const FrameSettling& settling) {
  if (!graphics->screenshotArmed) return false;
  if (!settling.Settled()) {
    if (graphics->screenshotWaited < kScreenshotWaitFrames ||
        graphics->screenshotWaitedSeconds < kScreenshotWaitSeconds) {
      ++graphics->screenshotWaited;
      return false;
    }
    LOG_WARN(kLogCh_Render,
             "-screenshot: no settled frame within %u frames and %.0f s of the last (%u caches "
             "building, %u instances waiting for or fading in a level%s): this one is taken",
             kScreenshotWaitFrames, kScreenshotWaitSeconds, settling.cachesBuilding,
             settling.instancesSettling, settling.screenFading ? ", the screen fading" : "");
  } else if (graphics->screenshotWaited > 0) {
    Log::Get().Printf(kLogCh_All, kLogLevel_Info,
                      "-screenshot: the frame %u frames after the last is the first settled one",
                      graphics->screenshotWaited);
  }
  graphics->screenshotArmed = false;
  return true;
}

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
  graphics->scene->SetTakeHook(&MarkScreenshotFrame, graphics);
  graphics->defaultCamera = new (kMem_App) CoCamera();
  return true;
}

void WarmUpGraphicsDriver() {
  pgpu::System* system = pgpu::CreateSystem();
  pgpu::Caps caps{};
  system->GetDeviceCaps(0, pgpu::kDevType_Hal, &caps);
  system->Release();
}

void StopRendering(GameGraphics* graphics) {
  SceneGraph* scene = graphics->scene;
  if (!scene || !scene->HasRenderThread()) return;
  // The last frame is taken, and so drawn, before the render thread stops.
  for (int i = 0; i < 10 && !scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs); ++i) {
  }
  scene->StopRenderThread();
}

void DestroyGraphics(GameGraphics* graphics) {
  if (!graphics->manager) return;
  StopRendering(graphics);
  if (graphics->scene) {
    SceneGraph::Destroy();
    graphics->scene = nullptr;
    // The culling table the frames read is let go with them.
    VisualTypeDefinitions::Reset();
  }
  RsUsageTracker::Destroy();
  // The tracker held the last references on the material lists the scene drew
  // with; a list at none stays interned until a purge.
  if (MaterialList::IsInitialised()) MaterialList::Purge();
  // The device is this thread's again. A screenshot the render thread did not
  // write is read from the last picture presented.
  if (graphics->screenshotPath[0] && !graphics->screenshotWritten.load() &&
      !graphics->manager->SaveBackBufferPng(graphics->screenshotPath))
    graphics->screenshotFailed = true;
  graphics->manager->SetPrePresentHook(nullptr, nullptr);
  delete graphics->defaultCamera;
  graphics->defaultCamera = nullptr;
  graphics->picture.Release();
  UnloadUnheldDrawingResources();
  delete graphics->manager;
  graphics->manager = nullptr;
}
