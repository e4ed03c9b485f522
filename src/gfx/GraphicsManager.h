#pragma once
// The one owner of the graphics device and what depends on it: the device record with
// its settings, the texture list, the back-buffer textures, the vertex declaration
// cache and the resource heap. It creates the device (checking the card), resets it
// around lost devices, toggles fullscreen, and records which thread owns the device.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/KQApp.h"
#include "core/String.h"
#include "gfx/ShaderNames.h"
#include "gfx/VertexFormat.h"
#include "platform/Thread.h"
#include "platform/gpu/Gpu.h"
#include "resources/RsHandle.h"

class Texture;
class TextureList;
class ResourceHeap;
class EffectRegistry;
class RenderContext;
class VertexBuffer;
class IndexBuffer;
class Material;
class Mesh;
class FontManager;
struct BufferDescription;
struct Box3;
struct Sphere;

struct DeviceSettings {
  uint32_t adapterOrdinal = 0;
  pgpu::DeviceType deviceType = pgpu::kDevType_Hal;
  pgpu::Format adapterFormat = pgpu::kFmt_X8R8G8B8;
  uint32_t behaviorFlags = pgpu::kCreate_HardwareVertexProcessing;
  pgpu::PresentParameters present = {
      0, 0, pgpu::kFmt_X8R8G8B8, 2, 0, 0, pgpu::kSwap_Discard, nullptr,
      0, 0, pgpu::kFmt_Unknown,  0, 0, 0};
  pgpu::Rect windowRect = {0, 0, 0, 0};
};

struct GraphicsDevice {
  platform::window::Window* window = nullptr;
  DeviceSettings settings;
  uint8_t lost = 0;
  pgpu::System* system = nullptr;
  pgpu::Device* device = nullptr;
  uint8_t ownsDevice = 1;
  DeviceSettings windowedSettings;
  EffectRegistry* effects = nullptr;  // owned
  EffectNameTable effectNames;
};

struct DeviceResetCallback {
  void (*before)(void* user);
  void (*after)(void* user);
  void* user;
};

class GraphicsManager {
 public:
  enum : uint32_t {
    kFlag_SyncFrameRate = 0x1,
    kFlag_Reference = 0x2,
    kFlag_Fullscreen = 0x4,
    kFlag_Headless = 0x8,
    kFlag_OptimizedShaders = 0x10,
    kFlag_DepthTexture = 0x40,
  };
  static constexpr const char* kBelowMinSpecText =
      "The Skarnvold engine needs a GPU that supports shader model 3.0.\nThe game must now exit.\n";
  static constexpr const char* kBelowMinSpecCaption = "Video Card Below Minimum Spec";

  // Allocates and constructs the manager. Width and height come back as the size of
  // the back-buffer texture (0 without one). A device that cannot be made ends the
  // program through the fatal handler (a message and exit code -1); when a test's
  // handler returns instead, null comes back.
  static GraphicsManager* Create(int* width, int* height, uint32_t flags,
                                 KQApp::WindowRecord* window);
  GraphicsManager(int width, int height, uint32_t flags, KQApp::WindowRecord* window);
  virtual ~GraphicsManager();
  GraphicsManager(const GraphicsManager&) = delete;
  GraphicsManager& operator=(const GraphicsManager&) = delete;

  // The card check of device creation: shader model 3.0, independent write masks,
  // two-sided stencil, blending on back-buffer-format textures, cube render targets.
  // On failure *missing names what the system found missing.
  static bool CheckCapabilities(pgpu::System* system, const DeviceSettings& settings,
                                String* missing);
  // Fills the record and creates the device; false when the device could not be made
  // (after the fatal handler returned).
  bool CreateDevice(GraphicsDevice* record, int width, int height, uint32_t flags,
                    KQApp::WindowRecord* window);
  // False when the device stays lost (a reset failed, or the application quit while
  // the device was lost).
  bool ResetDevice(const DeviceSettings& settings);
  bool ToggleFullscreen();
  void ReleaseDeviceObjects();
  void RestoreDeviceObjects();
  void LogAdapter();

  void AcquireDeviceOwnership(platform::thread::Semaphore* semaphore);
  void ReleaseDeviceOwnership();
  bool IsDeviceOwner() const;

