// Mesh and material drawing on the recording device, read from its trace and from
// the context's cached values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/EffectSource.h"
#include "gfx/EffectWriter.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace mesh_draw_test {
namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Tests build small meshes from SubSpec rows, draw them through a RenderContext and check the
// device calls in rec.trace, the cached parameter values or what a draw observer is told.
// Positions are all zero, because calls are compared and not pictures. MakeMesh and MakeMaterial
// remember what they create, and TearDown deletes it before the context and manager it depends on.
// The later tests mostly compare two ways of reaching the same draw, such as a used context
// against a new one, instead of spelling out each expected call.
struct SubSpec {
  uint32_t vertices = 24;
  uint32_t indices = 36;
  int32_t primitive = kPRIM_TriangleList;
  uint8_t material = 0;
  uint8_t decalLayer = 0;
};

// Reads one float at the parameter's cached offset, so component 3 lies 12 bytes in. The name must
// be a known parameter, since the lookup result is used unchecked.
float Cached(const RenderContext& c, const char* name, uint32_t component) {
  float f;
  memcpy(&f, c.cachedValues + FindShaderParameter(name)->cachedOffset + 4 * component, 4);
  return f;
}

struct MeshDrawTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    ASSERT_NE(nullptr, context);
    // Stencil modes need a depth target; any record will do on this device.
    context->depthTarget = context->defaultTextures[kDefTex_Gray];
  }
  void TearDown() override {
    // Meshes go first because their streams and index buffers were created by the manager, which
    // has to be alive to take them back.
    for (Mesh* m : meshes) delete m;
    for (Material* m : materials) delete m;
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }

  // Each sub-mesh gets one position stream, one index buffer and the position declaration.
  // Sub-meshes are told apart in the trace by their vertex counts, which is why tests give them
  // values such as 11, 12 and 13.
  Mesh* MakeMesh(const std::vector<SubSpec>& specs) {
    auto* mesh = new Mesh();
    for (const SubSpec& s : specs) {
      auto* sub = new SubMesh();
      std::vector<float> positions(s.vertices * 3, 0.f);
      sub->streams.Add(manager->CreateVertexBufferFromData(
          BufferDescription{positions.data(), s.vertices, 0, kVERTTYPE_Position}, kVBKind_Static,
          kMem_Mesh));
      std::vector<uint16_t> indices(s.indices);
      // Wrapping keeps every index inside the vertex buffer: with 24 vertices and 36 indices they
      // run 0 to 23 and then 0 to 11. A sub-mesh with indices therefore needs at least one vertex.
      for (uint32_t i = 0; i < s.indices; ++i) indices[i] = uint16_t(i % s.vertices);
      sub->indices = manager->CreateIndexBufferFromData(
          BufferDescription{indices.data(), s.indices, 0, s.primitive});
      sub->declaration = manager->GetVertexDeclaration(kVERTTYPE_Position);
      sub->vertexCount = s.vertices;
      sub->materialIndex = s.material;
      sub->flags[kSubFlag_DecalLayer] = s.decalLayer;
      mesh->subMeshes.Add(sub);
    }
    meshes.push_back(mesh);
    return mesh;
  }
  Material* MakeMaterial(const char* shader = "RenderMesh") {
    auto* m = new Material();
    m->SetShaderName(String(shader));
    materials.push_back(m);
    return m;
  }
  // Returns the matching lines and then empties the whole trace, lines that did not match
  // included. A test that needs two kinds of call from one draw has to take everything at once and
  // sort it out itself.
  std::vector<std::string> Take(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : rec.trace.Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    rec.trace.Clear();
    return out;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  std::vector<Mesh*> meshes;
  std::vector<Material*> materials;
};

