/*
 * Turns text into usable CameraSettings: it registers the enum names, declares the attributes with
 * their defaults, parses the text and replaces values the camera could not work with. A loose file
 * comes in through LoadSettingsFile and a text in memory through ReadCameraSettingsText; both
 * leave their source name in a thread-local for the warnings. ReadSettings then creates or reuses
 * the object, fills it attribute by attribute and runs Sanitize last. Bad text does not stop a
 * load: errors are logged and the object is kept. InstallCameraSettingsResourceType connects these
 * functions to the resource system and is what puts the file loader in place.
 */
#include "camera/CameraSettings.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "reflect/EnumRegistry.h"
#include "reflect/MathText.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Declares a fixed array member by its byte offset, with an enum that names the entries. The
// offset carries no type, so T and count have to match the member exactly; the compiler cannot
// check it. The attribute is returned so that a description can be added.
template <class T>
Attribute* AddArray(AttributeList& list, const char* name, ptrdiff_t offset, uint32_t count,
                    EnumKey index) {
  return AddAttribute(list, new (kMem_Attribute) ArrayAttribute<T>(name, offset, count, index));
}

// The file whose text is being read on this thread, for the warnings.
thread_local const char* t_source = nullptr;

}  // namespace

// Each priority is registered under its own identifier. Nothing derives the names from the enum,
// so a new priority needs a row in this table before text can name it.
void RegisterCameraPriorities() {
  static const struct {
    const char* name;
    CameraPriorities value;
  } kNames[] = {
      {"kCP_Exploration", kCP_Exploration},
      {"kCP_Melee", kCP_Melee},
      {"kCP_MeleeOverride", kCP_MeleeOverride},
      {"kCP_Chanting", kCP_Chanting},
      {"kCP_ZTargeting", kCP_ZTargeting},
      {"kCP_ZTargetingOverride", kCP_ZTargetingOverride},
      {"kCP_Boost", kCP_Boost},
      {"kCP_Hover", kCP_Hover},
      {"kCP_MovementOverride", kCP_MovementOverride},
      {"kCP_Driving", kCP_Driving},
      {"kCP_DrivingMelee", kCP_DrivingMelee},
      {"kCP_Deployed", kCP_Deployed},
      {"kCP_DeployedActivity", kCP_DeployedActivity},
      {"kCP_CoopZTargeting", kCP_CoopZTargeting},
      {"kCP_NestedInteraction", kCP_NestedInteraction},
      {"kCP_DrivingNested", kCP_DrivingNested},
      {"kCP_DeployedNested", kCP_DeployedNested},
      {"kCP_Scripted", kCP_Scripted},
      {"kCP_Death", kCP_Death},
      {"kCP_Num", kCP_Num},
  };
  for (const auto& n : kNames) EnumRegistry::Register(n.name, n.value);
}

void RegisterCameraTargetPanning() {
  EnumRegistry::Register("kCTP_Default", kCTP_Default);
  EnumRegistry::Register("kCTP_Left", kCTP_Left);
  EnumRegistry::Register("kCTP_Right", kCTP_Right);
  EnumRegistry::Register("kCTP_None", kCTP_None);
  EnumRegistry::Register("kCTP_Freeze", kCTP_Freeze);
  EnumRegistry::Register("kCTP_Num", kCTP_Num);
}

// Registers every enum the settings use. The axis and target counts, kCAMAXIS_Num and kTARGET_Num,
// are left out, so text cannot name them as an array entry.
void RegisterCameraEnums() {
  RegisterCameraPriorities();
  RegisterCameraTargetPanning();
  EnumRegistry::Register("kCAMAXIS_Radius", kCAMAXIS_Radius);
  EnumRegistry::Register("kCAMAXIS_Azimuth", kCAMAXIS_Azimuth);
  EnumRegistry::Register("kCAMAXIS_Altitude", kCAMAXIS_Altitude);
  EnumRegistry::Register("kTARGET_Primary", kTARGET_Primary);
  EnumRegistry::Register("kTARGET_Secondary", kTARGET_Secondary);
}

