/*
 * Creates the graphics device, owns what depends on it, and takes both down in order. Construction
 * makes the device first, then the back buffer textures, fonts, effects and shared buffers; a
 * fatal failure sets a flag that Create turns into a null result. Frames run between BeginFrame
 * and EndFrame over the list of render contexts. A reset goes through ReleaseDeviceObjects, the
 * device's own Reset and RestoreDeviceObjects, with the lost flag keeping the two halves paired.
 * Released buffers pass from the live lists through two deferred lists before they are destroyed,
 * under one lock for vertex and one for index records.
 */
#include "gfx/GraphicsManager.h"

#include <x86intrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/CpuClock.h"
#include "core/Log.h"
#include "core/MessageBox.h"
#include "gfx/Effect.h"
#include "gfx/FontManager.h"
#include "gfx/GpuBuffer.h"
#include "gfx/InstanceVertexData.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/MeshMunger.h"
#include "gfx/MeshSet.h"
#include "gfx/RenderContext.h"
#include "gfx/ResourceHeap.h"
#include "gfx/ResourceServices.h"
#include "gfx/SHEnvironment.h"
#include "gfx/Texture.h"
#include "gfx/UberShader.h"
#include "gfx/TextureRsMgr.h"
#include "gfx/TextureMungeParams.h"
#include "platform/Fpu.h"
#include "platform/Window.h"
#include "platform/gpu/PngWriter.h"
#include "platform/gpu/ShaderPayload.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Blob.h"
#include "resources/FileSystem.h"
#include "resources/Rs_InstanceMgr.h"

using pgpu::AdapterIdentifier;
using pgpu::Caps;
using pgpu::CreationParameters;
using pgpu::Device;
using pgpu::DisplayMode;
using pgpu::kCreate_HardwareVertexProcessing;
using pgpu::kCreate_Multithreaded;
using pgpu::kCreate_PureDevice;
using pgpu::kCreate_SoftwareVertexProcessing;
using pgpu::kDevType_Hal;
using pgpu::kDevType_Ref;
using pgpu::kErr_DeviceLost;
using pgpu::kFmt_A8R8G8B8;
using pgpu::kFmt_X8R8G8B8;
using pgpu::kLock_ReadOnly;
using pgpu::kPMiscCaps_IndependentWriteMasks;
using pgpu::kPresentInterval_Immediate;
using pgpu::kPresentInterval_One;
using pgpu::kRType_CubeTexture;
using pgpu::kRType_Texture;
using pgpu::kStencilCaps_TwoSided;
using pgpu::kUsage_QueryPostPixelShaderBlending;
using pgpu::kUsage_RenderTarget;
using pgpu::kVertexSampler0;
using pgpu::LockedRect;
using pgpu::PixelShaderVersion;
using pgpu::Rect;
using pgpu::Result;
using pgpu::SetErrorSink;
using pgpu::Surface;
using pgpu::SurfaceDesc;
using pgpu::System;
using pgpu::VertexShaderVersion;
using pgpu::WritePngBgra;

std::atomic<uint32_t> FrameNumber{0};
GraphicsManager* g_graphicsManager = nullptr;

namespace {

constexpr int32_t kExitBelowMinSpec = -1;
constexpr uint32_t kResetRetryMs = 200;

void DefaultFatal(const char* text, const char* caption, int exitCode) {
  ShowMessageBox(text, caption, kReport_Ok);
  exit(exitCode);
}

bool NeverQuitting() { return false; }

// Neither slot ever holds null: the setters put the default back when given null, so Fatal and
// ResetDevice call through them without a test.
std::atomic<GraphicsManager::FatalHandler> g_fatal{&DefaultFatal};
std::atomic<GraphicsManager::QuitQuery> g_quitQuery{&NeverQuitting};

// The text goes through "%s" so that a percent sign in a device message is not read as a format.
void RenderLogSink(const char* text) { LOG_ERROR(kLogCh_Render, "%s", text); }

// A thread id is cut to 32 bits and widened with zeros, so no thread's word can equal ~0ull, the
// value ReleaseDeviceOwnership stores for no owner.
uint64_t OwnerWord(platform::thread::ThreadId id) { return uint64_t(uint32_t(id)); }

// The presentation rules of creation: windowed from the fullscreen flag, the
// interval from it and the retrace flag, the reference device or pure and
// multithreaded processing.
void ApplyFlagRules(DeviceSettings* s, uint32_t flags) {
  const bool fullscreen = flags & GraphicsManager::kFlag_Fullscreen;
  s->present.windowed = fullscreen ? 0 : 1;
  // The display's retrace is waited for only when both flags are set; a window gets the immediate
  // interval even with kFlag_SyncFrameRate.
  s->present.presentationInterval = fullscreen && (flags & GraphicsManager::kFlag_SyncFrameRate)
                                        ? kPresentInterval_One
                                        : kPresentInterval_Immediate;
  if (flags & GraphicsManager::kFlag_Reference) s->deviceType = kDevType_Ref;
  else s->behaviorFlags |= kCreate_PureDevice | kCreate_Multithreaded;
}

const RTTIClassEntry kGraphicsClasses[] = {RTTI_CLASS_ENTRY(SHEnvironment)};

}  // namespace

// The work sits in the initialiser of a function-local static, so C++ runs it once even when two
// threads call at the same time; the second waits until it has finished.
void RegisterGraphicsTypes() {
  // Once: tests and tools may all ask for it.
  static const bool done = [] {
    RegisterClasses("graphics", kGraphicsClasses);
    RegisterTextureEnums();
    RegisterTextureMungeClasses();
    InstallTextureResourceType();
    RegisterMaterialEnums();
    InstallMaterialResourceType();
    InstallMeshResourceType();
    InstallMeshMungerResourceType();
    InstallMeshSetResourceType();
    InstallInstanceVertexDataResourceType();
    RegisterVertexFormatEnum();
    RegisterUberShaderTypes();
    GetVertexStride(kVERTTYPE_Munge);  // the layouts live from start-up on
    return true;
  }();
  (void)done;
}

void GraphicsManager::SetFatalHandler(FatalHandler handler) {
  g_fatal.store(handler ? handler : &DefaultFatal);
}

void GraphicsManager::SetQuitQuery(QuitQuery query) {
  g_quitQuery.store(query ? query : &NeverQuitting);
}

// The default handler exits the process, so m_failed matters for a handler that returns: the
// constructor then unwinds and Create deletes the manager.
void GraphicsManager::Fatal(const char* text, const char* caption) {
  LOG_ERROR(kLogCh_Render, "%s", text);
  g_fatal.load()(text, caption, kExitBelowMinSpec);
  m_failed = true;
}

// Width and height carry the requested size in and the back buffer's real size out. They come back
// as 0 after a failure, and also for a headless manager, which makes no back buffer texture.
GraphicsManager* GraphicsManager::Create(int* width, int* height, uint32_t flags,
                                         KQApp::WindowRecord* window) {
  auto* manager = new (kMem_Graphics) GraphicsManager(*width, *height, flags, window);
  if (manager->m_failed) {
    delete manager;
    *width = *height = 0;
    return nullptr;
  }
  *width = manager->m_backBuffer ? manager->m_backBuffer->width : 0;
  *height = manager->m_backBuffer ? manager->m_backBuffer->height : 0;
  return manager;
}

