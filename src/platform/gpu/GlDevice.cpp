/*
 * Implements the device interface on an OpenGL 3.3 core context made with SDL. Setters either send
 * a change to GL at once or mark it as pending; a draw then finds the linked program for the bound
 * shader pair, sends the pending state, vertex layout and constants, and issues the GL call.
 * Buffers and texture levels are locked as CPU memory and uploaded on unlock. Images are kept top
 * row first, with one vertical flip at present. The context must be current on the calling thread,
 * and resources must be released before the device, since they delete their GL names through it.
 */
#include "platform/gpu/GlDevice.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/gpu/GlApi.h"
#include "platform/gpu/ShaderPayload.h"

namespace pgpu {

// The probe and Init index this table side by side with a bool[4], so its order is shared with
// those arrays, and a fifth name means widening them and the loops over them. Two of the
// extensions also supply functions in the entry point list. They are checked by name all the same,
// because a non-null address from SDL_GL_GetProcAddress does not prove that the context supports
// the function.
const char* const kGlRequiredExtensions[4] = {"GL_ARB_clip_control", "GL_ARB_vertex_attrib_binding",
                                              "GL_EXT_texture_sRGB_decode",
                                              "GL_EXT_texture_compression_s3tc"};

// The list expands to one lookup and one test a row, so the function returns at the first absent
// name. The text in *missing is a literal made by #name and stays valid for the whole run. On
// success *missing is left as it was.
bool LoadGlApi(GlApi* api, const char** missing) {
#define PGPU_GL_LOAD(type, name)                                    \
  api->name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name)); \
  if (!api->name) {                                                 \
    *missing = #name;                                               \
    return false;                                                   \
  }
  PGPU_GL_FUNCTIONS(PGPU_GL_LOAD)
#undef PGPU_GL_LOAD
  return true;
}

namespace {

// One stored texture serves both kinds of read: a sampler set to decode turns sRGB texels into
// linear values, and one set to skip hands them over as stored. So a change of kSamp_SrgbTexture
// needs neither a second texture nor a new upload.
constexpr GLenum kTextureSrgbDecode = 0x8A48;
constexpr GLenum kDecode = 0x8A49;
constexpr GLenum kSkipDecode = 0x8A4A;
// The block formats are stored as sRGB too, like the 8-bit colour formats below, so that the
// sampler's decode switch works for them in the same way.
constexpr GLenum kCompressedSrgbDxt1 = 0x8C4D;
constexpr GLenum kCompressedSrgbDxt3 = 0x8C4E;
constexpr GLenum kCompressedSrgbDxt5 = 0x8C4F;
constexpr GLenum kMaxAnisotropy = 0x84FE;
// Pixel and vertex samplers share one flat range of GL texture units. The unit numbered kUnits
// lies just past that range and serves as a scratch unit for uploads, so the context has to offer
// at least kUnits + 1 units.
constexpr uint32_t kUnits = kMaxPixelSamplers + kMaxVertexSamplers;

// How a format is stored, uploaded and swizzled.
struct GlFormat {
  // Compressed formats leave format and type at 0, since GL's compressed calls take the internal
  // format alone.
  GLenum internal;
  GLenum format;
  GLenum type;
  uint32_t bytesPerTexel;  // per 4x4 block for compressed formats
  bool compressed;
  bool depth;
  // Set on the texture as GL_TEXTURE_SWIZZLE_RGBA: entry 0 says what the shader sees as red, and
  // so on. Core GL has no luminance or alpha-only formats, so those live in one- or two-channel
  // textures and get their meaning from here.
  GLint swizzle[4];
};

// Fills *out and returns true, or returns false and leaves *out alone for a format without a GL
// mapping. The 8-bit colour formats are stored as sRGB so that conversion can be switched by the
// sampler on reads and by GL_FRAMEBUFFER_SRGB on writes. The names list channels from the high
// bits down, so A8R8G8B8 lies in little-endian memory as blue, green, red, alpha and is uploaded
// as GL_BGRA.
bool LookupFormat(Format f, GlFormat* out) {
  const GLint rgba[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  // Returns true, which lets a plain case be a single return statement. It overwrites the whole
  // struct with both flags false, so the cases that need a flag must set it after this call.
  auto set = [&](GLenum i, GLenum fmt, GLenum type, uint32_t bpt, const GLint* sw = nullptr) {
    *out = GlFormat{i, fmt, type, bpt, false, false, {}};
    memcpy(out->swizzle, sw ? sw : rgba, sizeof out->swizzle);
    return true;
  };
  // The X formats carry filler bits where alpha would be. Reading alpha as one keeps whatever
  // those bits hold away from the shader.
  static const GLint kOpaque[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
  // An alpha-only texel of 128 is kept in red and reads back as (0, 0, 0, 0.502). A luminance
  // texel of 51 reads as (0.2, 0.2, 0.2, 1), and with a second channel that one takes the place of
  // the alpha.
  static const GLint kAlphaOnly[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
  static const GLint kLum[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
  static const GLint kLumAlpha[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
  switch (f) {
    case kFmt_A8R8G8B8:
      return set(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4);
    case kFmt_X8R8G8B8:
      return set(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, kOpaque);
    case kFmt_A8B8G8R8:
      return set(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4);
    case kFmt_R5G6B5:
      return set(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2);
    // With GL_BGRA the REV types put alpha in the top bits and blue in the lowest ones, which is
    // the order the name gives.
    case kFmt_A1R5G5B5:
      return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2);
    case kFmt_X1R5G5B5:
      return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, kOpaque);
    case kFmt_A4R4G4B4:
      return set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2);
    case kFmt_A8:
      return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, kAlphaOnly);
    case kFmt_L8:
      return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, kLum);
    case kFmt_A8L8:
      return set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, kLumAlpha);
    case kFmt_L16:
      return set(GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, kLum);
    case kFmt_G16R16:
      return set(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4);
    case kFmt_A16B16G16R16:
      return set(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8);
    case kFmt_A2R10G10B10:
      return set(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4);
    case kFmt_A2B10G10R10:
      return set(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4);
    case kFmt_V8U8:
      return set(GL_RG8_SNORM, GL_RG, GL_BYTE, 2);
    case kFmt_V16U16:
      return set(GL_RG16_SNORM, GL_RG, GL_SHORT, 4);
    case kFmt_R16F:
      return set(GL_R16F, GL_RED, GL_HALF_FLOAT, 2);
    case kFmt_G16R16F:
      return set(GL_RG16F, GL_RG, GL_HALF_FLOAT, 4);
    case kFmt_A16B16G16R16F:
      return set(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8);
    case kFmt_R32F:
      return set(GL_R32F, GL_RED, GL_FLOAT, 4);
    case kFmt_G32R32F:
      return set(GL_RG32F, GL_RG, GL_FLOAT, 8);
    case kFmt_A32B32G32R32F:
      return set(GL_RGBA32F, GL_RGBA, GL_FLOAT, 16);
    // For these formats the last field counts a block of 4x4 texels: 8 bytes for DXT1 and 16 for
    // the other two. The return value is that of the assignment, which is true.
    case kFmt_DXT1:
      set(kCompressedSrgbDxt1, 0, 0, 8);
      return out->compressed = true;
    case kFmt_DXT3:
      set(kCompressedSrgbDxt3, 0, 0, 16);
      return out->compressed = true;
    case kFmt_DXT5:
      set(kCompressedSrgbDxt5, 0, 0, 16);
      return out->compressed = true;
    // The three 24-bit depth formats map to one packed store of depth and stencil, which suits the
    // combined depth-stencil attachment that ApplyTargets uses.
    case kFmt_D24S8:
    case kFmt_D24X8:
    case kFmt_D24FS8:
      set(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4);
      return out->depth = true;
    case kFmt_D16:
      set(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2);
      return out->depth = true;
    case kFmt_D32:
      set(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4);
      return out->depth = true;
    default:
      return false;
  }
}

// Size of one mip level, rounded down and kept at 1 or above: a side of 5 gives 5, 2, 1, and a
// further level still gives 1. level must stay below 32, or the shift is undefined.
uint32_t Mip(uint32_t size, uint32_t level) { return size >> level ? size >> level : 1; }

// Bytes of one row (of blocks, for compressed formats) and of one level image.
uint32_t RowPitch(const GlFormat& f, uint32_t width) {
  // Rows are packed without padding, so uploads and read-backs have to set GL's pixel alignment to
  // 1. Partial blocks count as whole ones: a DXT1 row 5 texels wide takes (5 + 3) / 4 = 2 blocks
  // or 16 bytes, while 5 texels of R5G6B5 take 10 bytes.
  return f.compressed ? (width + 3) / 4 * f.bytesPerTexel : width * f.bytesPerTexel;
}
// The height rounds up to whole blocks in the same way: a 5x5 DXT1 image is two block rows of 16
// bytes, 32 in all.
uint32_t ImageSize(const GlFormat& f, uint32_t width, uint32_t height) {
  return RowPitch(f, width) * (f.compressed ? (height + 3) / 4 : height);
}

// Outcome of one look at the driver. context is true when a context was made and every entry point
// loaded. The extension flags mean something only then; otherwise contextError holds the reason.
struct Probe {
  bool done = false;
  bool context = false;
  std::string contextError;
  std::string renderer;
  std::string version;
  bool extension[4] = {};
  // The report lists every requirement with its state, while missing lists just the absent ones,
  // one a line. An empty missing therefore means that the context and all four extensions are
  // there, and GetDeviceCaps uses it as that test.
  std::string report;
  std::string missing;
};

// These attributes are global to SDL and count both when a window is created and when a context
// is, so they must be set before either. The probe and CreateDevice each call this for themselves,
// so neither depends on what was set in between.
void SetContextAttributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
}

// One walk of the current context's list for all the required names: each entry
// read costs the driver about a microsecond.
void FindRequiredExtensions(const GlApi& gl, bool found[4]) {
  // A core context lists its extensions one name at a time through glGetStringi; the single long
  // string of older GL is not available there. found has to come in cleared, since nothing but
  // true is written to it.
  GLint n = 0;
  gl.glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; ++i) {
    const char* e = reinterpret_cast<const char*>(gl.glGetStringi(GL_EXTENSIONS, GLuint(i)));
    if (!e) continue;
    for (int k = 0; k < 4; ++k)
      if (!found[k] && strcmp(e, kGlRequiredExtensions[k]) == 0) found[k] = true;
  }
}

// One small draw, so that the driver builds its compiler and shader caches (kept until
// the process ends) while probing, not in the middle of the first frame.
extern const char kVertexPrelude[];
// Needed ahead of the definitions further down, so that DrawOnce can use the same shader texts as
// the device. Without extern, a const array would have to be initialised right here.
extern const char kPixelPrelude[];
extern const char kPixelEpilogue[];
void DrawOnce(const GlApi& gl) {
  // The device's own preludes, so the driver also keeps their block types from here on.
  const char* const vertex[4] = {
      "#version 330 core\n", kVertexPrelude,
      "out vec4 vColor;\nvoid main() { gl_Position = aPosition; vColor = aColor0; }\n", "\n"};
  // The pixel prelude renames main, so the main of this small shader becomes pgpu_author_main and
  // the epilogue supplies the real one, just as for the shaders that MakeShader compiles.
  const char* const pixel[4] = {"#version 330 core\n", kPixelPrelude,
                                "in vec4 vColor;\nvoid main() { oC0 = vColor; }\n", kPixelEpilogue};
  GLuint texture = 0, fbo = 0, vao = 0;
  gl.glGenTextures(1, &texture);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  // The target is a 4x4 texture with the same store that an X8R8G8B8 back buffer gets, so the
  // trial draw runs on a format the device uses itself.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  gl.glGenFramebuffers(1, &fbo);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl.glGenVertexArrays(1, &vao);
  // Core GL does not draw without a vertex array bound, even one with no enabled attributes as
  // here. The shader inputs then take GL's constant current values.
  gl.glBindVertexArray(vao);
  const GLuint vs = gl.glCreateShader(GL_VERTEX_SHADER), ps = gl.glCreateShader(GL_FRAGMENT_SHADER);
  gl.glShaderSource(vs, 4, vertex, nullptr);
  gl.glShaderSource(ps, 4, pixel, nullptr);
  gl.glCompileShader(vs);
  gl.glCompileShader(ps);
  const GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vs);
  gl.glAttachShader(program, ps);
  gl.glLinkProgram(program);
  gl.glUseProgram(program);
  gl.glViewport(0, 0, 4, 4);
  gl.glDrawArraysInstanced(GL_POINTS, 0, 1, 1);
  // A present's flipped blit as well.
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  gl.glBlitFramebuffer(0, 0, 4, 4, 0, 4, 4, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  // Waits until the driver has carried out the work. Without it the draw and the blit could still
  // be pending when the probe moves on.
  gl.glFinish();
  gl.glUseProgram(0);
  gl.glDeleteProgram(program);
  gl.glDeleteShader(vs);
  gl.glDeleteShader(ps);
  gl.glDeleteVertexArrays(1, &vao);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.glDeleteFramebuffers(1, &fbo);
  gl.glDeleteTextures(1, &texture);
}

// What the driver offers, read once a process on a hidden window of its own: the
// driver does not change while the process runs.
Probe& TheProbe() {
  // Kept apart from ProbeDriver so that Init can look at the result without starting a probe; it
  // has to check done before using the rest.
  static Probe probe;
  return probe;
}

