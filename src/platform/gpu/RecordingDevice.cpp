/*
 * Implements the graphics interface without a GPU: a call is written as a text line to a trace and
 * answered from a test's configuration. CreateRecordingSystem makes the system, whose CreateDevice
 * makes the device, which in turn makes the surfaces, textures, buffers, declarations and shaders.
 * The system owns one Shared block with the config, trace, handle counter and live count; the
 * device and its objects point into it, so they must be gone before the system is. A typical call
 * traces first, then asks Switch for a configured failure, then does its work. InspectRecording
 * hands a test the counters and current bindings.
 */
#include "platform/gpu/RecordingDevice.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pgpu {

void RecordingTrace::Add(std::string line) {
  // Tested before the lock, so a disabled trace costs one atomic load and never contends for the
  // mutex. Relaxed order is enough because the flag guards no other data; m_lines is protected by
  // the mutex.
  if (!m_enabled.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(std::move(line));
}

void RecordingTrace::Addf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Addv(format, args);
  va_end(args);
}

void RecordingTrace::Addv(const char* format, va_list args) {
  if (!Enabled()) return;
  // A formatted line is cut to 511 characters plus the terminator; vsnprintf never writes past the
  // buffer. Text passed straight to Add has no such limit.
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  Add(line);
}

std::vector<std::string> RecordingTrace::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, so a caller can walk it while other threads keep adding
  // lines.
  return m_lines;
}

std::vector<std::string> RecordingTrace::Matching(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
  // Include the parenthesis to tell similar calls apart: "CreateVertexShader(" matches only that
  // call, while "SetVertexShader" also picks up "SetVertexShaderConstantF(250, 2)".
  for (const std::string& l : m_lines)
    if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
  return out;
}

void RecordingTrace::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}

// The defaults describe one adapter with shader model 3 capabilities. The modes list stays empty,
// so GetAdapterModeCount answers 0 until a test adds modes.
RecordingConfig::RecordingConfig() : caps{}, displayMode{1920, 1080, 60, kFmt_X8R8G8B8} {
  adapters.push_back("Recording Adapter");
  caps.deviceType = kDevType_Hal;
  caps.primitiveMiscCaps = kPMiscCaps_IndependentWriteMasks;
  caps.stencilCaps = kStencilCaps_TwoSided;
  caps.vertexShaderVersion = VertexShaderVersion(3, 0);
  caps.pixelShaderVersion = PixelShaderVersion(3, 0);
  caps.maxVertexShaderConst = 256;
  caps.maxSimultaneousTextures = 16;
  caps.numSimultaneousRTs = 4;
}