REFLECT_DEFINE_STRUCT(CameraSpring, "struct CameraSpring")

void CameraSpring::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CameraSpring, m_enabled, "Enabled")->SetDefault(Any(true));
  REFLECT_MEMBER(list, CameraSpring, m_strength, "Strength")->SetDefault(Any(100.0f));
}

REFLECT_DEFINE_STRUCT(IdealSpherical, "struct IdealSpherical")

void IdealSpherical::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, IdealSpherical, m_enabled, "Enabled")->SetDefault(Any(false));
  REFLECT_MEMBER(list, IdealSpherical, m_ideal, "Ideal")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, IdealSpherical, m_speed, "Speed")->SetDefault(Any(0.25f));
}

REFLECT_DEFINE_STRUCT(TransientIdealSpherical, "struct TransientIdealSpherical")

// The same three attributes: the run-time tail stays out of data.
void TransientIdealSpherical::DeclareAttributes(AttributeList& list) {
  IdealSpherical::DeclareAttributes(list);
}

REFLECT_DEFINE_STRUCT(CameraSettings, "struct CameraSettings")

CameraSettings::CameraSettings() {
  // Sanitize builds a default object and copies its fallbacks from it, so every value set in this
  // constructor has to be one that Sanitize would accept; otherwise a refused value would be
  // replaced by another bad one.
  for (int i = 0; i < kTARGET_Num; ++i) {
    m_targetOffsets[i] = {0.0f, 0.0f, 0.0f};
    m_maxTargetWorldOffsets[i] = 2.5f;
    m_targetOffsetsWorldOriented[i] = false;
    m_targetPoints[i] = {0.0f, 0.0f, 0.0f};
    m_targetScreenSpaceOffsets[i] = false;
    m_screenSpaceOffsetFacingThresholds[i] = 0.5f;
    m_targetOffsetSpringKs[i] = 10.0f;
    m_targetPanningSpringKs[i] = 3.0f;
  }
  // These differ from the defaults IdealSpherical declares for itself: radius and altitude start
  // enabled, and only the azimuth starts disabled.
  m_naturalIdealSettings[kCAMAXIS_Radius] = {true, 5.0f, 1.0f};
  m_naturalIdealSettings[kCAMAXIS_Azimuth] = {false, 0.0f, 0.1f};
  m_naturalIdealSettings[kCAMAXIS_Altitude] = {true, -10.0f, 0.2f};
}