// Later calls return the stored result, a stored failure included, because done is set before the
// work starts. Video, window, context and entry points come in that order, and the first of them
// to fail leaves its reason in contextError. Only when all of them succeed are the extensions read
// and the trial draw made.
const Probe& ProbeDriver() {
  Probe& probe = TheProbe();
  if (probe.done) return probe;
  probe.done = true;
  if (!platform::window::Startup()) {
    probe.contextError = std::string("no video: ") + platform::window::LastError();
  } else {
    // Creating the probe context also makes it current. The caller's window and context are
    // remembered here and put back at the end; otherwise a probe beside a running device would
    // leave that device's GL calls without their context.
    SDL_Window* oldWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext oldContext = SDL_GL_GetCurrentContext();
    SetContextAttributes();
    SDL_Window* w =
        SDL_CreateWindow("gpu probe", 0, 0, 16, 16, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    // A window that could not be made takes the same path as a failed context, and SDL_GetError
    // gives the reason for either.
    SDL_GLContext c = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!c) {
      probe.contextError = SDL_GetError();
    } else {
      GlApi gl;
      const char* missing = nullptr;
      if (!LoadGlApi(&gl, &missing)) {
        probe.contextError = std::string("no entry point ") + missing;
      } else {
        probe.context = true;
        // Copied into strings of our own now, because GL owns the originals and the context is
        // deleted a few lines further on.
        probe.renderer = reinterpret_cast<const char*>(gl.glGetString(GL_RENDERER));
        probe.version = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
        FindRequiredExtensions(gl, probe.extension);
        DrawOnce(gl);
      }
      // The context is deleted before the window it was made on, and the old context becomes
      // current again after both are gone.
      SDL_GL_DeleteContext(c);
    }
    if (w) SDL_DestroyWindow(w);
    if (oldContext) SDL_GL_MakeCurrent(oldWindow, oldContext);
  }
  // With a context, each extension line ends in "present" or "missing". Without one the extensions
  // are "unknown", because nothing could be asked, and the context is then the one entry in
  // missing.
  probe.report = "OpenGL 3.3 core context: ";
  probe.report += probe.context ? "present" : "missing (" + probe.contextError + ")";
  if (!probe.context) probe.missing = "OpenGL 3.3 core context (" + probe.contextError + ")";
  for (int i = 0; i < 4; ++i) {
    probe.report += std::string("\n") + kGlRequiredExtensions[i] + ": " +
                    (probe.context ? (probe.extension[i] ? "present" : "missing") : "unknown");
    if (probe.context && !probe.extension[i]) {
      if (!probe.missing.empty()) probe.missing += "\n";
      probe.missing += kGlRequiredExtensions[i];
    }
  }
  return probe;
}

class GlDevice;

struct GlTexture;

// One image that can be locked or attached for drawing. It is either a view of one face and level
// of a GlTexture, made by GetSurfaceLevel, or a depth buffer with its own renderbuffer, made by
// CreateDepthStencilSurface. The device pointer is not counted, so a surface has to go before its
// device.
struct GlSurface final : Surface {
  GlSurface(GlDevice* device, const SurfaceDesc& desc) : Surface(desc), m_device(device) {}
  ~GlSurface() override;
  Result LockRect(LockedRect* out, uint32_t flags) override;
  Result UnlockRect() override;

  GlDevice* m_device;
  GLuint m_texture = 0;             // texture holding the image, or
  GLuint m_renderbuffer = 0;        // a renderbuffer of its own
  GLenum m_target = GL_TEXTURE_2D;  // texture target, a cube face for cube levels
  uint32_t m_level = 0;
  bool m_ownsTexture = false;
  GlTexture* m_parent = nullptr;  // referenced while the surface lives
  uint32_t m_face = 0;
  // Image read back by LockRect; the pointer given to the caller points into it until UnlockRect
  // clears it.
  std::vector<unsigned char> m_staging;
};

// A 2D, cube or volume texture under one GL name. A lock hands out a CPU copy of one level, and
// writes to that copy reach GL at the unlock, not before. Several levels or faces can be locked at
// once, but each of them just once.
struct GlTexture final : Texture {
  GlTexture(GlDevice* device, ResourceType type, uint32_t w, uint32_t h, uint32_t d,
            uint32_t levels, uint32_t usage, Format format, Pool pool, const GlFormat& gl)
      : Texture(type, w, h, d, levels, usage, format, pool), m_device(device), m_gl(gl) {}
  ~GlTexture() override;
  Result GetSurfaceLevel(uint32_t face, uint32_t level, Surface** out) override;
  Result LockRect(uint32_t face, uint32_t level, LockedRect* out, uint32_t flags) override;
  Result UnlockRect(uint32_t face, uint32_t level) override;
  Result LockBox(uint32_t level, LockedBox* out, uint32_t flags) override;
  Result UnlockBox(uint32_t level) override;
  uint32_t Faces() const { return Type() == kRType_CubeTexture ? 6 : 1; }
  GLenum Target() const {
    return Type() == kRType_CubeTexture     ? GL_TEXTURE_CUBE_MAP
           : Type() == kRType_VolumeTexture ? GL_TEXTURE_3D
                                            : GL_TEXTURE_2D;
  }

  GlDevice* m_device;
  GlFormat m_gl;
  GLuint m_name = 0;
  // One staging image a locked level; the lock flags decide the upload.
  std::map<uint32_t, std::vector<unsigned char>> m_staging;
  // Keyed like m_staging: face << 8 | level for LockRect and the plain level for LockBox. Map
  // entries do not move, so the pointer from one lock stays valid while other levels are locked
  // and unlocked.
  std::map<uint32_t, uint32_t> m_lockFlags;
};

// Keeps a full copy of the contents in m_shadow. Lock returns a pointer into that copy, with no
// wait for the GPU and no read-back, and Unlock sends the locked range to GL. m_locked allows one
// lock at a time.
struct GlVertexBuffer final : VertexBuffer {
  GlVertexBuffer(GlDevice* device, uint32_t length, uint32_t usage)
      : VertexBuffer(length, usage), m_device(device), m_shadow(length) {}
  ~GlVertexBuffer() override;
  Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) override;
  Result Unlock() override;
  GlDevice* m_device;
  GLuint m_name = 0;
  std::vector<unsigned char> m_shadow;
  uint32_t m_lockOffset = 0, m_lockSize = 0, m_lockFlags = 0;
  bool m_locked = false;
};

// Has a shadow copy like the vertex buffer but does not keep the lock flags: a read-only lock is
// stored with a size of 0, which Unlock takes to mean that there is nothing to send.
struct GlIndexBuffer final : IndexBuffer {
  GlIndexBuffer(GlDevice* device, uint32_t length, Format format)
      : IndexBuffer(length, format), m_device(device), m_shadow(length) {}
  ~GlIndexBuffer() override;
  Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) override;
  Result Unlock() override;
  GlDevice* m_device;
  GLuint m_name = 0;
  std::vector<unsigned char> m_shadow;
  uint32_t m_lockOffset = 0, m_lockSize = 0;
  bool m_locked = false;
};

struct GlDeclaration final : VertexDeclaration {
  explicit GlDeclaration(const VertexElement* e) : VertexDeclaration(e) {}
};

// Holds a compiled shader object, not a program. Linking waits until a draw needs the shader
// together with a partner, because it takes the pair to make a program.
struct GlShader final : Shader {
  GlShader(GlDevice* device, ResourceType type, GLuint name)
      : Shader(type), m_device(device), m_name(name) {}
  ~GlShader() override;
  GlDevice* m_device;
  GLuint m_name;
};

// Vertex input locations by declaration usage and index; -1 for inputs the prelude
// does not declare.
int AttributeLocation(uint8_t usage, uint8_t index) {
  // The numbers must match the layout(location = n) lines of kVertexPrelude. Position 0 is
  // location 0, but positions 1 and 2 go to 13 + index, which is 14 and 15. Binormals 0 to 2 take
  // 10 to 12 and binormal 4 takes 13. All 16 locations are in use, which is the number GL
  // guarantees, so a new input would need one of these.
  switch (usage) {
    case kDeclUsage_Position:
      return index == 0 ? 0 : index <= 2 ? 13 + index : -1;
    case kDeclUsage_PositionT:
      return index == 0 ? 0 : -1;
    case kDeclUsage_Normal:
      return index == 0 ? 1 : -1;
    case kDeclUsage_Tangent:
      return index == 0 ? 2 : -1;
    case kDeclUsage_TexCoord:
      return index <= 2 ? 3 + index : -1;
    case kDeclUsage_Color:
      return index <= 1 ? 6 + index : -1;
    case kDeclUsage_BlendIndices:
      return index == 0 ? 8 : -1;
    case kDeclUsage_BlendWeight:
      return index == 0 ? 9 : -1;
    case kDeclUsage_Binormal:
      return index <= 2 ? 10 + index : index == 4 ? 13 : -1;
    default:
      return -1;
  }
}

// Placed after the #version line of every vertex shader. The block mirrors ConstantBlock byte for
// byte: 256 float rows, 16 int rows and 16 bool rows of 16 bytes each, 288 rows or 4608 bytes. A
// new array size here needs the same change in kVertexConstRows and in the row offsets that the
// constant setters use.
extern const char kVertexPrelude[];
const char kVertexPrelude[] =
    "layout(std140) uniform VertexConstants { vec4 c[256]; ivec4 i[16]; ivec4 b[16]; } vs;\n"
    "layout(location = 0) in vec4 aPosition;\n"
    "layout(location = 1) in vec4 aNormal;\n"
    "layout(location = 2) in vec4 aTangent;\n"
    "layout(location = 3) in vec4 aTexCoord0;\n"
    "layout(location = 4) in vec4 aTexCoord1;\n"
    "layout(location = 5) in vec4 aTexCoord2;\n"
    "layout(location = 6) in vec4 aColor0;\n"
    "layout(location = 7) in vec4 aColor1;\n"
    "layout(location = 8) in vec4 aBlendIndices;\n"
    "layout(location = 9) in vec4 aBlendWeight;\n"
    "layout(location = 10) in vec4 aGeneric0;\n"
    "layout(location = 11) in vec4 aGeneric1;\n"
    "layout(location = 12) in vec4 aGeneric2;\n"
    "layout(location = 13) in vec4 aGeneric4;\n"
    "layout(location = 14) in vec4 aPosition1;\n"
    "layout(location = 15) in vec4 aPosition2;\n";
// The pixel block has 224 + 16 + 16 = 256 rows, or 4096 bytes. The four outputs match the four
// draw buffers that ApplyTargets sets up. The define comes last, so that the main in the text that
// follows is renamed and the epilogue can wrap it.
const char kPixelPrelude[] =
    "layout(std140) uniform PixelConstants { vec4 c[224]; ivec4 i[16]; ivec4 b[16]; } ps;\n"
    "layout(std140) uniform DeviceState { ivec4 alphaTest; } pgpu_state;\n"
    "layout(location = 0) out vec4 oC0;\n"
    "layout(location = 1) out vec4 oC1;\n"
    "layout(location = 2) out vec4 oC2;\n"
    "layout(location = 3) out vec4 oC3;\n"
    "#define main pgpu_author_main\n";
// Alpha test: enabled in x, comparison in y, reference (0-255) in z.
const char kPixelEpilogue[] =
    "\n#undef main\n"
    "void main() {\n"
    "  pgpu_author_main();\n"
    "  if (pgpu_state.alphaTest.x != 0) {\n"
    "    int a = int(floor(clamp(oC0.a, 0.0, 1.0) * 255.0 + 0.5));\n"
    "    int r = pgpu_state.alphaTest.z;\n"
    "    bool pass;\n"
    "    switch (pgpu_state.alphaTest.y) {\n"
    "      case 1: pass = false; break;\n"
    "      case 2: pass = a < r; break;\n"
    "      case 3: pass = a == r; break;\n"
    "      case 4: pass = a <= r; break;\n"
    "      case 5: pass = a > r; break;\n"
    "      case 6: pass = a != r; break;\n"
    "      case 7: pass = a >= r; break;\n"
    "      default: pass = true; break;\n"
    "    }\n"
    "    if (!pass) discard;\n"
    "  }\n"
    "}\n";

// Float rows of each stage. The same number is the row where the int constants begin, and the
// bools begin 16 rows after that.
constexpr uint32_t kVertexConstRows = 256, kPixelConstRows = 224;

// A stage's constants as its std140 block: float rows, then int rows, then bool rows.
struct ConstantBlock {
  // The 32 extra rows are 16 ints and 16 bools. The vertex stage comes to (256 + 32) * 16 = 4608
  // bytes, zeroed here and copied as zeros into the GL buffer by Init, so both sides start out
  // equal.
  explicit ConstantBlock(uint32_t floatRows)
      : floatRows(floatRows), bytes((floatRows + 32) * 16, 0) {}
  uint32_t floatRows;
  std::vector<unsigned char> bytes;
  // An empty range has its begin above its end, so the first row written sets both by plain
  // comparison. A single range covers everything that changed: rows 3 and 10 give 3 to 11, and the
  // rows between are sent again with the bytes they already have.
  uint32_t dirtyBegin = ~0u, dirtyEnd = 0;  // in rows
  GLuint buffer = 0;
  // Rows that already hold the bytes stay clean: callers re-send unchanged values
  // freely, and every byte uploaded is copied again by the driver.
  void Write(uint32_t row, const void* data, uint32_t rows) {
    // Works row by row, so four rows sent with one of them changed dirty just that one. The
    // comparison is on bytes, which makes 0.0 and -0.0 different. The caller must have checked
    // that row + rows fits in the block, as there is no test here.
    const auto* in = static_cast<const unsigned char*>(data);
    for (uint32_t k = 0; k < rows; ++k) {
      unsigned char* at = bytes.data() + size_t(row + k) * 16;
      if (memcmp(at, in + size_t(k) * 16, 16) == 0) continue;
      memcpy(at, in + size_t(k) * 16, 16);
      if (row + k < dirtyBegin) dirtyBegin = row + k;
      if (row + k + 1 > dirtyEnd) dirtyEnd = row + k + 1;
    }
  }
};

// One bit for each group of GL state that has to be sent again. kDirty_All is the sum of the ten
// bits, 1 + 2 + ... + 512 = 1023, so a new bit has to be added to it as well. Code that changes GL
// state for its own use sets the matching bit, and the next draw then restores the cached value.
enum : uint32_t {
  kDirty_Depth = 1,
  kDirty_Stencil = 2,
  kDirty_Blend = 4,
  kDirty_Raster = 8,
  kDirty_ColorMask = 16,
  kDirty_Srgb = 32,
  kDirty_AlphaTest = 64,
  kDirty_Targets = 128,
  kDirty_Viewport = 256,
  kDirty_Scissor = 512,
  kDirty_All = 1023,
};

// Relies on the kCmp_ values running in the same order as GL's: never, less, equal, less-equal,
// greater, not-equal, greater-equal, always. So kCmp_Never + 3 gives GL_NEVER + 3, which is
// GL_LEQUAL. Values outside the range compare as always.
GLenum CompareFunc(uint32_t v) {
  return v >= kCmp_Never && v <= kCmp_Always ? GL_NEVER + (v - kCmp_Never) : GL_ALWAYS;
}

// Unknown values become GL_ONE. The two "both" source factors also come out that way and are
// replaced in ApplyStates, because each of them stands for a source and a destination together.
GLenum BlendFactor(uint32_t v) {
  switch (v) {
    case kBlend_Zero:
      return GL_ZERO;
    case kBlend_One:
      return GL_ONE;
    case kBlend_SrcColor:
      return GL_SRC_COLOR;
    case kBlend_InvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case kBlend_SrcAlpha:
      return GL_SRC_ALPHA;
    case kBlend_InvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case kBlend_DestAlpha:
      return GL_DST_ALPHA;
    case kBlend_InvDestAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    case kBlend_DestColor:
      return GL_DST_COLOR;
    case kBlend_InvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
    case kBlend_SrcAlphaSat:
      return GL_SRC_ALPHA_SATURATE;
    case kBlend_BlendFactor:
      return GL_CONSTANT_COLOR;
    case kBlend_InvBlendFactor:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
      return GL_ONE;
  }
}

