/*
 * Turns placed meshes and foliage into chunks, then culls those chunks each frame and hands their
 * instances to the frame as static mesh snapshots. A cache is built in time slices and takes part
 * in a frame only once it is complete. GatherObjectCaches must come first: it prepares the chunks,
 * culls them and hands over the emitted instances. FlushObjectCaches then hands over the remainder
 * of the chunks that were not skipped, and ReleaseFrameObjectCaches drops the frame's references.
 * A chunk whose inputs match its last settled cull keeps that result. Culls may run on workers,
 * but hand-overs keep chunk order.
 */
#include "scene/SceneObjectCache.h"

#include <x86intrin.h>

#include <cmath>
#include <cstdio>
#include <new>

#include "core/CpuClock.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/TaskDispatcher.h"
#include "core/math/Capsule.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "gfx/MeshSet.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/Culling.h"
#include "scene/SceneFrame.h"
#include "scene/ViewDistances.h"
#include "scene/VisualTypes.h"
#include "core/math/Scalar.h"

namespace {

// The build subtracts two readings, so where the counter starts does not matter to it.
double CounterSeconds() {
  EnsureCpuClock();
  return double(int64_t(__rdtsc())) * SecondsPerCpuTick;
}

// This is a plain pointer with no synchronisation, so it must not be swapped while another thread
// is building a cache.
object_cache::Clock g_clock = &CounterSeconds;
std::atomic<int32_t> g_liveCaches{0};

// Inverted on purpose: growing it by a first box yields exactly that box, with no special case for
// the first element. If nothing is added it stays inverted.
constexpr Box3 kEmptyBox{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f},
                         {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};

// std::fmin and std::fmax without the library calls: a NaN gives the other operand.
inline float MinOf(float a, float b) { return a < b || b != b ? a : b; }
inline float MaxOf(float a, float b) { return a > b || b != b ? a : b; }

void Grow(Box3& box, const Box3& by) {
  box.min = {MinOf(box.min.x, by.min.x), MinOf(box.min.y, by.min.y), MinOf(box.min.z, by.min.z)};
  box.max = {MaxOf(box.max.x, by.max.x), MaxOf(box.max.y, by.max.y), MaxOf(box.max.z, by.max.z)};
}

void GrowSphere(Box3& box, vec3 c, float r) {
  Grow(box, Box3{c - vec3{r, r, r}, c + vec3{r, r, r}});
}

Box3 Expanded(const Box3& b, float by) {
  return {b.min - vec3{by, by, by}, b.max + vec3{by, by, by}};
}

bool Finite(float v) { return std::isfinite(v); }

bool FinitePlacement(const ObjectRecordHeader& h) {
  return Finite(h.position.x) && Finite(h.position.y) && Finite(h.position.z) &&
         Finite(h.rotation.x) && Finite(h.rotation.y) && Finite(h.rotation.z) &&
         Finite(h.rotation.w) && Finite(h.scale);
}

// The comparison is negated so that a NaN, which fails every comparison, is rejected together with
// values beyond the limit.
bool InRange(const Box3& b) {
  for (float v : {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z})
    if (!(std::fabs(v) <= object_cache::kHuge)) return false;
  return true;
}

// A foliage record's wind words over the instance's parameters, field by field.
void CopyWind(FoliageInstance& f, const FoliageRecord& r) {
  static_assert(sizeof(FoliageInstance::SimParams) == sizeof(float) * FoliageRecord::kWindWords,
                "the wind words are the parameters' floats");
  __builtin_memcpy(&f.sim, r.wind, sizeof(f.sim));
}
// Meshes have no wind words. This empty overload lets BuildChunks make the same call for both
// kinds of instance.
void CopyWind(MeshInstance&, const MeshRecord&) {}

StaticMeshSnapshot* Hand(SceneFrame& frame, InstanceGatherRecord& record, MeshInstance& instance) {
  return frame.CreateStaticMeshSnapshot(record, instance, nullptr);
}
StaticMeshSnapshot* Hand(SceneFrame& frame, InstanceGatherRecord& record,
                         FoliageInstance& instance) {
  return frame.CreateStaticMeshSnapshot(record, instance, &instance);
}

// The hand-over; false when it changed the instance's flags (its level's render
// bits choose the far corner the cull measures), so its chunk culls again.
template <class T>
bool HandKept(SceneFrame& frame, InstanceGatherRecord& record, T& instance) {
  const uint32_t before = instance.flags;
  Hand(frame, record, instance);
  return instance.flags == before;
}

// Counts are compared first, and zero elements count as equal without calling memcmp, so the
// pointers may be null when both lists are empty.
template <class A, class B>
bool SameBytes(const A* a, uint32_t an, const B* b, uint32_t bn) {
  return an == bn && (an == 0 || __builtin_memcmp(a, b, sizeof(A) * an) == 0);
}

template <class A, class B>
void CopyInto(Array<A>& into, const B* from, uint32_t n) {
  into.Clear();
  for (uint32_t i = 0; i < n; ++i) into.Add(from[i]);
}

}  // namespace

// Passing null restores the processor counter, so the clock pointer can be called without a check.
void object_cache::SetClock(Clock clock) { g_clock = clock ? clock : &CounterSeconds; }
double object_cache::Now() { return g_clock(); }

// ---- Chunks ----