  bool IsWidescreen() const;
  bool IsDeviceLost() const { return m_device && m_device->lost; }
  // Called by whoever presents, just before the present (a screenshot writer).
  // Null removes it. Set before presenting starts; read on the presenting thread.
  using PrePresentHook = void (*)(void* user);
  void SetPrePresentHook(PrePresentHook hook, void* user);
  void CallPrePresentHook();
  // The vertical-sync flag; changed only while the options allow vertical sync.
  bool VerticalSync() const { return m_verticalSync.load(std::memory_order_relaxed); }
  void SetVerticalSync(bool on);
  void SetVerticalSyncAllowed(bool allowed) { m_verticalSyncAllowed = allowed; }
  // The texture manager's two high-mip switches (force the top levels resident).
  void SetHighMipSwitches(bool first, bool second) {
    m_highMips[0] = first;
    m_highMips[1] = second;
  }
  bool HighMipSwitch(int which) const { return m_highMips[which & 1]; }
  // Seconds since the manager was created, from the time source when one is set.
  double GetTime() const;
  // Replaces the time-stamp counter as the clock of GetTime and the frame counter
  // (null puts the counter back); tests drive the frame rate with it.
  using TimeSource = double (*)(void* user);
  void SetTimeSource(TimeSource source, void* user);
  // Once per presented frame; the rate is measured over at least a second.
  void CountFrame();
  // Makes the context current (when given) and starts the frame on every context:
  // render-state caches reset, shader state invalidated. False while the device is lost.
  bool BeginFrame(RenderContext* context = nullptr);
  bool EndFrame();
  // Takes the texture out of every context's parameters and sampler caches, and clears
  // the device's stages that hold its object.
  void UnbindTexture(Texture* texture);
  void ResetContextTextures();
  // 0 to 2; sets g_GammaExponent of the first context. Needs a context.
  void SetDisplayGamma(float setting);

  RenderContext* CreateRenderContext();
  void DestroyRenderContext(RenderContext* context);
  const Array<RenderContext*>& RenderContexts() const { return m_contexts; }
  RenderContext* CurrentRenderContext() const { return m_currentContext; }

  // Loads the effect files of Win/Shaders into the registry and maps their pass names.
  void LoadEffects();
  // One more effect file from memory (tools and tests): loaded, pass names and the
  // contexts' parameter tables rebuilt. False when the file is refused.
  bool AddEffectFile(const char* path, const void* data, size_t size);
  // Empties the pass names (the shader names go back to the built-ins) and the registry.
  void ReleaseEffects();
  EffectRegistry* Effects() const { return m_device ? m_device->effects : nullptr; }
  const EffectNameTable* EffectNames() const { return m_device ? &m_device->effectNames : nullptr; }
  void ReleaseTexture(Texture*& texture);
  // Destroys everything released before the call: two generations of buffers, texture
  // deletions and heap frees, in that order. Device-owner thread.
  void FlushDeferredReleases();

  // Buffer records. Creation and release may come from any thread; the device objects
  // are made on the caller's thread, so creators hold the device. A released record
  // is destroyed by the second flush after its release.
  VertexBuffer* CreateVertexBuffer(MemoryCategory category);
  // Null (logged) when the device refuses the buffer.
  VertexBuffer* CreateVertexBufferFromData(const BufferDescription& description, uint32_t kind,
                                           MemoryCategory category);
  // Null is ignored; the caller's pointer is cleared.
  void ReleaseVertexBuffer(VertexBuffer*& buffer);
  IndexBuffer* CreateIndexBuffer();
  // Null (logged) when the device refuses the buffer.
  IndexBuffer* CreateIndexBufferFromData(const BufferDescription& description);
  // On the device-owner thread this also flushes the deferred releases.
  void ReleaseIndexBuffer(IndexBuffer*& buffer);
  // Destroys the older generation of released buffers, then ages the newer one.
  void FlushDeferredBuffers();
  // The unit quad: four positions and a strip of indices 0, 1, 3, 2.
  void CreateQuadBuffers();
  void ReleaseQuadBuffers();
  VertexBuffer* QuadVertexBuffer() const { return m_quadVertices; }
  IndexBuffer* QuadIndexBuffer() const { return m_quadIndices; }
  uint32_t LiveVertexBuffers() const;
  uint32_t LiveIndexBuffers() const;
  uint32_t DeferredBuffers() const;

  VertexDeclaration* GetVertexDeclaration(VertexFormatType type);
  VertexDeclaration* GetVertexDeclarationForTypes(const VertexFormatType* types, uint32_t count,
                                                  const VertexLayout* extra);
  // The declaration of the buffers' vertex types in stream order, extra after them.
  VertexDeclaration* GetVertexDeclarationForBuffers(VertexBuffer* const* buffers, uint32_t count,
                                                    const VertexLayout* extra);

