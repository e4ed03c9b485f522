// Cube maps drawn face by face on the recording device: the faces and levels drawn,
// the scratch targets they use, the copies into the cube, and the blend's parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/gpu/ShaderPayload.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace cube_map_test {
namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// The blend pass and the four colours it reads, so their values are kept.
std::string BlendEffect() {
  using namespace pgpu;
  EffectDescription d;
  d.parameters = {{"g_vSourceACubemapColor", kEffectParam_Float, 1},
                  {"g_vSourceBCubemapColor", kEffectParam_Float, 1},
                  {"g_vSourceCCubemapColor", kEffectParam_Float, 1},
                  {"g_vSourceDCubemapColor", kEffectParam_Float, 1}};
  EffectDescription::Shader vs;
  // Both stage bodies are empty because the tests look at device calls and parameter values, not
  // at pixels.
  vs.payload = MakeShaderPayload(kStage_Vertex, 330, "void main() {}");
  EffectDescription::Shader ps;
  ps.payload = MakeShaderPayload(kStage_Pixel, 330, "void main() {}");
  // Each pair ties an entry of d.parameters, by index, to a constant register. Entry 2,
  // g_vSourceCCubemapColor, goes to register 2, so reordering the parameters above means
  // reordering these pairs too.
  ps.constants = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  d.vertexShaders = {vs};
  d.pixelShaders = {ps};
  EffectDescription::Pass blend;
  blend.name = "ImageCubeMapBlend";
  d.passes = {blend};
  return WriteEffectFile(d);
}

// Gives each test a headless manager on a recording device, with the blend effect, the cube mesh
// and one render context ready. Textures made through Make are taken out of the list again in
// TearDown.
struct CubeMapTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    // The recording and the system factory go in before GraphicsManager::Create, so that the
    // manager is built on the recording device and its calls land in rec.
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    const std::string file = BlendEffect();
    // The effect file is binary and may hold zero bytes, so its size is passed along with the data
    // instead of relying on a terminator.
    ASSERT_TRUE(manager->AddEffectFile("Blend.fxo", file.data(), file.size()));
    // A headless manager comes up without the cube mesh, so it is made by hand here for the cube
    // map draws.
    manager->CreateCubeMesh();
    context = manager->CreateRenderContext();
    list = manager->GetTextureList();
  }
  void TearDown() override {
    // The list was got from the manager, so the textures leave it first, then the context goes,
    // and the manager last.
    for (Texture* t : textures) list->Remove(t, true);
    manager->DestroyRenderContext(context);
    delete manager;
    // The hooks are global while rec belongs to this fixture. They are reset once the manager is
    // gone, so nothing global still points at rec when the next test starts.
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }
  // Notes the texture for removal in TearDown and hands it straight back, so a creation call can
  // be wrapped in place.
  Texture* Make(Texture* t) {
    textures.push_back(t);
    return t;
  }
  // Counts the trace lines that begin with the prefix. Callers include the opening bracket, as in
  // "StretchRect(", so that a longer call name with the same beginning does not count.
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : rec.trace.Lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  // Looks up a parameter by name and reads its slot in the context as floats. The lookup result is
  // dereferenced at once, so the name must be a known parameter. The result points at the slot's
  // values and is no copy.
  const float* Values(const char* name) {
    return reinterpret_cast<const float*>(context->Slot(*FindShaderParameter(name)).values);
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  TextureList* list = nullptr;
  std::vector<Texture*> textures;
};

