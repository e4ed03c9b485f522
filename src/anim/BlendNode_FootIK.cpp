/*
 * Keeps each leg's ankle at its animated height above the ground by bending the knee and swinging
 * the hip, and tracks when feet plant. Bind resolves a leg's joints and turns its setup into
 * limits held in a Solver. Apply then finds the ground from the character's ground plane or a ray,
 * SolveLeg picks a target and eases the leg's weight, and SolveTwoBone writes the rotations.
 * Weight, foot alignment and height offset carry over between calls in the Solver, so binding
 * again starts them afresh, while planted states live outside it and outlast a Bind.
 */
#include "anim/BlendNode_FootIK.h"

#include <algorithm>
#include <cmath>

#include "anim/Skeleton.h"
#include "core/Log.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

namespace {

// The float one step above 0.01: a weight of exactly 0.01 is dropped too.
constexpr float kWeightFloor = 0.010000001f;

// While this is null, Apply takes the entity to have no physics body: ground comes from ray casts
// and the looser 0.1 tolerance applies.
CharacterGroundQuery g_groundQuery = nullptr;

// True means the value is NaN or infinite and must not be used; ranges are not checked.
bool RefuseNonFinite(const char* name, float v) {
  if (std::isfinite(v)) return false;
  LOG_WARN(kLogCh_Anim, "LegSetup: %s %g refused, the old value kept", name, double(v));
  return true;
}

vec3 Position(const JointTransform& t) {
  return {t.translation.x, t.translation.y, t.translation.z};
}

// Writes a joint's model rotation; its descendants follow.
void SetModelRotation(SkeletonPose& pose, uint8_t joint, const quat& rotation) {
  // This read comes first to bring the entry up to date, since only its rotation is replaced
  // below. The flag then marks the model transform as the one to derive the local transform from.
  pose.GetModelTransform(joint);
  pose.InvalidateDescendants(joint);
  pose.Models()[joint].rotation = rotation;
  pose.Flags()[joint] = SkeletonPose::kLocalStale;
  pose.LowerLocalStale(joint);
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// 1 at the planted height, 0 at the raised one.
float PlantValue(float height, float planted, float raised) {
  // Equal heights would divide by zero, so they become a step. Otherwise the result is not
  // clamped: planted 0.1 and raised 0.3 give 0.5 at height 0.2 and 1.25 at 0.05, which is why
  // callers test for 1 or more.
  if (raised == planted) return height <= planted ? 1.0f : 0.0f;
  return 1.0f - (height - planted) / (raised - planted);
}

}  // namespace

REFLECT_DEFINE_STRUCT(LegSetup, "struct LegSetup")

void LegSetup::DeclareAttributes(AttributeList& list) {
  using L = LegSetup;
  REFLECT_MEMBER(list, L, m_hipJoint, "HipJoint");
  REFLECT_MEMBER(list, L, m_kneeJoint, "KneeJoint");
  REFLECT_MEMBER(list, L, m_ankleJoint, "AnkleJoint");
  REFLECT_MEMBER(list, L, m_toeJoint, "ToeJoint");
  // The five floats go through accessors so that loaded data passes the same finite check as code;
  // the other members are written directly.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, L>(
                         "KneeMinCosAngle", &L::GetKneeMinCosAngle, &L::SetKneeMinCosAngle));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, L>(
                         "KneeMaxCosAngle", &L::GetKneeMaxCosAngle, &L::SetKneeMaxCosAngle));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, L>(
                         "FootPlantedScale", &L::GetFootPlantedScale, &L::SetFootPlantedScale));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, L>(
                         "FootRaisedScale", &L::GetFootRaisedScale, &L::SetFootRaisedScale));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, L>(
                         "MaxExtensionScale", &L::GetMaxExtensionScale, &L::SetMaxExtensionScale));
  REFLECT_MEMBER(list, L, m_kneeFwd, "KneeFwd");
  REFLECT_MEMBER(list, L, m_triggerFX, "TriggerFX");
  REFLECT_MEMBER(list, L, m_triggerSound, "TriggerSound");
}

