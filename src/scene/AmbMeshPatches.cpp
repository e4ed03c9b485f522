// Ambient-mesh patches: moving them with the eye, filling and emptying them, and
// their snapshots.
#include "scene/AmbMeshPatches.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Log.h"
#include "core/math/Frustum.h"
#include "core/math/HalfFloat.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/VertexFormat.h"
#include "scene/Culling.h"
#include "scene/MeshInstance.h"
#include "scene/SnapshotDraw.h"

namespace {

constexpr uint32_t kRenderAmbMesh = 41;
// Cells along one side of the square: 2 * 5 + 1 = 11. Since 11 * 11 = 121 equals kPatchCount, the
// pool has exactly one patch for each cell.
constexpr int32_t kSide = 2 * TerrainPatchPool::kReach + 1;

// Clamps to 0..1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5, so 128.
uint32_t Byte(float v) {
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  return uint32_t(v * 255.0f + 0.5f);
}

// Maps each normal component from -1..1 to a byte. Straight up with no sway gives 0x0080FF80: x
// and z become 128, y becomes 255. A normal too short to normalise becomes straight up, which
// avoids a division by zero.
uint32_t PackNormalSway(vec3 n, float sway) {
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (length > 1e-6f) n = n * (1.0f / length);
  else n = vec3{0.0f, 1.0f, 0.0f};
  return Byte(sway) << 24 | Byte(n.x * 0.5f + 0.5f) << 16 | Byte(n.y * 0.5f + 0.5f) << 8 |
         Byte(n.z * 0.5f + 0.5f);
}

// FloatToHalf takes the float's bit pattern, so a plain conversion to an integer would pass the
// wrong number.
uint16_t Half(float v) { return FloatToHalf(std::bit_cast<uint32_t>(v)); }

// Matches the type %llu expects, which uint64_t is not on every platform.
unsigned long long Key(uint64_t key) { return static_cast<unsigned long long>(key); }

bool Finite(const vec3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

// ---- the pool ----

TerrainPatchPool::TerrainPatchPool(GraphicsManager* manager) : graphics(manager) {
  freeList.SetCapacityExact(kPatchCount);
  active.SetCapacityExact(kPatchCount);
  // Slots are taken from the end of the free list, so the first patch placed uses slot 120.
  for (uint32_t i = 0; i < kPatchCount; ++i) {
    freeList.Add(uint8_t(i));
    slots[i].index = uint8_t(i);
  }
}

TerrainPatchPool::~TerrainPatchPool() {
  for (TerrainPatch& patch : slots)
    for (AmbMeshBatch& batch : patch.batches) ReleaseBatch(batch);
}

int32_t TerrainPatchPool::CellOf(float coordinate) {
  // Floor keeps cells equally wide across zero: -1 lies in cell -1 and 31 in cell 0. Truncation
  // would put both in cell 0.
  return int32_t(std::floor(coordinate / kCellSize));
}

// Gives back the mesh only; the entry stays in its array, and the caller has to drop it.
void TerrainPatchPool::ReleaseBatch(AmbMeshBatch& batch) {
  if (graphics) graphics->DestroyProceduralMesh(batch.mesh);
  batch.mesh = nullptr;
}

// The first pass keeps or frees the current patches and marks the covered cells; the second gives
// free patches to the rest. Freeing must come first, because once all 121 are placed the free list
// is empty. A step of one cell along x frees 11 patches and places 11.
void TerrainPatchPool::MoveTo(const vec3& eye) {
  // Past this the cells would not fit their integers.
  constexpr float kFarthest = 1e9f;
  if (!Finite(eye) || std::fabs(eye.x) > kFarthest || std::fabs(eye.z) > kFarthest) return;
  const int32_t cx = CellOf(eye.x), cz = CellOf(eye.z);
  bool covered[kSide][kSide] = {};
  // In order, so the patches that stay keep the order they emit in.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < active.Count(); ++i) {
    TerrainPatch* patch = active[i];
    const int32_t dx = patch->cellX - cx, dz = patch->cellZ - cz;
    if (dx >= -kReach && dx <= kReach && dz >= -kReach && dz <= kReach) {
      // Adding kReach turns offsets -5..5 into indices 0..10.
      covered[dz + kReach][dx + kReach] = true;
      // Compacts in place: `kept` never passes `i`, so no unread entry is overwritten.
      active[kept++] = patch;
      continue;
    }
    for (AmbMeshBatch& batch : patch->batches) ReleaseBatch(batch);
    // The second pass reuses a slot without emptying it, so old batches must go before the slot is
    // freed.
    patch->batches.Clear();
    patch->active = false;
    freeList.Add(patch->index);
  }
  active.Resize(kept);
  for (int32_t z = 0; z < kSide; ++z)
    for (int32_t x = 0; x < kSide; ++x) {
      if (covered[z][x] || freeList.IsEmpty()) continue;
      const uint8_t index = freeList[freeList.Count() - 1];
      freeList.Resize(freeList.Count() - 1);
      TerrainPatch& patch = slots[index];
      patch.cellX = cx + x - kReach;
      patch.cellZ = cz + z - kReach;
      patch.active = true;
      active.Add(&patch);
    }
  cleared = false;
}

TerrainPatch* TerrainPatchPool::PatchOfCell(int32_t cellX, int32_t cellZ) {
  for (TerrainPatch* patch : active)
    if (patch->cellX == cellX && patch->cellZ == cellZ) return patch;
  return nullptr;
}

// Checks the content, expands it into local arrays, builds the mesh, and only then touches the
// patch, so a failure at any step leaves the patch as it was.
bool TerrainPatchPool::Add(int32_t cellX, int32_t cellZ, const AmbMeshContent& c) {
  TerrainPatch* patch = PatchOfCell(cellX, cellZ);
  if (!patch) {
    LOG_ERROR(kLogCh_Render, "Ambient mesh %llu: no patch covers cell (%d, %d)", Key(c.key), cellX,
              cellZ);
    return false;
  }
  if (!graphics || !c.material || !c.vertices || !c.indices || !c.placements ||
      c.vertexCount == 0 || c.indexCount == 0 || c.indexCount % 3 != 0 ||
      c.vertexCount > kMostVertices) {
    LOG_ERROR(kLogCh_Render,
              "Ambient mesh %llu is malformed (%u vertices, %u indices, material %s): not added",
              Key(c.key), c.vertexCount, c.indexCount, c.material ? "set" : "missing");
    return false;
  }
  // An index past the mesh's own vertices would, once `base` is added, reach into the next copy or
  // beyond the buffer.
  for (uint32_t i = 0; i < c.indexCount; ++i)
    if (c.indices[i] >= c.vertexCount) {
      LOG_ERROR(kLogCh_Render, "Ambient mesh %llu: index %u names vertex %u of %u: not added",
                Key(c.key), i, c.indices[i], c.vertexCount);
      return false;
    }
  // Whole copies that fit: a mesh of 100 vertices gets 65535 / 100 = 655. The checks above rule
  // out a zero divisor and a result of 0.
  const uint32_t room = kMostVertices / c.vertexCount;
  Array<AmbMeshExpandedVertex> vertices(kMem_AmbMesh);
  Array<uint16_t> indices(kMem_AmbMesh);
  const uint32_t most = c.placementCount < room ? c.placementCount : room;
  vertices.SetCapacityExact(most * c.vertexCount);
  indices.SetCapacityExact(most * c.indexCount);
  Box3 bounds{};
  uint32_t copies = 0, skipped = 0;
  for (uint32_t p = 0; p < c.placementCount; ++p) {
    const AmbMeshPlacement& at = c.placements[p];
    // One such value would spread into the bounds and spoil culling for the whole batch. Skipped
    // copies use up none of the room.
    if (!Finite(at.position) || !std::isfinite(at.yaw) || !std::isfinite(at.scale)) {
      ++skipped;
      continue;
    }
    if (copies == room) {
      // Counts this copy and all after it: stopping at p = 655 of 1000 adds 345.
      skipped += c.placementCount - p;
      break;
    }
    const float cs = std::cos(at.yaw), sn = std::sin(at.yaw);
    // Fits 16 bits because `copies` is below `room` here. With 100 vertices a copy, the fourth
    // starts at 300.
    const uint16_t base = uint16_t(copies * c.vertexCount);
    for (uint32_t v = 0; v < c.vertexCount; ++v) {
      const AmbMeshVertex& in = c.vertices[v];
      const vec3 q = in.position * at.scale;
      // Scale, turn about the vertical, then move. A quarter turn takes (1, 0, 0) to (0, 0, -1).
      const vec3 world{q.x * cs + q.z * sn + at.position.x, q.y + at.position.y,
                       -q.x * sn + q.z * cs + at.position.z};
      // The normal gets the turn alone; PackNormalSway brings it to unit length.
      const vec3 normal{in.normal.x * cs + in.normal.z * sn, in.normal.y,
                        -in.normal.x * sn + in.normal.z * cs};
      AmbMeshExpandedVertex* out = vertices.AddDefault();
      out->normalSway = PackNormalSway(normal, in.sway);
      out->position[0] = world.x, out->position[1] = world.y, out->position[2] = world.z;
      out->uv[0] = Half(in.uv.x), out->uv[1] = Half(in.uv.y);
      out->colour = in.colour;
      // The first vertex written starts the box, so its initial value never counts. The test uses
      // `copies` rather than `p` because the first placement may have been skipped.
      if (copies == 0 && v == 0) bounds = Box3{world, world};
      else Box3::AddPoint(bounds, world);
    }
    for (uint32_t i = 0; i < c.indexCount; ++i) indices.Add(uint16_t(base + c.indices[i]));
    ++copies;
  }
  if (skipped)
    LOG_WARN(kLogCh_Render,
             "Ambient mesh %llu: %u of %u copies left out (not finite, or past %u vertices)",
             Key(c.key), skipped, c.placementCount, kMostVertices);
  if (copies == 0) {
    LOG_ERROR(kLogCh_Render, "Ambient mesh %llu has no copy to draw: not added", Key(c.key));
    return false;
  }
  Mesh* mesh = graphics->CreateProceduralMesh();
  Sphere sphere;
  Box3::GetBoundingSphere(bounds, sphere);
  const BufferDescription v{vertices.Data(), vertices.Count(), 0, kVERTTYPE_AmbMesh_Expand};
  const BufferDescription i{indices.Data(), indices.Count(), 0, kPRIM_TriangleList};
  if (!mesh || !graphics->AddProceduralSubMesh(mesh, bounds, sphere, kRsNullHandle, v, i)) {
    // No batch owns the mesh yet, so it has to be given back here.
    graphics->DestroyProceduralMesh(mesh);
    LOG_ERROR(kLogCh_Render, "Ambient mesh %llu: the device refused its buffers", Key(c.key));
    return false;
  }
  // From here the batch owns the mesh, and ReleaseBatch gives it back.
  AmbMeshBatch* batch = patch->batches.AddDefault();
  batch->object = c.object;
  batch->key = c.key;
  batch->material = c.material;
  batch->mesh = mesh;
  batch->bounds = bounds;
  batch->copies = copies;
  return true;
}

// Releases matches and moves the rest down in order: with B matched in A, B, C, C is copied to
// place 1 and the array shrinks to 2. Batches have no destructor that frees the mesh, so the
// leftover copy in the tail does no harm. Walking active patches is enough, as freed ones are
// empty.
template <class Match>
uint32_t TerrainPatchPool::RemoveWhere(Match match) {
  uint32_t removed = 0;
  for (TerrainPatch* patch : active) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < patch->batches.Count(); ++i) {
      AmbMeshBatch& batch = patch->batches[i];
      if (match(batch)) {
        ReleaseBatch(batch);
        ++removed;
      } else {
        patch->batches[kept++] = batch;
      }
    }
    patch->batches.Resize(kept);
  }
  return removed;
}