GLenum BlendEquation(uint32_t v) {
  switch (v) {
    case kBlendOp_Subtract:
      return GL_FUNC_SUBTRACT;
    case kBlendOp_RevSubtract:
      return GL_FUNC_REVERSE_SUBTRACT;
    case kBlendOp_Min:
      return GL_MIN;
    case kBlendOp_Max:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// The Sat forms stop at the ends of the range and the plain forms wrap: with eight bits, 255 plus
// one stays 255 under IncrSat and becomes 0 under Incr. Unknown values keep the stencil as it is.
GLenum StencilOp(uint32_t v) {
  switch (v) {
    case kStencilOp_Zero:
      return GL_ZERO;
    case kStencilOp_Replace:
      return GL_REPLACE;
    case kStencilOp_IncrSat:
      return GL_INCR;
    case kStencilOp_DecrSat:
      return GL_DECR;
    case kStencilOp_Invert:
      return GL_INVERT;
    case kStencilOp_Incr:
      return GL_INCR_WRAP;
    case kStencilOp_Decr:
      return GL_DECR_WRAP;
    default:
      return GL_KEEP;
  }
}

GLenum AddressMode(uint32_t v) {
  switch (v) {
    case kAddress_Mirror:
      return GL_MIRRORED_REPEAT;
    case kAddress_Clamp:
      return GL_CLAMP_TO_EDGE;
    case kAddress_Border:
      return GL_CLAMP_TO_BORDER;
    case kAddress_MirrorOnce:
      return GL_MIRRORED_REPEAT;
    default:
      return GL_REPEAT;
  }
}

}  // namespace

// Turns a vertex element type into arguments for glVertexAttribFormat; false means the type has no
// mapping, and ApplyLayout then leaves the element out. Normalised integers are scaled, so a
// UByte4N component of 255 reads as 1.0 in the shader, while the same byte as UByte4 reads as
// 255.0.
bool GlAttributeFormat(uint8_t type, int32_t* size, uint32_t* glType, uint8_t* normalized) {
  *normalized = GL_FALSE;
  switch (type) {
    case kDeclType_Float1:
      *size = 1, *glType = GL_FLOAT;
      return true;
    case kDeclType_Float2:
      *size = 2, *glType = GL_FLOAT;
      return true;
    case kDeclType_Float3:
      *size = 3, *glType = GL_FLOAT;
      return true;
    case kDeclType_Float4:
      *size = 4, *glType = GL_FLOAT;
      return true;
    // GL_BGRA in the size slot tells GL that the bytes are stored blue first. GL accepts it only
    // for normalised data, so these settings belong together.
    case kDeclType_Color:
      *size = GL_BGRA, *glType = GL_UNSIGNED_BYTE, *normalized = GL_TRUE;
      return true;
    case kDeclType_UByte4:
      *size = 4, *glType = GL_UNSIGNED_BYTE;
      return true;
    case kDeclType_Short2:
      *size = 2, *glType = GL_SHORT;
      return true;
    case kDeclType_Short4:
      *size = 4, *glType = GL_SHORT;
      return true;
    case kDeclType_UByte4N:
      *size = 4, *glType = GL_UNSIGNED_BYTE, *normalized = GL_TRUE;
      return true;
    case kDeclType_Short2N:
      *size = 2, *glType = GL_SHORT, *normalized = GL_TRUE;
      return true;
    case kDeclType_Short4N:
      *size = 4, *glType = GL_SHORT, *normalized = GL_TRUE;
      return true;
    case kDeclType_UShort2N:
      *size = 2, *glType = GL_UNSIGNED_SHORT, *normalized = GL_TRUE;
      return true;
    case kDeclType_UShort4N:
      *size = 4, *glType = GL_UNSIGNED_SHORT, *normalized = GL_TRUE;
      return true;
    // GL takes the packed 10-10-10-2 types only as four components, so the two top bits reach the
    // shader as w.
    case kDeclType_Dec3N:
      *size = 4, *glType = GL_INT_2_10_10_10_REV, *normalized = GL_TRUE;
      return true;
    case kDeclType_UDec3:
      *size = 4, *glType = GL_UNSIGNED_INT_2_10_10_10_REV;
      return true;
    case kDeclType_Float16_2:
      *size = 2, *glType = GL_HALF_FLOAT;
      return true;
    case kDeclType_Float16_4:
      *size = 4, *glType = GL_HALF_FLOAT;
      return true;
    default:
      return false;
  }
}

namespace {

// SDL keeps per-thread data for every thread that makes a context current and
// frees it only for threads SDL started itself: threads of our own (the render
// thread, a load's heartbeat) free theirs as they end. The main thread's goes
// with SDL.
struct SdlThreadData {
  bool used = false;
  void MarkUsed() { used = true; }
  ~SdlThreadData() {
    // Runs as the thread ends, since the object is thread_local. g_mainSdlThread is the thread
    // that ran the static initialisers. A thread that never called MarkUsed is left alone as well.
    if (used && SDL_ThreadID() != g_mainSdlThread.load()) SDL_TLSCleanup();
  }
  static inline std::atomic<SDL_threadID> g_mainSdlThread{SDL_ThreadID()};
};
thread_local SdlThreadData t_sdlThreadData;

// Fills the cached values and does not touch GL, so all dirty bits have to be set for them to take
// effect: Init relies on m_dirty starting as kDirty_All, and Reset sets it again. States not named
// below are 0. Depth testing starts on only when the device makes its own depth buffer.
void SetDefaultRenderStates(uint32_t* rs, bool autoDepth) {
  memset(rs, 0, sizeof(uint32_t) * kRS_Count);
  rs[kRS_ZEnable] = autoDepth ? 1 : 0;
  rs[kRS_FillMode] = kFill_Solid;
  rs[kRS_ZWriteEnable] = 1;
  rs[kRS_SrcBlend] = kBlend_One;
  rs[kRS_DestBlend] = kBlend_Zero;
  rs[kRS_CullMode] = kCull_CCW;
  rs[kRS_ZFunc] = kCmp_LessEqual;
  rs[kRS_AlphaFunc] = kCmp_Always;
  for (RenderState s : {kRS_StencilFail, kRS_StencilZFail, kRS_StencilPass, kRS_CcwStencilFail,
                        kRS_CcwStencilZFail, kRS_CcwStencilPass})
    rs[s] = kStencilOp_Keep;
  rs[kRS_StencilFunc] = kCmp_Always;
  rs[kRS_CcwStencilFunc] = kCmp_Always;
  rs[kRS_StencilMask] = 0xFFFFFFFFu;
  rs[kRS_StencilWriteMask] = 0xFFFFFFFFu;
  for (RenderState s :
       {kRS_ColorWriteEnable, kRS_ColorWriteEnable1, kRS_ColorWriteEnable2, kRS_ColorWriteEnable3})
    rs[s] = 0xF;
  rs[kRS_BlendOp] = kBlendOp_Add;
  rs[kRS_BlendFactor] = 0xFFFFFFFFu;
  rs[kRS_SrcBlendAlpha] = kBlend_One;
  rs[kRS_DestBlendAlpha] = kBlend_Zero;
  rs[kRS_BlendOpAlpha] = kBlendOp_Add;
}

class GlSystem;

// Render states, viewport, scissor and targets wait behind m_dirty until they are needed, while
// streams, indices, samplers and textures go to GL at the call. Bound objects are held by
// reference, so a caller can release them while they are still set. Once targets have been
// applied, m_fbo stays the bound framebuffer between calls, and a method that binds another one
// puts it back.
class GlDevice final : public Device {
 public:
  GlDevice(GlSystem* system, SDL_Window* window, SDL_GLContext context,
           const CreationParameters& creation)
      : m_system(system), m_window(window), m_context(context), m_creation(creation) {}
  ~GlDevice() override;
  // False with a reason when the context lacks what the device needs.
  bool Init(const PresentParameters& params, std::string* reason);

  System* GetSystem() override;
  Result GetCreationParameters(CreationParameters* out) override {
    *out = m_creation;
    return kOk;
  }
  Result GetDisplayMode(uint32_t, DisplayMode* out) override {
    SDL_DisplayMode mode;
    // When SDL cannot name a display mode, the back buffer size at 60 Hz is reported instead, and
    // the call still succeeds.
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
      *out = DisplayMode{m_params.backBufferWidth, m_params.backBufferHeight, 60, kFmt_X8R8G8B8};
      return kOk;
    }
    *out =
        DisplayMode{uint32_t(mode.w), uint32_t(mode.h), uint32_t(mode.refresh_rate), kFmt_X8R8G8B8};
    return kOk;
  }
  // A GL context can be current on one thread at a time, so the thread that has it must call
  // ReleaseThread before another calls AcquireThread. The mark lets the thread free SDL's data for
  // it when it ends.
  void AcquireThread() override {
    SDL_GL_MakeCurrent(m_window, m_context);
    t_sdlThreadData.MarkUsed();
  }
  void ReleaseThread() override { SDL_GL_MakeCurrent(m_window, nullptr); }
  void WaitForDevice(uint32_t ms) override { SDL_Delay(ms); }

  Result Reset(PresentParameters* params) override;
  // The context is never lost.
  Result TestCooperativeLevel() override { return kOk; }
  Result Present() override;
  Result BeginScene() override { return kOk; }
  Result EndScene() override { return kOk; }
  Result Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t color, float z,
               uint32_t stencil) override;

  Result CreateTexture(uint32_t w, uint32_t h, uint32_t levels, uint32_t usage, Format format,
                       Pool pool, Texture** out) override {
    return MakeTexture(kRType_Texture, w, h, 0, levels, usage, format, pool, out);
  }
  Result CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format, Pool pool,
                           Texture** out) override {
    return MakeTexture(kRType_CubeTexture, edge, edge, 0, levels, usage, format, pool, out);
  }
  Result CreateVolumeTexture(uint32_t w, uint32_t h, uint32_t d, uint32_t levels, uint32_t usage,
                             Format format, Pool pool, Texture** out) override {
    return MakeTexture(kRType_VolumeTexture, w, h, d, levels, usage, format, pool, out);
  }
  Result CreateDepthStencilSurface(uint32_t w, uint32_t h, Format format, uint32_t ms, uint32_t,
                                   bool, Surface** out) override;
  Result CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t, Pool,
                            VertexBuffer** out) override;
  Result CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool,
                           IndexBuffer** out) override;
  Result CreateVertexDeclaration(const VertexElement* e, VertexDeclaration** out) override {
    *out = new GlDeclaration(e);
    return kOk;
  }
  Result CreateVertexShader(const void* payload, size_t size, Shader** out) override {
    return MakeShader(kStage_Vertex, payload, size, out);
  }
  Result CreatePixelShader(const void* payload, size_t size, Shader** out) override {
    return MakeShader(kStage_Pixel, payload, size, out);
  }

  Result SetRenderTarget(uint32_t index, Surface* s) override;
  Result StretchRect(Surface* source, Surface* destination, uint32_t filter) override;
  Result GetRenderTarget(uint32_t index, Surface** out) override {
    *out = nullptr;
    if (index >= 4 || !m_targets[index]) return kErr_NotAvailable;
    // The getters add a reference for the caller, who has to release the object afterwards.
    m_targets[index]->AddRef();
    *out = m_targets[index];
    return kOk;
  }
  // Null is allowed and takes the depth buffer away. The attachment itself changes at the next
  // ApplyTargets.
  Result SetDepthStencilSurface(Surface* s) override {
    Hold(&m_depth, static_cast<GlSurface*>(s));
    m_dirty |= kDirty_Targets;
    return kOk;
  }
  Result GetDepthStencilSurface(Surface** out) override {
    *out = m_depth;
    if (!m_depth) return kErr_NotAvailable;
    m_depth->AddRef();
    return kOk;
  }
  Result SetViewport(const Viewport& v) override {
    m_viewport = v;
    m_dirty |= kDirty_Viewport;
    return kOk;
  }
  Result GetViewport(Viewport* out) override {
    *out = m_viewport;
    return kOk;
  }
  Result SetScissorRect(const Rect& r) override {
    m_scissor = r;
    m_dirty |= kDirty_Scissor;
    return kOk;
  }
  Result SetRenderState(RenderState state, uint32_t value) override;
  Result GetRenderState(RenderState state, uint32_t* out) override {
    if (state >= kRS_Count) return kErr_InvalidCall;
    *out = m_rs[state];
    return kOk;
  }
  Result SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) override;
  Result SetTexture(uint32_t sampler, Texture* texture) override;
  Result GetTexture(uint32_t sampler, Texture** out) override {
    // The slot indexes arrays of kUnits entries, and ~0u marks a sampler number that has no slot.
    const uint32_t slot = SamplerSlot(sampler);
    *out = nullptr;
    if (slot == ~0u) return kErr_InvalidCall;
    *out = m_textures[slot];
    if (*out) (*out)->AddRef();
    return kOk;
  }
  Result SetVertexDeclaration(VertexDeclaration* d) override {
    if (d == m_declaration) return kOk;
    Hold(&m_declaration, static_cast<GlDeclaration*>(d));
    m_layoutDirty = true;
    return kOk;
  }
  Result SetStreamSource(uint32_t stream, VertexBuffer* b, uint32_t offset,
                         uint32_t stride) override {
    if (stream >= 16) return kErr_InvalidCall;
    Stream& s = m_streams[stream];
    // Offset or stride can change while the buffer stays the same, so the binding goes to GL on
    // every call and just the reference counting is skipped. The stream number serves as GL's
    // binding index, which ApplyLayout relies on when it ties attributes to streams.
    if (s.buffer != b) Hold(&s.buffer, static_cast<GlVertexBuffer*>(b));
    s.offset = offset;
    s.stride = stride;
    gl.glBindVertexBuffer(stream, s.buffer ? s.buffer->m_name : 0, offset, GLsizei(stride));
    return kOk;
  }
  Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) override {
    if (stream >= 16) return kErr_InvalidCall;
    m_streams[stream].frequency = setting;
    // The top bit marks per-instance data, with the step in the low 30 bits: 0x80000001 advances
    // the stream once an instance. Other settings give a divisor of 0, one step a vertex. The
    // number of instances is read from stream 0 in DrawIndexedPrimitive.
    gl.glVertexBindingDivisor(stream, setting & 0x80000000u ? setting & 0x3FFFFFFFu : 0);
    return kOk;
  }
  Result SetIndices(IndexBuffer* b) override {
    Hold(&m_indices, static_cast<GlIndexBuffer*>(b));
    // The element binding is part of the vertex array, and m_vao stays bound from Init on, so this
    // holds until the next SetIndices.
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices ? m_indices->m_name : 0);
    return kOk;
  }
  Result SetVertexShader(Shader* s) override {
    // Setting the same shader again keeps the known program and saves the next draw a map lookup.
    if (s == m_vs) return kOk;
    Hold(&m_vs, static_cast<GlShader*>(s));
    m_programKnown = false;
    return kOk;
  }
  Result SetPixelShader(Shader* s) override {
    if (s == m_ps) return kOk;
    Hold(&m_ps, static_cast<GlShader*>(s));
    m_programKnown = false;
    return kOk;
  }
  Result SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t rows) override {
    return Constants(m_vsConst, 0, kVertexConstRows, start, data, rows);
  }
  // The int rows follow the float rows and the bool rows follow the ints. Vertex int 0 is row 256
  // and bool 0 is row 272; for the pixel stage they are rows 224 and 240.
  Result SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t rows) override {
    return Constants(m_vsConst, kVertexConstRows, 16, start, data, rows);
  }
  Result SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    return Bools(m_vsConst, kVertexConstRows + 16, start, data, count);
  }
  Result SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t rows) override {
    return Constants(m_psConst, 0, kPixelConstRows, start, data, rows);
  }
  Result SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t rows) override {
    return Constants(m_psConst, kPixelConstRows, 16, start, data, rows);
  }
  Result SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count) override {
    return Bools(m_psConst, kPixelConstRows + 16, start, data, count);
  }
  Result DrawPrimitive(PrimitiveType type, uint32_t start, uint32_t count) override;
  Result DrawIndexedPrimitive(PrimitiveType type, int32_t base, uint32_t minIndex,
                              uint32_t vertexCount, uint32_t startIndex, uint32_t count) override;
  Result DrawPrimitiveUP(PrimitiveType type, uint32_t count, const void* vertices,
                         uint32_t stride) override;
  uint64_t SkippedDraws() const override { return m_skippedDraws; }
  Result CheckRenderTargets(const char** status) override;

  // Called by shaders as they go: programs that use them go too.
  void ForgetShader(GlShader* shader);
  // Reads a colour or depth image into memory, row 0 the top row.
  bool ReadSurface(GlSurface* surface, std::vector<unsigned char>* out);
  // Binds on the spare unit past the samplers, so an upload does not disturb the textures bound
  // for drawing or the record of them in m_boundTarget. The spare unit stays active afterwards,
  // which is why SetTexture has to select its own unit each time.
  void BindTextureForUpload(GLenum target, GLuint name) {
    gl.glActiveTexture(GL_TEXTURE0 + kUnits);
    gl.glBindTexture(target, name);
  }

  GlApi gl;

 private:
  struct Stream {
    GlVertexBuffer* buffer = nullptr;
    uint32_t offset = 0, stride = 0, frequency = 1;
  };

  template <class T>
  static void Hold(T** slot, T* value) {
    // AddRef comes before Release, so that holding the value already in the slot cannot drop its
    // last reference. A null value just empties the slot.
    if (value) value->AddRef();
    if (*slot) (*slot)->Release();
    *slot = value;
  }
  Result MakeTexture(ResourceType type, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
                     uint32_t usage, Format format, Pool pool, Texture** out);
  Result MakeShader(uint32_t stage, const void* payload, size_t size, Shader** out);
  Result Constants(ConstantBlock& block, uint32_t base, uint32_t limit, uint32_t start,
                   const void* data, uint32_t rows) {
    // Tested by subtraction, so that a huge row count cannot wrap around and pass: with a limit of
    // 256 and a start of 250, 6 rows are accepted and 7 are refused. Zero rows with a start equal
    // to the limit are accepted and change nothing.
    if (!data || start > limit || rows > limit - start) return kErr_InvalidCall;
    if (rows) block.Write(base + start, data, rows);
    return kOk;
  }
  Result Bools(ConstantBlock& block, uint32_t base, uint32_t start, const int32_t* data,
               uint32_t count) {
    if (!data || start > 16 || count > 16 - start) return kErr_InvalidCall;
    // std140 pads each element of an array to 16 bytes, so one bool takes a whole ivec4 row. Any
    // nonzero input is stored as 1 in x, which also keeps two different true values from counting
    // as a change.
    for (uint32_t k = 0; k < count; ++k) {
      const int32_t row[4] = {data[k] ? 1 : 0, 0, 0, 0};
      block.Write(base + start + k, row, 1);
    }
    return kOk;
  }
  bool MakeBackBuffer();
  void ApplyTargets();
  void ApplyStates();
  void ApplyLayout();
  void Upload(ConstantBlock& block, GLuint binding);
  // False when the draw has no program and is left out.
  bool PrepareDraw();
  GLuint ProgramFor(GlShader* vs, GlShader* ps);

  GlSystem* m_system;
  SDL_Window* m_window;
  SDL_GLContext m_context;
  CreationParameters m_creation;
  PresentParameters m_params{};
  // m_fbo carries the current targets. m_readFbo and m_drawFbo are for copies and read-backs, so
  // that these leave the attachments of m_fbo alone. m_upBuffer takes the vertices of
  // DrawPrimitiveUP, and m_stateBuffer the alpha test values for the pixel shader.
  GLuint m_fbo = 0, m_readFbo = 0, m_drawFbo = 0, m_vao = 0, m_upBuffer = 0, m_stateBuffer = 0;
  GLuint m_samplers[kUnits] = {};
  GlSurface* m_backBuffer = nullptr;
  GlSurface* m_targets[4] = {};
  GlSurface* m_depth = nullptr;
  GlTexture* m_textures[kUnits] = {};
  // The target last bound on each unit, or 0 for none. GL keeps a separate binding for each target
  // of a unit, so SetTexture has to know which one to clear.
  GLenum m_boundTarget[kUnits] = {};
  uint32_t m_sampler[kUnits][kSamp_Count] = {};
  GlDeclaration* m_declaration = nullptr;
  bool m_layoutDirty = true;
  // Bit n is set while attribute location n is enabled in the vertex array.
  uint32_t m_enabledAttributes = 0;
  Stream m_streams[16];
  GlIndexBuffer* m_indices = nullptr;
  GlShader* m_vs = nullptr;
  GlShader* m_ps = nullptr;
  // The program GL has in use, while m_pairProgram below is the one the bound shaders ask for.
  // They can differ between a shader change and the next draw.
  GLuint m_program = 0;
  // The program of the bound pair, looked up again only when a shader changes.
  GLuint m_pairProgram = 0;
  bool m_programKnown = false;
  // Keyed by plain pointers that hold no reference. ForgetShader takes out the entries of a shader
  // that is being destroyed; otherwise a new shader at the same address would be given the old
  // program.
  std::map<std::pair<GlShader*, GlShader*>, GLuint> m_programs;
  ConstantBlock m_vsConst{kVertexConstRows};
  ConstantBlock m_psConst{kPixelConstRows};
  uint32_t m_rs[kRS_Count] = {};
  uint32_t m_dirty = kDirty_All;
  Viewport m_viewport{};
  Rect m_scissor{};
  uint64_t m_skippedDraws = 0;
  bool m_windowVisible = true;
};