template <class T>
SceneGraph::MeshInstanceList<T>::MeshInstanceList(uint32_t type, T* list,
                                                  InstanceGatherRecord* recordList, uint32_t n,
                                                  const Box3& box)
    : bounds(box),
      shadowBounds(Expanded(box, object_cache::kChunkMargin)),
      visualType(type),
      count(n),
      instances(list),
      records(recordList) {
  // Order holds instance indices as single bytes, so a chunk can have at most 256 instances. The
  // spare bytes are needed because Finish writes one entry past count.
  order = static_cast<uint8_t*>(AllocOrDie(n + 16, 16, kMem_SceneGraph));
  __builtin_memset(order, 0, n + 16);
}

// The chunk owns the two blocks passed to its constructor as well as its order array. The
// instances were built in place, so their destructors are called by hand before the memory goes
// back.
template <class T>
SceneGraph::MeshInstanceList<T>::~MeshInstanceList() {
  for (uint32_t i = 0; i < count; ++i) instances[i].~T();
  MemoryManager::Instance().Free(instances);
  MemoryManager::Instance().Free(records);
  MemoryManager::Instance().Free(order);
}

namespace {

// What the chunk's cull will read this frame, besides its instances and records.
template <class T>
void TakeInputs(SceneGraph::MeshInstanceList<T>& c, const SceneView& v, uint32_t volumes) {
  // The struct is zeroed before it is filled because PrepareChunk compares it with memcmp: stale
  // padding bytes would make equal inputs look different. Anything new that the cull reads from
  // the frame, the view or the definitions must be added here, or a chunk could keep an outdated
  // result.
  ChunkCullInputs& in = c.inputs;
  __builtin_memset(&in, 0, sizeof in);
  for (int k = 0; k < 6; ++k) in.planes[k] = v.worldFrustum.planes[k];
  in.eye = v.eye;
  in.forward = v.forward;
  in.sizeFactor = v.sizeFactor;
  in.shadowDirection = c.shadowDirection;
  in.shadowLengthFactor = c.shadowLengthFactor;
  in.cullingScale = c.cullingScale;
  in.shaderLODScale = c.shaderLODScale;
  const VisualTypeDefinition& row = c.definitions->Row(c.visualType);
  in.diagonalCullingRange = row.diagonalCullingRange;
  in.distanceCullingRange = row.distanceCullingRange;
  in.diagonalShaderLODRange = row.diagonalShaderLODRange;
  in.distanceShaderLODRange = row.distanceShaderLODRange;
  for (int l = 0; l < 4; ++l) {
    in.diagonalLODThresholds[l] = row.diagonalLODThresholds[l];
    in.distanceLODThresholds[l] = row.distanceLODThresholds[l];
  }
  // These are the bounds before Run recomputes them. If a cull moves them, next frame's inputs
  // differ from the stored ones and the chunk culls once more; the frame after that can reuse the
  // result.
  in.shadowBounds = c.shadowBounds;
  in.volumes = volumes;
  in.occluderCount = c.occluderCount;
  in.shadowOccluderCount = c.shadowOccluderCount;
  in.includerCount = c.includerCount;
  in.lodFloor = c.lodFloor;
  in.lodLimit = c.lodLimit;
  in.lodSelection = c.lodSelection;
  in.cullingFade = c.cullingFade;
  in.shaderLODFactor = c.shaderLODFactor;
  in.shadows = c.shadows;
}

// The chunk's frame-wide parameters; false when the whole chunk is culled (it
// hands nothing to the flush then), true when its instances are to be culled.
// `volumes`: the cache's stamp of the frame's volumes, 0 when unknown (the chunk
// then culls whatever it kept).
template <class T>
bool PrepareChunk(SceneGraph::MeshInstanceList<T>& c, SceneFrame& f, const SceneView& v,
                  uint32_t volumes) {
  // With emitted equal to count, Flush's loop from emitted to count has nothing to do. A null
  // frame is the mark by which both gather paths pass over the chunk.
  c.emitted = c.count;  // a chunk skipped here hands nothing to the flush
  c.frame = nullptr;
  c.reuse = false;
  const bool settled = c.settled;
  // Skipped, it loses last frame's emitted count.
  c.settled = false;
  if (f.includerBoxes && f.includerCount &&
      !AABBOverlapMask(c.bounds, f.includerBoxes, f.includerCount))
    return false;
  // The occluder array is a flat list of planes, with a fixed number of planes per volume, so the
  // volume count is a division.
  const uint32_t occluderN = f.occluderVolumes.Count() / kOccluderVolumePlanes;
  const bool hiddenA = occluderN && AnyBoxPasses(f.occluderVolumes.Data(), c.bounds, occluderN);
  const bool hiddenB =
      occluderN && AnyBoxPasses(f.occluderVolumes.Data(), c.shadowBounds, occluderN);
  // The chunk survives if either its own box or its shadow box is in the view and not hidden by an
  // occluder volume. An object outside the view can still throw a visible shadow into it, so
  // failing the first test alone is not enough.
  const Plane* planes = v.worldFrustum.planes;
  if (!((!hiddenA && Frustum::TestBox(c.bounds, planes)) ||
        (!hiddenB && Frustum::TestBox(c.shadowBounds, planes))))
    return false;
  c.settled = settled;
  c.shadowDirection = f.environment.shadowDirection;
  c.shadowLengthFactor = f.shadowLengthFactor;
  c.frame = &f;
  c.view = &v;
  const ViewOptions& o = f.viewOptions;
  // A type beyond the table falls back to entry 0, which keeps the per-type option arrays from
  // being read out of bounds.
  const uint32_t type = c.visualType < kVisualTypeRows ? c.visualType : 0;
  // The built-in rows stand for no culling: until the table loads, nothing fades.
  const VisualTypeDefinitions* loaded = VisualTypeDefinitions::Loaded();
  c.cullingFade = o.detailCulling && loaded;
  c.cullingScale = o.configDetailCullingScale * o.detailCullingScale * f.perf.m_detailCullingScale *
                   o.visualTypeCullingScale[type];
  c.shaderLODScale = o.configShaderLODScale * o.shaderLODScale * f.perf.m_shaderLODScale;
  c.shaderLODFactor = !f.features.Get(18);
  c.shadows = f.features.Get(73) != 0;
  c.occluderCount = occluderN;
  c.occluders = f.occluderVolumes.Data();
  c.shadowOccluderCount = f.shadowOccluderVolumes.Count() / kOccluderVolumePlanes;
  c.shadowOccluders = f.shadowOccluderVolumes.Data();
  c.includerCount = f.includerBoxes ? f.includerCount : 0;
  c.includers = f.includerBoxes;
  c.definitions = loaded ? loaded : &VisualTypeDefinitions::Get();
  c.emitted = 0;
  // Floor and limit drive the level search in CullInstances. Equal values fix the level, so a
  // forced level of 2 gives floor 2 and limit 2 and neither loop there advances. With both left at
  // 0, level 0 is chosen.
  c.lodFloor = c.lodLimit = 0;
  if (f.features.Get(33)) {
    const int32_t forced = f.features.ForcedLOD();
    if (forced >= 0) {
      c.lodFloor = c.lodLimit =
          uint8_t(forced < object_cache::kLODLimit ? forced : object_cache::kLODLimit);
    } else if (o.visualTypeLOD[type]) {
      c.lodLimit = object_cache::kLODLimit;
    }
  }
  c.lodSelection = o.useVisualTypeLOD != 0;
  TakeInputs(c, v, volumes);
  // Reuse needs three things: a known volume stamp, a settled last cull (all fades at 1 and no
  // instance flags changed by a hand-over) and identical inputs. The stamp stands in for the
  // contents of the volume lists, which are not part of the inputs themselves.
  c.reuse = volumes && c.settled && __builtin_memcmp(&c.inputs, &c.culled, sizeof c.inputs) == 0;
  return true;
}

}  // namespace

