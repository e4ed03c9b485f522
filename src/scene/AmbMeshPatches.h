#pragma once
// Ambient meshes: grass, pebbles and other small scatter the terrain lays over the
// ground in square patches (cells of 32 units) around the eye. The scene graph makes
// the pool of 121 patches with the level's terrain; the render thread moves them with
// the eye each frame and turns what they hold into snapshots. The terrain fills the
// patches: each addition is one mesh and its copies, expanded into a single buffer
// in world space, so a patch draws a mesh with one call however many copies it has.
// Patches and their buffers belong to the device thread (the render thread, or a
// thread holding the device lock).
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Vec.h"
#include "scene/SceneFrame.h"

class GraphicsManager;
class Material;
class Mesh;
class RenderContext;

// One vertex of an ambient mesh as its maker gives it, in the mesh's own space.
struct AmbMeshVertex {
  vec3 position{0.0f, 0.0f, 0.0f};
  vec3 normal{0.0f, 1.0f, 0.0f};
  vec2 uv{0.0f, 0.0f};
  uint32_t colour = 0xFFFFFFFFu;  // A8R8G8B8
  float sway = 0.0f;              // how far the wind moves it: 0 at the root, 1 at the tip
};

// Where one copy stands: turned about the vertical by `yaw` (radians), scaled, moved.
struct AmbMeshPlacement {
  vec3 position{0.0f, 0.0f, 0.0f};
  float yaw = 0.0f;
  float scale = 1.0f;
};

// What a caller puts into a patch. The arrays are read during the call only; the
// material is not owned and must outlive the content.
struct AmbMeshContent {
  const void* object = nullptr;  // who put it there, for removal by object
  // The caller's name for it, for removal by key (a scene object's key pair fits).
  uint64_t key = 0;
  Material* material = nullptr;
  const AmbMeshVertex* vertices = nullptr;
  uint32_t vertexCount = 0;
  const uint16_t* indices = nullptr;  // triangles
  uint32_t indexCount = 0;
  const AmbMeshPlacement* placements = nullptr;
  uint32_t placementCount = 0;
};

// The expanded form as the device draws it (kVERTTYPE_AmbMesh_Expand, 24 bytes): the
// normal in a colour's red, green and blue with the sway in alpha, the world position,
// the texture coordinates as halves, the colour.
struct AmbMeshExpandedVertex {
  uint32_t normalSway;
  float position[3];
  uint16_t uv[2];
  uint32_t colour;
};
static_assert(sizeof(AmbMeshExpandedVertex) == 24);

// One content's copies in one buffer.
struct AmbMeshBatch {
  const void* object = nullptr;
  uint64_t key = 0;
  Material* material = nullptr;
  Mesh* mesh = nullptr;  // built in code, owned
  Box3 bounds{};
  uint32_t copies = 0;
};

struct TerrainPatch {
  int32_t cellX = 0;
  int32_t cellZ = 0;
  bool active = false;
  uint8_t index = 0;  // its slot in the pool
  Array<AmbMeshBatch> batches{kMem_AmbMesh};
};

// The 121 patches around the eye, with the indices of the free ones.
struct TerrainPatchPool {
  static constexpr uint32_t kPatchCount = 121;
  static constexpr int32_t kReach = 5;  // cells on each side of the eye's
  static constexpr float kCellSize = 32.0f;
  // The wind constant's rate per second of game time.
  static constexpr float kWindRate = 0.006f;
  // An expanded batch is indexed with 16 bits.
  static constexpr uint32_t kMostVertices = 65535;

  // Without a graphics manager nothing can be added.
  explicit TerrainPatchPool(GraphicsManager* graphics = nullptr);
  // Releases every patch's buffers.
  ~TerrainPatchPool();
  TerrainPatchPool(const TerrainPatchPool&) = delete;
  TerrainPatchPool& operator=(const TerrainPatchPool&) = delete;

  // The cell a world coordinate lies in.
  static int32_t CellOf(float coordinate);
  // Patches whose cell left the 11 x 11 square around the eye's cell are emptied and
  // freed; each cell of the square without a patch takes a free one, empty until the
  // terrain fills it. Patches that stay keep their slots and contents. An eye that is
  // not finite (or absurdly far) moves nothing.
  void MoveTo(const vec3& eye);
  // Sets the wind constant for the frame's game time, then every batch of every active
  // patch that lies in the cull view, inside an includer (when the frame has any) and
  // not behind an occluder becomes a snapshot in the frame's arena, listed in the
  // frame's other-snapshot list (which destroys it) and its ambient-mesh list.
  // Returns how many were made; the frame's arena running out stops it.
  uint32_t PrepareFrame(SceneFrame& frame, RenderContext& context);

  // The active patch of a cell; null when no patch covers it (the eye is elsewhere).
  TerrainPatch* PatchOfCell(int32_t cellX, int32_t cellZ);
  // Expands the content's copies into the patch of the cell (one batch). False, with
  // an error naming the key, when the cell has no patch, the content is malformed or
  // the device refuses the buffers; copies past the 16-bit index range or placed at
  // non-finite positions are left out with a warning.
  bool Add(int32_t cellX, int32_t cellZ, const AmbMeshContent& content);
  // Every batch of any patch that the object (or key) put there; returns how many.
  uint32_t RemoveByObject(const void* object);
  uint32_t RemoveByKey(uint64_t key);
  // Batches in every active patch.
  uint32_t BatchCount() const;

  Array<TerrainPatch*> active{kMem_AmbMesh};
  TerrainPatch slots[kPatchCount];
  Array<uint8_t> freeList{kMem_AmbMesh};
  bool cleared = true;  // no patch placed yet: the first move places all of them
  GraphicsManager* graphics = nullptr;

 private:
  void ReleaseBatch(AmbMeshBatch& batch);
  template <class Match>
  uint32_t RemoveWhere(Match match);
};

// One batch drawn this frame: its mesh through its material with the ambient-mesh
// technique, in the depth pass, the opaque pass and the ambient-mesh pass.
class AmbMeshSnapshot : public RenderSnapshot {
 public:
  AmbMeshSnapshot(const AmbMeshBatch& batch, float depth);

  // Already listed when it is made.
  void Submit(SceneFrame&, const SceneView&, TaskDispatcher*, FrameArena*) override {}
  void Draw(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;
  // Through the ambient-mesh technique's own depth branch, whatever the pass overrides.
  void DrawDepth(RenderContext& context, SceneFrame& frame, SnapshotDraw& draw) override;

  const Mesh* mesh;
  Material* material;
};