// The cases share one context and run in order, so a case puts back the state it changes. The last
// one also relies on no earlier case having had a draw refused. An ASSERT inside a case ends that
// case and not the test.
TEST_F(MeshDrawTest, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"a sub-mesh without its material is skipped; the lighting offset still advances",
       [&] {
         // One material is supplied, so index 5 has none and the first sub-mesh is skipped. Its 10
         // vertices still count: the second sub-mesh reads its lighting from vertex 3 + 10 = 13.
         Mesh* mesh = MakeMesh({{.vertices = 10, .material = 5}, {.vertices = 7}});
         MeshDrawParams p;
         p.materials.Add(MakeMaterial());
         // 40 vertices cover the whole range used, which ends at 3 + 10 + 7 = 20.
         p.lighting = manager->CreateVertexBufferFromData(
             BufferDescription{nullptr, 40, 0, kVERTTYPE_Lighting}, kVBKind_Static, kMem_Mesh);
         p.lightingOffset = 3;
         rec.trace.Clear();
         context->DrawMesh(mesh, p);
         const uint32_t stride = GetVertexStride(kVERTTYPE_Lighting);
         const auto streams = Take("SetStreamSource(1");
         ASSERT_EQ(1u, streams.size());
         // The commas on both sides make the byte offset match as a whole argument and not as part
         // of a longer number.
         EXPECT_NE(std::string::npos, streams[0].find(", " + std::to_string(13 * stride) + ", "))
             << streams[0];
         // The fixture tracks meshes and materials but not loose buffers, so the case releases
         // this one itself.
         manager->ReleaseVertexBuffer(p.lighting);
       }},
      {"double-sided hair: back faces last to first, then every hair sub-mesh in order",
       [&] {
         Mesh* mesh = MakeMesh({{.vertices = 11, .material = 0},
                                {.vertices = 12, .material = 1},
                                {.vertices = 13, .material = 2}});
         MeshDrawParams p;
         for (int i = 0; i < 3; ++i) {
           Material* m = MakeMaterial(i == 0 ? "RenderMesh" : "RenderHair");
           m->SetStateFlag<kMatState_DoubleSided>(true);
           p.materials.Add(m);
         }
         rec.trace.Clear();
         context->DrawMesh(mesh, p);
         std::vector<std::string> order;
         // One pass over the full trace keeps cull changes and draws in their relative order,
         // which two calls of Take would lose.
         for (const std::string& l : Take("")) {
           // 19 characters skip "SetRenderState(22, " and leave the cull value with its closing
           // parenthesis.
           if (l.rfind("SetRenderState(22, ", 0) == 0) order.push_back(l.substr(19));
           // 30 characters skip "DrawIndexedPrimitive(4, 0, 0, ", so the kept text starts with the
           // vertex count that identifies the sub-mesh.
           if (l.rfind("DrawIndexedPrimitive", 0) == 0) order.push_back(l.substr(30, 8));
         }
         // Mesh first (cull none), then 13 and 12 reversed, then 12 and 13 normal.
         const std::vector<std::string> want = {"1)",       "11, 0, 1", "3)",       "13, 0, 1",
                                                "12, 0, 1", "2)",       "12, 0, 1", "13, 0, 1"};
         EXPECT_EQ(want, order);
       }},
      {"a decal of layer 3 raises the depth bias by 0.00003 and writes colour mask 1 = 7",
       [&] {
         Mesh* mesh = MakeMesh({{.decalLayer = 3}});
         MeshDrawParams p;
         Material* m = MakeMaterial();
         m->SetBlendMode(kBLEND_Alpha);
         p.materials.Add(m);
         // A bias other than zero shows that the decal's own bias is put back to the caller's
         // value after the draw, not merely cleared.
         context->SetDepthBias(0.5f);
         rec.trace.Clear();
         context->DrawMesh(mesh, p);
         // Mask 7 writes red, green and blue but not alpha. 15 restores all four channels once the
         // decal is drawn.
         EXPECT_EQ((std::vector<std::string>{"SetRenderState(190, 7)", "SetRenderState(190, 15)"}),
                   Take("SetRenderState(190"));
         EXPECT_FLOAT_EQ(0.5f, context->depthBias);
         // Back to zero for the cases that follow on the same context.
         context->SetDepthBias(0.f);
       }},
      {"an index range of 300 draws 100 triangles from its first index; a strip draws n - 2",
       [&] {
         Mesh* mesh = MakeMesh({{.indices = 600}});
         Mesh* strip = MakeMesh({{.indices = 600, .primitive = kPRIM_TriangleStrip}});
         MeshDrawParams p;
         p.materials.Add(MakeMaterial());
         // The range 30 to 329 lies inside the 600 indices. A list uses three indices for each
         // triangle, 300 / 3 = 100, while a strip makes one from each index after the first two,
         // 298.
         p.firstIndex = 30;
         p.indexCount = 300;
         rec.trace.Clear();
         context->DrawMesh(mesh, p);
         context->DrawMesh(strip, p);
         EXPECT_EQ((std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 24, 30, 100)",
                                             "DrawIndexedPrimitive(5, 0, 0, 24, 30, 298)"}),
                   Take("DrawIndexedPrimitive"));
       }},
      {"stencil ids come from the creation number and the salt",
       [&] {
         Material* m = MakeMaterial();
         const uint8_t plain = MaterialStencilReference(m, 0);
         // The remainder plus one lies in 1 to 31, so a material never gets 0. A salt of 1 adds 32
         // and moves the ids to 33 to 63, clear of the unsalted ones.
         EXPECT_EQ(m->m_creationNumber % 31 + 1, plain);
         EXPECT_EQ(plain + 32, MaterialStencilReference(m, 1));
         Mesh* mesh = MakeMesh({{}});
         MeshDrawParams p;
         p.materials.Add(m);
         p.stencilEnable = 1;
         p.stencilSalt = 1;
         rec.trace.Clear();
         context->DrawMesh(mesh, p);
         // Render state 57 is the stencil reference. The salted id must arrive there exactly once
         // for the single sub-mesh.
         EXPECT_EQ(
             std::vector<std::string>{"SetRenderState(57, " + std::to_string(plain + 32) + ")"},
             Take("SetRenderState(57"));
       }},
      {"a modifier's multipliers and addend reach the cached values",
       [&] {
         Material* m = MakeMaterial();
         m->SetSpecularColor(vec3{0.5f, 0.5f, 0.5f});
         m->m_incandescence = 0.25f;
         MaterialModifier mod;
         mod.specular[1] = 2.f;
         mod.transparency = 0.5f;
         mod.incandescenceAddend = 0.5f;
         ASSERT_TRUE(context->ApplyMaterial(&mod, m, 1.f));
         // Multipliers work on each component: red stays 0.5 * 1 and green becomes 0.5 * 2 = 1,
         // both scaled by the material's intensity. The incandescence addend is a sum instead,
         // 0.25 + 0.5 = 0.75.
         EXPECT_FLOAT_EQ(0.5f * m->m_specularIntensity, Cached(*context, "g_vSpecularColor", 0));
         EXPECT_FLOAT_EQ(1.0f * m->m_specularIntensity, Cached(*context, "g_vSpecularColor", 1));
         EXPECT_FLOAT_EQ(0.5f, Cached(*context, "g_vTransparencyFloats", 0));
         EXPECT_FLOAT_EQ(0.75f, Cached(*context, "g_vGlowColor", 3));
         EXPECT_EQ(m, context->lastMaterial);
       }},
      {"instanced draws set indexed-data and instance-data frequencies, then one draw again",
       [&] {
         Mesh* mesh = MakeMesh({{.vertices = 8}});
         VertexBuffer* instances = manager->CreateVertexBufferFromData(
             BufferDescription{nullptr, 16, 0, kVERTTYPE_Position}, kVBKind_Static, kMem_Mesh);
         VertexBuffer* streams[1] = {mesh->subMeshes[0]->streams[0]};
         rec.trace.Clear();
         // The instance range includes both ends, so 2 to 5 is four instances. That is the 4 in
         // 0x40000004, whose high bit marks indexed data; 0x80000001 marks stream 1 as stepping
         // once for each instance.
         context->DrawInstanced(nullptr, streams, 1, mesh->subMeshes[0]->indices, instances, 2, 5);
         // Left on stream 0, the count would repeat every later indexed draw.
         EXPECT_EQ((std::vector<std::string>{
                       "SetStreamSourceFreq(0, 0x40000004)", "SetStreamSourceFreq(1, 0x80000001)",
                       "SetStreamSourceFreq(0, 0x1)", "SetStreamSourceFreq(1, 0x1)"}),
                   Take("SetStreamSourceFreq"));
         LogCapture log;
         // The first instance lies after the last, so the range is refused: nothing is drawn and
         // the context counts one refusal.
         context->DrawInstanced(nullptr, streams, 1, mesh->subMeshes[0]->indices, instances, 5, 2);
         EXPECT_TRUE(Take("DrawIndexedPrimitive").empty());
         EXPECT_EQ(1u, context->RefusedDraws());
         manager->ReleaseVertexBuffer(instances);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check();
  }
}

