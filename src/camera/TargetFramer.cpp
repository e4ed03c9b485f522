/*
 * Turns a target entity or point into the point a camera frames, moving it by damped springs. An
 * update reads the target's place, springs it, works out the wanted offset, eases the smoothed
 * offset toward that and adds the two. A spring step is linear in displacement and velocity, so
 * its coefficients are cached and reused. The offset step needs the position spring to have run
 * first, and its screen-space branch compares against the facing and view direction kept from the
 * step before.
 */
#include "camera/TargetFramer.h"

#include <algorithm>
#include <cmath>

#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "core/math/Angle.h"
#include "core/math/Quat.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "camera/CameraMath.h"

namespace {

constexpr float kSixth = 0.16666667f;
constexpr float kThird = 0.33333334f;

// Right-handed about +y, in degrees.
vec3 RotateAboutY(vec3 v, float degrees) {
  // Turning +z by 90 degrees gives +x.
  const float r = degrees * kDegToRad, c = std::cos(r), s = std::sin(r);
  return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}

}  // namespace

// Four stages weighted 1/6, 1/3, 1/3, 1/6, run on coefficient pairs: x starts as (1, 0) and v as
// (0, 1), so the result holds for any state. Each stage moves its displacement by that stage's own
// velocity, as SpringVelocityDelta does; change both together or they drift apart.
SpringCoefficients SpringCoefficients::Of(float dt, float k, float zeta) {
  // The four stages run on the pair (x, v) as linear forms: each stage value is
  // kept as its coefficients of x and of v.
  struct Form {
    float x, v;
  };
  const float c = 2.0f * zeta * std::sqrt(k), half = dt * 0.5f;
  auto a = [k, c, dt](Form px, Form pv) {
    return Form{-dt * (k * px.x + c * pv.x), -dt * (k * px.v + c * pv.v)};
  };
  const Form ka = a({1.0f, 0.0f}, {0.0f, 1.0f});
  const Form vb{ka.x * 0.5f, 1.0f + ka.v * 0.5f}, xb{1.0f + vb.x * half, vb.v * half};
  const Form kb = a(xb, vb);
  const Form vc{kb.x * 0.5f, 1.0f + kb.v * 0.5f}, xc{1.0f + vc.x * half, vc.v * half};
  const Form kc = a(xc, vc);
  const Form vd{kc.x, 1.0f + kc.v}, xd{1.0f + vd.x * dt, vd.v * dt};
  const Form kd = a(xd, vd);
  return {(ka.x + kd.x) * kSixth + (kb.x + kc.x) * kThird,
          (ka.v + kd.v) * kSixth + (kb.v + kc.v) * kThird};
}

// The same stages on plain numbers. With x 1, v 0 and dt, k and zeta all 1, the stages are -1,
// 0.25, -1.3125 and 2.9375, and the change is about -0.031.
float SpringVelocityDelta(float x, float v, float dt, float k, float zeta) {
  const float c = 2.0f * zeta * std::sqrt(k);
  auto a = [k, c](float px, float pv) { return -k * px - c * pv; };
  const float ka = dt * a(x, v);
  const float vb = v + ka * 0.5f, xb = x + vb * dt * 0.5f;
  const float kb = dt * a(xb, vb);
  const float vc = v + kb * 0.5f, xc = x + vc * dt * 0.5f;
  const float kc = dt * a(xc, vc);
  const float vd = v + kc, xd = x + vd * dt;
  const float kd = dt * a(xd, vd);
  return (ka + kd) * kSixth + (kb + kc) * kThird;
}

vec3 SpringVelocityDelta3(vec3 x, vec3 v, float dt, float k, float zeta) {
  const SpringCoefficients s = SpringCoefficients::Of(dt, k, zeta);
  return {s.Delta(x.x, v.x), s.Delta(x.y, v.y), s.Delta(x.z, v.z)};
}

// The value moves by the velocity already changed; GetSteps composes its map in this same order.
void SpringStep(Spring& s, float dt) {
  s.velocity += s.coefficients.Get(dt, s.k, s.zeta).Delta(s.value - s.target, s.velocity);
  s.value += s.velocity * dt;
}

void Spring3::Step(float dt) { Step(dt, 1); }

