#include "world/stubs/FlashManager.h"

#include "platform/gpu/Gpu.h"
#include "world/stubs/StubLog.h"

bool FlashMovie::Open() {
  const bool ok = !FlashManager::Get().m_openFails;
  StubLog::Record("FlashManager", "FlashMovie::Open %s", ok ? "opened" : "failed");
  return ok;
}

FlashManager& FlashManager::Get() {
  static FlashManager manager;
  return manager;
}

FlashMovie* FlashManager::CreateMovie(const RsRef<DUIMovie>& resource) {
  if (resource.IsNull()) return nullptr;
  StubLog::Record("FlashManager", "FlashManager::CreateMovie");
  ++m_live;
  return new (kMem_Flash) FlashMovie(resource);
}

void FlashManager::ReleaseMovie(FlashMovie*& slot) {
  if (!slot) return;
  StubLog::Record("FlashManager", "FlashManager::ReleaseMovie");
  delete slot;
  slot = nullptr;
  --m_live;
}

FlashRenderSnapshot* FlashManager::CaptureRenderSnapshot() {
  if (!m_loadingScreen) return nullptr;
  StubLog::Record("FlashManager", "FlashManager::CaptureRenderSnapshot");
  return new (kMem_Flash) FlashRenderSnapshot;
}

FlashRenderSnapshot* FlashManager::CaptureRenderSnapshot(const FlashMovie* movie) {
  if (!movie || movie->m_state != 1) return nullptr;
  return new (kMem_Flash) FlashRenderSnapshot;
}

bool FlashRenderSnapshot::Render(pgpu::Device* device) {
  if (!device) return false;
  pgpu::Viewport viewport{};
  if (pgpu::Failed(device->GetViewport(&viewport))) return false;
  const int32_t w = int32_t(viewport.width), h = int32_t(viewport.height);
  const pgpu::Rect rect{w / 4, h / 4, w - w / 4, h - h / 4};
  return !pgpu::Failed(device->Clear(1, &rect, pgpu::kClear_Target, 0xFF808080u, 1.0f, 0));
}