// The frame's values reach the context, its pass mask decides what draws, and the
// observer sees each sub-mesh draw with its pass, cull and primitive count.
TEST_F(MeshDrawTest, FrameValuesAndTheDrawObserver) {
  // The second sub-mesh is a strip so that the observer's primitive count is checked for both
  // topologies.
  Mesh* mesh = MakeMesh({{.vertices = 24, .indices = 36},
                         {.vertices = 10, .indices = 12, .primitive = kPRIM_TriangleStrip}});
  MeshDrawParams p;
  Material* material = MakeMaterial();
  p.materials.Add(material);
  std::vector<SubMeshDrawInfo> seen;
  // The observer writes through the raw pointer it is given, so seen has to outlive the
  // registration, which is cleared further down.
  context->SetSubMeshDrawObserver(
      [](void* user, const SubMeshDrawInfo& d) {
        static_cast<std::vector<SubMeshDrawInfo>*>(user)->push_back(d);
      },
      &seen);
  SceneFrameValues frame;
  frame.worldToCamWorld[12] = -3.f;
  frame.lighting.sunDiffuse[1] = 0.5f;
  frame.fogColor[2] = 0.25f;
  // No bit is shared with the material's pass mask, so the mesh is filtered out before the
  // observer is told of anything.
  frame.passMask = 0;
  context->SetFrameValues(frame);
  EXPECT_EQ(-3.f, context->worldToCamWorld[12]);
  EXPECT_EQ(0.5f, context->lighting.sunDiffuse[1]);
  EXPECT_EQ(0.25f, context->fogColor[2]);
  context->DrawMesh(mesh, p);
  EXPECT_TRUE(seen.empty()) << "a pass mask without the material's passes draws nothing";

  // With the material's own mask both sub-meshes pass. The frame has to be set again, because
  // changing the local struct does not reach the context.
  frame.passMask = material->PassMask();
  context->SetFrameValues(frame);
  context->DrawMesh(mesh, p);
  ASSERT_EQ(2u, seen.size());
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mesh, seen[i].mesh);
    EXPECT_EQ(i, seen[i].subIndex);
    EXPECT_EQ(static_cast<const void*>(material), seen[i].material);
    EXPECT_EQ(uint32_t(kCullCode_Normal), seen[i].cullCode);
  }
  EXPECT_EQ(12u, seen[0].primitives);
  EXPECT_EQ(10u, seen[1].primitives);  // a strip of 12 indices
  context->SetSubMeshDrawObserver(nullptr, nullptr);
  context->DrawMesh(mesh, p);
  // The draw after the observer is removed adds nothing, so the count stays at two.
  EXPECT_EQ(2u, seen.size());
}