GraphicsManager::GraphicsManager(int width, int height, uint32_t flags, KQApp::WindowRecord* window)
    : m_adapterDescription("N/A"),
      m_flags(flags),
      m_window(window),
      m_lock(false),
      m_displayGamma(std::numeric_limits<float>::quiet_NaN()) {
  // Set before any buffer is made, because the buffer code finds the device through this global
  // and not through a manager passed to it.
  g_graphicsManager = this;
  for (RsHandle& h : m_defaultRefs) h = kRsNullHandle;
  SetErrorSink(&RenderLogSink);
  ShaderNameTable::Init();
  // The constructing thread owns the device until another takes it.
  m_owner = OwnerWord(platform::thread::CurrentId());
  GetGfxResourceServices().setConstructingThread(kGfxRs_Mesh, platform::thread::CurrentId(),
                                                 nullptr);
  EnsureCpuClock();
  m_timeBase = int64_t(__rdtsc());
  m_textureList = new (kMem_Texture) TextureList();
  GetGfxResourceServices().setConstructingThread(kGfxRs_Texture, platform::thread::CurrentId(),
                                                 nullptr);
  m_device = new (kMem_Graphics) GraphicsDevice();
  // An early return leaves later members unset. The destructor copes with such a half-built
  // manager, which is why it tests the font manager, the texture list and the device for null.
  if (!CreateDevice(m_device, width, height, flags, window)) return;
  g_resourceHeap = new (kMem_ResourcePool) ResourceHeap();
  if (!(flags & kFlag_Headless)) {
    CreateBackBufferTextures();
    CreateFontManager();
    LoadEffects();
    LogAdapter();
  }
  const VertexFormatType lighting[2] = {kVERTTYPE_Mesh_Expand, kVERTTYPE_Lighting};
  // This declaration also goes into m_declarations, which owns it; the member is only a second
  // pointer to it. It is made for headless managers too.
  m_lightingDeclaration = GetVertexDeclarationForTypes(lighting, 2, nullptr);
  if (!(flags & kFlag_Headless)) {
    CreateQuadBuffers();
    LoadDefaultResources();
  }
}

bool GraphicsManager::CheckCapabilities(System* system, const DeviceSettings& s, String* missing) {
  Caps caps{};
  // The chain stops at the first failure, so the capability fields are read only after the query
  // has filled them, and the format checks further down are skipped once something is missing.
  bool ok = !pgpu::Failed(system->GetDeviceCaps(s.adapterOrdinal, s.deviceType, &caps)) &&
            caps.vertexShaderVersion >= VertexShaderVersion(3, 0) &&
            caps.pixelShaderVersion >= PixelShaderVersion(3, 0) &&
            (caps.primitiveMiscCaps & kPMiscCaps_IndependentWriteMasks) &&
            (caps.stencilCaps & kStencilCaps_TwoSided);
  ok = ok && !pgpu::Failed(system->CheckDeviceFormat(
                 s.adapterOrdinal, s.deviceType, s.adapterFormat,
                 kUsage_QueryPostPixelShaderBlending, kRType_Texture, s.present.backBufferFormat));
  ok = ok && !pgpu::Failed(system->CheckDeviceFormat(s.adapterOrdinal, s.deviceType,
                                                     s.adapterFormat, kUsage_RenderTarget,
                                                     kRType_CubeTexture, kFmt_A8R8G8B8));
  if (!ok) missing->Assign(system->MissingFeatures());
  return ok;
}

// A mode replaces the best one only if neither its width nor its height is further from the
// request, so the order of the modes counts. For 1280 x 720, a first mode 1024 x 768 is off by 256
// and 48; 1280 x 1024 is off by 0 and 304 and is passed over; 1280 x 720 then wins. On equal
// distances the later mode is taken, and with no readable mode the request stays as it is.
void GraphicsManager::ChooseClosestMode(int* width, int* height) {
  System* system = m_device->system;
  const uint32_t count = system->GetAdapterModeCount(0, kFmt_X8R8G8B8);
  bool chosen = false;
  int bestW = 0, bestH = 0;
  for (uint32_t m = 0; m < count; ++m) {
    DisplayMode mode{};
    if (pgpu::Failed(system->EnumAdapterModes(0, kFmt_X8R8G8B8, m, &mode))) continue;
    const int w = int(mode.width), h = int(mode.height);
    if (!chosen ||
        (abs(w - *width) <= abs(bestW - *width) && abs(h - *height) <= abs(bestH - *height))) {
      bestW = w, bestH = h;
      chosen = true;
    }
  }
  if (chosen) *width = bestW, *height = bestH;
}

bool GraphicsManager::CreateDevice(GraphicsDevice* record, int width, int height, uint32_t flags,
                                   KQApp::WindowRecord* window) {
  *record = GraphicsDevice();
  // A device supplied by the window is shared, not made here. The added references on the device
  // and its system balance the Release calls in the destructor, which are the same for both cases.
  // Clearing ownsDevice skips the capability check, the adapter scan and the creation below.
  if (window && window->externalDevice) {
    record->device = window->externalDevice;
    record->device->AddRef();
    record->system = record->device->GetSystem();
    record->system->AddRef();
    record->ownsDevice = 0;
  }
  record->window = window ? window->window : nullptr;
  record->settings.present.deviceWindow = record->window;
  if (!record->system) record->system = pgpu::CreateSystem();
  // Kept before ChooseClosestMode changes the size, because the windowed settings built further
  // down need what the caller asked for.
  const int requestedWidth = width, requestedHeight = height;
  if (flags & kFlag_Fullscreen) ChooseClosestMode(&width, &height);
  int left = 0, top = 0, clientW = 0, clientH = 0;
  if (record->window) platform::window::GetClientSize(record->window, &clientW, &clientH);
  record->settings.windowRect = Rect{left, top, left + clientW, top + clientH};
  DeviceSettings& s = record->settings;
  s.present.backBufferWidth = uint32_t(width);
  s.present.backBufferHeight = uint32_t(height);
  ApplyFlagRules(&s, flags);
  if (record->ownsDevice) {
    String missing;
    if (!CheckCapabilities(record->system, s, &missing)) {
      // Released and nulled here because the destructor still runs after a fatal failure and would
      // otherwise release the system a second time.
      record->system->Release();
      record->system = nullptr;
      String text(kBelowMinSpecText);
      if (missing.Length()) {
        text.Append("\nMissing:\n");
        text.Append(missing);
        text.Append("\n");
      }
      Fatal(text.CStr(), kBelowMinSpecCaption);
      return false;
    }
    const uint32_t adapters = record->system->GetAdapterCount();
    // The first adapter with exactly this description replaces the default one and switches to the
    // reference device type, which in turn selects software vertex processing below.
    for (uint32_t a = 0; a < adapters; ++a) {
      AdapterIdentifier id{};
      if (!pgpu::Failed(record->system->GetAdapterIdentifier(a, 0, &id)) &&
          strcmp(id.description, "NVIDIA NVPerfHUD") == 0) {
        s.adapterOrdinal = a;
        s.deviceType = kDevType_Ref;
        break;
      }
    }
    // Hardware and software vertex processing exclude each other, so one flag is cleared before
    // the other is set. The reference type can come from kFlag_Reference or from the adapter scan.
    if (s.deviceType != kDevType_Hal) {
      s.behaviorFlags &= ~kCreate_HardwareVertexProcessing;
      s.behaviorFlags |= kCreate_SoftwareVertexProcessing;
    }
  }
  if (!(flags & kFlag_Headless) && record->window) platform::window::ShowWindow(record->window);
  if (record->ownsDevice) {
    const Result r = record->system->CreateDevice(s.adapterOrdinal, s.deviceType, record->window,
                                                  s.behaviorFlags, &s.present, &record->device);
    if (pgpu::Failed(r) || !record->device) {
      record->device = nullptr;
      String text;
      text.Format("The graphics device could not be made: %s (0x%08X).\nThe game must now exit.\n",
                  record->system->LastError()[0] ? record->system->LastError() : "no reason given",
                  uint32_t(r));
      record->system->Release();
      record->system = nullptr;
      Fatal(text.CStr(), "Graphics Device Failure");
      return false;
    }
  }
  record->windowedSettings = s;
  // A game that starts in fullscreen has no windowed state to return to, so one is built from the
  // requested size. ToggleFullscreen can then hand windowedSettings straight to ResetDevice.
  if (!s.present.windowed) {
    record->windowedSettings.present.backBufferWidth = uint32_t(requestedWidth);
    record->windowedSettings.present.backBufferHeight = uint32_t(requestedHeight);
    record->windowedSettings.present.windowed = 1;
    record->windowedSettings.present.presentationInterval = kPresentInterval_Immediate;
  }
  if (window) {
    // The window gets a pointer into this record, so the pointer is good only while the record
    // lives; the destructor clears it before deleting the record.
    window->device = record->device;
    window->presentParameters = &record->settings.present;
  }
  platform::fpu::SetGameMode();
  record->effects = new (kMem_Graphics) EffectRegistry();
  return true;
}

