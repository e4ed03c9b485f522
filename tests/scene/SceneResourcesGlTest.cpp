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
#include "support/GlManager.h"

namespace {

struct SceneResourcesGlTest : ::testing::Test {
  GlManager gl;

  // ASSERT_NO_FATAL_FAILURE is what stops the test when Open fails: a fatal failure inside a
  // called function would otherwise return from that function alone.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(gl.Open("scene resources")); }
  void TearDown() override {
    // The graph goes first because its textures and buffers are freed on the device that Close
    // takes away.
    SceneGraph::Destroy();
    gl.Close();
  }
};

TEST_F(SceneResourcesGlTest, TheDeviceMakesEveryTargetMeshAndStitchBuffer) {
  SceneGraph* scene = SceneGraph::Create();
  ASSERT_NE(scene, nullptr);
  // A reference to the graph's own record, so r.terrain changes as the terrain is made and
  // destroyed below.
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
  // The rows are a pitch apart, which the lock reports and which may be wider than the texels. Row
  // 1 opens with the texel for angle 0: cosine 1 gives 255 and sine 0 gives 127.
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
