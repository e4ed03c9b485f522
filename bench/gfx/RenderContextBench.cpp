// Draw state through a render context: 1,000 draws a frame into 64 x 64, cycling
// 8 passes (4 vertex and 4 pixel shaders, differing render states) and 20 parameters
// (18 vectors, 2 textures), 2 vectors changed before each draw. Ours selects, commits
// and flushes; the peer sets every render state, both shaders, every constant,
// texture and sampler state each draw. Both on the OpenGL device, and again on the
// recording device with its trace off (the call overhead alone). The OpenGL pair also
// runs into 1 x 1, where a draw shades one pixel, and as ContextDrawsDegenerate with a
// triangle of no area, which shades none: what is left there is the driver's own cost
// of a draw and its state changes, which both sides pay alike.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "core/KQApp.h"
#include "gfx/EffectSource.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "platform/gpu/RecordingDevice.h"

namespace {

constexpr int kDraws = 1000;
constexpr int kPasses = 8;

// The order matters: the source text declares the parameters in this order with the two textures
// after them, so an index into this array is also the parameterIndex Peer meets in the effect's
// bindings, and 18 and 19 are the textures.
const char* const kVectors[18] = {
    "g_vCameraPosition", "g_vCameraView",       "g_vCameraUp",          "g_vCameraRight",
    "g_vCameraZPlanes",  "g_vCameraUnitScreen", "g_vPlayerPos",         "g_vPlayerVelocity",
    "g_vRSALightOffset", "g_vSunLightDir",      "g_vOcclusionStrength", "g_vScreenTargetExpand",
    "g_vSubsetCenter",   "g_vSubsetRange",      "g_vDiffuseColor0",     "g_vDiffuseColor1",
    "g_vDiffuseColor2",  "g_vDiffuseColor3",
};

// The source and its stage files: vertex shaders read vectors 0-8, pixel shaders 9-17
// and both textures; each shader of a stage differs by a constant.
struct Source {
  // The effect source; files maps each stage file named in it to its shader text, which ReadFile
  // hands out.
  std::string text;
  std::map<std::string, std::string> files;
  Source() {
    text = "sampler g_samAlbedo MagFilter=2 MinFilter=2\nsampler g_samGloss AddressU=3\n";
    for (const char* v : kVectors) text += std::string("parameter ") + v + "\n";
    text += "parameter g_samAlbedo\nparameter g_samGloss\n";
    for (int s = 0; s < 4; ++s) {
      std::string vs = "void main() {\n  vec4 sum = vec4(0.0)";
      // Each vector goes into the sum, so the shader really reads all nine; the small factor below
      // keeps them from moving the triangle far.
      for (int i = 0; i < 9; ++i) vs += std::string(" + ") + kVectors[i];
      vs += ";\n  gl_Position = vec4(aPosition.xyz, 1.0) + sum * 0.0001 * " +
            std::to_string(s + 1) + ".0;\n}\n";
      std::string ps =
          "uniform sampler2D g_samAlbedo;\nuniform sampler2D g_samGloss;\nvoid main() {\n"
          "  vec4 sum = texture(g_samAlbedo, vec2(0.5)) + texture(g_samGloss, vec2(0.5))";
      for (int i = 9; i < 18; ++i) ps += std::string(" + ") + kVectors[i];
      ps += ";\n  oC0 = sum * 0.01 * " + std::to_string(s + 1) + ".0;\n}\n";
      files["v" + std::to_string(s) + ".vert"] = vs;
      files["p" + std::to_string(s) + ".frag"] = ps;
    }
    // The divisors differ so that neighbouring passes share some state and change the rest. Pass 5
    // takes v1.vert and p2.frag, blending on, depth writes off and stencil reference 5; pass 4
    // before it has v0.vert, the same pixel shader and blending off.
    for (int p = 0; p < kPasses; ++p) {
      text += "pass BenchPass" + std::to_string(p) + "\n  vertex v" + std::to_string(p % 4) +
              ".vert\n  pixel p" + std::to_string((p / 2) % 4) + ".frag\n" +
              "  state D3DRS_CULLMODE 1\n" + "  state D3DRS_ALPHABLENDENABLE " +
              std::to_string(p & 1) + "\n" + "  state D3DRS_ZWRITEENABLE " +
              std::to_string((p >> 1) & 1) + "\n" + "  state D3DRS_STENCILREF " +
              std::to_string(p) + "\nend\n";
    }
  }
};

// The file callback for ReadEffectSource: user is the Source whose files are searched. An unknown
// path returns false and leaves text as it was.
bool ReadFile(const std::string& path, std::string* text, void* user) {
  const auto& files = static_cast<Source*>(user)->files;
  auto it = files.find(path);
  if (it == files.end()) return false;
  *text = it->second;
  return true;
}

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// A manager on the chosen device with the benchmark's effects loaded and two textures.
struct Scene {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  // Passed by address when the recording system is made, so the config and trace live in the Scene
  // beside the manager that uses them.
  pgpu::RecordingConfig config;
  pgpu::RecordingTrace trace;
  // Stays null if creation fails, and context stays null if the effect source is refused. Ready()
  // and the destructor rely on these nulls.
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  ::Texture* textures[2] = {};
  const ShaderNameRecord* passes[kPasses] = {};
  const ShaderParameterDescriptor* vectors[18] = {};
  const ShaderParameterDescriptor* samplers[2] = {};
  // The render target that Finish reads back. GetRenderTarget gives a reference, which the
  // destructor releases.
  pgpu::Surface* back = nullptr;
  bool recording;

