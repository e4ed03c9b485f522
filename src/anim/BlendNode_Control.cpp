/*
 * Plays one animation clip as a leaf of the blend tree. Binding matches the clip's tracks with the
 * skeleton's joints and keeps the result in tables with counts per detail level. In a step,
 * Advance moves the time on, counts loop wraps and registers the node; BuildSampleJob then claims
 * joint weights and describes the sampling and root motion work, and PostEvents fires the events
 * crossed. Both rely on the time, previous time and wrap count that Advance leaves, so they belong
 * after it.
 */
#include "anim/BlendNode_Control.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "anim/AnimEvent.h"
#include "anim/AnimEventList.h"
#include "anim/AnimMap.h"
#include "anim/CompressedAnimation.h"
#include "core/Log.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

// Wraps told to the loop listener in one Advance; the rest are counted without it.
constexpr int32_t kMaxToldWraps = 64;

// Next clears the pointer as it answers, so the reference comes once and then null. It points into
// the node, which must outlive the iterator.
class NodeIterator_Control : public BlendNode::NodeIterator {
 public:
  explicit NodeIterator_Control(const RsRef<AnimResource>* anim) : m_anim(anim) {}
  const RsRef<AnimResource>* Next(const RsRef<AnimResource>** out) override {
    const RsRef<AnimResource>* r = m_anim;
    m_anim = nullptr;
    if (out) *out = r;
    return r;
  }

 private:
  const RsRef<AnimResource>* m_anim;
};

float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

const Name& BlendNode_Control::RootMask() {
  static const Name kRoot("Root");
  return kRoot;
}

bool BlendNode_Control::IsPlayable(const RsRef<AnimResource>& anim) {
  if (anim.IsNull()) return false;
  const AnimResource* record = anim.Get();
  return record && record->m_clip;
}

BlendNode_Control::BlendNode_Control(const RsRef<AnimResource>& anim, bool looping,
                                     const Name& mask, uint32_t rootFlags, bool holdFirstFrame)
    : BlendNode(kBNK_Animation), m_anim(anim), m_mask(mask) {
  Rs_InstanceMgr* manager = Rs_InstanceMgr::Get();
  const RsHandle h = anim.GetHandle();
  if (manager && RsHandleIsValid(h)) {
    m_resource = static_cast<const AnimResource*>(
        manager->Acquire(RsHandleIndex(h), RsRef<AnimResource>::Descriptor()));
    m_heldResource = true;
  }
  Init(looping, rootFlags, holdFirstFrame);
}

BlendNode_Control::BlendNode_Control(const AnimResource* record, bool looping, const Name& mask,
                                     uint32_t rootFlags, bool holdFirstFrame)
    : BlendNode(kBNK_Animation), m_resource(record), m_mask(mask) {
  Init(looping, rootFlags, holdFirstFrame);
}

void BlendNode_Control::Init(bool looping, uint32_t rootFlags, bool holdFirstFrame) {
  m_looping = looping;
  m_rootFlags = rootFlags;
  m_holdFirstFrame = holdFirstFrame;
  // A record without a clip is treated as no record, so wherever m_resource is set, m_clip is set
  // too.
  if (m_resource && !m_resource->m_clip) m_resource = nullptr;
  if (!m_resource) {
    LOG_ERROR(kLogCh_Anim, "animation '%s' has no clip: the node plays nothing", AnimName());
    m_playing = false;
    return;
  }
  m_clip = m_resource->m_clip;
  m_duration = std::isfinite(m_resource->m_duration) && m_resource->m_duration > 0.0f
                   ? m_resource->m_duration
                   : 0.0f;
  m_loopStart = 0.0f;
  m_loopEnd = m_duration;
  // Only the first range counts. Its bounds replace the whole clip for plain looping too, since
  // Advance wraps at m_loopStart and m_loopEnd whichever flag asked for the wrap.
  if (m_resource->m_loopRanges.Count() != 0) {
    const AnimLoopRange& range = m_resource->m_loopRanges[0];
    // A window shorter than the threshold, or outside the clip, counts as none.
    if (std::isfinite(range.start) && std::isfinite(range.end) && range.start >= 0.0f &&
        range.end <= m_duration && range.end - range.start >= kBlendEpsilon) {
      m_loopStart = range.start;
      m_loopEnd = range.end;
      m_hasLoopWindow = true;
    }
  }
  if (m_clip->GetKind() == kAnimKind_Compressed && m_clip->HasRootMotion()) {
    const auto* compressed = static_cast<const CompressedSkeletalAnimation*>(m_clip);
    m_rootHeader = compressed->Header();
    m_rootHeaderSize = compressed->Size();
  }
  m_rootMemo = RootSampleMemo{};
  m_eventGeneration = AnimEventList::GlobalGeneration();
  m_hasEvents = ComputeHasEvents();
}

