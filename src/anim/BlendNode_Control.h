#pragma once
// The leaf that plays one animation resource: playback time, rate and looping,
// the per-joint weight claims and sample jobs of the skeleton's evaluation, root
// motion, the events playback crosses, and wrap notices to its owner. Made and
// configured on the simulation thread; Advance, the loop listener and
// BuildSampleJob run on the stack's worker while the simulation thread waits.
#include <cstdint>

#include "anim/BlendNode.h"
#include "anim/Skeleton.h"
#include "core/Name.h"
#include "core/math/Vec.h"

class BlendNode_Control : public BlendNode {
 public:
  // Told at each wrap of the playback; false stops the looping.
  class LoopListener {
   public:
    virtual ~LoopListener() = default;
    virtual bool OnLoop(BlendNode_Control* node, float overshoot, bool loopWindow) = 0;
  };

  // Root-motion flag bits.
  static constexpr uint32_t kRootRotation = 1, kRootTranslation = 2;

  // Plays the resource the reference names, holding it for the node's life.
  // Callers check that it loads first (IsPlayable); a node without a resource
  // plays nothing.
  BlendNode_Control(const RsRef<AnimResource>& anim, bool looping, const Name& mask,
                    uint32_t rootFlags, bool holdFirstFrame);
  // Plays a record the caller keeps alive for the node's life (tools, tests).
  BlendNode_Control(const AnimResource* record, bool looping, const Name& mask, uint32_t rootFlags,
                    bool holdFirstFrame);
  ~BlendNode_Control() override;

  // True when the reference names a resource that loads.
  static bool IsPlayable(const RsRef<AnimResource>& anim);
  // The Name "Root": the whole body.
  static const Name& RootMask();

  // An explicit joint list in place of the mask; once, before the node is added.
  void SetJointNames(const Name* names, uint32_t count);
  const char* AnimName() const;
  // Jumps to the fraction when the node next becomes active.
  void SetPendingTime(float fraction);

  NodeIterator* CreateIterator() const override;
  float GetTime() const override;
  // Refused (logged on "Anim") when not finite.
  void SetTime(float fraction) override;
  bool HasTimeline() const override { return true; }
  BlendNode* CreateRemapped(Skeleton* skeleton, const AnimMap* map, float weight) override;
  bool SyncFrom(const BlendNode& other, float weight) override;
  bool ConsumeWeight(float amount) override;
  BlendNode* CloneRemapped(const AnimMap* map) const override;
  bool CopyStateTo(const AnimMap* map, BlendNode* clone) const override;
  // Refused (logged, nothing changed, still playing) for a weight or step that is
  // not finite.
  bool Advance(float weight, float dt) override;
  bool PostEvents(uint8_t* claims) override;
  void ReleaseEvents() override;
  void Bind(Skeleton* skeleton) override;
  void Unbind() override;
  void OnSkipped() override { m_inactive = true; }

  // Claims weights of the level's joints from `remaining` and appends this
  // step's sample job and root-motion job.
  static void BuildSampleJob(BlendNode_Control* node, float weightScale, uint32_t level,
                             float* remaining, float* bindWeights, Array<SampleJob>& jobs,
                             Array<RootMotionJob>& rootJobs);

  // Puts both times at `seconds`, no wraps, active (a follower clip's phase).
  void SetPhase(float seconds) {
    m_time = m_previousTime = seconds;
    m_loops = 0;
    m_inactive = false;
  }
  float MotionSpeed() const { return m_resource ? m_resource->m_motionSpeed : 0.0f; }

  const AnimResource* Resource() const { return m_resource; }
  const RsRef<AnimResource>& Animation() const { return m_anim; }
  float Duration() const { return m_duration; }
  float Seconds() const { return m_time; }
  float PreviousSeconds() const { return m_previousTime; }
  int32_t LoopsThisStep() const { return m_loops; }
  float Weight() const { return m_weight; }
  bool IsPlaying() const { return m_playing; }
  uint32_t PairCount(uint32_t level) const { return m_pairCounts[level]; }
  uint32_t UnmappedCount(uint32_t level) const { return m_unmappedCounts[level]; }
  uint32_t ActiveEventCount() const { return m_active.Count(); }

  float m_rate = 1.0f;
  uint32_t m_rootFlags;
  vec3 m_translationScale = {1, 1, 1};
  float m_rotationScale = 1.0f;
  bool m_holdAtEnd = false;
  bool m_loopWindowActive = false;
  bool m_looping;
  bool m_holdFirstFrame;
  LoopListener* m_loopListener = nullptr;  // not owned

 private:
  struct ActiveEvent {
    AnimEventHandle handle;
    uint8_t joint;
  };

  void Init(bool looping, uint32_t rootFlags, bool holdFirstFrame);
  bool ComputeHasEvents() const;
  uint8_t EventJoint(const AnimEvent& event) const;
  void FireWindow(float t0, float t1, const uint8_t* firstClaims, Array<AnimEvent*>& scratch);
  void FreeTables();

  RsRef<AnimResource> m_anim;
  const AnimResource* m_resource = nullptr;
  bool m_heldResource = false;
  const SkeletalAnimation* m_clip = nullptr;
  const uint8_t* m_rootHeader = nullptr;  // compressed clips with root motion
  uint32_t m_rootHeaderSize = 0;
  RootSampleMemo m_rootMemo;
  float m_duration = 0.0f;
  float m_loopStart = 0.0f, m_loopEnd = 0.0f;
  bool m_hasLoopWindow = false;

  uint8_t m_pairCounts[Rig::kMaxLevels] = {};
  uint8_t m_unmappedCounts[Rig::kMaxLevels] = {};
  uint8_t m_decodeCounts[Rig::kMaxLevels] = {};
  uint8_t m_pairRuns[Rig::kMaxLevels] = {};  // SampleJob::pairRuns by level
  uint8_t* m_pairs = nullptr;                // (track, joint), by joint
  uint8_t* m_unmapped = nullptr;
  float* m_trackWeights = nullptr;
  // The clip's key pairs as this node's last sample left them (compressed clips
  // with a key index): most of them serve the next step again.
  CompressedKeyCache* m_keyCache = nullptr;
  uint32_t m_pairTotal = 0, m_unmappedTotal = 0;
  uint8_t m_eventLevel = 0;
  uint16_t m_eventJointCount = 0;

  Name m_mask;
  Array<Name> m_jointNames{kMem_Blendshapes};  // replaces the mask when not empty
  Array<ActiveEvent> m_active{kMem_AnimRuntime};

  float m_time = 0.0f, m_previousTime = 0.0f;
  int32_t m_loops = 0;
  float m_weight = 1.0f;
  float m_pendingTime = 0.0f;
  int32_t m_eventGeneration = -1;
  bool m_hasEvents = false;
  bool m_playing = true;
  bool m_pendingTimeSet = false;
  bool m_inactive = false;
  bool m_wrapsFolded = false;  // logged once per node
};
