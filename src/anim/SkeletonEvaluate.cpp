// The skeleton's evaluation: the step's leaves claim joint weights (gather),
// then their clips are sampled and summed into the level's local pose with the
// bind pose filling what is left, and the root's movement is extracted.
#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "anim/AnimMap.h"
#include "anim/BlendNode.h"
#include "anim/BlendNode_Control.h"
#include "anim/BlendNode_Pose.h"
#include "anim/BlendNode_Procedural.h"
#include "anim/CompressedAnimation.h"
#include "anim/PoseKernels.h"
#include "anim/Skeleton.h"
#include "core/Thread.h"
#include "core/math/Scalar.h"

namespace {

uint32_t LevelJoints(const Rig& rig, uint32_t level) {
  return rig.m_levelCount ? rig.LevelCount(level) : 0;
}

// acc += w t with the rotation turned into acc's hemisphere; a weight at or
// below the threshold (or not a number) adds nothing. Four lanes a row; the dot
// product adds its terms in x, y, z, w order, as written out one by one.
// kStore: acc is taken as zeroed and not read, the same operations run on zeros
// (0 + -0 is +0, a zero dot may be -0), so the bits of a zeroed acc summed into.
template <bool kStore = false>
[[gnu::always_inline]] inline void AddWeightedJoint(JointTransform& acc, const JointTransform& t,
                                                    const vec4& scale, float w) {
  float* a = &acc.translation.x;
  const __m128 zero = _mm_setzero_ps();
  if (!(kBlendEpsilon < w)) {
    if constexpr (kStore) {
      _mm_storeu_ps(a, zero);
      _mm_storeu_ps(a + 4, zero);
      _mm_storeu_ps(a + 8, zero);
    }
    return;
  }
  const float* b = &t.translation.x;
  const __m128 ar = kStore ? zero : _mm_loadu_ps(a + 4), br = _mm_loadu_ps(b + 4);
  const __m128 p = _mm_mul_ps(ar, br);
  __m128 dot = _mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
  dot = _mm_add_ss(dot, _mm_movehl_ps(p, p));
  dot = _mm_add_ss(dot, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
  const __m128 vw = _mm_set1_ps(w);
  const __m128 sign = _mm_and_ps(_mm_shuffle_ps(dot, dot, 0), _mm_set1_ps(-0.0f));
  const __m128 at = kStore ? zero : _mm_loadu_ps(a), as = kStore ? zero : _mm_loadu_ps(a + 8);
  _mm_storeu_ps(a, _mm_add_ps(at, _mm_mul_ps(vw, _mm_loadu_ps(b))));
  _mm_storeu_ps(a + 4, _mm_add_ps(ar, _mm_mul_ps(_mm_xor_ps(vw, sign), br)));
  _mm_storeu_ps(a + 8, _mm_add_ps(as, _mm_mul_ps(vw, _mm_loadu_ps(&scale.x))));
}
template <bool kStore = false>
[[gnu::always_inline]] inline void AddWeightedJoint(JointTransform& acc, const JointTransform& t,
                                                    float w) {
  AddWeightedJoint<kStore>(acc, t, t.scale, w);
}

// Bits, not values: -0 and 0, or two NaNs, may sample apart.
inline bool SameBits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// As above without the threshold: root motion adds every share.
void AddWeightedRoot(JointTransform& acc, const JointTransform& t, float w) {
  const float dot = acc.rotation.x * t.rotation.x + acc.rotation.y * t.rotation.y +
                    acc.rotation.z * t.rotation.z + acc.rotation.w * t.rotation.w;
  const float wr = std::signbit(dot) ? -w : w;
  for (int i = 0; i < 4; ++i) {
    acc.translation[i] += w * t.translation[i];
    acc.scale[i] += w * t.scale[i];
  }
  acc.rotation.x += wr * t.rotation.x;
  acc.rotation.y += wr * t.rotation.y;
  acc.rotation.z += wr * t.rotation.z;
  acc.rotation.w += wr * t.rotation.w;
}

// Scratch on the stack when the request fits (clips of up to 144 tracks),
// else the evaluating thread's scratch, else the heap: the stack costs
// nothing to take and any thread has one. Released in reverse order.
template <size_t kStackBytes>
struct ScratchBlock {
  alignas(16) uint8_t local[kStackBytes];
  ThreadScratch* scratch = nullptr;
  void* block = nullptr;
  void* Alloc(size_t bytes) {
    if (bytes <= kStackBytes) return local;
    scratch = ThreadScratch::Current();
    return block = Rs_ArenaAlloc(16, bytes, scratch);
  }
  ~ScratchBlock() {
    if (block) Rs_ArenaFree(block, scratch);
  }
};

float PolySin(float y) {
  const float y2 = y * y;
  return y * (1.0f + y2 * (-0.16666667f +
                           y2 * (0.008333332f + y2 * (-0.000198409f + y2 * 0.0000027526f))));
}

// The pairs added as AccumulateMapped adds them, each joint's scale taken from
// the bind pose.
template <bool kStore>
[[gnu::always_inline]] inline void AccumulateScalesOfBind(
    uint32_t levelPairs, const float* trackWeights, const JointTransform* scratch,
    const JointTransform* bindPose, const uint8_t* pairs, JointTransform* out) {
  for (uint32_t k = 0; k < levelPairs; ++k) {
    const uint32_t joint = pairs[2 * k + 1];
    AddWeightedJoint<kStore>(out[joint], scratch[pairs[2 * k]], bindPose[joint].scale,
                             trackWeights[k]);
  }
}
template <bool kStore>
void AccumulateScalesOfBindBaseline(uint32_t levelPairs, const float* trackWeights,
                                    const JointTransform* scratch, const JointTransform* bindPose,
                                    const uint8_t* pairs, JointTransform* out) {
  AccumulateScalesOfBind<kStore>(levelPairs, trackWeights, scratch, bindPose, pairs, out);
}
template <bool kStore>
POSE_KERNEL_AVX2 void AccumulateScalesOfBindAvx2(uint32_t levelPairs, const float* trackWeights,
                                                 const JointTransform* scratch,
                                                 const JointTransform* bindPose,
                                                 const uint8_t* pairs, JointTransform* out) {
  AccumulateScalesOfBind<kStore>(levelPairs, trackWeights, scratch, bindPose, pairs, out);
}

template <bool kStore>
void AccumulateBindScales(uint32_t levelPairs, const float* trackWeights,
                          const JointTransform* scratch, const JointTransform* bindPose,
                          const uint8_t* pairs, JointTransform* out) {
  if (pose_kernels::UseAvx2())
    AccumulateScalesOfBindAvx2<kStore>(levelPairs, trackWeights, scratch, bindPose, pairs, out);
  else
    AccumulateScalesOfBindBaseline<kStore>(levelPairs, trackWeights, scratch, bindPose, pairs, out);
}

// AccumulateScalesOfBind of a run, joint k taking slot k (the callers offset
// the arrays): two joints a round in the halves of eight-lane registers, each
// half the four-lane operations in their order, so the same bits. A joint
// whose weight adds nothing keeps its value (kStore: takes zeros).
template <bool kStore>
POSE_KERNEL_AVX2 void AccumulateRunOfBindAvx2(uint32_t n, const float* trackWeights,
                                              const JointTransform* scratch,
                                              const JointTransform* bindPose, JointTransform* out) {
  using pose_kernels::LoadHalves;
  const __m256 threshold = _mm256_set1_ps(kBlendEpsilon), negZero = _mm256_set1_ps(-0.0f);
  const __m256 zero = _mm256_setzero_ps();
  uint32_t k = 0;
  for (; k + 2 <= n; k += 2) {
    const __m256 vw =
        _mm256_set_m128(_mm_set1_ps(trackWeights[k + 1]), _mm_set1_ps(trackWeights[k]));
    const __m256 take = _mm256_cmp_ps(threshold, vw, _CMP_LT_OQ);
    if (!kStore && _mm256_movemask_ps(take) == 0) continue;
    float* const a0 = &out[k].translation.x;
    float* const a1 = &out[k + 1].translation.x;
    const float* const b0 = &scratch[k].translation.x;
    const float* const b1 = &scratch[k + 1].translation.x;
    const __m256 at = kStore ? zero : LoadHalves(a0, a1);
    const __m256 ar = kStore ? zero : LoadHalves(a0 + 4, a1 + 4);
    const __m256 as = kStore ? zero : LoadHalves(a0 + 8, a1 + 8);
    const __m256 br = LoadHalves(b0 + 4, b1 + 4);
    const __m256 p = _mm256_mul_ps(ar, br);
    __m256 dot = _mm256_add_ps(_mm256_shuffle_ps(p, p, 0x00), _mm256_shuffle_ps(p, p, 0x55));
    dot = _mm256_add_ps(dot, _mm256_shuffle_ps(p, p, 0xAA));
    dot = _mm256_add_ps(dot, _mm256_shuffle_ps(p, p, 0xFF));
    const __m256 sign = _mm256_and_ps(dot, negZero);
    const __m256 t = _mm256_add_ps(at, _mm256_mul_ps(vw, LoadHalves(b0, b1)));
    const __m256 r = _mm256_add_ps(ar, _mm256_mul_ps(_mm256_xor_ps(vw, sign), br));
    const __m256 sc = _mm256_add_ps(
        as, _mm256_mul_ps(vw, LoadHalves(&bindPose[k].scale.x, &bindPose[k + 1].scale.x)));
    const __m256 v[3] = {_mm256_blendv_ps(at, t, take), _mm256_blendv_ps(ar, r, take),
                         _mm256_blendv_ps(as, sc, take)};
    for (int i = 0; i < 3; ++i) {
      _mm_storeu_ps(a0 + 4 * i, _mm256_castps256_ps128(v[i]));
      _mm_storeu_ps(a1 + 4 * i, _mm256_extractf128_ps(v[i], 1));
    }
  }
  if (k < n) AddWeightedJoint<kStore>(out[k], scratch[k], bindPose[k].scale, trackWeights[k]);
}

// Stored rather than added: the pairs' joints are 0, 1, ... in order (see
// NamesEachJointInOrder), so each is written once and none is left out.
void StoreMapped(uint32_t levelPairs, const float* trackWeights, const JointTransform* scratch,
                 const uint8_t* pairs, JointTransform* out);

// Whether byte `side` of the n pairs (0: the slot, 1: the joint) counts up by
// one from `first`.
bool CountsUp(const uint8_t* pairs, uint32_t n, uint32_t side, uint32_t first) {
  if (first + n > 256) return false;
  uint32_t k = 0;
  // Eight pairs a round, their bytes on that side against first + k on.
  const int shift = side ? 8 : 0;
  const __m128i sideBytes = _mm_set1_epi16(int16_t(0xFF << shift));
  const __m128i step = _mm_set1_epi16(int16_t(8 << shift));
  __m128i expect = _mm_slli_epi16(
      _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(first))), shift);
  for (; k + 8 <= n; k += 8) {
    const __m128i v =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * k)), sideBytes);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, expect)) != 0xFFFF) return false;
    expect = _mm_add_epi16(expect, step);
  }
  for (; k < n; ++k)
    if (pairs[2 * k + side] != first + k) return false;
  return true;
}