BlendNode_Control::~BlendNode_Control() {
  if (m_skeleton) Unbind();
  FreeTables();
  if (m_heldResource)
    if (Rs_InstanceMgr* manager = Rs_InstanceMgr::Get())
      manager->Release(RsHandleIndex(m_anim.GetHandle()), RsRef<AnimResource>::Descriptor());
}

const char* BlendNode_Control::AnimName() const {
  const RsHandle h = m_anim.GetHandle();
  const char* name = RsHandleIsValid(h) ? RsRef<AnimResource>::GetShortName(h) : nullptr;
  return name ? name : "(unnamed)";
}

bool BlendNode_Control::ComputeHasEvents() const {
  if (!m_resource) return false;
  if (m_resource->m_events.Count() != 0) return true;
  const RsHandle h = m_anim.GetHandle();
  return RsHandleIsValid(h) && AnimEventList::HasGlobalEvents(h);
}

void BlendNode_Control::SetJointNames(const Name* names, uint32_t count) {
  m_jointNames.Clear();
  for (uint32_t i = 0; i < count; ++i)
    if (!names[i].IsEmpty()) m_jointNames.Add(names[i]);
}

// Stores a position that Advance applies in a step following one without weight. The fraction is
// clamped: with a duration of 2, a fraction of 0.25 gives 0.5 and 1.5 gives 2.
void BlendNode_Control::SetPendingTime(float fraction) {
  if (!std::isfinite(fraction)) {
    LOG_ERROR(kLogCh_Anim, "animation '%s': pending time is not finite", AnimName());
    return;
  }
  m_pendingTime = m_duration * Clamp(fraction, 0.0f, 1.0f);
  m_pendingTimeSet = true;
  m_notifySkipped = true;
}

BlendNode::NodeIterator* BlendNode_Control::CreateIterator() const {
  return new NodeIterator_Control(&m_anim);
}

float BlendNode_Control::GetTime() const {
  return m_resource ? m_time * m_resource->m_inverseDuration : 0.0f;
}

void BlendNode_Control::SetTime(float fraction) {
  if (!std::isfinite(fraction)) {
    LOG_ERROR(kLogCh_Anim, "animation '%s': time %g refused", AnimName(), double(fraction));
    return;
  }
  // Both times move together and the wraps are cleared, so events and root motion do not count the
  // jump as travel. Clearing m_inactive keeps a pending time from replacing this one in the next
  // Advance.
  m_time = m_previousTime = Clamp(fraction * m_duration, 0.0f, m_duration);
  m_loops = 0;
  m_inactive = false;
}

bool BlendNode_Control::ConsumeWeight(float amount) {
  m_weight -= amount;
  return m_weight < kBlendEpsilon;
}

