/*
 * Hangs a pendulum of two particles from one joint and turns its swing into a rotation for a
 * blend-stack node. OnAttach looks up both joints, builds the simulation from their pose at that
 * moment and adds the node. Each Tick measures how the entity moved since the last one, steps the
 * simulation, and compares the simulated direction with the animated one to get the rotation.
 * Without a simulation Tick does nothing, so a failed attach leaves the animation alone.
 */
#include "clothsim/CoSimulation_D23_Tall.h"

#include "anim/BlendNode_Procedural.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "clothsim/CoSimulation.h"
#include "clothsim/Verlet.h"
#include "core/Log.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoSimulation_D23_Tall, Component, kMem_Entity)
void CoSimulation_D23_Tall::DeclareAttributes(AttributeList&) {}

namespace {

constexpr int32_t kAdjustLayer = 20;

// An entity without a transform component counts as standing unrotated at the origin.
Transform EntityTransform(const Entity* entity) {
  const auto* t = static_cast<const CoTransform*>(entity->GetKnownComponent(kKC_Transform));
  return t ? t->GetWorldTransform() : Transform{{0, 0, 0}, {0, 0, 0, 1}};
}

// Rotation rows from the quaternion, the position as the last row.
mat4 EntityMatrix(const Transform& t) {
  mat4 m;
  mat4::FromQuat(t.rotation, m);
  m.SetRow(3, {t.position.x, t.position.y, t.position.z, 1.0f});
  return m;
}

vec3 Normalized(vec3 v) {
  vec3::Normalize(v);
  return v;
}

}  // namespace

CoSimulation_D23_Tall::CoSimulation_D23_Tall() {
  // The order matters: index 0 is the joint that is rotated, index 1 the one that gives the
  // direction it hangs in. m_cageJoints is filled in the same order.
  m_jointNames.Add(Name("Cage"));
  m_jointNames.Add(Name("Cage_Prop"));
}

CoSimulation_D23_Tall::~CoSimulation_D23_Tall() { delete m_sim; }

void CoSimulation_D23_Tall::OnAttach() {
  Entity* entity = GetOwner();
  CoSkeleton* component = entity ? SkeletonComponentOf(entity) : nullptr;
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  BlendStack* stack = component ? component->GetMasterBlendStack() : nullptr;
  if (!skeleton || !stack) return;
  const Rig& rig = *skeleton->GetRig();
  m_cageJoints.Clear();
  const uint8_t cage = rig.FindJoint(m_jointNames[0]);
  const uint8_t prop = cage != kNoJoint ? rig.FindJoint(m_jointNames[1]) : kNoJoint;
  if (cage == kNoJoint || prop == kNoJoint) {
    LOG_WARN(kLogCh_Anim,
             "cage pendulum of '%s': the rig lacks \"Cage\" or \"Cage_Prop\", no pendulum",
             entity->GetName().CStr());
    return;
  }
  m_cageJoints.Add(cage);
  m_cageJoints.Add(prop);

  SkeletonPose& pose = skeleton->Pose();
  const JointTransform C = pose.GetModelTransform(cage);
  const JointTransform P = pose.GetModelTransform(prop);
  m_restDirection = Normalized(P.translation.xyz() - C.translation.xyz());
  m_prevEntityMatrix = EntityMatrix(EntityTransform(entity));

  // Particle 0 sits on the first joint and particle 1 on the second, both in model space. The pin
  // holds particle 0 to the root, and the stick keeps particle 1 at the distance the pose has now,
  // so only the direction can change.
  const vec3 points[2] = {C.translation.xyz(), P.translation.xyz()};
  m_sim = new (kMem_TitleMisc) VerletSim({P.translation.xyz(), C.rotation}, 2, points);
  m_sim->AddPin({0, 0, 0}, 0, 1.0f);
  m_sim->m_stickConstraints.Add({0, 1, vec3::Distance(points[0], points[1]), 0.9f});
  m_sim->AddCone(35.0f);
  m_sim->m_particleMass = 1.5f;
  m_sim->m_damping = 0.998f;
  m_sim->m_particleRadius = 1.0f;
  m_sim->m_rootDamping = m_sim->m_rootRotationDamping = {0, 0, 0};
  m_sim->SetJointMatrices(&mat4::kIdentity, 1);
  m_sim->Reset();

  // The node is created only once, and a later attach keeps it. If the stack refuses it, it is
  // deleted here; Tick then still simulates but has nowhere to write the result.
  if (!m_adjust) {
    m_adjust = new BlendNode_Adjust(1, m_jointNames.Data(), 1);
    if (stack->AddNode(m_adjust, kAdjustLayer, 0.1f, 0.1f) < 0) {
      delete m_adjust;
      m_adjust = nullptr;
    }
  }
  // Tick reads the parent's rotation from this copy. A joint without a parent gets the identity,
  // which makes the written rotation equal to q itself.
  const int16_t parent = rig.m_parents[cage];
  m_parentTransform =
      parent >= 0 ? pose.GetModelTransform(uint8_t(parent)) : JointTransform::kIdentity;
  m_adjustment = quat::kIdentity;
}

