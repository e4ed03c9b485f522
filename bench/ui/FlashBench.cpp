// Flash frames on the recording device (trace off).
// FlashFrame/HUD: a HUD-sized movie (40 rectangles, 6 bars, 8 fields of 20 glyphs,
// 2 images) advanced, displayed into the recording renderer, and the recording
// played through the render context, against the same quads and glyph quads (the
// same positions, atlas coordinates and textures) drawn straight through the
// context: transformed to pixels every frame, one draw a texture change.
// FlashGlyphs/2000: 2,000 glyphs laid out from the atlas into bitmap lists, against
// FreeType rendering each glyph (FT_Load_Char with FT_LOAD_RENDER) every frame.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>
#include <vector>

#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "gfx/VertexFormat.h"
#include "platform/flash/FlashKit.h"
#include "platform/gpu/RecordingDevice.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/FlashReplayRenderer.h"
#include "ui/GFxRendererKQ.h"

namespace {

// Measures what a Flash movie costs per frame against two hand-written baselines. Three of the
// four benchmarks build a Kit, which writes a movie as text, loads it through StringOpener and
// keeps the device, context, renderer and view alive. Kit::Frame then takes the movie from advance
// through display to a snapshot played on the context. FlashFrame_Peer borrows the same view: it
// swaps QuadCollector in as the loader's renderer for one display, puts the Kit's renderer back,
// and draws the collected quads itself. FlashGlyphs_Peer needs no Kit, only FreeType and the same
// GlyphLine text.
const char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Floats per vertex in the peer's batch: position in 0-3, atlas coordinates in 4-5, zeros in 6-15,
// colour in 16-19.
constexpr uint32_t kFloats = 20;

std::string HudMovie() {
  std::string m =
      "Movie{Name=\"HUD\";Stage=<320,180>;Bitmaps=[Bitmap{Name=\"a\";Size=<2,2>;Pixels=\"";
  for (int i = 0; i < 4; ++i) m += "ff8080ff";
  m += "\";},Bitmap{Name=\"b\";Size=<2,2>;Pixels=\"";
  for (int i = 0; i < 4; ++i) m += "ffff8080";
  m += "\";}];Items=[";
  // Eight columns 40 apart and five rows 30 apart: i = 39 lands at <280,120>. The colour is six
  // decimal digits, 100000 to 100273, so with the ff prefix it is always eight hex digits.
  for (int i = 0; i < 40; ++i)
    m += "Rect{Pos=<" + std::to_string(i % 8 * 40) + "," + std::to_string(i / 8 * 30) +
         ">;Size=<36,26>;Color=0xff" + std::to_string(100000 + i * 7) + ";},";
  // Bars are 3 high and 4 apart, from y = 150 to y = 170, so they never overlap.
  for (int i = 0; i < 6; ++i)
    m += "Bar{Var=\"bar" + std::to_string(i) + "\";Max=100;Pos=<4," + std::to_string(150 + i * 4) +
         ">;Size=<100,3>;Color=0xff00ff00;},";
  for (int i = 0; i < 8; ++i)
    m += "Text{Var=\"text" + std::to_string(i) + "\";Pos=<" + std::to_string(i % 2 * 160) + "," +
         std::to_string(i / 2 * 20) + ">;Size=12;},";
  m += "Image{Src=\"a\";Pos=<280,140>;Size=<16,16>;},Image{Src=\"b\";Pos=<300,140>;Size=<16,16>;}];"
       "}";
  return m;
}

// Serves movies from memory. Any path but "fonts.gfx" yields the movie text, so the name "m.gfx"
// used by Kit is arbitrary, and movie has to be set before that load.
class StringOpener final : public GFxFileOpener {
 public:
  std::string movie;
  GFile* OpenFile(const char* path) override {
    if (std::string(path) == "fonts.gfx")
      return new GMemoryFile(
          "Movie{Stage=<1,1>;Fonts=[Font{Name=\"DejaVu Sans\";File=\"DejaVuSans.ttf\";}];}");
    return new GMemoryFile(movie);
  }
};

// Owns everything one benchmark needs. The recording system is given the addresses of config and
// trace, and the loader is destroyed only after the destructor's body, so that body has to detach
// the loader from the renderer itself.
struct Kit {
  pgpu::RecordingConfig config;
  pgpu::RecordingTrace trace;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  Texture* white = nullptr;
  GFxLoader loader;
  StringOpener* opener = new StringOpener;
  GFxRendererKQ* renderer = nullptr;
  GFxMovieView* view = nullptr;