void Spring3::Step(float dt, int steps) {
  // At rest on its target a spring stays there.
  if (velocity == vec3{0.0f, 0.0f, 0.0f} && value == target) return;
  const SpringCoefficientCache::Steps& m = coefficients.GetSteps(dt, k, zeta, steps);
  // The starting state is copied because the velocity is overwritten before the value is worked
  // out from it.
  const vec3 x = value - target, v = velocity;
  velocity = x * m.vx + v * m.vv;
  value = target + x * m.xx + v * m.xv;
}

const SpringCoefficientCache::Steps& SpringCoefficientCache::GetSteps(float dt, float k, float zeta,
                                                                      int steps) {
  // Get comes first: a new dt, k or zeta makes it zero m_steps, which voids the kept map before
  // the count is compared.
  const SpringCoefficients& one = Get(dt, k, zeta);
  if (steps == m_steps) return m_map;
  // One step: v' = forX·x + (1 + forV)·v, then x' = x + dt·v'.
  const float vx = one.forX, vv = 1.0f + one.forV;
  Steps map;
  for (int i = 0; i < steps; ++i) {
    // The new row is built from the old one, so the old map must survive the loop body. With vx
    // -0.1, vv 0.8 and dt 0.5, one step gives xx 0.95 and xv 0.4, and two give xx 0.8625 and xv
    // 0.7.
    const Steps was = map;
    map.vx = vx * was.xx + vv * was.vx;
    map.vv = vx * was.xv + vv * was.vv;
    map.xx = was.xx + dt * map.vx;
    map.xv = was.xv + dt * map.vv;
  }
  m_map = map;
  m_steps = steps;
  return m_map;
}

float ClampAngleToRange(float angle, float lo, float hi) {
  const float a = WrapDegrees(angle - lo), b = WrapDegrees(angle - hi);
  // For a range of -30 to 30, an angle of 50 lies 80 past lo and 20 past hi, so 30 comes back. An
  // angle inside is returned as given, not wrapped: 370 stays 370.
  if (a >= 0.0f && b <= 0.0f) return angle;
  return std::fabs(b) <= std::fabs(a) ? hi : lo;
}

vec3 ProjectPointOnPlane(vec3 point, vec4 plane) {
  const vec3 n{plane.x, plane.y, plane.z};
  // For the plane (0, 1, 0, -2) a point at y 5 is 3 away and lands at y 2.
  return point - n * (vec3::Dot(n, point) + plane.w);
}

// ---- TargetFramer ------------------------------------------------------------

void TargetFramer::ReadTarget(CoTransform* t, quat& rotation) {
  // Without a transform the position and facing keep their last values, which is how a point
  // target stays put.
  if (!t) return;
  m_position = t->GetWorldPosition();
  rotation = t->GetWorldRotation();
  m_facing = Turned(rotation, {0.0f, 0.0f, 1.0f});
}

TargetFramer::ViewPose TargetFramer::PoseOf(CoTransform* viewer) {
  ViewPose pose;
  if (!viewer) return pose;
  pose.transform = viewer;
  pose.rotation = viewer->GetWorldRotation();
  pose.position = viewer->GetWorldPosition();
  return pose;
}

void TargetFramer::SetTarget(Entity* target, vec3 point, bool snap) {
  if (!target) {
    SetTargetPoint(point, snap);
    return;
  }
  quat rotation;
  // Read before Retarget, which starts the position spring at m_position.
  ReadTarget(TransformOf(target), rotation);
  m_target.Set(target);
  Retarget(snap);
}

void TargetFramer::SetTargetPoint(vec3 point, bool snap) {
  m_position = point;
  m_facing = {0.0f, 0.0f, 0.0f};
  m_target.Release();
  Retarget(snap);
}

void TargetFramer::Retarget(bool snap) {
  m_previousPosition = m_framedPoint;
  m_previousFacing = {0.0f, 0.0f, 0.0f};
  m_positionSpring.Reset(m_position);
  m_sideSpring.Reset(0.0f);
  m_targetOffset = {0.0f, 0.0f, 0.0f};
  // Keeps the framed point where it was: framed at x 10 with the new target at x 4 gives an offset
  // of 6, which then eases away. The snap branch runs a zero-length update instead.
  if (!snap) m_smoothedOffset = m_framedPoint - m_position;
  else Update(0.0f, false, false, false, true);
  if (CoTransform* viewer = TransformOf(m_viewer.Get()))
    m_cameraForward = viewer->GetWorldForward();
}

