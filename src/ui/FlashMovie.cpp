/*
 * Carries one movie from preloading to an open kit view and passes values to its script. Preload
 * requests the file and textures ahead of time; Open then starts the kit if needed, creates the
 * definition and the view, and joins the manager's active list as its last main step. From then on
 * the setters write script variables through handles cached by name, under the Flash lock. Before
 * Open succeeds there is no view, and those calls do nothing.
 */
#include "ui/FlashMovie.h"

#include <cstring>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "ui/FlashFileOpener.h"
#include "ui/FlashKitAdapters.h"
#include "ui/FlashManager.h"
#include "ui/FlashResources.h"
#include "ui/GTextureKQ.h"

FlashMovieView::~FlashMovieView() { ReleaseKitObjects(); }

// The cached variables go first because each holds a pointer to the view, and the view goes before
// the definition it was made from. Nulling the pointers makes a second call harmless.
void FlashMovieView::ReleaseKitObjects() {
  variables.Clear();
  if (movieView) movieView->Release();
  if (movieDef) movieDef->Release();
  movieView = nullptr;
  movieDef = nullptr;
  advancedOnce = false;
}

FlashMovie::FlashMovie() : m_view(new (kMem_Flash) FlashMovieView) {}

FlashMovie::~FlashMovie() {
  // Needs m_view, so it comes before the delete below.
  ReleaseVideoSurface();
  m_textures.Clear();
  m_movieFile.SetHandle(kRsNullHandle);
  delete m_view;
  m_preloading = true;
}

namespace {

// The resource, loaded now (waiting) when it is not yet.
DUIMovie* LoadedDUIMovie(RsHandle handle) {
  if (!RsHandleIsValid(handle)) return nullptr;
  if (void* loaded = rs_ref::Loaded(handle)) return static_cast<DUIMovie*>(loaded);
  return RsRef<DUIMovie>::Get(handle);
}

}  // namespace

// Null entries are added too, so loops over m_textures must test each one.
void FlashMovie::ReferenceTextures(const Array<RsRef<Texture>>& textures) {
  for (const RsRef<Texture>& texture : textures) {
    m_textures.Add(texture);  // the copy is the movie's reference
    if (!texture.IsNull()) RsRef<Texture>::Request(texture.GetHandle(), 3);
  }
}

// Returns true even when the resource is missing; that failure shows up in Open.
bool FlashMovie::Preload(RsHandle duiMovie, bool referenceTextures) {
  DUIMovie* movie = LoadedDUIMovie(duiMovie);
  if (movie && referenceTextures) ReferenceTextures(movie->m_textures);
  m_channel = kChannel_Preloaded;
  m_preloading = true;
  char mapped[260];
  // A path that cannot be mapped, or maps to nothing, just means no early file request.
  if (movie && MapFlashFilePath(movie->m_flashFile.CStr(), mapped) && mapped[0]) {
    m_movieFile.SetName(mapped);
    if (!m_movieFile.IsNull()) RsRef<Blob>::Request(m_movieFile.GetHandle(), 1);
  }
  return true;
}

// Returns false at the first step that fails and may leave the movie half set up; OpenMovie then
// destroys it. The manager and the resource are checked before any kit work.
bool FlashMovie::Open(FlashManager* manager, RsHandle duiMovie, uint32_t layer, bool noWait) {
  m_channel = kChannel_Sim;
  DUIMovie* movie = LoadedDUIMovie(duiMovie);
  if (!movie || !manager) {
    LOG_ERROR(kLogCh_Gui, "Flash movie: no movie resource to open");
    return false;
  }
  m_noWait = noWait;
  const char* file = movie->m_flashFile.CStr();
  const char* slash = std::strrchr(file, '/');
  const char* backslash = std::strrchr(file, '\\');
  // The later separator ends the folder part, so "a\b/c.gfx" gives "c.gfx"; a path with neither is
  // kept whole.
  const char* last = slash > backslash ? slash : backslash;
  m_fileName.Assign(last ? last + 1 : file);
  m_preloading = false;
  m_layer = layer;

  // A waiting open loads its textures here, before the Flash lock is taken, so the wait does not
  // hold up other users of the lock. A non-waiting open just requests those not yet loaded.
  if (!noWait) {
    if (m_textures.Count() == 0) ReferenceTextures(movie->m_textures);
    for (const RsRef<Texture>& texture : m_textures)
      if (!texture.IsNull()) (void)texture.Get();
  } else {
    for (const RsRef<Texture>& texture : m_textures)
      if (!texture.IsNull() && !texture.IsLoaded()) RsRef<Texture>::Request(texture.GetHandle(), 3);
  }

  platform::thread::LockGuard lock(FlashLock());
  manager->StartKit();
  manager->DestroyQueuedMovies();
  FlashKitState* kit = manager->KitState();
  // Logs the loader's last error if there is one, and clears the current movie so the manager does
  // not keep a pointer to a movie about to be destroyed.
  auto fail = [&](const char* what) {
    LOG_ERROR(kLogCh_Gui, "Flash movie \"%s\": %s%s%s", file, what,
              kit && kit->loader && !kit->loader->LastError().empty() ? ": " : "",
              kit && kit->loader ? kit->loader->LastError().c_str() : "");
    manager->SetCurrentMovie(nullptr);
    return false;
  };
  if (!kit || !kit->loader) return fail("the Flash kit did not start");
  if (!kit->loader->GetMovieInfo(file, &m_view->info)) return fail("no movie information");
  // Commands sent while the movie is being built are then reported as coming from it.
  manager->SetCurrentMovie(this);
  FlashDeviceLock device;
  if (m_textures.Count() == 0) ReferenceTextures(movie->m_textures);
  GFxMovieDef* def = kit->loader->CreateMovie(file);
  // Drops what an earlier open left behind. It must come before the new definition is stored, or
  // it would release that one.
  m_view->ReleaseKitObjects();
  m_view->movieDef = def;
  device.Unlock();
  if (!def) return fail("the movie did not load");
  def->SetFSCommandHandler(kit->commandHandler);
  m_view->movieView = def->CreateInstance(false);
  if (!m_view->movieView) return fail("the movie's view was not made");
  GFxMovieView* view = m_view->movieView;
  view->SetUserData(this);
  // A transparent movie gets a background alpha of 0, so what lies behind it shows through.
  view->SetBackgroundAlpha(m_transparentBackground ? 0.0f : 1.0f);
  view->SetBackgroundColor(0);
  GViewport& vp = m_view->viewport;
  vp = GViewport();
  const Texture* back = g_graphicsManager ? g_graphicsManager->BackBufferTexture() : nullptr;
  vp.bufferWidth = vp.width = back ? back->width : 0;
  vp.bufferHeight = vp.height = back ? back->height : 0;
  vp.scale = vp.aspectRatio = 1.0f;
  view->SetViewport(vp);
  m_widescreen = g_graphicsManager && g_graphicsManager->IsWidescreen();
  // NoBorder keeps the movie's proportions and fills the viewport, cropping what does not fit.
  view->SetViewScaleMode(GFxMovieView::NoBorder);
  view->SetViewAlignment(GFxMovieView::Align_Center);
  m_enabled = m_enableRequested = true;
  // Joining the list after the last possible failure means a movie that failed to open is not on
  // it, so OpenMovie can delete it directly.
  manager->AddActiveMovie(this);
  manager->SetCurrentMovie(nullptr);
  // The early file reference has served its purpose once the loader has made the movie.
  m_movieFile.SetHandle(kRsNullHandle);
  return true;
}