bool BlendNode_Control::Advance(float weight, float dt) {
  if (!std::isfinite(weight) || !std::isfinite(dt) || !std::isfinite(m_rate)) {
    LOG_ERROR(kLogCh_Anim, "animation '%s': step refused (weight %g, dt %g, rate %g)", AnimName(),
              double(weight), double(dt), double(m_rate));
    return m_playing || m_holdAtEnd;
  }
  // The first step with a positive dt is used up here, so the first frame is shown for it; steps
  // with a dt of 0 do not end the hold.
  if (m_holdFirstFrame && dt > 0.0f) {
    dt = 0.0f;
    m_holdFirstFrame = false;
  }
  // m_inactive still describes the step before, as it is updated further down. A node without
  // weight is put back here at each step, so it resumes from the pending time when weight returns.
  // A pending time beyond the loop end drops the window, which would otherwise pull it back.
  if (m_pendingTimeSet && m_inactive) {
    m_time = m_pendingTime;
    if (m_loopWindowActive && m_pendingTime > m_loopEnd) m_loopWindowActive = false;
  }
  m_weight = weight;
  if (weight > kBlendEpsilon) {
    RegisterWithSkeleton(m_skeleton, this, m_priority, weight);
    m_inactive = false;
  } else {
    m_inactive = true;
  }
  const float rate = m_playing ? m_rate : 0.0f;
  // Wrapping needs a positive rate. Played backwards, time runs below 0 unwrapped, and
  // BuildSampleJob clamps it.
  bool wrapping = (m_loopWindowActive || m_looping) && rate > 0.0f;
  if (wrapping && m_time > m_loopEnd) m_time = m_loopEnd;
  m_previousTime = m_time;
  float t = m_time + rate * dt;
  m_loops = 0;
  const float span = m_loopEnd - m_loopStart;
  // With a window from 0.5 to 2 and a time of 1.9, moving 0.3 gives 2.2; one span of 1.5 is taken
  // off, leaving 0.7 and one wrap.
  while (wrapping && t >= m_loopEnd) {
    if (m_loops >= kMaxToldWraps || !(span >= kBlendEpsilon)) {
      // So many wraps in one step (or a window too short to play) are folded
      // without the listener.
      if (!m_wrapsFolded) {
        LOG_WARN(kLogCh_Anim, "animation '%s': more than %d wraps in one step are folded",
                 AnimName(), int(kMaxToldWraps));
        m_wrapsFolded = true;
      }
      if (span >= kBlendEpsilon) {
        // Finds the remaining wraps by division. With a window from 0 to 1, 64 wraps counted and t
        // still at 5.5, extra is 4 + 1 = 5, the total 69 and the new time 0.5. The cap keeps the
        // total within int32_t.
        const double extra = std::floor(double(t - m_loopEnd) / double(span)) + 1.0;
        const double total = double(m_loops) + extra;
        m_loops = total > 2.0e9 ? 2000000000 : int32_t(total);
        t = m_loopStart + float(std::fmod(double(t - m_loopStart), double(span)));
        if (t >= m_loopEnd) t = m_loopStart;
      } else {
        t = m_loopStart;
        ++m_loops;
      }
      break;
    }
    // The listener hears how much of the step was left after the loop end, in unscaled time: 0.3
    // beyond at rate 2 is 0.15. If it answers false, the excess is not wrapped and the clip plays
    // on.
    if (m_loopListener &&
        !m_loopListener->OnLoop(this, (t - m_loopEnd) / m_rate, m_loopWindowActive)) {
      m_looping = false;
      m_loopWindowActive = false;
      wrapping = false;
      break;
    }
    t -= span;
    ++m_loops;
  }
  // Only the upper end is capped. If the listener refused a wrap at the clip's end, the node stops
  // in this same step; m_holdAtEnd still keeps the answer true.
  m_time = t < m_duration ? t : m_duration;
  if (!m_looping && !m_loopWindowActive && t >= m_duration) m_playing = false;
  return m_playing || m_holdAtEnd;
}

void BlendNode_Control::FreeTables() {
  FreeAnimObject(m_pairs);
  FreeAnimObject(m_unmapped);
  FreeAnimObject(m_trackWeights);
  FreeKeyCache(m_keyCache);
  m_pairs = m_unmapped = nullptr;
  m_trackWeights = nullptr;
  m_keyCache = nullptr;
  m_pairTotal = m_unmappedTotal = 0;
  for (uint32_t l = 0; l < Rig::kMaxLevels; ++l)
    m_pairCounts[l] = m_unmappedCounts[l] = m_decodeCounts[l] = m_pairRuns[l] = 0;
}