// Whether the n pairs name joints 0 to n - 1 in order: a first job's shares
// can then be stored over the pose instead of added to a zeroed one.
bool NamesEachJointInOrder(const uint8_t* pairs, uint32_t n) { return CountsUp(pairs, n, 1, 0); }

// Whether byte `side` of the job's pairs counts up by one from the first's, as
// the leaf found when it bound or tested here. The job has pairs.
bool PairsRise(const SampleJob& job, uint32_t side) {
  if (job.pairRuns & kPairsKnown) return job.pairRuns & (side ? kPairJointsRise : kPairSlotsRise);
  return CountsUp(job.pairs, job.pairsAtLevel, side, job.pairs[side]);
}

// The slots from `first` on whose weight is above the threshold, as bits of
// `wanted`: four weights a compare, sixteen bits placed at once.
void WantedRun(const float* weights, uint32_t n, uint32_t first, uint64_t* wanted) {
  const __m128 threshold = _mm_set1_ps(kBlendEpsilon);
  uint32_t k = 0;
  // Bits that cross into the next word go there; none pass the last slot.
  auto add = [wanted](uint64_t bits, uint32_t at) {
    wanted[at >> 6] |= bits << (at & 63);
    if ((at & 63) != 0 && (at >> 6) < 3) wanted[(at >> 6) + 1] |= bits >> (64 - (at & 63));
  };
  auto four = [&threshold, weights](uint32_t k) {
    return uint64_t(_mm_movemask_ps(_mm_cmplt_ps(threshold, _mm_loadu_ps(weights + k))));
  };
  for (; k + 16 <= n; k += 16)
    add(four(k) | four(k + 4) << 4 | four(k + 8) << 8 | four(k + 12) << 12, first + k);
  for (; k + 4 <= n; k += 4) add(four(k), first + k);
  for (; k < n; ++k)
    if (kBlendEpsilon < weights[k]) add(1, first + k);
}

