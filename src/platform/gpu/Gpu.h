#pragma once
// The graphics device layer: a system object (adapters, capabilities, formats, display
// modes) that creates a device, and the device with the calls the renderer makes.
// Every state, format and flag value keeps the classic desktop graphics API's number,
// because compiled effect files store them as data. Two backends: a recording device
// that traces calls (tests) and an OpenGL 3.3 core device.
//
// Objects are reference counted; Release at zero destroys. A device's objects are made,
// used and released on the thread that owns the device.
#include <cstddef>
#include <cstdint>

namespace pgpu {

using Result = int32_t;
enum : Result {
  kOk = 0,
  kErr_DeviceLost = int32_t(0x88760868),
  kErr_DeviceNotReset = int32_t(0x88760869),
  kErr_NotAvailable = int32_t(0x8876086A),
  kErr_InvalidCall = int32_t(0x8876086C),
  kErr_OutOfVideoMemory = int32_t(0x8876017C),
  kErr_WasStillDrawing = int32_t(0x8876021C),
};
inline bool Failed(Result r) { return r < 0; }

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

enum Format : uint32_t {
  kFmt_Unknown = 0,
  kFmt_R8G8B8 = 20,
  kFmt_A8R8G8B8 = 21,
  kFmt_X8R8G8B8 = 22,
  kFmt_R5G6B5 = 23,
  kFmt_X1R5G5B5 = 24,
  kFmt_A1R5G5B5 = 25,
  kFmt_A4R4G4B4 = 26,
  kFmt_A8 = 28,
  kFmt_A2B10G10R10 = 31,
  kFmt_A8B8G8R8 = 32,
  kFmt_G16R16 = 34,
  kFmt_A2R10G10B10 = 35,
  kFmt_A16B16G16R16 = 36,
  kFmt_L8 = 50,
  kFmt_A8L8 = 51,
  kFmt_V8U8 = 60,
  kFmt_V16U16 = 64,
  kFmt_D32 = 71,
  kFmt_D24S8 = 75,
  kFmt_D24X8 = 77,
  kFmt_D16 = 80,
  kFmt_L16 = 81,
  kFmt_D24FS8 = 83,
  kFmt_Index16 = 101,
  kFmt_Index32 = 102,
  kFmt_R16F = 111,
  kFmt_G16R16F = 112,
  kFmt_A16B16G16R16F = 113,
  kFmt_R32F = 114,
  kFmt_G32R32F = 115,
  kFmt_A32B32G32R32F = 116,
  kFmt_DXT1 = FourCC('D', 'X', 'T', '1'),
  kFmt_DXT3 = FourCC('D', 'X', 'T', '3'),
  kFmt_DXT5 = FourCC('D', 'X', 'T', '5'),
};

enum DeviceType : uint32_t { kDevType_Hal = 1, kDevType_Ref = 2 };

enum : uint32_t {
  kCreate_PureDevice = 0x10,
  kCreate_SoftwareVertexProcessing = 0x20,
  kCreate_HardwareVertexProcessing = 0x40,
  kCreate_Multithreaded = 0x4,
};

enum : uint32_t { kPresentInterval_One = 1, kPresentInterval_Immediate = 0x80000000u };
enum : uint32_t { kSwap_Discard = 1 };

enum ResourceType : uint32_t {
  kRType_Surface = 1,
  kRType_Volume = 2,
  kRType_Texture = 3,
  kRType_VolumeTexture = 4,
  kRType_CubeTexture = 5,
  kRType_VertexBuffer = 6,
  kRType_IndexBuffer = 7,
  // Not resource types of the classic API, but counted objects here.
  kRType_VertexDeclaration = 100,
  kRType_VertexShader = 101,
  kRType_PixelShader = 102,
};

enum : uint32_t {
  kUsage_RenderTarget = 0x1,
  kUsage_DepthStencil = 0x2,
  kUsage_WriteOnly = 0x8,
  kUsage_Dynamic = 0x200,
  kUsage_QueryPostPixelShaderBlending = 0x80000,
};
enum Pool : uint32_t {
  kPool_Default = 0,
  kPool_Managed = 1,
  kPool_SystemMem = 2,
  kPool_Scratch = 3
};
enum : uint32_t {
  kLock_ReadOnly = 0x10,
  kLock_NoOverwrite = 0x1000,
  kLock_Discard = 0x2000,
  kLock_DoNotWait = 0x4000,
};
enum : uint32_t { kClear_Target = 1, kClear_ZBuffer = 2, kClear_Stencil = 4 };

enum PrimitiveType : uint32_t {
  kPrim_PointList = 1,
  kPrim_LineList = 2,
  kPrim_LineStrip = 3,
  kPrim_TriangleList = 4,
  kPrim_TriangleStrip = 5,
  kPrim_TriangleFan = 6,
};

// Capability bits the engine's check reads.
enum : uint32_t {
  kPMiscCaps_IndependentWriteMasks = 0x4000,
  kStencilCaps_TwoSided = 0x100,
};
constexpr uint32_t VertexShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFE0000u | major << 8 | minor;
}
constexpr uint32_t PixelShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFF0000u | major << 8 | minor;
}