// Users go before what they use: contexts, effects, meshes, buffers, textures, declarations, and
// the device near the end. Contexts are destroyed from last to first because later ones are made
// with a pointer to the first. The global pointer is cleared last of all, since buffer code called
// on the way may still look up the device through it.
GraphicsManager::~GraphicsManager() {
  // Before the unload below, so the defaults go with the other unheld resources.
  ReleaseDefaultResources();
  if (m_fontManager) {
    m_fontManager->DestroyFonts();
    delete m_fontManager;
    m_fontManager = nullptr;
  }
  GetGfxResourceServices().unloadTypes(1, true);
  while (m_contexts.Count()) DestroyRenderContext(m_contexts.Last());
  m_contexts.Free();
  // Not ReleaseEffects: its refill of the shader names would go at Destroy below.
  DropEffects();
  ReleaseQuadBuffers();
  // The index buffers go straight to the released list, as the quad's do: releasing
  // them one by one would flush part of the lists before the whole flush below.
  DeferProceduralIndices();
  DestroyCubeMesh();
  while (m_proceduralMeshes.Count()) {
    Mesh* mesh = m_proceduralMeshes.Last();
    DestroyProceduralMesh(mesh);
  }
  m_proceduralMeshes.Free();
  DestroyScratchRenderTargets();
  DestroyBufferLists();
  ReleaseBackBufferTextures();
  if (m_textureList) {
    m_textureList->Shutdown();
    // The default textures were made by the texture list, so after its shutdown the pointers are
    // only forgotten, not released again.
    for (Texture*& t : m_defaultTextures) t = nullptr;
    m_defaultCubeMap = nullptr;
    delete m_textureList;
    m_textureList = nullptr;
  }
  for (VertexDeclaration* d : m_declarations) delete d;
  m_declarations.Free();
  m_lightingDeclaration = nullptr;
  delete g_resourceHeap;
  g_resourceHeap = nullptr;
  if (m_device) {
    // The window may have been given another device since, and then its fields are left alone.
    if (m_window && m_window->device == m_device->device) {
      m_window->device = nullptr;
      m_window->presentParameters = nullptr;
    }
    delete m_device->effects;
    m_device->effects = nullptr;
    m_device->effectNames.clear();
    if (m_device->device) m_device->device->Release();
    if (m_device->system) m_device->system->Release();
    delete m_device;
    m_device = nullptr;
  }
  m_resetCallbacks.Free();
  ShaderNameTable::Destroy();
  SetErrorSink(nullptr);
  if (g_graphicsManager == this) g_graphicsManager = nullptr;
}

// Later calls return the manager made by the first one. The sprite exists before OnResetDevice is
// called, the same call that RestoreDeviceObjects makes after a reset.
FontManager* GraphicsManager::CreateFontManager() {
  if (!m_fontManager) {
    m_fontManager = new (kMem_Graphics) FontManager(this);
    m_fontManager->CreateSprite();
    m_fontManager->OnResetDevice();
  }
  return m_fontManager;
}

void GraphicsManager::ReleaseDeviceObjects() {
  // The flag makes repeated calls harmless: after a failed reset the device stays marked lost, and
  // the next ResetDevice goes straight on to Reset without dropping anything twice.
  if (!m_device || m_device->lost) return;
  m_device->lost = 1;
  for (RenderContext* c : m_contexts) c->UnbindAllTextures();
  if (m_fontManager) m_fontManager->OnLostDevice();
  if (m_textureList) m_textureList->ReleaseDeviceObjects();
  {
    platform::thread::LockGuard guard(m_vertexLock);
    // Only the default pool has to be empty before a reset, so managed and system-memory buffers
    // are left alone. The device-side object is deleted as well, which sends
    // VertexBuffer::Recreate through Create.
    for (VertexBuffer* b : m_vertexBuffers)
      if (b->kind == kVBKind_Dynamic && b->gpu) {
        b->gpu->Release();
        delete b->gpu;
        b->gpu = nullptr;
      }
  }
  {
    platform::thread::LockGuard guard(m_indexLock);
    // Unlike the vertex side, the device-side object stays and just loses its buffer;
    // RestoreDeviceObjects puts a new one into it.
    for (IndexBuffer* b : m_indexBuffers)
      if (b->kind == 1 && b->gpu) b->gpu->Release();
  }
  for (const DeviceResetCallback& c : m_resetCallbacks)
    if (c.before) c.before(c.user);
}