// The first joint from `first` on with weight left (n when none is), four
// joints a round.
uint32_t FirstUnclaimed(const float* remaining, uint32_t first, uint32_t n) {
  for (; first + 4 <= n; first += 4) {
    const int zero =
        _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(remaining + first), _mm_setzero_ps()));
    if (zero != 0xF) return first + uint32_t(__builtin_ctz(~zero & 0xF));
  }
  while (first < n && remaining[first] == 0.0f) ++first;
  return first;
}

// The largest of the values, 0 when none is above it. Four running maxima:
// each only ever takes a value above its own, so they hold +0 or positive
// numbers, and whichever order they meet in gives the same answer.
float Largest(const float* values, uint32_t n) {
  __m128 big = _mm_setzero_ps();
  uint32_t j = 0;
  for (; j + 4 <= n; j += 4) big = _mm_max_ps(_mm_loadu_ps(values + j), big);
  big = _mm_max_ps(big, _mm_movehl_ps(big, big));
  big = _mm_max_ss(big, _mm_shuffle_ps(big, big, 1));
  float largest = _mm_cvtss_f32(big);
  for (; j < n; ++j)
    if (values[j] > largest) largest = values[j];
  return largest;
}

}  // namespace

void Skeleton::SetPoseSource(Skeleton* source, const RsRef<AnimMap>& map, float blendTime) {
  m_poseSource = source;
  m_poseSourceMap = map;
  m_resolvedMap = nullptr;
  m_poseSourceBlendTime = std::isfinite(blendTime) && blendTime > 0.0f ? blendTime : 0.0f;
}

void Skeleton::ResolvePoseSourceMap() {
  // Loaded here, on the simulation thread, so that the step's task never loads.
  m_resolvedMap = m_poseSource && !m_poseSourceMap.IsNull() ? m_poseSourceMap.Get() : nullptr;
}

void Skeleton::Update(float dt) {
  if (m_poseSource) UpdatePoseSource(m_poseSource, m_resolvedMap, dt, m_poseSourceBlendTime);
  else if (m_mirrored.Count() != 0 || m_fading.Count() != 0)
    UpdatePoseSource(nullptr, nullptr, dt, 0.0f);
  Evaluate();
}

