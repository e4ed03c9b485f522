#pragma once
// The per-entity animation runtime as far as joints go: the rig, the current pose
// (the bind pose until something evaluates one), the float channel values and
// the owner transform, with the queries that place joints in the world, the
// followers that hang transforms on joints, and the table of running animation
// event instances. A skeleton belongs to its entity: one thread at a time.
#include <cstdint>
#include <new>

#include "anim/Rig.h"
#include "anim/SkeletalAnimation.h"
#include "anim/SkeletonPose.h"
#include "anim/Skinning.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/SlotArray.h"
#include "core/math/Quat.h"
#include "platform/Thread.h"
#include "resources/RsRef.h"

class AnimEvent;
class AnimMap;
class BlendNode;
class BlendNode_Procedural;
struct CompressedKeyCache;
class CoTransform;
class Entity;
class SkeletalAnimation;

using AnimEventHandle = SlotHandle<AnimEvent>;

// SampleJob::pairRuns: known; the slots, and the joints, count up by one from
// the first pair's.
enum : uint8_t { kPairsKnown = 1, kPairSlotsRise = 2, kPairJointsRise = 4 };

// One sampled leaf of a step: which clip tracks drive which joints with what
// weight. Built by the leaf during the gather; the skeleton fills the memory
// fields before sampling.
struct SampleJob {
  const SkeletalAnimation* clip = nullptr;
  int32_t kind = 0;                     // AnimationKind
  const uint8_t* pairs = nullptr;       // (slot, joint) pairs, by joint
  const float* trackWeights = nullptr;  // one a pair
  uint8_t pairsAtLevel = 0;
  uint8_t pairsAtCoarsest = 0;
  uint8_t pairsAtLevel0 = 0;
  uint8_t tracksToDecode = 0;
  uint8_t trackCount = 0;
  const uint8_t* channelMap = nullptr;  // clip channel -> skeleton channel
  uint8_t channelCount = 0;
  // How the level's pairs run (kPairs* bits), where the leaf knows it: its
  // pairs are fixed when it binds, and the evaluation need not test them each
  // step. Without kPairsKnown the evaluation tests them.
  uint8_t pairRuns = 0;
  float largestClaim = 0.0f;  // the weight of the job's float channels
  float sampleTime = 0.0f;    // seconds
  int32_t memoryResult = 0;
  SampleMemoryRange memory;
  const uint8_t* hint = nullptr;
  // The leaf's key cache of the clip (compressed clips), or null.
  CompressedKeyCache* keyCache = nullptr;
};

// A leaf's last root sample. A step's previous time is most often the step
// before's time, so its sample is taken from here instead of decoded again:
// the same clip, hint and time bits give the same sample.
struct RootSampleMemo {
  const uint8_t* header = nullptr;  // none held while null
  const uint8_t* hint = nullptr;
  float time = 0.0f;
  JointTransform sample;
};

// The root's movement of one leaf over a step, wraps included.
struct RootMotionJob {
  const uint8_t* header = nullptr;  // a compressed clip's block
  uint32_t headerSize = 0;
  float rootWeight = 0.0f;
  vec3 translationScale = {0, 0, 0};  // 0 on an axis not taken
  float rotationScale = 0.0f;         // 0 when rotation is not taken
  float previousTime = 0.0f, time = 0.0f, loopStart = 0.0f, loopEnd = 0.0f;
  int32_t loops = 0;
  const uint8_t* startHint = nullptr;
  const uint8_t* endHint = nullptr;
  RootSampleMemo* memo = nullptr;  // the leaf's, or none
};

// What the gather reads and writes.
struct SampleParams {
  uint8_t levelJoints = 0, level0Joints = 0, coarsestJoints = 0;
  uint16_t leafCount = 0;
  uint8_t level = 0;
  BlendNode* const* leaves = nullptr;
  float breatheTotal = 0.0f;
  float* proceduralWeights = nullptr;
  float* bindFill = nullptr;
  float largestBindFill = 0.0f;
  uint16_t contributing = 0, sampleJobs = 0, rootJobs = 0, procedural = 0;
};

