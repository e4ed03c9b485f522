// The scene graph's own textures and meshes, and the level's terrain it makes and
// destroys under the device lock.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/CoCamera.h"
#include "core/math/Frustum.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "resources/RsRef.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "scene/FrameConstants.h"
#include "scene/FlashTextureTable.h"
#include "scene/OceanSurface.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "world/level/OceanData.h"
#include "gfx/Mesh.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "gfx/VertexFormat.h"
#include "scene/SceneGraph.h"
#include "scene/AmbMeshPatches.h"
#include "scene/SceneResources.h"
#include "scene/TerrainRenderer.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace {

using test_support::g_recording;
using test_support::MakeRecordingSystem;
using test_support::Recording;

TEST(SceneResourceShapes, RotationTexelsFillTheFirstEightBytesOfEachRow) {
  constexpr int kPitch = 16;
  uint8_t bits[4 * kPitch];
  // The rows are filled with a non-zero value first, so the zeros found from byte 8 on show that
  // the function clears the rest of each row itself.
  memset(bits, 0xAB, sizeof bits);
  scene_resources::FillRotationTexels(bits, kPitch);
  for (int row = 0; row < 4; ++row) {
    int nonZero = 0;
    for (int b = 0; b < kPitch; ++b) {
      if (b >= 8) {
        EXPECT_EQ(bits[row * kPitch + b], 0) << row << " " << b;
      }
      nonZero += bits[row * kPitch + b] != 0;
    }
    // Angles pi and 3 pi / 2 put one zero byte in rows 2 and 0 (cos and sin of -1).
    EXPECT_EQ(nonZero, row == 0 || row == 2 ? 7 : 8) << row;
  }
  // Angle 0 sits in cell 4: row 1, column 0.
  EXPECT_EQ(bits[1 * kPitch + 0], 255);
  // A value from -1 to 1 is mapped to a byte, with the half of 127.5 cut off: cosine 1 gives 255,
  // sine 0 gives 127 and -1 gives 0.
  EXPECT_EQ(bits[1 * kPitch + 1], 127);
  // Angle pi/2 (i = 4) sits in cell 8: row 2, column 0.
  EXPECT_EQ(bits[2 * kPitch + 0], 127);
  EXPECT_EQ(bits[2 * kPitch + 1], 255);
}

TEST(SceneResourceShapes, TheSphereRingsReachTheUnitSphere) {
  // Two poles and seven rings of 17 vertices make 1 + 7 * 17 + 1 = 121. Around 16 segments there
  // are two cap triangles and six bands of two, so 16 * 14 = 224 triangles, or 672 indices.
  float vertices[121][4];
  uint16_t indices[672];
  ASSERT_EQ(scene_resources::BuildSphere(vertices, indices), 121u);
  const float m = scene_resources::SphereRadius();
  EXPECT_NEAR(m, 0.5198f, 1e-4f);
  const float pi = scene_resources::kPi;
  EXPECT_FLOAT_EQ(vertices[0][1], m);
  EXPECT_FLOAT_EQ(vertices[120][1], -m);
  for (int j = 0; j < 17; ++j) {
    // The first ring follows the top pole, pi / 8 down from it: its radius is 0.5198 * 0.3827,
    // about 0.199, and its height 0.5198 * 0.9239, about 0.480.
    const float* v = vertices[1 + j];
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[2] * v[2]), 0.5198f * std::sin(pi / 8), 1e-4f) << j;
    EXPECT_NEAR(v[1], m * std::cos(pi / 8), 1e-5f);
    EXPECT_EQ(v[3], 0.0f);
  }
  // The seam repeats the ring's first vertex.
  EXPECT_NEAR(vertices[17][0], vertices[1][0], 1e-6f);
  EXPECT_NEAR(vertices[17][2], vertices[1][2], 1e-5f);
  for (uint16_t i : indices) EXPECT_LT(i, 121);
}

TEST(SceneResourceShapes, OceanRowsRunFromZeroToOneAndCrowdOneEnd) {
  float rows[80];
  scene_resources::OceanRowPositions(rows);
  EXPECT_EQ(rows[0], 0.0f);
  EXPECT_FLOAT_EQ(rows[79], 1.0f);
  for (int i = 1; i < 80; ++i) EXPECT_GT(rows[i], rows[i - 1]) << i;
  // With the first gap wider than the last, the rows stand closer together at the end near 1. The
  // strict increase checked above also rules out rows that coincide, which would give triangles
  // without area.
  EXPECT_GT(rows[1] - rows[0], rows[79] - rows[78]);
}