void Skeleton::Evaluate() {
  const Rig& rig = *m_rig;
  const uint32_t levels = rig.m_levelCount;
  m_currentLevel = levels == 0                 ? 0
                   : m_requestedLevel < levels ? m_requestedLevel
                                               : uint8_t(levels - 1);
  m_params = SampleParams{};
  m_params.levelJoints = uint8_t(LevelJoints(rig, m_currentLevel));
  m_params.level0Joints = uint8_t(m_proceduralWeights.Count());
  m_params.coarsestJoints = uint8_t(levels ? rig.LevelCount(levels - 1) : 0);
  m_params.level = m_currentLevel;
  m_params.leafCount = uint16_t(m_leaves.Count());
  m_params.leaves = m_leaves.Data();
  m_params.breatheTotal = m_breatheTotal;
  m_params.proceduralWeights = m_proceduralWeights.Data();
  m_params.bindFill = m_bindFill.Data();
  Gather();
  FinishGather();
  EvaluatePose();
}

void Skeleton::Gather() {
  SampleParams& p = m_params;
  const uint32_t n = p.levelJoints;
  float remaining[256];
  for (uint32_t j = 0; j <= n; ++j) remaining[j] = 1.0f;
  // The pointers held in locals: the stores through them may alias the
  // parameters as far as the compiler knows.
  float* const bindFill = p.bindFill;
  // Cleared only when a step wrote them: a crowd's usual leaves leave both at
  // zero, and their lines then stay out of the step.
  if (p.level0Joints != 0) {
    if (m_proceduralWeightsWritten) memset(p.proceduralWeights, 0, p.level0Joints * sizeof(float));
    if (m_bindFillWritten) memset(bindFill, 0, p.level0Joints * sizeof(float));
  }
  bool procedural = false, fillWritten = false;
  float b = p.breatheTotal < 1.0f ? p.breatheTotal : 1.0f;
  if (!(p.breatheTotal >= kBlendEpsilon)) b = 1.0f;
  const float breatheScale = 1.0f / b;
  m_sampleJobs.Clear();
  m_rootJobs.Clear();
  m_procedural.Clear();
  uint32_t first = 0, contributing = 0;
  for (uint32_t i = 0; i < p.leafCount && first < n; ++i) {
    BlendNode* leaf = p.leaves[i];
    if (first < p.coarsestJoints) ++contributing;
    const float scale = leaf->m_priority == kAP_Breathe ? breatheScale : 1.0f;
    switch (leaf->GetKind()) {
      case kBNK_Animation: {
        auto* control = static_cast<BlendNode_Control*>(leaf);
        // Its joints without a track add their claims to the bind fill.
        if (p.level < Rig::kMaxLevels && control->UnmappedCount(p.level) != 0) fillWritten = true;
        BlendNode_Control::BuildSampleJob(control, scale, p.level, remaining, p.bindFill,
                                          m_sampleJobs, m_rootJobs);
        break;
      }
      case kBNK_Pose:
        BlendNode_Pose::BuildSampleJob(static_cast<BlendNode_Pose*>(leaf), scale, n, remaining,
                                       m_sampleJobs);
        break;
      case kBNK_Procedural:
      case kBNK_FootIK: {
        auto* proc = static_cast<BlendNode_Procedural*>(leaf);
        procedural = true;
        if (BlendNode_Procedural::ClaimWeights(proc, p.proceduralWeights, scale, n, remaining)) {
          uint32_t at = 0;
          while (at < m_procedural.Count() && m_procedural[at]->OrderKey() <= proc->OrderKey())
            ++at;
          m_procedural.InsertAt(at, proc);
        }
        break;
      }
      default:
        break;
    }
    if (remaining[first] == 0.0f) first = FirstUnclaimed(remaining, first, n);
  }
  p.sampleJobs = uint16_t(m_sampleJobs.Count());
  p.rootJobs = uint16_t(m_rootJobs.Count());
  p.procedural = uint16_t(m_procedural.Count());
  p.contributing = uint16_t(contributing);
  if (first < n) fillWritten = true;
  for (uint32_t j = first; j < n; ++j) bindFill[j] += remaining[j];
  // Unwritten, the fill holds the zeros of the last clear: none is above 0.
  p.largestBindFill = fillWritten ? Largest(bindFill, n) : 0.0f;
  // The procedural nodes' Apply writes the weights too, after this step.
  m_proceduralWeightsWritten = procedural;
  m_bindFillWritten = fillWritten;
}

void Skeleton::FinishGather() {
  m_largestBindFill = m_params.largestBindFill;
  for (uint32_t i = m_params.contributing; i < m_params.leafCount; ++i)
    if (m_leaves[i]->m_notifySkipped) m_leaves[i]->OnSkipped();
  for (SampleJob& job : m_sampleJobs) {
    job.memory = SampleMemoryRange{};
    job.memoryResult = job.clip->GetSampleMemory(job.memory, job.tracksToDecode) ? 1 : 0;
  }
  if (m_postEvents) {
    uint8_t claims[256];
    memset(claims, 0, sizeof(claims));
    for (BlendNode* node : m_eventNodes)
      if (node->PostEvents(claims)) break;
  }
}

