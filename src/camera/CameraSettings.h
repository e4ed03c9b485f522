#pragma once
// The tuning of the game camera for one game state: lens, limits, stick
// response, target framing, the ideal spherical placement and the springs that
// reach it, ground tilt, collision and the extras a state allows. A resource of
// its own ("CameraSettings", files *.CamSt) and a value the game camera
// controller keeps one of per priority. Plain reflected values: any thread;
// the resource type and the enumerations are registered at start-up.
#include <cstdint>

#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/TypeSpelling.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"

class Rs_Descriptor;

// The priority of a settings slot; the highest pushed slot is the one in use.
enum CameraPriorities : int {
  kCP_Exploration = 0,
  kCP_Melee = 1,
  kCP_MeleeOverride = 2,
  kCP_Chanting = 3,
  kCP_ZTargeting = 4,
  kCP_ZTargetingOverride = 5,
  kCP_Boost = 9,
  kCP_Hover = 10,
  kCP_MovementOverride = 11,
  kCP_Driving = 12,
  kCP_DrivingMelee = 13,
  kCP_Deployed = 14,
  kCP_DeployedActivity = 15,
  kCP_CoopZTargeting = 16,
  kCP_NestedInteraction = 17,
  kCP_DrivingNested = 18,
  kCP_DeployedNested = 19,
  kCP_Scripted = 20,
  kCP_Death = 21,
  kCP_Num = 22,
};
DECLARE_TYPE_SPELLING(CameraPriorities, "enum CameraPriorities");

// How a screen-space target offset picks its side.
enum CameraTargetPanning : int {
  kCTP_Default = 0,
  kCTP_Left = 1,
  kCTP_Right = 2,
  kCTP_None = 3,
  kCTP_Freeze = 4,
  kCTP_Num = 5,
};
DECLARE_TYPE_SPELLING(CameraTargetPanning, "enum CameraTargetPanning");

// The three spherical coordinates of the camera around what it frames.
enum CameraAxis : int {
  kCAMAXIS_Radius = 0,
  kCAMAXIS_Azimuth = 1,
  kCAMAXIS_Altitude = 2,
  kCAMAXIS_Num = 3,
};
DECLARE_TYPE_SPELLING(CameraAxis, "enum CameraAxis");

enum CameraTargetType : int {
  kTARGET_Primary = 0,
  kTARGET_Secondary = 1,
  kTARGET_Num = 2,
};
DECLARE_TYPE_SPELLING(CameraTargetType, "enum CameraTargetType");

// Registers the value names of the four enumerations. Start-up, main thread.
void RegisterCameraPriorities();
void RegisterCameraTargetPanning();
void RegisterCameraEnums();

struct CameraSpring {
  REFLECT_DECLARE_STRUCT(CameraSpring)

 public:
  bool m_enabled = true;
  float m_strength = 100.0f;
};
DECLARE_CLASS_SPELLING(CameraSpring, "struct CameraSpring");

struct IdealSpherical {
  REFLECT_DECLARE_STRUCT(IdealSpherical)

 public:
  IdealSpherical() = default;
  IdealSpherical(bool enabled, float ideal, float speed)
      : m_enabled(enabled), m_ideal(ideal), m_speed(speed) {}
  bool m_enabled = false;
  float m_ideal = 0.0f;
  float m_speed = 0.25f;
};
DECLARE_CLASS_SPELLING(IdealSpherical, "struct IdealSpherical");

// An ideal the camera holds for a while: hints, secondary targets and scripts
// set it. The three run-time fields are not reflected.
struct TransientIdealSpherical : IdealSpherical {
  REFLECT_DECLARE_STRUCT(TransientIdealSpherical)

 public:
  float m_holdTime = 0.0f;  // seconds to stay on the ideal before letting go
  float m_timer = 0.0f;     // seconds spent on it so far
  bool m_interruptible = true;
};
DECLARE_CLASS_SPELLING(TransientIdealSpherical, "struct TransientIdealSpherical");

struct CameraPitchToward {
  bool m_enabled = false;
  vec3 m_offset{0.0f, 0.0f, 0.0f};
  float m_limit = 20.0f;  // degrees
};

