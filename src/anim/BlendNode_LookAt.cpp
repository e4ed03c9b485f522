/*
 * Turns the bound joint so that its look axis points at a target, working in model space. Bind
 * records the rest look rotation, against which pitch and yaw are measured, so it has to run
 * before Apply. Apply expresses the target as a direction from the joint, clamps it or gives it
 * up, limits the change since the last evaluation through RotateTowards and blends the joint's
 * rotation by its claimed share. The last direction and the look blend carry over from one
 * evaluation to the next.
 */
#include "anim/BlendNode_LookAt.h"

#include <algorithm>
#include <cmath>

#include "anim/Skeleton.h"
#include "core/math/Mat4.h"

namespace {}  // namespace

// The step of 1 / (0.3 * 30), a ninth, takes the look blend from 0 to 1 in about nine evaluations.
BlendNode_LookAt::BlendNode_LookAt(const Name& joint, vec3 forward, vec3 up)
    : BlendNode_OneJointProc(joint), m_blendStep(1.0f / (0.3f * 30.0f)), m_forward(forward) {
  quat::MakeLookRotation(forward, m_lookFrame, up);
}

void BlendNode_LookAt::Bind(Skeleton* skeleton) {
  BlendNode_OneJointProc::Bind(skeleton);
  if (!skeleton || m_jointCount == 0) return;
  const uint8_t j = m_joints[0];
  if (j >= skeleton->Pose().JointCount()) return;
  const JointTransform& model = skeleton->Pose().GetModelTransform(j);
  quat::Multiply(m_restLook, m_lookFrame, model.rotation);
  quat::Rotate(m_restUp, vec3{0, 1, 0}, m_restLook);
}

void BlendNode_LookAt::RotateTowards(vec3 previous, vec3& d, float maxRadians, vec3 up) {
  const float dot = std::clamp(vec3::Dot(d, previous), -1.0f, 1.0f);
  if (dot >= std::cos(maxRadians)) return;
  vec3 axis;
  // Opposite directions have no usable cross product, so an axis perpendicular to the previous
  // direction stands in.
  if (std::fabs(std::fabs(dot) - 1.0f) <= 0.00001f) {
    if (!OrthogonalizeTo(previous, up, axis) && !OrthogonalizeTo(previous, vec3{0, 1, 0}, axis))
      axis = vec3{-1, 0, 0};
  } else {
    axis = vec3::Cross(d, previous);
    vec3::Normalize(axis);
  }
  // Only the excess is turned back: directions 90 degrees apart with a limit of 4.5 give a turn of
  // 85.5.
  const float angle = std::acos(dot) * kRadToDeg - maxRadians * kRadToDeg;
  quat turn;
  quat::FromAxisAngle(turn, {axis.x, axis.y, axis.z, angle});
  vec3 turned;
  quat::Rotate(turned, d, turn);
  d = turned;
}

void BlendNode_LookAt::Apply(float* totals, Skeleton& skeleton) {
  if (m_jointCount == 0) return;
  const uint8_t j = m_joints[0];
  SkeletonPose& pose = skeleton.Pose();
  if (j >= skeleton.CurrentLevelJointCount() || j >= pose.JointCount()) return;
  const JointTransform model = pose.GetModelTransform(j);
  if (model.scale.x < 0.99999f) return;
  const vec3 position = {model.translation.x, model.translation.y, model.translation.z};

  vec3 d = m_target;
  if (m_targetInWorld) {
    Transform owner;
    skeleton.GetOwnerTransform(owner);
    if (m_targetIsDirection) {
      quat::InverseRotate(d, m_target, owner.rotation);
    } else {
      Transform::InverseTransformPoint(owner, m_target, d);
      d = d - position;
    }
  } else if (!m_targetIsDirection) {
    d = d - position;
  }
  if (vec3::Normalize(d) < 0.00002f) {
    if (!m_previousValid) return;
    d = m_previous;
  }

  quat inverseRest;
  quat::Inverse(inverseRest, m_restLook);
  vec3 l;
  quat::Rotate(l, d, inverseRest);
  float horizontal = l.x * l.x + l.z * l.z;
  horizontal = horizontal < 0.00001f ? 0.0f : std::sqrt(horizontal);
  float pitch = std::atan2(-l.y, horizontal) * kRadToDeg;
  float yaw = std::atan2(l.x, l.z) * kRadToDeg;
  // The give-up angles decide whether the target is followed, the maximum angles how far. With a
  // yaw give-up of 90 and a maximum of 60, a target at 80 is followed but held at 60.
  if (std::fabs(pitch) <= m_pitchGiveUp && std::fabs(yaw) <= m_yawGiveUp) {
    m_lookBlend = std::min(m_lookBlend + m_blendStep, 1.0f);
    pitch = std::clamp(pitch, -m_maxPitch, m_maxPitch);
    yaw = std::clamp(yaw, -m_maxYaw, m_maxYaw);
    mat4 aim;
    mat4::FromEuler(aim, Euler{pitch, yaw, 0.0f});
    quat::Rotate(d, aim.Row3(2), m_restLook);
  } else {
    m_lookBlend = std::max(m_lookBlend - m_blendStep, 0.0f);
    quat::Rotate(d, m_forward, model.rotation);
  }
  if (m_previousValid) RotateTowards(m_previous, d, m_maxTurn, m_restUp);

  quat look, inverseFrame, target;
  quat::MakeLookRotation(d, look, m_restUp);
  quat::Inverse(inverseFrame, m_lookFrame);
  quat::Multiply(target, inverseFrame, look);
  const float w = std::min(m_lookBlend, BlendFactor(totals, 0));

  const quat current = model.rotation;
  // A quaternion and its negative are the same rotation; the flip makes the blend go the short way
  // round.
  if (quat::Dot(target, current) < 0.0f) target = {-target.x, -target.y, -target.z, -target.w};
  quat blended = {current.x + w * (target.x - current.x), current.y + w * (target.y - current.y),
                  current.z + w * (target.z - current.z), current.w + w * (target.w - current.w)};
  quat::SafeNormalize(blended);
  pose.InvalidateDescendants(j);
  pose.Models()[j].rotation = blended;
  pose.Flags()[j] = SkeletonPose::kLocalStale;
  pose.LowerLocalStale(j);

  // Keeps the turn-limited direction, not the blended one, so the next limit does not depend on
  // the weight.
  m_previous = d;
  m_previousValid = true;
}