// Offers a single adapter, number 0, answers capability questions from the one probe and creates
// devices. The texts behind MissingFeatures and LastError are replaced by later calls, so a caller
// that wants to keep one has to copy it.
class GlSystem final : public System {
 public:
  uint32_t GetAdapterCount() override { return 1; }
  Result GetAdapterIdentifier(uint32_t adapter, uint32_t, AdapterIdentifier* out) override {
    if (adapter != 0) return kErr_InvalidCall;
    const Probe& p = ProbeDriver();
    // Zeroed first, so that fields not set below read as 0. The snprintf calls cut a long driver
    // string to fit its array.
    memset(out, 0, sizeof *out);
    snprintf(out->description, sizeof out->description, "%s",
             p.context ? p.renderer.c_str() : "no OpenGL");
    snprintf(out->driver, sizeof out->driver, "%s", p.version.c_str());
    snprintf(out->deviceName, sizeof out->deviceName, "display 0");
    return kOk;
  }
  Result GetDeviceCaps(uint32_t adapter, DeviceType type, Caps* out) override {
    if (adapter != 0) return kErr_InvalidCall;
    const Probe& p = ProbeDriver();
    memset(out, 0, sizeof *out);
    out->deviceType = type;
    m_missing = p.missing;
    // The call still succeeds here. The zero shader versions tell the caller that the card will
    // not do, and MissingFeatures gives the reason.
    if (!p.missing.empty()) return kOk;  // a card below the minimum: shader model 0
    out->primitiveMiscCaps = kPMiscCaps_IndependentWriteMasks;
    out->stencilCaps = kStencilCaps_TwoSided;
    out->vertexShaderVersion = VertexShaderVersion(3, 0);
    out->pixelShaderVersion = PixelShaderVersion(3, 0);
    out->maxVertexShaderConst = kVertexConstRows;
    out->maxSimultaneousTextures = kMaxPixelSamplers;
    out->numSimultaneousRTs = 4;
    return kOk;
  }
  Result CheckDeviceFormat(uint32_t adapter, DeviceType, Format, uint32_t usage, ResourceType rtype,
                           Format format) override {
    // MakeTexture and CreateDepthStencilSurface use the same format table, so a format without an
    // entry is refused here before creation would fail on it. The refused combination is written
    // down for MissingFeatures.
    GlFormat f;
    if (adapter != 0 || !LookupFormat(format, &f) ||
        (f.compressed && (usage & (kUsage_RenderTarget | kUsage_DepthStencil))) ||
        (f.depth && rtype == kRType_CubeTexture)) {
      char line[96];
      snprintf(line, sizeof line, "format %u (resource type %u, usage 0x%x)", format, rtype, usage);
      m_missing = line;
      return kErr_NotAvailable;
    }
    return kOk;
  }
  uint32_t GetAdapterModeCount(uint32_t adapter, Format format) override {
    // Modes are listed for X8R8G8B8 alone, and a negative count from SDL, its sign of an error,
    // becomes 0.
    if (adapter != 0 || format != kFmt_X8R8G8B8 || !platform::window::Startup()) return 0;
    const int n = SDL_GetNumDisplayModes(0);
    return n > 0 ? uint32_t(n) : 0;
  }
  Result EnumAdapterModes(uint32_t adapter, Format format, uint32_t mode,
                          DisplayMode* out) override {
    SDL_DisplayMode m;
    // Needs SDL's video to be running, which GetAdapterModeCount sees to. A mode number past the
    // end makes SDL fail and so is refused.
    if (adapter != 0 || format != kFmt_X8R8G8B8 || SDL_GetDisplayMode(0, int(mode), &m) != 0)
      return kErr_InvalidCall;
    *out = DisplayMode{uint32_t(m.w), uint32_t(m.h), uint32_t(m.refresh_rate), kFmt_X8R8G8B8};
    return kOk;
  }
  Result GetAdapterDisplayMode(uint32_t adapter, DisplayMode* out) override {
    SDL_DisplayMode m;
    if (adapter != 0 || !platform::window::Startup() || SDL_GetCurrentDisplayMode(0, &m) != 0)
      return kErr_NotAvailable;
    *out = DisplayMode{uint32_t(m.w), uint32_t(m.h), uint32_t(m.refresh_rate), kFmt_X8R8G8B8};
    return kOk;
  }
  Result CreateDevice(uint32_t adapter, DeviceType type, void* focus, uint32_t flags,
                      PresentParameters* params, Device** out) override {
    *out = nullptr;
    m_error.clear();
    if (adapter != 0) return Fail("no adapter %u", adapter);
    // The window in the parameters takes precedence over the focus window. Either one is a
    // platform Window, from which NativeHandle gets the SDL window.
    void* windowHandle = params->deviceWindow ? params->deviceWindow : focus;
    auto* window = static_cast<SDL_Window*>(
        platform::window::NativeHandle(static_cast<platform::window::Window*>(windowHandle)));
    if (!window) return Fail("no window to draw in");
    // SDL makes GL contexts on windows created with this flag, so a window without it is refused
    // here with a clear reason.
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL))
      return Fail("the window cannot carry OpenGL");
    SetContextAttributes();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return Fail("no OpenGL 3.3 core context: %s", SDL_GetError());
    if (SDL_GL_MakeCurrent(window, context) != 0) {
      SDL_GL_DeleteContext(context);
      return Fail("cannot make the context current: %s", SDL_GetError());
    }
    auto* device =
        new GlDevice(this, window, context, CreationParameters{adapter, type, focus, flags});
    std::string reason;
    if (!device->Init(*params, &reason)) {
      device->Release();
      return Fail("%s", reason.c_str());
    }
    AddRef();  // the device holds its system
    *out = device;
    return kOk;
  }
  const char* MissingFeatures() override { return m_missing.c_str(); }
  const char* LastError() override { return m_error.c_str(); }
  const char* FeatureReport() override {
    m_report = ProbeDriver().report;
    return m_report.c_str();
  }

 private:
  // Formats the message, cut to 511 characters, and returns kErr_NotAvailable in all cases, so
  // that a caller can end with "return Fail(...)". The numbers in the attribute count the hidden
  // this pointer, hence 2 and 3.
  Result Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    m_error = line;
    return kErr_NotAvailable;
  }
  std::string m_missing, m_error, m_report;
};

// ---------------------------------------------------------------------------------
// Objects

GlSurface::~GlSurface() {
  if (m_renderbuffer) m_device->gl.glDeleteRenderbuffers(1, &m_renderbuffer);
  if (m_ownsTexture) m_device->gl.glDeleteTextures(1, &m_texture);
  // A view leaves the GL texture to its parent and gives back the reference that GetSurfaceLevel
  // took. That can be the last one, and then the texture goes too.
  if (m_parent) m_parent->Release();
}

// An ordinary texture level is locked through its parent, so both routes share one staging image
// and the rule against a second lock. Render targets are read back from the GPU into a copy, which
// UnlockRect drops without sending anything to GL. Compressed and depth surfaces are not read back
// this way: the first are refused here and the second by ReadSurface.
Result GlSurface::LockRect(LockedRect* out, uint32_t flags) {
  GlFormat f;
  if (!LookupFormat(m_desc.format, &f) || f.compressed) return kErr_InvalidCall;
  if (m_parent && !(m_desc.usage & (kUsage_RenderTarget | kUsage_DepthStencil)))
    return m_parent->LockRect(m_face, m_level, out, flags);
  if (!m_device->ReadSurface(this, &m_staging)) return kErr_InvalidCall;
  out->bits = m_staging.data();
  out->pitch = int32_t(RowPitch(f, m_desc.width));
  return kOk;
}