// Fits the shadow box around each caster's bounding sphere and a copy of it moved along the shadow
// direction, and stores each caster's reach for the capsule tests that follow. The reach grows
// with the centre's height above the instance origin: radius 2, rise 1, length factor 3 and shadow
// scale 1 give 1 * (3 * (2 + 1)) = 9. A centre below the origin counts as a rise of 0.
template <class T>
void SceneGraph::MeshInstanceList<T>::ComputeShadowBounds() {
  Box3 box = kEmptyBox;
  for (uint32_t i = 0; i < count; ++i) {
    T& inst = instances[i];
    if (!(inst.flags & kMIF_ShadowCaster)) continue;
    const vec3 position = inst.transform.Row3(3);
    const float rise = MaxOf(inst.worldCentre.y - position.y, 0.0f);
    inst.shadowReach = inst.shadowScale * (shadowLengthFactor * (inst.worldRadius + rise));
    GrowSphere(box, inst.worldCentre, inst.worldRadius);
    GrowSphere(box, inst.worldCentre + shadowDirection * inst.shadowReach, inst.worldRadius);
  }
  shadowBounds = box;
}

// Culls the prepared chunk, touching the chunk's own state and not the frame's lists, which is
// what allows it to run on a worker. Finish must follow it.
template <class T>
void SceneGraph::MeshInstanceList<T>::Run() {
  // PrepareChunk has set emitted to 0, so the count of the last cull is put back. The order array
  // still holds that cull's result.
  if (reuse) {
    emitted = culledEmitted;
    return;
  }
  bool inRange = false;
  // The reaches must be computed before CullInstances, which builds its shadow capsules from them.
  // When this step is skipped, the false argument keeps the cull from using old reaches.
  if (shadows && Frustum::TestBox(shadowBounds, view->worldFrustum.planes)) {
    ComputeShadowBounds();
    inRange = true;
  }
  // Full fades stay full, and the records' other fields are set from the inputs
  // alone (or kept): culled again with the same inputs, the chunk gives the same.
  settled = CullInstances(inRange);
  culled = inputs;
  culledEmitted = emitted;
}

