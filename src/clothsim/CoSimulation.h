#pragma once
// The component that owns the Verlet simulations of one skeleton: one chain or
// hair root a record, its own pose copy and joint-matrix table. Each tick it
// prepares on the main thread (transform, ground, pose) and steps every chain as
// one task of the world's "Sim" workers, or inline without workers; the task
// touches only what was prepared and the component's own simulations. A blend
// node in the entity's stack claims the simulated joints, and the render
// mesh's snapshot hands the chains to skinning. Presentation only: nothing of
// it enters the world hash and the gameplay pose is never changed.
#include <cstdint>

#include "anim/BlendNode_Procedural.h"
#include "anim/Skinning.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/TaskDispatcher.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "world/Component.h"

class CoSimulation;
class CoSkeleton;
class CoTransform;
class Skeleton;
class SkeletonPose;
class HairSim;
class VerletSim;

// Claims the simulated joints (every chain's but its base joint) from the
// animation below it.
class BlendNode_Simulation : public BlendNode_Procedural {
 public:
  explicit BlendNode_Simulation(CoSimulation* owner) : m_owner(owner) {}
  ~BlendNode_Simulation() override;
  void Bind(Skeleton* skeleton) override;
  void Unbind() override;
  // The factor each claimed joint keeps this step (0 for culled joints).
  void Apply(float* totals, Skeleton& skeleton) override;
  void ComputeWeights(float* totals, Skeleton& skeleton) { Apply(totals, skeleton); }
  // The owner lets go (the node may fade on after it is gone).
  void Forget() { m_owner = nullptr; }
  const float* Factors() const { return m_factors; }

 private:
  CoSimulation* m_owner;
  float* m_factors = nullptr;
};

class CoSimulation : public Component, public BlendNode::DeleteListener {
  RTTI_DECLARE_CLASS(CoSimulation)

 public:
  struct Chain {
    VerletSim* sim = nullptr;
    uint8_t baseJoint = 254;
    uint8_t lowestJoint = 254;
    Array<uint8_t> joints{kMem_VerletSim};
    Array<uint8_t> ragdollExcluded{kMem_VerletSim};
    Array<uint8_t> ragdollIncluded{kMem_VerletSim};
    bool usePrecisePose = true;
    bool positionOnlyPose = false;
    bool poseRootJoint = false;
    float groundRadius = 0.0f;
    int32_t groundKind = 0;  // 0 none, 1 the entity's own up plane, 3 found by a ray
    float localGravity = 0.0f;
    int32_t minSteps = 0;
    int32_t steps = 1;
    vec3 rootRestPosition = {0, 0, 0};
    vec3 gravity = {0, 0, 0};
    float restLength = 0.0f;
    vec3 baseBindPosition = {0, 0, 0};
    quat baseBindRotation = {0, 0, 0, 1};
    float weight = 1.0f;
    HairSim* hair = nullptr;  // sim, when it is hair
  };

  CoSimulation();
  ~CoSimulation() override;

  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentAdded(Component* component) override;
  void OnComponentRemoved(Component* component) override;
  bool OnDelete(BlendNode* node) override;
  void OnBlendNodeDeleted() { m_blendNode = nullptr; }

  // Building; joint names are looked up in the master skeleton's rig. -1 and no
  // record when the joints are not found.
  int32_t AddChain(const Name& baseJoint, int32_t first, int32_t last, float particleMass,
                   float minLength, float parentShare, float tautFraction);
  int32_t AddHair(const Name& rootJoint, const Name* strandNames, uint32_t strandCount,
                  float particleMass, float lengthScale, float hairStiff, float hairStraight);
  void AddPinByJoint(const Name& joint, int32_t chain, int32_t particle, vec3 offset, float weight);
  void AddPlaneConstraintByJoint(const Name& joint, int32_t chain, int32_t particle, vec4 plane,
                                 float stiffness);
  // 0 for the empty name, -1 for an unknown joint.
  int32_t FindJointSlot(const Name& joint);
  int32_t GetJointSlot(uint8_t joint);
  // style: 0 until the first match fixes it (1 one digit, 2 two digits, 3 a
  // capital letter). 255 when not found.
  uint8_t FindNumberedJoint(int32_t number, uint8_t startJoint, int32_t& style,
                            const char* baseName) const;
  void Initialise();