// Sub-mesh draws that ask for the states the previous one left skip their set-up; what
// reaches the device must be what a full set-up of every draw sends. A draw observer
// makes every draw set up in full, so the same meshes drawn with and without one give
// the same calls.
TEST_F(MeshDrawTest, DrawsReusingTheirStatesSendWhatFullSetUpsSend) {
  Material* plain = MakeMaterial();
  Material* alpha = MakeMaterial();
  alpha->SetBlendMode(kBLEND_Additive);
  Material* twoSided = MakeMaterial();
  twoSided->SetStateFlag<kMatState_DoubleSided>(true);
  // Neighbours are chosen so that states are sometimes repeated and sometimes changed: same
  // material twice, a new topology, a new blend mode, a decal, a two-sided material, and a return
  // to the plain one after each change.
  Mesh* mesh = MakeMesh({{.material = 0},
                         {.material = 0},
                         {.vertices = 10, .indices = 12, .primitive = kPRIM_TriangleStrip},
                         {.material = 1},
                         {.material = 1},
                         {.material = 0, .decalLayer = 1},
                         {.material = 0},
                         {.material = 2},
                         {.material = 2},
                         {.material = 0}});
  RenderContext* observed = manager->CreateRenderContext();
  ASSERT_NE(nullptr, observed);
  // Both contexts need the same depth target, otherwise the stencil case would send different
  // calls for reasons unrelated to reuse.
  observed->depthTarget = context->depthTarget;
  uint32_t seen = 0;
  // The observer does no more than count; its presence is what makes this context set up every
  // draw in full.
  observed->SetSubMeshDrawObserver([](void* n, const SubMeshDrawInfo&) { ++*(uint32_t*)n; }, &seen);
  struct Case {
    const char* name;
    std::function<void(MeshDrawParams&)> set;
  } cases[] = {
      {"plain", [](MeshDrawParams&) {}},
      {"mirrored", [](MeshDrawParams& p) { p.mirrored = 1; }},
      {"stencil", [](MeshDrawParams& p) { p.stencilEnable = 1, p.stencilSalt = 1; }},
      {"depth write", [](MeshDrawParams& p) { p.forceDepthWrite = 1; }},
      {"reversed depth", [](MeshDrawParams& p) { p.reversedDepth = 1; }},
  };
  std::vector<std::string> traces[2];
  for (int run = 0; run < 2; ++run) {
    RenderContext* c = run ? observed : context;
    // Both runs start from default frame values, so the draws before one run cannot affect the
    // other.
    c->SetFrameValues(SceneFrameValues{});
    rec.trace.Clear();
    for (const Case& k : cases) {
      MeshDrawParams p;
      for (Material* m : {plain, alpha, twoSided}) p.materials.Add(m);
      k.set(p);
      c->DrawMesh(mesh, p);
      // A state changed between meshes is honoured by the next mesh's first draw.
      c->cache->pending[kRSI_CullMode] = pgpu::kCull_None;
      c->Flush();
    }
    traces[run] = rec.trace.Lines();
  }
  // Ten sub-meshes in each of the five cases. This proves that the observed run drew everything,
  // so the comparison below is between complete traces.
  EXPECT_EQ(10u * std::size(cases), seen);
  // Two empty traces would be equal as well, so an empty one is ruled out first.
  ASSERT_FALSE(traces[0].empty());
  EXPECT_EQ(traces[1], traces[0]);
  manager->DestroyRenderContext(observed);
}

