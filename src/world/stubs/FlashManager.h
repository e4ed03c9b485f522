#pragma once
// Replaced by: the Flash user interface.
// Flash movies as a stand-in until the Flash user interface exists: a movie is
// made from its resource, opened, played and released; nothing is drawn. A test
// can make opening fail. Main thread, except the lock the movies' views share.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

#include "platform/Thread.h"
#include "resources/RsRef.h"
#include "ui/FlashRenderSnapshot.h"
#include "world/level/LevelPlaceholders.h"

class FlashMovie {
 public:
  explicit FlashMovie(const RsRef<DUIMovie>& resource) : m_resource(resource) {}
  // True when the movie was created from its file.
  bool Open();

  // Movie variables: each write that changes a variable's value logs
  // "movie NAME set VAR = VALUE" (an array element as VAR[i]); a label played
  // logs "movie NAME plays LABEL".
  void SetNumber(const char* variable, double value);
  void SetNumberAt(const char* variable, int index, double value);
  void SetString(const char* variable, const char* text);
  void SetStringAt(const char* variable, int index, const char* text);
  void SetWideString(const char* variable, const WString& text);
  void SetWideStringAt(const char* variable, int index, const WString& text);
  void GotoLabel(const char* label);
  // The value last written, or null when never written.
  const char* GetVariable(const char* variable) const;

  String m_name;  // the resource's name, for the log

  RsRef<DUIMovie> m_resource;
  uint32_t m_state = 0;  // 1: playing
  bool m_flagFromSettings = false;
  bool m_visible = false;
  bool m_backgroundCleared = false;  // the view's background alpha was set to 0
  float m_backgroundAlpha = 1.0f;

 private:
  struct Variable {
    String name;
    String value;
  };
  void Write(const String& variable, const String& value);
  Array<Variable> m_variables{kMem_Flash};
};

class FlashManager {
 public:
  static FlashManager& Get();
  // A new movie preloaded from the resource, or null for none.
  FlashMovie* CreateMovie(const RsRef<DUIMovie>& resource);
  // The movie of that name: from its resource when there is one, else (no movie
  // data exists yet) a movie of the name alone. Never null for a name.
  FlashMovie* CreateMovieNamed(const char* name);
  // Takes the movie off the active list and destroys it; the slot becomes null.
  void ReleaseMovie(FlashMovie*& slot);
  platform::thread::Mutex& Lock() { return m_lock; }
  // The frame's overlay: a grey rectangle while a loading screen shows (the
  // program shows none yet), else null. Main thread.
  FlashRenderSnapshot* CaptureRenderSnapshot();
  // One movie's frame, for a texture in the world: null unless it is playing.
  FlashRenderSnapshot* CaptureRenderSnapshot(const FlashMovie* movie);
  // The loading screen's overlay: a grey rectangle over the middle half of the
  // back buffer (one reference for the caller).
  FlashRenderSnapshot* MakeOverlay();
  bool m_loadingScreen = false;

  uint32_t LiveMovies() const { return m_live; }
  bool m_openFails = false;

 private:
  platform::thread::Mutex m_lock{true};
  uint32_t m_live = 0;
};
