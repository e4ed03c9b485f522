#pragma once
// Replaced by: the Flash user interface.
// Flash movies as a stand-in until the Flash user interface exists: a movie is
// made from its resource, opened, played and released; nothing is drawn. A test
// can make opening fail. Main thread, except the lock the movies' views share.
#include <cstdint>

#include "platform/Thread.h"
#include "resources/RsRef.h"
#include "world/stubs/FlashRenderSnapshot.h"
#include "world/level/LevelPlaceholders.h"

class FlashMovie {
 public:
  explicit FlashMovie(const RsRef<DUIMovie>& resource) : m_resource(resource) {}
  // True when the movie was created from its file.
  bool Open();

  RsRef<DUIMovie> m_resource;
  uint32_t m_state = 0;  // 1: playing
  bool m_flagFromSettings = false;
  bool m_visible = false;
  bool m_backgroundCleared = false;  // the view's background alpha was set to 0
  float m_backgroundAlpha = 1.0f;
};

class FlashManager {
 public:
  static FlashManager& Get();
  // A new movie preloaded from the resource, or null for none.
  FlashMovie* CreateMovie(const RsRef<DUIMovie>& resource);
  // Takes the movie off the active list and destroys it; the slot becomes null.
  void ReleaseMovie(FlashMovie*& slot);
  platform::thread::Mutex& Lock() { return m_lock; }
  // The frame's overlay: a grey rectangle while a loading screen shows (the
  // program shows none yet), else null. Main thread.
  FlashRenderSnapshot* CaptureRenderSnapshot();
  // One movie's frame, for a texture in the world: null unless it is playing.
  FlashRenderSnapshot* CaptureRenderSnapshot(const FlashMovie* movie);
  bool m_loadingScreen = false;

  uint32_t LiveMovies() const { return m_live; }
  bool m_openFails = false;

 private:
  platform::thread::Mutex m_lock{true};
  uint32_t m_live = 0;
};