namespace {

// Whether byte `side` of the first n pairs counts up by one from the first's.
bool PairsRise(const uint8_t* pairs, uint32_t n, uint32_t side) {
  for (uint32_t k = 1; k < n; ++k)
    if (pairs[2 * k + side] != pairs[side] + k) return false;
  return true;
}

}  // namespace

// Sorts the rig's joints into those the clip has a track for and those it has none for. Binding
// again unbinds first, so old events and tables do not stay behind.
void BlendNode_Control::Bind(Skeleton* skeleton) {
  if (m_skeleton) Unbind();
  m_skeleton = skeleton;
  if (!skeleton) return;
  const Rig& rig = *skeleton->GetRig();
  const uint32_t levels = rig.m_levelCount;
  m_eventLevel = uint8_t(levels ? levels - 1 : 0);
  m_eventJointCount = uint16_t(levels ? rig.LevelCount(m_eventLevel) : 0);
  if (!m_resource || levels == 0) return;

  InlineArray<uint8_t, 64> joints{kMem_AnimRuntime};
  if (m_jointNames.Count() != 0) {
    // Named joints take the place of the mask. They may come in any order, repeat or be absent
    // from the rig, while the merge below and the run test in BuildSampleJob need them rising and
    // unique.
    for (const Name& name : m_jointNames) {
      const uint8_t j = rig.FindJoint(name, 0);
      if (j != kNoJoint && j < rig.LevelCount(0)) joints.Add(j);
    }
    std::sort(joints.begin(), joints.end());
    uint32_t unique = 0;
    for (uint32_t i = 0; i < joints.Count(); ++i)
      if (unique == 0 || joints[unique - 1] != joints[i]) joints[unique++] = joints[i];
    joints.Resize(unique);
  } else {
    rig.GetSubtree(joints, m_mask);
  }

  const uint32_t tracks = m_resource->m_trackJointCount;
  const uint8_t* trackJoints = m_resource->m_trackJoints;
  InlineArray<uint8_t, 128> pairs{kMem_AnimRuntime};
  InlineArray<uint8_t, 64> unmapped{kMem_AnimRuntime};
  // Walks two rising lists together. Joints 0, 2, 5 against track joints 0, 5, 7 give the pairs
  // (slot 0, joint 0) and (slot 1, joint 5), and joint 2 is unmapped.
  uint32_t t = 0;
  for (uint8_t joint : joints) {
    while (t < tracks && trackJoints[t] < joint) ++t;
    if (t < tracks && trackJoints[t] == joint) {
      pairs.Add(uint8_t(t));
      pairs.Add(joint);
      ++t;
    } else {
      unmapped.Add(joint);
    }
  }
  m_pairTotal = pairs.Count() / 2;
  m_unmappedTotal = unmapped.Count();
  for (uint32_t l = 0; l < levels && l < Rig::kMaxLevels; ++l) {
    // A level holds the joints below its count, so its share of each rising list is a prefix. In
    // the example above, a level of 3 joints takes one pair and one unmapped joint and decodes one
    // track.
    const uint32_t c = rig.LevelCount(l);
    uint32_t p = 0, u = 0, decode = 0;
    while (p < m_pairTotal && pairs[2 * p + 1] < c) {
      if (pairs[2 * p] + 1u > decode) decode = pairs[2 * p] + 1u;
      ++p;
    }
    while (u < m_unmappedTotal && unmapped[u] < c) ++u;
    m_pairCounts[l] = uint8_t(p);
    m_unmappedCounts[l] = uint8_t(u);
    m_decodeCounts[l] = uint8_t(decode < tracks ? decode : tracks);
  }
  if (m_pairTotal) {
    const uint32_t room = (m_pairTotal + 7) / 8 * 8;
    m_pairs = static_cast<uint8_t*>(AllocAnimObject(room * 2));
    m_trackWeights = static_cast<float*>(AllocAnimObject((m_pairTotal + 3) / 4 * 4 * 4));
    if (m_pairs && m_trackWeights) {
      for (uint32_t i = 0; i < room * 2; ++i) m_pairs[i] = i < pairs.Count() ? pairs[i] : 0;
      for (uint32_t i = 0; i < (m_pairTotal + 3) / 4 * 4; ++i) m_trackWeights[i] = 0.0f;
      for (uint32_t l = 0; l < levels && l < Rig::kMaxLevels; ++l)
        m_pairRuns[l] =
            uint8_t(kPairsKnown | (PairsRise(m_pairs, m_pairCounts[l], 0) ? kPairSlotsRise : 0) |
                    (PairsRise(m_pairs, m_pairCounts[l], 1) ? kPairJointsRise : 0));
    }
  }
  if (m_unmappedTotal) {
    m_unmapped = static_cast<uint8_t*>(AllocAnimObject(m_unmappedTotal));
    if (m_unmapped)
      for (uint32_t i = 0; i < m_unmappedTotal; ++i) m_unmapped[i] = unmapped[i];
  }
  // Without memory for it the node samples as well, only slower.
  if (m_pairTotal && m_clip->GetKind() == kAnimKind_Compressed)
    m_keyCache = CreateKeyCache(*static_cast<const CompressedSkeletalAnimation*>(m_clip));
  if ((m_pairTotal && (!m_pairs || !m_trackWeights)) || (m_unmappedTotal && !m_unmapped)) {
    // Out of memory: the node drives nothing rather than half its joints.
    FreeTables();
  }
}