// Splits the instances into emitted and not emitted, writes order accordingly, and fills the
// records for the hand-over. Returns true when every fade has reached 1, which is one of the
// conditions for reusing the result next frame.
template <class T>
bool SceneGraph::MeshInstanceList<T>::CullInstances(bool shadowsInRange) {
  using namespace object_cache;
  const VisualTypeDefinition& row = definitions->Row(visualType);
  // The view's planes arranged once for the chunk's boxes and capsules.
  const FrustumBoxTest boxInView(view->worldFrustum.planes);
  const FrustumCapsuleTest capsuleInView(view->worldFrustum.planes);
  const bool chunkVisible = boxInView(bounds);
  // A larger culling scale keeps things in view longer: projected-size limits are divided by it
  // and distance limits multiplied. A distance range of 100 to 200 at scale 2 becomes 200 to 400,
  // so an instance at 300 is half faded. A distance range of no width becomes a sharp step instead
  // of a division by zero.
  const float C = cullingScale, S = shaderLODScale;
  const float u = row.diagonalCullingRange.x / C;
  const float rangeA = row.diagonalCullingRange.y / C - u;
  const float ia = std::fabs(rangeA) < kRangeEpsilon ? kHuge : 1.0f / rangeA;
  const float w = row.distanceCullingRange.x * C;
  const float rangeD = row.distanceCullingRange.y * C - w;
  const float id = std::fabs(rangeD) < kRangeEpsilon ? kHuge : 1.0f / rangeD;
  const float P = row.diagonalShaderLODRange.x / S, Q = row.diagonalShaderLODRange.y / S;
  const float R = row.distanceShaderLODRange.x * S, Tt = row.distanceShaderLODRange.y * S;
  // A range of no width gives a huge value with the numerator's sign, which Clamp01 then turns
  // into 1 or 0.
  auto ratio = [](float numerator, float denominator) {
    if (std::fabs(denominator) < kRangeEpsilon) return numerator >= 0.0f ? kHuge : -kHuge;
    return numerator / denominator;
  };
  const vec3 eye = view->eye;
  uint8_t notEmitted[kMeshChunk > kFoliageChunk ? kMeshChunk : kFoliageChunk];
  uint32_t notCount = 0;
  bool full = true;
  for (uint32_t i = 0; i < count; ++i) {
    T& inst = instances[i];
    InstanceGatherRecord& rec = records[i];
    // The fade-in advances on every cull, even for an instance that turns out hidden. Until all of
    // the chunk's fades reach 1 the chunk is not settled and cannot be reused.
    inst.fade = MinOf(inst.fade + kFadeStep, 1.0f);
    full = full && inst.fade == 1.0f;
    rec.flags &= uint8_t(~3u);
    // Each instance goes on the not-emitted list first and is taken off again at the end of the
    // loop body if it is emitted. Every continue in between therefore leaves it listed for the
    // flush.
    notEmitted[notCount++] = uint8_t(i);
    // An instance touching none of the includer boxes is not emitted. Its record gets level -1 and
    // a huge near distance in place of measured values.
    if (includerCount && !AABBOverlapMask(inst.worldBox, includers, includerCount)) {
      rec.flags &= uint8_t(~4u);
      rec.nearDistance = kHuge;
      rec.lod = -1;
      rec.shaderLODFactor = 0.0f;
      continue;
    }
    bool visible = chunkVisible && boxInView(inst.worldBox);
    const vec3 toCentre = inst.worldCentre - eye;
    const float d2 = toCentre.x * toCentre.x + toCentre.y * toCentre.y + toCentre.z * toCentre.z;
    // Shadows are considered only within the shadow range plus the instance's radius. The
    // comparison uses squares, so the square root is not needed for it.
    const float reachR = inst.worldRadius + kShadowRange;
    bool shadow = shadowsInRange && (inst.flags & kMIF_ShadowCaster) &&
                  (inst.flags & kMIF_BoundsValid) && reachR * reachR > d2;
    const float d = std::sqrt(d2);
    const float m = ProjectedSizeRatio(inst.worldRadius, d, view->sizeFactor);
    view_distances::Instance(*view, inst, &rec.nearDistance, &rec.farCornerDistance);
    float factor = 1.0f;
    if (shaderLODFactor) {
      // Both ratios run from 1 at the range's first value to 0 at its second, and the smaller one
      // wins. With a distance range of 50 to 100 at scale 1, a near distance of 75 gives (75 -
      // 100) / (50 - 100) = 0.5.
      const float a = ratio(m - Q, P - Q), b = ratio(rec.nearDistance - Tt, R - Tt);
      factor = Clamp01(MinOf(a, b));
    }
    rec.shaderLODFactor = factor;
    rec.flags = uint8_t((rec.flags & ~4u) | (visible && factor > 0.0f ? 4u : 0u));
    if (lodSelection) {
      // The size thresholds pick a level and the distance thresholds can only raise it. With a
      // limit of 3, size thresholds 0.5, 0.2, 0.1 and a size of 0.15 stop at level 2; if the
      // distance threshold there is 80 and the instance is at 100, it moves on to 3. The limit
      // must not exceed 4, the length of the threshold arrays.
      uint32_t l = lodFloor;
      while (l < lodLimit && row.diagonalLODThresholds[l] > m) ++l;
      if (l < lodLimit)
        while (l < lodLimit && d > row.distanceLODThresholds[l]) ++l;
      rec.lod = int8_t(l);
    }
    // The space the shadow sweeps is the bounding sphere drawn out along the shadow direction.
    const Capsule volume{inst.worldCentre, inst.worldCentre + shadowDirection * inst.shadowReach,
                         inst.worldRadius};
    // A visible instance skips this test, because its capsule starts at the instance itself. Only
    // a caster outside the view has to prove that its shadow reaches into it.
    if (shadow && !visible) shadow = capsuleInView(volume);
    if (!visible && !shadow) continue;
    float f = 1.0f;
    if (cullingFade) {
      // Both terms are 0 where their range starts and 1 where it ends, so the weaker of the two
      // remainders sets the strength. A strength of exactly 0 drops the instance, and its shadow
      // with it, before the costlier occluder tests.
      const float a = Clamp01(ia * (m - u)), b = Clamp01((d - w) * id);
      f = MinOf(1.0f - b, 1.0f - a);
      if (f == 0.0f) continue;
    }
    if (visible && occluderCount) {
      // The search stops at the first volume that hides the whole box. The shadow may outlive its
      // hidden caster, but only if that same volume does not also hide the capsule and no shadow
      // occluder does.
      const Plane* hiddenBy = nullptr;
      for (uint32_t k = 0; k < occluderCount && !hiddenBy; ++k)
        if (AnyBoxPasses(occluders + k * kOccluderVolumePlanes, inst.worldBox, 1))
          hiddenBy = occluders + k * kOccluderVolumePlanes;
      if (hiddenBy) {
        visible = false;
        if (shadow)
          shadow = !AnyCapsulePasses(hiddenBy, volume, 1) &&
                   !AnyCapsulePasses(shadowOccluders, volume, shadowOccluderCount);
      } else if (shadow) {
        shadow = !AnyCapsulePasses(shadowOccluders, volume, shadowOccluderCount);
      }
    } else if (shadow) {
      shadow = !AnyCapsulePasses(shadowOccluders, volume, shadowOccluderCount);
    }
    if (!visible && !shadow) continue;
    rec.projectedSize = m;
    // The flags are rebuilt from nothing for an emitted instance: 1 is visible, 2 casts a shadow,
    // 4 is a shader LOD factor above 0 while visible, 8 is near the eye. Bit 4 was set before the
    // occluder tests, so it is checked against visible again here.
    rec.flags =
        uint8_t((rec.nearDistance < kNearDistance ? 8u : 0u) |
                ((rec.flags & 4u) && visible ? 4u : 0u) | (visible ? 1u : 0u) | (shadow ? 2u : 0u));
    rec.alpha = inst.fade * f;
    order[emitted++] = uint8_t(i);
    --notCount;  // it was the last one put on the list
  }
  // Order becomes a permutation of all the indices, emitted ones first. If instances 1 and 3 of
  // four are emitted, it reads 1, 3, 0, 2 with emitted at 2, and Flush later takes 0 and 2.
  for (uint32_t k = 0; k < notCount; ++k) order[emitted + k] = notEmitted[k];
  return full;
}