// RenderMesh with the specular and transparent variants, reduced to what they read.
std::string VariantEffect() {
  // Three variants of one shader: the base, one for specular and one for transparency. A
  // material's specular colour or transparency then decides which entry a draw selects.
  static const char kSource[] =
      "parameter g_vDiffuseColor\n"
      "parameter g_vSpecularColor\n"
      "shader RenderMeshVS m.vert\n"
      "shader RenderMeshPS m.frag\n"
      "stateblock OpaqueStateBlock\nend\n"
      "stateblock AlphaBlendStateBlock\n state D3DRS_ALPHABLENDENABLE 1\nend\n"
      "variant RenderMesh\n"
      "variant RenderMesh _Spc\n"
      "variant RenderMesh _Trn\n";
  // Serves the two shader sources from memory and reports any other path as unreadable, so no
  // files are needed.
  auto read = [](const std::string& path, std::string* text, void*) {
    if (path == "m.vert") *text = "void main() { gl_Position = vec4(0.0); }\n";
    else if (path == "m.frag")
      *text = "void main() { oC0 = g_vDiffuseColor + g_vSpecularColor; }\n";
    else return false;
    return true;
  };
  EffectSourceResult result;
  std::string error;
  // A source that does not parse gives an empty string, which callers check for before they add
  // the effect.
  if (!ReadEffectSource("variants.fxs", kSource, read, nullptr, &result, &error)) return {};
  return WriteEffectFile(result.description);
}

TEST_F(MeshDrawTest, RememberedSelectionsFollowWhatTheMaterialsBecome) {
  // Materials alternating in one loop, drawn again after one of them changed: each
  // draw takes the pass a context that never drew them would select. Contexts copy
  // the first one's variants, so the first is made again after the effect.
  manager->DestroyRenderContext(context);
  const std::string effect = VariantEffect();
  ASSERT_FALSE(effect.empty());
  ASSERT_TRUE(manager->AddEffectFile("variants.fxo", effect.data(), effect.size()));
  // The member is replaced, so the fixture's TearDown destroys this context in place of the first.
  context = manager->CreateRenderContext();
  ASSERT_NE(nullptr, context);
  context->depthTarget = context->defaultTextures[kDefTex_Gray];
  Material* plain = MakeMaterial();
  Material* clear = MakeMaterial();
  clear->SetTransparency(0.5f);
  Mesh* mesh = MakeMesh({{.material = 0}, {.material = 1}, {.material = 0}, {.material = 1}});
  // Draws the mesh once and returns the entry chosen for each of its four sub-meshes, in draw
  // order. The observer is removed before returning, because it writes into a local vector.
  auto entries = [&](RenderContext* c) {
    std::vector<uint32_t> out;
    c->SetSubMeshDrawObserver(
        [](void* user, const SubMeshDrawInfo& d) {
          static_cast<std::vector<uint32_t>*>(user)->push_back(d.entry);
        },
        &out);
    MeshDrawParams p;
    p.materials.Add(plain);
    p.materials.Add(clear);
    c->DrawMesh(mesh, p);
    c->SetSubMeshDrawObserver(nullptr, nullptr);
    return out;
  };
  // A new context has no remembered selections, so its entries show what the materials ask for at
  // this moment. It takes the same depth target and default frame values as the context it is
  // compared with.
  auto fresh = [&] {
    RenderContext* c = manager->CreateRenderContext();
    c->depthTarget = context->depthTarget;
    c->SetFrameValues(SceneFrameValues{});
    const std::vector<uint32_t> out = entries(c);
    manager->DestroyRenderContext(c);
    return out;
  };
  context->SetFrameValues(SceneFrameValues{});
  const std::vector<uint32_t> first = entries(context);
  // The second draw can use the selections remembered from the first and must come to the same
  // entries.
  EXPECT_EQ(first, entries(context));
  EXPECT_EQ(first, fresh());
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"specular",
       [&] {
         plain->SetSpecularColor(vec3{1, 1, 1});
       }},
      {"opaque again", [&] { clear->SetTransparency(1.f); }},
      {"both back",
       [&] {
         plain->SetSpecularColor(vec3{0, 0, 0});
         clear->SetTransparency(0.5f);
       }},
      // Fields are public: a write that bypasses the setters reaches the next draw too.
      {"specular written directly",
       [&] {
         plain->m_specularColor = vec3{1, 1, 1};
       }},
  };
  // Index 0 holds the first draw, and each change adds one more: 1 is specular, 2 opaque, 3 both
  // restored and 4 the direct write.
  std::vector<std::vector<uint32_t>> seen{first};
  for (const Change& c : changes) {
    c.apply();
    seen.push_back(entries(context));
    // The materials have already changed but the context is the old one, so a selection kept from
    // before the change would differ from the new context's.
    EXPECT_EQ(seen.back(), fresh()) << c.what;
  }
  // The changes reach other passes, and the last comes back to the first ones.
  EXPECT_NE(seen[1], seen[0]);
  // Without these inequalities the comparisons with a new context would also hold if no change
  // ever reached the selection.
  EXPECT_NE(seen[2], seen[1]);
  EXPECT_EQ(seen[3], seen[0]);
  EXPECT_NE(seen[4], seen[3]);
}