void BlendNode_Control::Unbind() {
  // Needs m_skeleton to stop the running events, so the pointer is cleared last.
  ReleaseEvents();
  FreeTables();
  m_skeleton = nullptr;
}

// Claims weight for one node and describes its work. What a joint has left is in remaining, so
// earlier nodes come first: a weight of 0.6 leaves 0.4 of 1, and a second node of 0.7 gets just
// that 0.4.
void BlendNode_Control::BuildSampleJob(BlendNode_Control* node, float weightScale, uint32_t level,
                                       float* remaining, float* bindWeights, Array<SampleJob>& jobs,
                                       Array<RootMotionJob>& rootJobs) {
  if (level >= Rig::kMaxLevels) return;
  const float w = node->m_weight * weightScale;
  const uint32_t pairs = node->m_pairCounts[level];
  const uint32_t unmapped = node->m_unmappedCounts[level];
  float largest = 0.0f, rootWeight = 0.0f;
  uint32_t k = 0;
  // Bind lists the joints rising without repeats, so first to last with no gap
  // is a run of consecutive joints: claimed four at a time, lane by lane the
  // loop's operations. The running maxima hold +0 or values above it, so their
  // order of meeting does not matter.
  if (pairs >= 4 && node->m_pairs[2 * pairs - 1] - node->m_pairs[1] == int(pairs - 1)) {
    float* const run = remaining + node->m_pairs[1];
    float* const weights = node->m_trackWeights;
    const __m128 vw = _mm_set1_ps(w);
    __m128 big = _mm_setzero_ps();
    for (; k + 4 <= pairs; k += 4) {
      const __m128 left = _mm_loadu_ps(run + k);
      const __m128 claimed = _mm_min_ps(vw, left);
      _mm_storeu_ps(run + k, _mm_sub_ps(left, claimed));
      _mm_storeu_ps(weights + k, claimed);
      big = _mm_max_ps(claimed, big);
    }
    big = _mm_max_ps(big, _mm_movehl_ps(big, big));
    big = _mm_max_ss(big, _mm_shuffle_ps(big, big, 1));
    largest = _mm_cvtss_f32(big);
    if (node->m_pairs[1] == 0) rootWeight = weights[0];
  }
  for (; k < pairs; ++k) {
    const uint8_t joint = node->m_pairs[2 * k + 1];
    const float claimed = w < remaining[joint] ? w : remaining[joint];
    remaining[joint] -= claimed;
    node->m_trackWeights[k] = claimed;
    if (claimed > largest) largest = claimed;
    if (k == 0 && joint == 0) rootWeight = claimed;
  }
  // Joints without a track claim weight as well, which keeps later nodes from filling them; it
  // adds up in bindWeights across nodes.
  for (uint32_t k = 0; k < unmapped; ++k) {
    const uint8_t joint = node->m_unmapped[k];
    const float claimed = w < remaining[joint] ? w : remaining[joint];
    remaining[joint] -= claimed;
    bindWeights[joint] += claimed;
    if (k == 0 && joint == 0 && claimed > rootWeight) rootWeight = claimed;
  }
  // Times outside the clip (a negative rate) sample its ends.
  const float time = Clamp(node->m_time, 0.0f, node->m_duration);
  const float r = node->m_stopMotionRate;
  // At a stop-motion rate of 10, a time of 0.34 becomes floor(3.9) / 10 = 0.3. Rounding up near
  // the end can pass it, hence the second clamp. Root motion below uses the unrounded time.
  float sampleTime = r == 0.0f ? time : std::floor(r * time + 0.5f) / r;
  sampleTime = Clamp(sampleTime, 0.0f, node->m_duration);
  if (pairs > 0) {
    // The job refers to the node's own tables, so the node has to stay bound, and must not build
    // another job, until this one has been used.
    SampleJob& job = *jobs.AddDefault();
    job.clip = node->m_clip;
    job.kind = int32_t(node->m_clip->GetKind());
    job.pairs = node->m_pairs;
    job.trackWeights = node->m_trackWeights;
    const Rig& rig = *node->m_skeleton->GetRig();
    job.pairsAtLevel = uint8_t(pairs);
    job.pairsAtCoarsest = node->m_pairCounts[rig.m_levelCount - 1];
    job.pairsAtLevel0 = node->m_pairCounts[0];
    job.tracksToDecode = node->m_decodeCounts[level];
    job.pairRuns = node->m_pairRuns[level];
    job.trackCount = node->m_resource->m_trackJointCount;
    job.channelMap = node->m_resource->m_channelMap;
    job.channelCount = node->m_resource->m_channelCount;
    job.largestClaim = largest;
    job.sampleTime = sampleTime;
    job.keyCache = node->m_keyCache;
  }
  if (node->m_rootHeader && node->m_rootFlags != 0 && rootWeight > kBlendEpsilon) {
    RootMotionJob& job = *rootJobs.AddDefault();
    job.header = node->m_rootHeader;
    job.headerSize = node->m_rootHeaderSize;
    job.rootWeight = rootWeight;
    job.translationScale =
        (node->m_rootFlags & kRootTranslation) ? node->m_translationScale : vec3{0, 0, 0};
    job.rotationScale = (node->m_rootFlags & kRootRotation) ? node->m_rotationScale : 0.0f;
    // Together these describe the way covered in the step; after a wrap from 1.9 to 0.7 the two
    // times alone would look like a move backwards.
    job.previousTime = Clamp(node->m_previousTime, 0.0f, node->m_duration);
    job.time = time;
    job.loopStart = node->m_loopStart;
    job.loopEnd = node->m_loopEnd;
    job.loops = node->m_loops;
    job.memo = &node->m_rootMemo;
  }
}