void GraphicsManager::RestoreDeviceObjects() {
  if (!m_device || !m_device->lost) return;
  if (m_fontManager) m_fontManager->OnResetDevice();
  if (m_textureList) {
    m_textureList->RestoreDeviceObjects();
    // The old wrappers refer to the surfaces from before the reset, so they are dropped before new
    // ones are made from the current render target.
    ReleaseBackBufferTextures();
    if (!(m_flags & kFlag_Headless)) CreateBackBufferTextures();
  }
  {
    // Contents are not restored: the owners refill their buffers.
    platform::thread::LockGuard guard(m_vertexLock);
    for (VertexBuffer* b : m_vertexBuffers) b->Recreate();
  }
  {
    platform::thread::LockGuard guard(m_indexLock);
    for (IndexBuffer* b : m_indexBuffers) {
      if (b->kind != 1) continue;
      // A record without a device side gets an empty one. If the device then refuses the buffer,
      // the pointer is null and the record stays in the list.
      if (!b->gpu) b->gpu = new (kMem_Mesh) GpuIndexBuffer();
      b->gpu->deviceOwned = 1;
      b->gpu->buffer = GpuIndexBuffer::CreateD3DIndexBuffer(b->wide, 1, b->count);
    }
  }
  // Cleared before the callbacks run, so that an owner refilling its buffers already finds the
  // device marked usable.
  m_device->lost = 0;
  for (const DeviceResetCallback& c : m_resetCallbacks)
    if (c.after) c.after(c.user);
}

bool GraphicsManager::ResetDevice(const DeviceSettings& settings) {
  ReleaseDeviceObjects();
  // Works on a copy because Reset takes a writable pointer, and because ToggleFullscreen passes
  // m_device->windowedSettings itself. The stored settings change only once the reset has
  // succeeded.
  DeviceSettings next = settings;
  Device* device = m_device->device;
  Result r = device->Reset(&next.present);
  bool loggedLost = false;
  while (r == kErr_DeviceLost) {
    if (!loggedLost) {
      LOG_WARN(kLogCh_Render, "The graphics device is lost; retrying the reset every %u ms",
               kResetRetryMs);
      loggedLost = true;
    }
    // Giving up leaves the device marked lost, so BeginFrame keeps returning false until a later
    // reset succeeds.
    if (g_quitQuery.load()()) return false;
    device->WaitForDevice(kResetRetryMs);
    r = device->Reset(&next.present);
  }
  if (pgpu::Failed(r)) {
    LOG_ERROR(kLogCh_Render, "The graphics device reset failed (0x%08X); it stays lost",
              uint32_t(r));
    return false;
  }
  m_device->settings = next;
  RestoreDeviceObjects();
  // A fullscreen reset must not overwrite these, as they are the way back to the window.
  if (m_device->settings.present.windowed) m_device->windowedSettings = m_device->settings;
  LogAdapter();
  platform::fpu::SetGameMode();
  return true;
}

// Leaving fullscreen resets with the remembered windowed settings and then gives the window its
// old client size. Entering it takes the size and refresh rate of the adapter's current display
// mode, so the picture need not match the earlier window. The flag changes first because
// ApplyFlagRules derives the windowed state and the interval from it.
bool GraphicsManager::ToggleFullscreen() {
  if (m_flags & kFlag_Fullscreen) {
    m_flags &= ~kFlag_Fullscreen;
    const bool ok = ResetDevice(m_device->windowedSettings);
    const Rect& r = m_device->windowedSettings.windowRect;
    if (m_device->window)
      platform::window::SetClientSize(m_device->window, r.right - r.left, r.bottom - r.top);
    return ok;
  }
  m_flags |= kFlag_Fullscreen;
  Device* device = m_device->device;
  CreationParameters creation{};
  DisplayMode mode{};
  if (pgpu::Failed(device->GetCreationParameters(&creation)) ||
      pgpu::Failed(m_device->system->GetAdapterDisplayMode(creation.adapterOrdinal, &mode)))
    return false;
  DeviceSettings next = m_device->settings;
  next.present.backBufferWidth = mode.width;
  next.present.backBufferHeight = mode.height;
  next.present.fullScreenRefreshRate = mode.refreshRate;
  ApplyFlagRules(&next, m_flags);
  // Measured before the reset, while the window still has its windowed size. A client area of 1280
  // x 720 is stored as {0, 0, 1280, 720}, and the way back computes 1280 - 0 and 720 - 0 from it.
  int w = 0, h = 0;
  if (m_device->window) platform::window::GetClientSize(m_device->window, &w, &h);
  const Rect remembered{0, 0, w, h};
  const bool ok = ResetDevice(next);
  m_device->windowedSettings.windowRect = remembered;
  return ok;
}

// If the adapter cannot be identified, the earlier description stays, at first "N/A". A failed
// display mode query leaves the zeros of the initialiser and is logged as 0x0.
void GraphicsManager::LogAdapter() {
  AdapterIdentifier id{};
  DisplayMode mode{};
  if (pgpu::Failed(
          m_device->system->GetAdapterIdentifier(m_device->settings.adapterOrdinal, 0, &id)))
    return;
  m_device->device->GetDisplayMode(0, &mode);
  m_adapterDescription.Format("%s", id.description);
  LOG_INFO(kLogCh_Render, "Graphics adapter \"%s\", display %ux%u", m_adapterDescription.CStr(),
           mode.width, mode.height);
}

uint64_t GraphicsManager::DeviceOwner() const {
  platform::thread::LockGuard guard(m_lock);
  return m_owner;
}

bool GraphicsManager::IsDeviceOwner() const {
  return DeviceOwner() == OwnerWord(platform::thread::CurrentId());
}

// Takes the device over whoever held it and waits for nobody, so the threads must arrange the
// hand-over themselves, with the old owner calling ReleaseDeviceOwnership first. A thread that
// already owns the device returns early, and its semaphore is then not passed on.
void GraphicsManager::AcquireDeviceOwnership(platform::thread::Semaphore* semaphore) {
  platform::thread::LockGuard guard(m_lock);
  const uint64_t self = OwnerWord(platform::thread::CurrentId());
  if (m_owner == self) return;
  m_owner = self;
  if (m_device && m_device->device) m_device->device->AcquireThread();
  GetGfxResourceServices().setConstructingThread(kGfxRs_Texture, platform::thread::CurrentId(),
                                                 semaphore);
  GetGfxResourceServices().setConstructingThread(kGfxRs_Mesh, platform::thread::CurrentId(),
                                                 semaphore);
}

void GraphicsManager::ReleaseDeviceOwnership() {
  platform::thread::LockGuard guard(m_lock);
  // The device's thread is let go only when the caller is the owner, but the owner word is cleared
  // for any caller.
  if (m_owner == OwnerWord(platform::thread::CurrentId()) && m_device && m_device->device)
    m_device->device->ReleaseThread();
  m_owner = ~0ull;
  GetGfxResourceServices().setConstructingThread(kGfxRs_Texture, 0, nullptr);
  GetGfxResourceServices().setConstructingThread(kGfxRs_Mesh, 0, nullptr);
}

void GraphicsManager::SetPrePresentHook(PrePresentHook hook, void* user) {
  m_prePresentHook = hook;
  m_prePresentUser = user;
}

void GraphicsManager::CallPrePresentHook() {
  if (m_prePresentHook) m_prePresentHook(m_prePresentUser);
}

void GraphicsManager::SetVerticalSync(bool on) {
  if (m_verticalSyncAllowed && m_verticalSync.load(std::memory_order_relaxed) != on)
    m_verticalSync.store(on, std::memory_order_relaxed);
}