void LegSetup::SetKneeMinCosAngle(float v) {
  if (!RefuseNonFinite("KneeMinCosAngle", v)) m_kneeMinCosAngle = v;
}
void LegSetup::SetKneeMaxCosAngle(float v) {
  if (!RefuseNonFinite("KneeMaxCosAngle", v)) m_kneeMaxCosAngle = v;
}
void LegSetup::SetFootPlantedScale(float v) {
  if (!RefuseNonFinite("FootPlantedScale", v)) m_footPlantedScale = v;
}
void LegSetup::SetFootRaisedScale(float v) {
  if (!RefuseNonFinite("FootRaisedScale", v)) m_footRaisedScale = v;
}
void LegSetup::SetMaxExtensionScale(float v) {
  if (!RefuseNonFinite("MaxExtensionScale", v)) m_maxExtensionScale = v;
}

void SetCharacterGroundQuery(CharacterGroundQuery query) { g_groundQuery = query; }

// Returns false and leaves the output untouched when the entity has no physics character.
bool CharacterGroundOf(Entity* entity, CharacterGround& out) {
  const CoPhysicsCharacter* c = GetPhysicsCharacter(entity);
  if (!c) return false;
  const KQ::State* state = c->GetCurrentState();
  const RTTIType* type = state ? state->GetType() : nullptr;
  // Types are compared for identity, so a state derived from either one does not count as pinned;
  // neither does having no state.
  out.pinned = type && (type == CoPhysicsCharacter::PhysStatic::StaticType() ||
                        type == CoPhysicsCharacter::PhysRootOnly::StaticType());
  out.onGround = c->GetGroundState() == CoPhysicsCharacter::kGround_Walkable;
  out.point = c->GetGroundPoint();
  out.normal = *c->GetGroundNormal();
  return true;
}

BlendNode_FootIK::BlendNode_FootIK(const LegSetup* legs, uint32_t count, bool physicsPlaneOff,
                                   bool groundDetection)
    : BlendNode_Procedural(kBNK_FootIK),
      m_physicsPlaneOff(physicsPlaneOff),
      m_groundDetection(groundDetection) {
  // Bind's joint array has room for kMaxLegs legs, so the count is cut here.
  if (count > kMaxLegs) {
    LOG_WARN(kLogCh_Anim, "foot IK: %u legs given, the first %u kept", count, kMaxLegs);
    count = kMaxLegs;
  }
  const LegSetup defaults;
  for (uint32_t i = 0; i < count; ++i) {
    m_legs.Add(legs[i]);
    LegSetup& leg = m_legs[m_legs.Count() - 1];
    // Setups made in code skip the attribute checks: a value no solve can use
    // goes back to its default.
    float* values[] = {&leg.m_kneeMinCosAngle, &leg.m_kneeMaxCosAngle, &leg.m_footPlantedScale,
                       &leg.m_footRaisedScale, &leg.m_maxExtensionScale};
    const float* fallback[] = {&defaults.m_kneeMinCosAngle, &defaults.m_kneeMaxCosAngle,
                               &defaults.m_footPlantedScale, &defaults.m_footRaisedScale,
                               &defaults.m_maxExtensionScale};
    static const char* const kNames[] = {"KneeMinCosAngle", "KneeMaxCosAngle", "FootPlantedScale",
                                         "FootRaisedScale", "MaxExtensionScale"};
    for (uint32_t k = 0; k < 5; ++k)
      if (RefuseNonFinite(kNames[k], *values[k])) *values[k] = *fallback[k];
  }
}

BlendNode_FootIK::~BlendNode_FootIK() { FreeSolvers(); }

// Apply skips a leg whose solver is null, so clearing the pointer also switches the leg off and
// makes a second call harmless.
void BlendNode_FootIK::FreeSolvers() {
  for (LegState& s : m_state) {
    delete s.solver;
    s.solver = nullptr;
  }
}

