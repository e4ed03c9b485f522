// An ambient-mesh batch drawn on the OpenGL device through the shipped technique: its
// expanded vertices land where they were placed. Fails without a context.
#include <gtest/gtest.h>

#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/Texture.h"
#include "scene/AmbMeshPatches.h"
#include "scene/SceneFrame.h"
#include "scene/SnapshotDraw.h"
#include "support/GlManager.h"

namespace {

struct AmbMeshGlTest : ::testing::Test {
  GlManager gl;
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;

  void SetUp() override {
    FrameArenaPool::Create();
    ASSERT_NO_FATAL_FAILURE(gl.Open("ambient meshes"));
    manager = gl.manager;
    context = manager->CreateRenderContext();
  }
  void TearDown() override {
    if (manager) manager->DestroyRenderContext(context);
    gl.Close();
    FrameArenaPool::Destroy();
  }
  uint32_t Pixel(uint32_t x, uint32_t y) {
    void* bits = nullptr;
    int32_t pitch = 0;
    Texture* back = manager->BackBufferTexture();
    EXPECT_EQ(back->Lock(0, &bits, &pitch, 0x8), pgpu::kOk);
    const uint32_t value =
        *reinterpret_cast<const uint32_t*>(static_cast<const char*>(bits) + y * pitch + x * 4);
    back->Unlock(0);
    return value & 0xFFFFFF;
  }
};

TEST_F(AmbMeshGlTest, ABatchCoversWhereItsCopiesStand) {
  // With the camera's matrices at identity, world x and y are the screen's: two
  // copies of a blade (one turned about, so one faces the eye whichever way the
  // faces are culled) over the left half of the screen.
  const AmbMeshVertex blade[4] = {
      {{-0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f}, 0xFFFFFFFFu, 0.0f},
      {{0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f}, 0xFFFFFFFFu, 0.0f},
      {{-0.1f, 0.6f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f}, 0xFFFFFFFFu, 0.0f},
      {{0.1f, 0.6f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f}, 0xFFFFFFFFu, 0.0f},
  };
  const uint16_t indices[6] = {0, 2, 1, 1, 2, 3};
  const AmbMeshPlacement copies[2] = {{{-0.5f, -0.9f, 0.5f}, 0.0f, 4.0f},
                                      {{-0.5f, -0.9f, 0.5f}, 3.14159265f, 4.0f}};
  Material material;
  material.SetShader(&g_builtInShaders[41]);
  TerrainPatchPool pool(manager);
  pool.MoveTo({0.0f, 0.0f, 0.0f});
  AmbMeshContent content;
  content.material = &material;
  content.vertices = blade;
  content.vertexCount = 4;
  content.indices = indices;
  content.indexCount = 6;
  content.placements = copies;
  content.placementCount = 2;
  ASSERT_TRUE(pool.Add(-1, -1, content));

  ASSERT_TRUE(manager->BeginFrame(context));
  context->SetFrameValues(SceneFrameValues{});
  context->SetRenderTargets(manager->BackBufferTexture(), nullptr, nullptr, nullptr, nullptr, true);
  manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, 0xFF0000FFu, 1.0f, 0);
  context->passMask = 1;
  SceneFrame frame;
  AmbMeshSnapshot snapshot(pool.PatchOfCell(-1, -1)->batches[0], 1.0f);
  SnapshotDraw draw;
  snapshot.Draw(*context, frame, draw);
  manager->EndFrame();
  EXPECT_EQ(context->RefusedDraws(), 0u);
  EXPECT_NE(Pixel(16, 32), 0x0000FFu) << "the blades drew nothing";
  EXPECT_EQ(Pixel(48, 32), 0x0000FFu) << "the right half stays clear";
}

}  // namespace