struct SceneResourcesTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  SceneGraph* scene = nullptr;

  void SetUp() override {
    // The order matters: the recording and the factory must be in place before the manager makes
    // its device, and the graph makes its textures through the manager.
    g_recording = &rec;
    rec.trace.SetEnabled(false);
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    int w = 320, h = 180;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    scene = SceneGraph::Create();
    ASSERT_NE(scene, nullptr);
  }
  void TearDown() override {
    // The reverse of SetUp: the graph's textures belong to the manager's device, and the recording
    // is let go last so that it is still there while the manager is deleted.
    SceneGraph::Destroy();
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    g_recording = nullptr;
  }
};

TEST_F(SceneResourcesTest, TheGraphMakesItsTargetsAndMeshes) {
  const SceneResources& r = scene->Resources();
  struct Target {
    const Texture* texture;
    uint32_t width, height, levels, format;
  };
  // The cube's five levels run 128, 64, 32, 16 and 8, so its chain stops short of 1.
  const Target targets[] = {{r.shadowAtlas, 1024, 3072, 1, kTEXFMT_R32F},
                            {r.shadowDepth, 1024, 3072, 1, kTEXFMT_D24S8},
                            {r.environmentLights, 256, 16, 2, kTEXFMT_8888},
                            {r.environmentCube, 128, 128, 5, kTEXFMT_8888},
                            {r.rotation, 4, 4, 1, kTEXFMT_8888}};
  for (const Target& t : targets) {
    ASSERT_NE(t.texture, nullptr) << t.width;
    EXPECT_EQ(t.texture->width, t.width);
    EXPECT_EQ(t.texture->height, t.height);
    EXPECT_EQ(t.texture->levels, t.levels) << t.width;
    EXPECT_EQ(t.texture->format, t.format) << t.width;
  }
  EXPECT_NE(r.shadowDepth->flags & kTEXFLAG_DepthUsage, 0u);
  EXPECT_EQ(r.environmentCube->type, kTEXTYPE_Cubemap);
  struct Shape {
    const Mesh* mesh;
    uint32_t vertices, indices;
  };
  // The counts follow from the shapes: a cube has 12 triangles, or 36 indices, and the ocean grid
  // 80 * 80 = 6400 vertices with 79 * 79 cells of two triangles, 79 * 79 * 6 = 37446 indices.
  const Shape shapes[] = {{r.cubeVolume, 8, 36},
                          {r.sphereVolume, 121, 672},
                          {r.decalMesh, 4, 6},
                          {r.oceanGrid, 6400, 37446}};
  for (const Shape& s : shapes) {
    ASSERT_NE(s.mesh, nullptr) << s.vertices;
    ASSERT_EQ(s.mesh->subMeshes.Count(), 1u);
    EXPECT_EQ(s.mesh->subMeshes[0]->vertexCount, s.vertices);
    ASSERT_NE(s.mesh->subMeshes[0]->indices, nullptr);
    EXPECT_EQ(s.mesh->subMeshes[0]->indices->count, s.indices);
  }
  EXPECT_NE(r.oceanMaterial, nullptr);
  EXPECT_FLOAT_EQ(r.oceanRows[79], 1.0f);
  EXPECT_EQ(r.terrain, nullptr);
}

TEST_F(SceneResourcesTest, TheRotationTextureHoldsTheTexels) {
  Texture* rotation = scene->Resources().rotation;
  ASSERT_NE(rotation, nullptr);
  void* bits = nullptr;
  int32_t pitch = 0;
  ASSERT_FALSE(pgpu::Failed(rotation->Lock(0, &bits, &pitch, 8)));
  const uint8_t* row1 = static_cast<const uint8_t*>(bits) + pitch;
  EXPECT_EQ(row1[0], 255);
  EXPECT_EQ(row1[1], 127);
  rotation->Unlock(0);
}

