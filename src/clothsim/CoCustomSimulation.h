#pragma once
// The simulation component whose chains come from data: a list of set-up
// records (chain, ring, hair, cloth), each with its own constraints and
// colliders, built into CoSimulation's chains when it attaches. Its data can
// be switched at run time without a jump (positions and velocities carry over
// by joint), copied for another skeleton, and a chain's end can follow a joint
// of another entity. Main thread; presentation only, like CoSimulation:
// nothing here reaches the world hash.
#include <cstdint>

#include "clothsim/CoSimulation.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Capsule.h"
#include "core/math/Plane.h"
#include "core/math/Sphere.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"

struct SimulationData;

// The constraint and collider records of a set-up, each a tuple in text
// ("<" fields ">"; the outer angles are optional when read).
struct SimRestPosConstraint {
  int32_t particle = 0;
  float weight = 0.0f;
  vec3 offset = {0, 0, 0};
};
struct SimStickConstraint {
  int32_t a = 0, b = 0;
  float rest = 0.0f;
  float stiffness = 0.0f;
};
struct SimFixedConstraint {
  int32_t particle = 0;
  vec3 offset = {0, 0, 0};
  float weight = 0.0f;
  Name joint;
};
struct SimPlaneConstraint {
  int32_t particle = 0;
  vec4 plane = {0, 0, 0, 0};
  float stiffness = 0.0f;
  Name joint;
};
struct SimDistanceConstraint {
  int32_t particle = 0;
  vec3 offset = {0, 0, 0};
  float maxDistance = 0.0f;
  float parameter = 0.0f;  // kept, not used by the solver
};
struct SimSphereCollider {
  Sphere sphere = {{0, 0, 0}, 0.0f};
  Name joint;  // empty: the chain's root frame
};
struct SimCapsuleCollider {
  Capsule capsule = {{0, 0, 0}, {0, 0, 0}, 0.0f};
  Name joint;
};
struct SimPlaneCollider {
  Plane plane = {{0, 0, 0}, 0.0f};
  Name joint;
};
DECLARE_TYPE_SPELLING(SimRestPosConstraint, "class Tuple<int,float,class vec3>");
DECLARE_TYPE_SPELLING(SimStickConstraint, "class Tuple<int,int,float,float>");
DECLARE_TYPE_SPELLING(SimFixedConstraint, "class Tuple<int,class vec3,float,class Name>");
DECLARE_TYPE_SPELLING(SimPlaneConstraint, "class Tuple<int,class vec4,float,class Name>");
DECLARE_TYPE_SPELLING(SimDistanceConstraint, "class Tuple<int,class vec3,float,float>");
DECLARE_TYPE_SPELLING(SimSphereCollider, "class Tuple<struct Sphere,class Name>");
DECLARE_TYPE_SPELLING(SimCapsuleCollider, "class Tuple<struct Capsule,class Name>");
DECLARE_TYPE_SPELLING(SimPlaneCollider, "class Tuple<struct Plane,class Name>");

#define SIM_TUPLE_CODEC(Type)                                                                  \
  template <>                                                                                  \
  struct ValueCodec<Type> {                                                                    \
    static void Write(OutputDataStream& stream, const Type& value);                            \
    static void Read(InputDataStream& stream, Type& value);                                    \
    static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream); \
    static CompiledUse Apply(Type& value, const CompiledWord* words, const uint8_t* bytes);    \
  }
SIM_TUPLE_CODEC(SimRestPosConstraint);
SIM_TUPLE_CODEC(SimStickConstraint);
SIM_TUPLE_CODEC(SimFixedConstraint);
SIM_TUPLE_CODEC(SimPlaneConstraint);
SIM_TUPLE_CODEC(SimDistanceConstraint);
SIM_TUPLE_CODEC(SimSphereCollider);
SIM_TUPLE_CODEC(SimCapsuleCollider);
SIM_TUPLE_CODEC(SimPlaneCollider);
#undef SIM_TUPLE_CODEC

