#pragma once
// Object caches: the placed static meshes and foliage of one ObjectData, turned on
// the render thread (a slice of at most 1/30 s at a time) into chunks of up to 89
// meshes or 73 plants that share a visual type. Each frame of an enabled layer
// holds a reference; its preparation gathers every chunk (whole-chunk culling
// first, then instance by instance; a chunk whose inputs are last frame's keeps
// last frame's results, only handing them over again) and after the frame the
// instances it did not draw are flushed, so their requested levels still follow
// the camera.
// Render thread, except the reference counts (interlocked: the main thread posts).
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Plane.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "scene/MeshInstance.h"
#include "scene/MeshSnapshot.h"
#include "scene/SceneGraph.h"
#include "world/level/ObjectData.h"

class Rs_ClumpRef;
class SceneFrame;
struct SceneView;
class VisualTypeDefinitions;

namespace object_cache {
constexpr double kSliceSeconds = 0.033333335;
constexpr uint32_t kMeshChunk = 89;
constexpr uint32_t kFoliageChunk = 73;
constexpr float kChunkMargin = 350.0f;
constexpr float kFadeStep = 0.033333335f;
constexpr float kNearDistance = 126.0f;
constexpr float kShadowRange = 476.0f;
constexpr uint8_t kLODLimit = 4;
constexpr float kHuge = 1e9f;
constexpr float kRangeEpsilon = 1.1920929e-07f;
constexpr float kSmallestScale = 0.00001f;

// Seconds since some start; the time-stamp counter by default. Tests and tools
// replace it to make slices end where they want (null puts the counter back).
using Clock = double (*)();
void SetClock(Clock clock);
double Now();
}  // namespace object_cache

// Everything a chunk's cull reads besides its own instances and records, by value
// and zero-padded, so two are compared by their bytes: the same inputs over the
// same instances give the same results, and a chunk may keep last frame's.
struct ChunkCullInputs {
  Plane planes[6];
  vec3 eye;
  vec3 forward;
  float sizeFactor;
  vec3 shadowDirection;
  float shadowLengthFactor;
  float cullingScale;
  float shaderLODScale;
  vec2 diagonalCullingRange;
  vec2 distanceCullingRange;
  vec2 diagonalShaderLODRange;
  vec2 distanceShaderLODRange;
  float diagonalLODThresholds[4];
  float distanceLODThresholds[4];
  Box3 shadowBounds;  // as the chunk held them before the cull
  uint32_t volumes;   // the cache's stamp of the frame's occluders and includers
  uint32_t occluderCount;
  uint32_t shadowOccluderCount;
  uint32_t includerCount;
  uint8_t lodFloor;
  uint8_t lodLimit;
  uint8_t lodSelection;
  uint8_t cullingFade;
  uint8_t shaderLODFactor;
  uint8_t shadows;
  uint8_t pad[2];
};
static_assert(sizeof(ChunkCullInputs) == 260, "compared by its bytes: no padding");

// One chunk of instances of one visual type.
template <class T>
class SceneGraph::MeshInstanceList {
 public:
  // Takes the instances and records (count of each) and computes nothing.
  MeshInstanceList(uint32_t visualType, T* instances, InstanceGatherRecord* records, uint32_t count,
                   const Box3& bounds);
  ~MeshInstanceList();
  MeshInstanceList(const MeshInstanceList&) = delete;
  MeshInstanceList& operator=(const MeshInstanceList&) = delete;

  // The shadow bounds (when in range), then the per-instance kernel; nothing when
  // the chunk keeps last frame's results (`reuse`).
  void Run();
  // True when every instance's fade is full after it.
  bool CullInstances(bool shadowsInRange);
  // Emitted instances to the frame's static-snapshot factory, then forgets the frame.
  void Finish();
  // The instances not emitted this frame, to the same factory (their levels move).
  void Flush(SceneFrame& frame);
  void ComputeShadowBounds();

  Box3 bounds{};
  Box3 shadowBounds{};
  uint32_t visualType = 0;
  uint32_t count = 0;
  T* instances = nullptr;
  InstanceGatherRecord* records = nullptr;
  uint32_t emitted = 0;
  uint8_t* order = nullptr;  // count + 16 entries

  // The last cull's inputs and emitted count. `settled`: its results are what the
  // same inputs give again (every fade full, no instance's flags changed since);
  // `reuse`: this frame's inputs are those, so the cull is skipped.
  ChunkCullInputs culled{};
  ChunkCullInputs inputs{};
  uint32_t culledEmitted = 0;
  bool settled = false;
  bool reuse = false;

