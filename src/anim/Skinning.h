#pragma once
// Skinning matrices: one 3×4 matrix a bone (inverse bind × model transform),
// stored as the three columns GL skinning shaders read as three vec4 a bone,
// with the bounds of the bones' positions. Bones above the current level follow
// their parents in the bind pose; hidden joints collapse their subtree onto
// themselves; simulated chains correct the transforms first. Results live in
// the caller's frame arena.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/TaskDispatcher.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"

class FrameArena;
class Skeleton;
class SkeletonPose;
struct JointTransform;

struct SkinningResult {
  float* matrices = nullptr;  // count × 12 floats, 16-byte aligned
  uint16_t count = 0;
  uint16_t extra = 0;  // the last ones: bones above the current level
  vec4 boundsMin = {0, 0, 0, 0};
  vec4 boundsMax = {0, 0, 0, 0};
  vec3 rigExtent = {0, 0, 0};
};

// What the simulation of one chain hands to skinning (its owner keeps it
// unchanged while skinning runs).
struct SimulationChainState {
  const vec4* positions = nullptr;
  const vec4* directions = nullptr;
  const vec4* restDirections = nullptr;  // unit xyz
  uint32_t subChainCount = 0;
  const uint32_t* linkCounts = nullptr;
};

struct SimulationChain {
  const SimulationChainState* state = nullptr;
  uint8_t rootJoint = 0;
  Array<uint8_t> joints{kMem_AnimRuntime};  // link i drives joints[i]
  bool orientation = false;
  bool translationOnly = false;
  bool rootIncluded = false;
  float weight = 1.0f;
};

// The skeleton's job: fills one result on a worker of the caller's dispatcher.
// Made for its skeleton and run by RunSkinningJobs, so a request leaves the
// task fields alone.
struct SkinningMatricesJob : TaskInstance<Skeleton> {
  // A job handed to a pool also fills the results of the requests that follow
  // it, up to kFollowers of them, until a thread starts it: while the threads
  // are busy the pool queues, takes and counts one task for several skeletons,
  // and they still begin in the order they were asked for. First, so that what
  // every request writes below lies next to the skeleton's job list.
  static constexpr uint32_t kFollowers = 15;
  static constexpr uint32_t kStarted = 1u << 31;
  // A second thread's hand with the followers: a job that starts with several
  // queues it, and each thread begins the next follower none has begun. The
  // last jobs of a frame's requests are the largest, taken while every thread
  // was busy, and a thread left idle at the end then shares them rather than
  // waiting for them.
  struct Helper : ThreadPool::Runnable {
    void Run(ThreadPool* pool) override;
    SkinningMatricesJob* job = nullptr;
    std::atomic<uint32_t> next{0};  // the next follower to begin
    uint32_t count = 0;
  };
  Helper helper;
  // A line's worth with the helper, so that the request fields below keep
  // their line (see the skeleton's layout).
  char helperPad[64 - sizeof(Helper)] = {};
  SkinningMatricesJob* followers[kFollowers] = {};
  SkinningResult* result = nullptr;
  const Array<SimulationChain>* chains = nullptr;
  uint32_t keys[2] = {~0u, ~0u};
  // What the result will hold: the job writes the result whole, so the request
  // leaves the arena's lines alone. The job works out the bones above the level
  // from the drawn level taken at the request.
  uint16_t count = 0;
  uint8_t drawLevel = 0;
  // Set by the request, cleared once the result is filled.
  std::atomic<bool> pending{false};
  // The count of followers, with kStarted once a thread took the job.
  std::atomic<uint32_t> runState{0};
  // Takes `job` as a follower (the requesting thread only); false once the job
  // started or is full.
  bool Join(SkinningMatricesJob* job);
};

namespace skinning {

// The matrices of n evaluated bones (their model transforms current) and
// `extra` bones above the level; bounds gets min and max. Nothing but the
// bounds (0) for n = 0. With fromLocals the pose's models are not read: they
// are worked out from the locals (see SkeletonPose::ModelsLeftByEvaluation).
void ComputeSkinningMatrices(const SkeletonPose& pose, float* out, const mat4* inverseBind,
                             const Array<SimulationChain>* chains, uint32_t n, uint32_t extra,
                             vec4 bounds[2], bool fromLocals = false);
// Chains corrections to `transforms` (bone count of them), in order.
void ApplySimulationChains(const Array<SimulationChain>& chains, const SkeletonPose& pose,
                           uint32_t boneCount, JointTransform* transforms);
void ApplyChainPositions(const SimulationChain& chain, JointTransform* transforms, float w,
                         uint32_t boneCount);
void ApplyChainDirections(const SimulationChain& chain, float w, uint32_t boneCount,
                          JointTransform* transforms);
void ApplySubChains(const SkeletonPose& pose, const SimulationChain& chain, float w,
                    uint32_t boneCount, JointTransform* transforms, uint32_t firstLink,
                    uint32_t subChains, const uint32_t* linkCounts);

}  // namespace skinning