void CameraSettings::DeclareAttributes(AttributeList& list) {
  using S = CameraSettings;
  // The keys name the enum that indexes each array. The target key belongs with the length kT and
  // the axis key with kA; mixing them would give entries the wrong names or the wrong number.
  const EnumKey axis = EnumRegistry::KeyOf<CameraAxis>();
  const EnumKey target = EnumRegistry::KeyOf<CameraTargetType>();
  constexpr uint32_t kT = kTARGET_Num, kA = kCAMAXIS_Num;
  Describe(REFLECT_MEMBER(list, S, m_strafingFactor, "StrafingFactor"),
           "Determines how much the camera pans as opposed to rotating. 1.0 means if always faces "
           "the current direction")
      ->SetDefault(Any(0.4f));
  Describe(REFLECT_MEMBER(list, S, m_strafingLerpFacingRange, "StrafingLerpFacingRange"),
           "If Delta > 0, the targets facing dot camera facing within this range is used to lerp "
           "the strafe factor down to MinStrafingFactor");
  Describe(
      REFLECT_MEMBER(list, S, m_minStrafingFactor, "MinStrafingFactor"),
      "If StrafingLerpFacingRange is defined, this is the strafe factor used at the end of the "
      "lerp range")
      ->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, S, m_fieldOfView, "FieldOfView")->SetDefault(Any(45.0f));
  Describe(REFLECT_MEMBER(list, S, m_minAltitude, "MinAltitude"),
           "How far down we're allowed to look")
      ->SetDefault(Any(-60.0f));
  Describe(REFLECT_MEMBER(list, S, m_maxAltitude, "MaxAltitude"),
           "How far up we're allowed to look")
      ->SetDefault(Any(40.0f));
  // The default is negative, as is that of RotationSensitivity, so Sanitize tests both for
  // finiteness only; a rule against negative numbers there would refuse the defaults themselves.
  Describe(REFLECT_MEMBER(list, S, m_yawClamp, "YawClamp"),
           "Y angle from the mount forward facing we're allowed to deviate.")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, S, m_rotationSensitivity, "RotationSensitivity"),
           "If set, overloads the rotation sensitivity on the camera")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, S, m_accuracyAdjustment, "AccuracyAdjustment"),
           "The higher this number, the more exponential the response curve of the camera stick "
           "(good for precise controls)")
      ->SetDefault(Any(int32_t(4)));
  // No default is declared for the per-target arrays; their starting values come from the loop in
  // the constructor.
  AddArray<vec3>(list, "TargetOffsets", REFLECT_OFFSET(S, m_targetOffsets), kT, target);
  Describe(AddArray<bool>(list, "TargetOffsetsWorldOriented",
                          REFLECT_OFFSET(S, m_targetOffsetsWorldOriented), kT, target),
           "If true The offset gets oriented along the world up instead of the local up");
  AddArray<bool>(list, "TargetScreenSpaceOffsets", REFLECT_OFFSET(S, m_targetScreenSpaceOffsets),
                 kT, target);
  Describe(AddArray<float>(list, "MaxTargetWorldOffsets",
                           REFLECT_OFFSET(S, m_maxTargetWorldOffsets), kT, target),
           "If using screenspace offset, target is still kept within these world offsets to "
           "prevent crazyness");
  Describe(AddArray<float>(list, "ScreenSpaceOffsetFacingThresholds",
                           REFLECT_OFFSET(S, m_screenSpaceOffsetFacingThresholds), kT, target),
           "0-1 how much of the side the camera picks is determined by target facing/ target "
           "position");
  Describe(AddArray<float>(list, "TargetOffsetSpringKs", REFLECT_OFFSET(S, m_targetOffsetSpringKs),
                           kT, target),
           "Spring strength for target offsets");
  Describe(AddArray<float>(list, "TargetPanningSpringKs",
                           REFLECT_OFFSET(S, m_targetPanningSpringKs), kT, target),
           "Spring strength for target panning when using screen space offset");
  REFLECT_MEMBER(list, S, m_secondaryTargetAzimuthTolerance, "SecondaryTargetAzimuthTolerance")
      ->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, S, m_secondaryTargetAltitudeTolerance, "SecondaryTargetAltitudeTolerance")
      ->SetDefault(Any(0.0f));
  // Declares one bool with its default and help text. The value goes into the attribute's
  // description only and writes to no settings object. The help may be null.
  auto flag = [&list](ptrdiff_t offset, const char* name, bool value, const char* help) {
    Attribute* a = AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<bool>(name, offset));
    a->SetDefault(Any(value));
    if (help) a->SetDescription(help);
  };
  // While this is on, Sanitize refuses a MaxAltitude of 0; with it off, 0 is accepted.
  flag(REFLECT_OFFSET(S, m_enableAltitudeRadiusAdjustment), "EnableAltitudeRadiusAdjustment", true,
       "If true, the radius is pulled in when at low altitude");
  flag(REFLECT_OFFSET(S, m_enableLeftStickInput), "EnableLeftStickInput", false,
       "If true, the camera takes input from the left stick as well as the right");
  flag(REFLECT_OFFSET(S, m_alwaysSnap), "AlwaysSnap", false,
       "If true, always snap in/out of this camera instead of interpolating.");
  flag(REFLECT_OFFSET(S, m_enableHeavyDisc), "EnableHeavyDisc", true,
       "The heavy disc tries to pitch the camera depending on the slope of the surroundings.");
  flag(REFLECT_OFFSET(S, m_enableCollision), "EnableCollision", true, "Camera collision on/off.");
  flag(REFLECT_OFFSET(S, m_collideWithObscuringObjects), "CollideWithObscuringObjects", false,
       "If true the camera collides with all objects between the target at the camera, if false "
       "only with objects that intersect the camera itself");
  flag(REFLECT_OFFSET(S, m_useAltitudeObstacleAvoidance), "UseAltitudeObstacleAvoidance", false,
       "If true camera pitches down in order to preserve the radius when colliding");
  flag(REFLECT_OFFSET(S, m_enableTargetChase), "EnableTargetChase", true,
       "Chase camera will act like sphere camera if this is false.");
  flag(REFLECT_OFFSET(S, m_allowCameraHint), "AllowCameraHint", true,
       "Do we allow camera hints while in this setting?");
  flag(REFLECT_OFFSET(S, m_allowCameraShake), "AllowCameraShake", true,
       "Do we allow camera shakes while using this setting?");
  flag(REFLECT_OFFSET(S, m_allowVehicleFOV), "AllowVehicleFOV", true,
       "If true, the field-of-view is allowed to be influenced by vehicle speed");
  // Sanitize needs the minimum not to exceed the maximum, here and for HMDInnerRadiusPitchRange.
  Describe(REFLECT_MEMBER(list, S, m_hmdPitchRange, "HMDPitchRange"),
           "The min/max pitch the HMD will try to put the camera into");
  Describe(REFLECT_MEMBER(list, S, m_upHillHMDPitchScale, "UpHillHMDPitchScale"),
           "The HMD pitch gets multiplied with this scalar before applied the pitch is negative.")
      ->SetDefault(Any(1.0f));
  Describe(REFLECT_MEMBER(list, S, m_downHillHMDPitchScale, "DownHillHMDPitchScale"),
           "The HMD pitch gets multiplied with this scalar before applied the pitch is positive.")
      ->SetDefault(Any(1.0f));
  Describe(REFLECT_MEMBER(list, S, m_hmdInnerRadiusPitchRange, "HMDInnerRadiusPitchRange"),
           "The HMD pitch range within the radius is unaffected.");
  // A pair of offsets rather than an interval: the first belongs to the minimum pitch and the
  // second to the maximum, so {2, -1} is valid and Sanitize checks only that both are finite.
  Describe(REFLECT_MEMBER(list, S, m_hmdRadiusOffsets, "HMDRadiusOffsets"),
           "Pair with the maximum radius offset of the minimum pitch and the maximum pitch.");
  flag(REFLECT_OFFSET(S, m_heavyDiscAffectsRadius), "HeavyDiscAffectsRadius", false,
       "If true, the pitch of the HMD affects the radius of the camera.");
  flag(REFLECT_OFFSET(S, m_enableTargetSpring), "EnableTargetSpring", true,
       "A spring on the target position keeps the camera steadier but also means the target isn't "
       "always centered.");
  flag(REFLECT_OFFSET(S, m_verticalOnlyTargetSpring), "VerticalOnlyTargetSpring", true,
       "Using a spring only in the Y helps prevent bumpiness without making the target run off "
       "screen");
  Describe(REFLECT_MEMBER(list, S, m_targetSpringK, "TargetSpringK"),
           "The strength of the target pos spring. A high value will keep the target more "
           "centered.")
      ->SetDefault(Any(1000.0f));
  Describe(REFLECT_MEMBER(list, S, m_targetPanningOverride, "TargetPanningOverride"),
           "Set to kCTP_Left or kCTP_Right to lock target panning to a specific direction.")
      ->SetDefault(Any(kCTP_Default));
  // The three arrays from here on hold one entry per spherical axis, and their elements are the
  // reflected structs defined above.
  AddArray<CameraSpring>(list, "SphericalSprings", REFLECT_OFFSET(S, m_sphericalSprings), kA, axis);
  AddArray<IdealSpherical>(list, "NaturalIdealSettings", REFLECT_OFFSET(S, m_naturalIdealSettings),
                           kA, axis);
  // The element type has to be the transient one. Its run-time tail is part of every entry in
  // memory, so stepping through the array as IdealSpherical would not follow the real entries.
  AddArray<TransientIdealSpherical>(list, "ImmediateIdealSettings",
                                    REFLECT_OFFSET(S, m_immediateIdealSettings), kA, axis);
  REFLECT_MEMBER(list, S, m_maxSphericalAccel, "MaxSphericalAccel")
      ->SetDefault(Any(vec3{8.5f, 8.5f, 6.0f}));
  REFLECT_MEMBER(list, S, m_maxSphericalVelocity, "MaxSphericalVelocity")
      ->SetDefault(Any(vec3{10.0f, 500.0f, 500.0f}));
}