TEST_F(SceneResourcesTest, ALevelsTerrainComesAndGoes) {
  TerrainDescription terrain;
  terrain.size = 2048.0f;
  terrain.centreX = 100.0f;
  scene->CreateTerrain(terrain);
  const SceneResources& r = scene->Resources();
  ASSERT_NE(r.terrain, nullptr);
  ASSERT_NE(r.patches, nullptr);
  EXPECT_EQ(r.patches->freeList.Count(), 121u);
  EXPECT_EQ(r.patches->freeList[120], 120);
  EXPECT_EQ(r.terrain->Arguments().size, 2048);
  // The origin is the corner, half a size from the centre, plus half a unit: 100 - 1024 + 0.5 =
  // -923.5. The centre's z is left unset and comes out as 0, giving -1023.5.
  EXPECT_FLOAT_EQ(r.terrain->Arguments().originX, 100.0f - 1024.0f + 0.5f);
  EXPECT_FLOAT_EQ(r.terrain->Arguments().originZ, -1024.0f + 0.5f);
  EXPECT_EQ(r.terrain->Levels().Count(), 2u);
  EXPECT_NE(r.terrain->StitchBuffer(0, 15), nullptr);
  scene->DestroyTerrain();
  EXPECT_EQ(r.terrain, nullptr);
  EXPECT_EQ(r.patches, nullptr);
}

// The render thread's preparation moves the patches to the cull view's eye only while
// ambient meshes and layer 0 are drawn.
TEST_F(SceneResourcesTest, AFramesPreparationMovesThePatchesToItsEye) {
  TerrainDescription terrain;
  terrain.size = 512.0f;
  scene->CreateTerrain(terrain);
  const TerrainPatchPool& pool = *scene->Resources().patches;
  struct Case {
    const char* what;
    uint8_t ambient, layer0;
    uint32_t active;
  };
  // The cases with a switch off come first, while the pool is still empty, so a count of 0 shows
  // that the preparation left it alone.
  const Case cases[] = {{"ambient meshes off", 0, 1, 0},
                        {"layer 0 off", 1, 0, 0},
                        {"both on", 1, 1, TerrainPatchPool::kPatchCount}};
  CoCamera camera;
  // The z is negative to show that cells are found by rounding down: 100 falls in cell 3 and -70
  // in cell -3.
  camera.SetWorldPosition({100.0f, 0.0f, -70.0f});
  for (const Case& c : cases) {
    scene->Options().drawAmbientMeshes = c.ambient;
    scene->Options().layerSwitches[0] = c.layer0;
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    ASSERT_TRUE(scene->SubmitFrame()) << c.what;
    EXPECT_EQ(pool.active.Count(), c.active) << c.what;
  }
  // Centred on the eye's cell (3, -3).
  EXPECT_EQ(pool.active[0]->cellX, 3 - TerrainPatchPool::kReach);
  // The first active patch is the corner of the block around the eye's cell, kReach cells back
  // along both axes.
  EXPECT_EQ(pool.active[0]->cellZ, -3 - TerrainPatchPool::kReach);
  scene->Options().layerSwitches[0] = 1;
  scene->DestroyTerrain();
}

TEST_F(SceneResourcesTest, AFrameBuiltBeforeTheUnloadNoLongerReachesTheTerrain) {
  TerrainDescription terrain;
  terrain.size = 512.0f;
  scene->CreateTerrain(terrain);
  CoCamera camera;
  SceneFrame* frame = scene->BeginFrame();
  scene->BuildFrame(frame, &camera);
  // The built frame holds plain pointers to the renderer and the patches. The unload has to clear
  // them in the frame as well, or the submit below would go through pointers to destroyed objects.
  ASSERT_EQ(frame->terrainRenderer, scene->Resources().terrain);
  scene->DestroyTerrain();
  EXPECT_EQ(frame->terrainRenderer, nullptr);
  EXPECT_EQ(frame->terrainPatches, nullptr);
  // Drawn afterwards, it finds no terrain to prepare.
  EXPECT_TRUE(scene->SubmitFrame());
}