class CoCustomSimulation : public CoSimulation {
  RTTI_DECLARE_CLASS(CoCustomSimulation)

 public:
  // One simulated chain, ring, hair bundle or cloth panel and what shapes it.
  // Plain data: building never changes it.
  class Setup : public RTTIObject {
    RTTI_DECLARE_CLASS(Setup)

   public:
    Setup() = default;
    ~Setup() override = default;
    // A new record of the same class with every field copied.
    virtual Setup* Clone() const;

    Name m_baseJoint;
    uint32_t m_firstJoint = 0;
    uint32_t m_lastJoint = 0;
    bool m_usePrecisePose = false;
    bool m_positionOnlyPose = false;
    bool m_poseRootJoint = false;
    bool m_groundCollision = false;
    bool m_fakeGroundCollision = false;
    float m_groundRadius = 0.0f;
    float m_particleMass = 0.25f;
    float m_minLength = 0.5f;
    float m_tautConstraint = 0.0f;
    bool m_isFixedEnd = true;
    bool m_isLoop = false;
    bool m_scaleChainLengths = false;
    bool m_isRing = false;
    float m_centerToRingHardness = 0.5f;
    float m_centerToRingMinLen = 0.9f;
    float m_centerToRingMaxLen = 1.1f;
    float m_ringPositionHardness = 0.1f;
    bool m_isHair = false;
    float m_hairStraight = 1.0f;
    float m_hairStiff = 0.0f;
    float m_windSpeedMult = -1.0f;
    float m_hairPoseWeight = -1.0f;
    Name m_hairRoot;
    Array<Name> m_hairStrands{kMem_VerletSim};
    Array<Array<float>> m_hairRestConstraints{kMem_VerletSim};
    Array<Array<float>> m_hairPosedConstraints{kMem_VerletSim};
    bool m_isCloth = false;
    float m_panelStiff = 0.0f;
    float m_particleRadius = 0.0f;
    float m_maxParticleSpeed = 0.0f;
    float m_damping = 0.0f;
    float m_motionFilter = 0.0f;
    vec3 m_rootDamping = {0, 0, 0};
    vec3 m_rootRotationDamping = {0, 0, 0};
    vec3 m_transDamping = {0, 0, 0};
    vec3 m_rotationDamping = {0, 0, 0};
    vec3 m_gravity = {0.0f, -9.8f, 0.0f};
    float m_localGravity = 0.0f;
    float m_worldspace = 0.0f;
    uint8_t m_minSteps = 0;
    uint8_t m_steps = 0;
    Array<SimRestPosConstraint> m_restPosConstraints{kMem_VerletSim};
    Array<SimStickConstraint> m_stickConstraints{kMem_VerletSim};
    Array<SimFixedConstraint> m_fixedConstraints{kMem_VerletSim};
    Array<SimPlaneConstraint> m_planeConstraints{kMem_VerletSim};
    Array<SimDistanceConstraint> m_distanceConstraints{kMem_VerletSim};
    Array<uint32_t> m_worldConstraints{kMem_VerletSim};
    InlineArray<SimSphereCollider, 4> m_sphereColliders{kMem_VerletSim};
    InlineArray<SimCapsuleCollider, 4> m_capsuleColliders{kMem_VerletSim};
    InlineArray<SimPlaneCollider, 1> m_planeColliders{kMem_VerletSim};
    InlineArray<Name, 6> m_ragdollExcluded{kMem_VerletSim};
    InlineArray<Name, 2> m_ragdollIncluded{kMem_VerletSim};

   protected:
    // The fields of `from`, then this class's kind flags again.
    void CopyFrom(const Setup& from);
    virtual void SetKind() {}
  };
  class RingSetup : public Setup {
    RTTI_DECLARE_CLASS(RingSetup)

   public:
    RingSetup() { SetKind(); }
    Setup* Clone() const override;

   protected:
    void SetKind() override { m_isRing = true; }
  };
  class HairSetup : public Setup {
    RTTI_DECLARE_CLASS(HairSetup)