void TargetFramer::ApplySettings(const CameraSettings& s, int i) {
  m_offset = s.m_targetOffsets[i];
  m_maxLateralOffset = s.m_maxTargetWorldOffsets[i];
  m_offsetWorldOriented = s.m_targetOffsetsWorldOriented[i];
  m_screenSpaceOffset = s.m_targetScreenSpaceOffsets[i];
  m_facingThreshold = s.m_screenSpaceOffsetFacingThresholds[i];
  // A changed spring constant needs no reset, as the caches compare it on the next step.
  m_offsetSpringK = s.m_targetOffsetSpringKs[i];
  m_sideSpring.k = s.m_targetPanningSpringKs[i];
  m_positionSpringEnabled = s.m_enableTargetSpring;
  m_verticalOnly = s.m_verticalOnlyTargetSpring;
  m_positionSpring.k = s.m_targetSpringK;
}

void TargetFramer::Update(float dt, bool noSideChoice, bool holdSmoothing, bool springAllowed,
                          bool snap) {
  Update(dt, noSideChoice, holdSmoothing, springAllowed, snap, PoseOf(TransformOf(m_viewer.Get())));
}

void TargetFramer::Update(float dt, bool noSideChoice, bool holdSmoothing, bool springAllowed,
                          bool snap, const ViewPose& given) {
  CoTransform* viewer = TransformOf(m_viewer.Get());
  const ViewPose view = viewer == given.transform ? given : PoseOf(viewer);
  // Saved before ReadTarget overwrites them; the side choice compares the two facings.
  m_previousPosition = m_position;
  m_previousFacing = m_facing;
  CoTransform* t = TransformOf(m_target.Get());
  quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
  ReadTarget(t, rotation);
  if (m_positionSpringEnabled && springAllowed && !snap) {
    m_positionSpring.target = m_position;
    // Eight short steps keep a stiff spring steadier than one long one: a dt of 0.04 runs as eight
    // of 0.005.
    m_positionSpring.Step(dt * 0.125f, 8);
    if (m_verticalOnly) {
      m_positionSpring.value.x = m_position.x;
      m_positionSpring.value.z = m_position.z;
      m_positionSpring.velocity.x = m_positionSpring.velocity.z = 0.0f;
    }
  } else {
    // While off, the spring sits on the target, so switching it on starts without a jump or
    // leftover speed.
    m_positionSpring.Reset(m_position);
  }
  UpdateOffset(dt, noSideChoice, holdSmoothing, snap, t, rotation, view);
  m_framedPoint = m_positionSpring.value + m_smoothedOffset;
}