uint32_t TerrainPatchPool::RemoveByObject(const void* object) {
  return RemoveWhere([object](const AmbMeshBatch& b) { return b.object == object; });
}

uint32_t TerrainPatchPool::RemoveByKey(uint64_t key) {
  return RemoveWhere([key](const AmbMeshBatch& b) { return b.key == key; });
}

uint32_t TerrainPatchPool::BatchCount() const {
  uint32_t n = 0;
  for (const TerrainPatch* patch : active) n += patch->batches.Count();
  return n;
}

uint32_t TerrainPatchPool::PrepareFrame(SceneFrame& frame, RenderContext& context) {
  static const ShaderParameterDescriptor& wind = ShaderParam("g_fWindMotion");
  // Set before culling, so it is current even when no batch is seen. At 100 seconds of game time
  // it is 0.6.
  context.SetShaderFloat(wind, frame.gameTime * kWindRate);
  const SceneView& view = frame.cullView;
  // The volumes lie in one flat array of planes, so the count is divided by the planes each one
  // takes.
  const uint32_t occluders = frame.occluderVolumes.Count() / kOccluderVolumePlanes;
  // A box must pass the frustum, then touch at least one includer if there are any, then not be
  // hidden by an occluder. A zero overlap mask means it touches none.
  auto seen = [&](const Box3& box) {
    if (!Frustum::TestBox(box, view.worldFrustum.planes)) return false;
    if (frame.includerCount && !AABBOverlapMask(box, frame.includerBoxes, frame.includerCount))
      return false;
    return !(occluders && AnyBoxPasses(frame.occluderVolumes.Data(), box, occluders));
  };
  uint32_t made = 0;
  for (const TerrainPatch* patch : active)
    for (const AmbMeshBatch& batch : patch->batches) {
      if (!batch.mesh || !seen(batch.bounds)) continue;
      void* block = frame.Allocate(sizeof(AmbMeshSnapshot));
      // Snapshots already listed stay valid and are still drawn.
      if (!block) return made;
      float nearDistance = 0.0f, farDistance = 0.0f;
      BoxViewDistances(view, batch.bounds, &nearDistance, &farDistance, true);
      // The snapshot borrows the batch's mesh and material, so the batch must not be removed
      // before the frame's draws are done. Its depth is the box's far distance.
      auto* snapshot = new (block) AmbMeshSnapshot(batch, farDistance);
      frame.otherSnapshots.Add(snapshot);
      frame.ambientMeshes.Add(snapshot);
      ++made;
    }
  return made;
}