// Falls back to the root for an event without a joint name, one whose joint the rig does not know,
// or one outside the event level, whose claims PostEvents does not fill in.
uint8_t BlendNode_Control::EventJoint(const AnimEvent& event) const {
  if (event.m_jointName.IsEmpty() || !m_skeleton) return 0;
  const uint8_t j = m_skeleton->GetRig()->FindJoint(event.m_jointName, 0);
  return j != kNoJoint && j < m_eventJointCount ? j : 0;
}

// Starts a clone of each crossed event whose joint this node claimed first; the authored event
// stays as it is. The handle is kept with the joint so that PostEvents and ReleaseEvents can stop
// the instance.
void BlendNode_Control::FireWindow(float t0, float t1, const uint8_t* firstClaims,
                                   Array<AnimEvent*>& scratch) {
  scratch.Clear();
  m_resource->CollectEvents(scratch, t0, t1);
  const RsHandle h = m_anim.GetHandle();
  if (RsHandleIsValid(h)) AnimEventList::CollectGlobalEvents(h, t0, t1, scratch);
  for (AnimEvent* authored : scratch) {
    const uint8_t joint = EventJoint(*authored);
    if (!firstClaims[joint]) continue;
    AnimEvent* instance = authored->Clone();
    if (!instance) continue;
    instance->m_firingAnim = h;
    const AnimEventHandle handle = m_skeleton->AddEventInstance(instance);
    m_active.Add({handle, joint});
  }
}

