// The scene graph's own render resources.
#include "scene/SceneResources.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "scene/AmbMeshPatches.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/TerrainRenderer.h"

namespace scene_resources {

// The square root equals cos(pi/16) by the half-angle formula, so the result is 0.5 /
// cos(pi/16)^2, about 0.5198. Flat facets cut inside the sphere their corners lie on, once for the
// steps around and once for the steps down. The larger radius makes up for both, so the facets of
// BuildSphere's mesh nowhere come closer to the centre than 0.5.
float SphereRadius() {
  return 0.5f / (std::cos(kPi / 16.0f) * std::sqrt(0.5f * std::cos(kPi / 8.0f) + 0.5f));
}

// Writes cosine and sine of 16 angles, one sixteenth of a turn apart, into a grid of 4 by 4 cells,
// moved from -1..1 to 0..255. The caller provides four rows of pitch bytes each.
void FillRotationTexels(uint8_t* bits, int32_t pitch) {
  // Each cell number from 0 to 15 occurs once, so no cell is left unset or written twice. An edit
  // has to keep this a permutation.
  static const uint8_t kOrder[16] = {4, 1, 3, 7, 8, 11, 15, 6, 10, 2, 14, 5, 0, 13, 12, 9};
  for (int row = 0; row < 4; ++row) memset(bits + row * pitch, 0, size_t(pitch));
  auto byte = [](float v) {
    // The clamp comes before the conversion because a float outside the range of uint8_t has no
    // defined result. The conversion truncates: 127.5 becomes 127.
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return uint8_t(255.0f * v);
  };
  for (int i = 0; i < 16; ++i) {
    const float angle = float(i) * 0.3926991f;
    // Angle 0 goes to cell 4, which is row 1, column 0, and stores 255 for its cosine of 1 and 127
    // for its sine of 0.
    const int cell = kOrder[i], row = cell / 4, column = cell % 4;
    uint8_t* texel = bits + row * pitch + 2 * column;
    texel[0] = byte((1.0f + std::cos(angle)) * 0.5f);
    texel[1] = byte((1.0f + std::sin(angle)) * 0.5f);
  }
}

// The caller's arrays must hold 121 vertices (two poles and 7 rings of 17) and 672 indices (96 for
// the caps, 576 for the 6 bands between rings). Returns the vertex count.
uint32_t BuildSphere(float (*v)[4], uint16_t* indices) {
  const float m = SphereRadius();
  uint32_t n = 0;
  auto put = [&](float x, float y, float z) {
    v[n][0] = x, v[n][1] = y, v[n][2] = z, v[n][3] = 0.0f;
    ++n;
  };
  put(0.0f, m, 0.0f);
  for (int k = 1; k <= 7; ++k) {
    const float theta = float(k) * kPi / 8.0f;
    // Step 16 repeats the position of step 0, so the last quad of a ring can use j + 1 without
    // wrapping.
    for (int j = 0; j <= 16; ++j) {
      const float phi = float(j) * kPi / 8.0f;
      put(m * std::sin(theta) * std::cos(phi), m * std::cos(theta),
          m * std::sin(theta) * std::sin(phi));
    }
  }
  put(0.0f, -m, 0.0f);
  const uint16_t bottom = uint16_t(n - 1);
  // Vertex 0 is the top pole, hence the 1: ring(1, 0) is 1 and ring(7, 16) is 119, just before the
  // bottom pole at 120.
  auto ring = [](int k, int j) { return uint16_t(1 + (k - 1) * 17 + j); };
  uint32_t i = 0;
  // The two caps list their ring vertices in opposite directions, so that both face outwards with
  // the same winding as the bands below.
  for (int j = 0; j < 16; ++j) {
    indices[i++] = 0, indices[i++] = ring(1, j + 1), indices[i++] = ring(1, j);
    indices[i++] = bottom, indices[i++] = ring(7, j), indices[i++] = ring(7, j + 1);
  }
  for (int k = 1; k < 7; ++k)
    for (int j = 0; j < 16; ++j) {
      const uint16_t a = ring(k, j), b = ring(k, j + 1), c = ring(k + 1, j), d = ring(k + 1, j + 1);
      indices[i++] = a, indices[i++] = b, indices[i++] = c;
      indices[i++] = b, indices[i++] = d, indices[i++] = c;
    }
  return n;
}

// Row positions from 0 to 1, strictly rising but very uneven: row 1 is already at about 0.276,
// while the last two rows are only about 0.002 apart.
void OceanRowPositions(float rows[80]) {
  for (int i = 0; i < 80; ++i) {
    const float b = float(i) / 79.0f;
    const float w = std::pow(b, 0.15f);
    rows[i] = (1.0f - w) * b + w * w;
  }
}

}  // namespace scene_resources

