/*
 * Counts render updates and shown frames instead of playing video. Create installs the sound index
 * hook on the language manager and Destroy takes it out again; the counters and the index live in
 * the one static instance that Get builds on first use.
 */
#include "world/stubs/VideoManager.h"

#include "audio/LanguageManager.h"
#include "core/Log.h"
#include "world/stubs/StubLog.h"

namespace {
bool g_created = false;
}  // namespace

void VideoManager::Create(bool sound) {
  StubLog::Record("VideoManager", "Create sound %s", sound ? "on" : "off");
  g_created = true;
  LanguageManager::SetVideoSoundIndexHook(&VideoManager::SetSoundIndex);
}

void VideoManager::Destroy() {
  // Without a Create before it, Destroy records nothing and leaves the hook alone.
  if (!g_created) return;
  StubLog::Record("VideoManager", "Destroy");
  g_created = false;
  LanguageManager::SetVideoSoundIndexHook(nullptr);
}

VideoManager& VideoManager::Get() {
  static VideoManager manager;
  return manager;
}

void VideoManager::RenderUpdate() {
  // The stub log belongs to the main thread; this runs on the render thread.
  if (!m_announced.exchange(true))
    LOG_WARN(kLogCh_Default,
             "VideoManager is a stand-in: videos are replaced by the video playback");
  m_updates.fetch_add(1, std::memory_order_relaxed);
}

void VideoManager::SetSoundIndex(uint32_t index) { Get().m_soundIndex = index; }

void VideoManager::FrameShown() { m_shown.fetch_add(1, std::memory_order_relaxed); }

// Zeroes both counts; the announced flag stays set, so the warning is not repeated.
void VideoManager::Reset() {
  m_updates.store(0);
  m_shown.store(0);
}