// Clearing here limits a trigger raised by Apply to one step, even if Apply does not run in the
// next.
bool BlendNode_FootIK::Advance(float weight, float dt) {
  for (LegState& s : m_state) s.plantTrigger = false;
  return BlendNode_Procedural::Advance(weight, dt);
}

// Apply turns the up axis by this rotation to get the model-space normal along which ankle heights
// are measured.
void BlendNode_FootIK::SetGroundRotation(const quat& rotation) {
  m_groundRotation = rotation;
  m_groundRotationSet = !(rotation == quat{0, 0, 0, 1});
}

// After a key change, a foot already on the ground looks newly planted to the next Apply. The
// suppression swallows that one trigger, though plant position and timer are still renewed. A foot
// in the air keeps the suppression until it lands.
void BlendNode_FootIK::SetContextKey(uint8_t key) {
  if (key == m_contextKey) return;
  m_contextKey = key;
  for (uint32_t i = 0; i < m_legs.Count(); ++i) {
    m_state[i].planted = false;
    m_state[i].triggerSuppressed = true;
  }
}

// Unlike a context change this does not suppress the trigger, so a foot that is down fires again
// at the next Apply.
void BlendNode_FootIK::SetLocomoting(bool locomoting) {
  if (locomoting == m_locomoting) return;
  m_locomoting = locomoting;
  for (uint32_t i = 0; i < m_legs.Count(); ++i) m_state[i].planted = false;
}

void BlendNode_FootIK::Bind(Skeleton* skeleton) {
  FreeSolvers();
  m_skeleton = skeleton;
  if (!skeleton) return;
  const Rig& rig = *skeleton->GetRig();
  SkeletonPose& pose = skeleton->Pose();
  uint8_t joints[kMaxLegs * 3];
  uint32_t listed = 0;
  for (uint32_t i = 0; i < m_legs.Count(); ++i) {
    const LegSetup& setup = m_legs[i];
    const uint8_t hip = rig.FindJoint(setup.m_hipJoint, 0);
    const uint8_t knee = rig.FindJoint(setup.m_kneeJoint, 0);
    const uint8_t ankle = rig.FindJoint(setup.m_ankleJoint, 0);
    // A leg lacking any of its three joints gets no solver and stays as animated. An empty name
    // rules it out whatever the lookup returned.
    if (hip == kNoJoint || knee == kNoJoint || ankle == kNoJoint || setup.m_hipJoint.IsEmpty() ||
        setup.m_kneeJoint.IsEmpty() || setup.m_ankleJoint.IsEmpty())
      continue;
    auto* leg = new (kMem_AnimRuntime) Solver;
    leg->hip = hip;
    leg->knee = knee;
    leg->ankle = ankle;
    // Position in the list given to SetJoints, which BlendFactor takes in Apply. It differs from
    // the leg index once a leg is skipped: if leg 0 is unusable, leg 1 starts at 0.
    leg->firstListed = listed;
    joints[listed++] = hip;
    joints[listed++] = knee;
    joints[listed++] = ankle;
    const float l1 = vec3::Length(Position(rig.m_bindPose[knee]));
    const float l2 = vec3::Length(Position(rig.m_bindPose[ankle]));
    JointTransform hipBind, kneeBind, ankleBind;
    pose.GetBindModelTransform(hipBind, hip);
    pose.GetBindModelTransform(kneeBind, knee);
    pose.GetBindModelTransform(ankleBind, ankle);
    const float ay = ankleBind.translation.y, ky = kneeBind.translation.y;
    // The scales are fractions of the way from bind ankle to bind knee: ankle 0.1, knee 0.5 and
    // scale 0.25 give 0.2.
    leg->plantedHeight = Lerp(ay, ky, setup.m_footPlantedScale);
    leg->raisedHeight = Lerp(ay, ky, setup.m_footRaisedScale);
    leg->highestAnkle = 1.5f * ky;
    // The lowest target lies 0.3 below the scaled reach: hip 0.95, bones of 0.45 each and scale 1
    // give -0.25.
    leg->lowestAnkle = hipBind.translation.y - setup.m_maxExtensionScale * (l1 + l2) - 0.3f;
    // The 0.9 floors decide the ray for legs shorter than 1.8 upward and 3.6 downward; a leg of 4
    // gets 2 up and 1 down.
    leg->rayUp = std::max(0.5f * (l1 + l2), 0.9f);
    leg->rayDown = std::max(0.25f * (l1 + l2), 0.9f);
    leg->kneeAxis = setup.m_kneeFwd ? vec3{0, 0, 1} : vec3{0, 0, -1};
    leg->kneeMinCos = setup.m_kneeMinCosAngle;
    leg->kneeMaxCos = setup.m_kneeMaxCosAngle;
    m_state[i].solver = leg;
  }
  SetJoints(joints, listed);
}