Result GlSurface::UnlockRect() {
  // The test has to stay the same as in LockRect, so that an unlock goes where its lock went.
  if (m_parent && !(m_desc.usage & (kUsage_RenderTarget | kUsage_DepthStencil)))
    return m_parent->UnlockRect(m_face, m_level);
  m_staging.clear();
  return kOk;
}

GlTexture::~GlTexture() {
  if (m_name) m_device->gl.glDeleteTextures(1, &m_name);
}

Result GlTexture::GetSurfaceLevel(uint32_t face, uint32_t level, Surface** out) {
  *out = nullptr;
  if (level >= m_levels || face >= Faces() || Type() == kRType_VolumeTexture)
    return kErr_InvalidCall;
  SurfaceDesc desc;
  GetLevelDesc(level, &desc);
  // Each call makes a new surface. It borrows the GL name and holds the texture by reference, so
  // the name stays valid for as long as the surface lives.
  auto* s = new GlSurface(m_device, desc);
  s->m_texture = m_name;
  s->m_target =
      Type() == kRType_CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
  s->m_level = level;
  s->m_face = face;
  s->m_parent = this;
  AddRef();
  *out = s;
  return kOk;
}

Result GlTexture::LockRect(uint32_t face, uint32_t level, LockedRect* out, uint32_t flags) {
  if (level >= m_levels || face >= Faces() || Type() == kRType_VolumeTexture)
    return kErr_InvalidCall;
  // Face and level packed into one number: face 2, level 3 gives 0x203. Eight bits are enough for
  // the level, since a 32-bit size has at most 32 levels.
  const uint32_t key = face << 8 | level;
  if (m_staging.count(key)) return kErr_InvalidCall;  // already locked
  const uint32_t w = Mip(m_width, level), h = Mip(m_height, level);
  std::vector<unsigned char>& image = m_staging[key];
  // Zeroing matters for the locks that skip the read below, which would otherwise have no defined
  // contents.
  image.assign(ImageSize(m_gl, w, h), 0);
  // Reads keep what is there; a discard starts from nothing.
  if (!(flags & kLock_Discard) && !m_gl.depth) {
    const GLenum target =
        Type() == kRType_CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    // The bind takes the target of the whole texture, GL_TEXTURE_CUBE_MAP for a cube, while the
    // read names a single face. Reading back waits for the GPU to finish with the texture, so a
    // caller that rewrites the whole level avoids that wait with kLock_Discard.
    m_device->BindTextureForUpload(Target(), m_name);
    m_device->gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (m_gl.compressed) m_device->gl.glGetCompressedTexImage(target, GLint(level), image.data());
    else m_device->gl.glGetTexImage(target, GLint(level), m_gl.format, m_gl.type, image.data());
  }
  m_lockFlags[key] = flags;
  out->pitch = int32_t(RowPitch(m_gl, w));
  out->bits = image.data();
  return kOk;
}

Result GlTexture::UnlockRect(uint32_t face, uint32_t level) {
  const uint32_t key = face << 8 | level;
  auto it = m_staging.find(key);
  if (it == m_staging.end()) return kErr_InvalidCall;
  // A read-only lock sends nothing and just frees its copy below. Other locks send the whole
  // level, however little of it was written.
  if (!(m_lockFlags[key] & kLock_ReadOnly)) {
    const GLenum target =
        Type() == kRType_CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    const uint32_t w = Mip(m_width, level), h = Mip(m_height, level);
    GlApi& gl = m_device->gl;
    m_device->BindTextureForUpload(Target(), m_name);
    // Rows in the staging image are packed. With GL's default alignment of 4, a row of five 2-byte
    // texels would be taken as 12 bytes instead of 10, and each later row would start in the wrong
    // place.
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (m_gl.compressed)
      gl.glCompressedTexSubImage2D(target, GLint(level), 0, 0, GLsizei(w), GLsizei(h),
                                   m_gl.internal, GLsizei(it->second.size()), it->second.data());
    else
      gl.glTexSubImage2D(target, GLint(level), 0, 0, GLsizei(w), GLsizei(h), m_gl.format, m_gl.type,
                         it->second.data());
  }
  // From here on the pointer handed out by the lock is no longer valid, and the level can be
  // locked again.
  m_staging.erase(it);
  m_lockFlags.erase(key);
  return kOk;
}

// The plain level is the key here, which cannot collide with the face keys because LockRect
// refuses volume textures. Slices lie one behind the other: a 4x4x4 level of 4-byte texels has a
// row pitch of 16, a slice pitch of 64 and 256 bytes in all.
Result GlTexture::LockBox(uint32_t level, LockedBox* out, uint32_t flags) {
  if (Type() != kRType_VolumeTexture || level >= m_levels || m_staging.count(level))
    return kErr_InvalidCall;
  const uint32_t w = Mip(m_width, level), h = Mip(m_height, level), d = Mip(m_depth, level);
  std::vector<unsigned char>& image = m_staging[level];
  image.assign(size_t(ImageSize(m_gl, w, h)) * d, 0);
  if (!(flags & kLock_Discard) && !m_gl.compressed) {
    m_device->BindTextureForUpload(GL_TEXTURE_3D, m_name);
    m_device->gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    m_device->gl.glGetTexImage(GL_TEXTURE_3D, GLint(level), m_gl.format, m_gl.type, image.data());
  }
  m_lockFlags[level] = flags;
  out->rowPitch = int32_t(RowPitch(m_gl, w));
  out->slicePitch = int32_t(ImageSize(m_gl, w, h));
  out->bits = image.data();
  return kOk;
}

Result GlTexture::UnlockBox(uint32_t level) {
  auto it = m_staging.find(level);
  if (Type() != kRType_VolumeTexture || it == m_staging.end()) return kErr_InvalidCall;
  if (!(m_lockFlags[level] & kLock_ReadOnly) && !m_gl.compressed) {
    m_device->BindTextureForUpload(GL_TEXTURE_3D, m_name);
    m_device->gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m_device->gl.glTexSubImage3D(GL_TEXTURE_3D, GLint(level), 0, 0, 0, GLsizei(Mip(m_width, level)),
                                 GLsizei(Mip(m_height, level)), GLsizei(Mip(m_depth, level)),
                                 m_gl.format, m_gl.type, it->second.data());
  }
  m_staging.erase(it);
  m_lockFlags.erase(level);
  return kOk;
}

GlVertexBuffer::~GlVertexBuffer() {
  if (m_name) m_device->gl.glDeleteBuffers(1, &m_name);
}

Result GlVertexBuffer::Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) {
  // An offset equal to the length is allowed and, with a size of 0, locks nothing. The size is
  // tested by subtraction once the offset is known to be in range, so nothing can wrap around.
  if (m_locked || offset > m_length) return kErr_InvalidCall;
  if (size == 0) size = m_length - offset;  // 0 locks the rest
  if (size > m_length - offset) return kErr_InvalidCall;
  m_locked = true;
  m_lockOffset = offset;
  m_lockSize = size;
  m_lockFlags = flags;
  *out = m_shadow.data() + offset;
  return kOk;
}

Result GlVertexBuffer::Unlock() {
  if (!m_locked) return kErr_InvalidCall;
  m_locked = false;
  if (m_lockFlags & kLock_ReadOnly) return kOk;
  GlApi& gl = m_device->gl;
  // GL_ARRAY_BUFFER is not part of the vertex array, and the streams are bound through
  // glBindVertexBuffer, so this bind does not disturb them.
  gl.glBindBuffer(GL_ARRAY_BUFFER, m_name);
  if (m_lockFlags & kLock_Discard)  // a fresh store, so the driver need not wait
    gl.glBufferData(GL_ARRAY_BUFFER, m_length, nullptr,
                    m_usage & kUsage_Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  // Sends just the locked range: 64 bytes locked at offset 128 update bytes 128 to 191. After a
  // discard, the rest of the new store is undefined until later locks fill it.
  gl.glBufferSubData(GL_ARRAY_BUFFER, m_lockOffset, m_lockSize, m_shadow.data() + m_lockOffset);
  return kOk;
}

GlIndexBuffer::~GlIndexBuffer() {
  if (m_name) m_device->gl.glDeleteBuffers(1, &m_name);
}

Result GlIndexBuffer::Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) {
  if (m_locked || offset > m_length) return kErr_InvalidCall;
  if (size == 0) size = m_length - offset;
  if (size > m_length - offset) return kErr_InvalidCall;
  m_locked = true;
  m_lockOffset = offset;
  // A size of 0 tells Unlock to skip the upload, as the flags themselves are not kept.
  m_lockSize = flags & kLock_ReadOnly ? 0 : size;
  *out = m_shadow.data() + offset;
  return kOk;
}

Result GlIndexBuffer::Unlock() {
  if (!m_locked) return kErr_InvalidCall;
  m_locked = false;
  if (!m_lockSize) return kOk;
  // The element binding belongs to the vertex array; a copy target leaves it alone.
  GlApi& gl = m_device->gl;
  gl.glBindBuffer(GL_COPY_WRITE_BUFFER, m_name);
  gl.glBufferSubData(GL_COPY_WRITE_BUFFER, m_lockOffset, m_lockSize,
                     m_shadow.data() + m_lockOffset);
  return kOk;
}

GlShader::~GlShader() {
  // GL keeps a deleted shader alive while a program still has it attached. The programs built from
  // it are therefore taken down first, and with them the map entries that hold this address.
  m_device->ForgetShader(this);
  m_device->gl.glDeleteShader(m_name);
}

// ---------------------------------------------------------------------------------
// Device