// Hands the emitted instances to the frame and then drops the pointers borrowed from the frame,
// the view and the definitions, so none outlives its owner. The emitted count and order stay,
// since Flush and a later reuse need them.
template <class T>
void SceneGraph::MeshInstanceList<T>::Finish() {
  if (count) order[count] = order[count - 1];
  bool kept = true;
  for (uint32_t k = 0; k < emitted; ++k) {
    const uint32_t i = order[k];
    kept &= HandKept(*frame, records[i], instances[i]);
  }
  settled = settled && kept;
  frame = nullptr;
  view = nullptr;
  definitions = nullptr;
  occluders = shadowOccluders = nullptr;
  includers = nullptr;
  occluderCount = shadowOccluderCount = includerCount = 0;
}

// Hands over the instances that the cull left out. It relies on this frame's emitted count and
// order, so it must come after the gather.
template <class T>
void SceneGraph::MeshInstanceList<T>::Flush(SceneFrame& f) {
  bool kept = true;
  for (uint32_t k = emitted; k < count; ++k) {
    const uint32_t i = order[k];
    kept &= HandKept(f, records[i], instances[i]);
  }
  settled = settled && kept;
}

// The member functions are defined here and not in the header, so these two instantiations are
// what other source files link against. A new instance type needs its own line.
template class SceneGraph::MeshInstanceList<MeshInstance>;
template class SceneGraph::MeshInstanceList<FoliageInstance>;

// ---- Caches ----

SceneGraph::ObjectCache::ObjectCache(int32_t cacheKey, int32_t cacheLayer, vec3 at,
                                     const RsRef<ObjectData>& ref)
    : key(cacheKey), layer(cacheLayer), dataRef(ref), origin(at) {
  g_liveCaches.fetch_add(1, std::memory_order_relaxed);
  if (!ref.IsNull() && Rs_InstanceMgr::Get()) {
    // The acquisition is noted in m_acquired so that ReleaseData gives back exactly what was
    // taken, and only once.
    data = static_cast<const ObjectData*>(Rs_InstanceMgr::Get()->Acquire(
        RsHandleIndex(ref.GetHandle()), RsRef<ObjectData>::Descriptor()));
    m_acquired = true;
  }
}

// Data given this way is not acquired and will not be released. The caller must keep it alive
// until the build has finished reading it.
SceneGraph::ObjectCache::ObjectCache(int32_t cacheKey, int32_t cacheLayer, vec3 at,
                                     const ObjectData* given)
    : key(cacheKey), layer(cacheLayer), data(given), origin(at) {
  g_liveCaches.fetch_add(1, std::memory_order_relaxed);
}

int32_t SceneGraph::ObjectCache::LiveCount() { return g_liveCaches.load(); }

SceneGraph::ObjectCache::~ObjectCache() {
  for (auto* c : meshChunks) {
    c->~MeshInstanceList();
    MemoryManager::Instance().Free(c);
  }
  for (auto* c : foliageChunks) {
    c->~MeshInstanceList();
    MemoryManager::Instance().Free(c);
  }
  ReleaseData();
  SetClump(nullptr);
  g_liveCaches.fetch_sub(1, std::memory_order_relaxed);
}