void TargetFramer::UpdateOffset(float dt, bool noSideChoice, bool holdSmoothing, bool snap,
                                CoTransform* t, const quat& targetRotation, const ViewPose& view) {
  const quat& viewRotation = view.rotation;
  const vec3 P = view.position;
  const vec3 Rt = Turned(viewRotation, {1.0f, 0.0f, 0.0f});
  if (!t) {
    // m_targetOffset is left as it was, which after a retarget is zero, so the smoothed offset
    // fades out.
    m_sideSpring.Reset(0.0f);
  } else if (!m_screenSpaceOffset) {
    const quat& q = targetRotation;
    if (m_offsetWorldOriented) {
      const vec3 b = Turned(q, {0.0f, 0.0f, 1.0f});
      // For a target facing +z, u is -x and w is +z, so an offset of (1, 2, 3) becomes (-1, 2, 3).
      // Only the heading counts here; the other branch tilts with the target.
      vec3 u = vec3::Cross(b, {0.0f, 1.0f, 0.0f});
      vec3::Normalize(u);
      vec3 w = vec3::Cross({0.0f, 1.0f, 0.0f}, u);
      vec3::Normalize(w);
      m_targetOffset = w * m_offset.z + vec3{0.0f, m_offset.y, 0.0f} + u * m_offset.x;
    } else {
      // Along the target's facing, up and left: one turn of the combined vector.
      m_targetOffset = Turned(q, {-m_offset.x, m_offset.y, m_offset.z});
    }
    m_sideSpring.Reset(0.0f);
  } else {
    // Only a screen-space offset looks along the view.
    const vec3 F = Turned(viewRotation, {0.0f, 0.0f, -1.0f});
    const vec3 Q = m_positionSpring.value + vec3{0.0f, m_offset.y, 0.0f};
    // A point behind the view has no usable screen side, so the pan is dropped and the height
    // offset remains.
    if (vec3::Dot(F, Q - P) < 0.0f) {
      m_sideSpring.Reset(0.0f);
      m_targetOffset = {0.0f, m_offset.y, 0.0f};
      m_cameraForward = F;
    } else {
      const vec3 Qp = ProjectPointOnPlane(Q, {F.x, F.y, F.z, -vec3::Dot(F, P)});
      const float depth = vec3::Length(Q - Qp);
      switch (m_panningMode) {
        case kCTP_Default: {
          const float a = vec3::Dot(Rt, m_facing), c = vec3::Dot(m_previousFacing, m_facing);
          // The side changes only when the facing turned less than about 18 degrees since the last
          // step and points clearly sideways on screen; otherwise the earlier choice stands.
          if (c > 0.95f && std::fabs(a) > m_facingThreshold && !noSideChoice)
            m_desiredSide = a >= 0.0f ? 1.0f : -1.0f;
          m_sideSpring.target = m_desiredSide;
          if (!holdSmoothing) {
            SpringStep(m_sideSpring, dt);
            // Clamping counts an overshoot as arrival: at 1.02 with target 1, the spring is set to
            // 1 and stopped.
            if (snap || std::fabs(std::clamp(m_sideSpring.value, -1.0f, 1.0f) -
                                  m_sideSpring.target) < 0.00001f) {
              m_sideSpring.value = m_sideSpring.target;
              m_sideSpring.velocity = 0.0f;
            }
          }
          break;
        }
        case kCTP_Left:
          m_sideSpring.Reset(-1.0f);
          break;
        case kCTP_Right:
          m_sideSpring.Reset(1.0f);
          break;
        case kCTP_None:
          m_sideSpring.Reset(0.0f);
          break;
        default:
          break;  // kCTP_Freeze holds the side
      }
      // Qp + F * depth is Q again, so this comes to the height offset plus the pan along the
      // view's right.
      m_targetOffset =
          Qp + Rt * (m_sideSpring.value * GetLateralWidth()) + F * depth - m_positionSpring.value;
      // The view's turn about +y since the last step goes straight into the smoothed offset, so
      // the pan does not trail behind a turning camera.
      const float theta = SignedAngleAroundAxis(m_cameraForward, {0.0f, 1.0f, 0.0f}, F);
      const vec3 delta = RotateAboutY(m_targetOffset, theta) - m_targetOffset;
      if (MaxAbs(delta) >= 0.005f) m_smoothedOffset += delta;
      m_cameraForward = F;
    }
  }
  if (!holdSmoothing) {
    const SpringCoefficients& spring = m_offsetCoefficients.Get(dt, m_offsetSpringK, 1.0f);
    m_offsetVelocity +=
        (m_smoothedOffset - m_targetOffset) * spring.forX + m_offsetVelocity * spring.forV;
    // A slow remainder is cut to zero so the offset comes to rest instead of creeping.
    if (snap || MaxAbs(m_offsetVelocity) < 0.005f) m_offsetVelocity = {0.0f, 0.0f, 0.0f};
    if (snap) m_smoothedOffset = m_targetOffset;
    else m_smoothedOffset += m_offsetVelocity * dt;
  }
  // Side memory: pan away from the side of the screen the target is on.
  const float lat = vec3::Dot(m_position - P, Rt);
  if (std::fabs(lat) > 0.1f) {
    const float v = m_sideSpring.velocity;
    // A spring already moving toward the target's side keeps its choice. At rest, a target 0.5 to
    // the right selects -1.
    if (v == 0.0f || (v > 0.0f ? 1.0f : -1.0f) != (lat > 0.0f ? 1.0f : -1.0f))
      m_desiredSide = lat > 0.0f ? -1.0f : 1.0f;
  }
}

float TargetFramer::GetLateralWidth() {
  Entity* viewer = m_viewer.Get();
  if (!viewer) return 0.0f;
  CoCamera* camera = viewer->GetComponent<CoCamera>();
  auto* controller = viewer->GetComponent<CoGameCameraController>();
  if (!camera || !controller) return 0.0f;
  const float r = controller->GetCurrentSettings().m_naturalIdealSettings[kCAMAXIS_Radius].m_ideal;
  // With a 90 degree field of view, radius 4 and offset x 0.25 the width is 1, cut to
  // m_maxLateralOffset. It is made positive because the side spring's sign picks the direction.
  const float width =
      std::fabs(std::tan(camera->GetFieldOfView() * 0.5f * kDegToRad) * r * m_offset.x);
  return std::min(width, m_maxLateralOffset);
}