namespace {

// One refused value: back to the default, one warning.
class Refuser {
 public:
  // Keeps the pointer, not a copy, so the source name has to outlive this object. A null source
  // falls back to the type's name.
  Refuser(const char* source) : m_source(source ? source : "CameraSettings") {}
  template <class T>
  void Check(bool ok, T& value, const T& fallback, const char* attribute, double shown) {
    if (ok) return;
    // The shown number was copied before the reset, so the warning gives the refused value and not
    // the default that replaces it.
    LOG_WARN(kLogCh_Camera, "%s: %s = %g refused, default kept", m_source, attribute, shown);
    value = fallback;
    ++m_count;
  }
  int Count() const { return m_count; }

 private:
  const char* m_source;
  int m_count = 0;
};

// False for NaN and for both infinities. The overloads for vectors and ranges are built on this
// one and need every component to pass.
bool Finite(float v) { return std::isfinite(v); }
bool Finite(vec3 v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }
bool Finite(Range<float> r) { return Finite(r.min) && Finite(r.max); }

// The first non-finite component, for the message.
double Shown(vec3 v) { return !Finite(v.x) ? v.x : !Finite(v.y) ? v.y : v.z; }
// A range refused for its order has two finite ends, and then the maximum is shown: {30, 10} is
// reported as 10.
double Shown(Range<float> r) { return !Finite(r.min) ? r.min : r.max; }

}  // namespace

