#pragma once
// CoPhysicsCharacter: the physics of a walking character. Its body is a ghost
// with a capsule (or a sphere) that the kinematic controller sweeps through
// the world once a step: the velocity its physics state allows, the pushes it
// received and its animation's root motion become one walk move; the position,
// the velocity achieved and the ground are read back; then what it touched is
// pushed. Seven physics states say how it may move. Optional extra phantoms,
// capsules on skeleton joints, follow the pose so that rays and regions find
// limbs. Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Capsule.h"
#include "physics/kqKinematicCharacter.h"
#include "reflect/Attribute.h"
#include "world/CoPhysics.h"
#include "world/StateMachine.h"

class SimWorld;
class SkeletonJoints;

class CoPhysicsCharacter : public CoPhysics, public physics::CharacterPushOwner {
  RTTI_DECLARE_CLASS(CoPhysicsCharacter)

 public:
  // A capsule that follows one skeleton joint.
  struct ExtraPhantom {
    REFLECT_DECLARE_STRUCT(ExtraPhantom)
   public:
    Name m_attachJoint;
    vec3 m_attachOffset{0.f, 0.f, 0.f};  // the capsule's centre in the joint's frame
    quat m_attachRotation{0.f, 0.f, 0.f, 1.f};
    Capsule m_capsule{};  // its length is |b - a|
    CollisionLayer m_collisionLayer = CollisionLayer(kLAYER_Character);
    // Made by CreatePhantoms; owned by the component's own array only.
    btCollisionObject* m_object = nullptr;
    uint16_t m_joint = 255;
    bool m_imported = false;  // added from the rig's joint capsules
  };

  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)

   public:
    void Enter() override;
    // The fraction of the state's speed limit.
    virtual float GetSpeedLimit(float fraction) const { return fraction * 0.f; }
    // The velocity the character may move with in the next step.
    virtual void GetMoveVelocity(vec3& out, float step) = 0;
    // While parented, the body still places the transform.
    virtual bool FollowsBodyWhileParented() const { return false; }
    // The controller moves the character in this state.
    virtual bool DrivesController() const { return true; }
    CoPhysicsCharacter* Character() const {
      return static_cast<CoPhysicsCharacter*>(GetComponent());
    }
    float m_peakDownwardSpeed = 0.f;

   protected:
    // The velocity scaled to 1.5 × limit whenever it exceeds the limit.
    static vec3 Limit(vec3 v, float limit);
    void AirVelocity(vec3& out) const;
  };
  class PhysOnGround : public BaseState {
    RTTI_DECLARE_CLASS(PhysOnGround)

   public:
    void Enter() override;
    void Update(float dt) override;
    float GetSpeedLimit(float fraction) const override;
    void GetMoveVelocity(vec3& out, float step) override;

   private:
    float m_steepTime = 0.f;  // seconds on a steep contact since walkable ground
  };
  class PhysSliding : public BaseState {
    RTTI_DECLARE_CLASS(PhysSliding)

   public:
    void Update(float dt) override;
    float GetSpeedLimit(float fraction) const override;
    void GetMoveVelocity(vec3& out, float) override { AirVelocity(out); }
  };
  class PhysKnockedDown : public BaseState {
    RTTI_DECLARE_CLASS(PhysKnockedDown)

   public:
    void Update(float dt) override;
    void GetMoveVelocity(vec3& out, float step) override;
  };
  class PhysInAir : public BaseState {
    RTTI_DECLARE_CLASS(PhysInAir)

   public:
    void Update(float dt) override;
    float GetSpeedLimit(float fraction) const override;
    void GetMoveVelocity(vec3& out, float) override { AirVelocity(out); }
  };
  // In the air: an actor in this state (or one derived from it) cannot interact.
  class PhysFalling : public BaseState {
    RTTI_DECLARE_CLASS(PhysFalling)

   public:
    void Enter() override;
    void Update(float dt) override;
    float GetSpeedLimit(float fraction) const override;
    void GetMoveVelocity(vec3& out, float) override { AirVelocity(out); }
    uint32_t m_settleCount = 0;
  };
  class PhysStatic : public BaseState {
    RTTI_DECLARE_CLASS(PhysStatic)

   public:
    void Enter() override;
    void Update(float dt) override;
    void GetMoveVelocity(vec3& out, float) override { out = vec3{0.f, 0.f, 0.f}; }
    bool DrivesController() const override { return false; }
  };
  class PhysRootOnly : public BaseState {
    RTTI_DECLARE_CLASS(PhysRootOnly)

   public:
    void Update(float dt) override;
    void GetMoveVelocity(vec3& out, float step) override;
    bool FollowsBodyWhileParented() const override { return true; }
  };

  // Ground states.
  static constexpr int32_t kGround_Walkable = 0;
  static constexpr int32_t kGround_Steep = 1;
  static constexpr int32_t kGround_None = 2;

  CoPhysicsCharacter();
  ~CoPhysicsCharacter() override;

  void OnMessage(Message* message) override;
  void OnAttach() override;
  void OnDetach() override;
  void OnComponentAdded(Component* component) override;
  // Root motion of this tick: translation per tick, rotation of the tick.
  // Non-finite motion is refused with a line.
  void ApplyRootMotion(vec3 translation, const quat& rotation, uint32_t flags) override;
  void ClearRootMotion() override;
  void OnParentChanged(CoTransform* newParent, const Transform* local) override;

  void SetMass(float mass) override;
  float GetMass() const override { return m_mass; }
  vec3 GetVelocity() const override;
  bool IsOnGround() const override { return m_groundState == kGround_Walkable; }
  // Standing on ground, walkable or steep.
  bool IsGrounded() const {
    return m_groundState == kGround_Walkable || m_groundState == kGround_Steep;
  }
  const vec3* GetGroundNormal() const override { return &m_groundNormal; }
  void SetRotation(const quat& rotation) override;
  // The movement logic's request; the body's velocity is not touched.
  void SetVelocity(vec3 velocity) override;
  float GetTopOffset() const override { return m_offsetAnswer; }
  float GetBottomOffset() const override { return -m_offsetAnswer; }
  float GetFootOffset() const override { return -m_offsetAnswer; }
  void SetTeam(int team) override;
  void SetTeamCollisionMode(int mode) override;
  void AddToWorld(physics::PhysicsWorld* world, Array<btCollisionObject*>* deferred) override;
  void RemoveFromWorld(Array<btCollisionObject*>* removed) override;
  void ReadBodyTransform() override;
  void WriteBodyTransform(uint32_t mask, vec3 position, const quat& rotation) override;
  void SetBodyLinearVelocity(vec3 velocity) override { m_charVelocity = velocity; }
  void SetBodyAngularVelocity(vec3) override {}
  void ApplyBodyImpulse(vec3 impulse) override;
  void ApplyBodyAngularImpulse(vec3) override {}
  void RefreshCollisionFilter() override;
  void HoldPairGroups() const override;
  Box3 GetLocalBounds() const override;
  float ComputeHorizontalRadius(const Box3&) const override { return m_capsuleRadius; }
  float ComputeBoundingRadius(const Box3&) const override { return m_capsuleHeight * 0.5f; }
  float GetCollisionRadius() const override { return m_capsuleHeight * 0.5f; }
  // The phantoms' objects in phantom order, then the ghost.
  uint32_t GetCollisionObjects(Array<btCollisionObject*>& out) const override;
  // The ghost's origin less the centre offset (game coordinates).
  vec3 GetFootPosition() const;

  // Once a step, after the physics step and the skeletons: moves the character
  // when its state drives the controller. Whether it moved.
  bool UpdateCharacter(float dt);
  void PrepareMove();
  void FinishMove(float dt);
  // The world's gravity plus the extra gravities that apply now, scaled.
  vec3 GetGravity(float scale) const;

  // Extra phantoms.
  void ImportRagdollPhantoms();
  // At attach: a data phantom's capsule, offset or rotation outside the
  // physics bounds is refused by name and set back to its initial value.
  void RefuseUnsoundPhantoms();
  void CreatePhantoms();
  void PlacePhantoms(const quat& rotation, vec3 position);
  void PlacePhantomsFromBody();
  void PlacePhantomsFromTransform();

  // Attribute faces.
  float GetMaxGroundSpeed() const { return m_maxGroundSpeed; }
  void SetMaxGroundSpeed(float v);
  float GetMaxAirSpeed() const { return m_maxAirSpeed; }
  void SetMaxAirSpeed(float v);
  float GetCapsuleRadius() const { return m_capsuleRadius; }
  // Values outside their bounds are refused with a line naming the entity.
  void SetCapsuleRadius(float radius);
  float GetCapsuleHeight() const { return m_capsuleHeight; }
  void SetCapsuleHeight(float height);
  float GetStrength() const { return m_strength; }
  void SetStrength(float v);
  // Strength while the stored value is negative.
  float GetResistStrength() const { return m_resistStrength < 0.f ? m_strength : m_resistStrength; }
  void SetResistStrength(float v);
  bool GetTeammateCollisionDisabled() const { return m_teammateCollisionDisabled; }
  void SetTeammateCollisionDisabled(bool disabled);
  bool GetIgnoreInsignificantObjects() const { return m_ignoreInsignificantObjects; }
  void SetIgnoreInsignificantObjects(bool v) { m_ignoreInsignificantObjects = v; }
  // The controller's player-physics flag; false and ignored without a body.
  bool GetUsePlayerPhysics() const;
  void SetUsePlayerPhysics(bool on);

  // The push pass's questions.
  void GetPushTraits(Traits& out) const override;
  CharacterPushOwner* FindPushedCharacter(const btCollisionObject* object) const override;
  bool BodyHasOwner(const btCollisionObject* body) const override;
  void PushBody(const btCollisionObject* body, const btVector3& impulse,
                const btVector3& point) override;
  void TakePush(const btVector3& impulse) override {
    AddImpulse({impulse.x(), impulse.y(), impulse.z()});
  }

  physics::CharacterBody* GetCharacterBody() const { return m_characterBody; }
  BaseState* GetPhysicsState() const;
  int32_t GetGroundState() const { return m_groundState; }
  vec3 GetGroundPoint() const { return m_groundPoint; }
  int32_t GetGroundMaterial() const { return m_groundMaterial; }
  float GetTimeInState() const { return m_timeInState; }
  // The ground and time as a move would leave them (tools and tests).
  void SetGroundState(int32_t state) { m_groundState = state; }
  void SetTimeInState(float seconds) { m_timeInState = seconds; }
  vec3 GetCharacterVelocity() const { return m_charVelocity; }
  void SetCharacterVelocity(vec3 v) { m_charVelocity = v; }
  vec3 GetRequestedVelocity() const { return m_requestedVelocity; }
  vec3 GetPushVelocity() const { return m_pushVelocity; }
  vec3 GetRootMotionVelocity() const { return m_rootMotionVelocity; }
  // The root-motion velocity turned by the current rotation.
  vec3 GetRootVelocityWorld() const;
  quat CurrentRotation();
  bool IsFalling() const;
  const Array<ExtraPhantom>& GetExtraPhantoms() const { return m_extraPhantoms; }
  uint32_t GetPhantomGroup() const { return m_phantomGroup; }

  // Stored for the gameplay of other systems.
  struct SmoothingFilter {
    float value = 0.08f;
    uint32_t words[7] = {};
  };
  bool m_refreshManifold = false;
  bool m_allowGroundSnap = false;
  bool m_immovable = false;
  float m_keepDistance = 0.05f;
  float m_maxSlope = 0.7853982f;
  float m_maxDescent = 0.25f;
  float m_storedAirValue = 2.f;
  float m_storedMoveValue = 0.1f;
  SmoothingFilter m_filters[3];
  float m_mass = 100.f;
  float m_pushStrength = 0.f;
  float m_minPushStrength = 0.f;
  float m_maxSafeFallingDistance = 10.f;
  float m_fallDamageRate = 50.f;
  float m_immovableThreshold = 12000.f;
  vec3 m_extraGravity{0.f, 0.f, 0.f};
  vec3 m_extraFallingGravity{0.f, -5.f, 0.f};
  Array<ExtraPhantom> m_extraPhantoms{kMem_Container};
  bool m_attachPhantomsToParent = false;
  Array<Name> m_ragdollJointsToImportAsPhantoms{kMem_Container};
  Name m_initialState;

 private:
  friend class CoPhysicsCharacterAttributes;
  SimWorld* SimWorldOf() const;
  float StepLength() const;
  // The skeleton whose joints the phantoms follow, or null.
  SkeletonJoints* PhantomSkeleton() const;
  void ReleasePhantomObjects();
  void RotateLocal(const quat& rotation);

  vec3 m_charVelocity{0.f, 0.f, 0.f};
  vec3 m_rootMotionVelocity{0.f, 0.f, 0.f};
  quat m_rootMotionRotation{0.f, 0.f, 0.f, 1.f};
  vec3 m_totalVelocity{0.f, 0.f, 0.f};
  vec3 m_pushVelocity{0.f, 0.f, 0.f};
  vec3 m_requestedVelocity{0.f, 0.f, 0.f};
  // A SetVelocity since the last move: a fall that starts now is launched with it.
  bool m_velocityQueued = false;
  vec3 m_desiredVelocity{0.f, 0.f, 0.f};
  vec3 m_rootVelocity{0.f, 0.f, 0.f};
  quat m_pendingRotation{0.f, 0.f, 0.f, 1.f};
  bool m_rotationPending = false;
  bool m_movesWithController = true;
  bool m_phantomOnlyTick = false;
  int32_t m_groundState = kGround_None;
  vec3 m_groundNormal{0.f, 0.f, 0.f};
  vec3 m_groundPoint{0.f, 0.f, 0.f};
  int32_t m_groundMaterial = 0;
  float m_maxGroundSpeed = 5.f;
  float m_offsetAnswer = 100.f;
  float m_maxAirSpeed = 100.f;
  float m_timeInState = 0.f;
  float m_capsuleRadius = 0.35f;
  float m_capsuleHeight = 1.5f;
  physics::CharacterBody* m_characterBody = nullptr;
  bool m_teammateCollisionDisabled = false;
  bool m_ignoreInsignificantObjects = false;
  float m_strength = 1000.f;
  float m_resistStrength = -1.f;
  uint32_t m_phantomGroup = 0;
  physics::PhysicsWorld* m_phantomGroupWorld = nullptr;
};
DECLARE_CLASS_SPELLING(CoPhysicsCharacter::ExtraPhantom, "struct CoPhysicsCharacter::ExtraPhantom");

// Step 7 of a world step: every physics component of exactly this class moves.
void UpdateCharacters(SimWorld& world, const Array<Component*>& physicsComponents, float h);