// The caller passes one claims array from node to node, while firstClaims marks the joints nobody
// had before this one. Two blended clips thus do not both fire for the same joint.
bool BlendNode_Control::PostEvents(uint8_t* claims) {
  if (!m_skeleton || !m_resource) return false;
  const int32_t generation = AnimEventList::GlobalGeneration();
  if (generation != m_eventGeneration) {
    m_eventGeneration = generation;
    m_hasEvents = ComputeHasEvents();
  }
  uint8_t firstClaims[256] = {};
  const uint32_t pairs = m_pairs ? m_pairCounts[m_eventLevel] : 0;
  const uint32_t unmapped = m_unmapped ? m_unmappedCounts[m_eventLevel] : 0;
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint8_t j = m_pairs[2 * k + 1];
    if (!claims[j]) firstClaims[j] = 1;
    claims[j] = 1;
  }
  for (uint32_t k = 0; k < unmapped; ++k) {
    const uint8_t j = m_unmapped[k];
    if (!claims[j]) firstClaims[j] = 1;
    claims[j] = 1;
  }
  if (m_hasEvents) {
    InlineArray<AnimEvent*, 8> crossed{kMem_AnimRuntime};
    // Records of joints another node now claims first are stopped; dead ones go.
    for (uint32_t i = 0; i < m_active.Count();) {
      const ActiveEvent& record = m_active[i];
      if (firstClaims[record.joint] && Skeleton::GetEventInstance(record.handle)) {
        ++i;
        continue;
      }
      // Stopping comes before removal, because record refers into the array. The swap moves the
      // last record into slot i, so i is not advanced.
      if (!firstClaims[record.joint]) m_skeleton->StopEventInstance(record.handle);
      m_active.RemoveAtSwap(i);
    }
    if (m_loops <= 0) {
      FireWindow(m_previousTime, m_time, firstClaims, crossed);
    } else {
      // With two wraps from 1.9 to 0.7 in a window from 0.5 to 2, the stretches are 1.9 to 2, one
      // full 0.5 to 2, and 0.5 to 0.7. The cap bounds the work after a folded step.
      FireWindow(m_previousTime, m_loopEnd, firstClaims, crossed);
      const int32_t whole = m_loops - 1 < kMaxToldWraps ? m_loops - 1 : kMaxToldWraps;
      for (int32_t k = 0; k < whole; ++k) FireWindow(m_loopStart, m_loopEnd, firstClaims, crossed);
      FireWindow(m_loopStart, m_time, firstClaims, crossed);
    }
  }
  // Joints are unique and each is either paired or unmapped, so equal totals mean every joint of
  // the level is driven.
  return m_pairCounts[m_eventLevel] + m_unmappedCounts[m_eventLevel] == m_eventJointCount &&
         m_eventJointCount != 0;
}

void BlendNode_Control::ReleaseEvents() {
  if (m_skeleton)
    for (const ActiveEvent& record : m_active) m_skeleton->StopEventInstance(record.handle);
  m_active.Clear();
}

