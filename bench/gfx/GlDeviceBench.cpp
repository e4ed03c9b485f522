// Draw submission: 10,000 draws of a small indexed triangle into 64 x 64, four
// constant rows changed before each, through the OpenGL device against the same work
// in bare GL (one program, one vertex array, one uniform buffer). And the graphics
// manager's creation and destruction, headless, against a bare context with a
// framebuffer, one clear and the teardown.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <string>

#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "platform/Window.h"
#include "platform/gpu/GlApi.h"
#include "platform/gpu/ShaderPayload.h"

namespace {

// Compares the device layer and the graphics manager with the GL calls that do similar work. In
// the draw pair only the draw loop is timed, and each iteration ends by reading the target back,
// so finishing the drawing is included. In the creation pair the setup and teardown are themselves
// the timed work, and only the window is kept between iterations. The draw pair shares its
// triangle and its pattern of constants, so a change to one loop belongs in the other as well.
constexpr int kDraws = 10000;
constexpr uint32_t kSize = 64;

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Three packed floats, 12 bytes. Its size is the vertex stride on both sides.
struct Vertex {
  float x, y, z;
};
const Vertex kTriangle[3] = {{-0.5f, -0.5f, 0.5f}, {0.f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}};
const uint16_t kIndices[3] = {0, 1, 2};

// aPosition and the vs block are not declared here, so they have to be supplied around this body;
// the peer's shader spells out its own. Rows 0 and 3 are read, the first and last of the four
// uploaded.
const char kVertexBody[] =
    "void main() { gl_Position = vec4(aPosition.xyz, 1.0) + vs.c[0] * 0.001 + vs.c[3] * 0.001; }\n";
const char kPixelBody[] = "void main() { oC0 = ps.c[0] + ps.c[1]; }\n";

void GlDraws_Ours(benchmark::State& state) {
  platform::window::Window* window = platform::window::CreateWindow("bench", kSize, kSize, &Proc);
  pgpu::System* system = pgpu::CreateSystem();
  pgpu::PresentParameters pp{};
  pp.backBufferWidth = pp.backBufferHeight = kSize;
  pp.backBufferFormat = pgpu::kFmt_X8R8G8B8;
  pp.deviceWindow = window;
  pp.windowed = 1;
  pgpu::Device* device = nullptr;
  // The window is tested first, so CreateDevice is not called with a null one.
  if (!window ||
      pgpu::Failed(system->CreateDevice(0, pgpu::kDevType_Hal, window, 0, &pp, &device))) {
    state.SkipWithError("no device");
    return;
  }
  const std::string vs = pgpu::MakeShaderPayload(pgpu::kStage_Vertex, 330, kVertexBody);
  const std::string ps = pgpu::MakeShaderPayload(pgpu::kStage_Pixel, 330, kPixelBody);
  pgpu::Shader *vertexShader = nullptr, *pixelShader = nullptr;
  device->CreateVertexShader(vs.data(), vs.size(), &vertexShader);
  device->CreatePixelShader(ps.data(), ps.size(), &pixelShader);
  // The list has no count and is closed by kDeclEnd.
  const pgpu::VertexElement elements[] = {
      {0, 0, pgpu::kDeclType_Float3, 0, pgpu::kDeclUsage_Position, 0}, pgpu::kDeclEnd};
  pgpu::VertexDeclaration* decl = nullptr;
  device->CreateVertexDeclaration(elements, &decl);
  pgpu::VertexBuffer* vb = nullptr;
  pgpu::IndexBuffer* ib = nullptr;
  device->CreateVertexBuffer(sizeof kTriangle, 0, 0, pgpu::kPool_Managed, &vb);
  device->CreateIndexBuffer(sizeof kIndices, 0, pgpu::kFmt_Index16, pgpu::kPool_Managed, &ib);
  void* p = nullptr;
  vb->Lock(0, 0, &p, 0);
  memcpy(p, kTriangle, sizeof kTriangle);
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  memcpy(p, kIndices, sizeof kIndices);
  ib->Unlock();
  device->SetVertexShader(vertexShader);
  device->SetPixelShader(pixelShader);
  device->SetVertexDeclaration(decl);
  device->SetStreamSource(0, vb, 0, sizeof(Vertex));
  device->SetIndices(ib);
  // The triangle has to be drawn whichever way its corners wind. The peer needs no such call,
  // because culling is off in a new GL context.
  device->SetRenderState(pgpu::kRS_CullMode, pgpu::kCull_None);
  float rows[4][4] = {};
  pgpu::Surface* back = nullptr;
  // Fetched once for the lock that ends each iteration, and released after the loop.
  device->GetRenderTarget(0, &back);
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      // The mask wraps i at 256, so the value steps through 0, 1/255 and so on up to 1.
      // Neighbouring draws always differ, and no upload just repeats the one before.
      rows[0][0] = float(i & 255) / 255.f;
      rows[1][1] = rows[0][0];
      // The counts are in rows of four floats. The array is contiguous, so a pointer to row 0
      // reaches all of them.
      device->SetVertexShaderConstantF(0, rows[0], 4);
      device->SetPixelShaderConstantF(0, rows[0], 2);
      device->DrawIndexedPrimitive(pgpu::kPrim_TriangleList, 0, 0, 3, 0, 1);
    }
    pgpu::LockedRect locked;  // waits for the frame, as the peer's finish does
    back->LockRect(&locked, pgpu::kLock_ReadOnly);
    back->UnlockRect();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  back->Release();
  // The bindings are cleared before the objects are released, so the device is not left set to
  // them.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  // The objects share the Resource base, which is all that Release needs.
  for (pgpu::Resource* r :
       std::initializer_list<pgpu::Resource*>{vb, ib, decl, vertexShader, pixelShader})
    r->Release();
  // The device goes before the system that made it, and both before the window.
  device->Release();
  system->Release();
  platform::window::DestroyWindow(window);
}

