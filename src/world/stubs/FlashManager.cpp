#include "world/stubs/FlashManager.h"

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