  // Matches the factory's plain function signature; self is the Kit handed to SetSystemFactory.
  static pgpu::System* MakeRecording(void* self) {
    auto* k = static_cast<Kit*>(self);
    return pgpu::CreateRecordingSystem(&k->config, &k->trace);
  }

  // Each early return leaves view null, which is what Ready reports. The factory is installed
  // before the manager is created so that the manager's device is the recording one.
  explicit Kit(const std::string& movie) {
    trace.SetEnabled(false);
    pgpu::SetSystemFactory(&MakeRecording, this);
    RegisterGraphicsTypes();
    int w = 1280, h = 720;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    if (!manager) return;
    context = manager->CreateRenderContext();
    white = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, 0);
    context->defaultTextures[kDefTex_White] = white;
    opener->movie = movie;
    loader.SetFileOpener(opener);
    // Drops the reference from new; the loader's own reference keeps the opener alive for the
    // loads below.
    opener->Release();
    renderer = CreateFlashRenderer();
    loader.SetRenderConfig(GFxRenderConfig{renderer, 0x10});
    auto* map = new GFxFontMap;
    map->MapFont("$Menu", "DejaVu Sans", GFxFontMap::MFF_Normal, 1.0f);
    loader.SetFontMap(map);
    map->Release();
    auto* lib = new GFxFontLib;
    // If the font movie fails to load, the library stays empty and construction goes on.
    if (GFxMovieDef* fonts = loader.CreateMovie("fonts.gfx")) {
      lib->AddFontsFrom(fonts, false);
      fonts->Release();
    }
    loader.SetFontLib(lib);
    lib->Release();
    GFxMovieDef* def = loader.CreateMovie("m.gfx");
    if (!def) return;
    view = def->CreateInstance(false);
    def->Release();
    if (!view) return;
    // The view is 1280 x 720, so the HUD's 320 x 180 stage is drawn at four times its size and the
    // glyph movie's stage at one to one.
    GViewport vp;
    vp.bufferWidth = vp.width = w;
    vp.bufferHeight = vp.height = h;
    view->SetViewport(vp);
    // Each text is 20 characters, spaces included. Bars get 20, 30, 40 and so on, so bar5 stands
    // at 70 of its maximum of 100.
    for (int i = 0; i < 8; ++i) {
      view->SetVariable(("text" + std::to_string(i)).c_str(), GFxValue::Str("Score 12345 Wave 678"),
                        GFxMovieView::SV_Normal);
      view->SetVariable(("bar" + std::to_string(i)).c_str(), GFxValue::Num(20 + i * 10),
                        GFxMovieView::SV_Normal);
    }
    view->Advance(0, false);
    Frame();  // the atlas fills once
  }
  // Tears down in reverse order of use: the view goes first, then the loader lets go of the
  // renderer, and the renderer flushes its recording before its release. The manager is deleted
  // after its texture and context.
  ~Kit() {
    if (view) view->Release();
    loader.SetRenderConfig(GFxRenderConfig());
    if (renderer) {
      renderer->FlushRecording();
      renderer->Release();
    }
    if (manager) {
      // Cleared before the texture is released, so the context never holds a released default.
      context->defaultTextures[kDefTex_White] = nullptr;
      manager->ReleaseTexture(white);
      manager->DestroyRenderContext(context);
      delete manager;
    }
    // The factory still points at this Kit and must not be called once it is gone.
    pgpu::SetSystemFactory(nullptr, nullptr);
  }
  // Has to be checked before Frame, which uses view without a test.
  bool Ready() const { return view != nullptr; }
  // Runs one whole frame: advance by a thirtieth of a second, display into the renderer's
  // recording, take that recording as a snapshot and play it on the context. The snapshot is
  // released each time, so none outlives its frame.
  bool Frame() {
    view->Advance(1.0f / 30, false);
    view->Display();
    FlashRenderSnapshotImpl* snapshot = renderer->TakeSnapshot();
    const bool drawn = snapshot->Render(context);
    snapshot->Release();
    return drawn;
  }
};

// The quads one display of the movie drew, kept as the peer's input: local corners,
// the item's placement, atlas coordinates and colour, by texture.
struct PeerQuad {
  float local[4];  // left, top, right, bottom in item space
  float at[2];     // the item's offset in the stage
  float uv[4];
  // Packed as alpha, red, green, blue from the top byte down, which is how the peer unpacks it.
  uint32_t color;
  // Null for glyphs when collected; FlashFrame_Peer fills in the atlas afterwards.
  pgpu::Texture* texture;
  bool glyph;
};