// ---- the snapshot ----

AmbMeshSnapshot::AmbMeshSnapshot(const AmbMeshBatch& batch, float depth)
    : mesh(batch.mesh), material(batch.material) {
  bounds = batch.bounds;
  viewDepth = depth;
  // Fixed point with steps of 1/16384, so depths closer than a whole unit still sort apart: 2.5
  // becomes 40960.
  sortKey = int64_t(depth * 16384.0f);
  detailKey = sortKey;
}

namespace {

// Ambient meshes always sway: the wind branch is chosen for their draws alone.
void SetWind(RenderContext& context, bool on) {
  static const ShaderParameterDescriptor& wind = ShaderParam("g_bWindMotion");
  context.SetShaderBoolCached(on, wind);
}

}  // namespace

void AmbMeshSnapshot::Draw(RenderContext& context, SceneFrame&, SnapshotDraw& draw) {
  MeshDrawParams& p = draw.params;
  // The parameters belong to the caller and may hold another draw's materials; without the clear,
  // this one would be added behind them.
  p.materials.Clear();
  p.materials.Add(material);
  p.materialFade = opacity;
  p.useMaterials = 1;
  SetWind(context, true);
  context.DrawMesh(mesh, p);
  // Switched off again so that draws after this one do not sway.
  SetWind(context, false);
}

void AmbMeshSnapshot::DrawDepth(RenderContext& context, SceneFrame&, SnapshotDraw& draw) {
  MeshDrawParams& p = draw.params;
  p.materials.Clear();
  p.materials.Add(material);
  p.useMaterials = 1;
  // The pass's own override is put back afterwards, or later depth draws would use the
  // ambient-mesh shader.
  const ShaderNameRecord* saved = context.overrideShader;
  context.overrideShader = &g_builtInShaders[kRenderAmbMesh];
  SetWind(context, true);
  context.DrawMeshDepth(mesh, p);
  SetWind(context, false);
  context.overrideShader = saved;
}
