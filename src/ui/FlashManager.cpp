/*
 * Owns the Flash kit's life cycle and the movies that run in it. Startup makes the manager and
 * requests resources, but the kit itself starts when a movie first opens. Opened movies join a
 * list sorted by layer, which Update advances and CaptureRenderSnapshot draws into the renderer's
 * recording. A release asked for during an advance waits in one of two release queues, then passes
 * through the destroy queue, where the movie is deleted. The Flash lock guards this shared state,
 * and m_advancing decides whether a release acts at once or waits.
 */
#include "ui/FlashManager.h"

#include <algorithm>
#include <cstring>
#include <x86intrin.h>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "input/InputManager.h"
#include "resources/Rs_InstanceMgr.h"
#include "ui/FlashFileOpener.h"
#include "ui/FlashKitAdapters.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/GFxRendererKQ.h"
#include "ui/GTextureKQ.h"

namespace {

FlashManager* g_flashManager = nullptr;
FlashMemoryAllocator g_flashAllocator;
FlashMemoryDebugAllocator g_flashDebugAllocator;

}  // namespace

// The lock is built on the first call. It has to be recursive because the methods nest:
// FlashMovie::Open holds it while StartKit and DestroyQueuedMovies take it again.
platform::thread::Mutex& FlashLock() {
  static platform::thread::Mutex lock(true);
  return lock;
}

// --- the kit's hooks -------------------------------------------------------

void* FlashMemoryAllocator::Alloc(size_t size) {
  // A request for zero bytes becomes one byte, so the memory manager is not asked for an empty
  // block.
  return MemoryManager::Instance().Alloc(size ? size : 1, 16, kMem_Flash);
}
void* FlashMemoryAllocator::Realloc(void* p, size_t size) {
  // A null block is a first allocation and goes through Alloc, which supplies the alignment and
  // the Flash category that the call below does not pass.
  if (!p) return Alloc(size);
  return MemoryManager::Instance().Realloc(size, p);
}
void FlashMemoryAllocator::Free(void* p) { MemoryManager::Instance().Free(p); }

void* FlashMemoryDebugAllocator::Alloc(size_t size) {
  return MemoryManager::Instance().Alloc(size ? size : 1, 16, kMem_Flash);
}
void* FlashMemoryDebugAllocator::Realloc(void* p, size_t size) {
  if (!p) return Alloc(size);
  return MemoryManager::Instance().Realloc(size, p);
}
void FlashMemoryDebugAllocator::Free(void* p) { MemoryManager::Instance().Free(p); }

// Reports no translation for any key and leaves the output string unwritten.
bool FlashTranslator::Translate(const char*, std::string*) { return false; }

FlashFSCommandHandler::FlashFSCommandHandler(FlashManager* manager, lua_State* script,
                                             FlashTranslator* translator)
    : m_manager(manager), m_script(script), m_translator(translator) {
  // The handler keeps its own reference, so StopKit may drop the manager's reference and the
  // handler's in either order.
  if (m_translator) m_translator->AddRef();
}

FlashFSCommandHandler::~FlashFSCommandHandler() {
  if (m_translator) m_translator->Release();
}

void FlashFSCommandHandler::Callback(GFxMovieView*, const char* command, const char* args) {
  platform::thread::LockGuard lock(FlashLock());
  // Null text becomes an empty string here, so a listener can read both arguments without testing
  // them.
  if (m_manager) m_manager->HeardCommand(command ? command : "", args ? args : "");
}

// --- the manager -------------------------------------------------------------

FlashManager::FlashManager(lua_State* script) : m_script(script) {}

FlashManager::~FlashManager() = default;

FlashManager* FlashManager::Get() { return g_flashManager; }