// Takes what the kit uploads and keeps nothing: the collector needs only quads.
class NullTexture final : public GTexture {
 public:
  explicit NullTexture(GRenderer* r) : m_renderer(r) {}
  GRenderer* GetRenderer() const override { return m_renderer; }
  bool IsDataValid() const override { return true; }
  bool InitDynamicTexture(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    return true;
  }
  bool InitTexture(const GImageBase*, int32_t, int32_t) override { return true; }
  bool InitTextureFromNative(void*, int32_t, int32_t) override { return true; }
  void Update(int32_t, int32_t, const GTextureUpdateRect*, const GImageBase*) override {}
  void* GetUserData() const override { return nullptr; }
  void SetUserData(void*) override {}
  void AddChangeHandler(GTextureChangeHandler*) override {}
  void RemoveChangeHandler(GTextureChangeHandler*) override {}

 private:
  GRenderer* m_renderer;
};

// A renderer that draws nothing and keeps a list of quads. The matrix, fill and vertex calls only
// store state, and the next DrawIndexedTriList turns it into one quad; DrawBitmaps carries its own
// data and adds one quad per glyph. Masks, blending and colour transforms are ignored.
class QuadCollector final : public GRenderer {
 public:
  std::vector<PeerQuad> quads;
  pgpu::Texture* white = nullptr;
  GMatrix2D matrix;
  GColor fill = 0;
  const GFillTexture* bitmap = nullptr;
  GFillTexture bitmapCopy;
  // Borrowed from the caller and read by the draw that follows, so it is not kept for later use.
  const float* vertices = nullptr;
  bool GetRenderCaps(GRenderCaps*) override { return true; }
  GTexture* CreateTexture() override { return new NullTexture(this); }
  void BeginFrame() override {}
  void EndFrame() override {}
  void BeginDisplay(GColor, const GViewport&, float, float, float, float) override {}
  void EndDisplay() override {}
  void SetMatrix(const GMatrix2D& m) override { matrix = m; }
  void SetUserMatrix(const GMatrix2D&) override {}
  void SetCxform(const GCxform&) override {}
  void PushBlendMode(int32_t) override {}
  void PopBlendMode() override {}
  void SetVertexData(const void* v, int32_t, int32_t, GRendererCacheSlot*) override {
    vertices = static_cast<const float*>(v);
  }
  void SetIndexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  // Clears the cache node's link to this renderer, so the node does not point at the collector
  // after its release.
  void ReleaseCachedData(GRendererCacheNode* n, int32_t) override { n->renderer = nullptr; }
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t) override {
    PeerQuad q{};
    // The kit's quads are (0,0)-(w,h) corners scaled by the matrix.
    q.local[0] = 0, q.local[1] = 0;
    // At two floats a vertex, elements 6 and 7 are the fourth vertex, the (w,h) corner. Only the
    // matrix diagonal scales it, so a rotated or skewed item would not be reproduced.
    q.local[2] = vertices[6] * matrix.m[0][0], q.local[3] = vertices[7] * matrix.m[1][1];
    q.at[0] = matrix.m[0][2], q.at[1] = matrix.m[1][2];
    // The zeroed quad already has 0,0 as its first corner, so this spans the whole texture.
    q.uv[2] = q.uv[3] = 1;
    q.color = bitmap ? 0xffffffffu : fill;
    q.texture = white;
    quads.push_back(q);
  }
  void DrawLineStrip(int32_t, int32_t) override {}
  void LineStyleDisable() override {}
  void LineStyleColor(GColor) override {}
  void FillStyleDisable() override {}
  // Forgets any earlier bitmap, so the most recent fill call decides how the next quad is
  // coloured.
  void FillStyleColor(GColor c) override {
    fill = c;
    bitmap = nullptr;
  }
  void FillStyleBitmap(const GFillTexture* f) override {
    bitmapCopy = *f;
    bitmap = &bitmapCopy;
  }
  void FillStyleGouraud(int32_t, const GFillTexture*, const GFillTexture*,
                        const GFillTexture*) override {}
  // Takes the range from start up to start + count. Only the matrix's translation is kept, so
  // glyph corners are assumed to need no further scaling.
  void DrawBitmaps(const GBitmapDesc* list, int32_t, int32_t start, int32_t count, const GTexture*,
                   const GMatrix2D& m, GRendererCacheSlot*) override {
    for (int32_t i = start; i < start + count; ++i) {
      const GBitmapDesc& d = list[i];
      quads.push_back(
          PeerQuad{{d.coords.left, d.coords.top, d.coords.right, d.coords.bottom},
                   {m.m[0][2], m.m[1][2]},
                   {d.texCoords.left, d.texCoords.top, d.texCoords.right, d.texCoords.bottom},
                   d.color,
                   nullptr,
                   true});
    }
  }
  void BeginSubmitMask(int32_t) override {}
  void EndSubmitMask() override {}
  void DisableMask() override {}
  void GetRenderStats(GRenderStats*, bool) override {}
  void ReleaseResources() override {}
};