TEST_F(MeshDrawTest, ContextsMadeBeforeTheEffectsTakeTheirVariants) {
  // Two contexts made before any effect file: the first enumerates the variants when
  // the file arrives, the second takes them from it; both draw the passes a context
  // made after the file draws, and lose the variants with the effects.
  RenderContext* second = manager->CreateRenderContext();
  ASSERT_NE(nullptr, second);
  const std::string effect = VariantEffect();
  ASSERT_FALSE(effect.empty());
  ASSERT_TRUE(manager->AddEffectFile("variants.fxo", effect.data(), effect.size()));
  RenderContext* later = manager->CreateRenderContext();
  ASSERT_NE(nullptr, later);
  Material* plain = MakeMaterial();
  Material* shiny = MakeMaterial();
  shiny->SetSpecularColor(vec3{1, 1, 1});
  Material* clear = MakeMaterial();
  clear->SetTransparency(0.5f);
  Mesh* mesh = MakeMesh({{.material = 0}, {.material = 1}, {.material = 2}});
  // Sets the depth target, observer and frame values on the given context each time, so the three
  // contexts differ only in when they were created.
  auto entries = [&](RenderContext* c) {
    std::vector<uint32_t> drawn;
    c->depthTarget = context->depthTarget;
    c->SetSubMeshDrawObserver(
        [](void* user, const SubMeshDrawInfo& d) {
          static_cast<std::vector<uint32_t>*>(user)->push_back(d.entry);
        },
        &drawn);
    c->SetFrameValues(SceneFrameValues{});
    MeshDrawParams p;
    for (Material* m : {plain, shiny, clear}) p.materials.Add(m);
    c->DrawMesh(mesh, p);
    c->SetSubMeshDrawObserver(nullptr, nullptr);
    return drawn;
  };
  const std::vector<uint32_t> expected = entries(later);
  // The plain, specular and transparent materials have to select three different entries. If they
  // all fell back to the base, the comparisons that follow would prove nothing about variants.
  ASSERT_EQ(3u, expected.size());
  EXPECT_NE(expected[0], expected[1]);
  EXPECT_NE(expected[0], expected[2]);
  EXPECT_NE(expected[1], expected[2]);
  EXPECT_EQ(expected, entries(context)) << "first";
  EXPECT_EQ(expected, entries(second)) << "second";
  manager->ReleaseEffects();
  for (RenderContext* c : {context, second, later}) {
    ASSERT_NE(nullptr, c->builtInShaders[0]);
    // Releasing the effects has to empty the variant list in every live context, whichever way the
    // context got it.
    EXPECT_EQ(0u, c->builtInShaders[0]->variants.Count());
  }
  // The fixture destroys its own context; these two were made here and must go before the manager
  // does.
  manager->DestroyRenderContext(later);
  manager->DestroyRenderContext(second);
}

