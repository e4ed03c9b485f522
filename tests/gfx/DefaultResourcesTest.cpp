// Scratch render targets, meshes built in code and the cube mesh, on the recording
// device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "core/Thread.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ResourceServices.h"
#include "gfx/Texture.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"
#include "support/TempDir.h"

namespace default_resources_test {
namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// The manager is not made in SetUp. Each test calls Make when it is ready, because the flags
// differ and some tests must first start the resource system or a log capture.
struct DefaultResourcesTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
  }
  void Make(uint32_t flags) {
    int w = 64, h = 48;
    manager = GraphicsManager::Create(&w, &h, flags, &window);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // Deleting null does nothing, so a test or a derived fixture may delete the manager itself,
    // provided it sets the pointer to null.
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : rec.trace.Lines()) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
};

TEST_F(DefaultResourcesTest, ScratchTargetsAreSharedBySize) {
  Make(GraphicsManager::kFlag_Headless);
  TextureList* list = manager->GetTextureList();
  // The sources are no render targets and have a single level. They serve to give the format and
  // size from which the scratch target is worked out.
  Texture* big = list->Create(kTEXFMT_8888, 512, 512, 1, 0);
  Texture* wide = list->Create(kTEXFMT_8888, 512, 4, 1, 0);
  struct Case {
    Texture* texture;
    uint32_t level, width, height;
  };
  // Each side is halved once per level and held at 1 or more: 512x4 at level 2 is 128x1. Level 40
  // is more than a 32-bit value has bits, so the size must be held at 1 there without relying on a
  // plain shift.
  const Case cases[] = {
      {big, 1, 256, 256}, {big, 10, 1, 1},   {big, 40, 1, 1},
      {wide, 2, 128, 1},  {wide, 0, 512, 4}, {big, 9, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.texture->width << "x" << c.texture->height << " level " << c.level);
    Texture* target = manager->GetScratchRenderTarget(c.texture, c.level);
    ASSERT_NE(nullptr, target);
    EXPECT_EQ(c.width, target->width);
    EXPECT_EQ(c.height, target->height);
    EXPECT_EQ(kTEXFMT_8888, target->format);
    EXPECT_EQ(1u, target->levels);
    // The scratch target can be drawn to although the texture it was made for cannot.
    EXPECT_NE(0u, target->flags & kTEXFLAG_RenderTarget);
    EXPECT_EQ(target, manager->GetScratchRenderTarget(c.texture, c.level)) << "made once";
  }
  // 256x256, 1x1, 128x1, 512x4: level 9 and 40 of the big one reuse the 1x1.
  EXPECT_EQ(4u, manager->ScratchRenderTargetCount());
  // No texture gives no target.
  EXPECT_EQ(nullptr, manager->GetScratchRenderTarget(nullptr, 0));
  manager->DestroyScratchRenderTargets();
  EXPECT_EQ(0u, manager->ScratchRenderTargetCount());
  list->Remove(big, true);
  list->Remove(wide, true);
}

// One vertex of three floats, to match the kVERTTYPE_Position layout the buffers are described
// with.
struct Corner {
  float p[3];
};