void FlashFrame_Ours(benchmark::State& state) {
  Kit kit(HudMovie());
  if (!kit.Ready()) {
    state.SkipWithError("the movie does not open");
    return;
  }
  // The Kit is built outside the loop, so loading and the first atlas fill are not timed.
  for (auto _ : state) benchmark::DoNotOptimize(kit.Frame());
}

void FlashFrame_Peer(benchmark::State& state) {
  Kit kit(HudMovie());
  if (!kit.Ready()) {
    state.SkipWithError("the movie does not open");
    return;
  }
  // The same quads, collected from one display; textures as playback binds them.
  auto* collector = new QuadCollector;
  collector->white = kit.white->D3DTexture();
  GFxLoader& loader = kit.loader;
  // With the collector as renderer, this display produces the quad list rather than a recording.
  loader.SetRenderConfig(GFxRenderConfig{collector, 0});
  kit.view->Display();
  // Puts the Kit's renderer back before the collector is released below.
  loader.SetRenderConfig(GFxRenderConfig{kit.renderer, 0x10});
  kit.Frame();  // the atlas back on the recording renderer
  // Glyphs sample the atlas, images their textures: the atlas is the first
  // dynamic texture the recording bound; images take the white texture's place.
  pgpu::Texture* atlas = nullptr;
  // Stops at the first A8 texture found; empty slots are skipped, and atlas stays null if none
  // matches.
  for (int32_t slot = 1; slot < 16 && !atlas; ++slot)
    if (GTexture* t = kit.renderer->GetTextureSlot(slot))
      if (auto* engine = static_cast<Texture*>(t->GetUserData()))
        if (engine->format == kTEXFMT_A8) atlas = engine->D3DTexture();
  for (PeerQuad& q : collector->quads)
    if (q.glyph) q.texture = atlas;
  // Copied out because releasing the collector ends its own list.
  const std::vector<PeerQuad> quads = collector->quads;
  collector->Release();
  RenderContext* context = kit.context;
  pgpu::Device* device = kit.manager->GetDevice();
  const VertexFormatType type = kVERTTYPE_Ribbon;
  VertexDeclaration* declaration = kit.manager->GetVertexDeclarationForTypes(&type, 1, nullptr);
  const float scale = 1280.0f / 320.0f;
  // Kept across iterations, so once it has grown to the longest run the timed loop no longer
  // allocates for it.
  std::vector<float> batch;
  size_t used = 0;
  for (auto _ : state) {
    pgpu::Texture* bound = nullptr;
    bool glyphs = false;
    // Draws the quads batched so far with the current texture and shader, so it has to run before
    // either changes. An empty batch is a no-op, which covers the first quad of a frame.
    auto flush = [&] {
      if (used == 0) return;
      const float toTexel[4] = {1.0f / 1280, 1.0f / 720, 0, 0};
      context->SetShaderVec4(toTexel, *FindShaderParameter("g_vDestPixelToTexel"));
      context->SetShaderName(
          InternShaderName(glyphs ? "ImageDebugFontCopy" : "ImageSpriteCopy", false));
      context->SelectShader();
      context->CommitShader();
      // The calls below go straight to the device, so the context's pending state has to reach it
      // first.
      context->Flush();
      if (declaration) device->SetVertexDeclaration(declaration->Declaration());
      device->SetTexture(0, bound);
      // One quad is 120 floats: 120 / 20 = 6 vertices, / 3 = 2 triangles.
      device->DrawPrimitiveUP(pgpu::kPrim_TriangleList, uint32_t(used / kFloats / 3), batch.data(),
                              kFloats * sizeof(float));
      // The device was changed behind the context's back, so its cached shader state no longer
      // holds.
      context->InvalidateShaderState();
      used = 0;
    };
    for (const PeerQuad& q : quads) {
      if (q.texture != bound || q.glyph != glyphs) {
        flush();
        bound = q.texture;
        glyphs = q.glyph;
      }
      // For example 0xff00ff00 becomes red 0, green 1, blue 0, alpha 1.
      const float c[4] = {float((q.color >> 16) & 255) / 255.f, float((q.color >> 8) & 255) / 255.f,
                          float(q.color & 255) / 255.f, float(q.color >> 24) / 255.f};
      // Stage units to pixels: a 36 x 26 quad at (280,120) spans x 1120 to 1264 and y 480 to 584.
      const float x0 = (q.at[0] + q.local[0]) * scale, y0 = (q.at[1] + q.local[1]) * scale;
      const float x1 = (q.at[0] + q.local[2]) * scale, y1 = (q.at[1] + q.local[3]) * scale;
      // Two triangles that share the edge from top right to bottom left.
      const float corners[6][4] = {{x0, y0, q.uv[0], q.uv[1]}, {x1, y0, q.uv[2], q.uv[1]},
                                   {x0, y1, q.uv[0], q.uv[3]}, {x0, y1, q.uv[0], q.uv[3]},
                                   {x1, y0, q.uv[2], q.uv[1]}, {x1, y1, q.uv[2], q.uv[3]}};
      // Written in place, field by field, as the replay writes its own.
      const size_t at = used;
      used += 6 * kFloats;
      // Grows to twice the need: the first quad makes room for 240 floats, the third for 720. The
      // resize may move the storage, so out is taken only after it.
      if (used > batch.size()) batch.resize(used * 2);
      float* out = batch.data() + at;
      for (const auto& k : corners) {
        out[0] = k[0], out[1] = k[1], out[2] = 0, out[3] = 1, out[4] = k[2], out[5] = k[3];
        // Written every time because the batch still holds values from earlier runs.
        for (int z = 6; z < 16; ++z) out[z] = 0;
        out[16] = c[0], out[17] = c[1], out[18] = c[2], out[19] = c[3];
        out += kFloats;
      }
    }
    // No texture change follows the last run, so it is drawn here.
    flush();
    benchmark::DoNotOptimize(batch.data());
  }
  state.counters["quads"] = double(quads.size());
}