   public:
    HairSetup() { SetKind(); }
    Setup* Clone() const override;

   protected:
    void SetKind() override { m_isHair = true; }
  };
  class ClothSetup : public Setup {
    RTTI_DECLARE_CLASS(ClothSetup)

   public:
    ClothSetup() { SetKind(); }
    Setup* Clone() const override;

   protected:
    void SetKind() override { m_isHair = m_isCloth = true; }
  };

  // A chain's first world pin driven by a joint of another entity.
  struct ExternalSimConstraint {
    EntityRef other;
    uint8_t joint = 255;
    uint16_t chain = 0;
    vec3 offset = {0, 0, 0};
  };

  CoCustomSimulation() = default;
  ~CoCustomSimulation() override;

  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;
  // A new, unattached component for the entity of `skeleton` holding the
  // set-ups whose first joints that skeleton's rig has.
  virtual CoCustomSimulation* CloneForSkeleton(Skeleton* skeleton);

  // One chain or hair a set-up, in order, with its constraints and colliders.
  // Entries naming a particle the chain lacks are dropped with a "Sim" line.
  void BuildFromSetups();
  // The data's set-ups (cloned) and settings replace the component's.
  void ApplySimulationData(const SimulationData& data);
  // Asks for a switch to other data in the next tick; ignored without data of
  // its own or with a null reference.
  void SetSimulationData(const RsRef<SimulationData>& data);
  // Hooks the chain's first world pin to `joint` of `other` (offset in the
  // other's model axes); nothing when any part is missing.
  void AddExternalConstraint(vec3 offset, int32_t chain, Entity* other, const Name& joint);
  // The switch a tick starts with: true when the pending data differed from the
  // current and was applied.
  bool ApplyPendingSwitch();
  void UpdateExternalConstraints();

  Array<Setup*>& Setups() { return m_setups; }
  const Array<Setup*>& Setups() const { return m_setups; }
  const RsRef<SimulationData>& GetSimData() const { return m_simData; }
  void SetSimData(const RsRef<SimulationData>& data) { m_simData = data; }
  const RsRef<SimulationData>& GetPendingData() const { return m_pendingData; }
  const Array<ExternalSimConstraint>& ExternalConstraints() const { return m_external; }
  // For each chain record, the index of the set-up it was built from.
  const Array<uint16_t>& ChainSetups() const { return m_chainSetups; }
  // Read by the attribute list.
  Array<Setup*> GetSetupList() const;
  void SetSetupList(const Array<Setup*>& setups);

  bool m_customRagdollCollision = true;
  InlineArray<Name, 6> m_ragdollExcludedNames{kMem_VerletSim};

 private:
  const SimulationData* ObtainData(const RsRef<SimulationData>& ref) const;
  void HoldData(const RsRef<SimulationData>& ref);
  void ReleaseData(const RsRef<SimulationData>& ref);
  void DeleteSetups();
  bool SwitchData();
  void BuildSetup(const Setup& setup, const Array<uint8_t>& excluded);
  Array<uint16_t> m_chainSetups{kMem_VerletSim};

  InlineArray<Setup*, 6> m_setups{kMem_VerletSim};
  RsRef<SimulationData> m_simData;
  RsRef<SimulationData> m_pendingData;
  bool m_holding = false;
  Array<ExternalSimConstraint> m_external{kMem_VerletSim};
};

// Set-ups held by pointer: polymorphic by class name like any reflected
// object, and a class name that names no set-up class is reported.
template <>
struct ValueCodec<CoCustomSimulation::Setup*> {
  using P = CoCustomSimulation::Setup*;
  static void Write(OutputDataStream& stream, const P& value) { WriteObject(stream, value); }
  static void Read(InputDataStream& stream, P& value);
  static void ReadLeavingHeld(InputDataStream& stream, P& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(P& value, const CompiledWord* words, const uint8_t* bytes);
};

bool RegisterCustomSimulationClasses();
// "game" AddExternalSimConstraint. Once, from the start-up list.
void BindCustomSimulationScriptFunctions();
