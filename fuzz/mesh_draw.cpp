// A munged mesh the reader accepts, drawn on the recording device with parameters
// taken from the input's first bytes: colour and depth draws, instanced draws.
// Ranges outside their buffers are refused, never read.
#include <cstdint>
#include <cstring>

#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "RecordingGraphics.h"

namespace {

// One World is built on the first call and shared by every later input, so materials and the
// lighting buffer are not made again. Each input is split into a Knobs header and mesh bytes; the
// knobs become one MeshDrawParams that both DrawMesh and DrawMeshDepth receive. The simple and
// instanced draws follow only for a mesh whose first submesh can supply their buffers. The mesh is
// deleted before Flushed runs, so one flush covers the releases it defers.
struct World {
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  Material* materials[3] = {};
  VertexBuffer* lighting = nullptr;
};

World* Setup() {
  static World w;
  w.manager = fuzz::RecordingGraphics();
  // Leaves context null, which the entry point tests before it touches anything else here.
  if (!w.manager) return &w;
  w.context = w.manager->CreateRenderContext();
  const char* shaders[3] = {"RenderMesh", "RenderHair", "RenderMesh"};
  for (int i = 0; i < 3; ++i) {
    w.materials[i] = new Material();
    w.materials[i]->SetShaderName(String(shaders[i]));
  }
  w.materials[1]->SetStateFlag<kMatState_DoubleSided>(true);
  w.materials[2]->SetBlendMode(kBLEND_Alpha);
  w.lighting = w.manager->CreateVertexBufferFromData(
      BufferDescription{nullptr, 64, 0, kVERTTYPE_Lighting}, kVBKind_Static, kMem_Mesh);
  return &w;
}

// Buffers released for later go now, a mesh refused half-read's too: each input
// ends with everything it made freed, so the leak check stays on.
int Flushed(World& w) {
  w.manager->FlushDeferredReleases();
  w.manager->FlushDeferredReleases();
  return 0;
}

// Four 16-bit and eight 8-bit fields make 16 bytes with no padding, so the mesh begins at input
// byte 16.
struct Knobs {
  uint16_t firstIndex, indexCount;
  uint16_t lightingOffset, replacementOffset;
  uint8_t flags, depthFilter, materialCount, backFace;
  uint8_t firstInstance, lastInstance, salt, pad;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* w = Setup();
  if (!w->context || size < sizeof(Knobs)) return 0;
  Knobs k;
  memcpy(&k, data, sizeof k);
  Mesh* mesh = MeshRsMgr::LoadFromMemory(data + sizeof k, size - sizeof k, "Fuzz");
  if (!mesh) return Flushed(*w);
  MeshDrawParams p;
  // The count is 0 to 3, so a byte of 7 adds all three materials and 4 adds none.
  for (uint32_t i = 0; i < k.materialCount % 4; ++i) p.materials.Add(w->materials[i % 3]);
  p.firstIndex = k.firstIndex;
  p.indexCount = k.indexCount;
  if (k.flags & 1) {
    p.lighting = w->lighting;
    p.lightingOffset = k.lightingOffset;
  }
  if (k.flags & 2) {
    p.replacement = w->lighting;
    for (uint32_t i = 0; i < mesh->subMeshes.Count(); ++i)
      p.replacementOffsets.Add(ReplacementOffset{i, k.replacementOffset});
  }
  // The first twelve floats are the rows of an identity transform; the other 36 are zero.
  static const float kPalette[12 * 4] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  if (k.flags & 4) {
    p.palette = kPalette;
    p.paletteSize = 1;
  }
  p.mirrored = k.flags & 8;
  p.useMaterials = k.flags & 16;
  p.stencilEnable = k.flags & 32;
  p.stencilSalt = k.salt;
  p.depthPassFilter = k.depthFilter;
  p.backFaceLevel = k.backFace;
  w->context->DrawMesh(mesh, p);
  w->context->DrawMeshDepth(mesh, p);
  // The calls below index streams[0] and pass the indices on directly, so both must exist first.
  if (!mesh->subMeshes.IsEmpty() && mesh->subMeshes[0]->indices &&
      !mesh->subMeshes[0]->streams.IsEmpty()) {
    w->context->DrawMeshSimple(mesh, &g_builtInShaders[0], p.model, k.flags & 64, k.flags & 128,
                               false, kBLEND_Opaque);
    VertexBuffer* streams[1] = {mesh->subMeshes[0]->streams[0]};
    // The two instance bytes are passed unordered, so first may exceed last.
    w->context->DrawInstanced(nullptr, streams, 1, mesh->subMeshes[0]->indices, w->lighting,
                              k.firstInstance, k.lastInstance);
  }
  delete mesh;
  return Flushed(*w);
}