void BlendNode_FootIK::Unbind() {
  FreeSolvers();
  BlendNode_Procedural::Unbind();
}

// Bends the knee by the law of cosines until hip and ankle are as far apart as hip and target,
// then swings the hip to aim at it. The result is how far the wanted knee cosine lay outside the
// limits, zero when within them.
float BlendNode_FootIK::SolveTwoBone(vec3 target, const Solver& leg, SkeletonPose& pose,
                                     float weight) {
  const vec3 h = Position(pose.GetModelTransform(leg.hip));
  const vec3 k = Position(pose.GetModelTransform(leg.knee));
  const JointTransform kneeModel = pose.GetModelTransform(leg.knee);
  const vec3 a = Position(pose.GetModelTransform(leg.ankle));
  vec3 u1 = k - h, u2 = a - k, ud = target - h;
  const float l1 = vec3::Normalize(u1), l2 = vec3::Normalize(u2), ld = vec3::Normalize(ud);
  // Interior knee angle, pi for a straight leg. The clamp keeps rounding from pushing acos outside
  // its domain.
  const float theta0 = std::acos(std::clamp(-vec3::Dot(u1, u2), -1.0f, 1.0f));
  const float denominator = 2.0f * l1 * l2;
  const float wanted = denominator > 0.0f ? (l1 * l1 + l2 * l2 - ld * ld) / denominator : 1.0f;
  // Cosine falls as the angle grows, so kneeMaxCos is the lower bound. With bones of 0.4, a target
  // at 0.8 wants -1, a straight leg; one at 1.0 wants -2.125, and a bound of -1 leaves a residual
  // of 1.125.
  const float c = std::min(leg.kneeMinCos, std::max(leg.kneeMaxCos, wanted));
  const float residual = std::fabs(c - wanted);

  vec3 axis;
  quat::Rotate(axis, leg.kneeAxis, kneeModel.rotation);
  const float angle = (std::acos(std::clamp(c, -1.0f, 1.0f)) - theta0) * weight;
  quat bend;
  quat::FromAxisAngle(bend, {axis.x, axis.y, axis.z, angle * kRadToDeg});
  vec3 shin;
  quat::Rotate(shin, a - k, bend);
  // Hip-to-ankle direction as it will be after the bend, worked out here because the pose is not
  // yet written.
  vec3 direction = (k - h) + shin;
  vec3::Normalize(direction);
  quat arc, swing;
  quat::FromTo(direction, ud, arc, vec3{0, 1, 0});
  quat::SlerpFromIdentity(arc, swing, weight);

  quat kneeRotation, hipRotation;
  quat::Multiply(kneeRotation, kneeModel.rotation, bend);
  // The knee goes first because its new rotation does not include the hip's swing; writing the hip
  // afterwards carries the knee along.
  SetModelRotation(pose, leg.knee, kneeRotation);
  quat::Multiply(hipRotation, pose.GetModelTransform(leg.hip).rotation, swing);
  SetModelRotation(pose, leg.hip, hipRotation);
  return residual;
}