enum RenderState : uint32_t {
  kRS_ZEnable = 7,
  kRS_FillMode = 8,
  kRS_ZWriteEnable = 14,
  kRS_AlphaTestEnable = 15,
  kRS_SrcBlend = 19,
  kRS_DestBlend = 20,
  kRS_CullMode = 22,
  kRS_ZFunc = 23,
  kRS_AlphaRef = 24,
  kRS_AlphaFunc = 25,
  kRS_AlphaBlendEnable = 27,
  kRS_StencilEnable = 52,
  kRS_StencilFail = 53,
  kRS_StencilZFail = 54,
  kRS_StencilPass = 55,
  kRS_StencilFunc = 56,
  kRS_StencilRef = 57,
  kRS_StencilMask = 58,
  kRS_StencilWriteMask = 59,
  kRS_ColorWriteEnable = 168,
  kRS_BlendOp = 171,
  kRS_ScissorTestEnable = 174,
  kRS_SlopeScaleDepthBias = 175,
  kRS_TwoSidedStencilMode = 185,
  kRS_CcwStencilFail = 186,
  kRS_CcwStencilZFail = 187,
  kRS_CcwStencilPass = 188,
  kRS_CcwStencilFunc = 189,
  kRS_ColorWriteEnable1 = 190,
  kRS_ColorWriteEnable2 = 191,
  kRS_ColorWriteEnable3 = 192,
  kRS_BlendFactor = 193,
  kRS_SrgbWriteEnable = 194,
  kRS_DepthBias = 195,
  kRS_SeparateAlphaBlendEnable = 206,
  kRS_SrcBlendAlpha = 207,
  kRS_DestBlendAlpha = 208,
  kRS_BlendOpAlpha = 209,
  kRS_Count = 210,
};
enum : uint32_t { kFill_Point = 1, kFill_Wireframe = 2, kFill_Solid = 3 };
enum : uint32_t { kCull_None = 1, kCull_CW = 2, kCull_CCW = 3 };
enum : uint32_t {
  kCmp_Never = 1,
  kCmp_Less,
  kCmp_Equal,
  kCmp_LessEqual,
  kCmp_Greater,
  kCmp_NotEqual,
  kCmp_GreaterEqual,
  kCmp_Always,
};
enum : uint32_t {
  kBlend_Zero = 1,
  kBlend_One,
  kBlend_SrcColor,
  kBlend_InvSrcColor,
  kBlend_SrcAlpha,
  kBlend_InvSrcAlpha,
  kBlend_DestAlpha,
  kBlend_InvDestAlpha,
  kBlend_DestColor,
  kBlend_InvDestColor,
  kBlend_SrcAlphaSat,
  kBlend_BothSrcAlpha,
  kBlend_BothInvSrcAlpha,
  kBlend_BlendFactor,
  kBlend_InvBlendFactor,
};
enum : uint32_t {
  kBlendOp_Add = 1,
  kBlendOp_Subtract,
  kBlendOp_RevSubtract,
  kBlendOp_Min,
  kBlendOp_Max
};
enum : uint32_t {
  kStencilOp_Keep = 1,
  kStencilOp_Zero,
  kStencilOp_Replace,
  kStencilOp_IncrSat,
  kStencilOp_DecrSat,
  kStencilOp_Invert,
  kStencilOp_Incr,
  kStencilOp_Decr,
};

