// What every renderer needs besides the device: scratch render targets by size, meshes
// built in code, and the cube drawn around the camera into cube maps.
#include <cmath>

#include "core/Log.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"
#include "resources/Rs_InstanceMgr.h"

// The order is fixed by the code that indexes it: slots 0 to 7 are textures, 8 to 13 models and 14
// the sky dome. A name moved across these borders would be requested with the wrong type
// descriptor.
const char* const GraphicsManager::kDefaultResourceNames[15] = {
    "Renderer/Textures/Common/White",
    "Renderer/Textures/Common/Black",
    "Renderer/Textures/Common/Gray",
    "Renderer/Textures/Common/Grid",
    "Renderer/Textures/Common/Default_Norm",
    "Renderer/Textures/Common/Mips",
    "Renderer/Textures/Common/Noise",
    "Renderer/Textures/Common/Cursor",
    "Renderer/Model/Box",
    "Renderer/Model/Sphere",
    "Renderer/Model/HalfSphere",
    "Renderer/Model/Cylinder",
    "Renderer/Model/Tube",
    "Renderer/Model/Cone",
    "Renderer/Model/SkyDome",
};

namespace {
// Eight textures and six models put the sky dome at 8 + 6 = 14, so adding a texture shifts the
// slots behind it.
constexpr uint32_t kTextureDefaults = 8, kModelDefaults = 6, kSkyDomeSlot = 14;
constexpr int32_t kDefaultDetailLevel = 3;
}  // namespace

void GraphicsManager::LoadDefaultResources() {
  MakeDefaultTextures();
  CreateCubeMesh();
  // Tools without a resource system draw with the stand-ins.
  if (!Rs_InstanceMgr::Get()) return;
  for (uint32_t i = 0; i < 15; ++i) {
    // A slot that already holds a handle keeps its one reference, so a second call adds none that
    // ReleaseDefaultResources would not give back.
    if (m_defaultRefs[i] != kRsNullHandle) continue;
    const Rs_Descriptor* type =
        i < kTextureDefaults ? RsRef<Texture>::Descriptor() : RsRef<Mesh>::Descriptor();
    rs_ref::FromName(&m_defaultRefs[i], kDefaultResourceNames[i], type);
    rs_ref::AddRef(m_defaultRefs[i]);
    rs_ref::Request(m_defaultRefs[i], type, kDefaultDetailLevel);
  }
  for (uint32_t i = 0; i < kTextureDefaults; ++i) {
    Texture* t = RsRef<Texture>::Get(m_defaultRefs[i]);
    if (!t || !t->internal) {
      LOG_ERROR(kLogCh_Render, "Default texture \"%s\" is missing; its stand-in draws instead",
                kDefaultResourceNames[i]);
      continue;
    }
    // The cursor is only kept loaded.
    if (i < 7) m_loadedDefaults[i] = t;
  }
  // Model i sits in slot 8 + i of m_defaultRefs: the half sphere, i = 2, is slot 10.
  for (uint32_t i = 0; i < kModelDefaults; ++i) {
    m_defaultModels[i] = RsRef<Mesh>::Get(m_defaultRefs[kTextureDefaults + i]);
    if (!m_defaultModels[i])
      LOG_ERROR(kLogCh_Render, "Default model \"%s\" is missing",
                kDefaultResourceNames[kTextureDefaults + i]);
  }
  // A missing sky dome is no fault: the cube draws the sky.
  m_skyDome = RsRef<Mesh>::Get(m_defaultRefs[kSkyDomeSlot]);
  if (m_skyDome)
    for (const RsRef<Material>& m : m_skyDome->materials)
      if (!m.IsNull())
        rs_ref::Request(m.GetHandle(), RsRef<Material>::Descriptor(), kDefaultDetailLevel);
  // Runs after the pointers above have changed, as in ReleaseDefaultResources, so contexts that
  // already exist pick up the new ones.
  for (RenderContext* c : m_contexts) c->CopyManagerDefaults();
}