void SceneGraph::ObjectCache::ReleaseData() {
  if (m_acquired && Rs_InstanceMgr::Get())
    Rs_InstanceMgr::Get()->Release(RsHandleIndex(dataRef.GetHandle()),
                                   RsRef<ObjectData>::Descriptor());
  m_acquired = false;
  data = nullptr;
}

// The last release runs the destructor and returns the memory to the memory manager, so a cache
// must have been allocated there and constructed in place. The acquire-release order lets the last
// holder see the others' writes before it destroys the cache.
void SceneGraph::ObjectCache::Release() {
  if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  this->~ObjectCache();
  MemoryManager::Instance().Free(this);
}

// Takes ownership of the reference object: the previous one is dropped and deleted here. Passing
// the current object again must return early, or it would be deleted while still stored.
void SceneGraph::ObjectCache::SetClump(Rs_ClumpRef* newClump) {
  if (newClump == clump) return;
  if (newClump) newClump->AddRef(+1);
  if (clump) {
    clump->AddRef(-1);
    clump->Destroy();
    delete clump;
  }
  clump = newClump;
}

uint32_t SceneGraph::ObjectCache::MeshCount() const {
  uint32_t n = 0;
  for (auto* c : meshChunks) n += c->count;
  return n;
}

uint32_t SceneGraph::ObjectCache::FoliageCount() const {
  uint32_t n = 0;
  for (auto* c : foliageChunks) n += c->count;
  return n;
}

// Fills one instance and its record from a placement. False means the placement is dropped, and
// the caller then destroys the instance. Non-finite or out-of-range values are counted for the
// warning in Build; a scale that is too small or a missing mesh is dropped without a count.
template <class T, class R>
bool SceneGraph::ObjectCache::InitInstance(InstanceGatherRecord& record, T& instance, uint32_t v,
                                           const R& p) {
  if (!FinitePlacement(p)) {
    ++nonFinite[v];
    return false;
  }
  const float s = p.scale;
  if (s <= object_cache::kSmallestScale) return false;
  record.tint = uint32_t(p.objectId);
  instance.scale = s;
  instance.inverseScale = 1.0f / s;
  instance.flags = (instance.flags & ~(kMIF_UnitScale | kMIF_BoundsValid | kMIF_ShadowCaster)) |
                   (s == 1.0f ? kMIF_UnitScale : 0u) | ((p.value & 1u) ? kMIF_ShadowCaster : 0u);
  instance.SetMeshSet(p.mesh.GetHandle());
  instance.visualType = uint8_t(v);
  // The mesh set must already be loaded with a usable first level. A placement that fails here is
  // not tried again, since the build moves past it and runs only once per cache.
  const MeshSet* set = instance.loadedSet;
  if (!set || set->m_levelCount < 1 || !RsHandleIsValid(set->m_levels[0].mesh.GetHandle()))
    return false;
  mat4 m;
  mat4::FromQuat(p.rotation, m);
  // The scale goes into the three rotation rows only. The last row is the position, which
  // placements give relative to the cache's origin.
  for (int r = 0; r < 3; ++r) m.SetRow3(r, m.Row3(r) * s);
  m.SetRow3(3, origin + p.position);
  instance.transform = m;
  instance.previousTransform = m;
  instance.UpdateBounds();
  // Distances and keys are taken from the bounds: they must stay well inside float range.
  if (!InRange(instance.worldBox) || !std::isfinite(instance.worldRadius)) {
    ++nonFinite[v];
    return false;
  }
  return true;
}

// Cuts the placements into chunks, starting at resume and leaving it at the first placement not
// yet handled. Returns false when the slice's time is used up, true when the list is done.
template <class T, class R>
bool SceneGraph::ObjectCache::BuildChunks(uint32_t v, const Array<R>& placements, int32_t& resume,
                                          uint32_t chunkSize, Array<MeshInstanceList<T>*>& out,
                                          double start, bool& progressed) {
  const uint32_t total = placements.Count();
  while (uint32_t(resume) < total) {
    // One chunk a slice whatever the clock says, so a slow machine still finishes.
    const bool over = object_cache::Now() - start > object_cache::kSliceSeconds;
    // Progressed is shared by all groups and both kinds within one slice, so the guaranteed chunk
    // is one per slice and not one per list.
    if (over && progressed) return false;
    const uint32_t left = total - uint32_t(resume);
    const uint32_t n = left < chunkSize ? left : chunkSize;
    T* list = static_cast<T*>(AllocOrDie(sizeof(T) * n, 16, kMem_SceneGraph));
    auto* recs = static_cast<InstanceGatherRecord*>(
        AllocOrDie(sizeof(InstanceGatherRecord) * n, 16, kMem_SceneGraph));
    uint32_t kept = 0;
    Box3 box = kEmptyBox;
    for (uint32_t k = 0; k < n; ++k) {
      const R& p = placements[uint32_t(resume) + k];
      // A rejected placement leaves its slot to the next one, which keeps the kept instances
      // packed. If the second of three is rejected, slots 0 and 1 hold the first and third
      // placements.
      new (&recs[kept]) InstanceGatherRecord();
      recs[kept].lod = 0;
      T* inst = new (&list[kept]) T();
      if (InitInstance(recs[kept], *inst, v, p)) {
        CopyWind(*inst, p);
        Grow(box, inst->worldBox);
        ++kept;
      } else {
        inst->~T();
      }
    }
    // Resume moves by the number read, not the number kept, so rejected placements are not read
    // again by the next slice.
    resume += int32_t(n);
    progressed = true;
    if (kept == 0) {
      MemoryManager::Instance().Free(list);
      MemoryManager::Instance().Free(recs);
      continue;
    }
    void* block = AllocOrDie(sizeof(MeshInstanceList<T>), 16, kMem_SceneGraph);
    auto* chunk = new (block) MeshInstanceList<T>(v, list, recs, kept, box);
    out.Add(chunk);
    Grow(bounds, box);
  }
  return true;
}