// A frame whose depth pass finds its technique missing still goes to the screen.
TEST_F(SceneResourcesTest, AFrameMissingATechniqueSkipsThoseDrawsAndIsStillPresented) {
  auto* names = const_cast<EffectNameTable*>(manager->EffectNames());
  ASSERT_NE(names, nullptr);
  const ShaderNameRecord* other = InternShaderName("SomeOtherTechnique", true);
  const bool added = names->empty();
  // An empty table gets one unrelated name first, so that RenderMesh is missing from a table that
  // has entries rather than from an empty one.
  if (added) (*names)[other] = 0;
  names->erase(InternShaderName("RenderMesh", true));
  // Its methods do nothing, so the skipped draw counted below comes from the missing technique and
  // not from the snapshot. It is on the stack and has to outlive the submit.
  struct Plain : RenderSnapshot {
    void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
    void Draw(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
    void DrawDepth(RenderContext&, SceneFrame&, SnapshotDraw&) override {}
  } plain;
  CoCamera camera;
  SceneFrame* frame = scene->BeginFrame();
  scene->BuildFrame(frame, &camera);
  // Put straight into the depth list of the built frame, so no scene content is needed to reach
  // the depth pass.
  frame->depthList.Add(&plain);
  const uint32_t presented = scene->Stats().presented.load();
  ASSERT_TRUE(scene->SubmitFrame());
  // The depth draw, and any image pass the table lacks as well.
  EXPECT_GE(scene->PassInputs().skippedDraws, 1u);
  EXPECT_EQ(scene->Stats().presented.load(), presented + 1);
  if (added) names->erase(other);
}

TEST_F(SceneResourcesTest, ATerrainSizeOutOfRangeIsNamedAndKeepsWhatItCanMake) {
  struct Case {
    float size;
    uint32_t levels;  // what the set-up still makes
    // A level number, not a place in the list; -1 means the set-up makes static levels alone. For
    // 8192 the list has one entry, and that entry is level 5.
    int32_t firstDynamic;
  };
  const Case cases[] = {
      {std::nanf(""), 4, -1},                               // static pairs from level 2
      {-5.0f, 4, -1},         {0.0f, 4, -1}, {1e9f, 1, 5},  // as 4096: dynamic level 5 alone
      {8192.0f, 1, 5},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of 1 belongs to that size alone.
    LogCapture log;
    TerrainDescription terrain;
    terrain.size = c.size;
    scene->CreateTerrain(terrain);
    EXPECT_EQ(log.Count("Terrain size"), 1) << c.size;
    const TerrainRenderer* t = scene->Resources().terrain;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Levels().Count(), c.levels) << c.size;
    if (c.firstDynamic >= 0) {
      EXPECT_TRUE(t->Levels()[0]->IsDynamic());
      EXPECT_EQ(t->Levels()[0]->Level(), c.firstDynamic);
    } else {
      for (const QuadLevel* level : t->Levels()) EXPECT_FALSE(level->IsDynamic());
    }
    scene->DestroyTerrain();
  }
}

// The renderer's release gives back nothing of the device lock: the level's
// unload holds one level and releases exactly that one.
TEST_F(SceneResourcesTest, DestroyingTheTerrainLeavesTheDeviceLockBalanced) {
  scene->StartRenderThread();
  scene->LockDevice();  // as the level's unload holds it around its work
  TerrainDescription terrain;
  terrain.size = 512.0f;
  // This call and the next take the device lock while this thread already holds it, so their lock
  // and unlock must nest inside the level taken above.
  scene->CreateTerrain(terrain);
  scene->DestroyTerrain();
  {
    LogCapture log;
    // This releases the level taken above. Had DestroyTerrain given back one too many, it would
    // fail here and log the message.
    EXPECT_TRUE(scene->UnlockDevice());
    EXPECT_EQ(log.Count("holds no device lock"), 0);
  }
  LogCapture log;
  // The second release must fail, which shows that no level was left behind either. The first
  // capture ends with its block, so the counts stay apart.
  EXPECT_FALSE(scene->UnlockDevice());  // nothing left to release
  EXPECT_EQ(log.Count("holds no device lock"), 1);
  scene->StopRenderThread();
}