float BlendNode_FootIK::SolveLeg(Solver& leg, SkeletonPose& pose, const Transform& owner,
                                 bool fullWeight, bool hit, vec3 contact, vec3 contactNormal,
                                 float tolerance, vec3& target) {
  const vec3 n = leg.groundNormal;
  const vec3 m = Position(pose.GetModelTransform(leg.ankle));
  // Measured before the solve, so the returned plant value reflects the animation and not the
  // correction.
  const float h = vec3::Dot(n, m);
  const float v = PlantValue(h, leg.plantedHeight, leg.raisedHeight);
  bool counted;
  vec3 footNormal;
  if (fullWeight && hit) {
    vec3 c;
    Transform::InverseTransformPoint(owner, contact, c);
    // Adding the animated height keeps the foot's lift: ground 0.1 above the model origin and an
    // ankle at 0.15 give a target at 0.25.
    target = c + n * h;
    const float over = std::max(vec3::Dot(n, target) - leg.highestAnkle, 0.0f);
    target -= n * over;
    const float under = std::max(leg.lowestAnkle - vec3::Dot(n, target), 0.0f);
    counted = true;
    // Ground too far down stops counting, so the leg's weight fades; a target lowered to
    // highestAnkle still counts.
    if (under > 0.0f) {
      target += n * under;
      counted = false;
    }
    footNormal = contactNormal;
  } else {
    // With no usable ground the last offset is kept, so the foot eases back to its animation as
    // the weight decays instead of snapping.
    target = m + n * leg.lastHeightOffset;
    counted = false;
    footNormal = {0, 1, 0};
  }
  const float before = leg.legWeight;
  // Eased per call, not by time: from 0 the weight goes 0.4, 0.64, 0.784. Falling from 1 it
  // reaches about 0.0101 on the ninth call and is cut to 0 on the tenth.
  float w = 0.4f * (counted ? 1.0f : 0.0f) + 0.6f * before;
  if (w < kWeightFloor) w = 0.0f;
  leg.legWeight = w;
  if (w > 0.0f) {
    const float residual = SolveTwoBone(target, leg, pose, w);
    // For an unreachable target the stored weight decays as if no ground counted: from 0.5 the
    // legs were solved with 0.7, but 0.3 is kept for the foot alignment and the next call.
    if (residual > tolerance) {
      leg.legWeight = 0.6f * before;
      if (leg.legWeight < kWeightFloor) leg.legWeight = 0.0f;
    }
    vec3 modelNormal;
    quat::InverseRotate(modelNormal, footNormal, owner.rotation);
    quat align;
    quat::FromTo(n, modelNormal, align, vec3{-1, 0, 0});
    quat smoothed;
    quat::Slerp(smoothed, leg.footAlignment, align, leg.rotationSmoothing);
    leg.footAlignment = smoothed;
    quat partial, ankleRotation;
    quat::SlerpFromIdentity(leg.footAlignment, partial, leg.legWeight);
    // Read after the knee and hip writes, so the tilt is added to the ankle as the solve left it.
    quat::Multiply(ankleRotation, pose.GetModelTransform(leg.ankle).rotation, partial);
    SetModelRotation(pose, leg.ankle, ankleRotation);
  } else {
    // A leg that regains weight later starts tilting from no alignment, not from an old slope.
    leg.footAlignment = {0, 0, 0, 1};
  }
  leg.lastHeightOffset = vec3::Dot(n, target - m);
  return v;
}

