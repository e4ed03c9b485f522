#pragma once
// CoGameCameraController: a player's chase camera. It keeps the camera in
// spherical coordinates (radius, azimuth, altitude) around the framed point of
// its target, moves each toward an ideal with damped springs in sub-steps of at
// most 0.1 s, turns it with the player's stick and pointer, pulls it in front
// of obstacles, tilts it with the slope of the ground, zooms, runs scripted
// hints and frames a secondary target. Its tuning comes from 22 settings slots,
// one per CameraPriorities value; the highest pushed slot is in use.
//
// Presentation only: it reads the physics world with read-only queries (never
// an object of its own in the world), draws no simulation random number and
// feeds nothing back. Runs on the thread that ticks its entity's world.
#include <cstdint>

#include "camera/CameraSettings.h"
#include "camera/CoCameraController.h"
#include "camera/TargetFramer.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "world/StateMachine.h"

class btSphereShape;

using NamedCameraSettingsTable = HashTable<Name, CameraSettings>;
DECLARE_TYPE_SPELLING(NamedCameraSettingsTable,
                      "class HashTable<class Name,struct CameraSettings>");

struct CameraHint {
  bool m_active = false;
  EntityRef m_target;
  vec3 m_lookAtPoint{0.0f, 0.0f, 0.0f};
  bool m_hasTarget = false;
  vec3 m_fromPoint{0.0f, 0.0f, 0.0f};
  bool m_framesHint = false;    // the hint's framer replaces the framed point
  bool m_fromPosition = false;  // the camera sits at m_fromPoint
  bool m_placed = false;
  bool m_breakable = false;  // stick input may end it
  bool m_onTarget = false;
  TargetFramer m_framer;
};

class CoGameCameraController : public CoCameraController {
  RTTI_DECLARE_CLASS(CoGameCameraController)