// Repairs field by field, so one bad number costs only its own setting; a vector or a range is
// replaced as a whole. The result is the number of refusals.
int CameraSettings::Sanitize(const char* source) {
  const CameraSettings d;
  Refuser r(source);
  // The extra condition is worked out by the caller before the call. Comparisons with NaN are
  // false, so a NaN fails a range condition as well as the finite test.
  auto number = [&r](float& v, float fallback, const char* name, bool extra = true) {
    r.Check(Finite(v) && extra, v, fallback, name, v);
  };
  // Both ends are excluded: the tangent of half the angle, which a perspective view is built on,
  // is 0 at 0 degrees and has no value at 180.
  number(m_fieldOfView, d.m_fieldOfView, "FieldOfView",
         m_fieldOfView > 0.0f && m_fieldOfView < 180.0f);
  number(m_minAltitude, d.m_minAltitude, "MinAltitude");
  number(m_maxAltitude, d.m_maxAltitude, "MaxAltitude");
  // An empty altitude range leaves the clamps nothing to clamp into.
  if (m_minAltitude > m_maxAltitude) {
    // Only the minimum is reset at first, which keeps the author's maximum where possible: 50 to
    // 20 becomes -60 to 20. With -70 to -80 the default minimum of -60 is still above -80, so the
    // maximum goes back to 40 too. Both numbers are finite by now, so the comparison can be relied
    // on.
    r.Check(false, m_minAltitude, d.m_minAltitude, "MinAltitude", m_minAltitude);
    if (m_minAltitude > m_maxAltitude)
      r.Check(false, m_maxAltitude, d.m_maxAltitude, "MaxAltitude", m_maxAltitude);
  }
  // The low-altitude radius divides by MaxAltitude.
  if (m_enableAltitudeRadiusAdjustment && m_maxAltitude == 0.0f)
    r.Check(false, m_maxAltitude, d.m_maxAltitude, "MaxAltitude", 0.0);
  number(m_yawClamp, d.m_yawClamp, "YawClamp");
  number(m_rotationSensitivity, d.m_rotationSensitivity, "RotationSensitivity");
  // Below 1 a resting stick would read as full deflection (0) or as its inverse.
  r.Check(m_accuracyAdjustment >= 1, m_accuracyAdjustment, d.m_accuracyAdjustment,
          "AccuracyAdjustment", m_accuracyAdjustment);
  number(m_strafingFactor, d.m_strafingFactor, "StrafingFactor");
  r.Check(Finite(m_strafingLerpFacingRange), m_strafingLerpFacingRange, d.m_strafingLerpFacingRange,
          "StrafingLerpFacingRange", Shown(m_strafingLerpFacingRange));
  number(m_minStrafingFactor, d.m_minStrafingFactor, "MinStrafingFactor");
  number(m_secondaryTargetAzimuthTolerance, d.m_secondaryTargetAzimuthTolerance,
         "SecondaryTargetAzimuthTolerance");
  number(m_secondaryTargetAltitudeTolerance, d.m_secondaryTargetAltitudeTolerance,
         "SecondaryTargetAltitudeTolerance");
  // The two spring strengths must also not be negative, while offsets and thresholds need only be
  // finite. Each entry is checked alone, so a bad secondary target leaves the primary one as it
  // was.
  for (int i = 0; i < kTARGET_Num; ++i) {
    r.Check(Finite(m_targetOffsets[i]), m_targetOffsets[i], d.m_targetOffsets[i], "TargetOffsets",
            Shown(m_targetOffsets[i]));
    number(m_maxTargetWorldOffsets[i], d.m_maxTargetWorldOffsets[i], "MaxTargetWorldOffsets");
    number(m_screenSpaceOffsetFacingThresholds[i], d.m_screenSpaceOffsetFacingThresholds[i],
           "ScreenSpaceOffsetFacingThresholds");
    number(m_targetOffsetSpringKs[i], d.m_targetOffsetSpringKs[i], "TargetOffsetSpringKs",
           m_targetOffsetSpringKs[i] >= 0.0f);
    number(m_targetPanningSpringKs[i], d.m_targetPanningSpringKs[i], "TargetPanningSpringKs",
           m_targetPanningSpringKs[i] >= 0.0f);
  }
  auto nonNegative = [](vec3 v) { return v.x >= 0.0f && v.y >= 0.0f && v.z >= 0.0f; };
  // A finite vector can fail only through a negative component, and the warning then prints -1 as
  // a marker, whatever the component was: {8.5, -3, 6} is logged as -1 and the whole vector is
  // reset.
  r.Check(Finite(m_maxSphericalAccel) && nonNegative(m_maxSphericalAccel), m_maxSphericalAccel,
          d.m_maxSphericalAccel, "MaxSphericalAccel",
          Finite(m_maxSphericalAccel) ? -1.0 : Shown(m_maxSphericalAccel));
  r.Check(Finite(m_maxSphericalVelocity) && nonNegative(m_maxSphericalVelocity),
          m_maxSphericalVelocity, d.m_maxSphericalVelocity, "MaxSphericalVelocity",
          Finite(m_maxSphericalVelocity) ? -1.0 : Shown(m_maxSphericalVelocity));
  // The enabled flags need no check, being plain bools. Ideals may be negative, as the default
  // altitude of -10 is, but speeds and strengths may not.
  for (int i = 0; i < kCAMAXIS_Num; ++i) {
    IdealSpherical& n = m_naturalIdealSettings[i];
    number(n.m_ideal, d.m_naturalIdealSettings[i].m_ideal, "NaturalIdealSettings");
    number(n.m_speed, d.m_naturalIdealSettings[i].m_speed, "NaturalIdealSettings",
           n.m_speed >= 0.0f);
    TransientIdealSpherical& m = m_immediateIdealSettings[i];
    number(m.m_ideal, d.m_immediateIdealSettings[i].m_ideal, "ImmediateIdealSettings");
    number(m.m_speed, d.m_immediateIdealSettings[i].m_speed, "ImmediateIdealSettings",
           m.m_speed >= 0.0f);
    number(m_sphericalSprings[i].m_strength, d.m_sphericalSprings[i].m_strength, "SphericalSprings",
           m_sphericalSprings[i].m_strength >= 0.0f);
  }
  // Equal ends are allowed, so a range of a single value passes. Replacing the pair together keeps
  // the two ends in order, which resetting one end alone would not ensure.
  r.Check(Finite(m_hmdPitchRange) && m_hmdPitchRange.min <= m_hmdPitchRange.max, m_hmdPitchRange,
          d.m_hmdPitchRange, "HMDPitchRange", Shown(m_hmdPitchRange));
  r.Check(Finite(m_hmdInnerRadiusPitchRange) &&
              m_hmdInnerRadiusPitchRange.min <= m_hmdInnerRadiusPitchRange.max,
          m_hmdInnerRadiusPitchRange, d.m_hmdInnerRadiusPitchRange, "HMDInnerRadiusPitchRange",
          Shown(m_hmdInnerRadiusPitchRange));
  r.Check(Finite(m_hmdRadiusOffsets), m_hmdRadiusOffsets, d.m_hmdRadiusOffsets, "HMDRadiusOffsets",
          Shown(m_hmdRadiusOffsets));
  number(m_downHillHMDPitchScale, d.m_downHillHMDPitchScale, "DownHillHMDPitchScale");
  number(m_upHillHMDPitchScale, d.m_upHillHMDPitchScale, "UpHillHMDPitchScale");
  number(m_targetSpringK, d.m_targetSpringK, "TargetSpringK", m_targetSpringK >= 0.0f);
  // The upper bound is exclusive because kCTP_Num is a registered name, so text can ask for it
  // although it is only the count.
  r.Check(m_targetPanningOverride >= kCTP_Default && m_targetPanningOverride < kCTP_Num,
          m_targetPanningOverride, d.m_targetPanningOverride, "TargetPanningOverride",
          int(m_targetPanningOverride));
  // ReadSettings ignores this number: refused values show up in the log but not in the error count
  // that ReadCameraSettingsText returns.
  return r.Count();
}