// Pointers go first and handles last: the manager and its contexts let go of the textures and
// meshes before Unload can destroy them. Nulling each handle lets LoadDefaultResources fill the
// slot again.
void GraphicsManager::ReleaseDefaultResources() {
  for (Texture*& t : m_loadedDefaults) t = nullptr;
  for (Mesh*& m : m_defaultModels) m = nullptr;
  m_skyDome = nullptr;
  for (RenderContext* c : m_contexts) c->CopyManagerDefaults();
  // Unloaded here when nothing else holds them: their objects live on this device.
  for (uint32_t i = 0; i < 15; ++i) {
    RsHandle& h = m_defaultRefs[i];
    if (h == kRsNullHandle) continue;
    rs_ref::RemoveRef(h);
    rs_ref::Unload(h,
                   i < kTextureDefaults ? RsRef<Texture>::Descriptor() : RsRef<Mesh>::Descriptor());
    h = kRsNullHandle;
  }
}

// Finds or makes a target the size of the given mip level, at least one texel on each side. For a
// 256×64 texture, level 3 gives 32×8 and level 7 gives 2×1. Callers that ask for the same size
// share one texture, which m_scratchTargets keeps.
Texture* GraphicsManager::GetScratchRenderTarget(const Texture* texture, uint32_t level) {
  if (!texture || !m_textureList) return nullptr;
  auto shifted = [level](uint32_t edge) {
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such levels count as 0 and end
    // up as 1.
    const uint32_t e = level < 32 ? edge >> level : 0;
    return e ? e : 1u;
  };
  const uint32_t width = shifted(texture->width), height = shifted(texture->height);
  for (const ScratchTarget& s : m_scratchTargets)
    if (s.width == width && s.height == height) return s.texture;
  Texture* target = m_textureList->Create(kTEXFMT_8888, width, height, 1, kTEXFLAG_RenderTarget);
  if (!target) {
    LOG_ERROR(kLogCh_Render, "The device refused a %ux%u scratch render target", width, height);
    return nullptr;
  }
  m_scratchTargets.Add(ScratchTarget{width, height, target});
  return target;
}

void GraphicsManager::DestroyScratchRenderTargets() {
  for (ScratchTarget& s : m_scratchTargets) {
    if (!s.texture) continue;
    UnbindTexture(s.texture);
    // Each context's target list is struck of the texture before Remove, or it would keep a
    // dangling pointer.
    for (RenderContext* c : m_contexts)
      for (Texture*& t : c->targets)
        if (t == s.texture) t = nullptr;
    m_textureList->Remove(s.texture, true);
  }
  m_scratchTargets.Free();
}

Mesh* GraphicsManager::CreateProceduralMesh() {
  auto* mesh = new (kMem_Mesh) Mesh();
  m_proceduralMeshes.Add(mesh);
  return mesh;
}

// Takes the pointer by reference and nulls it, so a repeated call does nothing. A mesh that is not
// in m_proceduralMeshes is deleted too.
void GraphicsManager::DestroyProceduralMesh(Mesh*& mesh) {
  if (!mesh) return;
  const int index = m_proceduralMeshes.Find(mesh);
  if (index >= 0) {
    m_proceduralMeshes.RemoveAtSwap(uint32_t(index));
  }
  delete mesh;
  mesh = nullptr;
}