// The row table is filled at construction, so it is valid before a grid or even a device exists.
SceneResources::SceneResources() { scene_resources::OceanRowPositions(oceanRows); }

namespace {

// A procedural mesh of (x, y, z, extra) vertices; the old one is released first.
void MakeMesh(GraphicsManager* graphics, Mesh*& mesh, const float (*vertices)[4], uint32_t count,
              const uint16_t* indices, uint32_t indexCount, const char* what) {
  graphics->DestroyProceduralMesh(mesh);
  // The box grows from the first vertex, so count must be at least 1. The fourth float of a vertex
  // takes no part in the bounds.
  Box3 box{{vertices[0][0], vertices[0][1], vertices[0][2]},
           {vertices[0][0], vertices[0][1], vertices[0][2]}};
  for (uint32_t i = 1; i < count; ++i)
    Box3::AddPoint(box, {vertices[i][0], vertices[i][1], vertices[i][2]});
  Sphere sphere;
  Box3::GetBoundingSphere(box, sphere);
  mesh = graphics->CreateProceduralMesh();
  const BufferDescription v{vertices, count, 0, kVERTTYPE_DeferredLight};
  const BufferDescription i{indices, indexCount, 0, kPRIM_TriangleList};
  // A mesh that was created but got no sub-mesh is destroyed again rather than kept empty.
  if (!mesh || !graphics->AddProceduralSubMesh(mesh, box, sphere, kRsNullHandle, v, i)) {
    LOG_ERROR(kLogCh_Render, "The scene graph's %s could not be made", what);
    graphics->DestroyProceduralMesh(mesh);
  }
}

}  // namespace

// Needs m_resources. Can be called again: the old pair is released before the new one is made, and
// without a device the old pair stays as it is.
void SceneGraph::CreateShadowTargets() {
  SceneResources& r = *m_resources;
  TextureList* list = m_graphics ? m_graphics->GetTextureList() : nullptr;
  if (!list || !m_graphics->GetDevice()) return;
  m_graphics->ReleaseTexture(r.shadowAtlas);
  m_graphics->ReleaseTexture(r.shadowDepth);
  r.shadowAtlas = list->Create(kTEXFMT_R32F, SceneResources::kAtlasWidth,
                               SceneResources::kAtlasHeight, 1, kTEXFLAG_RenderTarget);
  r.shadowDepth =
      list->CreateDepthStencil(SceneResources::kAtlasWidth, SceneResources::kAtlasHeight,
                               kTEXFLAG_RenderTarget | kTEXFLAG_DepthUsage);
  if (!r.shadowAtlas || !r.shadowDepth)
    LOG_ERROR(kLogCh_Render, "The shadow atlas or its depth buffer could not be made");
}

void SceneGraph::ReleaseTargets() {
  if (!m_graphics || !m_resources) return;
  m_graphics->ReleaseTexture(m_resources->shadowAtlas);
  m_graphics->ReleaseTexture(m_resources->shadowDepth);
}

