#pragma once
// Meshes: the drawable geometry of one model, sub-meshes with their vertex streams,
// index buffer, material index, bone palette, bounds and morph targets, and the
// materials they name. "Mesh" resources are read from and written to the munged
// mesh file here; meshes are built and freed on the type's owner thread (the one
// that holds the device) and read by the render thread afterwards.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/MeshStreamRsMgr.h"
#include "reflect/TypeSpelling.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsAssetFile.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

class MeshReader;
class MeshWriter;
class VertexDeclaration;

// One vertex's change in a morph target: the vertex, then ten packed values.
struct MorphDelta {
  int32_t vertex;
  uint16_t values[10];
};
static_assert(sizeof(MorphDelta) == 24, "morph deltas are 24 bytes in the file");

// The per-sub-mesh byte flags in file order.
enum SubMeshFlag : uint32_t {
  kSubFlag_DecalLayer = 0,
  kSubFlag_Two,
  kSubFlag_Three,
  kSubFlag_Foliage,
  kSubFlag_FoliageDetail,
  kSubFlag_DecalTranslucency,
  kSubFlag_NoColourDraw,
  kSubFlag_DepthPassBits,
  kSubFlag_RigidSkinning,
  kSubFlag_Count
};

class SubMesh {
 public:
  SubMesh() = default;
  ~SubMesh();
  SubMesh(const SubMesh&) = delete;
  SubMesh& operator=(const SubMesh&) = delete;

  // One sub-mesh block. Read fails (error in the reader) on a refused block or
  // value; what it made stays in the sub-mesh for the caller to release.
  bool Read(MeshReader& reader, uint32_t index);
  bool Write(MeshWriter& writer) const;
  // Hands the buffers to the deferred release and drops the rest.
  void Release();
  uint32_t GetMemorySize() const;

  VertexDeclaration* declaration = nullptr;
  Array<VertexBuffer*> streams{kMem_Mesh};
  IndexBuffer* indices = nullptr;
  uint32_t vertexCount = 0;
  uint8_t materialIndex = 0;
  uint8_t paletteLength = 0;
  int16_t maxPaletteEntry = -1;
  int16_t morphValue = -1;
  Array<uint8_t> palette{kMem_Mesh};
  Sphere sphere{};
  Box3 box{};
  Array<Array<MorphDelta>> morphTargets{kMem_Blendshapes};
  Array<uint16_t> morphTargetValues{kMem_Blendshapes};
  Name morphSetName;
  float scalar = 1.0f;
  uint8_t flags[kSubFlag_Count] = {0, 1, 1, 0, 0, 0, 0, 0, 0};

  // The device objects a draw of this sub-mesh binds, read at an earlier draw.
  mutable SubMeshDeviceHandles handles;
};

class Mesh {
 public:
  static constexpr int32_t kNoHandle = -16;

  Mesh();
  ~Mesh();
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;

  // The munged file. Read takes the byte order from the leading tag; a refused
  // file leaves the reader's error set and what was made in the mesh, for the
  // caller to release. `name` only labels warnings.
  static bool Read(Mesh* mesh, MeshReader& reader, const char* name);
  static bool Write(const Mesh* mesh, Array<uint8_t>* out, bool bigEndian);
  static uint32_t GetMemorySize(const Mesh* mesh);
  // The sub-mesh buffers go to the deferred release; materials are unreferenced.
  void Release();

  Array<SubMesh*> subMeshes{kMem_Mesh};
  void* heapBlock = nullptr;
  int16_t endValues[2] = {-1, -1};  // [1] is the skinning value; written [1] first
  Array<RsRef<Material>> materials{kMem_Mesh};
  float headerValues[2] = {-1.0f, -1.0f};
  Sphere sphere{};
  Box3 box{};
  Box3 positionRange{{-1, -1, -1}, {1, 1, 1}};
  int32_t handle = kNoHandle;
};

DECLARE_TYPE_SPELLING(Mesh, "class Mesh");
Rs_Descriptor* MeshDescriptor();
RS_DESCRIPTOR_OF(Mesh, MeshDescriptor());

// The "Mesh" type's manager: munged mesh files into meshes on the device owner
// thread, and back.
class MeshRsMgr : public MeshStreamRsMgr<Mesh> {
 public:
  struct MungeParams;

  // Null, with one "Render" error naming the resource and the refused value, for a
  // file that does not read; what was made is released.
  void* ConstructObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                        const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                        RsFile* source, MemFile* header = nullptr) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;

  // Reads a mesh from memory as ConstructObject does; null, logged once, on failure.
  static Mesh* LoadFromMemory(const uint8_t* data, size_t size, const char* name);
  // Every mesh alive, for the device's statistics.
  static uint32_t LiveMeshes();
};

// The munge settings of meshes; no code reads them, they travel with a mesh's
// munge settings.
struct MeshRsMgr::MungeParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(MungeParams)

 public:
  bool optimize = true;
  bool useEdge = false;
  bool useCompression = true;
};

// Enters the "Mesh" type (once). Start-up, main thread.
Rs_Descriptor* InstallMeshResourceType();