 public:
  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)
   protected:
    CoGameCameraController* Controller() const;
  };
  class State_Chase : public BaseState {
    RTTI_DECLARE_CLASS(State_Chase)
   public:
    void Exit() override;
    void Update(float dt) override;
  };
  // The chase camera with the target offset tied to the altitude.
  class State_Hover : public State_Chase {
    RTTI_DECLARE_CLASS(State_Hover)
   public:
    void Update(float dt) override;
  };

  static constexpr int kProfiles = kCP_Num;
  static constexpr int kSlopeCacheSize = 256;
  static constexpr int kPositionHistory = 90;
  static constexpr float kProbeRadius = 0.25f;

  CoGameCameraController();
  ~CoGameCameraController() override;

  void OnAttach() override;
  void OnDetach() override;
  // Shakes, the zoom and the depth-of-field focus; the motion is the state's.
  void Tick(float dt) override;

  // This controller places the camera itself: requests to look elsewhere are ignored.
  void LookAt(vec3 eye, vec3 target, bool flag, vec3 up) override;
  void SnapToIdeal() override;
  void ApplyPlayerInput(const CameraPlayerInput& input) override;
  bool AllowsShake() const override { return GetCurrentSettings().m_allowCameraShake; }
  void StartHintFromCamera(Entity* source, bool breakable, float blend) override;
  // Refused (a "Lua" line, nothing started) for non-finite points or a field of
  // view outside 0-179.
  void StartHint(Entity* target, vec3 lookAt, vec3 from, bool framesHint, bool fromPosition,
                 float fieldOfView, bool breakable) override;
  void ClearHint() override;

  // Copies the settings into slot `profile` and targets `target` there; the
  // slot becomes current when above the current one. The slot index, or -1
  // (with a "Camera" line) for null settings or an index outside 0-21.
  int PushSettings(const CameraSettings* settings, int profile, Entity* target, bool snap);
  // Clears the slot's Active; popping the current slot activates the highest
  // one left. The handle becomes -1.
  void PopSettings(int& handle);
  void SetProfileTarget(Entity* entity, int handle, int which, bool snap, int secondaryMode);
  void SetImmediateAzimuth(int handle, float angle, bool interruptible, float holdTime);
  void SetSecondaryTarget(bool on, bool snap);
  void ClearSecondaryTarget();
  // Degrees: the zoom's while it runs, else the camera's.
  float GetFieldOfView() const;
  void SetFieldOfViewTarget(float fieldOfView);
  bool IsHintOnTarget() const;
  void UpdateHint();
  void CancelImmediateIdeals();

  // ---- hints by kind, entries and focus (the player character's side) ----
  // A hint lays settings over the camera in the slot of its kind, owned by
  // `entity`; the highest kind held is in use. The hint's id, -1 (nothing
  // pushed) for null settings or a kind outside the slots.
  int AddHint(const CameraSettings* settings, int kind, Entity* entity, bool snap);
  // The hint's slot is popped unless another hint of its kind still holds it;
  // the id becomes -1. Nothing for an id not held.
  void RemoveHint(int& id);
  // The entity the hint frames beside its owner (null: none); the camera
  // retargets when the hint's slot is in use.
  void SetHintTarget(Entity* entity, int id);
  // The hint's starting yaw in degrees (non-finite refused).
  void SetHintYaw(int id, float yaw, bool interruptible, float holdTime);
  bool IsCurrentHint(int id) const;
  // The kind of a held hint, or -1.
  int HintKind(int id) const;
  // A pushed entry's target: `which` is kTARGET_Primary or kTARGET_Secondary.
  void SetEntryTarget(Entity* entity, int handle, int which, bool blend, float value);
  void SetEntryHeading(int handle, float yaw, bool flag, float secondAngle);
  // The camera sits at `from` and looks at the entity (plus `offset`), with
  // the field of view when it is not 0. EndFocus restores the entry's.
  void BeginFocus(Entity* entity, vec3 offset, vec3 from, bool active, bool hold, float fieldOfView,
                  float value);
  void EndFocus();

  struct HeldHint {
    int id;
    int kind;
    EntityRef target;
  };
  Array<HeldHint> m_hints{kMem_Gameplay};
  int m_nextHintId = 0;
  float m_hintBlend = -3.4028235e38f;
  float m_headingReference = -3.4028235e38f;
  uint8_t m_rangedFlag = 0;
  float m_focusBlend = 0.0f;
  uint8_t m_focusActive = 0;
  uint8_t m_focusHold = 0;
  uint8_t m_focusCombined = 0;
  float m_focusFieldOfView = 0.0f;

  // The settings in use: the current slot, or the defaults before any push.
  const CameraSettings& GetCurrentSettings() const;
  CameraSettings& Current();
  int GetProfile() const { return m_profile; }
  // The framer whose point the camera looks at: the hint's while a framing
  // hint runs, else the primary one.
  TargetFramer& ActiveFramer();
  const CameraHint& GetHint() const { return m_hint; }
  bool HintRunning() const { return m_hint.m_active; }
  bool FromPositionHint() const { return m_hint.m_active && m_hint.m_fromPosition; }
  bool GetCollided() const { return m_collided; }
  vec3 GetSpherical() const { return m_spherical; }
  TargetFramer& GetFramer(int i) { return m_framers[i]; }

  // Where the water floor is for this camera (the scene's water plane with its
  // offset); null: no water. Set by whoever owns the scene. Main thread.
  using WaterHeightFn = bool (*)(const Entity* camera, float* height);
  static void SetWaterHeightSource(WaterHeightFn source);

  // The chase update (also the hover state's): clamps dt, runs the sub-steps.
  void UpdateChase(float dt);
  // The ground slope gradient around the point (11 × 11 cells of 3 m).
  vec2 EstimateGroundSlope(vec3 point);
  // -numerator / ny of a ground normal clamped to [-2, 2]; a normal lying flat
  // (|ny| below float epsilon) gives the bound of the numerator's sign.
  static float GroundSlopeRatio(float numerator, float ny);
  // The camera placed at P looking at T, with the tilt and the angle springs.
  // heldAsked: the caller asked Holds(T) this step and it said no.
  void PlaceCamera(vec3 P, vec3 T, bool heldAsked = false);
  float ComputeTilt(vec3 D, vec3 P);
  // The camera position pulled in front of obstacles between F and C; hit set
  // when it moved.
  vec3 CollideCamera(vec3 F, vec3 C, bool* hit);
  vec3 SphericalToOffset(vec3 s) const;
  vec3 OffsetToSpherical(vec3 v) const;
  void UpdateRadius(float step);
  // view: the camera's pose at the start of the step (it has not moved since).
  void UpdateAzimuth(float step, const TargetFramer::ViewPose& view, vec3 F);
  void UpdateAltitude(float step);
  void UpdateSlopePitch(float step);
  void UpdateAltitudeAvoidance();

  // Reflected tuning.
  NamedCameraSettingsTable m_namedCameraSettings{kMem_Gameplay};
  float m_stoppingFactor = 0.5f;
  float m_softLockFactor = 0.5f;
  float m_cameraHintAzimuthSpeed = 0.5f;
  float m_cameraHintAltitudeSpeed = 0.5f;
  float m_cameraHintAzimuthTolerance = 10.0f;
  float m_cameraHintAltitudeTolerance = 10.0f;
  float m_cameraHintTargetSpringK = 50.0f;
  float m_inputHoldTime = 2.0f;

  // Fields others set directly (the player character, scripts).
  TargetFramer m_framers[kTARGET_Num];
  Spring3 m_lookAtSpring{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 50.0f, 1.0f, {}};
  Spring m_secondaryBlendSpring{0.0f, 0.0f, 0.0f, 50.0f, 1.0f, {}};
  float m_secondaryBlendWeight = 0.25f;
  vec3 m_secondaryBlendCentre{0.0f, 0.0f, 0.0f};
  float m_secondaryBlendNear = 0.0f;
  float m_secondaryBlendFar = 0.0f;
  int m_secondaryMode = 0;
  bool m_targetSpringEnabled = true;
  float m_mountYaw = 0.0f;
  struct Override {
    bool enabled = false;
    float value = 0.0f;
    float speed = 0.6f;
  } m_altitudeOverride;
  bool m_altitudeInputLatch = false;
  bool m_chaseSuppressed = false;
  bool m_panningFrozen = false;
  bool m_idealsAllowed = true;
  vec3 m_spherical{5.0f, 0.0f, 0.0f};  // radius, azimuth, altitude
  vec3 m_placedSpherical{0.0f, 0.0f, 0.0f};
  vec3 m_sphericalVelocity{0.0f, 0.0f, 0.0f};
  SpringCoefficientCache m_axisCoefficients[3];
  vec3 m_sphericalAcceleration{0.0f, 0.0f, 0.0f};
  Spring m_zoomSpring;  // on the focal scale 1/tan(fov/2)
  bool m_zoomActive = false;
  Spring m_angleSprings[3];
  float m_stickYaw = 0.0f, m_stickPitch = 0.0f;
  float m_lastStickTime;
  vec2 m_pointerHistory[5] = {};
  float m_lastPointerTime;
  float m_pointerYaw = 0.0f, m_pointerPitch = 0.0f;
  float m_stoppingFactorActive = 0.5f;
  Spring m_slopePitch{0.0f, 0.0f, 0.0f, 50.0f, 1.0f, {}};
  struct SlopeSample {
    int cellX, cellZ;
    float slopeX, slopeZ, groundHeight;
  };
  SlopeSample m_slopeCache[kSlopeCacheSize];
  bool m_softLock = false;
  CameraSettings m_settings[kProfiles];
  CameraSettings m_overrideSettings[kProfiles];
  int m_profile = -1;
  float m_timeInProfile = 0.0f;
  float m_speedScales[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // radius, azimuth, altitude, zoom
  struct {
    bool enabled = false;
    float value = 0.0f;
  } m_strafingOverride;
  bool m_collisionDisabled = false;
  bool m_collided = false;
  vec3 m_positionHistory[kPositionHistory] = {};
  int m_positionHistoryIndex = 0;
  CameraHint m_hint;
  // Ground rays cast since attach (the cache's tests read it).
  uint32_t m_groundProbes = 0;
  // The sub-steps of the last chase update.
  int m_lastSubSteps = 0;
  float m_lastStepSizes[16] = {};

 private:
  void ActivateProfile(int index, bool snap);
  void UpdateFramers(float step, bool snap);
  void UpdateFramers(float step, bool snap, const TargetFramer::ViewPose& view);
  void UpdateFramer(TargetFramer& framer, bool primary, float step, bool inputRecent,
                    bool holdSmoothing, bool snap, const TargetFramer::ViewPose& view);
  void UpdateFocus(float step);
  void SubStep(float step);
  void PlaceIdeal();
  float WorldTime() const;
  bool InputRecent(int axis) const;
  bool IdealsApply(int axis) const;
  float NaturalIdeal(int axis) const;
  // The spring part of an axis's move: scales and dead-zones `delta`
  // (current - ideal) and updates the axis velocity; false without a spring.
  bool AxisVelocity(int axis, float& delta, float factor, float step, bool stickDriven,
                    float stickRate, bool hintSameSign);
  void SettleSpeedScale(int axis, float delta);
  float SlopePitchTarget();
  vec3 WaterFloor(vec3 C, bool* hit) const;
  // Whether the chase may work at the point: inside the physics world's box
  // (without one, within a loose bound), where every slope-cache cell index
  // fits an int. A point that fails is logged once, until a sound one again.
  bool IsSoundPoint(vec3 point) const;
  bool HoldsFor(vec3 point, const char* what);
  // The primary target's position, then the framed point.
  bool Holds(vec3 framed);

  CameraSettings m_fallbackSettings;  // in use before the first push
  btSphereShape* m_collisionProbe = nullptr;
  bool m_targetMoved = false;
  bool m_holding = false;  // placement held for a point outside the world
};