void Skeleton::EvaluatePose() {
  const uint32_t n = m_params.levelJoints;
  m_pose.MarkEvaluated(n);
  const bool fill = m_largestBindFill > kBlendEpsilon;
  float* channels = m_channels.Data();
  uint32_t channelCount = m_rig->m_channelCount;
  if (m_currentLevel > m_floatChannelLevel) {
    for (float& v : m_channels) v = 0.0f;
    channels = nullptr;
    channelCount = 0;
  }
  // The locals are written whole before they are read, and in a crowd another
  // core skinned from them last: a store a line first asks for every line at
  // once, where the sampling's stores waited for a few at a time.
  JointTransform* const locals = m_pose.Locals().Data();
  platform::thread::ClaimLines(locals, locals + n);
  SampleAndAccumulate(locals, n, m_params.coarsestJoints, m_params.level0Joints, m_rig->m_bindPose,
                      fill ? m_bindFill.Data() : nullptr, channels, channelCount,
                      m_sampleJobs.Data(), m_sampleJobs.Count());
  if (m_rootJobs.Count() != 0) {
    m_rootFlags = ExtractRootMotion(m_rootPose, m_rootDelta, m_rootJobs.Data(), m_rootJobs.Count());
  } else {
    m_rootDelta = m_rootPose = Transform{{0, 0, 0}, {0, 0, 0, 1}};
    m_rootFlags = 0;
  }
}

bool Skeleton::ApplyProceduralNodes() {
  // Nothing written without leaves: the evaluating worker keeps the line.
  if (m_procedural.Count() == 0) return false;
  for (BlendNode_Procedural* node : m_procedural) node->Apply(m_proceduralWeights.Data(), *this);
  m_procedural.Clear();
  return true;
}

void Skeleton::ClearStep() {
  m_leaves.Clear();
  m_eventNodes.Clear();
  m_sampleJobs.Clear();
  m_rootJobs.Clear();
}