// Makes both buffers before touching the mesh, so a failed call returns false with the mesh's
// materials, bounds and sub-meshes unchanged.
bool GraphicsManager::AddProceduralSubMesh(Mesh* mesh, const Box3& box, const Sphere& sphere,
                                           RsHandle material, const BufferDescription& vertices,
                                           const BufferDescription& indices) {
  if (!mesh) return false;
  VertexBuffer* stream = CreateVertexBufferFromData(vertices, kVBKind_Static, kMem_Mesh);
  IndexBuffer* list = stream ? CreateIndexBufferFromData(indices) : nullptr;
  if (!stream || !list) {
    ReleaseVertexBuffer(stream);
    LOG_ERROR(kLogCh_Render, "A mesh built in code lost a sub-mesh of %u vertices, %u indices",
              vertices.count, indices.count);
    return false;
  }
  // A material the mesh already lists is reused by index; a new handle is appended, and its index
  // is the count before the append.
  int materialIndex = -1;
  for (uint32_t i = 0; i < mesh->materials.Count(); ++i)
    if (mesh->materials[i].GetHandle() == material) materialIndex = int(i);
  if (materialIndex < 0) {
    materialIndex = int(mesh->materials.Count());
    mesh->materials.Add(RsRef<Material>(material));
  }
  auto* sub = new (kMem_Mesh) SubMesh();
  sub->materialIndex = uint8_t(materialIndex);
  sub->box = box;
  sub->sphere = sphere;
  sub->streams.Add(stream);
  sub->indices = list;
  sub->vertexCount = vertices.count;
  sub->declaration = GetVertexDeclarationForBuffers(sub->streams.Data(), 1, nullptr);
  // The first box starts the mesh's bounds: starting from the origin would stretch a
  // mesh placed away from it back to the origin.
  if (mesh->subMeshes.IsEmpty()) {
    mesh->box = box;
  } else {
    mesh->box.min =
        vec3{std::fmin(mesh->box.min.x, box.min.x), std::fmin(mesh->box.min.y, box.min.y),
             std::fmin(mesh->box.min.z, box.min.z)};
    mesh->box.max =
        vec3{std::fmax(mesh->box.max.x, box.max.x), std::fmax(mesh->box.max.y, box.max.y),
             std::fmax(mesh->box.max.z, box.max.z)};
  }
  // Taken from the merged box, so the mesh's sphere follows the box and not the sub-meshes' own
  // spheres.
  Box3::GetBoundingSphere(mesh->box, mesh->sphere);
  mesh->subMeshes.Add(sub);
  return true;
}

void GraphicsManager::CreateCubeMesh() {
  if (m_cubeMesh || !GetDevice()) return;
  // Four corners a face, each face's own, so faces never share a vertex.
  static const float kCorners[24][3] = {
      {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1},  {-1, -1, 1},   // -X
      {1, -1, 1},   {1, 1, 1},   {1, 1, -1},  {1, -1, -1},   // +X
      {-1, 1, -1},  {1, 1, -1},  {1, 1, 1},   {-1, 1, 1},    // +Y
      {-1, -1, 1},  {1, -1, 1},  {1, -1, -1}, {-1, -1, -1},  // -Y
      {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},   {1, -1, 1},    // +Z
      {1, -1, -1},  {1, 1, -1},  {-1, 1, -1}, {-1, -1, -1},  // -Z
  };
  uint16_t indices[36];
  for (uint16_t face = 0; face < 6; ++face) {
    const uint16_t b = uint16_t(face * 4);
    // Two triangles fan out from the face's first corner: face 2 has b = 8 and gives 8, 9, 10 and
    // 8, 10, 11.
    const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2),
                              b, uint16_t(b + 2), uint16_t(b + 3)};
    for (int i = 0; i < 6; ++i) indices[face * 6 + i] = quad[i];
  }
  m_cubeMaterial = new (kMem_Material) Material();
  m_cubeMaterial->SetShader(InternShaderName("RenderSkyBox", true));
  m_cubeMesh = CreateProceduralMesh();
  const Box3 box{{-1, -1, -1}, {1, 1, 1}};
  Sphere sphere;
  Box3::GetBoundingSphere(box, sphere);
  const BufferDescription vertices{kCorners, 24, 0, kVERTTYPE_Position};
  const BufferDescription list{indices, 36, 0, kPRIM_TriangleList};
  // On failure the mesh and material go together, and m_cubeMesh is null again, so a later call
  // can retry.
  if (!AddProceduralSubMesh(m_cubeMesh, box, sphere, kRsNullHandle, vertices, list))
    DestroyCubeMesh();
}

void GraphicsManager::DestroyCubeMesh() {
  DestroyProceduralMesh(m_cubeMesh);
  delete m_cubeMaterial;
  m_cubeMaterial = nullptr;
}