  void CreateBackBufferTextures();
  void ReleaseBackBufferTextures();

  // --- scratch render targets (render thread)
  // An 8888 render target of the texture's size shifted right by `level` (each edge at
  // least 1), made on first use and shared by size until shutdown. Null without a
  // texture or when the device refuses the target.
  Texture* GetScratchRenderTarget(const Texture* texture, uint32_t level);
  void DestroyScratchRenderTargets();
  uint32_t ScratchRenderTargetCount() const { return m_scratchTargets.Count(); }

  // --- meshes built in code (device-owner thread)
  // An empty mesh kept in the manager's list until DestroyProceduralMesh or shutdown.
  Mesh* CreateProceduralMesh();
  // Null is ignored; the caller's pointer is cleared.
  void DestroyProceduralMesh(Mesh*& mesh);
  // One sub-mesh of a static vertex buffer and an index buffer from the descriptions.
  // The material joins the mesh's list once. The first sub-mesh's box starts the
  // mesh's box; later ones grow it, and the sphere follows the box. False (logged)
  // when the device refuses a buffer; the mesh is then unchanged.
  bool AddProceduralSubMesh(Mesh* mesh, const Box3& box, const Sphere& sphere, RsHandle material,
                            const BufferDescription& vertices, const BufferDescription& indices);
  uint32_t ProceduralMeshCount() const { return m_proceduralMeshes.Count(); }
  // The -1..1 cube drawn around the camera into cube faces, and its sky material
  // (made with the defaults; null before or without them).
  Mesh* CubeMesh() const { return m_cubeMesh; }
  Material* CubeMaterial() const { return m_cubeMaterial; }
  void CreateCubeMesh();
  void DestroyCubeMesh();

  void AddResetCallback(const DeviceResetCallback& callback);
  void RemoveResetCallback(void (*before)(void*), void (*after)(void*), void* user);

  // Writes render target 0 as a PNG file; false (logged) on failure.
  bool SaveBackBufferPng(const char* path);

  pgpu::Device* GetDevice() const { return m_device ? m_device->device : nullptr; }
  // Made with the device unless headless; a headless manager makes it on request.
  FontManager* GetFontManager() const { return m_fontManager; }
  FontManager* CreateFontManager();
  GraphicsDevice* DeviceRecord() const { return m_device; }
  uint32_t Flags() const { return m_flags; }
  uint64_t FrameCount() const { return m_frameCounter; }
  float FramesPerSecond() const { return m_framesPerSecond; }
  float MillisecondsPerFrame() const { return m_msPerFrame; }
  const char* AdapterDescription() const { return m_adapterDescription.CStr(); }
  Texture* BackBufferTexture() const { return m_backBuffer; }
  Texture* DepthTexture() const { return m_depthTexture; }
  // The default textures render contexts copy: the loaded resource, or where it is
  // missing the 1x1 stand-in made in code (with the first render context).
  Texture* DefaultTexture(uint32_t which) const {
    if (which >= 7) return nullptr;
    return m_loadedDefaults[which] ? m_loadedDefaults[which] : m_defaultTextures[which];
  }
  // The default models (Box, Sphere, HalfSphere, Cylinder, Tube, Cone); null where
  // missing.
  Mesh* DefaultModel(uint32_t which) const { return which < 6 ? m_defaultModels[which] : nullptr; }
  Mesh* SkyDome() const { return m_skyDome; }
  // Looks up and loads (waiting) the sixteen default resources, the cube mesh and
  // the stand-ins; a default that is missing is named once on "Render" and its
  // stand-in stays. Without a resource system only the stand-ins and the cube exist.
  void LoadDefaultResources();
  void ReleaseDefaultResources();
  // The sixteen names in order: eight textures, six models, the cursor among the
  // textures; then the sky dome.
  static const char* const kDefaultResourceNames[15];
  Texture* DefaultCubeMap() const { return m_defaultCubeMap; }
  TextureList* GetTextureList() const { return m_textureList; }
  VertexDeclaration* LightingDeclaration() const { return m_lightingDeclaration; }
  const Array<VertexDeclaration*>& DeclarationCache() const { return m_declarations; }
  uint64_t DeviceOwner() const;
  bool Failed() const { return m_failed; }