struct CameraSettings {
  REFLECT_DECLARE_STRUCT(CameraSettings)

 public:
  CameraSettings();

  float m_fieldOfView = 45.0f;  // all angles in degrees
  float m_minAltitude = -60.0f;
  float m_maxAltitude = 40.0f;
  float m_yawClamp = -1.0f;             // -1: the yaw is free
  float m_rotationSensitivity = -1.0f;  // -1: the controller's own applies
  int32_t m_accuracyAdjustment = 4;
  float m_strafingFactor = 0.4f;
  Range<float> m_strafingLerpFacingRange{-0.2f, 0.5f};
  float m_minStrafingFactor = 0.0f;
  float m_secondaryTargetAzimuthTolerance = 0.0f;
  float m_secondaryTargetAltitudeTolerance = 0.0f;
  CameraPitchToward m_pitchToward;   // run-time
  EntityRef m_targets[kTARGET_Num];  // run-time
  vec3 m_targetOffsets[kTARGET_Num];
  float m_maxTargetWorldOffsets[kTARGET_Num];
  bool m_targetOffsetsWorldOriented[kTARGET_Num];
  vec3 m_targetPoints[kTARGET_Num];  // run-time
  bool m_targetScreenSpaceOffsets[kTARGET_Num];
  float m_screenSpaceOffsetFacingThresholds[kTARGET_Num];
  float m_targetOffsetSpringKs[kTARGET_Num];
  float m_targetPanningSpringKs[kTARGET_Num];
  vec3 m_maxSphericalAccel{8.5f, 8.5f, 6.0f};
  vec3 m_maxSphericalVelocity{10.0f, 500.0f, 500.0f};
  IdealSpherical m_naturalIdealSettings[kCAMAXIS_Num];
  TransientIdealSpherical m_immediateIdealSettings[kCAMAXIS_Num];
  CameraSpring m_sphericalSprings[kCAMAXIS_Num];
  Range<float> m_hmdPitchRange{-40.0f, 40.0f};
  Range<float> m_hmdInnerRadiusPitchRange{0.0f, 0.0f};
  Range<float> m_hmdRadiusOffsets{0.0f, 0.0f};
  float m_downHillHMDPitchScale = 1.0f;
  float m_upHillHMDPitchScale = 1.0f;
  float m_targetSpringK = 1000.0f;
  CameraTargetPanning m_targetPanningOverride = kCTP_Default;
  bool m_enableTargetChase = true;
  bool m_hasSecondary = false;              // run-time
  bool m_releaseSecondaryOnInput = false;   // run-time
  bool m_releaseSecondaryOnTarget = false;  // run-time
  bool m_enableAltitudeRadiusAdjustment = true;
  bool m_allowCameraHint = true;
  bool m_enableTargetSpring = true;
  bool m_verticalOnlyTargetSpring = true;
  bool m_enableHeavyDisc = true;
  bool m_heavyDiscAffectsRadius = false;
  bool m_enableLeftStickInput = false;
  bool m_enableCollision = true;
  bool m_collideWithObscuringObjects = false;
  bool m_useAltitudeObstacleAvoidance = false;
  bool m_alwaysSnap = false;
  bool m_allowCameraShake = true;
  bool m_allowVehicleFOV = true;
  bool m_active = false;  // run-time: the slot is pushed

  // Puts every value that would make NaN or an empty range back to its
  // default, with one "Camera" warning per value naming `source`, the
  // attribute and the value. The number of values refused.
  int Sanitize(const char* source);
};
DECLARE_CLASS_SPELLING(CameraSettings, "struct CameraSettings");

// The "CameraSettings" resource type (extension "CamSt"): registered once.
Rs_Descriptor* InstallCameraSettingsResourceType();
Rs_Descriptor* CameraSettingsDescriptor();
RS_DESCRIPTOR_OF(CameraSettings, CameraSettingsDescriptor());
// Reads settings from their text form ("CameraSettings" and the braced
// attributes) into `out`, reports reader errors on "Camera" with `source`, and
// sanitizes. The reader's error count.
int ReadCameraSettingsText(const char* text, uint32_t length, const char* source,
                           CameraSettings& out);
