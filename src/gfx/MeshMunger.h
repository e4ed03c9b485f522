#pragma once
// Munge-time mesh data: the pieces of a model in the full munge vertex format, with
// their materials, as the mesh converter reads them from their sources. Mesh sets
// build their levels of detail from these while they are authored. The type has no
// reader of its own: its objects come from the converter's loaders, never from the
// program's data. One thread at a time.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

// One vertex of the munge format (kVERTTYPE_Munge, 96 bytes).
struct MungeVertex {
  vec3 position;
  vec3 normal;
  vec3 tangent;
  vec4 uv0;  // x, y: the first pair; z, w: the second
  vec4 uv1;
  uint32_t colour0;
  uint32_t colour1;
  uint8_t joints[4];
  vec4 weights;
};
static_assert(sizeof(MungeVertex) == 96, "munge vertices are 96 bytes");

struct MungeBlendShape {
  Array<uint8_t> deltas{kMem_Mesh};  // 40 bytes a delta
};

class MeshMungePiece {
 public:
  static constexpr uint8_t kFlag_Foliage = 0x1;

  MeshMungePiece() = default;
  ~MeshMungePiece();
  MeshMungePiece(const MeshMungePiece&) = delete;
  MeshMungePiece& operator=(const MeshMungePiece&) = delete;

  // The smallest world-to-texture area ratio's inverse over the triangles, for the
  // first and second coordinate pairs of texture coordinate 0; the largest float
  // when no triangle has texture area.
  void ComputeTexelDensity(float* first, float* second) const;

  Array<uint8_t> bytes{kMem_Mesh};
  Array<MungeVertex> vertices{kMem_Mesh};
  Array<uint32_t> indices{kMem_Mesh};  // three a triangle
  Array<uint8_t> palette{kMem_Mesh};
  Array<MungeBlendShape*> blendShapes{kMem_Mesh};  // owned
  Array<uint16_t> values{kMem_Mesh};
  Name name;
  uint8_t flags = 0;
  uint32_t material = 0;  // index into the munger's materials
};

class MeshMunger {
 public:
  MeshMunger() = default;
  ~MeshMunger();
  MeshMunger(const MeshMunger&) = delete;
  MeshMunger& operator=(const MeshMunger&) = delete;

  // The largest palette byte over every piece, -1 without any.
  int32_t GetMaxPaletteEntry() const;
  // The box of every piece's positions and the sphere around that box; all zero
  // without vertices.
  void ComputeBounds(Box3* box, Sphere* sphere) const;

  // Loads the munging source of a mesh resource name; null when there is none.
  using SourceLoader = MeshMunger* (*)(const char* meshName, void* user);
  // The converter installs its loader; without one no source is found. Tools and
  // tests, before any mesh set is built.
  static void SetSourceLoader(SourceLoader loader, void* user);
  static MeshMunger* LoadSource(const char* meshName);

  Array<MeshMungePiece*> pieces{kMem_Mesh};  // owned
  Array<RsRef<Material>> materials{kMem_Mesh};
  Box3 box{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
};

// Returns BoundingBox's union: the smaller minima and the larger maxima.
Box3 BoundingBoxUnion(const Box3& a, const Box3& b);

class MeshMungerRsMgr : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  // No stored form: loading gives none, saving writes nothing.
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile*,
                   RsFile*) override {
    return nullptr;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};

Rs_Descriptor* MeshMungerDescriptor();
// Enters the "MeshMunger" type (once). Start-up, main thread.
Rs_Descriptor* InstallMeshMungerResourceType();