// Finds the cached handle for the name or adds one, and returns null without a view. The caller
// must hold the Flash lock. Handles last until ReleaseKitObjects clears them along with the view
// they point to.
FlashVariableHandle* FlashMovie::Bind(const Name& name) {
  GFxMovieView* root = KitView();
  if (!root) return nullptr;
  if (auto* entry = m_view->variables.Find(name)) return &entry->value;
  FlashVariableHandle handle;
  handle.root = root;
  handle.name.Assign(name.CStr());
  return m_view->variables.FindOrInsert(name, handle);
}

// An index of -1 means the variable itself; the At setters pass an element's index. Without a view
// the value is dropped silently.
void FlashMovie::Set(const Name& name, int32_t index, const GFxValue& value) {
  platform::thread::LockGuard lock(FlashLock());
  if (FlashVariableHandle* handle = Bind(name))
    handle->root->SetVariable(handle->name.CStr(), value, GFxMovieView::SV_Normal, index);
}

void FlashMovie::SetBool(const Name& name, bool value) { Set(name, -1, GFxValue::Bool(value)); }
void FlashMovie::SetNumber(const Name& name, float value) {
  Set(name, -1, GFxValue::Num(double(value)));
}
void FlashMovie::SetString(const Name& name, const char* utf8) {
  Set(name, -1, GFxValue::Str(utf8 ? utf8 : ""));
}
void FlashMovie::SetWString(const Name& name, const WString& text) {
  // The narrow copy must live until Set returns, because the value is built from its character
  // pointer.
  String narrow;
  text.ToString(narrow);
  Set(name, -1, GFxValue::Str(narrow.CStr()));
}
void FlashMovie::SetNumberAt(const Name& name, int32_t index, float value) {
  Set(name, index, GFxValue::Num(double(value)));
}
void FlashMovie::SetStringAt(const Name& name, int32_t index, const char* utf8) {
  Set(name, index, GFxValue::Str(utf8 ? utf8 : ""));
}
void FlashMovie::SetWStringAt(const Name& name, int32_t index, const WString& text) {
  String narrow;
  text.ToString(narrow);
  Set(name, index, GFxValue::Str(narrow.CStr()));
}

// Writes one fixed global path directly, without the handle cache.
void FlashMovie::SetTemplate(const WString& text) {
  platform::thread::LockGuard lock(FlashLock());
  GFxMovieView* view = KitView();
  if (!view) return;
  String narrow;
  text.ToString(narrow);
  view->SetVariable("_global.template", GFxValue::Str(narrow.CStr()), GFxMovieView::SV_Normal);
}

bool FlashMovie::GotoLabel(const char* label) {
  platform::thread::LockGuard lock(FlashLock());
  GFxMovieView* view = KitView();
  return view && view->GotoLabeledFrame(label, 0);
}

// Without a view the result is a default value, so callers need no test for an open movie.
GFxValue FlashMovie::GetVariable(const char* name, int32_t index) const {
  platform::thread::LockGuard lock(FlashLock());
  GFxMovieView* view = KitView();
  return view ? view->GetVariable(name, index) : GFxValue();
}

// Clears the pointer and frees nothing.
void FlashMovie::ReleaseVideoSurface() {
  if (m_view) m_view->videoSurface = nullptr;
}