void SceneGraph::CreateLookupTextures() {
  SceneResources& r = *m_resources;
  TextureList* list = m_graphics ? m_graphics->GetTextureList() : nullptr;
  if (!list || !m_graphics->GetDevice()) return;
  m_graphics->ReleaseTexture(r.environmentLights);
  // This must run before environmentCube is overwritten, since it needs the old cube together with
  // its handle and table.
  ReleaseEnvironmentCube();
  r.environmentLights = list->Create(kTEXFMT_8888, 256, 16, 2, kTEXFLAG_RenderTarget);
  r.environmentCube = list->CreateCube(kTEXFMT_8888, 128, 5, kTEXFLAG_RenderTarget);
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // Without an instance table the cube is still usable. Its handle then stays null, and
  // ReleaseEnvironmentCube releases the texture directly.
  if (!r.environmentCube || !instances) return;
  // Held, so that no unload of unused textures takes it while the graph draws into it.
  r.environmentCubeHandle = instances->EnterOwnedObject(TextureDescriptor(), r.environmentCube);
  if (!RsHandleIsValid(r.environmentCubeHandle)) return;
  // The table is remembered so that the release can tell whether the handle still belongs to the
  // current one.
  r.environmentCubeTable = instances;
  r.environmentCube->handle = int32_t(r.environmentCubeHandle);
}

void SceneGraph::ReleaseEnvironmentCube() {
  SceneResources& r = *m_resources;
  // Stays true for a cube that was never entered or whose table has been replaced. Otherwise the
  // table's answer decides whether the texture is released here; the three fields are cleared
  // either way.
  bool ours = true;
  // Entered in a table that is gone: nothing there reaches the cube any more.
  if (RsHandleIsValid(r.environmentCubeHandle) && r.environmentCubeTable == Rs_InstanceMgr::Get() &&
      r.environmentCubeTable)
    ours = r.environmentCubeTable->ReleaseOwnedObject(r.environmentCubeHandle, r.environmentCube);
  if (ours && m_graphics) m_graphics->ReleaseTexture(r.environmentCube);
  r.environmentCube = nullptr;
  r.environmentCubeHandle = kRsNullHandle;
  r.environmentCubeTable = nullptr;
}

void SceneGraph::CreateRotationTexture() {
  SceneResources& r = *m_resources;
  TextureList* list = m_graphics ? m_graphics->GetTextureList() : nullptr;
  if (!list || !m_graphics->GetDevice()) return;
  m_graphics->ReleaseTexture(r.rotation);
  r.rotation = list->Create(kTEXFMT_8888, 4, 4, 1, 0);
  if (!r.rotation) return;
  void* bits = nullptr;
  int32_t pitch = 0;
  // The fill writes bytes 0 to 7 of each row, so with a smaller pitch the rows would overlap.
  if (pgpu::Failed(r.rotation->Lock(0, &bits, &pitch, 0)) || !bits || pitch < 8) {
    LOG_ERROR(kLogCh_Render, "The rotation texture could not be filled");
    return;
  }
  scene_resources::FillRotationTexels(static_cast<uint8_t*>(bits), pitch);
  r.rotation->Unlock(0);
}

void SceneGraph::CreateVolumeMeshes() {
  if (!m_graphics || !m_graphics->GetDevice()) return;
  SceneResources& r = *m_resources;
  float cube[8][4];
  // Bits 0, 1 and 2 of the corner number choose the sign of x, y and z: corner 5 (binary 101) is
  // (0.5, -0.5, 0.5). The index table depends on this numbering.
  for (int i = 0; i < 8; ++i) {
    cube[i][0] = (i & 1) ? 0.5f : -0.5f;
    cube[i][1] = (i & 2) ? 0.5f : -0.5f;
    cube[i][2] = (i & 4) ? 0.5f : -0.5f;
    cube[i][3] = 0.0f;
  }
  // Two triangles a face, corners by their bits (1 x, 2 y, 4 z).
  static const uint16_t kCubeIndices[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 4, 6, 0, 6, 2,
                                            1, 3, 7, 1, 7, 5, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3};
  MakeMesh(m_graphics, r.cubeVolume, cube, 8, kCubeIndices, 36, "cube volume");
  float sphere[121][4];
  uint16_t indices[672];
  const uint32_t count = scene_resources::BuildSphere(sphere, indices);
  MakeMesh(m_graphics, r.sphereVolume, sphere, count, indices, 672, "sphere volume");
}