bool GlDevice::Init(const PresentParameters& params, std::string* reason) {
  // The order counts from here on: the entry points have to load before the first GL call, and the
  // extensions have to be checked before glClipControl and the vertex binding calls, which they
  // supply.
  const char* missing = nullptr;
  if (!LoadGlApi(&gl, &missing)) {
    *reason = std::string("the driver lacks ") + missing;
    return false;
  }
  // A probe that reached the driver has read its list, which a new context shares.
  const Probe& probe = TheProbe();
  bool found[4] = {};
  if (probe.done && probe.context) memcpy(found, probe.extension, sizeof found);
  else FindRequiredExtensions(gl, found);
  for (int k = 0; k < 4; ++k)
    if (!found[k]) {
      *reason = std::string("the driver lacks ") + kGlRequiredExtensions[k];
      return false;
    }
  m_params = params;
  const char* videoDriver = SDL_GetCurrentVideoDriver();
  m_windowVisible = !videoDriver || strcmp(videoDriver, "offscreen") != 0;
  // With an upper-left origin, the top of clip space lands in row 0 of an image, so rendered
  // images are stored top row first. Viewports, scissors, read-backs and the flip in Present are
  // all built on this. Depth in clip space runs from 0 to 1 instead of GL's usual -1 to 1.
  gl.glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // Makes GL_FRONT mean clockwise triangles, which the culling and stencil code in ApplyStates
  // relies on.
  gl.glFrontFace(GL_CW);
  gl.glGenFramebuffers(1, &m_fbo);
  gl.glGenFramebuffers(1, &m_readFbo);
  gl.glGenFramebuffers(1, &m_drawFbo);
  // This one vertex array stays bound for the life of the device. Stream, index and attribute
  // state all live in it, so binding another would hide them all at once.
  gl.glGenVertexArrays(1, &m_vao);
  gl.glBindVertexArray(m_vao);
  gl.glGenBuffers(1, &m_upBuffer);
  gl.glGenBuffers(1, &m_stateBuffer);
  gl.glBindBuffer(GL_UNIFORM_BUFFER, m_stateBuffer);
  // Room for the single ivec4 of DeviceState. ApplyStates writes it at the first draw, since the
  // alpha test bit starts out dirty.
  gl.glBufferData(GL_UNIFORM_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
  // Binding point 2 is the device state; 0 and 1 below are the vertex and pixel constants.
  // ProgramFor hands out the same numbers by position in its list of block names, so the two have
  // to agree.
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, 2, m_stateBuffer);
  for (ConstantBlock* block : {&m_vsConst, &m_psConst}) {
    gl.glGenBuffers(1, &block->buffer);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, block->buffer);
    gl.glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(block->bytes.size()), block->bytes.data(),
                    GL_DYNAMIC_DRAW);
  }
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_vsConst.buffer);
  gl.glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_psConst.buffer);
  gl.glGenSamplers(kUnits, m_samplers);
  // A new GL sampler already repeats, has no bias and an anisotropy of 1, so those are just
  // entered in the cache. Its default filters are linear and mipmapped, and it decodes sRGB, so
  // these three are set in GL as well. SetSamplerState skips a value equal to the cached one, so a
  // cache that did not match GL here would stay wrong.
  for (uint32_t u = 0; u < kUnits; ++u) {
    gl.glBindSampler(u, m_samplers[u]);
    m_sampler[u][kSamp_AddressU] = m_sampler[u][kSamp_AddressV] = m_sampler[u][kSamp_AddressW] =
        kAddress_Wrap;
    m_sampler[u][kSamp_MagFilter] = m_sampler[u][kSamp_MinFilter] = kFilter_Point;
    m_sampler[u][kSamp_MipFilter] = kFilter_None;
    m_sampler[u][kSamp_MaxAnisotropy] = 1;
    gl.glSamplerParameteri(m_samplers[u], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glSamplerParameteri(m_samplers[u], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glSamplerParameteri(m_samplers[u], kTextureSrgbDecode, kSkipDecode);
  }
  SetDefaultRenderStates(m_rs, params.enableAutoDepthStencil != 0);
  // An interval of 1 makes a swap wait for the display. Settings other than kPresentInterval_One
  // turn the wait off.
  SDL_GL_SetSwapInterval(params.presentationInterval == kPresentInterval_One ? 1 : 0);
  if (!MakeBackBuffer()) {
    *reason = "cannot make the back buffer";
    return false;
  }
  return true;
}

GlDevice::~GlDevice() {
  // The GL deletes below need this context, and the thread that drops the last reference may not
  // have it current.
  if (SDL_GL_GetCurrentContext() != m_context) SDL_GL_MakeCurrent(m_window, m_context);
  // The programs go first and the map is emptied, so the shaders released further down find
  // nothing left in ForgetShader.
  for (auto& entry : m_programs) gl.glDeleteProgram(entry.second);
  m_programs.clear();
  // Held objects are released while the context still exists, because their destructors call GL
  // through this device.
  Hold<GlSurface>(&m_backBuffer, nullptr);
  for (GlSurface*& t : m_targets) Hold<GlSurface>(&t, nullptr);
  Hold<GlSurface>(&m_depth, nullptr);
  for (GlTexture*& t : m_textures) Hold<GlTexture>(&t, nullptr);
  Hold<GlDeclaration>(&m_declaration, nullptr);
  for (Stream& s : m_streams) Hold<GlVertexBuffer>(&s.buffer, nullptr);
  Hold<GlIndexBuffer>(&m_indices, nullptr);
  Hold<GlShader>(&m_vs, nullptr);
  Hold<GlShader>(&m_ps, nullptr);
  if (gl.glDeleteFramebuffers) {
    gl.glDeleteSamplers(kUnits, m_samplers);
    gl.glDeleteBuffers(1, &m_vsConst.buffer);
    gl.glDeleteBuffers(1, &m_psConst.buffer);
    gl.glDeleteBuffers(1, &m_stateBuffer);
    gl.glDeleteBuffers(1, &m_upBuffer);
    gl.glDeleteVertexArrays(1, &m_vao);
    gl.glDeleteFramebuffers(1, &m_fbo);
    gl.glDeleteFramebuffers(1, &m_readFbo);
    gl.glDeleteFramebuffers(1, &m_drawFbo);
  }
  SDL_GL_MakeCurrent(m_window, nullptr);
  SDL_GL_DeleteContext(m_context);
  m_system->Release();
}

System* GlDevice::GetSystem() { return m_system; }

// Makes the colour texture and, if asked for, the depth buffer, and sets them as the current
// targets. A size of 0 becomes 1 and an unknown format becomes X8R8G8B8; both are written back to
// m_params, so that Present and GetDisplayMode see the values in use. Called by Init and again by
// Reset.
bool GlDevice::MakeBackBuffer() {
  const uint32_t w = m_params.backBufferWidth ? m_params.backBufferWidth : 1;
  const uint32_t h = m_params.backBufferHeight ? m_params.backBufferHeight : 1;
  m_params.backBufferWidth = w;
  m_params.backBufferHeight = h;
  if (m_params.backBufferFormat == kFmt_Unknown) m_params.backBufferFormat = kFmt_X8R8G8B8;
  Texture* texture = nullptr;
  if (Failed(CreateTexture(w, h, 1, kUsage_RenderTarget, m_params.backBufferFormat, kPool_Default,
                           &texture)))
    return false;
  Surface* surface = nullptr;
  texture->GetSurfaceLevel(0, 0, &surface);
  // The surface holds its texture, and after Hold the member holds the surface, so both local
  // references can be given back.
  texture->Release();
  Hold(&m_backBuffer, static_cast<GlSurface*>(surface));
  surface->Release();
  // Targets 1 to 3 are emptied, since after a reset they could still have the old size. The
  // SetRenderTarget call after this marks the attachments as changed and sets the viewport to the
  // full back buffer.
  for (uint32_t i = 1; i < 4; ++i) Hold<GlSurface>(&m_targets[i], nullptr);
  SetRenderTarget(0, m_backBuffer);
  if (m_params.enableAutoDepthStencil) {
    Surface* depth = nullptr;
    if (Failed(
            CreateDepthStencilSurface(w, h, m_params.autoDepthStencilFormat, 0, 0, false, &depth)))
      return false;
    SetDepthStencilSurface(depth);
    depth->Release();
  } else {
    SetDepthStencilSurface(nullptr);
  }
  return true;
}

Result GlDevice::Reset(PresentParameters* params) {
  // Textures, buffers, shaders, samplers and constants live on through a reset. Render states
  // return to their defaults, and the targets, the depth buffer and the viewport are set afresh by
  // MakeBackBuffer.
  m_params = *params;
  SDL_GL_SetSwapInterval(params->presentationInterval == kPresentInterval_One ? 1 : 0);
  // Full screen keeps the desktop's display mode and does not switch to the back buffer's size.
  // The blit in Present scales the image to fit.
  if (!params->windowed) SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  else SDL_SetWindowFullscreen(m_window, 0);
  SetDefaultRenderStates(m_rs, params->enableAutoDepthStencil != 0);
  m_dirty = kDirty_All;
  return MakeBackBuffer() ? kOk : kErr_OutOfVideoMemory;
}

Result GlDevice::Present() {
  // An offscreen window has no viewer: the frame stays in the back buffer. (Blitting
  // there would also leave a block of the driver's behind with each such window.)
  if (!m_windowVisible) {
    SDL_GL_SwapWindow(m_window);
    return kOk;
  }
  int ww = 0, wh = 0;
  // Gives the size in pixels, which on a high-density display can be larger than the window's size
  // in screen units. The blit below stretches the back buffer to it.
  SDL_GL_GetDrawableSize(m_window, &ww, &wh);
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                            m_backBuffer->m_texture, 0);
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The blit obeys the scissor test, so a scissor left on would cut the frame. sRGB conversion is
  // off so that stored values go to the window as they are. The dirty bits set after the swap make
  // the next draw put its own settings back.
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glDisable(GL_FRAMEBUFFER_SRGB);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // The back buffer keeps the top row first; the window wants it last.
  gl.glBlitFramebuffer(0, 0, GLint(m_params.backBufferWidth), GLint(m_params.backBufferHeight), 0,
                       wh, ww, 0, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  SDL_GL_SwapWindow(m_window);
  // Bound again without marking the targets dirty, since the attachments of m_fbo have not
  // changed.
  gl.glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  m_dirty |= kDirty_Scissor | kDirty_Srgb | kDirty_ColorMask;
  return kOk;
}

Result GlDevice::Clear(uint32_t count, const Rect* rects, uint32_t flags, uint32_t color, float z,
                       uint32_t stencil) {
  // The clear acts on the bound framebuffer, so pending targets have to be attached first. Other
  // pending states can wait, because the clear sets what it needs itself.
  ApplyTargets();
  GLbitfield mask = 0;
  if (flags & kClear_Target) {
    mask |= GL_COLOR_BUFFER_BIT;
    // GL clears obey the write masks, so they are opened here, and the dirty bit brings the
    // caller's masks back at the next draw. The colour is 0xAARRGGBB: 0xFF336699 clears to red
    // 0.2, green 0.4, blue 0.6 and alpha 1.
    for (GLuint i = 0; i < 4; ++i) gl.glColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glClearColor(float((color >> 16) & 0xFF) / 255.f, float((color >> 8) & 0xFF) / 255.f,
                    float(color & 0xFF) / 255.f, float(color >> 24) / 255.f);
    m_dirty |= kDirty_ColorMask;
  }
  // Without a depth buffer the depth and stencil flags are dropped, and the call still succeeds.
  if ((flags & kClear_ZBuffer) && m_depth) {
    mask |= GL_DEPTH_BUFFER_BIT;
    gl.glDepthMask(GL_TRUE);
    gl.glClearDepth(z);
    m_dirty |= kDirty_Depth;
  }
  if ((flags & kClear_Stencil) && m_depth) {
    mask |= GL_STENCIL_BUFFER_BIT;
    gl.glStencilMask(0xFF);
    gl.glClearStencil(GLint(stencil));
    m_dirty |= kDirty_Stencil;
  }
  // Clears write the stored values as they are, never encoded.
  gl.glDisable(GL_FRAMEBUFFER_SRGB);
  m_dirty |= kDirty_Srgb | kDirty_Scissor;
  // The scissor confines the clear to a rectangle, so it is turned on whatever the render state
  // says. The caller's own scissor rectangle does not limit a clear; the viewport does.
  gl.glEnable(GL_SCISSOR_TEST);
  // Clips a rectangle to the viewport and skips it when nothing is left. With a 640x480 viewport
  // at the origin, the rectangle from (600, 400) to (700, 500) clears 40 by 80 pixels.
  auto clearRect = [&](int32_t l, int32_t t, int32_t r, int32_t b) {
    const int32_t vl = int32_t(m_viewport.x), vt = int32_t(m_viewport.y);
    const int32_t vr = vl + int32_t(m_viewport.width), vb = vt + int32_t(m_viewport.height);
    l = l > vl ? l : vl, t = t > vt ? t : vt, r = r < vr ? r : vr, b = b < vb ? b : vb;
    if (r <= l || b <= t) return;
    gl.glScissor(l, t, r - l, b - t);
    gl.glClear(mask);
  };
  if (!mask) return kOk;
  // No rectangles means the whole viewport: bounds far outside it are clipped down to it.
  if (count == 0 || !rects) clearRect(INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2);
  else
    for (uint32_t k = 0; k < count; ++k)
      clearRect(rects[k].left, rects[k].top, rects[k].right, rects[k].bottom);
  return kOk;
}

// Shared by the three texture kinds; the 2D and cube callers pass a d of 0. Every level and face
// gets its storage here without contents, because the sub-image calls made at unlock can only fill
// storage that exists.
Result GlDevice::MakeTexture(ResourceType type, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
                             uint32_t usage, Format format, Pool pool, Texture** out) {
  *out = nullptr;
  GlFormat f;
  if (!w || !h || (type == kRType_VolumeTexture && !d) || !LookupFormat(format, &f))
    return kErr_InvalidCall;
  if (f.compressed && (usage & (kUsage_RenderTarget | kUsage_DepthStencil)))
    return kErr_InvalidCall;
  // A full mip chain has as many levels as the largest side has bits: 256 gives 9, from 256 down
  // to 1, and 100 gives 7. A request for 0 levels, or for more than that, gets the full chain.
  uint32_t largest = w > h ? w : h;
  if (d > largest) largest = d;
  uint32_t full = 0;
  while (largest) ++full, largest >>= 1;
  if (levels == 0 || levels > full) levels = full;
  auto* t = new GlTexture(this, type, w, h, d, levels, usage, format, pool, f);
  gl.glGenTextures(1, &t->m_name);
  const GLenum target = t->Target();
  BindTextureForUpload(target, t->m_name);
  // GL expects a mipmapped texture to have all its levels up to this maximum, which is 1000 by
  // default. Setting it to the last level made keeps a shorter chain complete and usable.
  gl.glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
  gl.glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (uint32_t level = 0; level < levels; ++level) {
    const GLsizei lw = GLsizei(Mip(w, level)), lh = GLsizei(Mip(h, level));
    for (uint32_t face = 0; face < t->Faces(); ++face) {
      const GLenum faceTarget =
          type == kRType_CubeTexture ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
      if (type == kRType_VolumeTexture)
        gl.glTexImage3D(target, GLint(level), GLint(f.internal), lw, lh, GLsizei(Mip(d, level)), 0,
                        f.format, f.type, nullptr);
      else if (f.compressed)
        gl.glCompressedTexImage2D(faceTarget, GLint(level), f.internal, lw, lh, 0,
                                  GLsizei(ImageSize(f, uint32_t(lw), uint32_t(lh))), nullptr);
      else
        gl.glTexImage2D(faceTarget, GLint(level), GLint(f.internal), lw, lh, 0, f.format, f.type,
                        nullptr);
    }
  }
  if (gl.glGetError() != GL_NO_ERROR) {
    t->Release();
    return kErr_OutOfVideoMemory;
  }
  *out = t;
  return kOk;
}

// The image is a renderbuffer, which can be attached for drawing but not sampled by a shader.
// ReadSurface refuses depth formats, so locking such a surface fails.
Result GlDevice::CreateDepthStencilSurface(uint32_t w, uint32_t h, Format format, uint32_t ms,
                                           uint32_t, bool, Surface** out) {
  *out = nullptr;
  GlFormat f;
  if (!w || !h || !LookupFormat(format, &f) || !f.depth) return kErr_InvalidCall;
  auto* s = new GlSurface(
      this, SurfaceDesc{format, kRType_Surface, kUsage_DepthStencil, kPool_Default, ms, w, h});
  gl.glGenRenderbuffers(1, &s->m_renderbuffer);
  gl.glBindRenderbuffer(GL_RENDERBUFFER, s->m_renderbuffer);
  gl.glRenderbufferStorage(GL_RENDERBUFFER, f.internal, GLsizei(w), GLsizei(h));
  *out = s;
  return kOk;
}

Result GlDevice::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t, Pool,
                                    VertexBuffer** out) {
  *out = nullptr;
  if (!length) return kErr_InvalidCall;
  auto* b = new GlVertexBuffer(this, length, usage);
  gl.glGenBuffers(1, &b->m_name);
  gl.glBindBuffer(GL_ARRAY_BUFFER, b->m_name);
  // Makes a store of the right size without contents. The shadow copy starts as zeros, and GL gets
  // its first bytes at an unlock.
  gl.glBufferData(GL_ARRAY_BUFFER, length, nullptr,
                  usage & kUsage_Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  *out = b;
  return kOk;
}

Result GlDevice::CreateIndexBuffer(uint32_t length, uint32_t usage, Format format, Pool,
                                   IndexBuffer** out) {
  *out = nullptr;
  if (!length || (format != kFmt_Index16 && format != kFmt_Index32)) return kErr_InvalidCall;
  auto* b = new GlIndexBuffer(this, length, format);
  gl.glGenBuffers(1, &b->m_name);
  // Binding to the element target would replace the index buffer set for drawing, since that
  // binding is kept in the vertex array.
  gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->m_name);
  gl.glBufferData(GL_COPY_WRITE_BUFFER, length, nullptr,
                  usage & kUsage_Dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
  *out = b;
  return kOk;
}

Result GlDevice::MakeShader(uint32_t stage, const void* payload, size_t size, Shader** out) {
  *out = nullptr;
  const char* const stageName = stage == kStage_Vertex ? "vertex" : "pixel";
  ShaderSource source;
  const char* reason = nullptr;
  if (!ReadShaderPayload(payload, size, stage, &source, &reason)) {
    ReportError("Bad %s shader payload: %s", stageName, reason);
    return kErr_InvalidCall;
  }
  char version[48];
  snprintf(version, sizeof version, "#version %u core\n", source.version);
  const char* parts[5] = {version, stage == kStage_Vertex ? kVertexPrelude : kPixelPrelude,
                          "#line 1\n", source.text, stage == kStage_Vertex ? "\n" : kPixelEpilogue};
  const GLuint name =
      gl.glCreateShader(stage == kStage_Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  // The null in place of lengths tells GL that each of the five pieces ends in a zero byte, so
  // source.text has to end in one as well.
  gl.glShaderSource(name, 5, parts, nullptr);
  gl.glCompileShader(name);
  GLint ok = 0;
  gl.glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
  // The driver's log is cut to fit the buffer, with its closing zero. On this path *out stays
  // null.
  if (!ok) {
    char log[1024] = "";
    gl.glGetShaderInfoLog(name, sizeof log, nullptr, log);
    ReportError("The %s shader does not compile: %s", stageName, log);
    gl.glDeleteShader(name);
    return kErr_InvalidCall;
  }
  *out =
      new GlShader(this, stage == kStage_Vertex ? kRType_VertexShader : kRType_PixelShader, name);
  return kOk;
}

// Deletes the programs this shader is part of. GL keeps a program that is in use until another is
// chosen, and setting m_program to 0 makes the next draw choose one. Clearing m_programKnown makes
// PrepareDraw look the pair up again. A pair that failed to link is stored as 0, and deleting
// program 0 does nothing.
void GlDevice::ForgetShader(GlShader* shader) {
  for (auto it = m_programs.begin(); it != m_programs.end();) {
    if (it->first.first == shader || it->first.second == shader) {
      if (it->second == m_program) m_program = 0;
      if (it->second == m_pairProgram) m_programKnown = false;
      gl.glDeleteProgram(it->second);
      it = m_programs.erase(it);
    } else {
      ++it;
    }
  }
}

GLuint GlDevice::ProgramFor(GlShader* vs, GlShader* ps) {
  // The pair is linked the first time a draw needs it, so that draw bears the cost, and later ones
  // find it in the map.
  auto key = std::make_pair(vs, ps);
  auto it = m_programs.find(key);
  if (it != m_programs.end()) return it->second;
  GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vs->m_name);
  gl.glAttachShader(program, ps->m_name);
  gl.glLinkProgram(program);
  GLint ok = 0;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = "";
    gl.glGetProgramInfoLog(program, sizeof log, nullptr, log);
    ReportError("The shader pair does not link: %s", log);
    gl.glDeleteProgram(program);
    program = 0;  // remembered, so the pair fails once
  } else {
    const char* blocks[3] = {"VertexConstants", "PixelConstants", "DeviceState"};
    for (GLuint k = 0; k < 3; ++k) {
      // The position in the list becomes the binding point and must match the bindings made in
      // Init. A program without one of the blocks gets no index for it, which is not an error.
      const GLuint index = gl.glGetUniformBlockIndex(program, blocks[k]);
      if (index != GL_INVALID_INDEX) gl.glUniformBlockBinding(program, index, k);
    }
    // glUniform1i works on the program in use, so this one is made current for a moment and
    // m_program is put back after the loop. By name, sampler s3 reads unit 3; names the program
    // does not have are skipped. Once is enough, as uniform values stay with the program.
    gl.glUseProgram(program);
    for (int unit = 0; unit < int(kUnits); ++unit) {
      char sampler[16];
      snprintf(sampler, sizeof sampler, "s%d", unit);
      const GLint location = gl.glGetUniformLocation(program, sampler);
      if (location >= 0) gl.glUniform1i(location, unit);
    }
    gl.glUseProgram(m_program);
  }
  m_programs.emplace(key, program);
  return program;
}