BlendNode* BlendNode_Control::CloneRemapped(const AnimMap* map) const {
  // A node with another mask or with named joints is not cloned. One with a handle needs a
  // playable substitute from the map; one made from a bare record is cloned only when no map is
  // given.
  if (m_mask != RootMask() || m_jointNames.Count() != 0) return nullptr;
  BlendNode_Control* clone = nullptr;
  const RsHandle h = m_anim.GetHandle();
  if (RsHandleIsValid(h)) {
    const RsHandle mapped = AnimMap::Remap(map, h);
    if (!RsHandleIsValid(mapped)) return nullptr;
    RsRef<AnimResource> ref(mapped);
    if (!IsPlayable(ref)) return nullptr;
    clone = new BlendNode_Control(ref, m_looping, RootMask(), m_rootFlags, m_holdFirstFrame);
  } else {
    if (map) return nullptr;
    clone = new BlendNode_Control(m_resource, m_looping, RootMask(), m_rootFlags, m_holdFirstFrame);
  }
  if (!clone) return nullptr;
  clone->m_id = m_id;
  clone->m_mirror = true;
  return clone;
}

// The clone's clip may be shorter, so time is capped at its duration. Weight, previous time and
// wrap count are left to the clone's own Advance.
bool BlendNode_Control::CopyStateTo(const AnimMap* map, BlendNode* clone) const {
  (void)map;
  if (!clone || clone->GetKind() != kBNK_Animation || !clone->HasTimeline()) return false;
  auto* c = static_cast<BlendNode_Control*>(clone);
  c->m_time = c->m_duration < m_time ? c->m_duration : m_time;
  c->m_rate = m_rate;
  c->m_rootFlags = m_rootFlags;
  c->m_translationScale = m_translationScale;
  c->m_rotationScale = m_rotationScale;
  c->m_holdFirstFrame = m_holdFirstFrame;
  c->m_looping = m_looping;
  c->m_holdAtEnd = m_holdAtEnd;
  c->m_loopWindowActive = m_loopWindowActive;
  return true;
}

// The new node has no looping, no root motion and the root mask, whatever the source has. Its id
// has to be set before SyncFrom, which refuses a different one.
BlendNode* BlendNode_Control::CreateRemapped(Skeleton* skeleton, const AnimMap* map, float weight) {
  if (m_jointNames.Count() != 0) return nullptr;
  BlendNode_Control* node = nullptr;
  const RsHandle h = m_anim.GetHandle();
  if (RsHandleIsValid(h)) {
    const RsHandle mapped = AnimMap::Remap(map, h);
    if (!RsHandleIsValid(mapped)) return nullptr;
    RsRef<AnimResource> ref(mapped);
    if (!IsPlayable(ref)) return nullptr;
    node = new BlendNode_Control(ref, false, RootMask(), 0, false);
  } else {
    if (map || !m_resource) return nullptr;
    node = new BlendNode_Control(m_resource, false, RootMask(), 0, false);
  }
  if (!node) return nullptr;
  node->m_id = m_id;
  node->m_priority = m_priority;
  node->Bind(skeleton);
  node->SyncFrom(*this, weight);
  return node;
}

bool BlendNode_Control::SyncFrom(const BlendNode& other, float weight) {
  if (other.GetId() != m_id || other.GetKind() != kBNK_Animation || !other.HasTimeline())
    return false;
  const auto& o = static_cast<const BlendNode_Control&>(other);
  m_time = o.m_time < m_duration ? o.m_time : m_duration;
  const float w = weight > 0.0f ? weight : 0.0f;
  // The weight is the smaller of the two and not below 0: 0.8 asked for against 0.5 in the source
  // gives 0.5.
  m_weight = w < o.m_weight ? w : o.m_weight;
  m_previousTime = o.m_previousTime < m_duration ? o.m_previousTime : m_duration;
  m_loops = o.m_loops;
  return true;
}