TEST_F(MeshDrawTest, SubMeshesDrawnAgainBindTheBuffersTheyHoldNow) {
  // Three sub-meshes of one material: the later two are drawn on the state the first
  // left. Between draws their records are swapped, a buffer is remade after a device
  // reset and a layout is made again: each draw binds what its sub-mesh holds then.
  Mesh* mesh = MakeMesh({{.vertices = 10}, {.vertices = 11}, {.vertices = 12}});
  std::vector<float> positions(12 * 3, 0.f);
  // A dynamic buffer is used because a device reset remakes it, which one of the changes below
  // relies on. It holds 12 vertices, the count of the sub-mesh that receives it.
  VertexBuffer* dynamic = manager->CreateVertexBufferFromData(
      BufferDescription{positions.data(), 12, 0, kVERTTYPE_Position}, kVBKind_Dynamic, kMem_Mesh);
  ASSERT_NE(nullptr, dynamic);
  SubMesh* subs[3] = {mesh->subMeshes[0], mesh->subMeshes[1], mesh->subMeshes[2]};
  // The buffer made by MakeMesh is released before its pointer is overwritten. The sub-mesh then
  // holds the dynamic one in its place.
  manager->ReleaseVertexBuffer(subs[2]->streams[0]);
  subs[2]->streams[0] = dynamic;
  MeshDrawParams p;
  p.materials.Add(MakeMaterial());
  // Draws the mesh and keeps the calls that bind buffers, set the layout or draw, leaving out
  // states that have no part in the comparison.
  auto bound = [&] {
    rec.trace.Clear();
    context->DrawMesh(mesh, p);
    std::vector<std::string> out;
    for (const std::string& l : rec.trace.Lines())
      if (l.rfind("SetStreamSource(0", 0) == 0 || l.rfind("SetIndices", 0) == 0 ||
          l.rfind("SetVertexDeclaration", 0) == 0 || l.rfind("DrawIndexedPrimitive", 0) == 0)
        out.push_back(l);
    return out;
  };
  // What SetMeshBuffers and a whole draw send for the sub-meshes' records as they are.
  auto expected = [&] {
    std::vector<std::string> out;
    for (SubMesh* sub : subs) {
      rec.trace.Clear();
      // Setting the buffers directly avoids any reuse between sub-meshes, so these calls come from
      // the records alone. The draw line is composed by hand: 36 indices make 12 triangles.
      context->SetMeshBuffers(sub->streams[0], sub->declaration, sub->indices);
      for (const std::string& l : rec.trace.Lines()) out.push_back(l);
      out.push_back("DrawIndexedPrimitive(4, 0, 0, " + std::to_string(sub->vertexCount) +
                    ", 0, 12)");
    }
    return out;
  };
  // The two calls may run in either order, since each clears the trace before recording its own.
  EXPECT_EQ(expected(), bound());
  // The changes build on one another: the reset and the new layout act on the records that were
  // already swapped.
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"vertex and index records swapped",
       [&] {
         // The dynamic buffer moves to the second sub-mesh here, so the reset that follows affects
         // a different draw than it would have at the start.
         std::swap(subs[1]->streams[0], subs[2]->streams[0]);
         std::swap(subs[1]->indices, subs[0]->indices);
       }},
      {"a device reset remakes the dynamic buffer",
       [&] {
         // Release drops the device objects and Restore makes them again while the sub-mesh's own
         // pointer stays the same. Comparing record pointers would therefore not reveal the
         // change.
         manager->ReleaseDeviceObjects();
         manager->RestoreDeviceObjects();
       }},
      {"the layout made again", [&] { subs[1]->declaration->CreateD3D(manager->GetDevice()); }},
  };
  for (const Change& c : changes) {
    const std::vector<std::string> before = bound();
    c.apply();
    const std::vector<std::string> after = bound();
    EXPECT_EQ(expected(), after) << c.what;
    // The change must be visible in the trace. Otherwise a draw that went on binding the old
    // objects could still match what is expected.
    EXPECT_NE(before, after) << c.what;
  }
}

TEST_F(MeshDrawTest, RangesOutsideTheirBuffersAreRefusedWithOneWarningAMesh) {
  Mesh* mesh = MakeMesh({{.indices = 36}, {.indices = 36}});
  MeshDrawParams p;
  p.materials.Add(MakeMaterial());
  // 30 + 12 = 42 runs past the 36 indices of both sub-meshes, although the count alone would fit.
  p.firstIndex = 30;
  p.indexCount = 12;
  LogCapture log;
  rec.trace.Clear();
  context->DrawMesh(mesh, p);
  context->DrawMesh(mesh, p);
  EXPECT_TRUE(Take("DrawIndexedPrimitive").empty());
  // Two draws of two sub-meshes are refused one by one, but the mesh is named in a single warning.
  EXPECT_EQ(4u, context->RefusedDraws());
  uint32_t warnings = 0;
  for (const auto& l : log.Lines())
    if (l.text.find("refused") != std::string::npos) ++warnings;
  EXPECT_EQ(1u, warnings);
}

// A pass's depth draws (the shadow casters after the atlas clears) go through its
// override whatever name an earlier blit left selected.
TEST_F(MeshDrawTest, DepthDrawsGoThroughThePassOverride) {
  Mesh* mesh = MakeMesh({{.vertices = 11}, {.vertices = 12}});
  MeshDrawParams p;
  p.materials.Add(MakeMaterial());
  const ShaderNameRecord* left = InternShaderName("ImageClear", true);
  const ShaderNameRecord* cast = InternShaderName("RenderShadowCast", true);
  // Selects another shader first, as an earlier blit would, so the test can tell whether the depth
  // draw replaces it.
  context->SetShaderName(left);
  context->overrideShader = cast;
  rec.trace.Clear();
  context->DrawMeshDepth(mesh, p);
  EXPECT_EQ(2u, Take("DrawIndexedPrimitive").size());
  // The override also remains as the context's selected shader after the draw. ImageClear is not
  // put back.
  EXPECT_EQ(cast, context->shaderName);
  context->overrideShader = nullptr;
}