// A second call returns the existing manager and ignores its script argument. Nothing here needs
// the kit, so this can run before there is a renderer.
FlashManager* FlashManager::Startup(lua_State* script) {
  if (g_flashManager) return g_flashManager;
  // Without a resource manager the handles stay null and start-up still succeeds; StartKit looks
  // for the configuration again.
  const bool resources = Rs_InstanceMgr::Get() != nullptr;
  RsRef<FlashConfig> config;
  if (resources) {
    config.SetHandle(FindFlashResource(kFlashConfigName, FlashConfigDescriptor()));
    if (!config.IsNull()) RsRef<FlashConfig>::Request(config.GetHandle(), 1);
  }
  auto* manager = new (kMem_Flash) FlashManager(script);
  manager->m_kit = new (kMem_Flash) FlashKitState;
  manager->m_kit->flashConfig = config;
  if (resources) {
    manager->m_controllerIconsResource =
        FindFlashResource(kControllerIconsMovie, DUIMovieDescriptor());
    if (RsHandleIsValid(manager->m_controllerIconsResource))
      RsRef<DUIMovie>::Request(manager->m_controllerIconsResource, 3);
    // The script library "flash" is not built: the script state only reaches the
    // command handler.
    manager->m_englishFonts.SetName(kEnglishFontsFile);
    if (!manager->m_englishFonts.IsNull())
      RsRef<Blob>::Request(manager->m_englishFonts.GetHandle(), 1);
  }
  // Published last, once the kit state and handles are in place, so Get does not return a
  // half-filled manager.
  g_flashManager = manager;
  return manager;
}

// Gives the loader a font map and a font library, then fills them from the configuration for the
// current language or from the English fallback. It needs the loader and the configuration, so
// StartKit calls it after both are set.
void FlashManager::InstallFonts() {
  FlashKitState& kit = *m_kit;
  auto* map = new GFxFontMap;
  kit.loader->SetFontMap(map);
  auto* lib = new GFxFontLib;
  kit.loader->SetFontLib(lib);
  const FlashConfig* config = kit.flashConfig.IsNull() ? nullptr : kit.flashConfig.Get();
  // The mapper is null when there is no configuration or it has nothing for the language; both
  // cases take the fallback branch.
  const FontMapper* mapper = config ? config->MapperFor(m_language) : nullptr;
  if (mapper) {
    kit.fontMovie = kit.loader->CreateMovie(mapper->m_sharedFontFile.CStr());
    const FontMapTable& fonts = mapper->m_fontMap;
    // NextIndex moves from one used entry to the next: -1 begins the walk and a negative result
    // ends it.
    for (int32_t i = fonts.NextIndex(-1); i >= 0; i = fonts.NextIndex(i)) {
      const FontMapTable::Entry& entry = fonts.EntryAt(uint32_t(i));
      map->MapFont(entry.key.CStr(), entry.value.font.CStr(), entry.value.flags, 1.0f);
    }
  } else {
    kit.fontMovie = kit.loader->CreateMovie(kEnglishFontsFile);
    // The shipped typefaces stand in for the configuration's own.
    map->MapFont("$Fancy", "DejaVu Serif", GFxFontMap::MFF_Normal, 1.0f);
    map->MapFont("$Menu", "DejaVu Sans", GFxFontMap::MFF_Normal, 1.0f);
  }
  // A font file that fails to load is logged but does not stop the kit from starting.
  if (kit.fontMovie) lib->AddFontsFrom(kit.fontMovie, false);
  else LOG_ERROR(kLogCh_Gui, "Flash fonts: %s", kit.loader->LastError().c_str());
  // Gives up the references from new. Both objects are used up to this point, so these calls must
  // stay last.
  map->Release();
  lib->Release();
}

// Builds the kit once; later calls return at once, so each Open can call it freely. The allocators
// come first because the kit objects made after them draw on them, and the loader comes before
// everything that is set on it.
void FlashManager::StartKit() {
  platform::thread::LockGuard lock(FlashLock());
  if (m_kitStarted) return;
  FlashKitState& kit = *m_kit;
  GAllocator::SetAllocator(&g_flashAllocator);
  GAllocator::SetDebugAllocator(&g_flashDebugAllocator);
  kit.fileOpener = new FlashFileOpener;
  kit.loader = new (kMem_Flash) GFxLoader;
  kit.loader->SetFileOpener(kit.fileOpener);
  if (kit.flashConfig.IsNull())
    kit.flashConfig.SetHandle(FindFlashResource(kFlashConfigName, FlashConfigDescriptor()));
  kit.renderer = CreateFlashRenderer();
  // Called for its effect alone: the configuration is loaded here, before InstallFonts reads it.
  if (!kit.flashConfig.IsNull()) (void)kit.flashConfig.Get();
  kit.renderConfig = GFxRenderConfig{kit.renderer, 0x10};
  kit.loader->SetRenderConfig(kit.renderConfig);
  kit.translator = new FlashTranslator;
  kit.loader->SetTranslator(kit.translator);
  kit.imageCreator = new FlashImageCreator;
  kit.loader->SetImageCreator(kit.imageCreator);
  kit.log = new FlashLogger;
  kit.loader->SetLog(kit.log);
  kit.commandHandler = new FlashFSCommandHandler(this, m_script, kit.translator);
  m_englishFonts.SetHandle(kRsNullHandle);
  InstallFonts();
  m_kitStarted = true;
  // The flag records that the callbacks were added, so StopKit removes them just when they are
  // there.
  if (g_graphicsManager && !m_callbacksAdded) {
    g_graphicsManager->AddResetCallback(DeviceResetCallback{
        &FlashManager::HandleDeviceLost, &FlashManager::HandleDeviceReset, this});
    m_callbacksAdded = true;
  }
}