namespace {

// Writing uses the shared class writer, and only reading is special here, so ReadSettingsBody has
// to keep to the format that writer produces.
void WriteSettings(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<CameraSettings>::Write(object, stream);
}

// The type name and the braced attributes, as the shared reader reads them,
// except that unknown attributes are named (with the file) instead of skipped
// in silence. Reading goes on past every error.
void ReadSettingsBody(CameraSettings& settings, InputDataStream& stream, const char* source) {
  // An empty text or a null value leaves the settings exactly as they came in.
  if (stream.AtEnd() || stream.ReadNull()) return;
  String className;
  stream.ReadTokenString(className);
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  // Has to pass before the object is opened; on failure no attribute has been touched yet.
  if (!nesting.Check(stream)) return;
  Name typeName;
  stream.BeginObject(typeName);
  const AttributeList& list = CameraSettings::GetAttributes();
  // Attributes find their members by offset from this object, so it has to be the very one being
  // filled.
  Object* object = codec_detail::AsObject(settings);
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    // Remembered so that the end of the loop can tell whether the entry moved the stream forward.
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    // The result is not looked at: after a missing equals sign the loop still tries the value, so
    // one slip does not lose the attributes that follow.
    stream.ExpectToken(kToken_Equals);
    if (Attribute* attribute = FindAttribute(key.CStr(), list)) {
      // Writes straight into the settings, so an attribute the text leaves out keeps the value the
      // object already had.
      attribute->Read(object, stream);
    } else {
      LOG_WARN(kLogCh_Camera, "%s (line %d): unknown attribute '%s' skipped", source,
               stream.GetLine(), key.CStr());
      // Without this the value of the unknown attribute would be taken for the next key.
      stream.SkipValue();
    }
    // Malformed text can leave the stream where it was, and the loop would then read the same
    // entry for ever.
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  // Reached from the normal end and from both breaks, so an opened object is always closed.
  stream.EndObject();
}

// The read function of the resource type.
void ReadSettings(void** slot, InputDataStream& stream) {
  // Leaves the slot as it is, so an empty text creates no object and a null slot stays null.
  if (stream.AtEnd()) return;
  const char* source = t_source ? t_source : "CameraSettings";
  auto* settings = static_cast<CameraSettings*>(*slot);
  const bool created = !settings;
  // Only an empty slot gets a new object, which then belongs to whoever holds the slot. An
  // existing object is refilled in place, so pointers to it stay valid across a reload.
  if (created) settings = new (kMem_Gameplay) CameraSettings();
  ReadSettingsBody(*settings, stream, source);
  if (stream.HasError())
    LOG_WARN(kLogCh_Camera, "%s: the settings text has errors (reading went on past them)", source);
  // Runs after the whole body because some checks compare fields with each other, such as the two
  // altitudes, and the text may give them in any order. It runs after a faulty text too, as the
  // object is kept.
  settings->Sanitize(source);
  *slot = settings;
}

// Loose files: the path goes with the warnings.
void* LoadSettingsFile(const char* path, const Rs_Descriptor* descriptor) {
  // The previous name is put back afterwards, so a load that happens inside another one on this
  // thread does not leave the outer load warning under the wrong file. The path is needed only for
  // the length of the call.
  const char* outer = t_source;
  t_source = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_source = outer;
  return object;
}

// Defined before the descriptor that takes its address; statics of one source file are built in
// the order they are written.
RsObjectManager<CameraSettings> g_settingsManager(kMem_Gameplay);
Rs_Descriptor g_settingsDescriptor("CameraSettings", "CamSt",
                                   "Camera settings for a given game state",
                                   uint32_t(sizeof(CameraSettings)), kRsCat_Game,
                                   kRsFlag_KeepExtension, 0, 1, &g_settingsManager);

}  // namespace