enum SamplerState : uint32_t {
  kSamp_AddressU = 1,
  kSamp_AddressV = 2,
  kSamp_AddressW = 3,
  kSamp_BorderColor = 4,
  kSamp_MagFilter = 5,
  kSamp_MinFilter = 6,
  kSamp_MipFilter = 7,
  kSamp_MipMapLodBias = 8,
  kSamp_MaxMipLevel = 9,
  kSamp_MaxAnisotropy = 10,
  kSamp_SrgbTexture = 11,
  kSamp_Count = 14,
};
enum : uint32_t {
  kAddress_Wrap = 1,
  kAddress_Mirror,
  kAddress_Clamp,
  kAddress_Border,
  kAddress_MirrorOnce
};
enum : uint32_t { kFilter_None = 0, kFilter_Point, kFilter_Linear, kFilter_Anisotropic };
// Sampler stages 0-15 are the pixel stage's, 257-260 the vertex stage's.
enum : uint32_t { kVertexSampler0 = 257, kMaxPixelSamplers = 16, kMaxVertexSamplers = 4 };
// A sampler stage's slot among all 20 (pixel stages first); ~0u for no stage.
inline uint32_t SamplerSlot(uint32_t sampler) {
  if (sampler < kMaxPixelSamplers) return sampler;
  if (sampler >= kVertexSampler0 && sampler < kVertexSampler0 + kMaxVertexSamplers)
    return kMaxPixelSamplers + sampler - kVertexSampler0;
  return ~0u;
}

enum DeclType : uint8_t {
  kDeclType_Float1 = 0,
  kDeclType_Float2,
  kDeclType_Float3,
  kDeclType_Float4,
  kDeclType_Color,
  kDeclType_UByte4,
  kDeclType_Short2,
  kDeclType_Short4,
  kDeclType_UByte4N,
  kDeclType_Short2N,
  kDeclType_Short4N,
  kDeclType_UShort2N,
  kDeclType_UShort4N,
  kDeclType_UDec3,
  kDeclType_Dec3N,
  kDeclType_Float16_2,
  kDeclType_Float16_4,
  kDeclType_Unused,
};
enum DeclUsage : uint8_t {
  kDeclUsage_Position = 0,
  kDeclUsage_BlendWeight,
  kDeclUsage_BlendIndices,
  kDeclUsage_Normal,
  kDeclUsage_PSize,
  kDeclUsage_TexCoord,
  kDeclUsage_Tangent,
  kDeclUsage_Binormal,
  kDeclUsage_TessFactor,
  kDeclUsage_PositionT,
  kDeclUsage_Color,
  kDeclUsage_Fog,
  kDeclUsage_Depth,
  kDeclUsage_Sample,
};

struct VertexElement {
  uint16_t stream;  // 0xFF ends the list
  uint16_t offset;
  uint8_t type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
};
constexpr VertexElement kDeclEnd = {0xFF, 0, kDeclType_Unused, 0, 0, 0};
// Bytes a declared type takes in the vertex; 0 for an unknown type.
uint32_t DeclTypeSize(uint8_t type);

struct Caps {
  uint32_t deviceType;
  uint32_t adapterOrdinal;
  uint32_t primitiveMiscCaps;
  uint32_t stencilCaps;
  uint32_t vertexShaderVersion;
  uint32_t pixelShaderVersion;
  uint32_t maxVertexShaderConst;
  uint32_t maxSimultaneousTextures;
  uint32_t numSimultaneousRTs;
};

struct AdapterIdentifier {
  char driver[512];
  char description[512];
  char deviceName[32];
  uint32_t vendorId;
  uint32_t deviceId;
};