std::string GlyphMovie() {
  // 100 fields of 20 characters: 2,000 glyphs, none a space.
  std::string m = "Movie{Stage=<1280,720>;Items=[";
  // Five columns 250 apart and twenty rows 34 apart; the last field, i = 99, sits at <1000,646>,
  // inside the stage.
  for (int i = 0; i < 100; ++i)
    m += "Text{Var=\"t" + std::to_string(i) + "\";Pos=<" + std::to_string(i % 5 * 250) + "," +
         std::to_string(i / 5 * 34) + ">;Size=16;},";
  m += "];}";
  return m;
}

std::string GlyphLine(int i) {
  std::string s;
  // Codes stay within 33 to 126, printable ASCII without the space; i = 1, c = 2 gives 33 + 13 =
  // 46, a full stop. The steps reach 57 at most, below 94, so no character repeats within a line.
  for (int c = 0; c < 20; ++c) s += char(33 + (i * 7 + c * 3) % 94);
  return s;
}

void FlashGlyphs_Ours(benchmark::State& state) {
  Kit kit(GlyphMovie());
  if (!kit.Ready()) {
    state.SkipWithError("the movie does not open");
    return;
  }
  for (int i = 0; i < 100; ++i)
    kit.view->SetVariable(("t" + std::to_string(i)).c_str(), GFxValue::Str(GlyphLine(i)),
                          GFxMovieView::SV_Normal);
  // The Kit's first frame ran before these texts were set, so this one draws the new glyphs ahead
  // of the timing.
  kit.Frame();
  for (auto _ : state) {
    // Only display and snapshot are timed here; the movie is not advanced and the snapshot is not
    // played.
    kit.view->Display();
    FlashRenderSnapshotImpl* snapshot = kit.renderer->TakeSnapshot();
    benchmark::DoNotOptimize(snapshot->m_bulk.Count());
    snapshot->Release();
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

void FlashGlyphs_Peer(benchmark::State& state) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // A zero index picks the file's first face.
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontFile, 0, &face) != 0) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  FT_Set_Pixel_Sizes(face, 0, 16);  // the movie's size: its stage is the 1280 x 720 view
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back(GlyphLine(i));
  for (auto _ : state) {
    uint64_t covered = 0;
    for (const std::string& line : lines)
      for (char c : line)
        if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER) == 0)
          covered += face->glyph->bitmap.rows;
    benchmark::DoNotOptimize(covered);
  }
  state.SetItemsProcessed(state.iterations() * 2000);
  // The face belongs to the library, so it is released first.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

BENCHMARK(FlashFrame_Ours)->Name("FlashFrame_Ours/HUD")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlashFrame_Peer)->Name("FlashFrame_Peer/HUD")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlashGlyphs_Ours)->Name("FlashGlyphs_Ours/2000")->Unit(benchmark::kMicrosecond);
BENCHMARK(FlashGlyphs_Peer)->Name("FlashGlyphs_Peer/2000")->Unit(benchmark::kMicrosecond);