  SceneFrame* frame = nullptr;
  const SceneView* view = nullptr;
  const VisualTypeDefinitions* definitions = nullptr;
  uint8_t lodFloor = 0;
  uint8_t lodLimit = 0;
  bool lodSelection = false;
  bool cullingFade = false;
  bool shaderLODFactor = false;
  bool shadows = false;
  float cullingScale = 1.0f;
  float shaderLODScale = 1.0f;
  float shadowLengthFactor = 1.0f;
  vec3 shadowDirection{0.0f, -1.0f, 0.0f};
  uint32_t occluderCount = 0;
  const Plane* occluders = nullptr;
  uint32_t shadowOccluderCount = 0;
  const Plane* shadowOccluders = nullptr;
  uint32_t includerCount = 0;
  const Box3* includers = nullptr;
};

class SceneGraph::ObjectCache {
 public:
  // Holds the data (acquired) until the build ends; an invalid reference builds nothing.
  ObjectCache(int32_t key, int32_t layer, vec3 origin, const RsRef<ObjectData>& data);
  // Builds from data the caller keeps alive until the build ends (tools, fuzzing).
  ObjectCache(int32_t key, int32_t layer, vec3 origin, const ObjectData* data);
  ~ObjectCache();
  ObjectCache(const ObjectCache&) = delete;
  ObjectCache& operator=(const ObjectCache&) = delete;

  // One slice; true once built (at once when there is no data).
  bool Build();
  void AddRef() { references.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the cache with its last reference.
  void Release();
  // Holds the new clump (+1) and lets the old one go.
  void SetClump(Rs_ClumpRef* newClump);
  // Not-emitted instances of every chunk to the frame; nothing until built.
  void FlushChunks(SceneFrame& frame);
  // The next gather culls every chunk again (for a caller that changed instances).
  void ForgetCulls();
  // Stamps the frame's occluder and includer volumes: a new stamp whenever they
  // differ from the last frame's, never 0.
  uint32_t StampVolumes(const SceneFrame& frame);

  uint32_t MeshCount() const;
  // Caches alive in the process (tests look for leaked references).
  static int32_t LiveCount();
  uint32_t FoliageCount() const;

  int32_t key = 0;
  int32_t layer = 0;
  RsRef<ObjectData> dataRef;
  const ObjectData* data = nullptr;
  Rs_ClumpRef* clump = nullptr;
  Array<MeshInstanceList<MeshInstance>*> meshChunks{kMem_SceneGraph};
  Array<MeshInstanceList<FoliageInstance>*> foliageChunks{kMem_SceneGraph};
  bool built = false;
  vec3 origin{0.0f, 0.0f, 0.0f};
  Box3 bounds{{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f},
              {3.4028235e38f, 3.4028235e38f, 3.4028235e38f}};
  std::atomic<int32_t> references{1};
  int32_t resumeType = 0;
  int32_t resumeStatic = 0;
  int32_t resumeFoliage = 0;
  bool building = false;
  uint32_t slices = 0;  // slices the build took
  // Placements refused for a non-finite number, per group (logged once, at the end).
  uint32_t nonFinite[ObjectData::kGroupCount] = {};
  // The volumes last stamped, and the stamp.
  Array<Plane> seenOccluders{kMem_SceneGraph};
  Array<Plane> seenShadowOccluders{kMem_SceneGraph};
  Array<Box3> seenIncluders{kMem_SceneGraph};
  uint32_t volumeStamp = 0;

 private:
  bool m_acquired = false;
  void ReleaseData();
  template <class T, class R>
  bool BuildChunks(uint32_t v, const Array<R>& placements, int32_t& resume, uint32_t chunkSize,
                   Array<MeshInstanceList<T>*>& out, double start, bool& progressed);
  template <class T, class R>
  bool InitInstance(InstanceGatherRecord& record, T& instance, uint32_t v, const R& placement);
};

// The frame's side of object caches (render thread): a counted reference in the
// frame, the gather at the start of its preparation, the flush after it, and the
// release at its reset.
void AddFrameObjectCache(SceneFrame& frame, SceneGraph::ObjectCache* cache);
void GatherObjectCaches(SceneFrame& frame);
void FlushObjectCaches(SceneFrame& frame);
void ReleaseFrameObjectCaches(SceneFrame& frame);