// Target 0 can be replaced but not removed. Replacing it also resets the viewport to cover the new
// surface, so a caller that wants another viewport has to set it afterwards.
Result GlDevice::SetRenderTarget(uint32_t index, Surface* s) {
  if (index >= 4 || (index == 0 && !s)) return kErr_InvalidCall;
  auto* surface = static_cast<GlSurface*>(s);
  if (surface && !(surface->Desc().usage & kUsage_RenderTarget)) return kErr_InvalidCall;
  Hold(&m_targets[index], surface);
  if (index == 0) {
    m_viewport = Viewport{0, 0, s->Desc().width, s->Desc().height, 0.f, 1.f};
    m_dirty |= kDirty_Viewport;
  }
  m_dirty |= kDirty_Targets;
  return kOk;
}

Result GlDevice::StretchRect(Surface* source, Surface* destination, uint32_t filter) {
  auto* from = static_cast<GlSurface*>(source);
  auto* to = static_cast<GlSurface*>(destination);
  // Only colour images held in textures can be attached for the copy.
  if (!from || !to || !from->m_texture || !to->m_texture) return kErr_InvalidCall;
  GlFormat f;
  if (!LookupFormat(to->Desc().format, &f) || f.compressed || f.depth) return kErr_InvalidCall;
  if (!LookupFormat(from->Desc().format, &f) || f.compressed || f.depth) return kErr_InvalidCall;
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, from->m_target,
                            from->m_texture, GLint(from->m_level));
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, to->m_target, to->m_texture,
                            GLint(to->m_level));
  // Draw buffers belong to the framebuffer object, so this choice affects m_drawFbo and not the
  // list that ApplyTargets gives m_fbo.
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  gl.glDrawBuffers(1, &drawBuffer);
  // The copy is raw: no scissor, no sRGB encoding on the way.
  gl.glDisable(GL_SCISSOR_TEST);
  gl.glDisable(GL_FRAMEBUFFER_SRGB);
  const GLint sw = GLint(from->Desc().width), sh = GLint(from->Desc().height);
  const GLint dw = GLint(to->Desc().width), dh = GLint(to->Desc().height);
  // At equal sizes nearest gives an exact copy, so linear filtering is kept for copies that scale.
  const bool linear = filter == kFilter_Linear && (sw != dw || sh != dh);
  gl.glBlitFramebuffer(0, 0, sw, sh, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT,
                       linear ? GL_LINEAR : GL_NEAREST);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  m_dirty |= kDirty_Srgb | kDirty_Scissor;
  return kOk;
}

// Changes the cache and the dirty bits; GL hears of it at the next draw. Sending a value again
// costs next to nothing, because it is dropped before a bit is set. A state with no case below is
// still remembered for GetRenderState.
Result GlDevice::SetRenderState(RenderState state, uint32_t value) {
  if (state >= kRS_Count) return kErr_InvalidCall;
  if (m_rs[state] == value) return kOk;
  m_rs[state] = value;
  switch (state) {
    case kRS_ZEnable:
    case kRS_ZWriteEnable:
    case kRS_ZFunc:
      m_dirty |= kDirty_Depth;
      break;
    case kRS_StencilEnable:
    case kRS_StencilFail:
    case kRS_StencilZFail:
    case kRS_StencilPass:
    case kRS_StencilFunc:
    case kRS_StencilRef:
    case kRS_StencilMask:
    case kRS_StencilWriteMask:
    case kRS_TwoSidedStencilMode:
    case kRS_CcwStencilFail:
    case kRS_CcwStencilZFail:
    case kRS_CcwStencilPass:
    case kRS_CcwStencilFunc:
      m_dirty |= kDirty_Stencil;
      break;
    case kRS_SrcBlend:
    case kRS_DestBlend:
    case kRS_AlphaBlendEnable:
    case kRS_BlendOp:
    case kRS_BlendFactor:
    case kRS_SeparateAlphaBlendEnable:
    case kRS_SrcBlendAlpha:
    case kRS_DestBlendAlpha:
    case kRS_BlendOpAlpha:
      m_dirty |= kDirty_Blend;
      break;
    case kRS_FillMode:
    case kRS_CullMode:
    case kRS_DepthBias:
    case kRS_SlopeScaleDepthBias:
    case kRS_ScissorTestEnable:
      // The scissor switch sits in this group, so a change to any of its states marks both bits.
      m_dirty |= kDirty_Raster | kDirty_Scissor;
      break;
    case kRS_ColorWriteEnable:
    case kRS_ColorWriteEnable1:
    case kRS_ColorWriteEnable2:
    case kRS_ColorWriteEnable3:
      m_dirty |= kDirty_ColorMask;
      break;
    case kRS_SrgbWriteEnable:
      m_dirty |= kDirty_Srgb;
      break;
    case kRS_AlphaTestEnable:
    case kRS_AlphaFunc:
    case kRS_AlphaRef:
      m_dirty |= kDirty_AlphaTest;
      break;
    default:
      break;
  }
  return kOk;
}

Result GlDevice::SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value) {
  const uint32_t unit = SamplerSlot(sampler);
  if (unit == ~0u || state >= kSamp_Count) return kErr_InvalidCall;
  uint32_t* s = m_sampler[unit];
  if (s[state] == value) return kOk;
  s[state] = value;
  const GLuint name = m_samplers[unit];
  switch (state) {
    case kSamp_AddressU:
      gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_S, GLint(AddressMode(value)));
      break;
    case kSamp_AddressV:
      gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_T, GLint(AddressMode(value)));
      break;
    case kSamp_AddressW:
      gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GLint(AddressMode(value)));
      break;
    case kSamp_BorderColor: {
      const float c[4] = {float((value >> 16) & 0xFF) / 255.f, float((value >> 8) & 0xFF) / 255.f,
                          float(value & 0xFF) / 255.f, float(value >> 24) / 255.f};
      gl.glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, c);
      break;
    }
    case kSamp_MagFilter:
      // Filters above linear count as linear here; the degree of anisotropy is set on its own
      // through kSamp_MaxAnisotropy.
      gl.glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER,
                             value >= kFilter_Linear ? GL_LINEAR : GL_NEAREST);
      break;
    case kSamp_MinFilter:
    case kSamp_MipFilter: {
      // GL has one setting for both filters, so a change to either works it out again from the two
      // cached values. Linear minification with a point mip filter gives GL_LINEAR_MIPMAP_NEAREST;
      // without a mip filter just the base level is read.
      const bool linear = s[kSamp_MinFilter] >= kFilter_Linear;
      GLint min = linear ? GL_LINEAR : GL_NEAREST;
      if (s[kSamp_MipFilter] == kFilter_Point)
        min = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      else if (s[kSamp_MipFilter] >= kFilter_Linear)
        min = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      gl.glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, min);
      break;
    }
    case kSamp_MipMapLodBias: {
      float bias;
      // The value carries the bits of a float, so they are copied, not converted: 0x3F800000 is a
      // bias of 1.0.
      memcpy(&bias, &value, 4);
      gl.glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, bias);
      break;
    }
    case kSamp_MaxMipLevel:
      // Sets the most detailed level the sampler may use, which for GL is the smallest LOD: a
      // value of 2 keeps levels 0 and 1 out of use.
      gl.glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, float(value));
      break;
    case kSamp_MaxAnisotropy:
      // GL refuses an anisotropy below 1, so 0 is sent as 1.
      gl.glSamplerParameterf(name, kMaxAnisotropy, float(value ? value : 1));
      break;
    case kSamp_SrgbTexture:
      gl.glSamplerParameteri(name, kTextureSrgbDecode, value ? kDecode : kSkipDecode);
      break;
    default:
      break;
  }
  return kOk;
}

Result GlDevice::SetTexture(uint32_t sampler, Texture* texture) {
  const uint32_t unit = SamplerSlot(sampler);
  if (unit == ~0u) return kErr_InvalidCall;
  auto* t = static_cast<GlTexture*>(texture);
  if (m_textures[unit] == t) return kOk;
  Hold(&m_textures[unit], t);
  gl.glActiveTexture(GL_TEXTURE0 + unit);
  const GLenum target = t ? t->Target() : 0;
  // A change from a cube map to a 2D texture would leave the cube map bound on its own target of
  // this unit, so the old target is cleared first. A null texture has target 0 and clears whatever
  // was bound.
  if (m_boundTarget[unit] && m_boundTarget[unit] != target)
    gl.glBindTexture(m_boundTarget[unit], 0);
  if (t) gl.glBindTexture(target, t->m_name);
  m_boundTarget[unit] = target;
  return kOk;
}

// Does nothing unless the targets changed. It takes its own bit out of m_dirty, so ApplyStates is
// left with the others.
void GlDevice::ApplyTargets() {
  if (!(m_dirty & kDirty_Targets)) return;
  m_dirty &= ~kDirty_Targets;
  gl.glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
  GLenum buffers[4];
  // An empty slot is detached, and its draw buffer is set to none, so that shader output for it is
  // thrown away.
  for (uint32_t i = 0; i < 4; ++i) {
    GlSurface* s = m_targets[i];
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i,
                              s ? s->m_target : GL_TEXTURE_2D, s ? s->m_texture : 0,
                              s ? GLint(s->m_level) : 0);
    buffers[i] = s ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
  }
  gl.glDrawBuffers(4, buffers);
  gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                               m_depth ? m_depth->m_renderbuffer : 0);
}

Result GlDevice::CheckRenderTargets(const char** status) {
  // The status belongs to what is attached in GL, so pending targets have to be attached before it
  // is asked for.
  ApplyTargets();
  const GLenum code = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  const char* name = "unknown status";
  switch (code) {
    case GL_FRAMEBUFFER_COMPLETE:
      name = "complete";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      name = "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      name = "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
      name = "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
      break;
    case GL_FRAMEBUFFER_UNSUPPORTED:
      name = "GL_FRAMEBUFFER_UNSUPPORTED";
      break;
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
      name = "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
      break;
    default:
      break;
  }
  if (status) *status = name;
  return code == GL_FRAMEBUFFER_COMPLETE ? kOk : kErr_InvalidCall;
}

