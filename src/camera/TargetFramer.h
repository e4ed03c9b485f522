#pragma once
// The damped springs the game camera moves by, and the target framer: it turns
// a target (an entity or a point) into the framed point the camera orbits and
// looks at, the target's smoothed position plus an offset fixed in the
// target's or the world's axes or panned sideways in screen space. Presentation
// only, on the thread that ticks the camera's world.
#include "camera/CameraSettings.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"

class CoTransform;
class Entity;

// One fourth-order step of the spring equation is linear in the displacement
// and the velocity: its velocity change is forX·x + forV·v. The pair depends
// only on dt, K and ζ, so a spring stepped alike many times (the sub-steps,
// the three axes) works it out once.
struct SpringCoefficients {
  float forX = 0.0f;
  float forV = 0.0f;

  static SpringCoefficients Of(float dt, float k, float zeta);
  float Delta(float x, float v) const { return forX * x + forV * v; }
};

// The coefficients of the last dt, K and ζ asked for: a spring keeps one, as its
// steps mostly repeat them. With a steady target, `steps` steps in a row map the
// displacement and velocity (x, v) linearly too: x' = xx·x + xv·v,
// v' = vx·x + vv·v, kept for the last count asked for.
class SpringCoefficientCache {
 public:
  struct Steps {
    float xx = 1.0f, xv = 0.0f, vx = 0.0f, vv = 1.0f;
  };

  const SpringCoefficients& Get(float dt, float k, float zeta) {
    if (dt != m_dt || k != m_k || zeta != m_zeta) {
      m_coefficients = SpringCoefficients::Of(dt, k, zeta);
      m_dt = dt, m_k = k, m_zeta = zeta;
      m_steps = 0;
    }
    return m_coefficients;
  }
  const Steps& GetSteps(float dt, float k, float zeta, int steps);

 private:
  SpringCoefficients m_coefficients;
  Steps m_map;
  int m_steps = 0;
  // NaN never compares equal, so the first call always works them out.
  float m_dt = __builtin_nanf(""), m_k = 0.0f, m_zeta = 0.0f;
};

// A damped spring on one number: acceleration -K·(value - target) - 2ζ√K·velocity.
struct Spring {
  float value = 0.0f;
  float target = 0.0f;
  float velocity = 0.0f;
  float k = 10.0f;
  float zeta = 1.0f;
  SpringCoefficientCache coefficients;

  void Reset(float v) { value = target = v, velocity = 0.0f; }
};

struct Spring3 {
  vec3 value{0.0f, 0.0f, 0.0f};
  vec3 target{0.0f, 0.0f, 0.0f};
  vec3 velocity{0.0f, 0.0f, 0.0f};
  float k = 10.0f;
  float zeta = 1.0f;
  SpringCoefficientCache coefficients;

  // velocity += SpringVelocityDelta3(...); value += velocity·dt.
  void Step(float dt);
  // `steps` steps of dt each.
  void Step(float dt, int steps);
  void Reset(vec3 v) { value = target = v, velocity = {0.0f, 0.0f, 0.0f}; }
};

// The velocity change of a spring over dt (one fourth-order step) for the
// displacement x = value - target and velocity v.
float SpringVelocityDelta(float x, float v, float dt, float k, float zeta);
vec3 SpringVelocityDelta3(vec3 x, vec3 v, float dt, float k, float zeta);
// velocity += the change; value += velocity·dt.
void SpringStep(Spring& spring, float dt);

// The angle when it lies in [lo, hi] (wrapped degrees), else the nearer bound
// (hi on a tie).
float ClampAngleToRange(float angle, float lo, float hi);
// The point moved along n onto the plane n·x + d = 0 (n unit; plane = (n, d)).
vec3 ProjectPointOnPlane(vec3 point, vec4 plane);

class TargetFramer {
 public:
  TargetFramer() = default;
  TargetFramer(const TargetFramer& other) = default;
  TargetFramer& operator=(const TargetFramer& other) = default;
  // Member by member, entity references with their counts.
  void CopyFrom(const TargetFramer& other) { *this = other; }

  void SetViewer(Entity* camera) { m_viewer.Set(camera); }
  // Null: the same as SetTargetPoint(point, snap).
  void SetTarget(Entity* target, vec3 point, bool snap);
  // Without snap the framed point stays where it was and eases onto the new
  // target at the offset spring's pace; with snap it jumps there.
  void SetTargetPoint(vec3 point, bool snap);
  // Takes entry `index` (0 primary, 1 secondary) of the profile's per-target
  // lists and its position spring settings.
  void ApplySettings(const CameraSettings& settings, int index);
  // One step: follows the target, springs its position (8 sub-steps), computes
  // and smooths the offset. noSideChoice: the player turned the camera lately;
  // holdSmoothing: the offset holds (the camera was pushed by collision).
  void Update(float dt, bool noSideChoice, bool holdSmoothing, bool springAllowed, bool snap);
  // Where the viewer stands and faces, read once for the framers of one step.
  struct ViewPose {
    CoTransform* transform = nullptr;
    quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec3 position{0.0f, 0.0f, 0.0f};
  };
  static ViewPose PoseOf(CoTransform* viewer);
  // The same with the viewer's pose read already (read again when it is not
  // this framer's viewer's).
  void Update(float dt, bool noSideChoice, bool holdSmoothing, bool springAllowed, bool snap,
              const ViewPose& view);
  // The world width of a screen-space offset at the viewer's natural radius;
  // 0 without the viewer's camera or game camera controller.
  float GetLateralWidth();

  Entity* GetTarget() { return m_target.Get(); }
  vec3 GetFramedPoint() const { return m_framedPoint; }
  vec3 GetPosition() const { return m_position; }
  vec3 GetPreviousPosition() const { return m_previousPosition; }
  vec3 GetFacing() const { return m_facing; }

  EntityRef m_viewer;
  EntityRef m_target;
  vec3 m_position{0.0f, 0.0f, 0.0f};
  vec3 m_facing{0.0f, 0.0f, 0.0f};  // the target's local +z in the world; 0 for a point
  vec3 m_previousPosition{0.0f, 0.0f, 0.0f};
  vec3 m_previousFacing{0.0f, 0.0f, 0.0f};
  vec3 m_offset{0.0f, 0.0f, 0.0f};
  float m_maxLateralOffset = 0.0f;
  vec3 m_cameraForward{0.0f, 0.0f, 0.0f};
  bool m_offsetWorldOriented = false;
  float m_offsetSpringK = 10.0f;
  float m_facingThreshold = 0.5f;
  Spring3 m_positionSpring;
  bool m_positionSpringEnabled = false;
  bool m_verticalOnly = false;
  Spring m_sideSpring{0.0f, 0.0f, 0.0f, 3.0f, 1.0f, {}};
  int m_panningMode = kCTP_Default;
  bool m_screenSpaceOffset = false;
  float m_desiredSide = 1.0f;
  vec3 m_targetOffset{0.0f, 0.0f, 0.0f};
  vec3 m_smoothedOffset{0.0f, 0.0f, 0.0f};
  vec3 m_offsetVelocity{0.0f, 0.0f, 0.0f};
  SpringCoefficientCache m_offsetCoefficients;
  vec3 m_framedPoint{0.0f, 0.0f, 0.0f};

 private:
  // The target's rotation comes back for the offset, which turns by it too.
  void ReadTarget(CoTransform* target, quat& rotation);
  // What every retargeting shares once the target's place is known.
  void Retarget(bool snap);
  void UpdateOffset(float dt, bool noSideChoice, bool holdSmoothing, bool snap, CoTransform* t,
                    const quat& targetRotation, const ViewPose& view);
};
