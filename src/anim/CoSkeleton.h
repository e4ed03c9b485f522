#pragma once
// The component that gives an entity an animated skeleton: it names the rig,
// owns the entity's Skeleton and BlendStack, and moves the entity's transform by
// the root motion they produce. The world drives every skeleton once a step
// (UpdateWorldSkeletons); Tick does nothing. A component may stand for another
// entity's skeleton (skeleton master), copy four layers of another's blend stack
// (layer master) or take another's pose (pose source). Simulation thread only;
// a step's jobs touch nothing but the blend stack and the skeleton.
#include <cstdint>

#include "anim/AnimMap.h"
#include "anim/AttachmentPoints.h"
#include "anim/Rig.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/Component.h"
#include "world/EntityRef.h"
#include "world/SkeletonJoints.h"

class BlendStack;
class Skeleton;
class SimWorld;
class TaskDispatcher;

class CoSkeleton : public Component {
  RTTI_DECLARE_CLASS(CoSkeleton)

 public:
  // Masters of either kind are followed this many links at most: deeper chains
  // run in the last wave.
  static constexpr uint32_t kMaxMasterDepth = 8;

  CoSkeleton();
  ~CoSkeleton() override;

  // Set-up with the named rig (a rig that does not load leaves the component
  // without skeleton, logged by the skeleton); with a rig the caller keeps
  // alive for the component's life (tools, tests).
  void Init(const RsRef<Rig>& rig);
  void Init(const Rig* rig);

  void OnAttach() override;
  void OnDetach() override;
  void OnComponentAdded(Component* other) override;
  void OnComponentRemoved(Component* other) override;

  // The step's update: false when the component belongs to the other wave
  // (components with a master of either kind run in the second).
  bool Update(bool secondWave, float dt, TaskDispatcher* dispatcher);
  // Update's part that reads other entities (masters, pose sources): on the
  // simulation thread, before the blend stack's advance, wherever that runs.
  void PrepareUpdate();
  // Root motion (or the origin placement), event instances, the step's lists
  // emptied, completions told, followers refreshed.
  void PostUpdate();
  // Evaluates the pose now, outside the step; nothing under a skeleton master.
  void ForceUpdate(bool rerunBlendStack);
  // With the flag: the owner's world placement becomes the origin.
  void CaptureOrigin(bool capture);

  // Masters. A master that would close a cycle is refused (logged on "Anim",
  // naming both entities; false).
  bool SetLayerMaster(Entity* master, const RsRef<AnimMap>& map);
  bool SetPoseSource(Entity* source, const RsRef<AnimMap>& map, float blendTime);
  bool SetSkeletonMaster(Entity* master);
  // The skeleton and blend stack this component stands for: the last component
  // reached along the skeleton masters.
  Skeleton* GetMasterSkeleton();
  BlendStack* GetMasterBlendStack();
  CoSkeleton* GetMasterComponent();
  // How many layer-master or pose-source links lead from here (capped).
  uint32_t MasterDepth();

  // Local joint transforms copied by joint name; joint 0 and joints the source
  // lacks become the identity.
  static void CopyPoseByJointNames(CoSkeleton& source, CoSkeleton& target);

  Skeleton* GetSkeleton() const { return m_skeleton; }
  // The skeleton that drives `component`: its driver's (the skeleton master's)
  // skeleton, or when the driver follows another, the driver's master skeleton;
  // without a driver its own. Null for a null component.
  static Skeleton* GetSkeleton(CoSkeleton* component);
  BlendStack* GetBlendStack() const { return m_blendStack; }
  const RsRef<Rig>& GetRigRef() const { return m_rig; }
  // The rig in use (the skeleton's), or null.
  const Rig* GetRig() const;
  bool IsLayerMasterActive() const { return m_layerMasterActive; }
  bool IsPoseSourceActive() const { return m_poseSourceActive; }
  EntityRef& LayerMaster() { return m_layerMaster; }
  EntityRef& PoseSource() { return m_poseSource; }
  EntityRef& SkeletonMaster() { return m_skeletonMaster; }
  float GetStopMotionFrameRate() const { return m_stopMotionFrameRate; }
  // Refused (logged, old value kept) below 0 or not finite.
  void SetStopMotionFrameRate(float rate);
  AttachmentPointSet& AttachmentPoints() { return m_attachmentPoints; }
  // What joint phantoms read.
  SkeletonJoints& Joints() { return m_joints; }

  bool m_useOrigin = false;
  vec3 m_originPosition = {0, 0, 0};
  quat m_originRotation = {0, 0, 0, 1};
  uint8_t m_floatChannelLevelLimit = 0;
  Array<Name> m_faceJoints{kMem_AnimRuntime};
  Name m_faceRoot{"Head"};
  bool m_debugDrawSkeleton = false;
  bool m_debugDrawJointAxes = false;
  bool m_debugDrawJointNames = false;
  bool m_debugDrawVisualRagdoll = false;

 private:
  class JointsView final : public SkeletonJoints {
   public:
    explicit JointsView(CoSkeleton* owner) : m_owner(owner) {}
    SkeletonJoints* GetMasterJoints() override;
    uint8_t FindJoint(const Name& name) const override;
    bool HasCapsules() const override;
    bool FindCapsule(uint8_t joint, JointCapsule& out) const override;
    Transform GetJointModelTransform(uint8_t joint) override;
    bool AttachTransformToJoint(CoTransform* transform, uint8_t joint,
                                const Transform& local) override;

   private:
    CoSkeleton* m_owner;
  };
  friend class CoSkeletonAttributes;

  void SetUp(Skeleton* skeleton);
  void DestroyRuntime();
  void CopyMasterLayers();
  // Whether `candidate` reaches this component through masters of any kind.
  bool WouldCycle(Entity* candidate);

  RsRef<Rig> m_rig;
  Skeleton* m_skeleton = nullptr;
  BlendStack* m_blendStack = nullptr;
  EntityRef m_skeletonMaster;
  bool m_layerMasterActive = false;
  EntityRef m_layerMaster;
  RsRef<AnimMap> m_layerMap;
  bool m_poseSourceActive = false;
  EntityRef m_poseSource;
  float m_stopMotionFrameRate = 0.0f;
  AttachmentPointSet m_attachmentPoints;
  JointsView m_joints{this};
};

// The component of an entity, or null.
CoSkeleton* SkeletonComponentOf(const Entity* entity);

// The world step's animation passes, installed as the world's hooks at start-up:
// the skeletons' waves (by master depth, waiting after each) and their post pass;
// later the procedural nodes, then followers where any applied.
void UpdateWorldSkeletons(SimWorld& world, float h, TaskDispatcher& pass);
void ApplyWorldProceduralNodes(SimWorld& world, float h, TaskDispatcher& pass);
void InstallSkeletonServices();
bool RegisterSkeletonComponentClasses();
