// Debug text: 2,000 characters a frame (40 lines of 50, the first 20 in DebugFont, the
// rest in MonoFont) laid out with Font::DrawText and drawn through the sprite, against
// a hand-written loop laying out the same glyph quads from the same atlas metrics into
// one buffer, drawn with one draw per atlas through the same pass. The pair runs on the
// recording device with its trace off and on the OpenGL device into 64 x 64.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/KQApp.h"
#include "gfx/EffectSource.h"
#include "gfx/FontManager.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/VertexFormat.h"
#include "platform/Window.h"
#include "platform/gpu/RecordingDevice.h"

namespace {

// Draws the same forty lines by two routes and on two devices. TextScene sets up the device, the
// effect, the render context and both fonts, and Ready must be true before either route uses them.
// RunOurs goes through DrawText and the font manager's Flush; RunPeer does the layout from the
// glyph metrics and talks to the device itself. The two must agree on positions, colour and pass,
// or they no longer do the same work.
constexpr int kLines = 40;
constexpr int kColumns = 50;
constexpr uint32_t kFloatsPerVertex = 20;

// The font pass as Image.fxs builds it, reduced to its own stages.
const char kSource[] =
    "sampler g_samSourceA AddressU=3 AddressV=3 MagFilter=1 MinFilter=1 MipFilter=0\n"
    "parameter g_vDestPixelToTexel\n"
    "parameter g_samSourceA\n"
    "pass ImageDebugFontCopy\n"
    "  vertex s.vert\n"
    "  pixel s.frag\n"
    "  state D3DRS_CULLMODE 1\n"
    "  state D3DRS_ZENABLE 0\n"
    "  state D3DRS_ALPHABLENDENABLE 1\n"
    "  state D3DRS_SRCBLEND 5\n"
    "  state D3DRS_DESTBLEND 6\n"
    "end\n";
// Maps pixels to clip space: with a 64-pixel target, x = 32 becomes 0.5 and then 0. Rows count
// downwards, so y is flipped and y = 0 lands at the top edge, 1.
const char kVertexStage[] =
    "out vec2 vUv;\nout vec4 vColor;\n"
    "void main() {\n"
    "  vec2 t = aPosition.xy * g_vDestPixelToTexel.xy;\n"
    "  gl_Position = vec4(t.x * 2.0 - 1.0, 1.0 - t.y * 2.0, 0.0, 1.0);\n"
    "  vUv = aTexCoord0.xy;\n  vColor = aColor0;\n}\n";
// The atlas gives only its alpha, which scales the vertex alpha; the colour comes from the vertex
// alone.
const char kPixelStage[] =
    "in vec2 vUv;\nin vec4 vColor;\nuniform sampler2D g_samSourceA;\n"
    "void main() { oC0 = vec4(vColor.rgb, vColor.a * texture(g_samSourceA, vUv).a); }\n";

// Serves the two stage names used in kSource from memory. For another path it returns false and
// leaves the text untouched.
bool ReadStage(const std::string& path, std::string* text, void*) {
  if (path == "s.vert") *text = kVertexStage;
  else if (path == "s.frag") *text = kPixelStage;
  else return false;
  return true;
}

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Fifty printable characters a line, different on every line.
std::vector<std::string> MakeLines() {
  std::vector<std::string> lines;
  for (int l = 0; l < kLines; ++l) {
    std::string s;
    for (int c = 0; c < kColumns; ++c) s += char(33 + (l * 7 + c * 3) % 94);
    lines.push_back(s);
  }
  return lines;
}

struct TextScene {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  // The recording system is given pointers to config and trace, so they belong to the scene and
  // are still alive while the destructor deletes the manager.
  pgpu::RecordingConfig config;
  pgpu::RecordingTrace trace;
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  FontManager* fonts = nullptr;
  Font* font[2] = {};
  pgpu::Surface* back = nullptr;
  std::vector<std::string> lines = MakeLines();
  bool recording;

  // Factory callback; self is the scene handed to SetSystemFactory.
  static pgpu::System* MakeRecording(void* self) {
    auto* s = static_cast<TextScene*>(self);
    return pgpu::CreateRecordingSystem(&s->config, &s->trace);
  }