// Takes the kit down in reverse dependency order: movies first, then the renderer and helpers,
// then the loader, and the allocators last. Does nothing if the kit is not running.
void FlashManager::StopKit() {
  platform::thread::LockGuard lock(FlashLock());
  if (!m_kitStarted) return;
  FlashKitState& kit = *m_kit;
  // Open movies go through the destroy queue like any other, so their views are released while the
  // renderer and loader still exist.
  for (FlashMovie* movie : m_active) {
    movie->m_enabled = movie->m_enableRequested = false;
    m_destroyQueue.Add(movie);
  }
  m_active.Free();
  DestroyQueuedMovies();
  m_activated.Free();
  kit.renderer->FlushRecording();
  // Both copies of the render configuration carry the renderer pointer, so they are blanked before
  // the renderer is released.
  kit.loader->SetRenderConfig(GFxRenderConfig());
  kit.renderConfig = GFxRenderConfig();
  kit.renderer->Release();
  kit.renderer = nullptr;
  kit.commandHandler->Release();
  kit.commandHandler = nullptr;
  if (kit.fontMovie) kit.fontMovie->Release();
  kit.fontMovie = nullptr;
  kit.translator->Release();
  kit.log->Release();
  kit.imageCreator->Release();
  kit.fileOpener->Release();
  kit.translator = nullptr;
  kit.log = nullptr;
  kit.imageCreator = nullptr;
  kit.fileOpener = nullptr;
  delete kit.loader;
  kit.loader = nullptr;
  m_kitStarted = false;
  if (m_callbacksAdded && g_graphicsManager)
    g_graphicsManager->RemoveResetCallback(&FlashManager::HandleDeviceLost,
                                           &FlashManager::HandleDeviceReset, this);
  m_callbacksAdded = false;
  // Every kit allocation went with the loader and the movies' scripts.
  GAllocator::SetAllocator(nullptr);
  GAllocator::SetDebugAllocator(nullptr);
}

// Ends everything and clears the global, after which Startup may be called again. Without a
// manager it does nothing.
void FlashManager::Shutdown() {
  FlashManager* manager = g_flashManager;
  if (!manager) return;
  manager->ReleaseMovie(&manager->m_controllerIcons, false);
  manager->m_englishFonts.SetHandle(kRsNullHandle);
  FlashDeviceLock device;
  manager->StopKit();
  // Movies still queued (a release asked for while advancing, never run) go too.
  {
    platform::thread::LockGuard lock(FlashLock());
    for (Array<FlashMovie*>* queue : {&manager->m_releaseQueue, &manager->m_releaseNowQueue})
      for (FlashMovie* movie : *queue)
        if (manager->m_destroyQueue.Find(movie) < 0) manager->m_destroyQueue.Add(movie);
    manager->m_releaseQueue.Free();
    manager->m_releaseNowQueue.Free();
    manager->DestroyQueuedMovies();
  }
  // The manager's destructor does not free the kit state, so it is deleted here, after StopKit has
  // emptied it.
  delete manager->m_kit;
  g_flashManager = nullptr;
  delete manager;
}

