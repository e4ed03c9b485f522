#pragma once
// The one owner of the Flash kit: it starts the kit on first need, keeps the
// open movies sorted by layer, advances them on two update channels from the
// game's tick, and once a frame records their drawing for the render thread.
// Movies released from inside an advance are queued and released after it.
// Every kit call runs under the Flash lock, one recursive lock for the process.
// Update, open, release and capture run on the main thread.
#include <cstdint>

#include "core/Array.h"
#include "input/PadState.h"
#include "platform/Thread.h"
#include "reflect/Language.h"
#include "resources/Blob.h"
#include "resources/RsRef.h"
#include "ui/FlashMovie.h"
#include "ui/FlashResources.h"

struct lua_State;
class GFxRendererKQ;
class FlashFileOpener;
class FlashImageCreator;
class FlashRenderSnapshotImpl;

// The process's Flash lock: recursive, so that scripts a movie runs while it
// advances may call back into the manager.
platform::thread::Mutex& FlashLock();

class FlashTranslator;
class FlashLogger;
class FlashFSCommandHandler;

// The kit objects the manager made.
struct FlashKitState {
  GFxRendererKQ* renderer = nullptr;
  FlashFileOpener* fileOpener = nullptr;
  GFxRenderConfig renderConfig;
  GFxMovieDef* fontMovie = nullptr;
  GFxLoader* loader = nullptr;
  FlashTranslator* translator = nullptr;
  FlashFSCommandHandler* commandHandler = nullptr;
  FlashImageCreator* imageCreator = nullptr;
  FlashLogger* log = nullptr;
  RsRef<FlashConfig> flashConfig;
  int32_t cursorX = 0, cursorY = 0;
  int32_t lastMouseX = 0, lastMouseY = 0;
};

// A command a movie's script sent with fscommand, as the game hears it; the
// movie is the manager's current one while it runs.
using FlashCommandListener = void (*)(FlashMovie* movie, const char* command, const char* args,
                                      void* user);

class FlashManager {
 public:
  static constexpr float kStep = 0.033333335f;     // one advance
  static constexpr float kMaxFrame = 0.06666667f;  // longest frame time an update counts
  // Layers the game draws at; movies below kCaptureMinLayer draw only when captured by name.
  enum : uint32_t {
    kLayer_Texture = 0,
    kCaptureMinLayer = 16,
    kLayer_Screen = 0x8000,
    kLayer_Tutorial = 0xFEFE,
    kLayer_Pause = 0xFEFF,
  };
  static constexpr const char* kFlashConfigName = "UI/FlashConfig";
  static constexpr const char* kEnglishFontsFile = "Data/UI/Fonts/Opt/EnglishFonts.gfx";

  // Makes the manager (once); the script state is the game's, or null.
  static FlashManager* Startup(lua_State* script);
  // Releases every movie, stops the kit and destroys the manager.
  static void Shutdown();
  // The manager, or null before start-up and after shutdown.
  static FlashManager* Get();

  void StartKit();
  void StopKit();
  bool KitStarted() const { return m_kitStarted; }

  // A new preloaded movie, or null for a handle that is not a movie.
  FlashMovie* CreateMovie(RsHandle duiMovie, bool referenceIconTextures);
  // Created and opened at the layer, or null (the failed movie destroyed).
  FlashMovie* LoadMovie(RsHandle duiMovie, bool noWait, uint32_t layer);
  FlashMovie* OpenMovie(FlashMovie* movie, RsHandle duiMovie, uint32_t layer, bool noWait);
  // Takes the movie off the active list and destroys it, the slot cleared. From
  // inside an advance it is only queued, and the slot keeps its value.
  void ReleaseMovie(FlashMovie** slot, bool destroyNow);
  void ReleaseMovie(FlashMovie*& slot, bool destroyNow = true) { ReleaseMovie(&slot, destroyNow); }
  // The input focus: the last activated movie has it.
  bool ActivateMovie(FlashMovie* movie);
  void DeactivateMovie(FlashMovie* movie);

  // The frame's step of one channel.
  void Update(int32_t channel, float dt, bool force);
  // One movie at once, outside the channels.
  void AdvanceMovieNow(FlashMovie* movie, float dt);
  // The drawing of the listed movies (null: every active movie from layer 16 up)
  // as a snapshot for the render thread, or null before the kit has started.
  FlashRenderSnapshotImpl* CaptureRenderSnapshot(uint32_t count, FlashMovie* const* movies);

  void SetProfanityFilter(bool on) { m_profanityFilter = on; }
  bool ProfanityFilter() const { return m_profanityFilter; }
  void SetBlurTarget(void* target) { m_blurTarget = target; }
  void* BlurTarget() const { return m_blurTarget; }
  void SetBlurWanted(bool wanted) { m_blurWanted = wanted; }
  float BlurAmount() const { return m_blurAmount; }
  FlashMovie* CurrentMovie() const { return m_currentMovie; }
  void SetCurrentMovie(FlashMovie* movie) { m_currentMovie = movie; }
  // The text language the font configuration is chosen for, before the kit starts.
  void SetTextLanguage(Language language) { m_language = language; }
  void SetCommandListener(FlashCommandListener listener, void* user);

  // Destroys the movies of the destroy queue (lock held).
  void DestroyQueuedMovies();
  // Appends the movie and sorts the list: by layer, equal layers in open order.
  void AddActiveMovie(FlashMovie* movie);

  const Array<FlashMovie*>& ActiveMovies() const { return m_active; }
  const Array<FlashMovie*>& ActivatedMovies() const { return m_activated; }
  float ChannelTimer(int32_t channel) const { return m_channelTimers[channel & 1]; }
  const InputState& ChannelPad(int32_t channel) const { return m_channelPads[channel & 1]; }
  FlashKitState* KitState() const { return m_kit; }
  FlashMovie* ControllerIconMovie() const { return m_controllerIcons; }
  uint32_t LiveMovies() const { return m_live; }
  lua_State* ScriptState() const { return m_script; }
  // Called by the command handler.
  void HeardCommand(const char* command, const char* args);

  static void HandleDeviceLost(void* user);
  static void HandleDeviceReset(void* user);

 private:
  explicit FlashManager(lua_State* script);
  ~FlashManager();
  void DestroyMovie(FlashMovie* movie);
  void RunReleaseQueue(Array<FlashMovie*>& queue, bool destroyNow);
  void RunReleaseQueues();
  void InstallFonts();

  bool m_kitStarted = false;
  FlashMovie* m_currentMovie = nullptr;
  FlashKitState* m_kit = nullptr;
  Array<FlashMovie*> m_active{kMem_Container};
  Array<FlashMovie*> m_destroyQueue{kMem_Container};
  Array<FlashMovie*> m_releaseQueue{kMem_Container};
  Array<FlashMovie*> m_releaseNowQueue{kMem_Container};
  lua_State* m_script = nullptr;
  bool m_advancing = false;
  bool m_profanityFilter = false;
  Array<FlashMovie*> m_activated{kMem_Flash};
  float m_channelTimers[2] = {0.0f, 0.0f};
  InputState m_channelPads[2];
  bool m_blurWanted = false;
  float m_blurAmount = 0.0f;
  void* m_blurTarget = nullptr;
  RsRef<Blob> m_englishFonts;
  FlashMovie* m_controllerIcons = nullptr;
  RsHandle m_controllerIconsResource = kRsNullHandle;
  Language m_language = kLANG_enUS;
  uint32_t m_live = 0;
  FlashCommandListener m_listener = nullptr;
  void* m_listenerUser = nullptr;
  bool m_callbacksAdded = false;
};
