#pragma once
// Turns one joint (a head, an eye) toward a target within pitch and yaw limits,
// blending in while the target is in reach and back to the animated direction
// when it is not, at most a fixed angle a step. Owners set the target, flags and
// limits on the simulation thread between steps; Apply runs on the simulation
// thread with the other procedural leaves.
#include "anim/BlendNode_Procedural.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"

class BlendNode_LookAt : public BlendNode_OneJointProc {
 public:
  // `forward` and `up` are the joint's own look axes, in its frame.
  BlendNode_LookAt(const Name& joint, vec3 forward, vec3 up);

  void Bind(Skeleton* skeleton) override;
  void Apply(float* totals, Skeleton& skeleton) override;

  // D turned toward `previous` until it is at most `maxRadians` away; the axis
  // falls back to `up` made perpendicular to `previous` for parallel directions.
  static void RotateTowards(vec3 previous, vec3& d, float maxRadians, vec3 up);

  quat RestLookRotation() const { return m_restLook; }
  vec3 PreviousDirection() const { return m_previous; }
  bool HasPreviousDirection() const { return m_previousValid; }

  vec3 m_target = {0, 0, 0};
  bool m_targetInWorld = false;
  bool m_targetIsDirection = true;
  float m_maxPitch = 60.0f;  // degrees
  float m_pitchGiveUp = 60.0f;
  float m_maxYaw = 90.0f;
  float m_yawGiveUp = 90.0f;
  float m_lookBlend = 1.0f;
  float m_blendTime = 0.3f;       // seconds
  float m_blendStep;              // a step's change of the look blend
  float m_maxTurn = 0.07853982f;  // radians an evaluation

 private:
  quat m_lookFrame;  // +z onto the joint's forward axis
  quat m_restLook = {0, 0, 0, 1};
  vec3 m_restUp = {0, 1, 0};
  vec3 m_forward;
  vec3 m_previous = {0, 0, 0};
  bool m_previousValid = false;
};