// A transform hung on a joint: whatever is attached to the joint is parented to
// `transform`, which the skeleton keeps on the joint (or on the fallback joint
// with the offset while the joint is not evaluated).
struct JointFollower {
  uint8_t joint = kNoJoint;
  uint8_t fallbackJoint = kNoJoint;
  Transform fallbackOffset = {{0, 0, 0}, {0, 0, 0, 1}};
  CoTransform* transform = nullptr;  // owned; belongs to no entity
};

class Skeleton {
 public:
  // The rig must outlive the skeleton.
  explicit Skeleton(const Rig* rig);
  // A skeleton holding the named rig for its lifetime; null (logged on "Anim")
  // when the reference names no rig that loads.
  static Skeleton* Create(const RsRef<Rig>& rig);
  // Stops and deletes the running event instances, then the followers' transforms
  // (what hangs on them comes loose), then lets go of a held rig.
  ~Skeleton();
  // On a line's start, so that the skinning request's fields share one line.
  static void* operator new(size_t size, MemoryCategory category) {
    return AllocOrDie(size, alignof(Skeleton), category);
  }
  static void* operator new(size_t size) {
    return ::operator new(size, std::align_val_t(alignof(Skeleton)));
  }
  static void operator delete(void* block) {
    ::operator delete(block, std::align_val_t(alignof(Skeleton)));
  }
  static void operator delete(void* block, MemoryCategory) {
    ::operator delete(block, std::align_val_t(alignof(Skeleton)));
  }
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  const Rig* GetRig() const { return m_rig; }
  SkeletonPose& Pose() { return m_pose; }
  Array<float>& ChannelValues() { return m_channels; }
  void SetOwnerTransform(CoTransform* owner) { m_owner = owner; }
  CoTransform* GetOwnerTransform() const { return m_owner; }
  // Joints below the current level's joint count are evaluated.
  uint32_t CurrentLevelJointCount() const { return m_rig->LevelCount(m_currentLevel); }

  // The owner's world transform (brought up to date first), or the identity.
  void GetOwnerTransform(Transform& out) const;
  // Position and rotation of the joint in model space, made valid first.
  void GetJointModelTransform(uint8_t joint, Transform& out);
  void GetJointWorldTransform(uint8_t joint, Transform& out);
  void GetJointWorldTransformAndScale(uint8_t joint, Transform& out, vec3& scale);
  // False when the rig has no such joint or it is not evaluated at the current
  // level.
  bool GetJointWorldTransformByName(const Name& name, Transform& out);
  // The coarsest level's joint nearest to a world point (the lower index of
  // equals); kNoJoint for a rig without joints.
  uint8_t FindNearestJoint(vec3 point);
  // The nearest of the named joints (each the first rig joint of that name);
  // kNoJoint, and `squaredDistance` untouched, when none is found.
  uint8_t FindNearestNamedJoint(vec3 point, const Array<Name>& names,
                                float* squaredDistance = nullptr);

  // Parents the transform to the joint at `local`, through the joint's follower
  // (made on the first attachment). False without an owner transform or for a
  // joint the rig does not have.
  bool AttachTransformToJoint(CoTransform* transform, uint8_t joint, const Transform& local);
  bool AttachTransformToJointByName(const Name& name, CoTransform* transform,
                                    const Transform& local);
  // Puts the follower's transform on its joint (or its fallback).
  void RefreshFollower(JointFollower& follower);
  // Every follower something hangs on.
  void RefreshFollowers();
  // The first follower of the joint, or null.
  JointFollower* FindFollower(uint8_t joint);
  uint32_t FollowerCount() const { return m_followers.Count(); }