namespace {

// Lives inside RecSystem and is reached by pointer from the device and each fake object. The
// handle counter is common to all kinds, so a number is not reused between them: surf1 may be
// followed by tex2, then vb3.
struct Shared {
  RecordingConfig* config;
  RecordingTrace* trace;
  uint32_t nextHandle = 1;
  uint32_t live = 0;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// This function hides the type of the same name inside the unnamed namespace, which is why the
// code below spells the type pgpu::Format. Output is cut at 511 characters.
std::string Format(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// The arguments sit in the untaken branch while tracing is off, so calls such as NameOf are not
// even evaluated. They must therefore have no side effects the device depends on. A class using
// the macro needs its own Tracing and Tracef.
#define TRACEF(...) (Tracing() ? Tracef(__VA_ARGS__) : void())

// Every fake object: a handle name for the trace and CPU memory for locks.
template <class Base>
struct Fake : Base {
  template <class... A>
  Fake(Shared* shared, const char* kind, A... args) : Base(args...), m_shared(shared) {
    // Made every frame for each bound target: no printf for a name seldom traced.
    char digits[16];
    // A uint32_t has at most 10 digits, so 16 characters always suffice and the error code needs
    // no check. to_chars writes no terminator, hence the append by range: kind "tex" with handle
    // 12 gives "tex12".
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof digits, shared->nextHandle++);
    m_name.reserve(strlen(kind) + size_t(end.ptr - digits));
    m_name.append(kind).append(digits, end.ptr);
    ++shared->live;
  }
  ~Fake() override {
    // Writes into the Shared block, so the system must still exist when the last reference to an
    // object goes. The count drops whether or not the trace is on.
    --m_shared->live;
    if (m_shared->trace->Enabled()) m_shared->trace->Add("Destroy(" + m_name + ")");
  }
  Shared* m_shared;
  std::string m_name;
};

const char* NameOf(const Resource* r);

struct RecSurface : Fake<Surface> {
  RecSurface(Shared* s, const SurfaceDesc& desc) : Fake<Surface>(s, "surf", desc) {}
  Result LockRect(LockedRect* out, uint32_t flags) override {
    m_shared->trace->Addf("Surface::LockRect(%s, 0x%x)", m_name.c_str(), flags);
    // Made at the first lock: binding a target only asks for its surface.
    if (m_bytes.empty()) m_bytes.resize(size_t(m_desc.width) * m_desc.height * 4);
    // Four bytes a texel whatever the format, matching the allocation above: a surface 1920 wide
    // has a pitch of 7680. The bytes stay between locks, so a later lock reads what an earlier one
    // wrote.
    out->pitch = int32_t(m_desc.width * 4);
    out->bits = m_bytes.data();
    return kOk;
  }
  Result UnlockRect() override {
    m_shared->trace->Add("Surface::UnlockRect(" + m_name + ")");
    return kOk;
  }
  std::vector<unsigned char> m_bytes;
};

struct RecTexture : Fake<Texture> {
  RecTexture(Shared* s, ResourceType type, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
             uint32_t usage, pgpu::Format format, Pool pool)
      : Fake<Texture>(s, "tex", type, w, h, d, levels, usage, format, pool) {}
  // Halves an edge per level but never goes below 1: Mip(256, 3) is 32 and Mip(4, 5) is 1. The
  // level must stay below 32 for the shift to be defined; the lock methods check it against
  // m_levels first.
  static uint32_t Mip(uint32_t edge, uint32_t level) { return edge >> level ? edge >> level : 1; }
  // Every face and level keeps its own bytes, 16 a texel (enough for any format), so
  // what one lock writes the next lock of that surface reads.
  std::vector<unsigned char>& Level(uint32_t face, uint32_t level) {
    // The key packs the face above the low 8 bits, so face 2, level 3 is 0x203. Map nodes do not
    // move on insertion, so a pointer handed out by one lock stays valid when another level is
    // first locked.
    std::vector<unsigned char>& bytes = m_levelBytes[face << 8 | level];
    // Depth shrinks with the level for volumes alone. Level 1 of a 64x64x4 volume takes 32 * 32 *
    // 2 * 16 = 32768 bytes, zero-filled at the first lock.
    const size_t slices = Type() == kRType_VolumeTexture ? Mip(m_depth, level) : 1;
    if (bytes.empty())
      bytes.assign(size_t(Mip(m_width, level)) * Mip(m_height, level) * slices * 16, 0);
    return bytes;
  }
  // Each call makes a new surface with its own handle name and its own bytes, which are separate
  // from those kept by Level. The caller receives the reference and must release it. The face is
  // traced but not checked.
  Result GetSurfaceLevel(uint32_t face, uint32_t level, Surface** out) override {
    m_shared->trace->Addf("GetSurfaceLevel(%s, %u, %u)", m_name.c_str(), face, level);
    SurfaceDesc desc;
    if (GetLevelDesc(level, &desc) != kOk) return kErr_InvalidCall;
    *out = new RecSurface(m_shared, desc);
    return kOk;
  }
  Result LockRect(uint32_t face, uint32_t level, LockedRect* out, uint32_t flags) override {
    m_shared->trace->Addf("LockRect(%s, %u, %u, 0x%x)", m_name.c_str(), face, level, flags);
    const uint32_t faces = Type() == kRType_CubeTexture ? 6 : 1;
    // Checked before Level is called, so a refused lock allocates nothing. Volume textures must go
    // through LockBox instead, and only cubes have faces 1 to 5.
    if (level >= m_levels || face >= faces || Type() == kRType_VolumeTexture)
      return kErr_InvalidCall;
    // The pitch follows the 16 bytes a texel used by Level, not the real size of the format, so a
    // writer has to step rows by this value rather than compute its own.
    out->pitch = int32_t(Mip(m_width, level) * 16);
    out->bits = Level(face, level).data();
    return kOk;
  }
  Result UnlockRect(uint32_t face, uint32_t level) override {
    m_shared->trace->Addf("UnlockRect(%s, %u, %u)", m_name.c_str(), face, level);
    return kOk;
  }
  Result LockBox(uint32_t level, LockedBox* out, uint32_t flags) override {
    m_shared->trace->Addf("LockBox(%s, %u, 0x%x)", m_name.c_str(), level, flags);
    if (level >= m_levels || Type() != kRType_VolumeTexture) return kErr_InvalidCall;
    out->rowPitch = int32_t(Mip(m_width, level) * 16);
    // Slices lie one after another with no padding. For level 1 of a 64x32 volume the row pitch is
    // 32 * 16 = 512 and the slice pitch 512 * 16 = 8192.
    out->slicePitch = int32_t(Mip(m_width, level) * Mip(m_height, level) * 16);
    out->bits = Level(0, level).data();
    return kOk;
  }
  Result UnlockBox(uint32_t level) override {
    m_shared->trace->Addf("UnlockBox(%s, %u)", m_name.c_str(), level);
    return kOk;
  }
  std::map<uint32_t, std::vector<unsigned char>> m_levelBytes;
};

struct RecVertexBuffer : Fake<VertexBuffer> {
  RecVertexBuffer(Shared* s, uint32_t length, uint32_t usage)
      : Fake<VertexBuffer>(s, "vb", length, usage), m_bytes(length) {}
  Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) override {
    m_shared->trace->Addf("VertexBuffer::Lock(%s, %u, %u, 0x%x)", m_name.c_str(), offset, size,
                          flags);
    // Comparing with the remaining space avoids adding offset and size, a sum that could wrap
    // around. With length 100 and offset 80, size 20 passes and 21 fails. A size of 0 is accepted
    // and still yields the pointer at offset.
    if (offset > m_length || size > m_length - offset) return kErr_InvalidCall;
    *out = m_bytes.data() + offset;
    return kOk;
  }
  Result Unlock() override {
    m_shared->trace->Add("VertexBuffer::Unlock(" + m_name + ")");
    return kOk;
  }
  // Allocated in full and zeroed at creation and never resized, so a locked pointer stays valid
  // for the life of the buffer.
  std::vector<unsigned char> m_bytes;
};

struct RecIndexBuffer : Fake<IndexBuffer> {
  RecIndexBuffer(Shared* s, uint32_t length, pgpu::Format format)
      : Fake<IndexBuffer>(s, "ib", length, format), m_bytes(length) {}
  Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) override {
    m_shared->trace->Addf("IndexBuffer::Lock(%s, %u, %u, 0x%x)", m_name.c_str(), offset, size,
                          flags);
    // Same bounds rule as the vertex buffer: the offset test comes first, which keeps the
    // subtraction from going below zero.
    if (offset > m_length || size > m_length - offset) return kErr_InvalidCall;
    *out = m_bytes.data() + offset;
    return kOk;
  }
  Result Unlock() override {
    m_shared->trace->Add("IndexBuffer::Unlock(" + m_name + ")");
    return kOk;
  }
  std::vector<unsigned char> m_bytes;
};