bool GraphicsManager::IsWidescreen() const {
  const float w = m_backBuffer ? float(m_backBuffer->width) : 0.f;
  const float h = m_backBuffer ? float(m_backBuffer->height) : 0.f;
  // The limit lies between the usual shapes: 1280 / 1024 = 1.25 is not wide, 1280 / 720 = 1.78 is.
  // The height test comes first, so a missing back buffer gives false and not a division by zero.
  return h > 0.f && w / h >= 1.4f;
}

double GraphicsManager::GetTime() const {
  if (m_timeSource) return m_timeSource(m_timeSourceUser);
  // The ticks are subtracted as integers and only then converted, so a large counter value costs
  // no precision.
  return double(int64_t(__rdtsc()) - m_timeBase) * SecondsPerCpuTick;
}

void GraphicsManager::SetTimeSource(TimeSource source, void* user) {
  m_timeSource = source;
  m_timeSourceUser = user;
}

void GraphicsManager::CountFrame() {
  const uint64_t frames = m_frameCounter - m_measuredFrame;
  const float now = float(GetTime());
  if (frames != 0 && now > m_lastMeasureTime + 1.0f) {
    const float elapsed = now - m_lastMeasureTime;
    m_framesPerSecond = float(frames) / elapsed;
    m_msPerFrame = elapsed * 1000.f / float(frames);
    m_measuredFrame = m_frameCounter;
    m_lastMeasureTime = now;
  }
  ++m_frameCounter;
}

// While the device is missing or lost this returns false before touching a context, and the caller
// has to leave out the frame's drawing.
bool GraphicsManager::BeginFrame(RenderContext* context) {
  if (!m_device || m_device->lost) return false;
  if (context) m_currentContext = context;
  if (m_contexts.IsEmpty()) m_device->device->BeginScene();
  for (RenderContext* c : m_contexts) {
    c->lastMaterial = nullptr;
    m_device->device->BeginScene();
    // EndFrame clears streams and indices directly on the device, past the contexts, so what a
    // context remembers from the last frame is dropped before it draws again.
    c->cache->Reset();
    c->InvalidateShaderState();
  }
  return true;
}