// Gives the descriptor whether or not it has been registered; only
// InstallCameraSettingsResourceType registers it.
Rs_Descriptor* CameraSettingsDescriptor() { return &g_settingsDescriptor; }

// The work sits in the initialiser of a function static, so it runs once even if several threads
// arrive together, and later calls just return the stored pointer.
Rs_Descriptor* InstallCameraSettingsResourceType() {
  static Rs_Descriptor* const type = [] {
    // A type index means the descriptor is registered already; it is returned as it stands, with
    // its loaders untouched.
    if (g_settingsDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex)
      return &g_settingsDescriptor;
    Rs_Descriptor* d = Rs_Descriptor::Register(
        &g_settingsDescriptor, &CameraSettings::GetAttributes, &WriteSettings, &ReadSettings);
    // A failed registration is stored like a success: later calls return the same null and do not
    // try again.
    if (!d) return d;
    // Only entries that use the general text loader are redirected, so that their warnings name
    // the file; any other loader keeps its place. The list is handed out as read-only, hence the
    // cast.
    for (const RsExtensionEntry* e = d->GetExtensionLoaders(); e; e = e->next)
      if (e->loader == &Rs_LoadTextResourceFile)
        const_cast<RsExtensionEntry*>(e)->loader = &LoadSettingsFile;
    return d;
  }();
  return type;
}

// Returns the number of errors in the text, with 0 for a text that parsed without any. A null
// source makes the warnings use the type's name. An empty text returns before Sanitize, so the
// output then keeps the caller's values unchecked.
int ReadCameraSettingsText(const char* text, uint32_t length, const char* source,
                           CameraSettings& out) {
  const char* outer = t_source;
  t_source = source;
  // A zero length would make the stream look for a terminator.
  static const char kEmpty[1] = {0};
  TextInputDataStream stream(length ? text : kEmpty, length);
  // The slot starts out filled, so ReadSettings writes into the caller's object and allocates
  // nothing. Values the text does not mention stay as the caller set them, unless Sanitize refuses
  // them.
  void* slot = &out;
  ReadSettings(&slot, stream);
  t_source = outer;
  return stream.ErrorCount();
}