struct RecDeclaration : Fake<VertexDeclaration> {
  RecDeclaration(Shared* s, const VertexElement* e) : Fake<VertexDeclaration>(s, "decl", e) {}
};

// Keeps just the kind of shader; the bytecode given to the create calls goes no further than its
// size in the trace.
struct RecShader : Fake<Shader> {
  RecShader(Shared* s, ResourceType type)
      : Fake<Shader>(s, type == kRType_VertexShader ? "vs" : "ps", type) {}
};

// The casts trust Type() to identify the concrete struct, so the resource must have been made by
// this backend, and a new resource kind needs its own case here. The returned pointer belongs to
// the object and lasts as long as it does.
const char* NameOf(const Resource* r) {
  if (!r) return "null";
  switch (r->Type()) {
    case kRType_Surface:
      return static_cast<const RecSurface*>(r)->m_name.c_str();
    case kRType_Texture:
    case kRType_CubeTexture:
    case kRType_VolumeTexture:
      return static_cast<const RecTexture*>(r)->m_name.c_str();
    case kRType_VertexBuffer:
      return static_cast<const RecVertexBuffer*>(r)->m_name.c_str();
    case kRType_IndexBuffer:
      return static_cast<const RecIndexBuffer*>(r)->m_name.c_str();
    case kRType_VertexDeclaration:
      return static_cast<const RecDeclaration*>(r)->m_name.c_str();
    case kRType_VertexShader:
    case kRType_PixelShader:
      return static_cast<const RecShader*>(r)->m_name.c_str();
    default:
      return "?";
  }
}

class RecSystem;

class RecDevice final : public Device {
 public:
  RecDevice(RecSystem* system, Shared* shared, const CreationParameters& creation,
            const PresentParameters& params);
  ~RecDevice() override;

  System* GetSystem() override;
  Result GetCreationParameters(CreationParameters* out) override {
    Trace("GetCreationParameters()");
    // The pattern used throughout for configured failures: kOk converts to false, so the body runs
    // only for a failure. The trace line comes first, so a refused call still shows up in the
    // trace.
    if (Result r = Switch("GetCreationParameters")) return r;
    *out = m_creation;
    return kOk;
  }
  Result GetDisplayMode(uint32_t swapChain, DisplayMode* out) override {
    TRACEF("GetDisplayMode(%u)", swapChain);
    if (Result r = Switch("GetDisplayMode")) return r;
    *out = m_shared->config->displayMode;
    return kOk;
  }
  void AcquireThread() override {
    Trace("AcquireThread()");
    ++m_inspect.ownerThreadCalls;
  }
  void ReleaseThread() override { Trace("ReleaseThread()"); }
  void WaitForDevice(uint32_t ms) override {
    TRACEF("Sleep(%u)", ms);
    // No real time passes unless the test's callback spends it, so recovery loops run at full
    // speed under a test.
    if (m_shared->config->sleep) m_shared->config->sleep(ms);
  }
  Result Reset(PresentParameters* params) override {
    TRACEF("Reset(%ux%u, windowed %d, interval 0x%x)", params->backBufferWidth,
           params->backBufferHeight, params->windowed, params->presentationInterval);
    RecordingConfig* c = m_shared->config;
    // Counts down in the test's own config object. With resetDeviceLost at 2 and resetResult at
    // kOk, two calls report a lost device and the third succeeds; a test can read the remaining
    // count back.
    if (c->resetDeviceLost > 0) {
      --c->resetDeviceLost;
      return kErr_DeviceLost;
    }
    if (Failed(c->resetResult)) return c->resetResult;
    // Reached only on success, so a failed Reset leaves the old parameters, targets and lost state
    // alone. The parameters must be stored before MakeBackBuffer, which takes its size and format
    // from them. Depth surface, textures, buffers, shaders and render states carry over.
    m_params = *params;
    MakeBackBuffer();
    m_lost = false;
    return kOk;
  }
  Result TestCooperativeLevel() override {
    Trace("TestCooperativeLevel()");
    if (!m_lost) return m_shared->config->cooperativeLevel;
    // With lostTests at 2 the first two polls after the loss report kErr_DeviceLost and later ones
    // kErr_DeviceNotReset. Polling alone never ends the loss; that takes a successful Reset.
    if (m_lostTestsLeft > 0) {
      --m_lostTestsLeft;
      return kErr_DeviceLost;
    }
    return kErr_DeviceNotReset;
  }
  Result Present() override {
    // Incremented before the comparison, so the first call is 1 and a setting of 0 never matches.
    // The count runs on across Resets, which makes the loss happen once per device.
    const int call = ++m_presents;
    if (call == m_shared->config->presentLostAt) {
      // The extra word sets this line apart from an ordinary "Present()", while a search for the
      // prefix "Present()" still finds both.
      TRACEF("Present() lost");
      m_lost = true;
      m_lostTestsLeft = m_shared->config->lostTests;
      return kErr_DeviceLost;
    }
    return Simple("Present");
  }
  Result BeginScene() override { return Simple("BeginScene"); }
  Result EndScene() override { return Simple("EndScene"); }
  Result Clear(uint32_t n, const Rect*, uint32_t flags, uint32_t color, float z,
               uint32_t stencil) override {
    TRACEF("Clear(%u, 0x%x, 0x%08X, %g, %u)", n, flags, color, z, stencil);
    return Switch("Clear");
  }