  // Event instances. A node hands over a clone it made; the skeleton fires it
  // at the next UpdateEventInstances and owns it from now on.
  AnimEventHandle AddEventInstance(AnimEvent* instance);
  // Asks for the instance to be stopped and deleted at the next update; a stale
  // handle is skipped then.
  void StopEventInstance(const AnimEventHandle& handle);
  // Fires the new instances, updates every live one and stops those that are
  // done or were asked to stop. Simulation thread, between evaluations.
  void UpdateEventInstances(Entity* entity, float stepSeconds);
  // Stops and deletes every live instance; both pending lists empty.
  void DestroyEventInstances();
  uint32_t EventInstanceCount() const { return m_events.LiveCount(); }
  // Told after each Fire and UpdateFired and before each Stop (tools that show
  // what events do); null for none.
  enum EventStage { kEvent_Fire, kEvent_Update, kEvent_Stop };
  using EventTrace = void (*)(void* user, EventStage stage, AnimEvent& instance,
                              Skeleton& skeleton);
  void SetEventTrace(EventTrace trace, void* user) {
    m_trace = trace;
    m_traceUser = user;
  }
  static AnimEvent* GetEventInstance(const AnimEventHandle& handle) {
    return SlotArray<AnimEvent>::Get(handle);
  }

  // The leaves registered this step, in registration order.
  Array<BlendNode*>& Leaves() { return m_leaves; }
  // Mirroring another skeleton's leaves. With a source, the mirrored leaves are
  // synchronised with (or remapped from) the source's timed leaves and blend in
  // over the blend time; without one, they are dropped and fading leaves fade.
  // The result is merged into this step's leaves and event nodes.
  void UpdatePoseSource(Skeleton* source, const AnimMap* map, float dt, float blendTime);
  // The mirrored leaves fade out over the blend time (at once without one).
  void StopMirroring(float blendTime);
  // Merges `other` into `target`, both in descending priority; among equal
  // priorities the other list's leaves come first.
  static void MergeLeaves(Array<BlendNode*>& target, const Array<BlendNode*>& other);
  const Array<BlendNode*>& MirroredLeaves() const { return m_mirrored; }
  const Array<BlendNode*>& FadingLeaves() const { return m_fading; }
  float MirrorBlendWeight() const { return m_mirrorBlendWeight; }

  // The stack entries that post events this step (those not fading out).
  Array<BlendNode*>& EventNodes() { return m_eventNodes; }

  // Evaluation. Update runs after the stack advanced its nodes, on the thread
  // that advanced them: the pose source's leaves merged in, then Evaluate.
  // A pose-source map must have been resolved (ResolvePoseSourceMap) on the
  // simulation thread first.
  void SetPoseSource(Skeleton* source, const RsRef<AnimMap>& map, float blendTime);
  // The skeleton mirrored from now on; its map and blend time stay.
  void SetPoseSourceSkeleton(Skeleton* source) { m_poseSource = source; }
  // Loads the pose source's map (simulation thread, before the step's task).
  void ResolvePoseSourceMap();
  void Update(float dt);
  // Gather, FinishGather and EvaluatePose in order.
  void Evaluate();
  // Weight claims of the registered leaves into jobs, bind fill weights.
  void Gather();
  // Skip notices, the jobs' sample memory, event posting.
  void FinishGather();
  // Samples the jobs into the level's local transforms and extracts root motion.
  void EvaluatePose();
  // Lets the procedural leaves of the step change the pose and empties their
  // list; true when there were any. Simulation thread, after the post-step pass.
  bool ApplyProceduralNodes();
  // The post-step pass's end: the step's leaves, event nodes and jobs dropped.
  void ClearStep();
  // Start fetching the fields the post-step pass reads and writes; the owner
  // transform's once m_owner has come (a pass calls it some skeletons later).
  // The lines it only reads are fetched to be shared: the evaluating worker
  // keeps its copy of them.
  void PrefetchStepEnd() const {
    __builtin_prefetch(this);
    __builtin_prefetch(&m_owner);
    platform::thread::PrefetchForWrite(&m_leaves);
  }
  // Start fetching, for writing, the skeleton's lines an evaluation writes:
  // those before the skinning request's, which the requests after the step
  // take on the simulation thread and an evaluating worker would only steal.
  void PrefetchEvaluation() const {
    const char* at = reinterpret_cast<const char*>(this);
    const char* end = reinterpret_cast<const char*>(&m_skinJob);
    for (; at < end; at += 64) platform::thread::PrefetchForWrite(at);
  }
  // The procedural leaves' list, which the procedural pass reads, and the
  // skinning request's line, which the requests after the step read and
  // write: the last pass over every skeleton brings it in for them, which a
  // crowd's requests would otherwise each wait for in turn.
  void PrefetchProcedural() const {
    __builtin_prefetch(&m_procedural);
    platform::thread::PrefetchForWrite(&m_skinJob.result);
  }
  void PrefetchOwner() const {
    if (!m_owner) return;
    const char* at = reinterpret_cast<const char*>(m_owner);
    platform::thread::PrefetchForWrite(at);
    platform::thread::PrefetchForWrite(at + 64);
  }