TEST_F(SceneResourcesTest, TheFrameConstantsReachTheContext) {
  RenderContext* context = scene->Context();
  ASSERT_NE(context, nullptr);
  SceneFrame frame;
  frame.renderView.eye = {1, 2, 3};
  frame.renderView.worldToCameraWorld.SetRow3(3, {-1, -2, -3});
  frame.renderView.cameraWorldToWorld.SetRow3(3, {1, 2, 3});
  frame.environment.sunColor = {1.0f, 0.5f, 0.25f};
  frame.environment.sunIntensity = 2.0f;
  frame.environment.lightMultiplier = 0.5f;
  frame.environment.sunSpecularFactor = 0.5f;
  frame.post.m_sunStrengthMultiplier = 2.0f;
  frame.fog.m_fogColor = {0.5f, 0.5f, 0.5f};
  frame.lens.values[LensSettings::kDOFNearPlane] = std::nanf("");
  frame.SetFrameConstants(context);
  // Colour times intensity, light multiplier and sun strength: red 1 * 2 * 0.5 * 2 = 2 and blue
  // 0.25 * 2 = 0.5. The specular takes the specular factor of 0.5 on top: 2 * 0.5 = 1.
  EXPECT_FLOAT_EQ(context->lighting.sunDiffuse[0], 2.0f);
  EXPECT_FLOAT_EQ(context->lighting.sunDiffuse[2], 0.5f);
  EXPECT_FLOAT_EQ(context->lighting.sunSpecular[0], 1.0f);
  EXPECT_FLOAT_EQ(context->fogColor[0], 0.25f);
  // Element 12 is row 3, column 0 of the matrix stored row by row, the x of the translation.
  EXPECT_FLOAT_EQ(context->worldToCamWorld[12], -1.0f);
  // The NaN is replaced in the frame's own lens values, not just in what the context gets.
  EXPECT_EQ(frame.lens.values[LensSettings::kDOFNearPlane], 2.5f);
  EXPECT_FLOAT_EQ(frame.cameraWorldToWorld.m[3][2], 3.0f);
}

// Materials name the blended environment cube by handle: it is a requested texture
// instance the graph holds, so that no unload of unused textures takes it (nor the
// Flash textures of its target set); the graph owns the cube and frees it when it
// goes, leaving the instance empty and disabled. Twice, so that a second graph
// enters its own.
TEST_F(SceneResourcesTest, TheEnvironmentCubeIsATextureInstanceFreedWithTheGraph) {
  // SetUp made its graph before there was an instance manager, so that graph goes and the ones
  // below are made with the manager and the texture type in place.
  SceneGraph::Destroy();
  scene = nullptr;
  {
    Rs_InstanceMgr instances;
    ASSERT_EQ(Rs_InstanceMgr::Get(), &instances);
    ASSERT_NE(RegisterTextureResourceType(), nullptr);
    for (int round = 0; round < 2; ++round) {
      scene = SceneGraph::Create();
      ASSERT_NE(scene, nullptr);
      const SceneResources& r = scene->Resources();
      Texture* cube = r.environmentCube;
      ASSERT_NE(cube, nullptr);
      const RsHandle handle = r.environmentCubeHandle;
      ASSERT_TRUE(RsHandleIsValid(handle));
      const Rs_InstanceEntry& entry = *instances.GetEntry(RsHandleIndex(handle));
      EXPECT_EQ(entry.Loaded(), cube);
      EXPECT_EQ(rs_ref::Loaded(handle), cube);
      EXPECT_TRUE(entry.Has(Rs_InstanceEntry::kRequested));
      EXPECT_EQ(entry.TypeIndex(), TextureDescriptor()->GetTypeIndex());
      EXPECT_EQ(cube->handle, int32_t(handle));
      const FlashTextureTable* flash = scene->TargetSet()->FlashTable();
      ASSERT_NE(flash, nullptr);
      const RsHandle flashHandle = flash->TextureHandle(0);
      const void* flashTexture = rs_ref::Loaded(flashHandle);
      EXPECT_NE(flashTexture, nullptr);
      // With all type bits set, textures are included in the unload; the cube and the Flash
      // texture have to survive it because they are held.
      instances.UnloadTypes(~0u, false);
      EXPECT_EQ(entry.Loaded(), cube);
      EXPECT_EQ(rs_ref::Loaded(flashHandle), flashTexture);
      SceneGraph::Destroy();
      scene = nullptr;
      EXPECT_EQ(manager->GetTextureList()->Textures().Find(cube), -1);
      EXPECT_EQ(entry.Loaded(), nullptr);
      EXPECT_EQ(rs_ref::Loaded(handle), nullptr);
      EXPECT_TRUE(entry.Has(Rs_InstanceEntry::kDisabled));
      EXPECT_EQ(entry.Refs(), 0u);
      EXPECT_EQ(entry.Holders(), 0u);
      EXPECT_EQ(rs_ref::Loaded(flashHandle), nullptr);
    }
  }
  // A graph is made again once the instance manager is gone, so the test ends in the state SetUp
  // left.
  scene = SceneGraph::Create();
}