void Skeleton::SampleAndAccumulate(JointTransform* out, uint32_t n, uint32_t coarsest,
                                   uint32_t level0, const JointTransform* bindPose,
                                   const float* bindFill, float* channels, uint32_t channelCount,
                                   const SampleJob* jobs, uint32_t jobCount) {
  // A first job naming every joint once stores its shares: no zeroed pose to
  // add them to.
  const bool firstStores =
      jobCount != 0 && n != 0 && jobs[0].pairsAtLevel == n &&
      (jobs[0].pairRuns & kPairsKnown ? jobs[0].pairs[1] == 0 && PairsRise(jobs[0], 1)
                                      : NamesEachJointInOrder(jobs[0].pairs, n));
  if (!firstStores)
    for (uint32_t j = 0; j < n; ++j) JointTransform::SetZero(out[j]);
  if (!channels) channelCount = 0;
  for (uint32_t c = 0; c < channelCount; ++c) channels[c] = 0.0f;
  if (jobCount != 0) {
    uint32_t tracks = 0, floats = 0;
    for (uint32_t i = 0; i < jobCount; ++i) {
      const SampleJob& job = jobs[i];
      uint32_t t = job.trackCount, f = job.channelCount;
      if (job.kind != int32_t(kAnimKind_Pose)) {
        // The decoders may write every target their lists name, padding included.
        if (job.clip->GetJointCount() > t) t = job.clip->GetJointCount();
        if (job.clip->GetFloatChannelCount() > f) f = job.clip->GetFloatChannelCount();
      }
      if (t > tracks) tracks = t;
      if (f > floats) floats = f;
    }
    const uint32_t poseCount = RoundUpToMultiple(tracks, 8) + 1;
    const uint32_t floatCount = RoundUpToMultiple(floats, 4) + 1;
    ScratchBlock<152 * sizeof(JointTransform)> poseBlock;
    ScratchBlock<260 * sizeof(float)> floatBlock;
    auto* scratch =
        static_cast<JointTransform*>(poseBlock.Alloc(poseCount * sizeof(JointTransform)));
    float* scratchFloats =
        channelCount ? static_cast<float*>(floatBlock.Alloc(floatCount * 4)) : nullptr;
    for (uint32_t i = 0; i < jobCount; ++i) {
      const SampleJob& job = jobs[i];
      const uint32_t pairs = job.pairsAtLevel;
      bool bindScales = false, slotRun = false;
      if (job.kind == int32_t(kAnimKind_Pose)) {
        const auto* pose =
            job.memoryResult ? static_cast<const JointTransform*>(job.memory.Data()) : nullptr;
        if (pose)
          for (uint32_t k = 0; k < pairs; ++k) scratch[k] = pose[k];
        else job.clip->SamplePose(scratch, 0.0f, pairs);
      } else {
        // Rotations and translations the decode writes need no bind values.
        const auto* compressed = job.kind == int32_t(kAnimKind_Compressed)
                                     ? static_cast<const CompressedSkeletalAnimation*>(job.clip)
                                     : nullptr;
        const uint64_t* written =
            compressed ? compressed->RotationAndTranslationTargets() : nullptr;
        bindScales = compressed && compressed->WritesNoScales();
        // Only tracks that add something are filled and decoded: a joint that
        // higher leaves or the mask left without weight costs no blend, and its
        // slot is never read.
        // The job's lists held in locals: the stores to the scratch pose may
        // alias them as far as the compiler knows.
        const float* const weights = job.trackWeights;
        const uint8_t* const pairList = job.pairs;
        uint64_t wanted[4] = {0, 0, 0, 0};
        uint32_t decode = 0;
        if (bindScales) {
          // The scales are the bind pose's, which the blend reads from there:
          // only targets the decode leaves are filled.
          slotRun = pairs != 0 && PairsRise(job, 0);
          if (slotRun) {
            WantedRun(weights, pairs, pairList[0], wanted);
            for (uint32_t w = 4; w-- > 0;)
              if (wanted[w]) {
                decode = 64 * w + 64 - uint32_t(__builtin_clzll(wanted[w]));
                break;
              }
          } else {
            for (uint32_t k = 0; k < pairs; ++k) {
              if (!(kBlendEpsilon < weights[k])) continue;
              const uint32_t slot = pairList[2 * k];
              wanted[slot >> 6] |= 1ull << (slot & 63);
              if (slot >= decode) decode = slot + 1;
            }
          }
          if ((wanted[0] & ~written[0]) | (wanted[1] & ~written[1]) | (wanted[2] & ~written[2]) |
              (wanted[3] & ~written[3]))
            for (uint32_t k = 0; k < pairs; ++k) {
              const uint32_t slot = pairList[2 * k];
              if (kBlendEpsilon < weights[k] && !(written[slot >> 6] & (1ull << (slot & 63))))
                scratch[slot] = bindPose[pairList[2 * k + 1]];
            }
        } else {
          for (uint32_t k = 0; k < pairs; ++k) {
            if (!(kBlendEpsilon < weights[k])) continue;
            const uint32_t slot = pairList[2 * k];
            const uint64_t bit = 1ull << (slot & 63);
            wanted[slot >> 6] |= bit;
            if (slot >= decode) decode = slot + 1;
            if (written && (written[slot >> 6] & bit))
              scratch[slot].scale = bindPose[pairList[2 * k + 1]].scale;
            else scratch[slot] = bindPose[pairList[2 * k + 1]];
          }
        }
        if (scratchFloats)
          for (uint32_t c = 0; c < floatCount; ++c) scratchFloats[c] = 0.0f;
        if (job.kind == int32_t(kAnimKind_Compressed)) {
          const auto* header =
              job.memoryResult
                  ? static_cast<const uint8_t*>(job.memory.Data())
                  : static_cast<const CompressedSkeletalAnimation*>(job.clip)->Header();
          if (decode > job.tracksToDecode) decode = job.tracksToDecode;
          const CompressedKeyIndex* index =
              job.clip ? static_cast<const CompressedSkeletalAnimation*>(job.clip)->KeyIndex()
                       : nullptr;
          SampleCompressed(scratch, scratchFloats, uint8_t(decode),
                           scratchFloats ? job.channelCount : 0, job.sampleTime, job.hint, header,
                           wanted, index, job.keyCache);
        } else {
          // Key lists are sampled through the clip itself.
          const float t = job.sampleTime < 0.0f ? 0.0f : job.sampleTime;
          uint32_t count = job.tracksToDecode;
          if (count > job.clip->GetJointCount()) count = job.clip->GetJointCount();
          job.clip->SamplePose(scratch, t, count);
          if (scratchFloats) {
            uint32_t fc = job.channelCount;
            if (fc > job.clip->GetFloatChannelCount()) fc = job.clip->GetFloatChannelCount();
            job.clip->SampleFloatChannels(scratchFloats, t, fc);
          }
        }
        if (scratchFloats)
          for (uint32_t c = 0; c < job.channelCount; ++c) {
            const uint8_t target = job.channelMap[c];
            if (target >= channelCount) continue;
            const float v = scratchFloats[c] * job.largestClaim;
            const float d = channels[target];
            if (std::fabs(v) - std::fabs(d) >= 0.0f) channels[target] = v;
          }
      }
      const bool store = i == 0 && firstStores;
      // Runs of slots and joints, as a clip covering its rig lists them.
      const bool run = slotRun && pose_kernels::UseAvx2() && (store || PairsRise(job, 1));
      if (run) {
        const uint32_t slot = job.pairs[0], joint = job.pairs[1];
        if (store)
          AccumulateRunOfBindAvx2<true>(pairs, job.trackWeights, scratch + slot, bindPose + joint,
                                        out + joint);
        else
          AccumulateRunOfBindAvx2<false>(pairs, job.trackWeights, scratch + slot, bindPose + joint,
                                         out + joint);
      } else if (bindScales && store)
        AccumulateBindScales<true>(pairs, job.trackWeights, scratch, bindPose, job.pairs, out);
      else if (bindScales)
        AccumulateBindScales<false>(pairs, job.trackWeights, scratch, bindPose, job.pairs, out);
      else if (store) StoreMapped(pairs, job.trackWeights, scratch, job.pairs, out);
      else
        AccumulateMapped(job.pairsAtCoarsest, job.pairsAtLevel0, pairs, job.trackWeights, scratch,
                         job.pairs, out);
    }
  }
  if (bindFill) AccumulateBindFill(coarsest, n, level0, bindFill, bindPose, out);
  NormalizeRotations(n, out, coarsest, level0);
}