  // This frame's skinning matrices for `count` bones (clamped to the rig's
  // joints, logged once a rig): computed now without a dispatcher, else by a job
  // the caller waits for. A second request of the frame (same keys) for no more
  // bones shares the first result. keyA names the frame: requests with other
  // second keys in it each get a job of their own, and the frame's results stay
  // shared until a request of another frame. Null when the arena is used up.
  SkinningResult* RequestSkinningMatrices(uint32_t keyA, uint32_t keyB, uint32_t count,
                                          FrameArena& arena, TaskDispatcher* dispatcher,
                                          const Array<SimulationChain>* chains);
  uint32_t SkinningJobCount() const { return m_skinJobs.Count(); }
  // The request without the computation: `job` is what fills the result, to be
  // run by RunSkinningJob on any thread (null where an earlier result of the
  // frame is shared or the arena is used up).
  SkinningResult* PrepareSkinningMatrices(uint32_t keyA, uint32_t keyB, uint32_t count,
                                          FrameArena& arena, const Array<SimulationChain>* chains,
                                          SkinningMatricesJob*& job);
  static void RunSkinningJob(Skeleton* skeleton, TaskInstance<Skeleton>* job);
  // The job and the followers it took (see SkinningMatricesJob), begun in order.
  static void RunSkinningJobs(Skeleton* skeleton, TaskInstance<Skeleton>* job);

  // Sampling kernels (any thread; `out` holds n transforms). SampleAndAccumulate
  // writes each of the n before it reads any (EvaluatePose relies on it).
  static void SampleAndAccumulate(JointTransform* out, uint32_t n, uint32_t coarsest,
                                  uint32_t level0, const JointTransform* bindPose,
                                  const float* bindFill, float* channels, uint32_t channelCount,
                                  const SampleJob* jobs, uint32_t jobCount);
  static void AccumulateMapped(uint32_t coarsestPairs, uint32_t level0Pairs, uint32_t levelPairs,
                               const float* trackWeights, const JointTransform* scratch,
                               const uint8_t* pairs, JointTransform* out);
  static void AccumulateBindFill(uint32_t coarsest, uint32_t n, uint32_t level0, const float* fill,
                                 const JointTransform* bindPose, JointTransform* out);
  static void NormalizeRotations(uint32_t n, JointTransform* pose, uint32_t coarsest,
                                 uint32_t level0);
  // Root pose and movement of the jobs, highest first; answers the flags
  // (bit 0 rotation, bit 1 translation significant).
  static uint8_t ExtractRootMotion(Transform& rootPose, Transform& rootDelta,
                                   const RootMotionJob* jobs, uint32_t jobCount);
  // A rotation taken from the identity toward q by s.
  static quat ScaleRotation(const quat& q, float s);