// Compact positions are placed by the drawn mesh's own range: a depth draw (the depth
// pass, the shadow casters) must not take the one an earlier draw left behind, which
// drew every other mesh in its place and at its size.
TEST_F(MeshDrawTest, DepthDrawsPlaceCompactPositionsByTheirOwnMeshRange) {
  Mesh* ball = MakeMesh({{.vertices = 3}});
  Mesh* pillar = MakeMesh({{.vertices = 3}});
  // The expected values are the middle and half the extent of each axis. The pillar spans 0 to 3
  // in height, giving centre 1.5 and range 1.5; the ball spans 0 to 2, giving 1 and 1.
  ball->positionRange = {{-1.0f, 0.0f, -1.0f}, {1.0f, 2.0f, 1.0f}};
  pillar->positionRange = {{-0.5f, 0.0f, -0.5f}, {0.5f, 3.0f, 0.5f}};
  // An effect that declares the two, so that their values are kept.
  EffectDescription effect;
  for (const char* name : {"g_vSubsetCenter", "g_vSubsetRange"})
    effect.parameters.push_back({name, kEffectParam_Float, 1});
  const std::string file = WriteEffectFile(effect);
  ASSERT_TRUE(manager->AddEffectFile("Win/Shaders/Range.fxo", file.data(), file.size()));
  MeshDrawParams p;
  p.materials.Add(MakeMaterial());
  // Reads the first three floats of the parameter's slot in the context, the x, y and z that the
  // comparison needs.
  auto values = [&](const char* name) {
    const float* v =
        reinterpret_cast<const float*>(context->Slot(*FindShaderParameter(name)).values);
    return std::vector<float>(v, v + 3);
  };
  const struct {
    Mesh* drawn;
    std::vector<float> centre, range;
  } cases[] = {{pillar, {0.0f, 1.5f, 0.0f}, {0.5f, 1.5f, 0.5f}},
               {ball, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}};
  for (const auto& c : cases) {
    Mesh* other = c.drawn == ball ? pillar : ball;
    // The other mesh is drawn first so that its range is the one left in the context. With the
    // ball under test, the pillar's centre height of 1.5 must have become 1 by the end.
    context->DrawMesh(other, p);
    context->DrawMeshDepth(c.drawn, p);
    EXPECT_EQ(values("g_vSubsetCenter"), c.centre);
    EXPECT_EQ(values("g_vSubsetRange"), c.range);
  }
}

TEST_F(MeshDrawTest, DepthDrawsFilterByPassAndDecalBits) {
  Mesh* mesh = MakeMesh({{.vertices = 11}, {.vertices = 12, .decalLayer = 1}, {.vertices = 13}});
  // The third sub-mesh is the one with depth pass bits. With the decal and the plain one, the mesh
  // has one sub-mesh for each way of being filtered.
  mesh->subMeshes[2]->flags[kSubFlag_DepthPassBits] = 2;
  MeshDrawParams p;
  p.materials.Add(MakeMaterial());
  rec.trace.Clear();
  p.depthPassFilter = 1;  // decals out
  context->DrawMeshDepth(mesh, p);
  // Take empties the trace after each draw, so every count here belongs to a single DrawMeshDepth
  // call.
  EXPECT_EQ(2u, Take("DrawIndexedPrimitive").size());
  // Filter 2 leaves out one of the three as well. The test compares how many are drawn, not which.
  p.depthPassFilter = 2;
  context->DrawMeshDepth(mesh, p);
  EXPECT_EQ(2u, Take("DrawIndexedPrimitive").size());
  p.depthPassFilter = 0;  // everything but what colour draws leave out
  context->DrawMeshDepth(mesh, p);
  EXPECT_EQ(3u, Take("DrawIndexedPrimitive").size());
  // This flag counts even with filter 0, which drew all three a moment ago, so the first sub-mesh
  // drops out and two remain.
  mesh->subMeshes[0]->flags[kSubFlag_NoColourDraw] = 1;
  context->DrawMeshDepth(mesh, p);
  EXPECT_EQ(2u, Take("DrawIndexedPrimitive").size());
}

}  // namespace
}  // namespace mesh_draw_test