namespace {

// The order of the adds is the table's.
template <bool kStore>
void AccumulateBaseline(uint32_t levelPairs, const float* trackWeights,
                        const JointTransform* scratch, const uint8_t* pairs, JointTransform* out) {
  for (uint32_t k = 0; k < levelPairs; ++k)
    AddWeightedJoint<kStore>(out[pairs[2 * k + 1]], scratch[pairs[2 * k]], trackWeights[k]);
}
template <bool kStore>
POSE_KERNEL_AVX2 void AccumulateAvx2(uint32_t levelPairs, const float* trackWeights,
                                     const JointTransform* scratch, const uint8_t* pairs,
                                     JointTransform* out) {
  for (uint32_t k = 0; k < levelPairs; ++k)
    AddWeightedJoint<kStore>(out[pairs[2 * k + 1]], scratch[pairs[2 * k]], trackWeights[k]);
}

void StoreMapped(uint32_t levelPairs, const float* trackWeights, const JointTransform* scratch,
                 const uint8_t* pairs, JointTransform* out) {
  if (pose_kernels::UseAvx2()) AccumulateAvx2<true>(levelPairs, trackWeights, scratch, pairs, out);
  else AccumulateBaseline<true>(levelPairs, trackWeights, scratch, pairs, out);
}

}  // namespace

void Skeleton::AccumulateMapped(uint32_t coarsestPairs, uint32_t level0Pairs, uint32_t levelPairs,
                                const float* trackWeights, const JointTransform* scratch,
                                const uint8_t* pairs, JointTransform* out) {
  (void)coarsestPairs;
  (void)level0Pairs;
  if (pose_kernels::UseAvx2()) AccumulateAvx2<false>(levelPairs, trackWeights, scratch, pairs, out);
  else AccumulateBaseline<false>(levelPairs, trackWeights, scratch, pairs, out);
}

void Skeleton::AccumulateBindFill(uint32_t coarsest, uint32_t n, uint32_t level0, const float* fill,
                                  const JointTransform* bindPose, JointTransform* out) {
  (void)coarsest;
  (void)level0;
  for (uint32_t j = 0; j < n; ++j) AddWeightedJoint(out[j], bindPose[j], fill[j]);
}

namespace {

[[gnu::always_inline]] inline void Normalize(uint32_t n, JointTransform* pose) {
  uint32_t j = 0;
  // Four joints a round, lane by lane the operations of the loop below (the
  // square root and division are exact in both), so the same bits.
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  for (; j + 4 <= n; j += 4) {
    __m128 x = _mm_loadu_ps(&pose[j].rotation.x), y = _mm_loadu_ps(&pose[j + 1].rotation.x);
    __m128 z = _mm_loadu_ps(&pose[j + 2].rotation.x), w = _mm_loadu_ps(&pose[j + 3].rotation.x);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 l =
        _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)),
                   _mm_mul_ps(w, w));
    const __m128 zero = _mm_cmpeq_ps(l, _mm_setzero_ps());
    __m128 r = _mm_div_ps(one, _mm_sqrt_ps(l));
    r = _mm_add_ps(
        r, _mm_mul_ps(_mm_mul_ps(r, _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(r, l), r))), half));
    // A joint nothing claimed: the identity rather than a division by zero.
    x = _mm_andnot_ps(zero, _mm_mul_ps(x, r));
    y = _mm_andnot_ps(zero, _mm_mul_ps(y, r));
    z = _mm_andnot_ps(zero, _mm_mul_ps(z, r));
    w = _mm_or_ps(_mm_and_ps(zero, one), _mm_andnot_ps(zero, _mm_mul_ps(w, r)));
    _MM_TRANSPOSE4_PS(x, y, z, w);
    _mm_storeu_ps(&pose[j].rotation.x, x);
    _mm_storeu_ps(&pose[j + 1].rotation.x, y);
    _mm_storeu_ps(&pose[j + 2].rotation.x, z);
    _mm_storeu_ps(&pose[j + 3].rotation.x, w);
  }
  for (; j < n; ++j) {
    quat& q = pose[j].rotation;
    const float l = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (l == 0.0f) {
      // Only a joint nothing claimed: the identity rather than a division by zero.
      q = {0, 0, 0, 1};
      continue;
    }
    const float r = anim_math::RefinedInvSqrt(l);
    q = {q.x * r, q.y * r, q.z * r, q.w * r};
  }
}
void NormalizeBaseline(uint32_t n, JointTransform* pose) { Normalize(n, pose); }
// Eight joints a round, the four-joint round's operations lane by lane, then
// the rest as above.
POSE_KERNEL_AVX2 void NormalizeAvx2(uint32_t n, JointTransform* pose) {
  uint32_t j = 0;
  const __m256 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  for (; j + 8 <= n; j += 8) {
    __m256 q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = pose_kernels::LoadHalves(&pose[j + k].rotation.x, &pose[j + k + 4].rotation.x);
    pose_kernels::Transpose4x2(q[0], q[1], q[2], q[3]);
    const __m256 l = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q[0], q[0]), _mm256_mul_ps(q[1], q[1])),
                      _mm256_mul_ps(q[2], q[2])),
        _mm256_mul_ps(q[3], q[3]));
    const __m256 zero = _mm256_cmp_ps(l, _mm256_setzero_ps(), _CMP_EQ_OQ);
    __m256 r = _mm256_div_ps(one, _mm256_sqrt_ps(l));
    r = _mm256_add_ps(
        r, _mm256_mul_ps(
               _mm256_mul_ps(r, _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(r, l), r))), half));
    for (int k = 0; k < 3; ++k) q[k] = _mm256_andnot_ps(zero, _mm256_mul_ps(q[k], r));
    q[3] = _mm256_or_ps(_mm256_and_ps(zero, one), _mm256_andnot_ps(zero, _mm256_mul_ps(q[3], r)));
    pose_kernels::Transpose4x2(q[0], q[1], q[2], q[3]);
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_ps(&pose[j + k].rotation.x, _mm256_castps256_ps128(q[k]));
      _mm_storeu_ps(&pose[j + k + 4].rotation.x, _mm256_extractf128_ps(q[k], 1));
    }
  }
  Normalize(n - j, pose + j);
}

}  // namespace