GLuint Compile(const pgpu::GlApi& gl, GLenum type, const char* text) {
  const GLuint s = gl.glCreateShader(type);
  // With no lengths given, GL reads the text up to its terminating zero.
  gl.glShaderSource(s, 1, &text, nullptr);
  gl.glCompileShader(s);
  return s;
}

struct BareContext {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  pgpu::GlApi gl{};
  bool Open() {
    platform::window::Startup();
    // SDL applies these attributes when it creates the window and the context, so they have to be
    // set before both. Version 3.3 fits the "#version 330 core" shaders.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window = SDL_CreateWindow("peer", 0, 0, kSize, kSize, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    // Creating a context also makes it current, which loading the GL functions depends on. Without
    // a window no context is tried, and Open returns false.
    context = window ? SDL_GL_CreateContext(window) : nullptr;
    const char* missing = nullptr;
    return context && pgpu::LoadGlApi(&gl, &missing);
  }
  void Close() {
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
  }
};

void GlDraws_Peer(benchmark::State& state) {
  BareContext bare;
  if (!bare.Open()) {
    state.SkipWithError("no context");
    return;
  }
  const pgpu::GlApi& gl = bare.gl;
  GLuint texture, fbo, vao, vbo, ibo, ubo[2];
  gl.glGenTextures(1, &texture);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  // Null data reserves the storage without filling it.
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                  nullptr);
  gl.glGenFramebuffers(1, &fbo);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  gl.glViewport(0, 0, kSize, kSize);
  gl.glGenVertexArrays(1, &vao);
  // The core profile draws only with a vertex array bound. It also records the attribute setup and
  // the index buffer binding made below, so it has to be bound before them.
  gl.glBindVertexArray(vao);
  gl.glGenBuffers(1, &vbo);
  gl.glBindBuffer(GL_ARRAY_BUFFER, vbo);
  gl.glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
  gl.glEnableVertexAttribArray(0);
  // Attribute 0 takes three floats at offset 0 from binding point 0; the buffer and its stride are
  // attached to that point separately.
  gl.glVertexAttribFormat(0, 3, GL_FLOAT, GL_FALSE, 0);
  gl.glVertexAttribBinding(0, 0);
  gl.glBindVertexBuffer(0, vbo, 0, sizeof(Vertex));
  gl.glGenBuffers(1, &ibo);
  gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
  const GLuint vs = Compile(
      gl, GL_VERTEX_SHADER,
      "#version 330 core\nlayout(location = 0) in vec4 p;\n"
      "layout(std140) uniform V { vec4 c[256]; } v;\n"
      "void main() { gl_Position = vec4(p.xyz, 1.0) + v.c[0] * 0.001 + v.c[3] * 0.001; }\n");
  const GLuint fs = Compile(gl, GL_FRAGMENT_SHADER,
                            "#version 330 core\nout vec4 o;\n"
                            "layout(std140) uniform P { vec4 c[224]; } q;\n"
                            "void main() { o = q.c[0] + q.c[1]; }\n");
  const GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vs);
  gl.glAttachShader(program, fs);
  gl.glLinkProgram(program);
  // Block indices exist only once the program is linked. V goes to point 0 and P to point 1, the
  // same numbers under which the loop below binds ubo[0] and ubo[1].
  gl.glUniformBlockBinding(program, gl.glGetUniformBlockIndex(program, "V"), 0);
  gl.glUniformBlockBinding(program, gl.glGetUniformBlockIndex(program, "P"), 1);
  gl.glUseProgram(program);
  gl.glGenBuffers(2, ubo);
  for (GLuint k = 0; k < 2; ++k) {
    gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo[k]);
    // 256 rows of 16 bytes make 4,096 bytes. That fills V exactly and is more than the 224 rows,
    // 3,584 bytes, of P.
    gl.glBufferData(GL_UNIFORM_BUFFER, 256 * 16, nullptr, GL_DYNAMIC_DRAW);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, k, ubo[k]);
  }
  float rows[4][4] = {};
  for (auto _ : state) {
    for (int i = 0; i < kDraws; ++i) {
      rows[0][0] = float(i & 255) / 255.f;
      rows[1][1] = rows[0][0];
      // glBufferSubData writes to whichever buffer is bound to the target, so each one is bound
      // again before its upload. Points 0 and 1 keep their buffers meanwhile.
      gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo[0]);
      gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, 4 * 16, rows);
      gl.glBindBuffer(GL_UNIFORM_BUFFER, ubo[1]);
      gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, 2 * 16, rows);
      // The null pointer is byte offset 0 in the bound index buffer, not a missing argument.
      gl.glDrawElementsInstancedBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr, 1, 0);
    }
    uint32_t pixels[kSize * kSize];
    // Reading into client memory returns only when the draws before it are done, which ends the
    // iteration as the device side's lock does.
    gl.glReadPixels(0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    benchmark::DoNotOptimize(pixels);
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  gl.glDeleteProgram(program);
  gl.glDeleteShader(vs);
  gl.glDeleteShader(fs);
  gl.glDeleteBuffers(2, ubo);
  gl.glDeleteBuffers(1, &vbo);
  gl.glDeleteBuffers(1, &ibo);
  gl.glDeleteVertexArrays(1, &vao);
  gl.glDeleteFramebuffers(1, &fbo);
  gl.glDeleteTextures(1, &texture);
  // The context goes last because the deletes above need it current.
  bare.Close();
}