  Result CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, pgpu::Format format,
                       Pool pool, Texture** out) override {
    TRACEF("CreateTexture(%u, %u, %u, 0x%x, %u, %u)", w, h, levels, usage, format, pool);
    return MakeTexture("CreateTexture", kRType_Texture, w, h, 0, levels, usage, format, pool, out);
  }
  Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, pgpu::Format format,
                           Pool pool, Texture** out) override {
    TRACEF("CreateCubeTexture(%u, %u, 0x%x, %u, %u)", edge, levels, usage, format, pool);
    return MakeTexture("CreateCubeTexture", kRType_CubeTexture, edge, edge, 0, levels, usage,
                       format, pool, out);
  }
  Result CreateVolumeTexture(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t usage,
                             pgpu::Format format, Pool pool, Texture** out) override {
    TRACEF("CreateVolumeTexture(%u, %u, %u, %u, 0x%x, %u, %u)", w, h, d, levels, usage, format,
           pool);
    return MakeTexture("CreateVolumeTexture", kRType_VolumeTexture, w, h, d, levels, usage, format,
                       pool, out);
  }
  Result CreateDepthStencilSurface(uint32_t w, uint32_t h, pgpu::Format format, uint32_t ms,
                                   uint32_t quality, bool discard, Surface** out) override {
    TRACEF("CreateDepthStencilSurface(%u, %u, %u, %u, %u, %d)", w, h, format, ms, quality, discard);
    *out = nullptr;
    if (Result r = Switch("CreateDepthStencilSurface")) return r;
    *out = new RecSurface(m_shared, SurfaceDesc{format, kRType_Surface, kUsage_DepthStencil,
                                                kPool_Default, ms, w, h});
    return kOk;
  }
  Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, Pool pool,
                            VertexBuffer** out) override {
    TRACEF("CreateVertexBuffer(%u, 0x%x, %u, %u)", length, usage, fvf, pool);
    *out = nullptr;
    if (Result r = Switch("CreateVertexBuffer")) return r;
    *out = new RecVertexBuffer(m_shared, length, usage);
    return kOk;
  }
  Result CreateIndexBuffer(uint32_t length, uint32_t usage, pgpu::Format format, Pool pool,
                           IndexBuffer** out) override {
    TRACEF("CreateIndexBuffer(%u, 0x%x, %u, %u)", length, usage, format, pool);
    *out = nullptr;
    if (Result r = Switch("CreateIndexBuffer")) return r;
    *out = new RecIndexBuffer(m_shared, length, format);
    return kOk;
  }
  Result CreateVertexDeclaration(const VertexElement* e, VertexDeclaration** out) override {
    std::string line = "CreateVertexDeclaration(";
    // The array must end with an element whose stream is 0xFF, which is not traced. Elements are
    // joined by spaces, as in "{0,0,2,0,0} {0,12,1,5,0}". Each is formatted alone and the whole
    // goes straight to Add, so a long declaration is not cut at 511 characters.
    for (const VertexElement* p = e; p->stream != 0xFF; ++p)
      line += Format("%s{%u,%u,%u,%u,%u}", p == e ? "" : " ", p->stream, p->offset, p->type,
                     p->usage, p->usageIndex);
    Trace(line + ")");
    *out = nullptr;
    if (Result r = Switch("CreateVertexDeclaration")) return r;
    *out = new RecDeclaration(m_shared, e);
    return kOk;
  }
  Result CreateVertexShader(const void*, size_t size, Shader** out) override {
    TRACEF("CreateVertexShader(%zu)", size);
    *out = nullptr;
    if (Result r = Switch("CreateVertexShader")) return r;
    *out = new RecShader(m_shared, kRType_VertexShader);
    return kOk;
  }
  Result CreatePixelShader(const void*, size_t size, Shader** out) override {
    TRACEF("CreatePixelShader(%zu)", size);
    *out = nullptr;
    if (Result r = Switch("CreatePixelShader")) return r;
    *out = new RecShader(m_shared, kRType_PixelShader);
    return kOk;
  }

  Result StretchRect(Surface* source, Surface* destination, uint32_t filter) override {
    TRACEF("StretchRect(%s, %s, %u)", NameOf(source), NameOf(destination), filter);
    // Null surfaces are refused before Switch, so a configured failure code is seen only for valid
    // arguments. No pixels are copied.
    if (!source || !destination) return kErr_InvalidCall;
    return Switch("StretchRect");
  }
  Result SetRenderTarget(uint32_t index, Surface* s) override {
    TRACEF("SetRenderTarget(%u, %s)", index, NameOf(s));
    // Target 0 can be replaced but not cleared, which keeps a color target bound at all times;
    // targets 1 to 3 accept null.
    if (index >= 4 || (index == 0 && !s)) return kErr_InvalidCall;
    Hold(reinterpret_cast<Resource**>(&m_targets[index]), s);
    // Binding target 0 sets the viewport to the full new surface, so a caller that wants a smaller
    // viewport has to set it after the target, not before.
    if (index == 0) m_viewport = Viewport{0, 0, s->Desc().width, s->Desc().height, 0, 1};
    return kOk;
  }
  Result GetRenderTarget(uint32_t index, Surface** out) override {
    TRACEF("GetRenderTarget(%u)", index);
    *out = nullptr;
    if (Result r = Switch("GetRenderTarget")) return r;
    if (index >= 4 || !m_targets[index]) return kErr_NotAvailable;
    // The getter adds a reference the caller must release. An empty slot is an error here, whereas
    // GetTexture answers kOk with a null pointer for an empty sampler.
    m_targets[index]->AddRef();
    *out = m_targets[index];
    return kOk;
  }
  Result SetDepthStencilSurface(Surface* s) override {
    TRACEF("SetDepthStencilSurface(%s)", NameOf(s));
    Hold(reinterpret_cast<Resource**>(&m_depth), s);
    return kOk;
  }
  Result GetDepthStencilSurface(Surface** out) override {
    Trace("GetDepthStencilSurface()");
    *out = m_depth;
    if (!m_depth) return kErr_NotAvailable;
    m_depth->AddRef();
    return kOk;
  }
  Result SetViewport(const Viewport& v) override {
    TRACEF("SetViewport(%u, %u, %u, %u, %g, %g)", v.x, v.y, v.width, v.height, v.minZ, v.maxZ);
    m_viewport = v;
    return kOk;
  }
  // Answered from the stored viewport and not traced, as with GetRenderState, so these queries
  // leave no lines for a test to account for.
  Result GetViewport(Viewport* out) override {
    *out = m_viewport;
    return kOk;
  }
  Result SetScissorRect(const Rect& r) override {
    TRACEF("SetScissorRect(%d, %d, %d, %d)", r.left, r.top, r.right, r.bottom);
    return kOk;
  }
  Result SetRenderState(RenderState state, uint32_t value) override {
    TRACEF("SetRenderState(%u, %u)", state, value);
    if (state >= kRS_Count) return kErr_InvalidCall;
    // Stored in the inspect block, so GetRenderState and InspectRecording read the same value.
    // States start at 0 rather than at any API defaults, because the constructor clears them.
    m_inspect.renderStates[state] = value;
    return kOk;
  }
  Result GetRenderState(RenderState state, uint32_t* out) override {
    if (state >= kRS_Count) return kErr_InvalidCall;
    *out = m_inspect.renderStates[state];
    return kOk;
  }
  Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) override {
    TRACEF("SetSamplerState(%u, %u, %u)", sampler, state, value);
    // Only the sampler number is validated; the value lives on in the trace alone, so there is
    // nothing to read back.
    return SamplerSlot(sampler) == ~0u ? kErr_InvalidCall : kOk;
  }
  Result SetTexture(uint32_t sampler, Texture* t) override {
    TRACEF("SetTexture(%u, %s)", sampler, NameOf(t));
    const uint32_t slot = SamplerSlot(sampler);
    if (slot == ~0u) return kErr_InvalidCall;
    // The array is indexed by slot, not by the caller's sampler number; SamplerSlot does the
    // mapping and gives ~0u when there is none. The device holds the reference for the pointers
    // that InspectRecording shows.
    Hold(reinterpret_cast<Resource**>(&m_inspect.textures[slot]), t);
    return kOk;
  }
  Result GetTexture(uint32_t sampler, Texture** out) override {
    TRACEF("GetTexture(%u)", sampler);
    const uint32_t slot = SamplerSlot(sampler);
    *out = nullptr;
    if (slot == ~0u) return kErr_InvalidCall;
    *out = m_inspect.textures[slot];
    if (*out) (*out)->AddRef();
    return kOk;
  }
  Result SetVertexDeclaration(VertexDeclaration* d) override {
    TRACEF("SetVertexDeclaration(%s)", NameOf(d));
    Hold(reinterpret_cast<Resource**>(&m_declaration), d);
    return kOk;
  }
  Result SetStreamSource(uint32_t stream, VertexBuffer* b, uint32_t offset,
                         uint32_t stride) override {
    TRACEF("SetStreamSource(%u, %s, %u, %u)", stream, NameOf(b), offset, stride);
    if (stream >= 16) return kErr_InvalidCall;
    // The buffer is held for its lifetime; offset and stride appear only in the trace.
    Hold(reinterpret_cast<Resource**>(&m_streams[stream]), b);
    return kOk;
  }
  Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) override {
    TRACEF("SetStreamSourceFreq(%u, 0x%x)", stream, setting);
    return kOk;
  }
  Result SetIndices(IndexBuffer* b) override {
    TRACEF("SetIndices(%s)", NameOf(b));
    Hold(reinterpret_cast<Resource**>(&m_indices), b);
    return kOk;
  }
  Result SetVertexShader(Shader* s) override {
    TRACEF("SetVertexShader(%s)", NameOf(s));
    Hold(reinterpret_cast<Resource**>(&m_vs), s);
    return kOk;
  }
  Result SetPixelShader(Shader* s) override {
    TRACEF("SetPixelShader(%s)", NameOf(s));
    Hold(reinterpret_cast<Resource**>(&m_ps), s);
    return kOk;
  }
  Result SetVertexShaderConstantF(uint32_t start, const float*, uint32_t rows) override {
    // The last argument is the size of the register file, checked by Constants. The float values
    // are neither traced nor kept, so a test sees which rows were set but not their contents.
    return Constants("SetVertexShaderConstantF", start, rows, 256);
  }
  Result SetVertexShaderConstantI(uint32_t start, const int32_t*, uint32_t rows) override {
    return Constants("SetVertexShaderConstantI", start, rows, 16);
  }
  Result SetVertexShaderConstantB(uint32_t start, const int32_t*, uint32_t count) override {
    return Constants("SetVertexShaderConstantB", start, count, 16);
  }
  Result SetPixelShaderConstantF(uint32_t start, const float*, uint32_t rows) override {
    return Constants("SetPixelShaderConstantF", start, rows, 224);
  }
  Result SetPixelShaderConstantI(uint32_t start, const int32_t*, uint32_t rows) override {
    return Constants("SetPixelShaderConstantI", start, rows, 16);
  }
  Result SetPixelShaderConstantB(uint32_t start, const int32_t*, uint32_t count) override {
    return Constants("SetPixelShaderConstantB", start, count, 16);
  }
  Result DrawPrimitive(PrimitiveType type, uint32_t start, uint32_t count) override {
    TRACEF("DrawPrimitive(%u, %u, %u)", type, start, count);
    return Draw();
  }
  Result DrawIndexedPrimitive(PrimitiveType type, int32_t base, uint32_t minIndex,
                              uint32_t vertexCount, uint32_t startIndex, uint32_t count) override {
    TRACEF("DrawIndexedPrimitive(%u, %d, %u, %u, %u, %u)", type, base, minIndex, vertexCount,
           startIndex, count);
    return Draw();
  }
  Result DrawPrimitiveUP(PrimitiveType type, uint32_t count, const void*,
                         uint32_t stride) override {
    TRACEF("DrawPrimitiveUP(%u, %u, %u)", type, count, stride);
    return Draw();
  }
  uint64_t SkippedDraws() const override { return m_inspect.skippedDraws; }
  // Incomplete only when the configuration makes "CheckRenderTargets" fail.
  Result CheckRenderTargets(const char** status) override {
    const Result r = Switch("CheckRenderTargets");
    if (status) *status = r == kOk ? "complete" : "refused by the recording configuration";
    return r;
  }
  uint32_t LiveObjects() const { return m_shared->live; }

  RecordingInspect m_inspect{};

 private:
  void Trace(const std::string& line) { m_shared->trace->Add(line); }
  bool Tracing() const { return m_shared->trace->Enabled(); }
  // Through TRACEF, so that nothing is even passed while the trace is off.
  void Tracef(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    m_shared->trace->Addv(format, args);
    va_end(args);
  }
  Result Switch(const char* call) {
    // Spares the common case a lookup: the map is keyed by std::string, so find would first build
    // a string from call. Names must match exactly, and calls that never ask Switch, such as
    // SetTexture, cannot be made to fail through the map.
    if (m_shared->config->failures.empty()) return kOk;
    auto it = m_shared->config->failures.find(call);
    return it == m_shared->config->failures.end() ? kOk : it->second;
  }
  Result Simple(const char* call) {
    TRACEF("%s()", call);
    return Switch(call);
  }
  Result Constants(const char* call, uint32_t start, uint32_t rows, uint32_t limit) {
    TRACEF("%s(%u, %u)", call, start, rows);
    // Written so that start + rows cannot overflow. With limit 256, start 250 accepts 6 rows and
    // refuses 7; start 256 with 0 rows is allowed.
    return start > limit || rows > limit - start ? kErr_InvalidCall : kOk;
  }
  Result Draw() {
    // Counted before Switch, so draws that are configured to fail are included.
    ++m_inspect.draws;
    // A draw lacking either shader counts as skipped as well as drawn, yet its result is
    // unaffected. The three draw methods share the failure name "Draw", so an entry such as
    // "DrawPrimitive" has no effect.
    if (!m_vs || !m_ps) ++m_inspect.skippedDraws;
    return Switch("Draw");
  }
  // Moves a binding to a new object, or empties it when value is null. The new reference is taken
  // before the old one is dropped: rebinding the same object when the slot holds its last
  // reference would otherwise destroy it.
  static void Hold(Resource** slot, Resource* value) {
    if (value) value->AddRef();
    if (*slot) (*slot)->Release();
    *slot = value;
  }
  Result MakeTexture(const char* call, ResourceType type, uint32_t w, uint32_t h, uint32_t d,
                     uint32_t levels, uint32_t usage, pgpu::Format format, Pool pool,
                     Texture** out) {
    *out = nullptr;
    if (Result r = Switch(call)) return r;
    if (!w || !h) return kErr_InvalidCall;
    // Zero asks for the full mip chain, one level for each bit of the largest edge: 256 gives 9
    // levels, 1920 gives 11. Depth counts for volumes; the other kinds pass 0. The trace line was
    // written earlier and still shows the requested 0.
    if (levels == 0) {
      uint32_t largest = w > h ? w : h;
      if (d > largest) largest = d;
      while (largest) ++levels, largest >>= 1;
    }
    *out = new RecTexture(m_shared, type, w, h, d, levels, usage, format, pool);
    return kOk;
  }
  void MakeBackBuffer() {
    RecSurface* back =
        new RecSurface(m_shared, SurfaceDesc{m_params.backBufferFormat, kRType_Surface,
                                             kUsage_RenderTarget, kPool_Default, 0,
                                             m_params.backBufferWidth, m_params.backBufferHeight});
    Hold(reinterpret_cast<Resource**>(&m_targets[0]), back);
    // The slot now has its own reference, so the creation reference is dropped here. The surface
    // then dies as soon as target 0 is rebound, unless someone else holds it.
    back->Release();
    // Extra targets do not survive a Reset, so a caller has to bind targets 1 to 3 again.
    for (int i = 1; i < 4; ++i) Hold(reinterpret_cast<Resource**>(&m_targets[i]), nullptr);
    m_viewport = Viewport{0, 0, m_params.backBufferWidth, m_params.backBufferHeight, 0, 1};
  }

  RecSystem* m_system;
  Shared* m_shared;
  CreationParameters m_creation;
  PresentParameters m_params;
  int m_presents = 0;
  bool m_lost = false;
  int m_lostTestsLeft = 0;
  // These bindings own a reference for each non-null pointer and are changed through Hold; the
  // destructor has to clear any slot added here.
  Surface* m_targets[4] = {};
  Surface* m_depth = nullptr;
  VertexDeclaration* m_declaration = nullptr;
  VertexBuffer* m_streams[16] = {};
  IndexBuffer* m_indices = nullptr;
  Shader* m_vs = nullptr;
  Shader* m_ps = nullptr;
  Viewport m_viewport{};
};