void SceneGraph::CreateScreenMesh() {
  if (!m_graphics || !m_graphics->GetDevice()) return;
  static const float kCorners[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  static const uint16_t kIndices[6] = {0, 2, 1, 1, 2, 3};
  MakeMesh(m_graphics, m_resources->decalMesh, kCorners, 4, kIndices, 6, "decal mesh");
}

void SceneGraph::CreateOceanGrid() {
  SceneResources& r = *m_resources;
  // Done before the device check, so the row table is filled even when no grid can be made.
  scene_resources::OceanRowPositions(r.oceanRows);
  if (!m_graphics || !m_graphics->GetDevice()) return;
  constexpr uint32_t side = SceneResources::kOceanSide;
  Array<float> vertices(kMem_SceneGraph);
  vertices.Resize(side * side * 4);
  for (uint32_t i = 0; i < side; ++i)
    for (uint32_t j = 0; j < side; ++j) {
      // Column 79 reaches x = 1 and oceanRows is filled with 80 entries, so kOceanSide has to
      // agree with both.
      float* v = &vertices[(i * side + j) * 4];
      v[0] = float(j) / 79.0f, v[1] = 0.0f, v[2] = r.oceanRows[i], v[3] = 0.0f;
    }
  Array<uint16_t> indices(kMem_SceneGraph);
  indices.SetCapacityExact(SceneResources::kOceanIndices);
  for (uint32_t i = 0; i + 1 < side; ++i)
    for (uint32_t j = 0; j + 1 < side; ++j) {
      // Indices are 16 bits wide, which the grid's 80 * 80 = 6400 vertices fit. The first cell
      // gives the triangles 0, 80, 1 and 1, 80, 81.
      const uint16_t a = uint16_t(i * side + j), b = uint16_t(a + 1), c = uint16_t(a + side),
                     d = uint16_t(c + 1);
      for (uint16_t k : {a, c, b, b, c, d}) indices.Add(k);
    }
  MakeMesh(m_graphics, r.oceanGrid, reinterpret_cast<const float(*)[4]>(vertices.Data()),
           side * side, indices.Data(), indices.Count(), "ocean grid");
  // The grid is remade on each call, but the material is made once and kept until
  // ReleaseOwnResources.
  if (!r.oceanMaterial) {
    r.oceanMaterial = new (kMem_Material) Material();
    r.oceanMaterial->SetShader(InternShaderName("RenderOcean", true));
    // Seen from above or, through the waves, from below: neither side is culled.
    r.oceanMaterial->SetStateFlag<kMatState_DoubleSided>(true);
  }
}

void SceneGraph::CreateBlendShapeBuffer() {
  if (!m_graphics || !m_graphics->GetDevice()) return;
  auto* ring = static_cast<VertexBuffer*>(m_blendShapeBuffer);
  m_graphics->ReleaseVertexBuffer(ring);
  // Shaped vertices are positions, normals and tangents; each frame writes its own
  // stretch, so the buffer is dynamic.
  ring = m_graphics->CreateVertexBufferFromData(
      BufferDescription{nullptr, kBlendShapeRingVertices, 0, kVERTTYPE_Morph}, kVBKind_Dynamic,
      kMem_Blendshapes);
  if (!ring) LOG_ERROR(kLogCh_Render, "The blend-shape ring could not be made");
  // Stored even when null, so the member never keeps pointing at the released buffer. The write
  // offset restarts with the new buffer.
  m_blendShapeBuffer = ring;
  m_blendShapeOffset = 0;
}

void SceneGraph::FreeDecalMesh() {
  if (m_graphics && m_resources) m_graphics->DestroyProceduralMesh(m_resources->decalMesh);
}

// Can run again after a first release, and also without graphics: the ring pointer is then still
// cleared and the ocean material still deleted.
void SceneGraph::ReleaseOwnResources() {
  if (!m_resources) return;
  DestroyTerrain();
  ReleaseTargets();
  FreeDecalMesh();
  if (m_graphics) {
    auto* ring = static_cast<VertexBuffer*>(m_blendShapeBuffer);
    m_graphics->ReleaseVertexBuffer(ring);
  }
  m_blendShapeBuffer = nullptr;
  SceneResources& r = *m_resources;
  if (m_graphics) {
    m_graphics->ReleaseTexture(r.environmentLights);
    ReleaseEnvironmentCube();
    m_graphics->ReleaseTexture(r.rotation);
    m_graphics->DestroyProceduralMesh(r.cubeVolume);
    m_graphics->DestroyProceduralMesh(r.sphereVolume);
    m_graphics->DestroyProceduralMesh(r.oceanGrid);
  }
  delete r.oceanMaterial;
  r.oceanMaterial = nullptr;
}

void SceneGraph::CreateTerrain(const TerrainDescription& description) {
  LockDevice();
  SceneResources& r = *m_resources;
  if (r.terrain || r.patches) {
    // A second level load without an unload: the old terrain goes first.
    UnlockDevice();
    // DestroyTerrain takes the device lock itself, so it is called with the lock given up.
    DestroyTerrain();
    LockDevice();
  }
  float size = description.size;
  // A size of 5000 becomes 4096, while zero, a negative number, NaN or infinity becomes 0.
  if (!std::isfinite(size) || size <= 0.0f || size > 4096.0f) {
    LOG_WARN(
        kLogCh_Render,
        "Terrain size %g is not a size from 1 to 4096: the terrain keeps the levels it can make",
        double(size));
    // Beyond 4096 the levels stop at level 5; nothing sized makes static levels only.
    size = std::isfinite(size) && size > 0.0f ? 4096.0f : 0.0f;
  }
  TerrainRenderer::BuildArguments arguments;
  arguments.size = int32_t(std::lround(size));
  float half = float(arguments.size) * 0.5f;
  if (TerrainRenderer::IsStreamingTileSize(description.tileSize)) {
    // The levels' cells start where the collision puts a tile's first sample.
    arguments.extra[0] = description.tileSize;
    half = float(description.tileSize) * 0.5f;
  }
  // The origin is the corner half an extent below the centre, moved in by half a unit: size 1024
  // around centre 0 gives -511.5. With a streaming tile size, the tile's half replaces the
  // terrain's. A centre that is not finite gives 0.5.
  arguments.originX = std::isfinite(description.centreX) ? description.centreX - half + 0.5f : 0.5f;
  arguments.originZ = std::isfinite(description.centreZ) ? description.centreZ - half + 0.5f : 0.5f;
  r.terrain = new (kMem_Terrain) TerrainRenderer(m_graphics);
  r.terrain->Build(arguments);
  r.patches = new (kMem_AmbMesh) TerrainPatchPool(m_graphics);
  UnlockDevice();
}

void SceneGraph::DestroyTerrain() {
  if (!m_resources) return;
  SceneResources& r = *m_resources;
  // The device lock is taken first and the frame lock inside it. The frame lock is dropped again
  // before the flushes and deletes; code that needs both should keep this order.
  LockDevice();
  {
    // Frames built before the unload and not taken yet must not reach the old terrain
    // (the render thread holds none while it lends the device).
    platform::thread::LockGuard guard(m_frameLock);
    for (SceneFrame* frame : {m_pendingFrame, m_builtFrame})
      if (frame) {
        frame->terrainRenderer = nullptr;
        frame->terrainPatches = nullptr;
      }
  }
  if (m_graphics)
    for (int pass = 0; pass < 2; ++pass) m_graphics->FlushDeferredReleases();
  // The renderer's release leaves the lock taken here alone.
  delete r.terrain;
  // Cleared so that the next CreateTerrain finds no old terrain and a repeated destroy deletes
  // nothing twice.
  r.terrain = nullptr;
  delete r.patches;
  r.patches = nullptr;
  UnlockDevice();
}