void Skeleton::NormalizeRotations(uint32_t n, JointTransform* pose, uint32_t coarsest,
                                  uint32_t level0) {
  (void)coarsest;
  (void)level0;
  if (pose_kernels::UseAvx2()) NormalizeAvx2(n, pose);
  else NormalizeBaseline(n, pose);
}

quat Skeleton::ScaleRotation(const quat& q, float s) {
  const float c = q.w * q.w;
  float a, b;
  if (c >= 0.999f) {
    a = 1.0f - s;
    b = s;
  } else {
    const float oneMinus = 1.0f - c;
    const float root = oneMinus * (1.0f / std::sqrt(oneMinus));
    const float theta =
        root * (1.5707963f - c * (0.2145988f - c * (0.08897899f - 0.050174303f * c * c)));
    const float sinTheta = PolySin(theta);
    a = PolySin((1.0f - s) * theta) / sinTheta;
    b = PolySin(s * theta) / sinTheta;
  }
  quat r = {b * q.x, b * q.y, b * q.z, a + b * q.w};
  const float l = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
  if (l == 0.0f) return {0, 0, 0, 0};
  const float k = anim_math::RefinedInvSqrt(l);
  return {r.x * k, r.y * k, r.z * k, r.w * k};
}

uint8_t Skeleton::ExtractRootMotion(Transform& rootPose, Transform& rootDelta,
                                    const RootMotionJob* jobs, uint32_t jobCount) {
  JointTransform pose{}, delta{};
  float r = 1.0f;
  for (uint32_t i = 0; i < jobCount; ++i) {
    const RootMotionJob& job = jobs[i];
    const float w = job.rootWeight < r ? job.rootWeight : r;
    r -= w;
    JointTransform a0, a1, d;
    RootSampleMemo* const memo = job.memo;
    if (memo && memo->header == job.header && memo->hint == job.startHint &&
        SameBits(memo->time, job.previousTime))
      a0 = memo->sample;
    else SampleCompressedRoot(a0, job.previousTime, job.startHint, job.header);
    SampleCompressedRoot(a1, job.time, job.endHint, job.header);
    if (memo) *memo = RootSampleMemo{job.header, job.endHint, job.time, a1};
    if (job.loops <= 0) {
      JointTransform::Relative(a1, a0, d);
    } else {
      JointTransform l0, l1;
      SampleCompressedRoot(l0, job.loopStart, job.startHint, job.header);
      SampleCompressedRoot(l1, job.loopEnd, job.endHint, job.header);
      JointTransform::Relative(l1, a0, d);
      if (job.loops > 1) {
        // Whole cycles by squaring: a folded step may hold millions of them.
        JointTransform cycle;
        JointTransform::Relative(l1, l0, cycle);
        for (uint32_t k = uint32_t(job.loops - 1); k != 0; k >>= 1) {
          if (k & 1) JointTransform::Multiply(cycle, d, d);
          if (k > 1) JointTransform::Multiply(cycle, cycle, cycle);
        }
      }
      JointTransform tail;
      JointTransform::Relative(a1, l0, tail);
      JointTransform::Multiply(tail, d, d);
    }
    for (JointTransform* t : {&a1, &d}) {
      t->translation.x *= job.translationScale.x;
      t->translation.y *= job.translationScale.y;
      t->translation.z *= job.translationScale.z;
      t->translation.w *= job.rotationScale;
      t->rotation = ScaleRotation(t->rotation, job.rotationScale);
    }
    AddWeightedRoot(pose, a1, w);
    AddWeightedRoot(delta, d, w);
    if (!(r > 0.0f)) break;
  }
  JointTransform::NormalizeWeighted(pose, {1, 1, 1, 1});
  JointTransform::NormalizeWeighted(delta, {1, 1, 1, 1});
  pose.translation.w = delta.translation.w = 0.0f;
  rootPose = JointTransform::ToTransform(pose);
  rootDelta = JointTransform::ToTransform(delta);
  uint8_t flags = 0;
  if (std::fabs(delta.translation.x) >= kBlendEpsilon ||
      std::fabs(delta.translation.y) >= kBlendEpsilon ||
      std::fabs(delta.translation.z) >= kBlendEpsilon)
    flags |= 2;
  const quat& q = delta.rotation;
  if (q.x * q.x + q.y * q.y + q.z * q.z >= kBlendEpsilon) flags |= 1;
  return flags;
}