  // A failed step returns early and leaves the later pointers null, which Ready reports and the
  // destructor allows for.
  explicit TextScene(bool recordingDevice) : recording(recordingDevice) {
    if (recording) {
      // The factory has to be in place before GraphicsManager::Create runs.
      pgpu::SetSystemFactory(&MakeRecording, this);
      trace.SetEnabled(false);
    } else {
      window = platform::window::CreateWindow("bench", 64, 64, &Proc);
      record.window = window;
    }
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, 0, &record);
    if (!manager) return;
    EffectSourceResult result;
    std::string error;
    if (!ReadEffectSource("text.fxs", kSource, &ReadStage, nullptr, &result, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    const std::string bytes = WriteEffectFile(result.description);
    // The effect is turned into file bytes and added from memory; it supplies the pass that
    // RunPeer later selects by name.
    manager->AddEffectFile("text.fxo", bytes.data(), bytes.size());
    context = manager->CreateRenderContext();
    // A font manager that already exists is used, and one is created only when there is none.
    fonts = manager->GetFontManager() ? manager->GetFontManager() : manager->CreateFontManager();
    font[0] = fonts->CreateFont(kFontStyle_Sans, "DebugFont", 18);
    font[1] = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
    manager->GetDevice()->GetRenderTarget(0, &back);
  }
  // Takes things down in reverse: the surface, fonts and context go before the manager, and the
  // window goes last.
  ~TextScene() {
    if (back) back->Release();
    if (fonts) fonts->DestroyFonts();
    if (manager && context) manager->DestroyRenderContext(context);
    delete manager;
    // The factory setting outlives the scene. If it stayed, the next scene could be given a
    // recording system through a pointer to this one.
    pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) platform::window::DestroyWindow(window);
  }
  bool Ready() const { return context && font[0] && font[1]; }
  Font* FontOf(int line) const { return font[line < kLines / 2 ? 0 : 1]; }
  // On GL the frame is waited for, as a frame's present would.
  void Finish() {
    // The recording device has no drawing to wait for. On GL, locking the back buffer for reading
    // waits until its contents are complete, which brings the drawing itself into the time.
    if (recording || !back) return;
    pgpu::LockedRect locked;
    back->LockRect(&locked, pgpu::kLock_ReadOnly);
    back->UnlockRect();
  }
};

void RunOurs(benchmark::State& state, bool recording) {
  TextScene scene(recording);
  if (!scene.Ready()) {
    state.SkipWithError("no fonts or pass");
    return;
  }
  for (auto _ : state) {
    for (int l = 0; l < kLines; ++l)
      scene.FontOf(l)->DrawText(4.f, float(l % 20) * 20.f, 0xFFFFFFFFu,
                                scene.lines[size_t(l)].c_str());
    scene.fonts->Flush(scene.context);
    scene.Finish();
  }
  state.SetItemsProcessed(state.iterations() * kLines * kColumns);
}

// The same quads from the same metrics into one buffer; one draw per atlas.
void RunPeer(benchmark::State& state, bool recording) {
  TextScene scene(recording);
  if (!scene.Ready()) {
    state.SkipWithError("no fonts or pass");
    return;
  }
  GraphicsManager* manager = scene.manager;
  BufferDescription d;
  // Two triangles for each character: 40 * 50 * 6 = 12,000 vertices. That is the most a frame can
  // need, as glyphs without pixels add none.
  d.count = uint32_t(kLines * kColumns * 6);
  d.type = kVERTTYPE_Ribbon;
  VertexBuffer* buffer = manager->CreateVertexBufferFromData(d, kVBKind_Dynamic, kMem_Graphics);
  const VertexFormatType type = kVERTTYPE_Ribbon;
  VertexDeclaration* declaration = manager->GetVertexDeclarationForTypes(&type, 1, nullptr);
  pgpu::Device* device = manager->GetDevice();
  RenderContext* context = scene.context;
  const ShaderNameRecord* pass = InternShaderName("ImageDebugFontCopy", false);
  // One over the 64-pixel target size, used by the vertex stage to scale positions.
  const float toTexel[4] = {1.f / 64.f, 1.f / 64.f, 0, 0};
  std::vector<float> vertices;
  vertices.reserve(size_t(d.count) * kFloatsPerVertex);
  for (auto _ : state) {
    vertices.clear();
    uint32_t split = 0;
    for (int l = 0; l < kLines; ++l) {
      // Vertex count at the change of font. What comes before it samples the first atlas and the
      // rest the second, so two draws are enough.
      if (l == kLines / 2) split = uint32_t(vertices.size() / kFloatsPerVertex);
      const Font* f = scene.FontOf(l);
      const float iw = 1.f / float(f->AtlasWidth()), ih = 1.f / float(f->AtlasHeight());
      float pen = 4.f;
      // The line's y is its top edge, and glyph tops are measured up from the baseline. With y =
      // 20, an ascender of 14 and a glyph top of 10, the baseline is 34 and the quad starts at 24.
      const float baseline = float(l % 20) * 20.f + float(f->Ascender());
      for (const char* p = scene.lines[size_t(l)].c_str(); *p; ++p) {
        // The cast keeps a char above 127 from becoming a negative index where char is signed.
        const FontGlyph& g = f->Glyph(static_cast<unsigned char>(*p));
        // A glyph without pixels adds no quad but still moves the pen by its advance.
        if (g.width > 0 && g.height > 0) {
          const float x0 = pen + float(g.left), y0 = baseline - float(g.top);
          const float x1 = x0 + float(g.width), y1 = y0 + float(g.height);
          const float u0 = float(g.x) * iw, v0 = float(g.y) * ih;
          const float u1 = float(g.x + g.width) * iw, v1 = float(g.y + g.height) * ih;
          const float corners[6][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1},
                                       {x0, y1, u0, v1}, {x1, y0, u1, v0}, {x1, y1, u1, v1}};
          for (const auto& k : corners) {
            // Position, texture coordinates, eight zeros and opaque white, 20 floats in all. The
            // order has to match the layout of kVERTTYPE_Ribbon.
            const float v[kFloatsPerVertex] = {k[0], k[1], 0, 1, k[2], k[3], 0, 0, 0, 0,
                                               0,    0,    0, 0, 0,    0,    1, 1, 1, 1};
            vertices.insert(vertices.end(), v, v + kFloatsPerVertex);
          }
        }
        pen += float(g.advance);
      }
    }
    const uint32_t n = uint32_t(vertices.size() / kFloatsPerVertex);
    void* bits = buffer->LockRange(n);
    if (!bits) continue;
    memcpy(bits, vertices.data(), vertices.size() * sizeof(float));
    buffer->Unlock();
    // The constant and the pass go through the context and are flushed first; the calls after that
    // go straight to the device and rely on the shaders being in place.
    context->SetShaderVec4(toTexel, *FindShaderParameter("g_vDestPixelToTexel"));
    context->SetShaderName(pass);
    context->SelectShader();
    context->CommitShader();
    context->Flush();
    device->SetVertexDeclaration(declaration->Declaration());
    device->SetStreamSource(0, buffer->gpu->buffer, 0, kFloatsPerVertex * sizeof(float));
    // The locked range need not begin at vertex 0, so both draws are offset by where it starts.
    const uint32_t first = buffer->lockedFirst;
    device->SetTexture(0, scene.font[0]->Atlas());
    // Three vertices a triangle: if all 1,000 characters of the first half have pixels, split is
    // 6,000 and this draws 2,000 triangles.
    device->DrawPrimitive(pgpu::kPrim_TriangleList, first, split / 3);
    device->SetTexture(0, scene.font[1]->Atlas());
    device->DrawPrimitive(pgpu::kPrim_TriangleList, first + split, (n - split) / 3);
    // The device was changed without the context's knowledge, so what the context remembers of its
    // state is dropped before the next frame.
    context->InvalidateShaderState();
    scene.Finish();
  }
  state.SetItemsProcessed(state.iterations() * kLines * kColumns);
  // Must come before the scene ends, as its destructor deletes the manager.
  manager->ReleaseVertexBuffer(buffer);
}

void DebugText_Ours(benchmark::State& state) { RunOurs(state, true); }
void DebugText_Peer(benchmark::State& state) { RunPeer(state, true); }
void DebugTextGl_Ours(benchmark::State& state) { RunOurs(state, false); }
void DebugTextGl_Peer(benchmark::State& state) { RunPeer(state, false); }

}  // namespace

BENCHMARK(DebugText_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(DebugText_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(DebugTextGl_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(DebugTextGl_Peer)->Unit(benchmark::kMicrosecond);