void GlDevice::ApplyStates() {
  ApplyTargets();
  // The targets bit is already gone by now. The copy lets the flags be cleared up front, while
  // each group below tests what was set.
  const uint32_t dirty = m_dirty;
  if (!dirty) return;
  m_dirty = 0;
  const uint32_t* rs = m_rs;
  if (dirty & kDirty_Viewport) {
    // Viewport and scissor go to GL without a y flip, because image rows count from the top here.
    // A scissor from (10, 20) to (110, 70) becomes 100 by 50 at (10, 20).
    gl.glViewport(GLint(m_viewport.x), GLint(m_viewport.y), GLsizei(m_viewport.width),
                  GLsizei(m_viewport.height));
    gl.glDepthRange(m_viewport.minZ, m_viewport.maxZ);
  }
  if (dirty & kDirty_Scissor) {
    if (rs[kRS_ScissorTestEnable]) {
      gl.glEnable(GL_SCISSOR_TEST);
      gl.glScissor(m_scissor.left, m_scissor.top, m_scissor.right - m_scissor.left,
                   m_scissor.bottom - m_scissor.top);
    } else {
      gl.glDisable(GL_SCISSOR_TEST);
    }
  }
  if (dirty & kDirty_Depth) {
    rs[kRS_ZEnable] ? gl.glEnable(GL_DEPTH_TEST) : gl.glDisable(GL_DEPTH_TEST);
    gl.glDepthMask(rs[kRS_ZWriteEnable] ? GL_TRUE : GL_FALSE);
    gl.glDepthFunc(CompareFunc(rs[kRS_ZFunc]));
  }
  if (dirty & kDirty_Stencil) {
    rs[kRS_StencilEnable] ? gl.glEnable(GL_STENCIL_TEST) : gl.glDisable(GL_STENCIL_TEST);
    // Front faces are the clockwise ones; the counter-clockwise set applies to back
    // faces only in two-sided mode.
    const bool twoSided = rs[kRS_TwoSidedStencilMode] != 0;
    // The stencil store has eight bits, so the reference is cut to its low eight. The reference
    // and the masks serve both faces.
    const GLint ref = GLint(rs[kRS_StencilRef] & 0xFF);
    gl.glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[kRS_StencilFunc]), ref, rs[kRS_StencilMask]);
    gl.glStencilOpSeparate(GL_FRONT, StencilOp(rs[kRS_StencilFail]),
                           StencilOp(rs[kRS_StencilZFail]), StencilOp(rs[kRS_StencilPass]));
    gl.glStencilFuncSeparate(GL_BACK,
                             CompareFunc(rs[twoSided ? kRS_CcwStencilFunc : kRS_StencilFunc]), ref,
                             rs[kRS_StencilMask]);
    gl.glStencilOpSeparate(GL_BACK, StencilOp(rs[twoSided ? kRS_CcwStencilFail : kRS_StencilFail]),
                           StencilOp(rs[twoSided ? kRS_CcwStencilZFail : kRS_StencilZFail]),
                           StencilOp(rs[twoSided ? kRS_CcwStencilPass : kRS_StencilPass]));
    gl.glStencilMask(rs[kRS_StencilWriteMask]);
  }
  if (dirty & kDirty_Blend) {
    rs[kRS_AlphaBlendEnable] ? gl.glEnable(GL_BLEND) : gl.glDisable(GL_BLEND);
    GLenum src = BlendFactor(rs[kRS_SrcBlend]), dst = BlendFactor(rs[kRS_DestBlend]);
    // The "both" factors set source and destination at once.
    if (rs[kRS_SrcBlend] == kBlend_BothSrcAlpha) src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
    if (rs[kRS_SrcBlend] == kBlend_BothInvSrcAlpha)
      src = GL_ONE_MINUS_SRC_ALPHA, dst = GL_SRC_ALPHA;
    GLenum srcA = src, dstA = dst, opA = BlendEquation(rs[kRS_BlendOp]);
    if (rs[kRS_SeparateAlphaBlendEnable]) {
      srcA = BlendFactor(rs[kRS_SrcBlendAlpha]);
      dstA = BlendFactor(rs[kRS_DestBlendAlpha]);
      opA = BlendEquation(rs[kRS_BlendOpAlpha]);
    }
    gl.glBlendFuncSeparate(src, dst, srcA, dstA);
    gl.glBlendEquationSeparate(BlendEquation(rs[kRS_BlendOp]), opA);
    const uint32_t f = rs[kRS_BlendFactor];
    gl.glBlendColor(float((f >> 16) & 0xFF) / 255.f, float((f >> 8) & 0xFF) / 255.f,
                    float(f & 0xFF) / 255.f, float(f >> 24) / 255.f);
  }
  if (dirty & kDirty_Raster) {
    const uint32_t cull = rs[kRS_CullMode];
    // Clockwise triangles are the front faces, so culling the clockwise ones means GL_FRONT and
    // culling the others means GL_BACK.
    if (cull == kCull_CW || cull == kCull_CCW) {
      gl.glEnable(GL_CULL_FACE);
      gl.glCullFace(cull == kCull_CW ? GL_FRONT : GL_BACK);
    } else {
      gl.glDisable(GL_CULL_FACE);
    }
    const uint32_t fill = rs[kRS_FillMode];
    gl.glPolygonMode(GL_FRONT_AND_BACK, fill == kFill_Point       ? GL_POINT
                                        : fill == kFill_Wireframe ? GL_LINE
                                                                  : GL_FILL);
    // Render states are 32-bit integers, and these two hold the bits of floats, so they are
    // copied, not converted.
    float slope, bias;
    memcpy(&slope, &rs[kRS_SlopeScaleDepthBias], 4);
    memcpy(&bias, &rs[kRS_DepthBias], 4);
    if (slope != 0.f || bias != 0.f) {
      gl.glEnable(GL_POLYGON_OFFSET_FILL);
      // GL counts the constant offset in smallest depth steps, while the state gives it as a part
      // of the depth range. A 24-bit buffer has 2^24 - 1 = 16777215 steps, so a bias of 0.0001
      // becomes about 1678.
      gl.glPolygonOffset(slope, bias * 16777215.f);
    } else {
      gl.glDisable(GL_POLYGON_OFFSET_FILL);
    }
  }
  if (dirty & kDirty_ColorMask) {
    const RenderState masks[4] = {kRS_ColorWriteEnable, kRS_ColorWriteEnable1,
                                  kRS_ColorWriteEnable2, kRS_ColorWriteEnable3};
    for (GLuint i = 0; i < 4; ++i) {
      const uint32_t m = rs[masks[i]];
      // From the lowest bit up: red, green, blue, alpha. A mask of 7 writes colour and leaves the
      // stored alpha alone.
      gl.glColorMaski(i, m & 1 ? GL_TRUE : GL_FALSE, m & 2 ? GL_TRUE : GL_FALSE,
                      m & 4 ? GL_TRUE : GL_FALSE, m & 8 ? GL_TRUE : GL_FALSE);
    }
  }
  if (dirty & kDirty_Srgb)
    rs[kRS_SrgbWriteEnable] ? gl.glEnable(GL_FRAMEBUFFER_SRGB) : gl.glDisable(GL_FRAMEBUFFER_SRGB);
  if (dirty & kDirty_AlphaTest) {
    // Core GL has no alpha test, so the pixel epilogue does it with these values. It first rounds
    // alpha to 0..255: 0.5 becomes floor(127.5 + 0.5) = 128, which passes greater-or-equal (7)
    // against a reference of 128 and fails greater (5). The function number goes over unchanged,
    // so the kCmp_ values and the case labels in the shader have to agree.
    const GLint state[4] = {rs[kRS_AlphaTestEnable] ? 1 : 0, GLint(rs[kRS_AlphaFunc]),
                            GLint(rs[kRS_AlphaRef] & 0xFF), 0};
    gl.glBindBuffer(GL_UNIFORM_BUFFER, m_stateBuffer);
    gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof state, state);
  }
}

void GlDevice::ApplyLayout() {
  // Tells the vertex array how each attribute is laid out and which stream it is read from. The
  // buffers are bound separately by SetStreamSource, so changing a buffer does not need a pass
  // through here.
  if (!m_layoutDirty) return;
  m_layoutDirty = false;
  uint32_t enabled = 0;
  if (m_declaration) {
    const VertexElement* e = m_declaration->Elements();
    for (uint32_t k = 0; k < m_declaration->ElementCount(); ++k) {
      const int location = AttributeLocation(e[k].usage, e[k].usageIndex);
      GLint size;
      GLenum type;
      GLboolean normalized;
      // An element the prelude has no input for, or whose type has no mapping, is left out without
      // an error.
      if (location < 0 || !GlAttributeFormat(e[k].type, &size, &type, &normalized)) continue;
      gl.glVertexAttribFormat(GLuint(location), size, type, normalized, e[k].offset);
      gl.glVertexAttribBinding(GLuint(location), e[k].stream);
      enabled |= 1u << location;
    }
  }
  // Sends just the difference from the last layout: with locations 0 and 3 enabled before and 0
  // and 6 now, 3 is turned off and 6 on. A shader input whose location is off reads GL's constant
  // current value.
  for (GLuint location = 0; location < 16; ++location) {
    const uint32_t bit = 1u << location;
    if ((enabled & bit) && !(m_enabledAttributes & bit)) gl.glEnableVertexAttribArray(location);
    if (!(enabled & bit) && (m_enabledAttributes & bit)) gl.glDisableVertexAttribArray(location);
  }
  m_enabledAttributes = enabled;
}

void GlDevice::Upload(ConstantBlock& block, GLuint) {
  // A range of 3 to 11 sends 8 rows, which is 128 bytes from offset 48. Afterwards the range is
  // put back to empty.
  if (block.dirtyBegin >= block.dirtyEnd) return;
  gl.glBindBuffer(GL_UNIFORM_BUFFER, block.buffer);
  gl.glBufferSubData(GL_UNIFORM_BUFFER, GLintptr(block.dirtyBegin) * 16,
                     GLsizeiptr(block.dirtyEnd - block.dirtyBegin) * 16,
                     block.bytes.data() + size_t(block.dirtyBegin) * 16);
  block.dirtyBegin = ~0u;
  block.dirtyEnd = 0;
}

bool GlDevice::PrepareDraw() {
  // The program is settled first: without one the draw is dropped before anything is sent, so
  // pending changes wait for the next draw that goes through. A missing shader counts like a
  // failed link.
  if (!m_programKnown) {
    m_pairProgram = m_vs && m_ps ? ProgramFor(m_vs, m_ps) : 0;
    m_programKnown = true;
  }
  const GLuint program = m_pairProgram;
  if (!program) {
    // The draw calls return kOk for a dropped draw, so this count is how a caller can tell.
    ++m_skippedDraws;
    return false;
  }
  if (program != m_program) {
    gl.glUseProgram(program);
    m_program = program;
  }
  ApplyStates();
  ApplyLayout();
  Upload(m_vsConst, 0);
  Upload(m_psConst, 1);
  return true;
}

// Turns a primitive count into a vertex count, or an index count for indexed draws: 10 triangles
// need 30 as a list and 12 as a strip or fan. An unknown type gives 0, which the draw calls
// refuse.
GLenum PrimitiveMode(PrimitiveType type, uint32_t count, GLsizei* vertices) {
  switch (type) {
    case kPrim_PointList:
      *vertices = GLsizei(count);
      return GL_POINTS;
    case kPrim_LineList:
      *vertices = GLsizei(count * 2);
      return GL_LINES;
    case kPrim_LineStrip:
      *vertices = GLsizei(count + 1);
      return GL_LINE_STRIP;
    case kPrim_TriangleList:
      *vertices = GLsizei(count * 3);
      return GL_TRIANGLES;
    case kPrim_TriangleStrip:
      *vertices = GLsizei(count + 2);
      return GL_TRIANGLE_STRIP;
    case kPrim_TriangleFan:
      *vertices = GLsizei(count + 2);
      return GL_TRIANGLE_FAN;
    default:
      *vertices = 0;
      return GL_POINTS;
  }
}

Result GlDevice::DrawPrimitive(PrimitiveType type, uint32_t start, uint32_t count) {
  GLsizei vertices;
  const GLenum mode = PrimitiveMode(type, count, &vertices);
  if (!vertices) return kErr_InvalidCall;
  if (!PrepareDraw()) return kOk;
  // An instance count of 1 draws the same as a plain glDrawArrays.
  gl.glDrawArraysInstanced(mode, GLint(start), vertices, 1);
  return kOk;
}

Result GlDevice::DrawIndexedPrimitive(PrimitiveType type, int32_t base, uint32_t, uint32_t,
                                      uint32_t startIndex, uint32_t count) {
  GLsizei indices;
  const GLenum mode = PrimitiveMode(type, count, &indices);
  if (!indices || !m_indices) return kErr_InvalidCall;
  if (!PrepareDraw()) return kOk;
  const bool wide = m_indices->GetFormat() == kFmt_Index32;
  // Stream 0 set to indexed data with a count draws that many instances.
  const uint32_t f0 = m_streams[0].frequency;
  // Bit 30 marks the instanced stream and the bits below it hold the count: 0x40000064 draws 100
  // instances. Without the bit, or with a count of 0, one instance is drawn.
  const GLsizei instances =
      (f0 & 0x40000000u) && (f0 & 0x3FFFFFFFu) ? GLsizei(f0 & 0x3FFFFFFFu) : 1;
  // The pointer argument is a byte offset into the bound index buffer: start index 100 is byte 200
  // with 16-bit indices and byte 400 with 32-bit ones. base is added to each index after it is
  // read.
  gl.glDrawElementsInstancedBaseVertex(
      mode, indices, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
      reinterpret_cast<const void*>(uintptr_t(startIndex) * (wide ? 4 : 2)), instances, base);
  return kOk;
}

Result GlDevice::DrawPrimitiveUP(PrimitiveType type, uint32_t count, const void* data,
                                 uint32_t stride) {
  GLsizei vertices;
  const GLenum mode = PrimitiveMode(type, count, &vertices);
  if (!vertices || !data || !stride) return kErr_InvalidCall;
  // The stream is gone after such a draw, as in the classic API.
  SetStreamSource(0, nullptr, 0, 0);
  // Stream 0 has been dropped by this point, so it is gone even when the draw is skipped.
  if (!PrepareDraw()) return kOk;
  // The vertices are copied into a new store on each call, so the caller may reuse its memory on
  // return, and the driver need not wait for earlier draws that still read the old store.
  gl.glBindBuffer(GL_ARRAY_BUFFER, m_upBuffer);
  gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices) * stride, data, GL_STREAM_DRAW);
  gl.glBindVertexBuffer(0, m_upBuffer, 0, GLsizei(stride));
  gl.glDrawArraysInstanced(mode, 0, vertices, 1);
  // The cache holds stream 0 as empty, so the private buffer is taken off again to keep GL in step
  // with it.
  gl.glBindVertexBuffer(0, 0, 0, 0);
  return kOk;
}

// Attaches the image to m_readFbo and reads it in its own format with rows packed. Row 0 already
// is the top row, so nothing is flipped. Compressed and depth formats are refused, and the read
// waits for the GPU to finish drawing to the image.
bool GlDevice::ReadSurface(GlSurface* s, std::vector<unsigned char>* out) {
  GlFormat f;
  if (!LookupFormat(s->Desc().format, &f) || f.compressed || f.depth) return false;
  const uint32_t w = s->Desc().width, h = s->Desc().height;
  out->assign(size_t(ImageSize(f, w, h)), 0);
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, s->m_target, s->m_texture,
                            GLint(s->m_level));
  gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glDisable(GL_FRAMEBUFFER_SRGB);
  gl.glReadPixels(0, 0, GLsizei(w), GLsizei(h), f.format, f.type, out->data());
  // Only the read binding was moved, so the draw side kept its framebuffer all along and the
  // targets need no dirty bit.
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, m_fbo);
  m_dirty |= kDirty_Srgb;
  return true;
}

}  // namespace

// The caller gets the system to release when done. A device that was created holds a reference of
// its own, so the system lives at least as long as that device.
System* CreateGlSystem() { return new GlSystem(); }

}  // namespace pgpu