void ManagerCreate_Ours(benchmark::State& state) {
  platform::window::Window* window = platform::window::CreateWindow("bench", 1280, 720, &Proc);
  KQApp::WindowRecord record{window, {0, 0}, nullptr, nullptr, nullptr};
  for (auto _ : state) {
    // Create takes the size by pointer, so each round passes new variables and a changed value
    // cannot carry over.
    int w = 1280, h = 720;
    GraphicsManager* manager =
        GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &record);
    if (!manager) {
      state.SkipWithError("no manager");
      break;
    }
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, 0xFF203040, 1.f, 0);
    // Inside the loop, so the teardown is timed along with the creation.
    delete manager;
  }
  platform::window::DestroyWindow(window);
}

void ManagerCreate_Peer(benchmark::State& state) {
  platform::window::Window* window = platform::window::CreateWindow("bench", 1280, 720, &Proc);
  // The context is made on the SDL window behind the platform window, so both sides start from the
  // same kind of window.
  auto* sdl = static_cast<SDL_Window*>(platform::window::NativeHandle(window));
  for (auto _ : state) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext context = SDL_GL_CreateContext(sdl);
    pgpu::GlApi gl;
    const char* missing = nullptr;
    // The functions are loaded only if there is a context, and loaded again each round because
    // each round has a new one.
    if (!context || !pgpu::LoadGlApi(&gl, &missing)) {
      state.SkipWithError("no context");
      break;
    }
    GLuint texture, fbo;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 1280, 720, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    nullptr);
    gl.glGenFramebuffers(1, &fbo);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // 32, 48 and 64 divided by 256, close to the 0x20, 0x30 and 0x40 of the manager's clear
    // colour.
    gl.glClearColor(0.125f, 0.1875f, 0.25f, 1.f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glDeleteFramebuffers(1, &fbo);
    gl.glDeleteTextures(1, &texture);
    // The context is taken off the thread before it is deleted, so none is current when the next
    // round begins.
    SDL_GL_MakeCurrent(sdl, nullptr);
    SDL_GL_DeleteContext(context);
  }
  platform::window::DestroyWindow(window);
}

}  // namespace

BENCHMARK(GlDraws_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(GlDraws_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerCreate_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerCreate_Peer)->Unit(benchmark::kMillisecond);