TEST_F(DefaultResourcesTest, ProceduralSubMeshesGrowTheBoxFromTheFirst) {
  Make(GraphicsManager::kFlag_Headless);
  static const Corner kPoints[3] = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
  static const uint16_t kIndices[3] = {0, 1, 2};
  // The same triangle serves all sub-meshes below. Its points need not fit the boxes, because the
  // mesh's bounds are checked against the boxes passed in.
  const BufferDescription vertices{kPoints, 3, 0, kVERTTYPE_Position};
  const BufferDescription indices{kIndices, 3, 0, kPRIM_TriangleList};
  struct Case {
    const char* what;
    Box3 boxes[2];
    // How many of the boxes are used; the second case fills in just the first.
    uint32_t count;
    Box3 box;
    vec3 centre;
    float radius;
  };
  const Case cases[] = {
      {"two boxes about the origin",
       {{{-1, -1, -1}, {0, 0, 0}}, {{0, 0, 0}, {2, 1, 1}}},
       2,
       {{-1, -1, -1}, {2, 1, 1}},
       {0.5f, 0, 0},
       std::sqrt(9.f + 4.f + 4.f) / 2},
      // Away from the origin the bounds stay where the mesh is.
      {"one box far away",
       {{{10, 10, 10}, {12, 12, 12}}},
       1,
       {{10, 10, 10}, {12, 12, 12}},
       {11, 11, 11},
       std::sqrt(12.f) / 2},
  };
  // The two boxes join to sides of 3, 2 and 2, so the radius is half the diagonal, sqrt(17) / 2,
  // about 2.06. The far box shows that the first sub-mesh sets the bounds outright: joined to an
  // empty box at the origin, it would reach from 0 to 12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh* mesh = manager->CreateProceduralMesh();
    for (uint32_t i = 0; i < c.count; ++i) {
      Sphere sphere;
      Box3::GetBoundingSphere(c.boxes[i], sphere);
      // The null material handle still makes an entry in the mesh's material list, as the count of
      // 1 below shows.
      ASSERT_TRUE(manager->AddProceduralSubMesh(mesh, c.boxes[i], sphere, kRsNullHandle, vertices,
                                                indices));
    }
    ASSERT_EQ(c.count, mesh->subMeshes.Count());
    EXPECT_EQ(c.box.min.x, mesh->box.min.x);
    EXPECT_EQ(c.box.min.y, mesh->box.min.y);
    EXPECT_EQ(c.box.min.z, mesh->box.min.z);
    EXPECT_EQ(c.box.max.x, mesh->box.max.x);
    EXPECT_EQ(c.box.max.y, mesh->box.max.y);
    EXPECT_EQ(c.box.max.z, mesh->box.max.z);
    EXPECT_FLOAT_EQ(c.centre.x, mesh->sphere.centre.x);
    EXPECT_FLOAT_EQ(c.centre.y, mesh->sphere.centre.y);
    EXPECT_FLOAT_EQ(c.centre.z, mesh->sphere.centre.z);
    EXPECT_FLOAT_EQ(c.radius, mesh->sphere.radius);
    const SubMesh& sub = *mesh->subMeshes[0];
    EXPECT_EQ(3u, sub.vertexCount);
    ASSERT_EQ(1u, sub.streams.Count());
    EXPECT_NE(nullptr, sub.indices);
    EXPECT_NE(nullptr, sub.declaration);
    // One material shared by both sub-meshes is entered once.
    EXPECT_EQ(1u, mesh->materials.Count());
    // With a single entry in the list, the last sub-mesh must refer to index 0 too.
    EXPECT_EQ(0u, mesh->subMeshes.Last()->materialIndex);
  }
  // One mesh for each case. Neither is destroyed by the test; they stay with the manager until
  // TearDown deletes it.
  EXPECT_EQ(2u, manager->ProceduralMeshCount());
}

TEST_F(DefaultResourcesTest, DestroyingAProceduralMeshFreesItsBuffers) {
  Make(GraphicsManager::kFlag_Headless);
  static const Corner kPoints[3] = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
  static const uint16_t kIndices[3] = {0, 1, 2};
  // Counted first, so that vertex buffers the manager already holds do not matter and the checks
  // are on the difference.
  const uint32_t before = manager->LiveVertexBuffers();
  Mesh* a = manager->CreateProceduralMesh();
  Mesh* b = manager->CreateProceduralMesh();
  const Box3 box{{0, 0, 0}, {1, 1, 0}};
  Sphere sphere;
  Box3::GetBoundingSphere(box, sphere);
  ASSERT_TRUE(manager->AddProceduralSubMesh(a, box, sphere, kRsNullHandle,
                                            {kPoints, 3, 0, kVERTTYPE_Position},
                                            {kIndices, 3, 0, kPRIM_TriangleList}));
  EXPECT_EQ(before + 1, manager->LiveVertexBuffers());
  // The pointer is taken by reference and set to null, so the caller is not left holding a freed
  // mesh.
  manager->DestroyProceduralMesh(a);
  EXPECT_EQ(nullptr, a);
  EXPECT_EQ(before, manager->LiveVertexBuffers());
  EXPECT_EQ(1u, manager->ProceduralMeshCount());
  Mesh* none = nullptr;
  // Destroying a null mesh is allowed and leaves the count alone; mesh b, which has no sub-meshes,
  // is then the one that brings it to 0.
  manager->DestroyProceduralMesh(none);
  manager->DestroyProceduralMesh(b);
  EXPECT_EQ(0u, manager->ProceduralMeshCount());
}