// The blend-shape ring is the graph's: a frame with blend shapes on takes it and
// hands back its running offset; one with them off places nothing and leaves the
// graph its ring (and offset) for later frames.
TEST_F(SceneResourcesTest, FramesCarryTheGraphsBlendShapeRing) {
  void* const* held = scene->PassInputs().blendShapeBuffer;
  ASSERT_NE(held, nullptr);
  const auto* ring = static_cast<const VertexBuffer*>(*held);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->count, SceneGraph::kBlendShapeRingVertices);
  EXPECT_EQ(ring->type, kVERTTYPE_Morph);
  uint32_t* offset = scene->PassInputs().blendShapeOffset;
  ASSERT_NE(offset, nullptr);
  struct Case {
    bool shapes;
    const void* carried;
    uint32_t previous, after;
  };
  // Each case uses a new frame while the offset lives in the graph: it goes from 0 to 1, stays at
  // 1 with the shapes off, and goes on from 1 to 2.
  const Case cases[] = {{true, ring, 0, 1}, {false, nullptr, 0, 1}, {true, ring, 1, 2}};
  for (const Case& c : cases) {
    SceneFrame frame;
    frame.passInputs = const_cast<RenderPassInputs*>(&scene->PassInputs());
    frame.features.Set(6, c.shapes ? 1 : 0);
    frame.viewOptions.worldRendering = 0;                               // the exchange alone
    // A made-up pointer that is never followed. With the shapes off it must come out as null,
    // which shows that the preparation clears a stale value.
    frame.blendShapeBuffer = reinterpret_cast<void*>(uintptr_t(0x10));  // a last use's
    frame.PrepareRender(*scene->Context());
    EXPECT_EQ(frame.blendShapeBuffer, c.carried) << c.shapes;
    if (c.shapes) {
      EXPECT_EQ(frame.previousBlendShapeOffset, c.previous);
      EXPECT_EQ(frame.blendShapeOffset, c.after);
    }
    EXPECT_EQ(*held, ring) << c.shapes;
    EXPECT_EQ(*offset, c.after) << c.shapes;
    frame.Reset();
  }
}

TEST_F(SceneResourcesTest, TheEnvironmentMapWaitsUsesOneOrBlends) {
  Rs_InstanceMgr instances;
  const Rs_Descriptor* type = TextureDescriptor();
  if (!type) GTEST_SKIP() << "no texture resource type in this program";
  RenderContext* context = scene->Context();
  Texture* cubes[2] = {manager->GetTextureList()->CreateCube(kTEXFMT_8888, 4, 1, 0),
                       manager->GetTextureList()->CreateCube(kTEXFMT_8888, 4, 1, 0)};
  RsHandle handles[2] = {kRsNullHandle, kRsNullHandle};
  for (int i = 0; i < 2; ++i) rs_ref::SetObject(&handles[i], type, cubes[i]);
  SceneFrame frame;
  EnvironmentBlock::TextureSet& maps = frame.environment.sets[2];
  struct Case {
    uint32_t textures[4];
    float weights[4];
    int32_t choice;
    const Texture* used;
  };
  const Texture* blended = scene->Resources().environmentCube;
  // The order counts: the last case expects cubes[0] because the case before it put that map in
  // use. A choice of 0 or 1 is the slot of the single weighted map, -1 a blend and -2 a wait for a
  // map that is not in.
  const Case cases[] = {
      {{handles[0], handles[1], 0, 0}, {0, 1, 0, 0}, 1, cubes[1]},
      {{handles[0], handles[1], 0, 0}, {0.5f, 0.5f, 0, 0}, -1, blended},
      {{handles[0], 0, 0, 0}, {1, 0, 0, 0}, 0, cubes[0]},
      // A weighted map that is not in: the last map stays while it is resident.
      {{handles[0], 0xDEAD, 0, 0}, {0.5f, 0.5f, 0, 0}, -2, cubes[0]},
  };
  for (const Case& c : cases) {
    memcpy(maps.textures, c.textures, sizeof maps.textures);
    memcpy(maps.weights, c.weights, sizeof maps.weights);
    frame.BlendEnvironmentLights(context);
    EXPECT_EQ(frame.environmentMapChoice, c.choice) << c.weights[0];
    EXPECT_EQ(context->defaultCubeMap, c.used) << c.weights[0];
  }
  for (RsHandle h : handles) instances.GetEntry(RsHandleIndex(h))->object.store(0);
  for (Texture*& cube : cubes) manager->ReleaseTexture(cube);

  // The RSA light gradients: blended level by level once every weighted one is in.
  Texture* gradient = manager->GetTextureList()->Create(kTEXFMT_8888, 256, 16, 1, 0);
  RsHandle gradientHandle = kRsNullHandle;
  rs_ref::SetObject(&gradientHandle, type, gradient);
  EnvironmentBlock::TextureSet& lights = frame.environment.sets[0];
  lights.textures[0] = gradientHandle;
  lights.textures[1] = 0xBEEF;  // not in
  // Both lights carry weight and one is missing, so the blend must not run and the flag keeps the
  // false set below.
  lights.weights[0] = lights.weights[1] = 0.5f;
  frame.environmentLightsBlended = false;
  frame.BlendEnvironmentLights(context);
  EXPECT_FALSE(frame.environmentLightsBlended);
  lights.weights[1] = 0.0f;  // unweighted: its default stands in
  // The trace covers the one call, so the count that follows is of its copies alone.
  rec.trace.SetEnabled(true);
  rec.trace.Clear();
  frame.BlendEnvironmentLights(context);
  EXPECT_TRUE(frame.environmentLightsBlended);
  EXPECT_EQ(rec.trace.Matching("StretchRect").size(), 1u);  // level 1 copied in
  rec.trace.SetEnabled(false);
  instances.GetEntry(RsHandleIndex(gradientHandle))->object.store(0);
  manager->ReleaseTexture(gradient);
  context->CopyManagerDefaults();
}

