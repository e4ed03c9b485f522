#pragma once
// Keeps a walking character's feet on the ground: for each leg it finds the
// ground under the ankle (the character body's ground plane, else a ray into
// the static world), moves the ankle there with a two-bone solve within knee
// limits, tilts the foot to the ground and reports plants for footstep effects.
// Owners set the ground rotation and context key on the simulation thread
// between steps; Apply runs on the simulation thread (ray casts never run on
// workers: the physics world's broadphase ray test is not thread-safe).
#include <cstdint>

#include "anim/BlendNode_Procedural.h"
#include "anim/Rig.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/TypeSpelling.h"

class Entity;
class SkeletonPose;

// One leg as data describe it.
struct LegSetup {
  REFLECT_DECLARE_STRUCT(LegSetup)

 public:
  Name m_hipJoint;
  Name m_kneeJoint;
  Name m_ankleJoint;
  Name m_toeJoint;                   // for the owner; the solve does not use it
  float m_kneeMinCosAngle = 0.95f;   // upper bound of the knee angle's cosine
  float m_kneeMaxCosAngle = -0.99f;  // lower bound
  float m_footPlantedScale = 0.07f;  // 0 ankle height .. 1 knee height
  float m_footRaisedScale = 0.3f;
  float m_maxExtensionScale = 1.3f;
  bool m_kneeFwd = true;  // bends about +z (else -z)
  bool m_triggerFX = true;
  bool m_triggerSound = true;

  // Non-finite values are refused (logged naming the value, old value kept).
  float GetKneeMinCosAngle() const { return m_kneeMinCosAngle; }
  float GetKneeMaxCosAngle() const { return m_kneeMaxCosAngle; }
  float GetFootPlantedScale() const { return m_footPlantedScale; }
  float GetFootRaisedScale() const { return m_footRaisedScale; }
  float GetMaxExtensionScale() const { return m_maxExtensionScale; }
  void SetKneeMinCosAngle(float v);
  void SetKneeMaxCosAngle(float v);
  void SetFootPlantedScale(float v);
  void SetFootRaisedScale(float v);
  void SetMaxExtensionScale(float v);
};
DECLARE_CLASS_SPELLING(LegSetup, "struct LegSetup");

// What the entity's character body says about the ground under it. Filled by
// the character physics through SetCharacterGroundQuery.
struct CharacterGround {
  bool pinned = false;    // the body is held still or follows the root only
  bool onGround = false;  // standing: the plane below is valid
  vec3 point = {0, 0, 0};
  vec3 normal = {0, 1, 0};
};
// False when the entity has no character body. Simulation thread.
using CharacterGroundQuery = bool (*)(Entity* entity, CharacterGround& out);
void SetCharacterGroundQuery(CharacterGroundQuery query);
// The query start-up installs: the entity's character component, pinned in
// its static and root-only states, on the ground while it stands on walkable
// ground.
bool CharacterGroundOf(Entity* entity, CharacterGround& out);

class BlendNode_FootIK : public BlendNode_Procedural {
 public:
  static constexpr uint32_t kMaxLegs = 8;

  // Copies the first eight setups (more are logged and dropped).
  BlendNode_FootIK(const LegSetup* legs, uint32_t count, bool physicsPlaneOff,
                   bool groundDetection);
  ~BlendNode_FootIK() override;

  bool Advance(float weight, float dt) override;
  void Bind(Skeleton* skeleton) override;
  void Unbind() override;
  void Apply(float* totals, Skeleton& skeleton) override;

  void SetGroundRotation(const quat& rotation);
  // A new key forgets every plant and suppresses the next plant trigger.
  void SetContextKey(uint8_t key);
  // Walking off or coming to rest lets go of every planted foot, so a foot held
  // where it landed does not drag behind the body.
  void SetLocomoting(bool locomoting);
  bool IsLocomoting() const { return m_locomoting; }

  struct Solver {
    vec3 up = {0, 1, 0};
    vec3 groundNormal = {0, 1, 0};
    float plantedHeight = 0.0f, raisedHeight = 0.0f;
    float lowestAnkle = 0.0f, highestAnkle = 0.0f;
    float rayDown = 0.0f, rayUp = 0.0f;
    float weightSmoothing = 0.4f;
    float rotationSmoothing = 0.5f;
    uint8_t hip = kNoJoint, knee = kNoJoint, ankle = kNoJoint;
    vec3 kneeAxis = {0, 0, 1};
    float kneeMinCos = 0.95f, kneeMaxCos = -0.99f;
    float legWeight = 0.0f;
    quat footAlignment = {0, 0, 0, 1};
    float lastHeightOffset = 0.0f;
    uint32_t firstListed = 0;  // where the leg's three joints start in the joint list
  };
  struct LegState {
    Solver* solver = nullptr;  // owned; null for a disabled leg
    vec3 plantPosition = {0, 0, 0};
    float plantTimer = 0.0f;
    bool planted = false;
    bool plantTrigger = false;
    bool triggerSuppressed = false;
    bool plantChanged = false;
  };

  // Bends the knee so the ankle is as far from the hip as the target, then
  // swings the hip toward it, both by `weight`; answers how far the knee bounds
  // kept the wanted cosine.
  static float SolveTwoBone(vec3 target, const Solver& leg, SkeletonPose& pose, float weight);

  uint32_t LegCount() const { return m_legs.Count(); }
  const LegSetup& Leg(uint32_t i) const { return m_legs[i]; }
  const LegState& State(uint32_t i) const { return m_state[i]; }
  LegState& State(uint32_t i) { return m_state[i]; }
  vec3 LastTarget(uint32_t i) const { return m_lastTarget[i]; }

  bool m_enabled = true;
  bool m_physicsPlaneOff;
  bool m_groundDetection;
  uint8_t m_contextKey = 0;
  bool m_locomoting = false;
  bool m_groundRotationSet = false;
  quat m_groundRotation = {0, 0, 0, 1};

 private:
  // The leg's solve; answers the plant value.
  float SolveLeg(Solver& leg, SkeletonPose& pose, const Transform& owner, bool fullWeight, bool hit,
                 vec3 contact, vec3 contactNormal, float tolerance, vec3& target);
  void FreeSolvers();

  InlineArray<LegSetup, kMaxLegs> m_legs{kMem_Container};
  LegState m_state[kMaxLegs];
  vec3 m_lastTarget[kMaxLegs] = {};
};
