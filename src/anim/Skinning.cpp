#include "anim/Skinning.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "anim/PoseKernels.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "anim/SkeletonPose.h"
#include "core/FrameArena.h"
#include "core/Log.h"
#include "platform/Thread.h"

namespace {

// The Hamilton product a ⊗ b (b applied first).
quat Mul(const quat& a, const quat& b) {
  quat out;
  quat::Multiply(out, b, a);
  return out;
}

quat Conjugate(const quat& q) { return quat{-q.x, -q.y, -q.z, q.w}; }

vec3 Xyz(vec4 v) { return vec3{v.x, v.y, v.z}; }

vec3 Normalised(vec3 v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 0.0f)) return vec3{0, 0, 0};
  const float inv = 1.0f / std::sqrt(l2);
  return vec3{v.x * inv, v.y * inv, v.z * inv};
}

// The shortest arc from a to b; half a turn about a perpendicular when opposed.
quat Arc(vec3 a, vec3 b) {
  quat q;
  const vec3 perpendicular = std::fabs(a.x) < 0.9f ? vec3{1, 0, 0} : vec3{0, 1, 0};
  quat::FromTo(a, b, q, perpendicular);
  return q;
}

bool ZeroScale(const JointTransform& t) {
  return t.scale.x == 0.0f && t.scale.y == 0.0f && t.scale.z == 0.0f && t.scale.w == 0.0f;
}

// Stack room for the copied transforms (a rig holds at most 255 joints).
constexpr uint32_t kMaxBones = 256;

}  // namespace