// Makes a movie that is preloaded but not yet open. An invalid handle, or one for another resource
// type, gives null before anything is allocated.
FlashMovie* FlashManager::CreateMovie(RsHandle duiMovie, bool referenceIconTextures) {
  if (!RsHandleIsValid(duiMovie) ||
      RsRef<DUIMovie>::GetDescriptor(duiMovie) != DUIMovieDescriptor())
    return nullptr;
  // The controller icon movie is made along with the first movie created, so that call's
  // referenceIconTextures also decides whether the icons' textures are referenced.
  if (!m_controllerIcons && RsHandleIsValid(m_controllerIconsResource)) {
    platform::thread::LockGuard lock(FlashLock());
    if (!m_controllerIcons) {
      auto* icons = new (kMem_TitleMisc) FlashMovie;
      icons->Preload(m_controllerIconsResource, referenceIconTextures);
      ++m_live;
      m_controllerIcons = icons;
    }
  }
  auto* movie = new (kMem_TitleMisc) FlashMovie;
  movie->Preload(duiMovie, referenceIconTextures);
  ++m_live;
  return movie;
}

FlashMovie* FlashManager::OpenMovie(FlashMovie* movie, RsHandle duiMovie, uint32_t layer,
                                    bool noWait) {
  // Lets LoadMovie pass on CreateMovie's null without a test of its own.
  if (!movie) return nullptr;
  if (!movie->Open(this, duiMovie, layer, noWait)) {
    platform::thread::LockGuard lock(FlashLock());
    // A failed open deletes the movie, so the caller's pointer is dead once null comes back.
    DestroyMovie(movie);
    return nullptr;
  }
  // Zeroed timers make the next Update of either channel step at once, even with a frame time of
  // 0, so a new movie does not wait out the old interval.
  m_channelTimers[0] = m_channelTimers[1] = 0.0f;
  return movie;
}

FlashMovie* FlashManager::LoadMovie(RsHandle duiMovie, bool noWait, uint32_t layer) {
  // A movie loaded without waiting skips the texture references at preload; Open adds them later.
  return OpenMovie(CreateMovie(duiMovie, !noWait), duiMovie, layer, noWait);
}

// Removing the movie first means that adding it again moves it instead of listing it twice. With
// layers 16, 32, 32, 64, a new movie at 32 passes the 64 and goes in at index 3, behind the other
// two.
void FlashManager::AddActiveMovie(FlashMovie* movie) {
  m_active.Remove(movie);
  // After every movie of its layer or below: equal layers keep their open order.
  uint32_t at = m_active.Count();
  while (at > 0 && m_active[at - 1]->m_layer > movie->m_layer) --at;
  m_active.InsertAt(at, movie);
}

// Clears the activated list and the current movie of this pointer, but not the active list:
// callers must have taken it off there already, or Update would walk a dead pointer. The count
// undoes the one CreateMovie made.
void FlashManager::DestroyMovie(FlashMovie* movie) {
  movie->ReleaseVideoSurface();
  m_activated.Remove(movie);
  if (m_currentMovie == movie) m_currentMovie = nullptr;
  delete movie;
  --m_live;
}

void FlashManager::DestroyQueuedMovies() {
  platform::thread::LockGuard lock(FlashLock());
  // A movie destroyed here may not queue another into this list meanwhile.
  Array<FlashMovie*> queue(kMem_Container);
  std::swap(queue, m_destroyQueue);
  for (FlashMovie* movie : queue) {
    // The kit objects go while the movie is still whole. The destructor releases them again, which
    // is harmless because the pointers are null by then.
    if (movie->View()) movie->View()->ReleaseKitObjects();
    DestroyMovie(movie);
  }
  queue.Free();
}

// A movie that was not opened is deleted directly. During an advance the request is queued, and
// otherwise the movie moves from the active list to the destroy queue. With destroyNow false it
// waits there until the next Update, Open or StopKit, and the slot keeps its value.
void FlashManager::ReleaseMovie(FlashMovie** slot, bool destroyNow) {
  if (!slot || !*slot) return;
  FlashMovie* movie = *slot;
  if (movie->IsPreloadedOnly()) {
    // The caller's slot may be a different variable, so the manager's own pointer is cleared as
    // well.
    if (movie == m_controllerIcons) m_controllerIcons = nullptr;
    DestroyMovie(movie);
    *slot = nullptr;
    return;
  }
  platform::thread::LockGuard lock(FlashLock());
  if (m_advancing) {
    Array<FlashMovie*>& queue = destroyNow ? m_releaseNowQueue : m_releaseQueue;
    if (queue.Find(movie) < 0) queue.Add(movie);
    // Not advanced or drawn again before the queue runs.
    movie->m_enabled = movie->m_enableRequested = false;
    return;
  }
  const int at = m_active.Find(movie);
  if (at >= 0) {
    m_active.RemoveAt(uint32_t(at));
    movie->m_enabled = movie->m_enableRequested = false;
    if (m_destroyQueue.Find(movie) < 0) m_destroyQueue.Add(movie);
  } else if (m_destroyQueue.Find(movie) < 0) {
    // Opened once but no longer listed: nothing to queue.
    return;
  }
  // Also reached by a movie already in the destroy queue, so a second call with destroyNow
  // finishes an earlier deferred release.
  if (destroyNow) {
    DestroyQueuedMovies();
    *slot = nullptr;
  }
}