TEST_F(SceneResourcesTest, TheOceanDrawsItsGridInTwoParts) {
  SceneFrame frame;
  frame.ocean = new OceanData();
  frame.ocean->m_waveHeight = 1.0f;
  frame.ocean->m_waveNormalIntensity = 1.0f;
  frame.ocean->m_attenuationDistance = {50.0f, 100.0f};
  frame.viewOptions.seaLevel = 10.0f;
  SceneView& v = frame.cullView;
  // Ten units above the sea level of 10; the view then looks slightly downwards, 5 units over 100.
  v.eye = {0, 20, 0};
  v.nearPlane = 0.5f;
  v.farPlane = 2000.0f;
  mat4 view, projection, inverse;
  mat4::MakeLookAt(v.eye, {0, 15, 100}, {0, 1, 0}, view);
  mat4::MakePerspective(projection, 60.0f, 16.0f / 9.0f, 0.5f, 2000.0f);
  matrix::Multiply(v.worldToProject, view, projection);
  mat4::InverseOrIdentity(v.worldToProject, inverse);
  Frustum::FromMatrix(inverse, v.worldFrustum);
  OceanSurface::Plan plan;
  EXPECT_TRUE(OceanSurface::Draw(frame, scene->Context(), &plan));
  EXPECT_GT(plan.split, 0u);
  // A zero normal intensity or a wave height that is not finite is named once and
  // leaves every constant finite.
  frame_constants::ResetWarnings();
  LogCapture log;
  frame.ocean->m_waveNormalIntensity = 0.0f;
  frame.ocean->m_waveHeight = std::nanf("");
  // Three draws with the same bad values, to show that each is reported once and not per draw.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(OceanSurface::Draw(frame, scene->Context(), &plan));
    // With an intensity of 0 the plain reciprocal would be infinite, so 0 is used in its place.
    EXPECT_EQ(plan.inverseNormalIntensity, 0.0f);
    EXPECT_TRUE(std::isfinite(plan.waveScale));
    for (const vec4& c : plan.corners) EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.w));
  }
  EXPECT_EQ(log.Count("OceanData WaveNormalIntensity"), 1);
  EXPECT_EQ(log.Count("OceanData WaveHeight"), 1);
  // The once-only state outlives this test, so it is cleared for whatever runs next.
  frame_constants::ResetWarnings();
  EXPECT_EQ(scene->Context()->overrideShader, nullptr);  // put back after the draws
  // Deleted by the test, which allocated it, and set to null for the last check, where Draw must
  // return false.
  delete frame.ocean;
  frame.ocean = nullptr;
  EXPECT_FALSE(OceanSurface::Draw(frame, scene->Context(), &plan));  // no ocean copy
}

}  // namespace