  Array<SampleJob>& SampleJobs() { return m_sampleJobs; }
  Array<RootMotionJob>& RootMotionJobs() { return m_rootJobs; }
  Array<BlendNode_Procedural*>& ProceduralLeaves() { return m_procedural; }
  Array<float>& ProceduralWeights() { return m_proceduralWeights; }
  Array<float>& BindFillWeights() { return m_bindFill; }
  const SampleParams& Params() const { return m_params; }
  float LargestBindFill() const { return m_largestBindFill; }
  uint8_t RootMotionFlags() const { return m_rootFlags; }

  Transform m_rootDelta = {{0, 0, 0}, {0, 0, 0, 1}};
  Transform m_rootPose = {{0, 0, 0}, {0, 0, 0, 1}};
  bool m_postEvents = true;
  uint8_t m_requestedLevel = 0;
  uint8_t m_currentLevel = 0;
  uint8_t m_floatChannelLevel = 0;  // channels evaluated at levels up to this
  float m_breatheTotal = 0.0f;      // weights of this step's breathe leaves

 private:
  void FreeEventSlot(const AnimEventHandle& handle);

  // What the post-step pass reads, on the line after the root's: with the
  // step's lists it empties, on the next, it reads three lines a skeleton.
  CoTransform* m_owner = nullptr;
  uint8_t m_rootFlags = 0;
  RsHandle m_heldRig = kRsNullHandle;  // acquired by Create
  Array<JointFollower> m_followers{kMem_AnimRuntime};
  SlotArray<AnimEvent> m_events{kMem_Container};
  const Rig* m_rig;
  Array<BlendNode*> m_leaves{kMem_AnimRuntime};
  Array<BlendNode*> m_eventNodes{kMem_AnimRuntime};
  Array<SampleJob> m_sampleJobs{kMem_AnimRuntime};
  Array<RootMotionJob> m_rootJobs{kMem_AnimRuntime};
  SkeletonPose m_pose;
  Array<float> m_channels{kMem_Container};
  Array<BlendNode*> m_mirrored{kMem_AnimRuntime};  // owned
  Array<BlendNode*> m_fading{kMem_AnimRuntime};    // owned
  Array<float> m_fadeRates{kMem_AnimRuntime};
  float m_mirrorBlendRate = -1.0f;  // below 0: not started
  float m_mirrorBlendWeight = 0.0f;
  InlineArray<AnimEventHandle, 4> m_fired{kMem_Container};
  InlineArray<AnimEventHandle, 4> m_toStop{kMem_Container};
  EventTrace m_trace = nullptr;
  void* m_traceUser = nullptr;

  Skeleton* m_poseSource = nullptr;  // not owned
  RsRef<AnimMap> m_poseSourceMap;
  const AnimMap* m_resolvedMap = nullptr;
  float m_poseSourceBlendTime = 0.0f;
  Array<BlendNode_Procedural*> m_procedural{kMem_AnimRuntime};
  Array<float> m_proceduralWeights{kMem_AnimRuntime};
  Array<float> m_bindFill{kMem_AnimRuntime};
  float m_largestBindFill = 0.0f;
  // Whether the last gather may have left values other than zero in the
  // procedural weights or the bind fill (true before the first).
  bool m_proceduralWeightsWritten = true;
  bool m_bindFillWritten = true;
  SampleParams m_params;
  // The job's request fields end it: with the fields below, the one line a
  // request reads and writes.
  alignas(64) SkinningMatricesJob m_skinJob;

 public:
  // The level the local view draws at: skinning treats the joints past it as
  // following their parents. Presentation only; the pose keeps its own level.
  // Here, by the job's request fields and the job list, the lines a skinning
  // request reads: the evaluating worker keeps the others.
  uint8_t m_drawLevel = 0;

 private:
  uint16_t m_skinJoints;  // the rig's joints, what a request clamps to
  // Inline: every request reads and rewrites it, and a crowd's requests each
  // missed on its storage. Room for one, so that it ends the request's line.
  InlineArray<SkinningMatricesJob*, 1> m_skinJobs{kMem_AnimRuntime};  // m_skinJob among them or not
  std::atomic<bool> m_modelPassBusy{false};  // a skinning job brings the models up to date
};
