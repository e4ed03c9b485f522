#pragma once
// One running Flash movie of a DUIMovie resource: its Flash file, the engine
// textures its images show and the kit's view of it. The Flash manager creates,
// opens, advances and releases movies; their owners (front end, pause screen,
// textures in the world) write the movie's variables through the setters. Main
// thread; every kit call under the Flash lock.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/String.h"
#include "platform/flash/FlashKit.h"
#include "resources/Blob.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"

class FlashManager;

// A root variable of a movie as the kit resolves it: the view and the name.
struct FlashVariableHandle {
  GFxMovieView* root = nullptr;  // not counted: the view outlives its handles
  String name;
};

// The kit's side of a movie.
struct FlashMovieView {
  FlashMovieView() = default;
  ~FlashMovieView();
  FlashMovieView(const FlashMovieView&) = delete;
  FlashMovieView& operator=(const FlashMovieView&) = delete;
  // Releases the kit view and definition (the handles go with the view).
  void ReleaseKitObjects();

  GFxMovieView* movieView = nullptr;
  GFxMovieDef* movieDef = nullptr;
  GFxMovieInfo info;
  GViewport viewport;
  void* videoSurface = nullptr;  // no in-movie video plays yet
  bool advancedOnce = false;
  int32_t lastInputSerial = -1;
  HashTable<Name, FlashVariableHandle> variables{kMem_Flash};
};

class FlashMovie {
 public:
  // Update channels: 0 follows the simulation's steps, 1 real time, 2 preloaded.
  enum : int32_t { kChannel_Sim = 0, kChannel_RealTime = 1, kChannel_Preloaded = 2 };

  FlashMovie();
  ~FlashMovie();
  FlashMovie(const FlashMovie&) = delete;
  FlashMovie& operator=(const FlashMovie&) = delete;

  // Loads the resource when needed, requests its Flash file; true.
  bool Preload(RsHandle duiMovie, bool referenceTextures);
  // Loads the definition and makes the view; on success the movie is on the
  // manager's active list and enabled. On failure the caller destroys it.
  bool Open(FlashManager* manager, RsHandle duiMovie, uint32_t layer, bool noWait);
  // Counts and requests each valid texture, and keeps the handles.
  void ReferenceTextures(const Array<RsRef<Texture>>& textures);

  // Root variables, bound once a name; nothing while there is no view.
  void SetBool(const Name& name, bool value);
  void SetNumber(const Name& name, float value);
  void SetString(const Name& name, const char* utf8);
  void SetWString(const Name& name, const WString& text);
  void SetNumberAt(const Name& name, int32_t index, float value);
  void SetStringAt(const Name& name, int32_t index, const char* utf8);
  void SetWStringAt(const Name& name, int32_t index, const WString& text);
  void SetBool(const char* name, bool value) { SetBool(Name(name), value); }
  void SetNumber(const char* name, float value) { SetNumber(Name(name), value); }
  void SetString(const char* name, const char* utf8) { SetString(Name(name), utf8); }
  void SetWString(const char* name, const WString& text) { SetWString(Name(name), text); }
  void SetNumberAt(const char* name, int32_t index, float value) {
    SetNumberAt(Name(name), index, value);
  }
  void SetStringAt(const char* name, int32_t index, const char* utf8) {
    SetStringAt(Name(name), index, utf8);
  }
  void SetWStringAt(const char* name, int32_t index, const WString& text) {
    SetWStringAt(Name(name), index, text);
  }
  // "_global.template", a normal (not sticky) set.
  void SetTemplate(const WString& text);
  // The kit's answer to going to the labelled frame.
  bool GotoLabel(const char* label);
  // The value the view holds (undefined without a view); for tests and tools.
  GFxValue GetVariable(const char* name, int32_t index = -1) const;
  void ReleaseVideoSurface();

  GFxMovieView* KitView() const { return m_view ? m_view->movieView : nullptr; }
  FlashMovieView* View() const { return m_view; }
  bool IsPreloadedOnly() const { return m_channel == kChannel_Preloaded && m_fileName.IsEmpty(); }

  int32_t m_channel = kChannel_Sim;
  bool m_enabled = false;
  bool m_enableRequested = false;
  bool m_inputEnabled = false;
  bool m_stickAsArrows = true;
  bool m_preloading = true;
  bool m_transparentBackground = true;
  bool m_widescreen = true;
  bool m_videoPaused = false;
  bool m_videoLoop = false;
  bool m_noWait = false;
  bool m_mouseEnabled = false;
  uint32_t m_layer = 0x8000;
  int32_t m_videoBufferSize = -1;
  String m_videoPath;
  String m_fileName;
  uint64_t m_cycles = 0;
  int32_t m_advances = 0;
  float m_timeScale = 1.0f;
  RsRef<Blob> m_movieFile;
  Array<RsRef<Texture>> m_textures{kMem_Container};

 private:
  FlashVariableHandle* Bind(const Name& name);
  void Set(const Name& name, int32_t index, const GFxValue& value);
  FlashMovieView* m_view;
};

// The shared controller-icon movie's resource, and the file every shared
// "ControllerIcons.gfx" goes to.
inline constexpr const char* kControllerIconsMovie =
    "UI/Flash/Xbox360_ControllerIcons/Xbox360_ControllerIcons";