TEST_F(DefaultResourcesTest, ARefusedBufferLeavesTheMeshUnchanged) {
  Make(GraphicsManager::kFlag_Headless);
  LogCapture log;
  static const Corner kPoints[3] = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
  static const uint16_t kIndices[3] = {0, 1, 2};
  Mesh* mesh = manager->CreateProceduralMesh();
  // Set after Make and after the mesh is created, so that the failure hits the sub-mesh's index
  // buffer and nothing made earlier.
  rec.config.failures["CreateIndexBuffer"] = pgpu::kErr_OutOfVideoMemory;
  const Box3 box{{0, 0, 0}, {1, 1, 0}};
  Sphere sphere;
  Box3::GetBoundingSphere(box, sphere);
  EXPECT_FALSE(manager->AddProceduralSubMesh(mesh, box, sphere, kRsNullHandle,
                                             {kPoints, 3, 0, kVERTTYPE_Position},
                                             {kIndices, 3, 0, kPRIM_TriangleList}));
  // A sub-mesh is added whole or not at all: neither its entry nor its material may remain when
  // one of its buffers is refused.
  EXPECT_TRUE(mesh->subMeshes.IsEmpty());
  EXPECT_TRUE(mesh->materials.IsEmpty());
  EXPECT_TRUE(log.Contains("lost a sub-mesh of 3 vertices, 3 indices"));
}

TEST_F(DefaultResourcesTest, TheCubeMeshComesWithTheDeviceUnlessHeadless) {
  Make(0);
  const Mesh* cube = manager->CubeMesh();
  ASSERT_NE(nullptr, cube);
  ASSERT_EQ(1u, cube->subMeshes.Count());
  // Each of the six faces has four vertices of its own, 24 in all, and two triangles, which makes
  // 6 * 2 * 3 = 36 indices.
  EXPECT_EQ(24u, cube->subMeshes[0]->vertexCount);
  EXPECT_EQ(36u, cube->subMeshes[0]->indices->count);
  EXPECT_EQ(-1.f, cube->box.min.x);
  EXPECT_EQ(1.f, cube->box.max.z);
  // The box reaches from -1 to 1 on each axis, so the sphere round it reaches a corner at distance
  // sqrt(3).
  EXPECT_FLOAT_EQ(std::sqrt(3.f), cube->sphere.radius);
  ASSERT_NE(nullptr, manager->CubeMaterial());
  EXPECT_STREQ("RenderSkyBox", manager->CubeMaterial()->Shader()->name);
  // Make overwrites the pointer, so the first manager has to be deleted before the second one is
  // made.
  delete manager;
  manager = nullptr;
  Make(GraphicsManager::kFlag_Headless);
  EXPECT_EQ(nullptr, manager->CubeMesh());
}

// The defaults from the munged data the program ships, through the resource system.
struct DefaultResourcesLoadTest : DefaultResourcesTest {
  static void SetUpTestSuite() { InitMainThread(); }
  // Brings up the resource system over the given data folder. The read root comes first, because
  // files are opened beneath it, and the services are handed to the graphics code last, when both
  // the file manager and the resource thread are running. Tests call it before
  // LoadDefaultResources.
  void StartResources(const std::string& root) {
    File::SetReadRoot(root.c_str());
    Rs_CreateAssetFilePool(true);
    instances = new Rs_InstanceMgr;
    instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
    instances->SetMungingEnabled(true);
    instances->GetIoMgr()->Start();
    instances->StartResourceThread();
    SetGfxResourceServices(ResourceSystemGfxServices());
  }
  void TearDown() override {
    // What the context and the manager hold from the resource system is let go while that system
    // still exists.
    if (manager) {
      manager->DestroyRenderContext(context);
      manager->ReleaseDefaultResources();
    }
    // The loaded types are unloaded before the manager is deleted, so graphics resources go while
    // their manager is still there. The resource system itself shuts down after that.
    if (instances) instances->UnloadTypes(kRsCat_All, false);
    delete manager;
    // The base TearDown deletes the manager as well, so the pointer must be null by then.
    manager = nullptr;
    if (instances) {
      instances->Shutdown();
      delete instances;
    }
    // Empty services put back the state without a resource system, in which the tests of the base
    // fixture run.
    SetGfxResourceServices(GfxResourceServices{});
    Rs_FreeAssetFilePool();
    File::SetReadRoot("");
    DefaultResourcesTest::TearDown();
  }
  // Finds the data folder through the environment. Without the variable the result is empty, and
  // the tests that need the data fail on that before anything is started.
  std::string DataRoot() {
    const char* source = getenv("TALVEK_SOURCE_DIR");
    return source ? std::string(source) + "/data" : std::string();
  }

