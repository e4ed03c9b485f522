// Mesh drawing: DrawMesh of 200 sub-meshes of 24 vertices over 20 materials (five
// RenderMesh variants, a quarter of the sub-meshes skinned), against a hand-written loop
// making the same draws with the same programs, textures, states and constant values,
// each material's values uploaded once when it changes. The pair runs on the recording
// device with its trace off (the CPU-side cost) and on the OpenGL device into 64 x 64.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/KQApp.h"
#include "gfx/EffectSource.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "platform/gpu/RecordingDevice.h"

namespace {

// The counts fit together: 150 static sub-meshes at ten a material take materials 0 to 14, and 50
// skinned ones take 15 to 19. The literals 10 and 15 further down repeat that split, so a change
// here must be carried to them.
constexpr uint32_t kSubMeshes = 200;
constexpr uint32_t kSkinnedSubMeshes = 50;
constexpr uint32_t kMaterials = 20;
constexpr uint32_t kVertices = 24;

// The mesh stages reduced to what they read; the variants the materials reach.
const char kSource[] =
    "sampler g_samAlbedo MagFilter=2 MinFilter=2\n"
    "sampler g_samNormal1 MagFilter=2 MinFilter=2\n"
    "parameter g_mCamWorldToProject rows=4\n"
    "parameter g_mModelToCamWorld rows=4\n"
    "parameter g_avSkinningMatrices rows=24\n"
    "parameter g_vSubsetCenter\n"
    "parameter g_vSubsetRange\n"
    "parameter g_vMapTilingVertex\n"
    "parameter g_samAlbedo\n"
    "parameter g_samNormal1\n"
    "parameter g_vDiffuseColor\n"
    "parameter g_vSpecularColor\n"
    "parameter g_vSpecularConstants\n"
    "parameter g_vMapScaleFloats\n"
    "parameter g_vSunLightDiffuseColor\n"
    "parameter g_vSkyLightDiffuseColor\n"
    "parameter g_vTransparencyFloats\n"
    "shader RenderMeshVS m.vert\n"
    "shader RenderMeshPS m.frag\n"
    "stateblock OpaqueStateBlock\nend\n"
    "stateblock AlphaBlendStateBlock\n state D3DRS_ALPHABLENDENABLE 1\n"
    " state D3DRS_SRCBLEND 5\n state D3DRS_DESTBLEND 6\n state D3DRS_ZWRITEENABLE 0\nend\n"
    "variant RenderMesh\n"
    "variant RenderMesh _Spc\n"
    "variant RenderMesh _Trn\n"
    "variant RenderMesh _Skn\n"
    "variant RenderMesh _Skn _Trn\n";
// Skinning treats three registers as the rows of a 3 x 4 matrix, so bone 1 reads registers 3 to 5
// of g_avSkinningMatrices. The model and camera registers become matrix columns, which puts a
// translation in the fourth register. The g_vMapTilingVertex term is multiplied by zero: the stage
// names the parameter without moving the vertex.
const char kVertexStage[] =
    "void main() {\n"
    "  vec4 p = vec4(g_vSubsetCenter.xyz + aPosition.xyz * g_vSubsetRange.xyz, 1.0);\n"
    "#ifdef TAG_Skn\n"
    "  int b = int(aBlendIndices.x + 0.5) * 3;\n"
    "  p = vec4(dot(g_avSkinningMatrices(b), p), dot(g_avSkinningMatrices(b + 1), p),\n"
    "           dot(g_avSkinningMatrices(b + 2), p), 1.0);\n"
    "#endif\n"
    "  mat4 m = mat4(g_mModelToCamWorld(0), g_mModelToCamWorld(1), g_mModelToCamWorld(2),\n"
    "                g_mModelToCamWorld(3));\n"
    "  mat4 v = mat4(g_mCamWorldToProject(0), g_mCamWorldToProject(1),\n"
    "                g_mCamWorldToProject(2), g_mCamWorldToProject(3));\n"
    "  gl_Position = v * (m * p) + g_vMapTilingVertex * 0.0;\n"
    "}\n";
// TAG_Spc is the one tag tested here, so the other variants share the same arithmetic. Alpha comes
// from g_vTransparencyFloats.x, not from the texture.
const char kPixelStage[] =
    "uniform sampler2D g_samAlbedo;\nuniform sampler2D g_samNormal1;\n"
    "void main() {\n"
    "  vec4 c = texture(g_samAlbedo, vec2(0.5)) * g_vDiffuseColor;\n"
    "  vec3 n = texture(g_samNormal1, vec2(0.5)).xyz * g_vMapScaleFloats.x;\n"
    "  c.rgb *= g_vSunLightDiffuseColor.rgb + g_vSkyLightDiffuseColor.rgb + n;\n"
    "#ifdef TAG_Spc\n"
    "  c.rgb += g_vSpecularColor.rgb * g_vSpecularConstants.x * 0.01;\n"
    "#endif\n"
    "  oC0 = vec4(c.rgb, g_vTransparencyFloats.x);\n"
    "}\n";

// Serves the two file names that kSource gives its shaders from the strings above. An unknown name
// returns false and leaves text untouched.
bool ReadStage(const std::string& path, std::string* text, void*) {
  if (path == "m.vert") *text = kVertexStage;
  else if (path == "m.frag") *text = kPixelStage;
  else return false;
  return true;
}

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// A box's 24 corners (four a face), half floats, and its 36 indices.
std::vector<uint8_t> BoxVertices(bool skinned) {
  // Keeps the sign alone: 0x3C00 is 1.0 and 0xBC00 is -1.0 as half floats, so an input of 0.5
  // would come out as 1.0.
  auto half = [](float f) -> uint16_t { return f > 0 ? 0x3C00 : f < 0 ? 0xBC00 : 0; };
  const VertexFormatType type = skinned ? kVERTTYPE_Skin_Compact : kVERTTYPE_Mesh_Compact;
  // The zero fill covers the attributes that the loop doesn't write, and bytes 1 to 3 and 5 to 7
  // of a skinned vertex.
  std::vector<uint8_t> bytes(size_t(GetVertexStride(type)) * kVertices, 0);
  for (uint32_t v = 0; v < kVertices; ++v) {
    uint8_t* at = bytes.data() + size_t(v) * GetVertexStride(type);
    if (skinned) {
      // Odd vertices follow bone 1 and even ones bone 0, at full weight, so both palette matrices
      // are used. These eight bytes precede the position in the skinned layout, hence the step
      // forward.
      at[0] = uint8_t(v & 1);  // bone
      at[4] = 255;             // weight
      at += 8;
    }
    // Bits 0, 1 and 2 of v pick the signs of x, y and z: v = 5 is binary 101 and gives (1, -1, 1).
    // The pattern repeats after eight vertices, so 13 and 21 hold the same position. The box's
    // index list relies on this numbering and stays within 0 to 7.
    const uint16_t pos[4] = {half(v & 1 ? 1.f : -1.f), half(v & 2 ? 1.f : -1.f),
                             half(v & 4 ? 1.f : -1.f), 0x3C00};
    memcpy(at, pos, 8);
  }
  return bytes;
}

// Everything both sides need, built the same way for each, so that a pair differs just in how it
// draws. The constructor can return early; callers test Ready() before they touch the context or
// back buffer. The factory callback, the material lists and the skinning palette refer to this
// object's own members, so a Scene must stay where it was built.
struct Scene {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  pgpu::RecordingConfig config;
  pgpu::RecordingTrace trace;
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  Mesh meshes[2];  // static, skinned
  Material materials[kMaterials];
  MeshDrawParams params[2];
  // Two bones of three rows by four: the identity, then the identity with 0.5 added to x.
  float palette[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
  pgpu::Surface* back = nullptr;
  bool recording;

  // Called back with the Scene as self. The system is given pointers to config and trace, which
  // therefore have to outlive it.
  static pgpu::System* MakeRecording(void* self) {
    auto* s = static_cast<Scene*>(self);
    return pgpu::CreateRecordingSystem(&s->config, &s->trace);
  }

  explicit Scene(bool recordingDevice) : recording(recordingDevice) {
    if (recording) {
      // Installed ahead of GraphicsManager::Create so that the manager's device comes from it. The
      // setting is global, and the destructor clears it.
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
    // A failure here leaves context and back null, so Ready() reports false although the manager
    // exists.
    if (!ReadEffectSource("bench.fxs", kSource, &ReadStage, nullptr, &result, &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      return;
    }
    const std::string bytes = WriteEffectFile(result.description);
    manager->AddEffectFile("bench.fxo", bytes.data(), bytes.size());
    context = manager->CreateRenderContext();
    // Obtains the render target that Finish() reads; the destructor releases it.
    manager->GetDevice()->GetRenderTarget(0, &back);
    // Three opaque kinds (plain, specular, transparent) over the static sub-meshes;
    // plain and transparent over the skinned ones.
    for (uint32_t k = 0; k < kMaterials; ++k) {
      Material& m = materials[k];
      m.SetShaderName(String("RenderMesh"));
      // Red runs from 0.2 at k = 0 to 0.96 at k = 19, so no two materials share a diffuse colour.
      m.SetDiffuseColor(vec3{0.2f + 0.04f * float(k), 0.5f, 0.7f});
      // Kind 0 is plain, 1 specular, 2 transparent. The 15 static materials cycle through all
      // three, five of each; of the skinned ones 15, 17 and 19 are transparent, 16 and 18 plain.
      // Specular stays out of the skinned range because kSource declares no variant with both _Skn
      // and _Spc.
      const uint32_t kind = k < 15 ? k % 3 : (k % 2 ? 2 : 0);
      if (kind == 1) m.SetSpecularColor(vec3{1, 1, 1});
      if (kind == 2) m.SetTransparency(0.5f);
    }
    // Twelve triangles over the corner numbering of BoxVertices: 0, 1, 2 and 2, 1, 3 make the face
    // where bit 2 is clear, at z = -1.
    static const uint16_t kBoxIndices[36] = {0, 1, 2, 2, 1, 3, 4, 6, 5, 5, 6, 7, 0, 4, 1, 1, 4, 5,
                                             2, 3, 6, 6, 3, 7, 0, 2, 4, 4, 2, 6, 1, 5, 3, 3, 5, 7};
    for (int skinned = 0; skinned < 2; ++skinned) {
      Mesh& mesh = meshes[skinned];
      const std::vector<uint8_t> vertices = BoxVertices(skinned != 0);
      const VertexFormatType type = skinned ? kVERTTYPE_Skin_Compact : kVERTTYPE_Mesh_Compact;
      const uint32_t count = skinned ? kSkinnedSubMeshes : kSubMeshes - kSkinnedSubMeshes;
      const uint32_t firstMaterial = skinned ? 15 : 0;
      for (uint32_t i = 0; i < count; ++i) {
        auto* sub = new SubMesh();
        // Each sub-mesh gets buffers of its own though the bytes are identical, so the stream and
        // index bindings change from draw to draw.
        sub->streams.Add(manager->CreateVertexBufferFromData(
            BufferDescription{vertices.data(), kVertices, 0, type}, kVBKind_Static, kMem_Mesh));
        sub->indices = manager->CreateIndexBufferFromData(
            BufferDescription{kBoxIndices, 36, 0, kPRIM_TriangleList});
        sub->declaration = manager->GetVertexDeclaration(type);
        sub->vertexCount = kVertices;
        // Ten consecutive sub-meshes a material, so each material is applied once.
        sub->materialIndex = uint8_t(i / 10);
        if (skinned) {
          sub->palette.Add(0);
          sub->palette.Add(1);
        }
        mesh.subMeshes.Add(sub);
      }
      if (skinned) mesh.endValues[1] = 0;
      MeshDrawParams& p = params[skinned];
      // A sub-mesh's materialIndex counts from the start of this list. The skinned list starts at
      // material 15, so skinned sub-mesh 37 has index 3 and draws with materials[18].
      for (uint32_t k = firstMaterial; k < kMaterials; ++k) p.materials.Add(&materials[k]);
      // Element 12 is the x translation, so the skinned boxes are moved 0.25 to the side.
      p.model[12] = 0.25f * float(skinned);
      if (skinned) {
        p.palette = palette;
        p.paletteSize = 2;
      }
    }
    SceneFrameValues frame;
    // Scales x and y by 0.2 and takes z from -1..1 to 0.4..0.6.
    frame.camWorldToProject[0] = frame.camWorldToProject[5] = 0.2f;
    frame.camWorldToProject[10] = 0.1f;
    frame.camWorldToProject[14] = 0.5f;
    context->SetFrameValues(frame);
  }
  // Meshes, back buffer and context go while the manager still exists, and the flush carries out
  // deferred releases before the manager is deleted. The window goes last, after the device that
  // drew into it. If no manager was created, just the factory and the window are left to undo.
  ~Scene() {
    if (manager) {
      for (Mesh& mesh : meshes) mesh.Release();
      if (back) back->Release();
      manager->DestroyRenderContext(context);
      manager->FlushDeferredReleases();
      delete manager;
    }
    // The factory was given this Scene's address, so it must not stay installed past the
    // destructor.
    if (recording) pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) platform::window::DestroyWindow(window);
  }
  bool Ready() const { return manager && context && back; }
  // Reading the back buffer needs the finished pixels, so the OpenGL runs time the rendering and
  // not just the submission of commands. Both sides call it once an iteration and bear the same
  // cost.
  void Finish() {
    pgpu::LockedRect locked;
    back->LockRect(&locked, pgpu::kLock_ReadOnly);
    back->UnlockRect();
  }
};

// The Scene is built outside the timed loop. An iteration is a whole frame: 150 static sub-meshes,
// 50 skinned ones, then the read in Finish().
void Ours(benchmark::State& state, bool recording) {
  Scene scene(recording);
  if (!scene.Ready()) {
    state.SkipWithError("no device or effects");
    return;
  }
  for (auto _ : state) {
    scene.manager->BeginFrame(scene.context);
    scene.context->DrawMesh(&scene.meshes[0], scene.params[0]);
    scene.context->DrawMesh(&scene.meshes[1], scene.params[1]);
    scene.manager->EndFrame();
    scene.Finish();
  }
  // An item is one sub-mesh draw, 200 a frame, so items per second compare directly with the
  // peer's.
  state.SetItemsProcessed(state.iterations() * kSubMeshes);
}

// What one material binds: its pass, its constants by register, its textures by stage.
struct PeerMaterial {
  const ShaderEntry* entry = nullptr;
  // Pairs of a start register and its values, four floats a register.
  std::vector<std::pair<uint32_t, std::vector<float>>> vertexConstants, pixelConstants;
  // Runs parallel to textures: entry i of both belongs to the same stage. A null record means that
  // the registry has no sampler state of that name.
  std::vector<std::pair<uint32_t, const EffectSamplerStateRecord*>> samplers;
  std::vector<pgpu::Texture*> textures;
  // Registers of the values each draw sets; -1 where the pass reads none.
  int32_t model = -1, camera = -1, skinning = -1, centre = -1, range = -1;
};

// One sub-mesh draw as the peer makes it.
struct PeerDraw {
  const SubMesh* sub;
  uint32_t material;  // index into the peer's materials
  bool skinned;
};

// Setup takes the context through each material and records what it chose; the timed loop then
// calls the device directly. That keeps both sides on the same programs and values while the peer
// pays nothing for selecting them.
void Peer(benchmark::State& state, bool recording) {
  Scene scene(recording);
  if (!scene.Ready()) {
    state.SkipWithError("no device or effects");
    return;
  }
  RenderContext* c = scene.context;
  const EffectRegistry& registry = *scene.manager->Effects();
  // The values each material gives, read once from the context: the same passes,
  // constants and textures, decided ahead of the loop.
  std::vector<PeerMaterial> peers(kMaterials);
  for (uint32_t k = 0; k < kMaterials; ++k) {
    const bool skinned = k >= 15;
    // The skinning flag and the material's values have to be in place before SelectShader picks a
    // variant from them. The choice and the slots are read out below, before the next k overwrites
    // them.
    c->SetShaderBoolCached(skinned, *FindShaderParameter("g_bSkinning"));
    c->ApplyMaterial(nullptr, &scene.materials[k], 1.f);
    c->SelectShader();
    c->ClearShaderStateChanged();
    PeerMaterial& p = peers[k];
    p.entry = &registry.Entries()[c->selectedShader];
    for (int pixel = 0; pixel < 2; ++pixel) {
      const EffectBinding* b =
          pixel ? p.entry->pixelConstantBindings : p.entry->vertexConstantBindings;
      const uint32_t n =
          pixel ? p.entry->pixelConstantBindingCount : p.entry->vertexConstantBindingCount;
      for (uint32_t i = 0; i < n; ++i) {
        // Bindings index the registry's parameter table, while the context's slots are reached
        // through FindShaderParameter, so the name links the two.
        const char* name = registry.Parameters()[b[i].parameterIndex].name;
        const ShaderParameterSlot& slot = c->Slot(*FindShaderParameter(name));
        const int32_t reg = int32_t(b[i].registerOrStage);
        // Values that the loop supplies itself keep just their register. The rest fall through to
        // a copy of the slot, and a slot without values is passed over.
        if (!pixel && !strcmp(name, "g_mModelToCamWorld")) p.model = reg;
        else if (!pixel && !strcmp(name, "g_mCamWorldToProject")) p.camera = reg;
        else if (!pixel && !strcmp(name, "g_avSkinningMatrices")) p.skinning = reg;
        else if (!pixel && !strcmp(name, "g_vSubsetCenter")) p.centre = reg;
        else if (!pixel && !strcmp(name, "g_vSubsetRange")) p.range = reg;
        else if (slot.values) {
          // A copy, because the next material writes to the same context. A slot of 4 registers
          // gives 16 floats, 64 bytes.
          std::vector<float> rows(size_t(slot.registerCount) * 4);
          memcpy(rows.data(), slot.values, rows.size() * 4);
          (pixel ? p.pixelConstants : p.vertexConstants).push_back({b[i].registerOrStage, rows});
        }
        continue;
        std::vector<float> rows(size_t(slot.registerCount) * 4);
        memcpy(rows.data(), slot.values, rows.size() * 4);
        (pixel ? p.pixelConstants : p.vertexConstants).push_back({b[i].registerOrStage, rows});
      }
    }
    for (uint32_t i = 0; i < p.entry->samplerBindingCount; ++i) {
      const EffectBinding& b = p.entry->samplerBindings[i];
      const char* name = registry.Parameters()[b.parameterIndex].name;
      const ShaderParameterSlot& slot = c->Slot(*FindShaderParameter(name));
      // Stays null if no sampler state matches the name; the loop then leaves that stage's filters
      // alone.
      const EffectSamplerStateRecord* s = nullptr;
      for (const auto& named : registry.SamplerStates())
        if (!strcmp(named.name, name)) s = named.record;
      p.samplers.push_back({b.registerOrStage, s});
      // A missing texture still pushes a null, to keep this list in step with samplers.
      p.textures.push_back(slot.texture ? static_cast<pgpu::Texture*>(slot.texture->object)
                                        : nullptr);
    }
  }
  // Flattened in the order Ours draws: static, then skinned. Adding 15 turns a skinned
  // materialIndex of 4 into material 19.
  std::vector<PeerDraw> draws;
  for (int skinned = 0; skinned < 2; ++skinned)
    for (const SubMesh* sub : scene.meshes[skinned].subMeshes)
      draws.push_back({sub, (skinned ? 15u : 0u) + sub->materialIndex, skinned != 0});
  float models[2][16];
  for (int m = 0; m < 2; ++m) {
    for (int i = 0; i < 16; ++i) models[m][i] = scene.params[m].model[i];
  }
  float camera[16];
  memcpy(camera, c->viewProjection, sizeof camera);
  // With centre 0 and range 1 the vertex stage's unpacking returns the stored position unchanged.
  const float centre[4] = {0, 0, 0, 0}, range[4] = {1, 1, 1, 0};
  pgpu::Device* device = scene.manager->GetDevice();
  for (auto _ : state) {
    scene.manager->BeginFrame(nullptr);
    // Matches no material, so the first draw of a frame binds everything. With ten draws a
    // material in a row, the block below runs 20 times for 200 draws.
    uint32_t current = ~0u;
    int currentModel = -1;
    for (const PeerDraw& d : draws) {
      if (d.material != current) {
        current = d.material;
        const PeerMaterial& p = peers[d.material];
        currentModel = -1;  // a new program reads its own copies
        if (p.camera >= 0) device->SetVertexShaderConstantF(uint32_t(p.camera), camera, 4);
        // Sets each state of the pass that has a dirty bit, without comparing it with the previous
        // material's value.
        for (uint32_t k = 0; k < kRenderStateBlockSize; ++k)
          if (kRenderStateDirtyBit[k])
            device->SetRenderState(kRenderStateOfIndex[k], p.entry->pass->renderStates[k]);
        device->SetVertexShader(p.entry->vertexShader);
        device->SetPixelShader(p.entry->pixelShader);
        for (const auto& [reg, rows] : p.vertexConstants)
          device->SetVertexShaderConstantF(reg, rows.data(), uint32_t(rows.size() / 4));
        for (const auto& [reg, rows] : p.pixelConstants)
          device->SetPixelShaderConstantF(reg, rows.data(), uint32_t(rows.size() / 4));
        for (size_t i = 0; i < p.samplers.size(); ++i) {
          const uint32_t t = p.samplers[i].first;
          device->SetTexture(t, p.textures[i]);
          if (const EffectSamplerStateRecord* s = p.samplers[i].second) {
            device->SetSamplerState(t, pgpu::kSamp_MagFilter, s->magFilter);
            device->SetSamplerState(t, pgpu::kSamp_MinFilter, s->minFilter);
          }
        }
      }
      const PeerMaterial& p = peers[current];
      // Runs after a material change or a switch between the two meshes. No material here serves
      // both, so it comes to 20 times a frame.
      if (int(d.skinned) != currentModel) {
        currentModel = int(d.skinned);
        if (p.model >= 0)
          device->SetVertexShaderConstantF(uint32_t(p.model), models[currentModel], 4);
        if (p.centre >= 0) device->SetVertexShaderConstantF(uint32_t(p.centre), centre, 1);
        if (p.range >= 0) device->SetVertexShaderConstantF(uint32_t(p.range), range, 1);
      }
      // Uploaded for each skinned draw, not once a material. Six registers are two bones of three
      // rows.
      if (d.skinned && p.skinning >= 0)
        device->SetVertexShaderConstantF(uint32_t(p.skinning), scene.palette, 6);
      const VertexBuffer* vb = d.sub->streams[0];
      device->SetVertexDeclaration(d.sub->declaration->Declaration());
      device->SetStreamSource(0, vb->gpu->buffer, 0, vb->Stride());
      device->SetIndices(d.sub->indices->gpu->buffer);
      // The 12 is a count of triangles, which takes all 36 indices of the box.
      device->DrawIndexedPrimitive(pgpu::kPrim_TriangleList, 0, 0, kVertices, 0, 12);
    }
    scene.manager->EndFrame();
    scene.Finish();
  }
  state.SetItemsProcessed(state.iterations() * kSubMeshes);
}

// The flag picks the device: true for the recording one, false for OpenGL through a window.
void MeshDraw_Ours(benchmark::State& state) { Ours(state, true); }
void MeshDraw_Peer(benchmark::State& state) { Peer(state, true); }
void MeshDrawGl_Ours(benchmark::State& state) { Ours(state, false); }
void MeshDrawGl_Peer(benchmark::State& state) { Peer(state, false); }

}  // namespace

BENCHMARK(MeshDraw_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshDraw_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshDrawGl_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(MeshDrawGl_Peer)->Unit(benchmark::kMicrosecond);