  // Static, so it can serve as the plain function pointer SetSystemFactory wants; self is the
  // Scene registered with it.
  static pgpu::System* MakeRecording(void* self) {
    auto* s = static_cast<Scene*>(self);
    return pgpu::CreateRecordingSystem(&s->config, &s->trace);
  }

  // Builds everything the timed loops use, so none of it is timed. The factory or the window has
  // to be in place before GraphicsManager::Create, which makes the device. Each early return
  // leaves the object half built but destructible, and Ready() then reports false.
  Scene(bool recordingDevice, uint32_t size, bool degenerate) : recording(recordingDevice) {
    if (recording) {
      pgpu::SetSystemFactory(&MakeRecording, this);
      trace.SetEnabled(false);
    } else {
      window = platform::window::CreateWindow("bench", size, size, &Proc);
      record.window = window;
    }
    int w = int(size), h = int(size);
    manager = GraphicsManager::Create(&w, &h, 0, &record);
    if (!manager) return;
    Source source;
    EffectSourceResult result;
    std::string error;
    if (!ReadEffectSource("bench.fxs", source.text, &ReadFile, &source, &result, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    // The parsed description is written out as effect file bytes and loaded from those, so the
    // manager gets its passes the way it would from a compiled file.
    const std::string bytes = WriteEffectFile(result.description);
    manager->AddEffectFile("bench.fxo", bytes.data(), bytes.size());
    context = manager->CreateRenderContext();
    // Index 0 is the albedo sampler and 1 the gloss, the same order as their sampler and parameter
    // lines in the source; Peer's index arithmetic needs that.
    for (int i = 0; i < 2; ++i) {
      textures[i] = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, 0);
      samplers[i] = FindShaderParameter(i ? "g_samGloss" : "g_samAlbedo");
    }
    // The names must match the pass lines of the source text exactly, since Peer looks up its
    // entries by these records.
    for (int p = 0; p < kPasses; ++p)
      passes[p] = InternShaderName(("BenchPass" + std::to_string(p)).c_str(), false);
    for (int v = 0; v < 18; ++v) vectors[v] = FindShaderParameter(kVectors[v]);
    manager->GetDevice()->GetRenderTarget(0, &back);
    pgpu::Device* device = manager->GetDevice();
    static const float kTriangle[9] = {-0.5f, -0.5f, 0.5f, 0.f, 0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
    device->CreateVertexBuffer(sizeof kTriangle, 0, 0, pgpu::kPool_Managed, &vb);
    // Six bytes: three 16-bit indices.
    device->CreateIndexBuffer(6, 0, pgpu::kFmt_Index16, pgpu::kPool_Managed, &ib);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    memcpy(p, kTriangle, sizeof kTriangle);
    vb->Unlock();
    static const uint16_t kIndices[3] = {0, 1, 2};
    // All three corners are vertex 0, so the triangle collapses to a point. The array has the size
    // of kIndices, so the copy below fits either one.
    static const uint16_t kDegenerate[3] = {0, 0, 0};
    ib->Lock(0, 0, &p, 0);
    memcpy(p, degenerate ? kDegenerate : kIndices, sizeof kIndices);
    ib->Unlock();
    const pgpu::VertexElement elements[] = {
        {0, 0, pgpu::kDeclType_Float3, 0, pgpu::kDeclUsage_Position, 0}, pgpu::kDeclEnd};
    device->CreateVertexDeclaration(elements, &decl);
  }
  // Takes things down in reverse: unbind, release the references held here, then the context, the
  // manager, the factory and last the window.
  ~Scene() {
    if (manager) {
      pgpu::Device* device = manager->GetDevice();
      // Unbound first, so that the device no longer points at the buffers and the declaration when
      // they are released below.
      device->SetStreamSource(0, nullptr, 0, 0);
      device->SetIndices(nullptr);
      device->SetVertexDeclaration(nullptr);
      // Any of these can still be null when the constructor returned early.
      for (pgpu::Resource* r : std::initializer_list<pgpu::Resource*>{vb, ib, decl, back})
        if (r) r->Release();
      manager->DestroyRenderContext(context);
      delete manager;
    }
    // The factory holds a pointer to this Scene, so it must not stay registered once the Scene is
    // gone.
    if (recording) pgpu::SetSystemFactory(nullptr, nullptr);
    // After the manager, whose device was created on this window.
    if (window) platform::window::DestroyWindow(window);
  }
  // False after either early return of the constructor; the benchmarks then skip with an error
  // instead of drawing.
  bool Ready() const { return manager && context && back; }
  void BindGeometry() {
    pgpu::Device* device = manager->GetDevice();
    device->SetVertexDeclaration(decl);
    // The stride of 12 bytes is one position of three floats, matching the declaration's single
    // element.
    device->SetStreamSource(0, vb, 0, 12);
    device->SetIndices(ib);
  }
  // Waits for the frame, as a present would.
  void Finish() {
    // The read lock does the waiting, as the pixels must be finished before they can be read; what
    // it returns is not looked at. Without it a frame's GPU work could spill into a later
    // iteration's time.
    pgpu::LockedRect locked;
    back->LockRect(&locked, pgpu::kLock_ReadOnly);
    back->UnlockRect();
  }
  // These three are declared last but get their null values before the constructor body runs, so
  // an early return leaves them null for the destructor.
  pgpu::VertexBuffer* vb = nullptr;
  pgpu::IndexBuffer* ib = nullptr;
  pgpu::VertexDeclaration* decl = nullptr;
};

// Times whole frames through the render context. The scene is built before the loop, and
// state.range(0) is the edge length of the target.
void Ours(benchmark::State& state, bool recording, bool degenerate = false) {
  Scene scene(recording, uint32_t(state.range(0)), degenerate);
  if (!scene.Ready()) {
    state.SkipWithError("no device or effects");
    return;
  }
  RenderContext* c = scene.context;
  pgpu::Device* device = scene.manager->GetDevice();
  float value[4] = {};
  for (auto _ : state) {
    scene.manager->BeginFrame(c);
    scene.BindGeometry();
    // The textures are bound once a frame and kept for its draws; just the vectors and the pass
    // change between draws.
    c->SetShaderTexture(scene.textures[0], *scene.samplers[0]);
    c->SetShaderTexture(scene.textures[1], *scene.samplers[1]);
    for (int i = 0; i < kDraws; ++i) {
      // Runs through 0 to 1 in 256 steps and starts again: draw 300 gives 44 / 255, about 0.17.
      // Consecutive draws therefore never send the same value.
      value[0] = float(i & 255) / 255.f;
      c->SetShaderVec4(value, *scene.vectors[i % 18]);
      // Never the vector set on the line above: i and 7i + 3 cannot be equal modulo 18, because 6i
      // + 3 is odd. Draw 0 changes vectors 0 and 3, draw 5 changes 5 and 2. So each draw changes
      // exactly two.
      c->SetShaderVec4(value, *scene.vectors[(i * 7 + 3) % 18]);
      c->SetShaderName(scene.passes[i % kPasses]);
      c->SelectShader();
      c->CommitShader();
      c->Flush();
      // Goes straight to the device and not through the context, so the context's pending state
      // has to be flushed before this call.
      device->DrawIndexedPrimitive(pgpu::kPrim_TriangleList, 0, 0, 3, 0, 1);
      c->ClearShaderStateChanged();
    }
    scene.manager->EndFrame();
    scene.Finish();
  }
  // Counts draws, not frames, so the reported rate is comparable at any kDraws.
  state.SetItemsProcessed(state.iterations() * kDraws);
}

// Everything each draw: the pass's 26 device states, both shaders, every constant the
// shaders read, both textures and their sampler states.
void Peer(benchmark::State& state, bool recording, bool degenerate = false) {
  Scene scene(recording, uint32_t(state.range(0)), degenerate);
  if (!scene.Ready()) {
    state.SkipWithError("no device or effects");
    return;
  }
  pgpu::Device* device = scene.manager->GetDevice();
  const EffectRegistry& registry = *scene.manager->Effects();
  const auto& names = *scene.manager->EffectNames();
  const ShaderEntry* entries[kPasses];
  // Looked up before the loop, so finding a pass by name is not part of the peer's time.
  for (int p = 0; p < kPasses; ++p) entries[p] = &registry.Entries()[names.at(scene.passes[p])];
  // Kept across draws and frames: each draw changes two entries but sends whatever its shaders
  // read, so the constants follow the same sequence as in Ours.
  float values[18][4] = {};
  for (auto _ : state) {
    // No context is given, since the peer sets all state on the device itself.
    scene.manager->BeginFrame(nullptr);
    scene.BindGeometry();
    for (int i = 0; i < kDraws; ++i) {
      const float v = float(i & 255) / 255.f;
      values[i % 18][0] = v;
      values[(i * 7 + 3) % 18][0] = v;
      const ShaderEntry& e = *entries[i % kPasses];
      // Block slots without a dirty bit are passed over; the others are sent whether or not the
      // value changed since the last draw.
      for (uint32_t k = 0; k < kRenderStateBlockSize; ++k)
        if (kRenderStateDirtyBit[k])
          device->SetRenderState(kRenderStateOfIndex[k], e.pass->renderStates[k]);
      device->SetVertexShader(e.vertexShader);
      device->SetPixelShader(e.pixelShader);
      for (uint32_t k = 0; k < e.vertexConstantBindingCount; ++k) {
        const EffectBinding& b = e.vertexConstantBindings[k];
        // parameterIndex picks the row of values directly, which works because the vectors were
        // declared first, as 0 to 17. Each goes up as one four-float register.
        device->SetVertexShaderConstantF(b.registerOrStage, values[b.parameterIndex], 1);
      }
      for (uint32_t k = 0; k < e.pixelConstantBindingCount; ++k) {
        const EffectBinding& b = e.pixelConstantBindings[k];
        device->SetPixelShaderConstantF(b.registerOrStage, values[b.parameterIndex], 1);
      }
      for (uint32_t k = 0; k < e.samplerBindingCount; ++k) {
        const EffectBinding& b = e.samplerBindings[k];
        // For instance parameterIndex 19 gives 1: g_samGloss, textures[1] and the second sampler
        // state record.
        const uint32_t which = b.parameterIndex - 18u;  // the two textures follow the vectors
        const EffectSamplerStateRecord& s = *registry.SamplerStates()[which].record;
        const uint32_t t = b.registerOrStage;
        device->SetTexture(t, scene.textures[which]->D3DTexture());
        device->SetSamplerState(t, pgpu::kSamp_AddressU, s.addressU);
        device->SetSamplerState(t, pgpu::kSamp_AddressV, s.addressV);
        device->SetSamplerState(t, pgpu::kSamp_AddressW, s.addressW);
        device->SetSamplerState(t, pgpu::kSamp_BorderColor, s.borderColor);
        device->SetSamplerState(t, pgpu::kSamp_MagFilter, s.magFilter);
        device->SetSamplerState(t, pgpu::kSamp_MinFilter, s.minFilter);
        device->SetSamplerState(t, pgpu::kSamp_MipFilter, s.mipFilter);
        device->SetSamplerState(t, pgpu::kSamp_MaxAnisotropy, s.maxAnisotropy);
        // Sent as a constant 0, unlike the states above, which come from the effect's record.
        device->SetSamplerState(t, pgpu::kSamp_SrgbTexture, 0);
      }
      device->DrawIndexedPrimitive(pgpu::kPrim_TriangleList, 0, 0, 3, 0, 1);
    }
    scene.manager->EndFrame();
    scene.Finish();
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void ContextDraws_Ours(benchmark::State& state) { Ours(state, false); }
void ContextDraws_Peer(benchmark::State& state) { Peer(state, false); }
void ContextDrawsRecording_Ours(benchmark::State& state) { Ours(state, true); }
void ContextDrawsRecording_Peer(benchmark::State& state) { Peer(state, true); }
void ContextDrawsDegenerate_Ours(benchmark::State& state) { Ours(state, false, true); }
void ContextDrawsDegenerate_Peer(benchmark::State& state) { Peer(state, false, true); }

}  // namespace

// The argument is the edge of the square target, so 1 leaves a single pixel to shade.
BENCHMARK(ContextDraws_Ours)->Arg(64)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextDraws_Peer)->Arg(64)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextDrawsRecording_Ours)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextDrawsRecording_Peer)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextDrawsDegenerate_Ours)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(ContextDrawsDegenerate_Peer)->Arg(64)->Unit(benchmark::kMillisecond);