  // How fatal device failures end (tests catch them). The default shows the message
  // box and exits with the code.
  using FatalHandler = void (*)(const char* text, const char* caption, int exitCode);
  static void SetFatalHandler(FatalHandler handler);
  // Whether the application is quitting; a lost device stops waiting then.
  using QuitQuery = bool (*)();
  static void SetQuitQuery(QuitQuery query);

 private:
  void ChooseClosestMode(int* width, int* height);
  void DestroyBufferLists();
  void DeferProceduralIndices();
  void Fatal(const char* text, const char* caption);
  // Every context's parameter table and uber variants made again for new effects.
  void RefreshContextEffects();
  // The pass names and the registry emptied, the shader names left as they are.
  void DropEffects();

  GraphicsDevice* m_device = nullptr;
  uint64_t m_frameCounter = 0;
  uint64_t m_measuredFrame = 0;
  float m_lastMeasureTime = 0.f;
  float m_framesPerSecond = 0.f;
  float m_msPerFrame = 0.f;
  String m_adapterDescription;
  VertexDeclaration* m_lightingDeclaration = nullptr;
  Array<VertexDeclaration*> m_declarations{kMem_Graphics};
  uint32_t m_flags;
  KQApp::WindowRecord* m_window;
  TextureList* m_textureList = nullptr;
  Texture* m_defaultTextures[7] = {};
  Texture* m_defaultCubeMap = nullptr;
  void MakeDefaultTextures();
  Texture* m_backBuffer = nullptr;
  Texture* m_depthTexture = nullptr;
  int64_t m_timeBase = 0;
  TimeSource m_timeSource = nullptr;
  void* m_timeSourceUser = nullptr;
  Array<DeviceResetCallback> m_resetCallbacks{kMem_Container};
  uint64_t m_owner = ~0ull;
  mutable platform::thread::Mutex m_lock;
  bool m_failed = false;
  Array<RenderContext*> m_contexts{kMem_Graphics};
  PrePresentHook m_prePresentHook = nullptr;
  void* m_prePresentUser = nullptr;
  std::atomic<bool> m_verticalSync{true};
  bool m_verticalSyncAllowed = true;
  bool m_highMips[2] = {false, false};
  RenderContext* m_currentContext = nullptr;
  float m_displayGamma;
  // Each family's live list and two released generations sit under the family's lock.
  mutable platform::thread::Mutex m_vertexLock;
  Array<VertexBuffer*> m_vertexBuffers{kMem_Mesh};
  Array<VertexBuffer*> m_deferredVertices[2]{Array<VertexBuffer*>(kMem_Mesh),
                                             Array<VertexBuffer*>(kMem_Mesh)};  // newer, older
  mutable platform::thread::Mutex m_indexLock;
  Array<IndexBuffer*> m_indexBuffers{kMem_Mesh};
  Array<IndexBuffer*> m_deferredIndices[2]{Array<IndexBuffer*>(kMem_Mesh),
                                           Array<IndexBuffer*>(kMem_Mesh)};
  VertexBuffer* m_quadVertices = nullptr;
  FontManager* m_fontManager = nullptr;
  IndexBuffer* m_quadIndices = nullptr;
  struct ScratchTarget {
    uint32_t width, height;
    Texture* texture;
  };
  Array<ScratchTarget> m_scratchTargets{kMem_Graphics};
  Array<Mesh*> m_proceduralMeshes{kMem_Mesh};
  RsHandle m_defaultRefs[15];  // counted; kRsNullHandle until looked up
  Texture* m_loadedDefaults[7] = {};
  Mesh* m_defaultModels[6] = {};
  Mesh* m_skyDome = nullptr;
  Mesh* m_cubeMesh = nullptr;
  Material* m_cubeMaterial = nullptr;
};

// The effect files the manager loads, in order, under "Win/Shaders/".
inline constexpr uint32_t kEffectFileCount = 12;
extern const char* const kEffectFileNames[kEffectFileCount];
// Loads every path into the registry: a path the resource system (or, without it, the
// read root) does not have, or whose bytes do not come, is skipped with a warning.
void LoadCompiledEffect(EffectRegistry* registry, const char* const* paths, uint32_t count,
                        pgpu::Device* device);

// Frames drawn so far; usage records stamp themselves from it. Whoever draws the
// frames (the scene graph's render thread) advances it after each frame.
extern std::atomic<uint32_t> FrameNumber;

// The one manager, set from the start of its construction; null without one.
extern GraphicsManager* g_graphicsManager;
// Registers the graphics enumerations and reflected classes (start-up, once).
void RegisterGraphicsTypes();