struct DisplayMode {
  uint32_t width;
  uint32_t height;
  uint32_t refreshRate;
  Format format;
};

struct PresentParameters {
  uint32_t backBufferWidth;
  uint32_t backBufferHeight;
  Format backBufferFormat;
  uint32_t backBufferCount;
  uint32_t multiSampleType;
  uint32_t multiSampleQuality;
  uint32_t swapEffect;
  void* deviceWindow;  // the platform window (platform::window::Window*)
  int32_t windowed;
  int32_t enableAutoDepthStencil;
  Format autoDepthStencilFormat;
  uint32_t flags;
  uint32_t fullScreenRefreshRate;
  uint32_t presentationInterval;
};

struct CreationParameters {
  uint32_t adapterOrdinal;
  uint32_t deviceType;
  void* focusWindow;
  uint32_t behaviorFlags;
};

struct Viewport {
  uint32_t x, y, width, height;
  float minZ, maxZ;
};

struct Rect {
  int32_t left, top, right, bottom;
};

struct SurfaceDesc {
  Format format;
  ResourceType type;
  uint32_t usage;
  Pool pool;
  uint32_t multiSampleType;
  uint32_t width;
  uint32_t height;
};

struct LockedRect {
  int32_t pitch;
  void* bits;
};
struct LockedBox {
  int32_t rowPitch;
  int32_t slicePitch;
  void* bits;
};

class Device;

// A counted device object. The backends derive their own records from it.
class Resource {
 public:
  Resource(const Resource&) = delete;
  Resource& operator=(const Resource&) = delete;
  uint32_t AddRef() { return ++m_refs; }
  uint32_t Release() {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  ResourceType Type() const { return m_type; }
  uint32_t RefCount() const { return m_refs; }

 protected:
  explicit Resource(ResourceType type) : m_type(type) {}
  virtual ~Resource() = default;

 private:
  ResourceType m_type;
  uint32_t m_refs = 1;
};

class Surface;

// 2D, cube and volume textures. Level sizes halve down to 1.
class Texture : public Resource {
 public:
  uint32_t LevelCount() const { return m_levels; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Depth() const { return m_depth; }
  Format GetFormat() const { return m_format; }
  uint32_t Usage() const { return m_usage; }
  Pool GetPool() const { return m_pool; }
  Result GetLevelDesc(uint32_t level, SurfaceDesc* out) const;
  // Face counts only for cube textures (0 +X ... 5 -Z); 2D textures use face 0.
  virtual Result GetSurfaceLevel(uint32_t face, uint32_t level, Surface** out) = 0;
  virtual Result LockRect(uint32_t face, uint32_t level, LockedRect* out, uint32_t flags) = 0;
  virtual Result UnlockRect(uint32_t face, uint32_t level) = 0;
  virtual Result LockBox(uint32_t level, LockedBox* out, uint32_t flags) = 0;
  virtual Result UnlockBox(uint32_t level) = 0;

 protected:
  Texture(ResourceType type, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
          uint32_t usage, Format format, Pool pool)
      : Resource(type),
        m_width(width),
        m_height(height),
        m_depth(depth),
        m_levels(levels),
        m_usage(usage),
        m_format(format),
        m_pool(pool) {}
  uint32_t m_width, m_height, m_depth, m_levels, m_usage;
  Format m_format;
  Pool m_pool;
};

// One image: a render target, a depth-stencil buffer, or a level of a texture.
class Surface : public Resource {
 public:
  const SurfaceDesc& Desc() const { return m_desc; }
  // Reading a render target copies it out (row 0 the top row); writing is for
  // surfaces of textures only.
  virtual Result LockRect(LockedRect* out, uint32_t flags) = 0;
  virtual Result UnlockRect() = 0;

 protected:
  explicit Surface(const SurfaceDesc& desc) : Resource(kRType_Surface), m_desc(desc) {}
  SurfaceDesc m_desc;
};

class VertexBuffer : public Resource {
 public:
  uint32_t Length() const { return m_length; }
  uint32_t Usage() const { return m_usage; }
  virtual Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) = 0;
  virtual Result Unlock() = 0;