namespace pose_kernels {

namespace {
std::atomic<bool> g_avx2Allowed{true};
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
}  // namespace

bool UseAvx2() {
  static const bool has = HasAvx2();
  return has && g_avx2Allowed.load(std::memory_order_relaxed);
}

void AllowAvx2(bool allowed) { g_avx2Allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace pose_kernels

namespace skinning {

void ApplyChainPositions(const SimulationChain& chain, JointTransform* transforms, float w,
                         uint32_t boneCount) {
  const SimulationChainState& s = *chain.state;
  for (uint32_t i = chain.rootIncluded ? 0 : 1; i < chain.joints.Count(); ++i) {
    const uint8_t j = chain.joints[i];
    if (j >= boneCount) break;
    vec4& t = transforms[j].translation;
    const vec4 p = s.positions[i];
    t = vec4{t.x + w * (p.x - t.x), t.y + w * (p.y - t.y), t.z + w * (p.z - t.z),
             t.w + w * (p.w - t.w)};
  }
}

void ApplyChainDirections(const SimulationChain& chain, float w, uint32_t boneCount,
                          JointTransform* transforms) {
  const SimulationChainState& s = *chain.state;
  quat c = {0, 0, 0, 1};
  if (chain.rootIncluded && chain.joints.Count() > 1 && chain.joints[1] < boneCount &&
      chain.joints[0] < boneCount) {
    const vec3 rest = Xyz(s.restDirections[0]);
    const vec4 a = transforms[chain.joints[1]].translation;
    const vec4 b = transforms[chain.joints[0]].translation;
    const vec3 v = Normalised(rest * 0.001f + vec3{a.x - b.x, a.y - b.y, a.z - b.z});
    c = Arc(v, rest);
  }
  for (uint32_t i = chain.rootIncluded ? 0 : 1; i < chain.joints.Count(); ++i) {
    const uint8_t j = chain.joints[i];
    if (j >= boneCount) break;
    const quat r = Arc(Xyz(s.restDirections[i]), Xyz(s.directions[i]));
    JointTransform target = transforms[j];
    target.translation = s.positions[i];
    target.rotation = Mul(Mul(c, r), transforms[j].rotation);
    if (w >= 0.99999f) transforms[j] = target;
    else JointTransform::Lerp(transforms[j], target, transforms[j], vec4{w, w, w, w});
  }
}

void ApplySubChains(const SkeletonPose& pose, const SimulationChain& chain, float w,
                    uint32_t boneCount, JointTransform* transforms, uint32_t firstLink,
                    uint32_t subChains, const uint32_t* linkCounts) {
  if (w < 0.00001f) return;
  const SimulationChainState& s = *chain.state;
  const Rig& rig = *pose.GetRig();
  uint32_t link = firstLink;
  for (uint32_t sc = 0; sc < subChains; ++sc) {
    const uint32_t n = linkCounts[sc];
    if (link >= chain.joints.Count()) break;
    int32_t previous = rig.m_parents[chain.joints[link]];
    JointTransform bind;
    quat f = {0, 0, 0, 1};
    if (previous >= 0) {
      pose.GetBindModelTransform(bind, uint8_t(previous));
      f = bind.rotation;
    }
    for (uint32_t k = 0; k < n; ++k, ++link) {
      if (link >= chain.joints.Count()) break;
      const uint8_t j = chain.joints[link];
      if (j >= boneCount) {
        link += n - k;
        break;
      }
      const quat p = previous >= 0 ? transforms[previous].rotation : quat{0, 0, 0, 1};
      vec3 a, b;
      quat::Rotate(a, Xyz(s.restDirections[link]), Conjugate(f));
      quat::Rotate(b, Xyz(s.directions[link]), Conjugate(p));
      const quat r = Arc(Normalised(a), Normalised(b));
      const quat bindLocal = rig.m_bindPose[j].rotation;
      JointTransform target;
      target.translation = s.positions[link];
      target.rotation = Mul(Mul(p, r), bindLocal);
      target.scale = vec4{1, 1, 1, 1};
      JointTransform::Lerp(transforms[j], target, transforms[j], vec4{w, w, w, w});
      transforms[j].scale = vec4{1, 1, 1, 1};
      f = Mul(f, bindLocal);
      previous = j;
    }
  }
}

void ApplySimulationChains(const Array<SimulationChain>& chains, const SkeletonPose& pose,
                           uint32_t boneCount, JointTransform* transforms) {
  for (const SimulationChain& chain : chains) {
    if (!chain.state || chain.rootJoint >= boneCount || ZeroScale(transforms[chain.rootJoint]))
      continue;
    const float w = chain.weight;
    const SimulationChainState& s = *chain.state;
    if (s.subChainCount != 0) {
      ApplySubChains(pose, chain, w, boneCount, transforms, 1, s.subChainCount, s.linkCounts);
    } else if (chain.translationOnly) {
      ApplyChainPositions(chain, transforms, w, boneCount);
    } else if (chain.orientation) {
      const uint32_t joints = chain.joints.Count();
      const uint32_t links = chain.rootIncluded ? joints : (joints ? joints - 1 : 0);
      ApplySubChains(pose, chain, w, boneCount, transforms, chain.rootIncluded ? 0 : 1, 1, &links);
    } else {
      ApplyChainDirections(chain, w, boneCount, transforms);
    }
  }
}

}  // namespace skinning

namespace {

// The transforms the matrices are built from (the pose's models, else `copy`
// with the models worked out from the locals, the bones above the level, the
// chains and hidden bones applied); null when there are no bones.
[[gnu::always_inline]] inline const JointTransform* SkinningSource(
    const SkeletonPose& pose, const Array<SimulationChain>* chains, uint32_t n, uint32_t extra,
    JointTransform* copy, bool fromLocals) {
  if (n == 0) return nullptr;
  const uint32_t total = n + extra;
  const Rig& rig = *pose.GetRig();
  const JointTransform* source = pose.Models().Data();
  if (fromLocals) {
    pose.ComputeModels(n, copy);
    source = copy;
  }
  const bool withChains = chains && chains->Count() != 0;
  if (withChains || extra != 0 || pose.m_hiddenCount != 0) {
    if (!fromLocals) std::memcpy(static_cast<void*>(copy), source, n * sizeof(JointTransform));
    for (uint32_t k = n; k < total; ++k)
      pose_kernels::MultiplyHierarchical(rig.m_bindPose[k], copy[k],
                                         copy[uint32_t(rig.m_parents[k])]);
    if (withChains) skinning::ApplySimulationChains(*chains, pose, total, copy);
    if (pose.m_hiddenCount != 0) {
      bool marked[kMaxBones] = {};
      const Array<uint8_t>& hidden = pose.HiddenMarks();
      for (uint32_t k = 0; k < total; ++k) {
        const int16_t parent = rig.m_parents[k];
        if (parent >= 0 && marked[parent]) {
          copy[k].scale = vec4{0, 0, 0, 0};
          copy[k].translation = copy[parent].translation;
          marked[k] = true;
        } else if (hidden[k]) {
          copy[k].scale = vec4{0, 0, 0, 0};
          marked[k] = true;
        }
      }
    }
    source = copy;
  }
  return source;
}

// Min and Max of the translations of bones [i, total) into lo and hi.
[[gnu::always_inline]] inline void BoundsFrom(uint32_t i, uint32_t total,
                                              const JointTransform* source, __m128& lo,
                                              __m128& hi) {
  for (; i < total; ++i) {
    const __m128 t = _mm_loadu_ps(&source[i].translation.x);
    lo = pose_kernels::Min(lo, t);
    hi = pose_kernels::Max(hi, t);
  }
}

// The inverse binds in the product kernels' lanes: the rig's own copy, else
// `inverseBind` laid out into `scratch` (a caller's own matrices, or the rig's
// copy could not be made).
[[gnu::always_inline]] inline const float* BindLanes(const SkeletonPose& pose,
                                                     const mat4* inverseBind, uint32_t total,
                                                     float* scratch) {
  const Rig& rig = *pose.GetRig();
  if (inverseBind == rig.m_inverseBind && rig.m_inverseBindLanes) return rig.m_inverseBindLanes;
  pose_kernels::LayBindLanes(inverseBind, total, scratch);
  return scratch;
}

// The matrices of bones [i, total), four at a time then one by one.
[[gnu::always_inline]] inline void SkinColumnsFrom(uint32_t i, uint32_t total,
                                                   const JointTransform* source,
                                                   const mat4* inverseBind, const float* lanes,
                                                   float* out) {
  for (; i + 4 <= total; i += 4)
    pose_kernels::SkinColumns4(source + i, pose_kernels::BindLanesAt(lanes, i), out + 12 * i);
  for (; i < total; ++i) pose_kernels::SkinColumns(source[i], inverseBind[i], out + 12 * i);
}

void ComputeSkinningBaseline(const SkeletonPose& pose, float* out, const mat4* inverseBind,
                             const Array<SimulationChain>* chains, uint32_t n, uint32_t extra,
                             vec4 bounds[2], bool fromLocals) {
  alignas(16) JointTransform copy[kMaxBones];
  bounds[0] = bounds[1] = vec4{0, 0, 0, 0};
  const JointTransform* source = SkinningSource(pose, chains, n, extra, copy, fromLocals);
  if (!source) return;
  __m128 lo = _mm_loadu_ps(&source[0].translation.x), hi = lo;
  BoundsFrom(0, n + extra, source, lo, hi);
  _mm_storeu_ps(&bounds[0].x, lo);
  _mm_storeu_ps(&bounds[1].x, hi);
  alignas(32) float scratch[kMaxBones * 16];
  const float* lanes = BindLanes(pose, inverseBind, n + extra, scratch);
  SkinColumnsFrom(0, n + extra, source, inverseBind, lanes, out);
}

POSE_KERNEL_AVX2 void ComputeSkinningAvx2(const SkeletonPose& pose, float* out,
                                          const mat4* inverseBind,
                                          const Array<SimulationChain>* chains, uint32_t n,
                                          uint32_t extra, vec4 bounds[2], bool fromLocals) {
  alignas(16) JointTransform copy[kMaxBones];
  bounds[0] = bounds[1] = vec4{0, 0, 0, 0};
  if (n == 0) return;
  // Models worked out here and used as they are: eight joints whose parents
  // come before them are skinned from the product's registers, not stored and
  // read back first. The same values, so the same bits.
  const int16_t* const parents = pose.GetRig()->m_parents;
  const JointTransform* const locals = pose.Locals().Data();
  const bool fused = fromLocals && extra == 0 && !(chains && chains->Count() != 0) &&
                     pose.m_hiddenCount == 0 && n <= kMaxBones && parents[0] == -1;
  const JointTransform* source =
      fused ? copy : SkinningSource(pose, chains, n, extra, copy, fromLocals);
  if (!source) return;
  const uint32_t total = n + extra;
  uint32_t modelled = 0;  // models worked out below this joint
  if (fused) copy[0] = locals[0], modelled = 1;
  // The bounds of the eight-joint rounds a lane of joints each, all lanes
  // starting from the first bone as the one-by-one loop does.
  __m128 lo = _mm_loadu_ps(&source[0].translation.x), hi = lo;
  __m256 lo8[4], hi8[4];
  for (int k = 0; k < 4; ++k) lo8[k] = hi8[k] = _mm256_set1_ps(source[0].translation[k]);
  alignas(32) float scratch[kMaxBones * 16];
  const float* lanes = BindLanes(pose, inverseBind, total, scratch);
  uint32_t i = 0;
  for (; i + 8 <= total; i += 8) {
    const float* const at = pose_kernels::BindLanesAt(lanes, i);
    if (fused && pose_kernels::ParentsBefore8(parents + i, i)) {
      pose_kernels::Parts8 parts;
      pose_kernels::MultiplyHierarchical8(locals + i, copy + i, copy, parents + i, &parts);
      pose_kernels::SkinParts8(parts, at, out + 12 * i, lo8, hi8);
      modelled = i + 8;
      continue;
    }
    if (fused) pose_kernels::ModelRun(modelled, i + 8, parents, locals, copy), modelled = i + 8;
    pose_kernels::SkinColumns8(source + i, at, out + 12 * i, lo8, hi8);
  }
  if (fused) pose_kernels::ModelRun(modelled, total, parents, locals, copy);
  SkinColumnsFrom(i, total, source, inverseBind, lanes, out);
  BoundsFrom(i, total, source, lo, hi);
  if (i != 0) {
    // The lanes' answers met in any order give the one-by-one loop's value:
    // NaNs are passed over, and of equal values only zeros differ in bits.
    pose_kernels::Transpose4x2(lo8[0], lo8[1], lo8[2], lo8[3]);
    pose_kernels::Transpose4x2(hi8[0], hi8[1], hi8[2], hi8[3]);
    for (int k = 0; k < 4; ++k)
      for (int half = 0; half < 2; ++half) {
        const __m128 l = half ? _mm256_extractf128_ps(lo8[k], 1) : _mm256_castps256_ps128(lo8[k]);
        const __m128 h = half ? _mm256_extractf128_ps(hi8[k], 1) : _mm256_castps256_ps128(hi8[k]);
        lo = pose_kernels::Min(lo, l);
        hi = pose_kernels::Max(hi, h);
      }
    // A zero bound takes the sign of the last zero in bone order, as there.
    const __m128 zero = _mm_setzero_ps();
    const __m128 loZero = _mm_cmpeq_ps(lo, zero), hiZero = _mm_cmpeq_ps(hi, zero);
    __m128 pending = _mm_or_ps(loZero, hiZero);
    for (uint32_t k = total; _mm_movemask_ps(pending) != 0 && k-- > 0;) {
      const __m128 t = _mm_loadu_ps(&source[k].translation.x);
      const __m128 take = _mm_and_ps(pending, _mm_cmpeq_ps(t, zero));
      lo = _mm_blendv_ps(lo, t, _mm_and_ps(take, loZero));
      hi = _mm_blendv_ps(hi, t, _mm_and_ps(take, hiZero));
      pending = _mm_andnot_ps(take, pending);
    }
  }
  _mm_storeu_ps(&bounds[0].x, lo);
  _mm_storeu_ps(&bounds[1].x, hi);
}

}  // namespace

namespace skinning {

void ComputeSkinningMatrices(const SkeletonPose& pose, float* out, const mat4* inverseBind,
                             const Array<SimulationChain>* chains, uint32_t n, uint32_t extra,
                             vec4 bounds[2], bool fromLocals) {
  if (pose_kernels::UseAvx2())
    ComputeSkinningAvx2(pose, out, inverseBind, chains, n, extra, bounds, fromLocals);
  else ComputeSkinningBaseline(pose, out, inverseBind, chains, n, extra, bounds, fromLocals);
}

}  // namespace skinning

SkinningResult* Skeleton::PrepareSkinningMatrices(uint32_t keyA, uint32_t keyB, uint32_t count,
                                                  FrameArena& arena,
                                                  const Array<SimulationChain>* chains,
                                                  SkinningMatricesJob*& job) {
  job = nullptr;
  if (count > m_skinJoints) {
    // The inverse binds end at the rig's joints.
    static const Rig* reported = nullptr;
    if (reported != m_rig) {
      reported = m_rig;
      LOG_WARN(kLogCh_Anim, "skinning: %u bones asked of a rig of %u joints, clamped", count,
               m_skinJoints);
    }
    count = m_skinJoints;
  }
  // A result of the same keys with enough bones is shared.
  for (SkinningMatricesJob* earlier : m_skinJobs)
    if (earlier->keys[0] == keyA && earlier->keys[1] == keyB && earlier->result &&
        earlier->count >= count)
      return earlier->result;
  // The frame's other results stay (their jobs may not even have run yet);
  // those of earlier frames go, but not a job a dispatcher still holds.
  bool ownKept = false;
  for (uint32_t k = 0; k < m_skinJobs.Count();) {
    SkinningMatricesJob* kept = m_skinJobs[k];
    if (kept->keys[0] == keyA || kept->pending.load(std::memory_order_acquire)) {
      ownKept |= kept == &m_skinJob;
      ++k;
      continue;
    }
    if (kept != &m_skinJob) delete kept;
    m_skinJobs.RemoveAt(k);
  }
  auto* matrices = static_cast<float*>(arena.Allocate(size_t(count) * 48 + 64));
  if (!matrices) return nullptr;
  auto* result = reinterpret_cast<SkinningResult*>(matrices + 12 * count);
  if (ownKept) {
    job = new (kMem_AnimRuntime) SkinningMatricesJob;
    job->Set(this, &RunSkinningJobs);
  } else {
    job = &m_skinJob;
  }
  job->result = result;
  job->chains = chains;
  job->keys[0] = keyA;
  job->keys[1] = keyB;
  job->count = uint16_t(count);
  job->drawLevel = m_drawLevel;
  job->pending.store(true, std::memory_order_relaxed);
  m_skinJobs.Add(job);
  return result;
}

bool SkinningMatricesJob::Join(SkinningMatricesJob* job) {
  uint32_t n = runState.load(std::memory_order_relaxed);
  if (n >= kFollowers) return false;
  // Written before the count that shows it; a slot written after the start is
  // never read.
  followers[n] = job;
  return runState.compare_exchange_strong(n, n + 1, std::memory_order_release,
                                          std::memory_order_relaxed);
}

namespace {
// The job on a pool that still takes followers: where it stands in its
// dispatcher's list tells whether it is still there, without reading the job,
// which may have been freed since.
struct OpenJob {
  const TaskDispatcher* dispatcher = nullptr;
  SkinningMatricesJob* job = nullptr;
  int index = -1;
  // Jobs handed out in a row to the dispatcher while it ran none of its list's
  // finishes.
  int run = 0;
};
thread_local OpenJob t_openJob;
}  // namespace

namespace {

// A follower's skeleton lines that lead to its data: the pose's arrays and the
// job's request fields.
[[gnu::always_inline]] inline void PrefetchFollowerLines(const SkinningMatricesJob* f) {
  const SkeletonPose& pose = f->Object()->Pose();
  __builtin_prefetch(&pose.Locals());
  __builtin_prefetch(&f->result);
}

// What a follower's job reads and writes, once its lines are in: the locals
// (another core wrote them in the wave) and the result, which the job writes
// whole.
[[gnu::always_inline]] inline void PrefetchFollowerData(const SkinningMatricesJob* f) {
  const SkeletonPose& pose = f->Object()->Pose();
  const char* locals = reinterpret_cast<const char*>(pose.Locals().Data());
  const size_t read = size_t(pose.JointCount()) * sizeof(JointTransform);
  for (size_t k = 0; locals && k < read; k += 64) __builtin_prefetch(locals + k);
  const char* end = reinterpret_cast<const char*>(f->result) + sizeof(SkinningResult);
  const char* at = reinterpret_cast<const char*>(f->result) - size_t(f->count) * 48;
  for (; f->result && at < end; at += 64) platform::thread::PrefetchForWrite(at);
}

}  // namespace

namespace {

// Begins the job's followers that no thread has begun until none is left.
// Each follower's data is fetched while the one before is worked on, its
// lines one more ahead: a crowd's data lies in other cores' caches or
// further, a miss for every line of it otherwise. A follower fetched for and
// then begun by the other thread costs only the fetch.
void RunFollowers(SkinningMatricesJob* j) {
  const uint32_t followers = j->helper.count;
  std::atomic<uint32_t>& next = j->helper.next;
  for (uint32_t i = next.fetch_add(1, std::memory_order_relaxed); i < followers;
       i = next.fetch_add(1, std::memory_order_relaxed)) {
    if (i + 2 < followers) PrefetchFollowerLines(j->followers[i + 2]);
    if (i + 1 < followers) PrefetchFollowerData(j->followers[i + 1]);
    SkinningMatricesJob* f = j->followers[i];
    Skeleton::RunSkinningJob(f->Object(), f);
  }
}

}  // namespace

void SkinningMatricesJob::Helper::Run(ThreadPool*) { RunFollowers(job); }

void Skeleton::RunSkinningJobs(Skeleton* skeleton, TaskInstance<Skeleton>* task) {
  auto* j = static_cast<SkinningMatricesJob*>(task);
  const uint32_t followers =
      j->runState.fetch_or(SkinningMatricesJob::kStarted, std::memory_order_acquire);
  SkinningMatricesJob::Helper& helper = j->helper;
  helper.job = j;
  helper.count = followers;
  helper.next.store(0, std::memory_order_relaxed);
  // The helper is queued before this thread's own result, so that an idle
  // thread is on the followers by the time it is done. With one follower, or
  // a pool that would run the helper here and now, there is nothing to share.
  ThreadPool* pool = j->Owner() ? j->Owner()->Pool() : nullptr;
  if (followers >= 2 && pool && pool->WorkerCount() != 0) {
    helper.m_group = j->m_group;
    helper.m_priority = j->m_priority;
    pool->Submit(&helper);
  }
  if (followers != 0) PrefetchFollowerLines(j->followers[0]);
  if (followers > 1) PrefetchFollowerLines(j->followers[1]);
  if (followers != 0) PrefetchFollowerData(j->followers[0]);
  RunSkinningJob(skeleton, j);
  RunFollowers(j);
}

void Skeleton::RunSkinningJob(Skeleton* skeleton, TaskInstance<Skeleton>* task) {
  auto* j = static_cast<SkinningMatricesJob*>(task);
  SkinningResult* r = j->result;
  const Rig& rig = *skeleton->m_rig;
  // The coarser of the pose's level and the drawn one; never changes the pose.
  // The pose's level stays while a job of the step may run.
  uint32_t drawLevel =
      j->drawLevel > skeleton->m_currentLevel ? j->drawLevel : skeleton->m_currentLevel;
  if (rig.m_levelCount && drawLevel >= rig.m_levelCount) drawLevel = rig.m_levelCount - 1;
  const uint32_t level =
      rig.m_levelCount ? rig.LevelCount(drawLevel) : skeleton->CurrentLevelJointCount();
  *r = SkinningResult{};
  r->matrices = reinterpret_cast<float*>(r) - 12 * j->count;
  r->count = j->count;
  r->extra = uint16_t((r->count > level ? r->count : level) - level);
  r->rigExtent = Xyz(rig.m_boundsMax) - Xyz(rig.m_boundsMin);
  const uint32_t evaluated = r->count - r->extra;
  bool fromLocals;
  {
    // Another job of the skeleton (other keys, the same frame) may be running:
    // the lazy model pass writes the pose, so one job at a time does it.
    while (skeleton->m_modelPassBusy.exchange(true, std::memory_order_acquire))
      platform::thread::CpuRelax();
    // Models the step left to be worked out from the locals are worked out
    // here and not stored: the evaluating worker did not write them, and the
    // pose's lines are not written again. Readers of the pose still find them
    // stale and bring them up to date as before.
    fromLocals = skeleton->m_pose.ModelsLeftByEvaluation(evaluated);
    if (!fromLocals) skeleton->m_pose.UpdateModelTransforms(int32_t(evaluated));
    skeleton->m_modelPassBusy.store(false, std::memory_order_release);
  }
  vec4 bounds[2];
  skinning::ComputeSkinningMatrices(skeleton->m_pose, r->matrices, rig.m_inverseBind, j->chains,
                                    evaluated, r->extra, bounds, fromLocals);
  r->boundsMin = bounds[0];
  r->boundsMax = bounds[1];
  j->pending.store(false, std::memory_order_release);
}

SkinningResult* Skeleton::RequestSkinningMatrices(uint32_t keyA, uint32_t keyB, uint32_t count,
                                                  FrameArena& arena, TaskDispatcher* dispatcher,
                                                  const Array<SimulationChain>* chains) {
  SkinningMatricesJob* job = nullptr;
  SkinningResult* result = PrepareSkinningMatrices(keyA, keyB, count, arena, chains, job);
  if (!job) return result;
  if (!dispatcher || !dispatcher->Pool()) {
    RunSkinningJob(this, job);
    return result;
  }
  OpenJob& open = t_openJob;
  const bool listed = open.dispatcher == dispatcher && open.index < dispatcher->TaskCount() &&
                      dispatcher->TaskAt(open.index) == open.job;
  if (listed && open.job->Join(job)) return result;
  job->runState.store(0, std::memory_order_relaxed);
  const int run = listed ? open.run + 1 : 1;
  open = OpenJob{dispatcher, job, dispatcher->Add(job), run};
  // A second job while the first is still listed means a crowd is asking: the
  // workers it will need are woken together, not one by one as jobs queue.
  if (run >= 2) dispatcher->Pool()->Rouse(run);
  // At once, so that it starts as soon as a thread is free; until then it gathers.
  dispatcher->SubmitBatch();
  return result;
}