  Rs_InstanceMgr* instances = nullptr;
  RenderContext* context = nullptr;
};

TEST_F(DefaultResourcesLoadTest, TheShippedDefaultsLoadAndContextsUseThem) {
  ASSERT_FALSE(DataRoot().empty());
  StartResources(DataRoot());
  // The capture starts before the manager and the load, so the check at the end covers all their
  // messages.
  LogCapture log;
  Make(GraphicsManager::kFlag_Headless);
  manager->LoadDefaultResources();
  context = manager->CreateRenderContext();
  for (uint32_t i = 0; i < kDefaultTextureCount; ++i) {
    SCOPED_TRACE(GraphicsManager::kDefaultResourceNames[i]);
    Texture* t = manager->DefaultTexture(i);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(t, context->defaultTextures[i]);
    EXPECT_NE(nullptr, t->internal);
  }
  // The grid is more than the 1x1 stand-in.
  EXPECT_GT(manager->DefaultTexture(kDefTex_Grid)->width, 1u);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_NE(nullptr, manager->DefaultModel(i)) << i;
  EXPECT_NE(nullptr, manager->SkyDome());
  EXPECT_NE(nullptr, manager->CubeMesh());
  EXPECT_NE(nullptr, context->boxVertices);
  EXPECT_NE(nullptr, context->boxIndices);
  EXPECT_NE(nullptr, context->boxDeclaration);
  EXPECT_FALSE(log.Contains("is missing"));
}

TEST_F(DefaultResourcesLoadTest, AMissingDefaultIsNamedAndItsStandInDraws) {
  ASSERT_FALSE(DataRoot().empty());
  TempDir dir;
  // Every default but the grid.
  namespace fs = std::filesystem;
  // The munged renderer data is copied to a temporary folder and a single file is taken out there,
  // so the data in the source tree stays as it is.
  const fs::path from = fs::path(DataRoot()) / "Win/Munged/renderer";
  const fs::path to = fs::path(dir.Path()) / "Win/Munged/renderer";
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
  fs::remove(to / "textures/common/grid.Txtr~c");
  StartResources(dir.Path());
  LogCapture log;
  Make(GraphicsManager::kFlag_Headless);
  manager->LoadDefaultResources();
  context = manager->CreateRenderContext();
  Texture* grid = manager->DefaultTexture(kDefTex_Grid);
  ASSERT_NE(nullptr, grid) << "the stand-in";
  EXPECT_EQ(1u, grid->width);
  EXPECT_EQ(grid, context->defaultTextures[kDefTex_Grid]);
  EXPECT_GT(manager->DefaultTexture(kDefTex_White)->width, 1u) << "the others still load";
  // The missing resource must be named exactly once, by its resource name and not by the file path
  // removed above.
  size_t named = 0;
  for (const LogCapture::Line& l : log.Lines())
    named += l.text.find("\"Renderer/Textures/Common/Grid\" is missing") != std::string::npos;
  EXPECT_EQ(1u, named);
  // Called while the context is still alive, to show that its box buffers are dropped too.
  // TearDown calls it a second time, so repeating it must be harmless.
  manager->ReleaseDefaultResources();
  EXPECT_EQ(nullptr, context->boxVertices) << "contexts let go with the manager";
}

TEST_F(DefaultResourcesTest, WithoutAResourceSystemTheStandInsServe) {
  Make(0);
  for (uint32_t i = 0; i < kDefaultTextureCount; ++i) {
    ASSERT_NE(nullptr, manager->DefaultTexture(i)) << i;
    EXPECT_EQ(1u, manager->DefaultTexture(i)->width);
  }
  EXPECT_EQ(nullptr, manager->DefaultModel(0));
}

}  // namespace
}  // namespace default_resources_test