class RecSystem final : public System {
 public:
  RecSystem(RecordingConfig* config, RecordingTrace* trace) {
    m_shared.config = config;
    m_shared.trace = trace;
    trace->Add("CreateSystem()");
  }
  ~RecSystem() override { m_shared.trace->Add("System::Release()"); }

  uint32_t GetAdapterCount() override {
    Trace("GetAdapterCount()");
    return uint32_t(m_shared.config->adapters.size());
  }
  Result GetAdapterIdentifier(uint32_t adapter, uint32_t flags, AdapterIdentifier* out) override {
    TRACEF("GetAdapterIdentifier(%u, %u)", adapter, flags);
    if (adapter >= m_shared.config->adapters.size()) return kErr_InvalidCall;
    // Clears the fields that are not filled below, so a test never reads leftover memory. snprintf
    // cuts a long adapter name to fit and still terminates it.
    memset(out, 0, sizeof *out);
    snprintf(out->description, sizeof out->description, "%s",
             m_shared.config->adapters[adapter].c_str());
    snprintf(out->driver, sizeof out->driver, "recording");
    return kOk;
  }
  Result GetDeviceCaps(uint32_t adapter, DeviceType type, Caps* out) override {
    TRACEF("GetDeviceCaps(%u, %u)", adapter, type);
    if (Result r = Switch("GetDeviceCaps")) return r;
    *out = m_shared.config->caps;
    // Overwrites the copied values with what was asked for, so one configured set of capabilities
    // serves any adapter and device type.
    out->adapterOrdinal = adapter;
    out->deviceType = type;
    return kOk;
  }
  Result CheckDeviceFormat(uint32_t adapter, DeviceType type, pgpu::Format adapterFormat,
                           uint32_t usage, ResourceType rtype, pgpu::Format format) override {
    TRACEF("CheckDeviceFormat(%u, %u, %u, 0x%x, %u, %u)", adapter, type, adapterFormat, usage,
           rtype, format);
    // A refusal must match all three values exactly. Usage is not treated as a bit mask: refusing
    // usage 0x1 leaves a query with 0x3 accepted. Adapter, device type and adapter format play no
    // part.
    for (const auto& r : m_shared.config->refusedFormats)
      if (r.usage == usage && r.rtype == rtype && r.format == format) {
        // Keeps just the latest refusal, which MissingFeatures returns. A later accepted format
        // does not clear it.
        m_missing = Format("format %u (resource type %u, usage 0x%x)", format, rtype, usage);
        return kErr_NotAvailable;
      }
    return kOk;
  }
  uint32_t GetAdapterModeCount(uint32_t adapter, pgpu::Format format) override {
    TRACEF("GetAdapterModeCount(%u, %u)", adapter, format);
    return format == kFmt_X8R8G8B8 ? uint32_t(m_shared.config->modes.size()) : 0;
  }
  Result EnumAdapterModes(uint32_t adapter, pgpu::Format format, uint32_t mode,
                          DisplayMode* out) override {
    TRACEF("EnumAdapterModes(%u, %u, %u)", adapter, format, mode);
    if (format != kFmt_X8R8G8B8 || mode >= m_shared.config->modes.size()) return kErr_InvalidCall;
    *out = m_shared.config->modes[mode];
    return kOk;
  }
  Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override {
    TRACEF("GetAdapterDisplayMode(%u)", adapter);
    if (Result r = Switch("GetAdapterDisplayMode")) return r;
    *out = m_shared.config->displayMode;
    return kOk;
  }
  Result CreateDevice(uint32_t adapter, DeviceType type, void* window, uint32_t flags,
                      PresentParameters* params, Device** out) override {
    TRACEF("CreateDevice(%u, %u, 0x%x, %ux%u, windowed %d, interval 0x%x)", adapter, type, flags,
           params->backBufferWidth, params->backBufferHeight, params->windowed,
           params->presentationInterval);
    *out = nullptr;
    // The message is set here and cleared by the next successful creation, so LastError describes
    // the latest CreateDevice.
    if (Result r = Switch("CreateDevice")) {
      m_error = "the recording switch refused the device";
      return r;
    }
    m_error.clear();
    *out =
        new RecDevice(this, &m_shared, CreationParameters{adapter, type, window, flags}, *params);
    return kOk;
  }
  // The pointer refers to the member string, so it holds only until the next refused format; copy
  // the text to keep it.
  const char* MissingFeatures() override { return m_missing.c_str(); }
  const char* LastError() override { return m_error.c_str(); }
  const char* FeatureReport() override { return ""; }

