// The scene graph's own targets and meshes on the OpenGL device, and the level's
// terrain with its stitch buffers. Fails without a context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "platform/Window.h"
#include "resources/FileSystem.h"
#include "scene/SceneGraph.h"
#include "scene/SceneResources.h"
#include "scene/TerrainRenderer.h"

namespace {

int64_t GlProc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

struct SceneResourcesGlTest : ::testing::Test {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  std::string oldRoot;

  void SetUp() override {
    oldRoot = FileSystem::ReadRoot();
    const char* source = getenv("TALVEK_SOURCE_DIR");
    ASSERT_NE(nullptr, source);
    FileSystem::SetReadRoot((std::string(source) + "/data").c_str());
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    window = platform::window::CreateWindow("scene resources", 64, 64, &GlProc);
    ASSERT_NE(window, nullptr) << platform::window::LastError();
    record.window = window;
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, 0, &record);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    SceneGraph::Destroy();
    delete manager;
    if (window) platform::window::DestroyWindow(window);
    platform::window::Shutdown();
    FileSystem::SetReadRoot(oldRoot.c_str());
  }
};

TEST_F(SceneResourcesGlTest, TheDeviceMakesEveryTargetMeshAndStitchBuffer) {
  SceneGraph* scene = SceneGraph::Create();
  ASSERT_NE(scene, nullptr);
  const SceneResources& r = scene->Resources();
  for (const Texture* t :
       {r.shadowAtlas, r.shadowDepth, r.environmentLights, r.environmentCube, r.rotation}) {
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->internal, nullptr);
  }
  EXPECT_EQ(r.shadowAtlas->format, kTEXFMT_R32F);
  EXPECT_EQ(r.shadowAtlas->height, 3072);
  for (const Mesh* m : {r.cubeVolume, r.sphereVolume, r.decalMesh, r.oceanGrid})
    EXPECT_NE(m, nullptr);
  void* bits = nullptr;
  int32_t pitch = 0;
  ASSERT_EQ(r.rotation->Lock(0, &bits, &pitch, 0x8), pgpu::kOk);
  const uint8_t* row1 = static_cast<const uint8_t*>(bits) + pitch;
  EXPECT_EQ(row1[0], 255);
  EXPECT_EQ(row1[1], 127);
  r.rotation->Unlock(0);

  TerrainDescription terrain;
  terrain.size = 512.0f;
  scene->CreateTerrain(terrain);
  ASSERT_NE(r.terrain, nullptr);
  for (int grid = 0; grid < TerrainRenderer::kGridSizes; ++grid)
    for (uint32_t mask = 0; mask < 16; ++mask)
      EXPECT_NE(r.terrain->StitchBuffer(grid, mask), nullptr);
  scene->DestroyTerrain();
  EXPECT_EQ(r.terrain, nullptr);
}

}  // namespace
