/*
 * Captures the skeleton's local transforms when bound and offers them to the sampler as a clip.
 * Bind allocates the pose, the identity joint pairs and the track weights, which Unbind frees
 * together. Each step Advance stores the weight, and BuildSampleJob then turns it into a claim per
 * joint and a job that points into this node's buffers, so the node must stay bound until the job
 * has been sampled.
 */
#include "anim/BlendNode_Pose.h"

#include <cmath>

#include "anim/SkeletalAnimation.h"
#include "core/Log.h"

BlendNode_Pose::~BlendNode_Pose() {
  if (m_skeleton) Unbind();
}

bool BlendNode_Pose::Advance(float weight, float dt) {
  (void)dt;
  if (!std::isfinite(weight)) {
    LOG_ERROR(kLogCh_Anim, "pose node %d: weight %g refused", GetId(), double(weight));
    return true;
  }
  m_weight = weight;
  if (weight > kBlendEpsilon) RegisterWithSkeleton(m_skeleton, this, m_priority, weight);
  return true;
}

void BlendNode_Pose::Bind(Skeleton* skeleton) {
  if (m_skeleton) Unbind();
  m_skeleton = skeleton;
  if (!skeleton) return;
  const Rig& rig = *skeleton->GetRig();
  const uint32_t n = skeleton->CurrentLevelJointCount();
  m_coarsestJoints = uint16_t(rig.m_levelCount ? rig.LevelCount(rig.m_levelCount - 1) : 0);
  SkeletonPose& pose = skeleton->Pose();
  pose.UpdateLocalTransforms(0, n);
  m_pose = new (kMem_AnimRuntime) PoseAnimation(pose.Locals().Data(), n);
  m_pairs = static_cast<uint8_t*>(AllocAnimObject(n * 2 + 16));
  // Room is rounded up to groups of four floats plus one spare group: 5 joints get 8 + 4 = 12
  // floats.
  m_trackWeights = static_cast<float*>(AllocAnimObject(((n + 3) / 4 * 4 + 4) * sizeof(float)));
  if (!m_pose || !m_pairs || !m_trackWeights) {
    Unbind();
    // Unbind has cleared the skeleton; the node stays attached without a pose, and BuildSampleJob
    // skips it.
    m_skeleton = skeleton;
    return;
  }
  for (uint32_t i = 0; i < n; ++i) m_pairs[2 * i] = m_pairs[2 * i + 1] = uint8_t(i);
  for (uint32_t i = 0; i < (n + 3) / 4 * 4; ++i) m_trackWeights[i] = 0.0f;
  m_captured = uint16_t(n);
}

void BlendNode_Pose::Unbind() {
  delete m_pose;
  m_pose = nullptr;
  FreeAnimObject(m_pairs);
  FreeAnimObject(m_trackWeights);
  m_pairs = nullptr;
  m_trackWeights = nullptr;
  m_captured = 0;
  m_skeleton = nullptr;
}

bool BlendNode_Pose::PostEvents(uint8_t* claims) {
  for (uint32_t j = 0; j < m_coarsestJoints; ++j) claims[j] = 1;
  return true;
}

void BlendNode_Pose::BuildSampleJob(BlendNode_Pose* node, float weightScale, uint32_t levelJoints,
                                    float* remaining, Array<SampleJob>& jobs) {
  if (!node->m_pose) return;
  const uint32_t n = levelJoints < node->m_captured ? levelJoints : node->m_captured;
  const float x = node->m_weight * weightScale;
  for (uint32_t i = 0; i < n; ++i) {
    // A joint gives no more than it has left: with 0.5 remaining, a weight of 0.6 claims 0.5 and
    // leaves nothing for later nodes.
    const float claimed = x < remaining[i] ? x : remaining[i];
    remaining[i] -= claimed;
    node->m_trackWeights[i] = claimed;
  }
  SampleJob& job = *jobs.AddDefault();
  job.clip = node->m_pose;
  job.kind = int32_t(kAnimKind_Pose);
  job.pairs = node->m_pairs;
  job.trackWeights = node->m_trackWeights;
  job.pairsAtLevel = job.tracksToDecode = job.trackCount = uint8_t(n);
  job.pairsAtLevel0 = job.pairsAtCoarsest = uint8_t(node->m_coarsestJoints);
}