// Does one slice of the build and returns true when there is nothing more to do. That includes a
// cache without data, which also returns true but never becomes built, so the frame functions keep
// passing over it.
bool SceneGraph::ObjectCache::Build() {
  if (!data || built) return true;
  if (!building) bounds = kEmptyBox;
  ++slices;
  const double start = object_cache::Now();
  bool progressed = false;
  for (int32_t v = resumeType; v < int32_t(ObjectData::kGroupCount); ++v) {
    if (!BuildChunks<MeshInstance>(uint32_t(v), data->m_meshes[v], resumeStatic,
                                   object_cache::kMeshChunk, meshChunks, start, progressed) ||
        !BuildChunks<FoliageInstance>(uint32_t(v), data->m_foliage[v], resumeFoliage,
                                      object_cache::kFoliageChunk, foliageChunks, start,
                                      progressed)) {
      // If the slice stopped in the foliage, resumeStatic already equals the group's mesh count,
      // so the next slice goes straight through the meshes and on to the foliage.
      resumeType = v;
      building = true;
      return false;
    }
    resumeStatic = resumeFoliage = 0;
  }
  resumeType = resumeStatic = resumeFoliage = 0;
  building = false;
  const RsHandle handle = dataRef.GetHandle();
  const char* dataName = rs_ref::GetShortName(handle);
  char named[24];
  if (!dataName) {
    snprintf(named, sizeof named, "%08x", handle);
    dataName = named;
  }
  for (uint32_t v = 0; v < ObjectData::kGroupCount; ++v)
    if (nonFinite[v])
      LOG_WARN(kLogCh_Render,
               "Object data %s group %u: %u mesh or foliage placements with a non-finite "
               "or out-of-range position, rotation or scale dropped",
               dataName, v, nonFinite[v]);
  // The instances have copied what they need from the placements, so the data can go. Built is set
  // only after all chunks exist, because gathering and flushing use it to decide whether to look
  // at them.
  ReleaseData();
  built = true;
  LOG_INFO(kLogCh_Render, "Object cache %d built: %u meshes, %u foliage in %u chunks, %u slices",
           key, MeshCount(), FoliageCount(), meshChunks.Count() + foliageChunks.Count(), slices);
  return true;
}

void SceneGraph::ObjectCache::FlushChunks(SceneFrame& frame) {
  if (!built) return;
  for (auto* c : meshChunks) c->Flush(frame);
  for (auto* c : foliageChunks) c->Flush(frame);
}

// Makes every chunk cull again at its next gather. Needed after a change that the stored inputs do
// not show, such as one to the instances themselves.
void SceneGraph::ObjectCache::ForgetCulls() {
  for (auto* c : meshChunks) c->settled = false;
  for (auto* c : foliageChunks) c->settled = false;
}

// Gives the frame's occluders, shadow occluders and includers one number that changes when any of
// their contents do. The lists are compared once per cache here, so each chunk needs to compare
// only the number.
uint32_t SceneGraph::ObjectCache::StampVolumes(const SceneFrame& frame) {
  const Plane* occluders = frame.occluderVolumes.Data();
  const uint32_t occluderN = frame.occluderVolumes.Count();
  const Plane* shadowOccluders = frame.shadowOccluderVolumes.Data();
  const uint32_t shadowOccluderN = frame.shadowOccluderVolumes.Count();
  const uint32_t includerN = frame.includerBoxes ? frame.includerCount : 0;
  if (volumeStamp && SameBytes(occluders, occluderN, seenOccluders.Data(), seenOccluders.Count()) &&
      SameBytes(shadowOccluders, shadowOccluderN, seenShadowOccluders.Data(),
                seenShadowOccluders.Count()) &&
      SameBytes(frame.includerBoxes, includerN, seenIncluders.Data(), seenIncluders.Count()))
    return volumeStamp;
  CopyInto(seenOccluders, occluders, occluderN);
  CopyInto(seenShadowOccluders, shadowOccluders, shadowOccluderN);
  CopyInto(seenIncluders, frame.includerBoxes, includerN);
  // Zero means unknown to PrepareChunk and would prevent reuse, so a counter that wraps around
  // goes on at 1.
  if (++volumeStamp == 0) volumeStamp = 1;
  return volumeStamp;
}

// ---- The frame's side ----

void AddFrameObjectCache(SceneFrame& frame, SceneGraph::ObjectCache* cache) {
  if (!cache) return;
  // The frame keeps its own reference, so the cache survives even if its other holders let go
  // before ReleaseFrameObjectCaches.
  cache->AddRef();
  frame.objectCaches.Add(cache);
}

namespace {

// One chunk's cull on a worker; its hand-over follows on the waiting thread.
template <class T>
struct ChunkTask {
  SceneGraph::MeshInstanceList<T>* chunk = nullptr;
  TaskInstance<ChunkTask> task;