 protected:
  VertexBuffer(uint32_t length, uint32_t usage)
      : Resource(kRType_VertexBuffer), m_length(length), m_usage(usage) {}
  uint32_t m_length, m_usage;
};

class IndexBuffer : public Resource {
 public:
  uint32_t Length() const { return m_length; }
  Format GetFormat() const { return m_format; }
  virtual Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) = 0;
  virtual Result Unlock() = 0;

 protected:
  IndexBuffer(uint32_t length, Format format)
      : Resource(kRType_IndexBuffer), m_length(length), m_format(format) {}
  uint32_t m_length;
  Format m_format;
};

class VertexDeclaration : public Resource {
 public:
  // The elements without the end marker.
  const VertexElement* Elements() const { return m_elements; }
  uint32_t ElementCount() const { return m_count; }

 protected:
  VertexDeclaration(const VertexElement* elements);
  ~VertexDeclaration() override;
  VertexElement* m_elements = nullptr;
  uint32_t m_count = 0;
};

class Shader : public Resource {
 protected:
  explicit Shader(ResourceType type) : Resource(type) {}
};

class System;

class Device {
 public:
  virtual ~Device() = default;
  // Drops the caller's reference; the device goes with the last one.
  uint32_t AddRef() { return ++m_refs; }
  uint32_t Release() {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  virtual System* GetSystem() = 0;  // adds no reference
  virtual Result GetCreationParameters(CreationParameters* out) = 0;
  virtual Result GetDisplayMode(uint32_t swapChain, DisplayMode* out) = 0;
  // Makes the calling thread the one that issues the device's calls, or gives that up.
  virtual void AcquireThread() = 0;
  virtual void ReleaseThread() = 0;
  // Waits before retrying a lost device (the recording device only traces it).
  virtual void WaitForDevice(uint32_t milliseconds) = 0;

  virtual Result Reset(PresentParameters* params) = 0;
  // kOk while the device works; kErr_DeviceLost while it cannot be reset yet,
  // kErr_DeviceNotReset once a Reset would bring it back.
  virtual Result TestCooperativeLevel() = 0;
  virtual Result Present() = 0;
  virtual Result BeginScene() = 0;
  virtual Result EndScene() = 0;
  // rects: null clears the viewport. colour A8R8G8B8.
  virtual Result Clear(uint32_t rectCount, const Rect* rects, uint32_t flags, uint32_t color,
                       float z, uint32_t stencil) = 0;

  virtual Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                               Format format, Pool pool, Texture** out) = 0;
  virtual Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                                   Pool pool, Texture** out) = 0;
  virtual Result CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth,
                                     uint32_t levels, uint32_t usage, Format format, Pool pool,
                                     Texture** out) = 0;
  virtual Result CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format,
                                           uint32_t multiSample, uint32_t quality, bool discard,
                                           Surface** out) = 0;
  virtual Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                                    VertexBuffer** out) = 0;
  virtual Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool pool,
                                   IndexBuffer** out) = 0;
  // elements ends with kDeclEnd.
  virtual Result CreateVertexDeclaration(const VertexElement* elements,
                                         VertexDeclaration** out) = 0;
  // The payloads are the backend's shader text (ShaderPayload.h).
  virtual Result CreateVertexShader(const void* payload, size_t size, Shader** out) = 0;
  virtual Result CreatePixelShader(const void* payload, size_t size, Shader** out) = 0;

  // Render targets: index 0-3; target 0 is never null. Setting target 0 resets the
  // viewport to its size. Get adds a reference.
  virtual Result SetRenderTarget(uint32_t index, Surface* surface) = 0;
  virtual Result GetRenderTarget(uint32_t index, Surface** out) = 0;
  virtual Result SetDepthStencilSurface(Surface* surface) = 0;
  virtual Result GetDepthStencilSurface(Surface** out) = 0;
  virtual Result SetViewport(const Viewport& viewport) = 0;
  virtual Result GetViewport(Viewport* out) = 0;
  virtual Result SetScissorRect(const Rect& rect) = 0;
  // Copies the whole of one colour surface into another (a level or cube face of a
  // texture, or a render target), scaled with kFilter_Point or kFilter_Linear.
  // Leaves the bound targets as they were.
  virtual Result StretchRect(Surface* source, Surface* destination, uint32_t filter) = 0;

  virtual Result SetRenderState(RenderState state, uint32_t value) = 0;
  virtual Result GetRenderState(RenderState state, uint32_t* out) = 0;
  virtual Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) = 0;
  virtual Result SetTexture(uint32_t sampler, Texture* texture) = 0;
  // Adds a reference to what it returns.
  virtual Result GetTexture(uint32_t sampler, Texture** out) = 0;

  virtual Result SetVertexDeclaration(VertexDeclaration* declaration) = 0;
  virtual Result SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                                 uint32_t stride) = 0;
  virtual Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) = 0;
  virtual Result SetIndices(IndexBuffer* buffer) = 0;
  virtual Result SetVertexShader(Shader* shader) = 0;
  virtual Result SetPixelShader(Shader* shader) = 0;
  virtual Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t rows) = 0;
  virtual Result SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t rows) = 0;
  virtual Result SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) = 0;
  virtual Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t rows) = 0;
  virtual Result SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t rows) = 0;
  virtual Result SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) = 0;

  virtual Result DrawPrimitive(PrimitiveType type, uint32_t startVertex,
                               uint32_t primitiveCount) = 0;
  virtual Result DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                      uint32_t vertexCount, uint32_t startIndex,
                                      uint32_t primitiveCount) = 0;
  // Draws from memory: vertices with the given stride, no buffers bound after.
  virtual Result DrawPrimitiveUP(PrimitiveType type, uint32_t primitiveCount, const void* vertices,
                                 uint32_t stride) = 0;

  // Draws that found no shader pair and were left out.
  virtual uint64_t SkippedDraws() const = 0;
  // Whether the bound targets can be drawn into; otherwise an error and, in
  // `status`, the device's reason (a static string).
  virtual Result CheckRenderTargets(const char** status) {
    if (status) *status = "complete";
    return kOk;
  }

 protected:
  Device() = default;

 private:
  uint32_t m_refs = 1;
};