  // Its address is given to the device and its objects, so it must not move or be replaced while
  // they exist.
  Shared m_shared;

 private:
  void Trace(const std::string& line) { m_shared.trace->Add(line); }
  bool Tracing() const { return m_shared.trace->Enabled(); }
  // Through TRACEF, so that nothing is even passed while the trace is off.
  void Tracef(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    m_shared.trace->Addv(format, args);
    va_end(args);
  }
  Result Switch(const char* call) {
    auto it = m_shared.config->failures.find(call);
    return it == m_shared.config->failures.end() ? kOk : it->second;
  }
  std::string m_missing;
  std::string m_error;
};

RecDevice::RecDevice(RecSystem* system, Shared* shared, const CreationParameters& creation,
                     const PresentParameters& params)
    : m_system(system), m_shared(shared), m_creation(creation), m_params(params) {
  // Keeps the system, and with it the Shared block, alive for as long as the device; the
  // destructor gives this reference back.
  m_system->AddRef();
  for (uint32_t& s : m_inspect.renderStates) s = 0;
  // Takes a handle before the caller creates anything: for the first device of a fresh system the
  // back buffer is surf1, so the first texture becomes tex2.
  MakeBackBuffer();
}

RecDevice::~RecDevice() {
  // Traced before the bindings go, so the "Destroy(...)" lines of objects the device held last
  // come after it.
  Trace("Device::Release()");
  for (Surface*& s : m_targets) Hold(reinterpret_cast<Resource**>(&s), nullptr);
  Hold(reinterpret_cast<Resource**>(&m_depth), nullptr);
  Hold(reinterpret_cast<Resource**>(&m_declaration), nullptr);
  for (VertexBuffer*& b : m_streams) Hold(reinterpret_cast<Resource**>(&b), nullptr);
  Hold(reinterpret_cast<Resource**>(&m_indices), nullptr);
  Hold(reinterpret_cast<Resource**>(&m_vs), nullptr);
  Hold(reinterpret_cast<Resource**>(&m_ps), nullptr);
  for (Texture*& t : m_inspect.textures) Hold(reinterpret_cast<Resource**>(&t), nullptr);
  // Must come last. Releasing the bindings above can destroy objects that write to the Shared
  // block and the trace, and this call may destroy the system that owns the block.
  m_system->Release();
}

System* RecDevice::GetSystem() {
  Trace("GetDirect3D()");
  // Adds no reference, unlike the resource getters, so the caller must not release the result.
  return m_system;
}

}  // namespace

System* CreateRecordingSystem(RecordingConfig* config, RecordingTrace* trace) {
  return new RecSystem(config, trace);
}

const RecordingInspect* InspectRecording(Device* device) {
  // A null device also yields null here, since dynamic_cast passes null through.
  auto* rec = dynamic_cast<RecDevice*>(device);
  if (!rec) return nullptr;
  // The live count is refreshed only by this call, while the other fields change as the device
  // runs. It covers the whole system, bound back buffer included, so compare it with an earlier
  // reading rather than with 0. The returned pointer lasts as long as the device.
  rec->m_inspect.liveObjects = rec->LiveObjects();
  return &rec->m_inspect;
}

}  // namespace pgpu