// Uses the device without a test, so it belongs after a BeginFrame that returned true.
bool GraphicsManager::EndFrame() {
  Device* device = m_device->device;
  for (RenderContext* c : m_contexts) {
    c->lastMaterial = nullptr;
    c->currentDeclaration = nullptr;
  }
  // Leaves no vertex or index buffer bound between frames, when deferred releases may destroy
  // them.
  for (uint32_t s = 0; s < 16; ++s) device->SetStreamSource(s, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->EndScene();
  return true;
}

// Clears the contexts' own bindings first and then asks the device, which may still hold the
// texture in a stage. Both the 16 pixel samplers and the 4 vertex samplers are searched, as one
// texture can sit in several.
void GraphicsManager::UnbindTexture(Texture* texture) {
  if (!texture) return;
  for (RenderContext* c : m_contexts) c->UnbindTexture(texture);
  if (!texture->D3DTexture() || !m_device || !m_device->device) return;
  Device* device = m_device->device;
  auto clear = [&](uint32_t stage) {
    pgpu::Texture* bound = nullptr;
    device->GetTexture(stage, &bound);
    if (bound) {
      if (bound == texture->D3DTexture()) device->SetTexture(stage, nullptr);
      // GetTexture hands out a reference, which is given back whether or not the texture was the
      // one looked for.
      bound->Release();
    }
  };
  for (uint32_t s = 0; s < 16; ++s) clear(s);
  for (uint32_t s = kVertexSampler0; s < kVertexSampler0 + 4; ++s) clear(s);
}

void GraphicsManager::ResetContextTextures() {
  for (RenderContext* c : m_contexts) c->UnbindAllTextures();
}

void GraphicsManager::SetDisplayGamma(float setting) {
  // The stored setting starts as NaN, which equals nothing, so the first call always gets past
  // this test.
  if (setting == m_displayGamma) return;
  m_displayGamma = setting;
  if (m_contexts.IsEmpty()) return;
  // Settings from 0 to 2 map to a gamma from 1.2 to 3.2, and values outside are clamped. A setting
  // of 1 gives t = 0.5, gamma 0.6 + 1.6 = 2.2 and an exponent of 1 / 2.2 = 0.45.
  float t = setting / 2.0f;
  t = t < 0.f ? 0.f : t > 1.f ? 1.f : t;
  const float gamma = (1.f - t) * 1.2f + t * 3.2f;
  m_contexts[0]->SetShaderFloat(*FindShaderParameter("g_GammaExponent"), 1.f / gamma);
}

void GraphicsManager::MakeDefaultTextures() {
  // A filled slot 0 means the set was already made, so each new context can ask for it again.
  if (m_defaultTextures[0] || !m_textureList || !GetDevice()) return;
  // Bytes in memory order (blue, green, red, alpha).
  static const uint8_t kColours[7][4] = {
      {255, 255, 255, 255},  // White
      {0, 0, 0, 255},        // Black
      {128, 128, 128, 255},  // Gray
      {160, 160, 160, 255},  // Grid
      {255, 128, 128, 255},  // Default_Norm: (128, 128, 255)
      {255, 255, 255, 255},  // Mips
      {128, 128, 128, 255},  // Noise
  };
  auto fill = [](Texture* t, const uint8_t* colour, uint32_t faces) {
    for (uint32_t face = 0; face < faces; ++face) {
      void* bits = nullptr;
      int32_t pitch = 0;
      if (pgpu::Failed(t->Lock(0, &bits, &pitch, 0, face)) || !bits) continue;
      // One pixel is the whole level of a 1 x 1 texture, so four bytes fill it and the pitch is
      // not needed.
      memcpy(bits, colour, 4);
      t->Unlock(0, face);
    }
  };
  for (uint32_t i = 0; i < 7; ++i) {
    m_defaultTextures[i] = m_textureList->Create(kTEXFMT_8888, 1, 1, 1, 0);
    if (m_defaultTextures[i]) fill(m_defaultTextures[i], kColours[i], 1);
  }
  m_defaultCubeMap = m_textureList->CreateCube(kTEXFMT_8888, 1, 1, 0);
  // The cube map takes the black entry on all six faces.
  if (m_defaultCubeMap) fill(m_defaultCubeMap, kColours[1], 6);
}

RenderContext* GraphicsManager::CreateRenderContext() {
  MakeDefaultTextures();
  // The first context gets null here and each later one gets the first. The new context joins the
  // list only after it is built, so it cannot be given itself.
  auto* context = new (kMem_Graphics) RenderContext(this, GetDevice(), Effects(), EffectNames(),
                                                    m_contexts.IsEmpty() ? nullptr : m_contexts[0]);
  context->SetRenderTargets(m_backBuffer, nullptr, nullptr, nullptr, m_depthTexture, false);
  m_contexts.Add(context);
  return context;
}

void GraphicsManager::DestroyRenderContext(RenderContext* context) {
  if (!context) return;
  if (context == m_currentContext) {
    context->UnbindAllTextures();
    m_currentContext = nullptr;
  }
  const int index = m_contexts.Find(context);
  // Removed from the list before it is deleted, since resets, unbinding and frames walk that list.
  if (index >= 0) m_contexts.RemoveAt(uint32_t(index));
  delete context;
}

const char* const kEffectFileNames[kEffectFileCount] = {
    "AmbMesh.fxo", "Debug.fxo",    "Image.fxo",       "Hair.fxo",   "Light.fxo", "Mesh.fxo",
    "Ocean.fxo",   "Particle.fxo", "QuadTerrain.fxo", "Shadow.fxo", "Sky.fxo",   "Workspace.fxo",
};

namespace {

// Bytes of one effect file, however they come.
struct EffectSource {
  String path;
  RsHandle handle = kRsNullHandle;
  bool resourceSystem = false;
};

bool ReadLooseFile(const char* path, Array<uint8_t>* bytes) {
  File* file = FileSystem::Open(path, FileSystem::kRoot_Read, FileSystem::kOpen_Read);
  if (!file) return false;
  const int32_t r = ReadWholeFile(bytes, file);
  delete file;
  // A negative count is a read error; an empty file counts as read, with no bytes.
  return r >= 0;
}

}  // namespace

void LoadCompiledEffect(EffectRegistry* registry, const char* const* paths, uint32_t count,
                        Device* device) {
  if (!registry) return;
  Array<EffectSource> sources{kMem_Graphics};
  const bool resourceSystem = Rs_InstanceMgr::Get() != nullptr;
  // Every file is asked for first, so the reads overlap; then each is waited for.
  for (uint32_t i = 0; i < count; ++i) {
    EffectSource* source = sources.AddDefault();
    source->path = paths[i];
    source->resourceSystem = resourceSystem;
    if (!resourceSystem) continue;
    RsRef<Blob>::FromName(&source->handle, paths[i], BlobDescriptor());
    // When the plain name is unknown, the same path is tried with the "d:\" prefix. If that fails
    // too, the handle stays invalid and the second loop warns and moves on, so one missing file
    // does not stop the others.
    if (!RsHandleIsValid(source->handle)) {
      String disc;
      disc.Format("d:\\%s", paths[i]);
      RsRef<Blob>::FromName(&source->handle, disc.CStr(), BlobDescriptor());
    }
    if (RsHandleIsValid(source->handle)) rs_ref::Request(source->handle, BlobDescriptor(), 3);
  }
  for (EffectSource& source : sources) {
    const char* path = source.path.CStr();
    if (!source.resourceSystem) {
      Array<uint8_t> bytes{kMem_Graphics};
      if (!ReadLooseFile(path, &bytes)) {
        LOG_WARN(kLogCh_Render, "Effect file \"%s\" not found; its passes do not exist", path);
        continue;
      }
      registry->LoadFile(path, bytes.Data(), bytes.Count(), device);
      continue;
    }
    if (!RsHandleIsValid(source.handle)) {
      LOG_WARN(kLogCh_Render, "Effect file \"%s\" not found; its passes do not exist", path);
      continue;
    }
    const Blob* blob = RsRef<Blob>::Get(source.handle);
    if (!blob || !blob->data) {
      LOG_WARN(kLogCh_Render, "Effect file \"%s\" did not load; its passes do not exist", path);
    } else {
      registry->LoadFile(path, blob->data, blob->size, device);
    }
    // Pairs with the request in the first loop, and runs also when the blob did not load.
    rs_ref::Unload(source.handle, BlobDescriptor());
  }
}

void GraphicsManager::LoadEffects() {
  if (!Effects()) return;
  // The list holds pointers into these strings, so they must live until LoadCompiledEffect
  // returns. An entry reads like "Win/Shaders/Debug.fxo".
  String paths[kEffectFileCount];
  const char* list[kEffectFileCount];
  for (uint32_t i = 0; i < kEffectFileCount; ++i) {
    paths[i].Format("%s/Shaders/%s", "Win", kEffectFileNames[i]);
    list[i] = paths[i].CStr();
  }
  LoadCompiledEffect(Effects(), list, kEffectFileCount, GetDevice());
  // The name table is built from the filled registry, and the contexts take their variants from
  // that table, so these three steps depend on their order. AddEffectFile repeats the last two.
  BuildEffectNameTable(&m_device->effectNames, *Effects());
  RefreshContextEffects();
}

bool GraphicsManager::AddEffectFile(const char* path, const void* data, size_t size) {
  if (!Effects() || !Effects()->LoadFile(path, data, size, GetDevice())) return false;
  BuildEffectNameTable(&m_device->effectNames, *Effects());
  RefreshContextEffects();
  return true;
}

void GraphicsManager::RefreshContextEffects() {
  // A context made before these effects would keep the variants of the ones it saw.
  for (uint32_t i = 0; i < m_contexts.Count(); ++i) {
    RenderContext* c = m_contexts[i];
    c->BuildParameterTable();
    // Contexts after the first are given the first one, so index 0 has to be rebuilt before them.
    c->RebuildUberVariants(EffectNames(), i ? m_contexts[0] : nullptr);
  }
}

// Empties the registry but keeps the object, so effects can be loaded into it again; the
// destructor deletes it.
void GraphicsManager::DropEffects() {
  if (!m_device) return;
  m_device->effectNames.clear();
  if (m_device->effects) m_device->effects->Release();
}

// For a manager that goes on living: the names are refilled and every context is set up again on
// the emptied registry, so that none keeps a shader of the dropped effects.
void GraphicsManager::ReleaseEffects() {
  ShaderNameTable::Init();
  DropEffects();
  if (!m_device) return;
  for (uint32_t i = 0; i < m_contexts.Count(); ++i) {
    RenderContext* c = m_contexts[i];
    c->InitShaderState(m_device->effects, GetDevice());
    c->RebuildUberVariants(EffectNames(), i ? m_contexts[0] : nullptr);
    c->shaderName = nullptr;
  }
}

void GraphicsManager::ReleaseTexture(Texture*& texture) {
  if (texture && m_textureList) m_textureList->Remove(texture, true);
}

// Two passes because a buffer moves through two deferred lists: the first pass shifts a fresh
// release to the older list and the second destroys it. All buffers deferred before the call are
// therefore gone afterwards, so no recorded frame may still need them.
void GraphicsManager::FlushDeferredReleases() {
  for (int pass = 0; pass < 2; ++pass) {
    FlushDeferredBuffers();
    if (m_textureList) m_textureList->FlushDeletions();
    if (g_resourceHeap) g_resourceHeap->Flush();
  }
}

namespace {

void DestroyVertexBuffer(VertexBuffer* b) {
  if (b->gpu) {
    b->gpu->Release();
    delete b->gpu;
  }
  delete b;
}

void DestroyIndexBuffer(IndexBuffer* b) {
  if (b->gpu) {
    b->gpu->Release();
    delete b->gpu;
  }
  delete b;
}

template <typename T>
void RemoveLive(Array<T*>* live, T* record) {
  // Searches from the end, where recent records sit, and fills the gap with the last record, so
  // the order of the live lists means nothing. A record that is not listed is passed over
  // silently.
  for (uint32_t k = live->Count(); k-- > 0;)
    if ((*live)[k] == record) {
      live->RemoveAtSwap(k);
      return;
    }
}

}  // namespace

void GraphicsManager::FlushDeferredBuffers() {
  // Swap the older generation out under the lock, destroy it outside.
  Array<VertexBuffer*> vertices(kMem_Mesh);
  {
    platform::thread::LockGuard guard(m_vertexLock);
    // After the two swaps the old list 1 is in the local array, list 0 has become list 1 and list
    // 0 is empty. A buffer released now thus survives the next call and is destroyed by the one
    // after.
    Array<VertexBuffer*>::Swap(vertices, m_deferredVertices[1]);
    Array<VertexBuffer*>::Swap(m_deferredVertices[1], m_deferredVertices[0]);
  }
  for (VertexBuffer* b : vertices) DestroyVertexBuffer(b);
  Array<IndexBuffer*> indices(kMem_Mesh);
  {
    platform::thread::LockGuard guard(m_indexLock);
    Array<IndexBuffer*>::Swap(indices, m_deferredIndices[1]);
    Array<IndexBuffer*>::Swap(m_deferredIndices[1], m_deferredIndices[0]);
  }
  for (IndexBuffer* b : indices) DestroyIndexBuffer(b);
}

void GraphicsManager::DestroyBufferLists() {
  // Where both locks are held, the vertex lock is taken first, here and in DeferredBuffers; the
  // opposite order elsewhere could deadlock.
  platform::thread::LockGuard vertexGuard(m_vertexLock);
  platform::thread::LockGuard indexGuard(m_indexLock);
  for (Array<VertexBuffer*>& list : m_deferredVertices) {
    for (VertexBuffer* b : list) DestroyVertexBuffer(b);
    list.Free();
  }
  for (Array<IndexBuffer*>& list : m_deferredIndices) {
    for (IndexBuffer* b : list) DestroyIndexBuffer(b);
    list.Free();
  }
  // A record still live outlives nothing it could draw with: its owner is gone or
  // late. Destroying it keeps the device objects from outliving the device.
  const uint32_t live = m_vertexBuffers.Count() + m_indexBuffers.Count();
  if (live)
    LOG_WARN(kLogCh_Render, "%u vertex and %u index buffers still live at shutdown",
             m_vertexBuffers.Count(), m_indexBuffers.Count());
  for (VertexBuffer* b : m_vertexBuffers) DestroyVertexBuffer(b);
  for (IndexBuffer* b : m_indexBuffers) DestroyIndexBuffer(b);
  m_vertexBuffers.Free();
  m_indexBuffers.Free();
}

// The record starts without a device side, so LockRange refuses it until one is attached. Its
// category is stored because Recreate allocates with it.
VertexBuffer* GraphicsManager::CreateVertexBuffer(MemoryCategory category) {
  auto* b = new (category) VertexBuffer();
  b->category = category;
  platform::thread::LockGuard guard(m_vertexLock);
  m_vertexBuffers.Add(b);
  return b;
}

VertexBuffer* GraphicsManager::CreateVertexBufferFromData(const BufferDescription& d, uint32_t kind,
                                                          MemoryCategory category) {
  // Made before the record, so a refusal leaves nothing to undo. The record is filled completely
  // before it joins the list, where a thread holding the lock could see it.
  GpuVertexBuffer* gpu =
      GpuVertexBuffer::Create(kind, VertexFormatType(d.type), d.count, d.data, category);
  if (!gpu) return nullptr;
  auto* b = new (category) VertexBuffer();
  b->type = VertexFormatType(d.type);
  b->count = d.count;
  b->kind = kind;
  b->category = category;
  b->gpu = gpu;
  platform::thread::LockGuard guard(m_vertexLock);
  m_vertexBuffers.Add(b);
  return b;
}

// The move from the live to the deferred list happens under one lock, so a reset never finds the
// record in neither or both. The caller's pointer is nulled, while the memory stays until the
// flushes have run.
void GraphicsManager::ReleaseVertexBuffer(VertexBuffer*& buffer) {
  if (!buffer) return;
  {
    platform::thread::LockGuard guard(m_vertexLock);
    RemoveLive(&m_vertexBuffers, buffer);
    m_deferredVertices[0].Add(buffer);
  }
  buffer = nullptr;
}

IndexBuffer* GraphicsManager::CreateIndexBuffer() {
  auto* b = new (kMem_Mesh) IndexBuffer();
  platform::thread::LockGuard guard(m_indexLock);
  m_indexBuffers.Add(b);
  return b;
}

IndexBuffer* GraphicsManager::CreateIndexBufferFromData(const BufferDescription& d) {
  GpuIndexBuffer* gpu = GpuIndexBuffer::Create(d.data, d.flag, d.count);
  if (!gpu) return nullptr;
  // The kind stays 0, which matches the managed pool GpuIndexBuffer::Create uses, so a reset
  // leaves this buffer alone.
  auto* b = new (kMem_Mesh) IndexBuffer();
  b->wide = d.flag ? 1 : 0;
  b->count = d.count;
  b->primitive = d.type;
  b->gpu = gpu;
  platform::thread::LockGuard guard(m_indexLock);
  m_indexBuffers.Add(b);
  return b;
}

void GraphicsManager::ReleaseIndexBuffer(IndexBuffer*& buffer) {
  if (!buffer) return;
  {
    platform::thread::LockGuard guard(m_indexLock);
    RemoveLive(&m_indexBuffers, buffer);
    m_deferredIndices[0].Add(buffer);
  }
  buffer = nullptr;
  // On the owner thread this runs both passes at once, so the buffer and everything else deferred
  // is destroyed before the call returns; on other threads it waits for a later flush. It stands
  // outside the locked block because the flush takes the same lock.
  if (IsDeviceOwner()) FlushDeferredReleases();
}

void GraphicsManager::CreateQuadBuffers() {
  // Four corners of the unit square: (0,0), (0,1), (1,1) and (1,0), each with z = 0. The strip 0,
  // 1, 3, 2 makes the triangles 0-1-3 and 1-3-2, which together cover it. The zero flag in the
  // index description means 16-bit indices, as in the table.
  static const float kCorners[12] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  static const uint16_t kStrip[4] = {0, 1, 3, 2};
  BufferDescription vertices{kCorners, 4, 0, kVERTTYPE_Position};
  BufferDescription indices{kStrip, 4, 0, kPRIM_TriangleStrip};
  m_quadVertices = CreateVertexBufferFromData(vertices, kVBKind_Static, kMem_Mesh);
  m_quadIndices = CreateIndexBufferFromData(indices);
}

void GraphicsManager::DeferProceduralIndices() {
  platform::thread::LockGuard guard(m_indexLock);
  for (Mesh* mesh : m_proceduralMeshes)
    for (SubMesh* sub : mesh->subMeshes) {
      if (!sub->indices) continue;
      RemoveLive(&m_indexBuffers, sub->indices);
      m_deferredIndices[0].Add(sub->indices);
      // Nulled so that destroying the mesh afterwards finds no index buffer to release a second
      // time.
      sub->indices = nullptr;
    }
}

void GraphicsManager::ReleaseQuadBuffers() {
  ReleaseVertexBuffer(m_quadVertices);
  IndexBuffer* indices = m_quadIndices;
  m_quadIndices = nullptr;
  if (!indices) return;
  // Not through ReleaseIndexBuffer: a flush from inside shutdown comes later, whole.
  platform::thread::LockGuard guard(m_indexLock);
  RemoveLive(&m_indexBuffers, indices);
  m_deferredIndices[0].Add(indices);
}

uint32_t GraphicsManager::LiveVertexBuffers() const {
  platform::thread::LockGuard guard(m_vertexLock);
  return m_vertexBuffers.Count();
}

uint32_t GraphicsManager::LiveIndexBuffers() const {
  platform::thread::LockGuard guard(m_indexLock);
  return m_indexBuffers.Count();
}

uint32_t GraphicsManager::DeferredBuffers() const {
  platform::thread::LockGuard vertexGuard(m_vertexLock);
  platform::thread::LockGuard indexGuard(m_indexLock);
  return m_deferredVertices[0].Count() + m_deferredVertices[1].Count() +
         m_deferredIndices[0].Count() + m_deferredIndices[1].Count();
}

VertexDeclaration* GraphicsManager::GetVertexDeclarationForBuffers(VertexBuffer* const* buffers,
                                                                   uint32_t count,
                                                                   const VertexLayout* extra) {
  VertexFormatType types[16];
  // The types are gathered in a fixed array, so more than 16 buffers are refused with null. An
  // empty slot counts as kVERTTYPE_NONE.
  if (count > 16) return nullptr;
  for (uint32_t k = 0; k < count; ++k) types[k] = buffers[k] ? buffers[k]->type : kVERTTYPE_NONE;
  return GetVertexDeclarationForTypes(types, count, extra);
}

VertexDeclaration* GraphicsManager::GetVertexDeclaration(VertexFormatType type) {
  const VertexLayout* layout = GetVertexLayout(type);
  if (!layout) return nullptr;
  // Compared by layout, not by type, so two types with equal layouts share one declaration. The
  // list owns the declarations until shutdown, and callers must not delete them.
  for (VertexDeclaration* d : m_declarations)
    if (d->Streams().Count() == 1 && d->Streams()[0] == *layout) return d;
  auto* d = new (kMem_Mesh) VertexDeclaration();
  d->SetType(type);
  d->AddStream(*layout);
  d->CreateD3D(GetDevice());
  m_declarations.Add(d);
  return d;
}

VertexDeclaration* GraphicsManager::GetVertexDeclarationForTypes(const VertexFormatType* types,
                                                                 uint32_t count,
                                                                 const VertexLayout* extra) {
  for (VertexDeclaration* d : m_declarations) {
    if (d->Streams().Count() != count) continue;
    // Either both have an extra layout or neither does. That first test also protects the
    // dereference of d->Extra(), which is reached only when both exist.
    bool same = (d->Extra() == nullptr) == (extra == nullptr) && (!extra || *d->Extra() == *extra);
    for (uint32_t k = 0; same && k < count; ++k) {
      const VertexLayout* layout = GetVertexLayout(types[k]);
      // The streams must match in order as well: the same layouts in another order make a separate
      // declaration.
      same = layout && d->Streams()[k] == *layout;
    }
    if (same) return d;
  }
  auto* d = new (kMem_Mesh) VertexDeclaration();
  d->InitFromStreams(GetDevice(), types, count, extra);
  m_declarations.Add(d);
  return d;
}

void GraphicsManager::CreateBackBufferTextures() {
  Device* device = GetDevice();
  Surface* target = nullptr;
  // Without render target 0 there is nothing to wrap, and no size for a depth texture.
  if (!device || pgpu::Failed(device->GetRenderTarget(0, &target)) || !target) return;
  const SurfaceDesc& desc = target->Desc();
  m_backBuffer =
      m_textureList->CreateForSurface(TextureFormatFromD3D(desc.format), desc.width, desc.height);
  if (m_backBuffer) {
    m_backBuffer->WrapSurface(target, m_backBuffer->flags);
    m_backBuffer->internal->renderTarget = 1;
  }
  // Gives back the reference from GetRenderTarget, whether or not a wrapper was made. The
  // description is a reference into the surface, so it must not be used after this.
  target->Release();
  if (m_backBuffer && (m_flags & kFlag_DepthTexture))
    m_depthTexture = m_textureList->CreateDepthStencil(
        m_backBuffer->width, m_backBuffer->height,
        kTEXFLAG_RenderTarget | kTEXFLAG_NoRestore | kTEXFLAG_DepthUsage);
}

void GraphicsManager::ReleaseBackBufferTextures() {
  // The contexts let go of the targets first, so none keeps a pointer to a texture removed below.
  for (RenderContext* c : m_contexts) {
    c->SetRenderTargets(nullptr, nullptr, nullptr, nullptr, nullptr, false);
    c->UnbindAllTextures();
  }
  for (Texture** slot : {&m_backBuffer, &m_depthTexture}) {
    Texture*& t = *slot;
    if (!t) continue;
    // Placeholder textures are deleted directly; the others go through the texture list.
    if (t->flags & kTEXFLAG_Placeholder) {
      delete t;
      t = nullptr;
      continue;
    }
    m_textureList->Remove(t, true);
    t = nullptr;
  }
}

void GraphicsManager::AddResetCallback(const DeviceResetCallback& callback) {
  m_resetCallbacks.Add(callback);
}

void GraphicsManager::RemoveResetCallback(void (*before)(void*), void (*after)(void*), void* user) {
  for (uint32_t k = 0; k < m_resetCallbacks.Count(); ++k) {
    const DeviceResetCallback& c = m_resetCallbacks[k];
    // All three values must match, so one function pair can serve several users. A callback added
    // twice has to be removed twice, as each call takes out one entry. The return is needed
    // because the reference c is no longer good after RemoveAt.
    if (c.before == before && c.after == after && c.user == user) {
      m_resetCallbacks.RemoveAt(k);
      return;
    }
  }
}

// Saves whatever is bound as render target 0 at the time of the call, so it has to run while the
// back buffer is bound there.
bool GraphicsManager::SaveBackBufferPng(const char* path) {
  Device* device = GetDevice();
  Surface* target = nullptr;
  if (!device || pgpu::Failed(device->GetRenderTarget(0, &target))) {
    LOG_ERROR(kLogCh_Render, "No back buffer to save as \"%s\"", path);
    return false;
  }
  LockedRect locked{};
  std::string error;
  bool ok = false;
  if (pgpu::Failed(target->LockRect(&locked, kLock_ReadOnly))) {
    error = "the back buffer cannot be read";
  } else {
    ok = WritePngBgra(path, target->Desc().width, target->Desc().height, locked.bits,
                      uint32_t(locked.pitch), &error);
    // Unlocked only after a successful lock, whereas the surface reference below is given back on
    // both paths.
    target->UnlockRect();
  }
  target->Release();
  if (!ok) LOG_ERROR(kLogCh_Render, "Screenshot \"%s\" not written: %s", path, error.c_str());
  return ok;
}