// Returns false for null or for a movie already listed. Activating a listed movie again does not
// move it to the end, so it gains no focus.
bool FlashManager::ActivateMovie(FlashMovie* movie) {
  platform::thread::LockGuard lock(FlashLock());
  if (!movie || m_activated.Find(movie) >= 0) return false;
  m_activated.Add(movie);
  return true;
}

void FlashManager::DeactivateMovie(FlashMovie* movie) {
  platform::thread::LockGuard lock(FlashLock());
  m_activated.Remove(movie);
}

void FlashManager::SetCommandListener(FlashCommandListener listener, void* user) {
  platform::thread::LockGuard lock(FlashLock());
  m_listener = listener;
  m_listenerUser = user;
}

// Runs under the lock taken by the handler's Callback. During an advance the current movie is the
// one whose script sent the command.
void FlashManager::HeardCommand(const char* command, const char* args) {
  if (m_listener) m_listener(m_currentMovie, command, args, m_listenerUser);
}

void FlashManager::RunReleaseQueue(Array<FlashMovie*>& queue, bool destroyNow) {
  while (queue.Count() > 0) {
    FlashMovie* movie = queue.Last();
    // The entry leaves the queue before the release runs, so the loop shrinks each time. The slot
    // cleared is the local one; the pointer held by whoever asked for the release is not touched.
    queue.RemoveAt(queue.Count() - 1);
    ReleaseMovie(&movie, destroyNow);
  }
}

void FlashManager::RunReleaseQueues() {
  // On another thread the requests stay queued until a later call on the main thread.
  if (!IsMainThread()) return;
  platform::thread::LockGuard lock(FlashLock());
  RunReleaseQueue(m_releaseNowQueue, true);
  RunReleaseQueue(m_releaseQueue, false);
}

// Advances one channel by at most one fixed step per call. The timer counts down to the next step,
// and releases asked for by scripts run at the end.
void FlashManager::Update(int32_t channel, float dt, bool force) {
  channel &= 1;
  if (!(dt <= kMaxFrame)) dt = dt > kMaxFrame ? kMaxFrame : 0.0f;  // NaN counts as nothing
  if (dt < 0.0f) dt = 0.0f;
  // The blur moves before the timer test, so it follows each call on channel 1 and not just the
  // steps. At 6 per second the full range of 0 to 2 takes a third of a second.
  if (channel == 1)
    m_blurAmount = m_blurWanted ? std::min(2.0f, m_blurAmount + 6.0f * dt)
                                : std::max(0.0f, m_blurAmount - 6.0f * dt);
  float& timer = m_channelTimers[channel];
  if (force) {
    timer = kStep;
  } else {
    timer -= dt;
    if (timer > 0.0f) return;
    // Adding the step keeps the overshoot: with 0.010 left and a dt of 0.016, the timer falls to
    // -0.006 and restarts at about 0.027, so the average rate holds.
    timer += kStep;
  }
  if (IsMainThread()) {
    InputState& pad = m_channelPads[channel];
    InputManager& input = InputManager::Instance();
    const int primary = input.PrimaryPlayer();
    // An out-of-range primary player gives an empty pad, so buttons from an earlier read do not
    // stay held.
    if (primary >= 0 && primary < input.PlayerCount()) input.ReadPlayerPad(primary, &pad.pad);
    else pad.pad = PadState::Empty();
    pad.Update(kStep);
  }
  {
    platform::thread::LockGuard lock(FlashLock());
    if (!m_kitStarted) return;
    m_advancing = true;
    DestroyQueuedMovies();
    // Indices, not iterators: a script may open a movie while its own advances.
    for (uint32_t i = 0; i < m_active.Count(); ++i) {
      FlashMovie* movie = m_active[i];
      // An enable request takes effect here, not when it is made. A release during this pass
      // cleared both flags, so that movie is skipped if its turn is still to come.
      movie->m_enabled = movie->m_enableRequested;
      if (!movie->m_enabled || movie->m_channel != channel) continue;
      FlashMovieView* view = movie->View();
      if (!view || !view->movieView) continue;
      m_currentMovie = movie;
      const uint64_t start = __rdtsc();
      // Movies advance by the fixed step, not by dt: a time scale of 0.5 gives about 0.0167
      // seconds.
      view->movieView->Advance(movie->m_timeScale * kStep, false);
      view->advancedOnce = true;
      movie->m_cycles += __rdtsc() - start;
      ++movie->m_advances;
    }
    m_currentMovie = nullptr;
    // Must be cleared before the release queues run; otherwise ReleaseMovie would put each movie
    // straight back and the loop would not end.
    m_advancing = false;
  }
  RunReleaseQueues();
}