void BlendNode_FootIK::Apply(float* totals, Skeleton& skeleton) {
  SkeletonPose& pose = skeleton.Pose();
  vec3 up;
  quat::Rotate(up, vec3{0, 1, 0}, m_groundRotation);
  CoTransform* ownerTransform = skeleton.GetOwnerTransform();
  Entity* entity = ownerTransform ? ownerTransform->GetOwner() : nullptr;
  CharacterGround ground;
  const bool hasBody = entity && g_groundQuery && g_groundQuery(entity, ground);
  // The tolerance is in knee cosine, so a pinned character gives up on a target almost as soon as
  // a knee limit is hit.
  const float tolerance = hasBody && ground.pinned ? 0.00001f : 0.1f;
  // On walkable ground the plane replaces the ray entirely; if the plane is missed, no ray is
  // cast.
  const bool usePlane = hasBody && !m_physicsPlaneOff && ground.onGround;
  SimWorld* world = entity ? entity->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  Transform owner;
  skeleton.GetOwnerTransform(owner);
  const uint32_t level = skeleton.CurrentLevelJointCount();

  for (uint32_t i = 0; i < m_legs.Count(); ++i) {
    LegState& state = m_state[i];
    Solver* leg = state.solver;
    if (!leg) continue;
    leg->up = leg->groundNormal = up;
    if (leg->hip >= level || leg->knee >= level || leg->ankle >= level) {
      state.planted = state.plantTrigger = false;
      continue;
    }
    float factors[3] = {1.0f, 1.0f, 1.0f};
    if (m_enabled)
      for (uint32_t k = 0; k < 3; ++k) factors[k] = BlendFactor(totals, leg->firstListed + k);
    // The ground solve needs full control of all three joints: factors 1, 1 and 0.9 average 0.967,
    // and the leg fades out instead.
    const bool fullWeight =
        m_enabled && m_groundDetection && (factors[0] + factors[1] + factors[2]) / 3.0f >= 0.99999f;
    const JointTransform& ankleModel = pose.GetModelTransform(leg->ankle);
    if (ankleModel.scale.x == 0.0f && ankleModel.scale.y == 0.0f && ankleModel.scale.z == 0.0f) {
      state.planted = state.plantTrigger = false;
      continue;
    }
    bool planted;
    if (m_enabled && m_groundDetection) {
      vec3 ankleWorld;
      {
        const vec3 local = Position(ankleModel);
        vec3 turned;
        quat::Rotate(turned, local, owner.rotation);
        ankleWorld = owner.position + turned;
      }
      const vec3 start = ankleWorld + vec3{0, leg->rayUp, 0};
      const vec3 end = ankleWorld - vec3{0, leg->rayDown, 0};
      bool hit = false;
      float fraction = 0.0f;
      vec3 contactNormal = {0, 1, 0};
      if (usePlane) {
        const float ds = vec3::Dot(ground.normal, start - ground.point);
        const float de = vec3::Dot(ground.normal, end - ground.point);
        // Opposite signs mean the segment crosses the plane, and the margin keeps the divisor away
        // from zero. Distances of 1.0 and -0.8 give a fraction of 0.556.
        if (ds * de < -0.00001f) {
          hit = true;
          fraction = ds / (ds - de);
          contactNormal = ground.normal;
        }
      } else if (physicsWorld) {
        physics::PhysicsHit result;
        if (physicsWorld->RayCast(kQUERY_Static, start, end, &result, 1) > 0) {
          hit = true;
          fraction = result.fraction;
          contactNormal = result.normal;
        }
      }
      const vec3 contact = start + (end - start) * fraction;
      const float v = SolveLeg(*leg, pose, owner, fullWeight, hit, contact, contactNormal,
                               tolerance, m_lastTarget[i]);
      planted = hit && v >= 1.0f;
    } else {
      const float y = ankleModel.translation.y;
      const float v = PlantValue(y, leg->plantedHeight, leg->raisedHeight);
      planted = v >= 1.0f;
    }
    // Only a change of state acts, so the trigger lasts for one call and a foot that stays down
    // does not fire again.
    if (planted != state.planted) {
      state.planted = planted;
      state.plantTrigger = planted && !state.triggerSuppressed;
      state.triggerSuppressed = false;
      state.plantChanged = true;
      if (planted) {
        Transform ankleWorld;
        // Taken after the solve, so the position stored is that of the corrected ankle.
        skeleton.GetJointWorldTransform(leg->ankle, ankleWorld);
        state.plantPosition = ankleWorld.position;
        state.plantTimer = 0.0f;
      }
    } else {
      state.plantTrigger = false;
    }
  }
}