void CoSimulation_D23_Tall::OnDetach() {
  delete m_sim;
  m_sim = nullptr;
}

void CoSimulation_D23_Tall::Tick(float dt) {
  if (!m_sim || m_cageJoints.Count() != 2) return;
  CoSkeleton* component = SkeletonComponentOf(GetOwner());
  Skeleton* skeleton = component ? component->GetMasterSkeleton() : nullptr;
  if (!skeleton) return;
  SkeletonPose& pose = skeleton->Pose();
  const JointTransform C = pose.GetModelTransform(m_cageJoints[0]);
  const JointTransform P = pose.GetModelTransform(m_cageJoints[1]);

  const mat4 M = EntityMatrix(EntityTransform(GetOwner()));
  mat4 inv;
  mat4::InverseOrIdentity(M, inv);
  vec3 displacement, axisChange;
  // The simulation runs in the entity's own space, so the world movement of the origin and of the
  // third axis is turned into that space. An unrotated entity that moved from x = 2 to x = 3 gives
  // a displacement of (1, 0, 0) and no axis change.
  mat4::TransformDirection(displacement, M.Row3(3) - m_prevEntityMatrix.Row3(3), inv);
  mat4::TransformDirection(axisChange, M.Row3(2) - m_prevEntityMatrix.Row3(2), inv);

  m_sim->UpdateRoot(pose, m_cageJoints[0], false);
  m_sim->FilterInertia(axisChange, displacement);
  m_sim->Step(dt);
  // Stored before the early returns below, so a tick that keeps its old adjustment does not add
  // its movement to the next one.
  m_prevEntityMatrix = M;

  const vec3 s = Normalized(m_sim->Positions()[1].xyz() - m_sim->Positions()[0].xyz());
  vec3 animated;
  // Takes the previous adjustment out of the posed direction, so that q is measured from the
  // animation and does not build on itself tick after tick.
  quat::InverseRotate(animated, P.translation.xyz() - C.translation.xyz(), m_adjustment);
  const vec3 a = Normalized(animated);
  // Both vectors have unit length, so the dot product is the cosine of the angle between them.
  // Beyond about 79 degrees the last adjustment stays in force.
  if (vec3::Dot(s, a) < 0.19f) return;
  quat q;
  quat::FromTo(a, s, q, {-1, 0, 0});
  m_adjustment = q;
  if (!m_adjust) return;
  // q expressed through the parent: parent ⊗ (q ⊗ parent*).
  const quat& parent = m_parentTransform.rotation;
  // For a unit quaternion the conjugate is the inverse.
  const quat conj = {-parent.x, -parent.y, -parent.z, parent.w};
  quat inner, r;
  quat::Multiply(inner, conj, q);    // q ⊗ parent*
  quat::Multiply(r, inner, parent);  // parent ⊗ that
  m_adjust->SetAdjustment({{0, 0, 0}, r}, m_jointNames[0]);
}

bool RegisterClothClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoSimulation),
                                            RTTI_CLASS_ENTRY(CoSimulation_D23_Tall)};
  return RegisterClasses("cloth components", kClasses);
}