  void Activate(CoTransform* transform, CoSkeleton* skeleton);
  void SetSimulationEnabled(bool enable);

  void PrepareFrame(Skeleton& skeleton, float dt);
  void Simulate();
  void FinishSimulate();
  void UpdateJointMatrices();

  // Relaxation iterations of a chain at a level of detail.
  static int32_t IterationsFor(int32_t steps, int32_t minSteps, int32_t lodLevel);

  // What skinning applies, or null while inactive; refreshed from the records.
  const Array<SimulationChain>* GetSkinningChains();

  Array<Chain*>& Chains() { return m_chains; }
  const Array<uint8_t>& JointList() const { return m_jointList; }
  const Array<mat4>& JointMatrices() const { return m_jointMatrices; }
  BlendNode_Simulation* GetBlendNode() const { return m_blendNode; }
  bool IsInactive() const { return m_inactive; }
  bool WasSimulated() const { return m_simulated; }
  int32_t GetSettleFrames() const { return m_settleFrames; }
  void SetSettleFrames(int32_t frames) { m_settleFrames = frames; }
  int32_t GetLodLevel() const { return m_lodLevel; }
  bool GroundKnown() const { return m_groundKnown; }
  float GroundHeight() const { return m_groundHeight; }
  float LongestChain() const { return m_longestChain; }
  uint8_t HighestPoseJoint() const { return m_highestPoseJoint; }
  const SkeletonPose* GetPose() const { return m_pose; }
  bool m_ragdollCollision = true;
  int32_t m_animPriority = 20;
  bool m_debug = false;

 protected:
  friend class CoSimulationAttributes;
  static void RunTask(CoSimulation* self, TaskInstance<CoSimulation>* task);
  static void FinishTask(CoSimulation* self, TaskDispatcher* dispatcher,
                         TaskInstance<CoSimulation>* task);
  Skeleton* MasterSkeleton() const;
  bool ChainActive(const Chain& chain) const;
  Chain* NewChain();
  void DropLastChain();
  // Bind-pose positions of `joints`, each composed onto the one before
  // (`strandStarts` marks the joints composed onto joints[0] instead).
  void ChainPositions(const Array<uint8_t>& joints, const Array<bool>* strandStarts,
                      Array<vec3>& out) const;
  void BuildJointTables();
  void AddRagdollColliders(Chain& chain);
  void CurrentTransform(vec3& position, quat& rotation) const;
  void WarnOnce(const char* what);

  bool m_inactive = true;
  int32_t m_settleFrames = 0;
  vec3 m_position = {0, 0, 0};
  quat m_rotation = {0, 0, 0, 1};
  vec3 m_prevPosition = {0, 0, 0};
  quat m_prevRotation = {0, 0, 0, 1};
  Array<Chain*> m_chains{kMem_VerletSim};
  Array<uint8_t> m_jointList{kMem_VerletSim};
  Array<mat4> m_jointMatrices{kMem_VerletSim};
  Array<mat4> m_bindMatrices{kMem_VerletSim};
  uint8_t m_highestPoseJoint = 0;
  uint8_t m_highestChainJoint = 0;
  uint8_t m_lowestChainJoint = 254;
  float m_longestChain = 0.0f;
  BlendNode_Simulation* m_blendNode = nullptr;
  int32_t m_lodLevel = 0;
  uint8_t m_lodJointCount = 0;
  bool m_simulated = false;
  bool m_needsGround = false;
  bool m_groundKnown = false;
  bool m_groundFound = false;
  float m_groundHeight = 0.0f;
  vec3 m_groundNormal = {0, 0, 0};
  float m_deltaTime = 0.0f;
  SkeletonPose* m_pose = nullptr;
  TaskInstance<CoSimulation> m_task;
  bool m_warned = false;
  uint32_t m_phaseSeed = 1;
  // The skinning hand-off, one entry a record.
  Array<SimulationChainState> m_skinStates{kMem_VerletSim};
  Array<SimulationChain> m_skinChains{kMem_VerletSim};
};