  static void Run(ChunkTask* t, TaskInstance<ChunkTask>*) { t->chunk->Run(); }
  static void Finish(ChunkTask* t, TaskDispatcher*, TaskInstance<ChunkTask>*) {
    t->chunk->Finish();
  }
};

// The prepared chunks (those that passed their whole-chunk test) cull on the
// dispatcher's workers; the hand-overs run in chunk order as the dispatcher
// finishes its list, so the snapshots come out as they would one chunk after the
// other. False (nothing done) when the arena has no room for the tasks.
bool GatherOnWorkers(SceneFrame& frame, TaskDispatcher& dispatcher, uint32_t meshes,
                     uint32_t foliage) {
  auto* meshTasks = meshes ? static_cast<ChunkTask<MeshInstance>*>(
                                 frame.Allocate(sizeof(ChunkTask<MeshInstance>) * meshes))
                           : nullptr;
  auto* foliageTasks = foliage ? static_cast<ChunkTask<FoliageInstance>*>(
                                     frame.Allocate(sizeof(ChunkTask<FoliageInstance>) * foliage))
                               : nullptr;
  // This is decided before any chunk is touched, so the caller can still gather everything in
  // order when it returns false.
  if ((meshes && !meshTasks) || (foliage && !foliageTasks)) return false;
  uint32_t m = 0, g = 0;
  for (void* p : frame.objectCaches) {
    auto* cache = static_cast<SceneGraph::ObjectCache*>(p);
    if (!cache->built) continue;
    for (auto* c : cache->meshChunks) {
      // PrepareChunk leaves a frame set on exactly the chunks that the caller counted, so the
      // tasks fit their arrays. Chunks reusing their last cull get a task too, since their
      // hand-over must keep its place in the order.
      if (!c->frame) continue;
      auto* t = new (&meshTasks[m++]) ChunkTask<MeshInstance>;
      t->chunk = c;
      t->task.Set(t, &ChunkTask<MeshInstance>::Run, &ChunkTask<MeshInstance>::Finish);
      dispatcher.Add(&t->task);
    }
    for (auto* c : cache->foliageChunks) {
      if (!c->frame) continue;
      auto* t = new (&foliageTasks[g++]) ChunkTask<FoliageInstance>;
      t->chunk = c;
      t->task.Set(t, &ChunkTask<FoliageInstance>::Run, &ChunkTask<FoliageInstance>::Finish);
      dispatcher.Add(&t->task);
    }
  }
  // The dispatcher holds pointers to these tasks, so they may be destroyed only after the wait.
  // Their memory belongs to the frame and is not freed here.
  if (m + g) dispatcher.Wait(true);
  for (uint32_t k = 0; k < m; ++k) meshTasks[k].~ChunkTask();
  for (uint32_t k = 0; k < g; ++k) foliageTasks[k].~ChunkTask();
  return true;
}

// Each chunk of the frame's caches that is prepared (passed its whole-chunk test)
// culls and hands its instances over, one after the other.
template <class T>
void GatherInOrder(Array<SceneGraph::MeshInstanceList<T>*>& chunks) {
  for (auto* c : chunks) {
    if (!c->frame) continue;
    c->Run();
    c->Finish();
  }
}

}  // namespace

void GatherObjectCaches(SceneFrame& frame) {
  // Every chunk's whole-chunk test first: the chunks that keep last frame's
  // results need no worker.
  uint32_t meshes = 0, foliage = 0, culls = 0;
  for (void* p : frame.objectCaches) {
    auto* cache = static_cast<SceneGraph::ObjectCache*>(p);
    if (!cache->built) continue;
    // The stamp is taken once per cache and before its chunks are prepared, since it is one of the
    // inputs they compare.
    const uint32_t volumes = cache->StampVolumes(frame);
    for (auto* c : cache->meshChunks) {
      if (!PrepareChunk(*c, frame, frame.cullView, volumes)) continue;
      ++meshes;
      culls += c->reuse ? 0 : 1;
    }
    for (auto* c : cache->foliageChunks) {
      if (!PrepareChunk(*c, frame, frame.cullView, volumes)) continue;
      ++foliage;
      culls += c->reuse ? 0 : 1;
    }
  }
  // Worth the hand-off only with workers and more than one chunk to cull, and
  // only on a dispatcher with nothing else listed: its wait finishes every listed task.
  TaskDispatcher* d = frame.renderDispatcher;
  if (culls > 1 && d && d->TaskCount() == 0 && d->Pool() && d->Pool()->WorkerCount() > 0 &&
      GatherOnWorkers(frame, *d, meshes, foliage))
    return;
  // Also reached when the workers' path declined for lack of room. The order is the same as there:
  // cache by cache, meshes before foliage.
  for (void* p : frame.objectCaches) {
    auto* cache = static_cast<SceneGraph::ObjectCache*>(p);
    if (!cache->built) continue;
    GatherInOrder(cache->meshChunks);
    GatherInOrder(cache->foliageChunks);
  }
}

void FlushObjectCaches(SceneFrame& frame) {
  for (void* p : frame.objectCaches) static_cast<SceneGraph::ObjectCache*>(p)->FlushChunks(frame);
}

void ReleaseFrameObjectCaches(SceneFrame& frame) {
  // A release may destroy the cache, so the list is cleared straight after and its pointers must
  // not be used in between.
  for (void* p : frame.objectCaches) static_cast<SceneGraph::ObjectCache*>(p)->Release();
  frame.objectCaches.Clear();
}