class System {
 public:
  virtual ~System() = default;
  uint32_t AddRef() { return ++m_refs; }
  uint32_t Release() {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  virtual uint32_t GetAdapterCount() = 0;
  virtual Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* out) = 0;
  virtual Result GetDeviceCaps(uint32_t adapter, DeviceType type, Caps* out) = 0;
  virtual Result CheckDeviceFormat(uint32_t adapter, DeviceType type, Format adapterFormat,
                                   uint32_t usage, ResourceType rtype, Format format) = 0;
  virtual uint32_t GetAdapterModeCount(uint32_t adapter, Format format) = 0;
  virtual Result EnumAdapterModes(uint32_t adapter, Format format, uint32_t mode,
                                  DisplayMode* out) = 0;
  virtual Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) = 0;
  // params->deviceWindow is the platform window; window is the focus window.
  virtual Result CreateDevice(uint32_t adapter, DeviceType type, void* window,
                              uint32_t behaviorFlags, PresentParameters* params, Device** out) = 0;
  // What the last capability or format query found missing, as names separated by
  // new lines ("" when nothing is).
  virtual const char* MissingFeatures() = 0;
  // Why the last CreateDevice failed ("" when it did not).
  virtual const char* LastError() = 0;
  // One line a feature the backend needs, "name: present" or "name: missing".
  virtual const char* FeatureReport() = 0;

 protected:
  System() = default;

 private:
  uint32_t m_refs = 1;
};

// The system object of the build's backend (OpenGL), or of the factory a test set.
System* CreateSystem();
using SystemFactory = System* (*)(void* user);
// Null restores the OpenGL backend.
void SetSystemFactory(SystemFactory factory, void* user);

}  // namespace pgpu