// Ignores the channel, its timer and the movie's time scale, and passes dt on unclamped. A
// disabled movie is still not advanced.
void FlashManager::AdvanceMovieNow(FlashMovie* movie, float dt) {
  {
    platform::thread::LockGuard lock(FlashLock());
    if (!m_kitStarted || !movie) return;
    m_advancing = true;
    movie->m_enabled = movie->m_enableRequested;
    if (movie->m_enabled && movie->KitView()) {
      m_currentMovie = movie;
      movie->KitView()->Advance(dt, false);
      movie->View()->advancedOnce = true;
    }
    m_currentMovie = nullptr;
    m_advancing = false;
  }
  RunReleaseQueues();
}

FlashRenderSnapshotImpl* FlashManager::CaptureRenderSnapshot(uint32_t count,
                                                             FlashMovie* const* movies) {
  platform::thread::LockGuard lock(FlashLock());
  if (!m_kitStarted) return nullptr;
  const bool all = movies == nullptr;
  // The layer limit applies to the null list alone, so a movie on layer 0 is drawn when the caller
  // names it.
  const uint32_t minLayer = all ? uint32_t(kCaptureMinLayer) : 0u;
  // Displays run no scripts, so the list cannot change while it is walked; the
  // advancing mark makes sure a release asked for meanwhile would only queue.
  const bool wasAdvancing = m_advancing;
  m_advancing = true;
  const uint32_t n = all ? m_active.Count() : count;
  for (uint32_t i = 0; i < n; ++i) {
    FlashMovie* movie = all ? m_active[i] : movies[i];
    if (!movie || !movie->m_enabled || movie->m_layer < minLayer) continue;
    FlashMovieView* view = movie->View();
    // A movie that has not advanced since it was opened is left out.
    if (!view || !view->advancedOnce || !view->movieView) continue;
    view->movieView->Display();
  }
  m_advancing = wasAdvancing;
  // Display recorded into the kit's renderer, so the snapshot is taken after the last movie and
  // under the same lock.
  return m_kit->renderer->TakeSnapshot();
}

void FlashManager::HandleDeviceLost(void* user) {
  auto* manager = static_cast<FlashManager*>(user);
  platform::thread::LockGuard lock(FlashLock());
  if (manager && manager->m_kitStarted) manager->m_kit->renderer->FlushRecording();
}

// Reattaches the renderer first, then gives each active movie the new back buffer size, as Open
// did at first. Without a back buffer the size is 0 by 0; scale and aspect ratio are left alone.
void FlashManager::HandleDeviceReset(void* user) {
  auto* manager = static_cast<FlashManager*>(user);
  platform::thread::LockGuard lock(FlashLock());
  if (!manager || !manager->m_kitStarted) return;
  manager->m_kit->renderer->ReattachDevice();
  const Texture* back = g_graphicsManager ? g_graphicsManager->BackBufferTexture() : nullptr;
  const bool widescreen = g_graphicsManager && g_graphicsManager->IsWidescreen();
  for (FlashMovie* movie : manager->m_active) {
    FlashMovieView* view = movie->View();
    if (!view || !view->movieView) continue;
    view->viewport.bufferWidth = view->viewport.width = back ? back->width : 0;
    view->viewport.bufferHeight = view->viewport.height = back ? back->height : 0;
    view->movieView->SetViewport(view->viewport);
    movie->m_widescreen = widescreen;
  }
}