TEST_F(CubeMapTest, EveryFaceOfEveryLevelIsDrawnAndCopied) {
  struct Case {
    uint32_t size, levels;
    // The expected edge length of the scratch target for each level. It is indexed by level, so it
    // needs as many entries as the case has levels.
    std::vector<uint32_t> scratch;
  };
  // The edge halves with each level and stops at 1. The last case asks for one level more than a
  // 4x4 chain has, so its sizes are 4, 2, 1 and 1 again.
  const Case cases[] = {{64, 3, {64, 32, 16}}, {8, 1, {8}}, {4, 4, {4, 2, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " with " << c.levels << " levels");
    Texture* cube = Make(list->CreateCube(kTEXFMT_8888, c.size, c.levels, kTEXFLAG_RenderTarget));
    ASSERT_NE(nullptr, cube);
    rec.trace.Clear();
    ASSERT_TRUE(context->RenderCubeMap(cube));
    // One copy for each face of each level: 18 for the first case, 6 for the second and 24 for the
    // third.
    EXPECT_EQ(6u * c.levels, Count("StretchRect("));
    for (uint32_t level = 0; level < c.levels; ++level) {
      // Asking again returns the target already made for that size, so these checks do not add to
      // the count tested at the end.
      Texture* scratch = manager->GetScratchRenderTarget(cube, level);
      ASSERT_NE(nullptr, scratch);
      EXPECT_EQ(c.scratch[level], scratch->width);
      EXPECT_EQ(c.scratch[level], scratch->height);
    }
  }
  // Sizes 64, 32, 16, 8, 4, 2, 1: shared across the cubes.
  EXPECT_EQ(7u, manager->ScratchRenderTargetCount());
}

TEST_F(CubeMapTest, FacesLookAlongTheirAxes) {
  Texture* cube = Make(list->CreateCube(kTEXFMT_8888, 8, 1, kTEXFLAG_RenderTarget));
  Texture* scratch = manager->GetScratchRenderTarget(cube, 0);
  // RenderCubeFace is called on its own here, without RenderCubeMap around it, so the test binds
  // the face-sized scratch target first.
  context->SetRenderTargets(scratch, nullptr, nullptr, nullptr, nullptr, false);
  // The view's third column is the direction looked along, negated.
  const float kDirections[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                   {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (uint32_t face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    rec.trace.Clear();
    context->RenderCubeFace(cube, 0, face);
    const float* m = context->viewProjection;
    // With four floats to a row, elements 2, 6 and 10 form the third column. Face 0 looks along
    // -x, so they must be 1, 0 and 0. The negated zeros do no harm, since -0 and 0 compare equal.
    EXPECT_FLOAT_EQ(-kDirections[face][0], m[2]);
    EXPECT_FLOAT_EQ(-kDirections[face][1], m[6]);
    EXPECT_FLOAT_EQ(-kDirections[face][2], m[10]);
    EXPECT_EQ(1u, Count("StretchRect("));
  }
  rec.trace.Clear();
  // Faces run from 0 to 5, so 6 is the first index out of range and must copy nothing.
  context->RenderCubeFace(cube, 0, 6);
  EXPECT_EQ(0u, Count("StretchRect(")) << "no seventh face";
}

TEST_F(CubeMapTest, CopiesGoToTheFaceOrLevelAsked) {
  Texture* cube = Make(list->CreateCube(kTEXFMT_8888, 16, 2, kTEXFLAG_RenderTarget));
  Texture* flat = Make(list->Create(kTEXFMT_8888, 16, 16, 2, kTEXFLAG_RenderTarget));
  struct Case {
    Texture* texture;
    uint32_t level, face;
    bool ok;
    // The end of the recorded GetSurfaceLevel call, with the face before the level, the reverse of
    // the two fields above. Level 1 of face 4 reads ", 4, 1)". It is null where no copy is
    // expected.
    const char* surfaceCall;
  };
  const Case cases[] = {
      {cube, 1, 4, true, ", 4, 1)"},
      {flat, 1, 4, true, ", 0, 1)"},  // a 2D texture has one face
      {cube, 2, 0, false, nullptr},   // past the last level
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " face " << c.face);
    rec.trace.Clear();
    EXPECT_EQ(c.ok, context->CopyToCubeFace(c.level, c.face, c.texture));
    EXPECT_EQ(c.ok ? 1u : 0u, Count("StretchRect("));
    if (!c.surfaceCall) continue;
    // An accepted copy looks up exactly one surface by face and level, the one it writes to, so a
    // single line is enough to tell where the copy went.
    const std::vector<std::string> calls = rec.trace.Matching("GetSurfaceLevel(");
    ASSERT_EQ(1u, calls.size());
    EXPECT_NE(std::string::npos, calls[0].find(c.surfaceCall)) << calls[0];
  }
  // This comes from the last case: level 2 of a cube whose levels are 0 and 1.
  EXPECT_TRUE(log.Contains("a level or face it lacks"));
}

TEST_F(CubeMapTest, BlendingWithTwoCubesZeroesTheOtherColours) {
  Texture* a = Make(list->CreateCube(kTEXFMT_8888, 8, 1, 0));
  Texture* b = Make(list->CreateCube(kTEXFMT_8888, 8, 1, 0));
  Texture* destination = Make(list->CreateCube(kTEXFMT_8888, 8, 1, kTEXFLAG_RenderTarget));
  Texture* const cubes[4] = {a, b, nullptr, nullptr};
  // The colours for the two missing cubes are white on purpose. The zeros expected below can then
  // come from the blend itself and not from what was passed in.
  const float colours[4][3] = {{1, 0.5f, 0.25f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {1, 1, 1}};
  float rotations[4][16] = {};
  // Elements 0, 5, 10 and 15 are the diagonal, which makes each rotation the identity.
  for (auto& r : rotations) r[0] = r[5] = r[10] = r[15] = 1;
  rec.trace.Clear();
  ASSERT_TRUE(context->BlendCubeMaps(cubes, colours, rotations, destination));
  EXPECT_EQ(6u, Count("StretchRect("));
  // The blend must not leave an override shader behind in the context, where it would outlast the
  // call.
  EXPECT_EQ(nullptr, context->overrideShader);
  struct Expect {
    const char* name;
    float rgb[3];
  };
  const Expect expects[] = {{"g_vSourceACubemapColor", {1, 0.5f, 0.25f}},
                            {"g_vSourceBCubemapColor", {0.5f, 0.5f, 0.5f}},
                            {"g_vSourceCCubemapColor", {0, 0, 0}},
                            {"g_vSourceDCubemapColor", {0, 0, 0}}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.name);
    const float* v = Values(e.name);
    ASSERT_NE(nullptr, v);
    // Compared exactly: 1, 0.5, 0.25 and 0 have exact float values, and the blend is expected to
    // pass colours on unscaled.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.rgb[i], v[i]) << i;
  }
  EXPECT_EQ(nullptr, context->Slot(*FindShaderParameter("g_samSourceACubemap")).texture)
      << "the cubes are unbound afterwards";
}

TEST_F(CubeMapTest, TexturesThatAreNoCubeAreRefusedOnce) {
  LogCapture log;
  // The flat texture is a render target too, so being no cube map is what gets it refused.
  Texture* flat = Make(list->Create(kTEXFMT_8888, 8, 8, 1, kTEXFLAG_RenderTarget));
  rec.trace.Clear();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(context->RenderCubeMap(flat));
  EXPECT_FALSE(context->RenderCubeMap(nullptr));
  EXPECT_EQ(0u, Count("StretchRect("));
  size_t lines = 0;
  for (const LogCapture::Line& l : log.Lines())
    lines += l.text.find("no cube map") != std::string::npos;
  // Four refusals, three for the flat texture and one for null, leave a single log line between
  // them.
  EXPECT_EQ(1u, lines);
}

}  // namespace
}  // namespace cube_map_test
