/*
 * Steers a camera round a target, keeping its place as radius, azimuth and altitude in degrees
 * about a framed point. A state's Update runs UpdateChase, which cuts the frame into sub steps;
 * each updates the framers, hints and axes, turns the angles into a point, corrects it for
 * collision and water and hands it to PlaceCamera. PlaceCamera writes the angles of the final
 * position back, so the next step starts from where the camera really is. Settings sit in numbered
 * profiles, with higher numbers taking precedence. Hints and secondary targets steer by writing
 * immediate ideals into the current settings, and player input is gathered first and consumed by
 * the chase.
 */
#include "camera/CoGameCameraController.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "camera/CoCamera.h"
#include "core/Log.h"
#include "core/math/Angle.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Spherical.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "camera/CameraMath.h"

RTTI_DEFINE_CLASS(CoGameCameraController, CoCameraController, kMem_Entity)
RTTI_DEFINE_CLASS_EX(CoGameCameraController::BaseState, KQ::State,
                     "CoGameCameraController::BaseState", "class CoGameCameraController::BaseState",
                     kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoGameCameraController::BaseState)
RTTI_DEFINE_CLASS_EX(CoGameCameraController::State_Chase, CoGameCameraController::BaseState,
                     "CoGameCameraController::State_Chase",
                     "class CoGameCameraController::State_Chase", kMem_Entity,
                     &rtti_detail::Construct<CoGameCameraController::State_Chase>)
RTTI_NO_ATTRIBUTES(CoGameCameraController::State_Chase)
RTTI_DEFINE_CLASS_EX(CoGameCameraController::State_Hover, CoGameCameraController::State_Chase,
                     "CoGameCameraController::State_Hover",
                     "class CoGameCameraController::State_Hover", kMem_Entity,
                     &rtti_detail::Construct<CoGameCameraController::State_Hover>)
RTTI_NO_ATTRIBUTES(CoGameCameraController::State_Hover)

namespace {

constexpr float kSubStep = 0.1f;
// Serves both as the smallest delta or velocity that counts and as the smallest change of position
// or angle that moves the camera.
constexpr float kDeadZone = 0.005f;
// Without a physics world: well inside an int after the 3 m slope cells, and
// where a float still holds whole metres.
constexpr float kLooseBound = 1e7f;
const uint32_t kCameraQuery = uint32_t(kQUERY_StaticCamera);

// One source shared by all controllers; while it is null there is no water floor.
CoGameCameraController::WaterHeightFn g_waterHeight = nullptr;

float DeadZone(float v) { return std::fabs(v) < kDeadZone ? 0.0f : v; }
// Zero counts as positive, so an axis at rest has the same sign as a positive delta.
float SignOf(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

vec3 ToCartesian(vec3 s) {
  vec3 out;
  SphericalToCartesian(s, out);
  return out;
}

// Radius, azimuth atan2(x, z), altitude acos(y/r) - 90.
vec3 ToSpherical(vec3 v) {
  const float r = vec3::Length(v);
  // Written as a negation so that a NaN length also gives the zero result.
  if (!(r > 0.0f)) return {0.0f, 0.0f, 0.0f};
  const float azimuth = std::atan2(v.x, v.z) * kRadToDeg;
  // Altitude is negative above the target: the offset (0, 5, 5) gives acos(0.707) - 90 = -45. The
  // clamp keeps rounding from pushing the ratio out of the range of acos.
  const float altitude = WrapDegrees(AcosDegrees(std::clamp(v.y / r, -1.0f, 1.0f)) - 90.0f);
  return {r, azimuth, altitude};
}

// The remainder in C++ takes the sign of v, so -1 % 16 is -1; the second step makes it 15, a valid
// cache index.
int PositiveMod16(int v) { return ((v % 16) + 16) % 16; }

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(float v) { return int(v < 0.0f ? std::ceil(v - 0.5f) : std::floor(v + 0.5f)); }

}  // namespace

void CoGameCameraController::DeclareAttributes(AttributeList& list) {
  using C = CoGameCameraController;
  REFLECT_MEMBER(list, C, m_namedCameraSettings, "NamedCameraSettings")
      ->SetDescription(
          "Array of camera settings hashed on names. Home for script cameras since we can't "
          "create camera settings in lua");
  REFLECT_MEMBER(list, C, m_stoppingFactor, "StoppingFactor")->SetDefault(Any(0.5f));
  REFLECT_MEMBER(list, C, m_softLockFactor, "SoftLockFactor")->SetDefault(Any(0.5f));
  auto described = [&list](ptrdiff_t offset, const char* name, float value, const char* help) {
    Attribute* a = AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<float>(name, offset));
    a->SetDefault(Any(value));
    a->SetDescription(help);
  };
  described(REFLECT_OFFSET(C, m_cameraHintAzimuthSpeed), "CameraHintAzimuthSpeed", 0.5f,
            "The speed of the immediate ideals during a camera hing along the azimuth");
  described(REFLECT_OFFSET(C, m_cameraHintAltitudeSpeed), "CameraHintAltitudeSpeed", 0.5f,
            "The speed of the immediate ideals during a camera hing along the altitude");
  described(REFLECT_OFFSET(C, m_cameraHintAzimuthTolerance), "CameraHintAzimuthTolerance", 10.0f,
            "Azimuth tolerance in degrees for when the camera hint considers itself on target");
  described(REFLECT_OFFSET(C, m_cameraHintAltitudeTolerance), "CameraHintAltitudeTolerance", 10.0f,
            "Altitude tolerance in degrees for when the camera hint considers itself on target");
  described(REFLECT_OFFSET(C, m_cameraHintTargetSpringK), "CameraHintTargetSpringK", 50.0f,
            "Spring K for the secondary target data during a camera hint. A higher number will "
            "make the camer hint move faster");
  REFLECT_MEMBER(list, C, m_inputHoldTime, "InputHoldTime")->SetDefault(Any(2.0f));
}

// The cast is unchecked, so these states belong only on the state machine of a
// CoGameCameraController.
CoGameCameraController* CoGameCameraController::BaseState::Controller() const {
  return static_cast<CoGameCameraController*>(GetComponent());
}

// Forgets that the player took over the altitude, so altitude avoidance may act again in the next
// state.
void CoGameCameraController::State_Chase::Exit() {
  if (CoGameCameraController* c = Controller()) c->m_altitudeInputLatch = false;
}

void CoGameCameraController::State_Chase::Update(float dt) {
  if (CoGameCameraController* c = Controller()) c->UpdateChase(dt);
}

// Cuts the frame itself instead of leaving it to UpdateChase, because the target offset has to
// follow the new altitude after each chunk.
void CoGameCameraController::State_Hover::Update(float dt) {
  CoGameCameraController* c = Controller();
  if (!c || !std::isfinite(dt) || !(dt > 0.0f)) return;
  float remaining = std::min(dt, 1.0f);
  while (remaining > 1e-6f) {
    const float chunk = std::min(remaining, kSubStep);
    c->UpdateChase(chunk);
    remaining -= chunk;
    if (c->ActiveFramer().GetTarget()) {
      // The higher the camera stands, the lower and further along z the offset: altitude -30 gives
      // f = 1 and (0, 2, 1), altitude -60 gives f = 2 and (0, 1, 2).
      const float f = -c->m_placedSpherical.z / 30.0f;
      CameraSettings& s = c->Current();
      s.m_targetOffsets[0] = {0.0f, 3.0f - f, f};
      s.m_targetScreenSpaceOffsets[0] = false;
      // ActivateProfile is where settings are copied to the framers, so a change to the running
      // profile must be written to the framer as well.
      c->m_framers[0].m_offset = s.m_targetOffsets[0];
      c->m_framers[0].m_screenSpaceOffset = false;
    }
  }
}

// With the last input at -FLT_MAX, a new camera does not count as having had recent input, even at
// world time 0.
CoGameCameraController::CoGameCameraController()
    : m_lastStickTime(-FLT_MAX), m_lastPointerTime(-FLT_MAX) {
  // INT_MAX marks an empty entry: EstimateGroundSlope accepts no point far enough out to reach
  // that cell.
  for (SlopeSample& s : m_slopeCache) s = {INT_MAX, INT_MAX, 0.0f, 0.0f, 0.0f};
}

// OnDetach sets the probe to null after deleting it, so a detached controller does not free it
// twice.
CoGameCameraController::~CoGameCameraController() { delete m_collisionProbe; }

void CoGameCameraController::OnAttach() {
  CoCameraController::OnAttach();
  m_stoppingFactorActive = m_stoppingFactor;
  Entity* self = GetOwner();
  for (TargetFramer& f : m_framers) f.SetViewer(self);
  m_hint.m_framer.SetViewer(self);
  if (StateMachine* machine = EnsureStateMachine()) {
    // A second attach finds the states of the first and adds none.
    if (!machine->FindState(State_Chase::StaticType()->GetName())) {
      machine->AddState(new (kMem_Entity) State_Chase());
      machine->AddState(new (kMem_Entity) State_Hover());
    }
    machine->GotoState<State_Chase>();
  }
  if (!m_collisionProbe) m_collisionProbe = new btSphereShape(kProbeRadius);
  m_stickYaw = m_stickPitch = m_pointerYaw = m_pointerPitch = 0.0f;
  for (vec2& p : m_pointerHistory) p = {0.0f, 0.0f};
}

void CoGameCameraController::OnDetach() {
  delete m_collisionProbe;
  m_collisionProbe = nullptr;
}

void CoGameCameraController::SetWaterHeightSource(WaterHeightFn source) { g_waterHeight = source; }

// With no profile active the fallback settings stand in, so callers need no check for missing
// settings. Current() is the writable twin and must choose the same way.
const CameraSettings& CoGameCameraController::GetCurrentSettings() const {
  return m_profile >= 0 && m_profile < kProfiles ? m_settings[m_profile] : m_fallbackSettings;
}

CameraSettings& CoGameCameraController::Current() {
  return m_profile >= 0 && m_profile < kProfiles ? m_settings[m_profile] : m_fallbackSettings;
}

// A hint that frames its own target replaces the primary framer. Other hints leave the primary
// framed and only influence the direction of view.
TargetFramer& CoGameCameraController::ActiveFramer() {
  return m_hint.m_active && m_hint.m_framesHint ? m_hint.m_framer : m_framers[0];
}

float CoGameCameraController::WorldTime() const {
  const Entity* owner = GetOwner();
  return owner && owner->GetWorld() ? float(owner->GetWorld()->GetSimulationTime()) : 0.0f;
}

// Handles the shakes, the zoom and the focus. The chase is not called from here but from the
// active state's Update.
void CoGameCameraController::Tick(float dt) {
  // A bad time step becomes 0 instead of ending the tick, so the focus is still refreshed.
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
  CoCamera* camera = GetCamera();
  if (!camera) return;
  // The tick calls no outside code either.
  const StepCamera held(*this, camera);
  CoCameraController::Tick(dt);
  if (m_zoomActive) {
    // The spring runs on the focal scale, not on the angle; a scale of 1 is 2 * atan(1) = 90
    // degrees.
    SpringStep(m_zoomSpring, dt);
    // Landing exactly on the target ends the zoom, after which the field of view is no longer
    // written on each tick.
    if (std::fabs(m_zoomSpring.value - m_zoomSpring.target) < 0.001f) {
      m_zoomSpring.value = m_zoomSpring.target;
      m_zoomSpring.velocity = 0.0f;
      m_zoomActive = false;
    }
    camera->SetFieldOfView(2.0f * std::atan2(1.0f, m_zoomSpring.value) * kRadToDeg);
  }
  // A held camera keeps its focus too.
  const vec3 framed = ActiveFramer().GetFramedPoint();
  if (IsSoundPoint(framed)) camera->FocusOnPoint(framed);
}

// Does nothing: the chase derives the pose from target and settings and would replace one set from
// outside.
void CoGameCameraController::LookAt(vec3, vec3, bool, vec3) {}

// ---- profiles ------------------------------------------------------------------

int CoGameCameraController::PushSettings(const CameraSettings* settings, int profile,
                                         Entity* target, bool snap) {
  // The -1 returned on refusal is a handle that PopSettings accepts and ignores.
  if (!settings) {
    LOG_WARN(kLogCh_Camera, "camera settings push refused: no settings (missing resource?)");
    return -1;
  }
  if (profile < 0 || profile >= kProfiles) {
    LOG_WARN(kLogCh_Camera, "camera settings push refused: profile %d outside 0-%d", profile,
             kProfiles - 1);
    return -1;
  }
  // An active override for this slot wins over the settings passed in.
  const CameraSettings& source =
      m_overrideSettings[profile].m_active ? m_overrideSettings[profile] : *settings;
  // The caller may pass the slot's own settings, in which case there is nothing to copy.
  if (&source != &m_settings[profile]) m_settings[profile] = source;
  CameraSettings& slot = m_settings[profile];
  slot.m_active = true;
  // Must follow the copy, which overwrites the slot's targets.
  slot.m_targets[0].Set(target);
  // Only a higher profile takes over. A lower one is stored and waits until PopSettings chooses
  // it.
  if (profile > m_profile) ActivateProfile(profile, snap);
  return profile;
}

// The handle ends as -1 on each path, so popping it again does nothing.
void CoGameCameraController::PopSettings(int& handle) {
  if (handle == -1) return;
  if (handle < 0 || handle >= kProfiles) {
    handle = -1;
    return;
  }
  const bool wasCurrent = handle == m_profile;
  // Leaving a profile that snaps also snaps into the next one, even if that one would blend.
  const bool oldSnap = m_settings[handle].m_alwaysSnap;
  m_settings[handle].m_active = false;
  if (wasCurrent) {
    // The loop runs upward and keeps the last match, which is the highest active profile.
    int next = -1;
    for (int i = 0; i < kProfiles; ++i)
      if (m_settings[i].m_active) next = i;
    if (next >= 0) ActivateProfile(next, oldSnap || m_settings[next].m_alwaysSnap);
    else m_profile = -1;
  }
  handle = -1;
}

void CoGameCameraController::ActivateProfile(int index, bool snap) {
  // Set first, because Current() and the calls below that go through it must already see the new
  // profile.
  m_profile = index;
  CameraSettings& s = Current();
  snap = snap || s.m_alwaysSnap;
  if (!s.m_allowCameraHint) ClearHint();
  // Immediate ideals left from earlier use would otherwise pull the camera as soon as the profile
  // starts.
  CancelImmediateIdeals();
  for (int i = 0; i < kTARGET_Num; ++i) {
    m_framers[i].ApplySettings(s, i);
    // The secondary framer snaps in any case; the primary blends to its new target unless a snap
    // is asked for.
    m_framers[i].SetTarget(s.m_targets[i].Get(), s.m_targetPoints[i], i == 1 || snap);
  }
  if (s.m_hasSecondary) SetSecondaryTarget(true, snap);
  else m_secondaryBlendSpring.target = 0.0f;
  if (snap) {
    const vec3 F = ActiveFramer().GetFramedPoint();
    // Keeps the angles and radius of the last placement and moves them to the new framed point at
    // once.
    PlaceCamera(F + SphericalToOffset(m_placedSpherical), F);
    StopAllShakes();
    for (Spring& a : m_angleSprings) a.Reset(0.0f);
  }
  SetFieldOfViewTarget(s.m_fieldOfView);
  m_timeInProfile = 0.0f;
  m_lookAtSpring.target = ActiveFramer().GetFramedPoint();
}

void CoGameCameraController::SetProfileTarget(Entity* entity, int handle, int which, bool snap,
                                              int secondaryMode) {
  if (handle < 0 || handle >= kProfiles || which < 0 || which >= kTARGET_Num) return;
  CameraSettings& s = m_settings[handle];
  s.m_targets[which].Set(entity);
  // A profile that is not current just stores the target; ActivateProfile hands it to the framer
  // later.
  if (handle != m_profile) {
    if (which == 1) s.m_hasSecondary = entity != nullptr;
    return;
  }
  m_framers[which].SetTarget(entity, s.m_targetPoints[which], snap);
  if (which == 1) {
    m_secondaryMode = secondaryMode;
    // Follows SetTarget, since it reads the secondary framer's framed point, and precedes the
    // write of m_hasSecondary, since it uses the old flag to see whether the secondary is new.
    SetSecondaryTarget(entity != nullptr, snap);
    s.m_hasSecondary = entity != nullptr;
  } else if (!snap) {
    // Re-places the camera at the same angles and radius right away instead of waiting for the
    // next sub step.
    const vec3 F = ActiveFramer().GetFramedPoint();
    PlaceCamera(F + SphericalToOffset(m_spherical), F);
  }
}

// Sets a heading for the azimuth to move to. Call it after the push that activates the profile,
// because ActivateProfile cancels the immediate ideals of active profiles. holdTime counts from
// when the azimuth is within reach, not from this call.
void CoGameCameraController::SetImmediateAzimuth(int handle, float angle, bool interruptible,
                                                 float holdTime) {
  if (handle < 0 || handle >= kProfiles || !std::isfinite(angle) || !std::isfinite(holdTime))
    return;
  TransientIdealSpherical& a = m_settings[handle].m_immediateIdealSettings[kCAMAXIS_Azimuth];
  a.m_ideal = angle;
  a.m_timer = 0.0f;
  a.m_holdTime = holdTime;
  a.m_enabled = true;
  a.m_interruptible = interruptible;
}

void CoGameCameraController::CancelImmediateIdeals() {
  // Clears the switch and the timers; the ideal values and speeds stay.
  auto cancel = [](CameraSettings& s) {
    for (TransientIdealSpherical& i : s.m_immediateIdealSettings) {
      i.m_enabled = false;
      i.m_holdTime = i.m_timer = 0.0f;
    }
  };
  for (CameraSettings& s : m_settings)
    if (s.m_active) cancel(s);
  // The fallback has no part in the active flags, so it is cancelled separately.
  cancel(m_fallbackSettings);
}

// ---- hints by kind, entries and focus ----------------------------------------------

int CoGameCameraController::AddHint(const CameraSettings* settings, int kind, Entity* entity,
                                    bool snap) {
  if (!settings || kind < 0 || kind >= kProfiles) return -1;
  // The hint's kind is its profile index. The push goes first so that a refused one leaves no
  // entry behind.
  if (PushSettings(settings, kind, entity, snap) < 0) return -1;
  // Ids are counted up and are not profile handles: several hints may share one kind.
  const int id = m_nextHintId++;
  m_hints.Add(HeldHint{id, kind, EntityRef()});
  return id;
}

// Gives -1 for removed or unknown ids, which turns calls with a stale id into no-ops.
int CoGameCameraController::HintKind(int id) const {
  if (id < 0) return -1;
  for (const HeldHint& h : m_hints)
    if (h.id == id) return h.kind;
  return -1;
}

bool CoGameCameraController::IsCurrentHint(int id) const {
  const int kind = HintKind(id);
  return kind >= 0 && kind == m_profile;
}

void CoGameCameraController::RemoveHint(int& id) {
  const int kind = HintKind(id);
  if (kind >= 0) {
    for (uint32_t i = 0; i < m_hints.Count(); ++i)
      if (m_hints[i].id == id) {
        // The search stops at once, since the removal shifts the entries that i runs over.
        m_hints.RemoveAt(i);
        break;
      }
    // The profile stays while another hint of the same kind is left: of two hints of one kind,
    // removing the first keeps the profile and removing the second pops it.
    bool shared = false;
    for (const HeldHint& h : m_hints) shared = shared || h.kind == kind;
    if (!shared) {
      // PopSettings overwrites its argument, so it gets a copy.
      int handle = kind;
      PopSettings(handle);
    }
  }
  id = -1;
}

void CoGameCameraController::SetHintTarget(Entity* entity, int id) {
  const int kind = HintKind(id);
  if (kind < 0) return;
  for (HeldHint& h : m_hints)
    if (h.id == id) h.target.Set(entity);
  // The target belongs to the profile, so hints of one kind share it and the latest call wins.
  SetProfileTarget(entity, kind, kTARGET_Secondary, false, 0);
}

void CoGameCameraController::SetHintYaw(int id, float yaw, bool interruptible, float holdTime) {
  const int kind = HintKind(id);
  if (kind >= 0) SetImmediateAzimuth(kind, yaw, interruptible, holdTime);
}

void CoGameCameraController::SetEntryTarget(Entity* entity, int handle, int which, bool blend,
                                            float value) {
  (void)value;
  // blend is the opposite of the snap flag that SetProfileTarget expects.
  SetProfileTarget(entity, handle, which, !blend, 0);
}

void CoGameCameraController::SetEntryHeading(int handle, float yaw, bool flag, float secondAngle) {
  (void)secondAngle;
  // With a hold time of 0 the heading is let go in the first step that finds it within reach,
  // unless there is a secondary target.
  SetImmediateAzimuth(handle, yaw, flag, 0.0f);
}

void CoGameCameraController::BeginFocus(Entity* entity, vec3 offset, vec3 from, bool active,
                                        bool hold, float fieldOfView, float value) {
  (void)value;
  m_focusActive = active ? 1 : 0;
  m_focusHold = hold ? 1 : 0;
  m_focusFieldOfView = fieldOfView;
  // A focus is a hint from a fixed position that is not breakable, so the stick is ignored until
  // the hint is on target.
  StartHint(entity, offset, from, false, true, fieldOfView, false);
}

void CoGameCameraController::EndFocus() {
  m_focusActive = 0;
  m_focusHold = 0;
  m_focusCombined = 0;
  m_focusFieldOfView = 0.0f;
  ClearHint();
  // Needed besides ClearHint, which returns without touching the field of view when the hint has
  // already ended.
  SetFieldOfViewTarget(Current().m_fieldOfView);
}

// ---- field of view ---------------------------------------------------------------

float CoGameCameraController::GetFieldOfView() const {
  // During a zoom the spring is the source; afterwards it is the camera, and without a camera the
  // settings.
  if (m_zoomActive) return 2.0f * std::atan2(1.0f, m_zoomSpring.value) * kRadToDeg;
  const CoCamera* camera = GetCamera();
  return camera ? camera->GetFieldOfView() : GetCurrentSettings().m_fieldOfView;
}

void CoGameCameraController::SetFieldOfViewTarget(float fieldOfView) {
  if (FromPositionHint()) return;
  CoCamera* camera = GetCamera();
  // The negated range also refuses NaN, along with 0 and 180, for which no focal scale is usable.
  if (!camera || !(fieldOfView > 0.0f && fieldOfView < 180.0f)) return;
  // Starts from what the camera shows now, so a new target in the middle of a zoom causes no jump.
  m_zoomSpring.value = FocalScale(camera->GetFieldOfView());
  m_zoomSpring.target = FocalScale(fieldOfView);
  m_zoomSpring.velocity = 0.0f;
  m_zoomSpring.k = 50.0f * m_speedScales[3];
  // A damping ratio of 1 is critical damping: the zoom settles from rest without swinging past its
  // target.
  m_zoomSpring.zeta = 1.0f;
  m_zoomActive = true;
}

// ---- the chase -------------------------------------------------------------------

void CoGameCameraController::UpdateChase(float dt) {
  if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;
  // A long hitch counts as one second, which limits the work to ten sub steps.
  dt = std::min(dt, 1.0f);
  // m_hasTarget remembers that the hint was given an entity, so a hint whose entity has gone is
  // told apart from one aimed at a point.
  if (m_hint.m_active && m_hint.m_hasTarget && !m_hint.m_target.Get()) ClearHint();
  for (Spring& a : m_angleSprings) SpringStep(a, dt);
  m_timeInProfile += dt;
  m_lastSubSteps = 0;
  // Counted against a small epsilon: ten 0.1 s steps must not leave an eleventh.
  for (float remaining = dt; remaining > 1e-6f; remaining -= kSubStep) {
    const float step = std::min(remaining, kSubStep);
    // Just the first sizes that fit are recorded; the count goes on regardless.
    if (m_lastSubSteps < int(sizeof m_lastStepSizes / sizeof *m_lastStepSizes))
      m_lastStepSizes[m_lastSubSteps] = step;
    ++m_lastSubSteps;
    SubStep(step);
  }
  // Input is good for one chase. The pointer rates acted in each sub step, scaled by its length,
  // while the stick was already cleared by the first.
  m_stickYaw = m_stickPitch = m_pointerYaw = m_pointerPitch = 0.0f;
  for (vec2& p : m_pointerHistory) p = {0.0f, 0.0f};
}

void CoGameCameraController::SubStep(float step) {
  CoCamera* camera = GetCamera();
  if (!camera) return;
  // The step calls no outside code: the camera stays the owner's until it ends.
  const StepCamera held(*this, camera);
  // Taken once, before anything moves, so that the framers and the azimuth work from the same
  // pose.
  const TargetFramer::ViewPose view = TargetFramer::PoseOf(camera);
  const vec3 P0 = view.position;
  UpdateFramers(step, false, view);
  {
    TargetFramer& a = ActiveFramer();
    // The limit is per sub step: at the full 0.1 s it means a target faster than 1 unit per
    // second.
    m_targetMoved = vec3::Length(a.GetPosition() - a.GetPreviousPosition()) > 0.1f;
  }
  // Once the player pitches the view, altitude avoidance stays off until the target moves with the
  // stick at rest.
  if (std::fabs(m_stickPitch) > 0.01f) m_altitudeInputLatch = true;
  else if (m_targetMoved) m_altitudeInputLatch = false;
  const vec3 F = ActiveFramer().GetFramedPoint();
  if (Holds(F)) {
    // Dropped, so that input gathered while the camera is held does not turn it on release.
    m_stickYaw = m_stickPitch = 0.0f;
    return;
  }
  UpdateFocus(step);
  // Has to run before the three axes, which read the immediate ideals it writes.
  if (Current().m_hasSecondary || m_hint.m_active) UpdateHint();
  UpdateAltitudeAvoidance();
  UpdateRadius(step);
  UpdateAzimuth(step, view, F);
  UpdateAltitude(step);
  UpdateSlopePitch(step);
  const vec3 ideal = F + SphericalToOffset(m_spherical);
  vec3 C = ideal;
  // A change below 0.005 on each axis keeps the old position, so the camera does not tremble.
  if (MaxAbs(C - P0) < kDeadZone) C = P0;
  bool hit = false;
  const CameraSettings& s = Current();
  if (s.m_enableCollision && !m_collisionDisabled) C = CollideCamera(F, C, &hit);
  // Water comes after collision, so a camera pulled in by an obstacle is still lifted above the
  // surface.
  C = WaterFloor(C, &hit);
  m_collided = hit;
  // A placed hint's position overrides both collision and water.
  if (FromPositionHint() && m_hint.m_placed) C = m_hint.m_fromPoint;
  // Closer than the probe radius, the camera is pushed out along the ideal direction. A direction
  // of almost no length is left undivided, which avoids dividing by zero.
  if (vec3::Length(C - F) < kProbeRadius) {
    const vec3 d = ideal - F;
    const float length = vec3::Length(d);
    C = F + (length < 0.00001f ? d : d / length) * kProbeRadius;
  }
  // The true says that Holds was already asked for F in this step.
  PlaceCamera(C, F, true);
  m_stickYaw = m_stickPitch = 0.0f;
}

// Keeps the camera at least 0.75 above the water. It sets *hit but does not clear it, so an
// earlier collision stays reported.
vec3 CoGameCameraController::WaterFloor(vec3 C, bool* hit) const {
  float height = 0.0f;
  if (!g_waterHeight || !g_waterHeight(GetOwner(), &height) || !std::isfinite(height)) return C;
  if (C.y < height + 0.75f) {
    C.y = height + 0.75f;
    *hit = true;
  }
  return C;
}

void CoGameCameraController::UpdateFramers(float step, bool snap) {
  UpdateFramers(step, snap, TargetFramer::PoseOf(TransformOf(GetOwner())));
}

void CoGameCameraController::UpdateFramers(float step, bool snap,
                                           const TargetFramer::ViewPose& view) {
  const bool inputRecent = WorldTime() - m_lastStickTime <= m_inputHoldTime;
  // m_collided is the result of the previous sub step, as this one has not been placed yet.
  const bool holdSmoothing = !snap && m_collided;
  for (int i = 0; i < kTARGET_Num; ++i)
    UpdateFramer(m_framers[i], i == 0, step, inputRecent, holdSmoothing, snap, view);
  if (!m_hint.m_active) return;
  TargetFramer& h = m_hint.m_framer;
  if (m_hint.m_fromPosition && m_hint.m_placed && !m_hint.m_hasTarget) {
    // Keep the hint's point at the primary framed point's depth.
    CoCamera* camera = GetCamera();
    if (!camera) return;
    const vec3 P = camera->GetWorldPosition(), D = camera->GetWorldForward();
    // Depth is measured along the view direction. The point is rewritten only when the two depths
    // differ by more than 0.001.
    const float depth = vec3::Dot(D, m_framers[0].GetFramedPoint() - P);
    if (std::fabs(depth - vec3::Dot(D, h.GetFramedPoint() - P)) > 0.001f)
      h.SetTargetPoint(P + D * depth, true);
    return;
  }
  UpdateFramer(h, false, step, inputRecent, holdSmoothing, snap, view);
}

void CoGameCameraController::UpdateFramer(TargetFramer& framer, bool primary, float step,
                                          bool inputRecent, bool holdSmoothing, bool snap,
                                          const TargetFramer::ViewPose& view) {
  // A target outside the world is not followed: the framer keeps its last sound state.
  if (CoTransform* t = TransformOf(framer.GetTarget()))
    if (!IsSoundPoint(t->GetWorldPosition())) return;
  if (framer.m_screenSpaceOffset) {
    int mode = Current().m_targetPanningOverride;
    if (mode == kCTP_Default) {
      mode = m_panningFrozen ? kCTP_Freeze : kCTP_Default;
      if (primary && mode == kCTP_Default) {
        // With the default mode, camera geometry within 0.8 of the primary target's point turns
        // the sideways panning off. Secondary and hint framers skip this query.
        physics::PhysicsWorld* world = GetOwner() && GetOwner()->GetWorld()
                                           ? GetOwner()->GetWorld()->GetPhysicsWorld()
                                           : nullptr;
        const vec3 at = framer.m_positionSpring.value + vec3{0.0f, framer.m_smoothedOffset.y, 0.0f};
        if (world && IsFinite(at)) {
          InlineArray<physics::EntityInfo, 32> found(kMem_Gameplay);
          if (world->QuerySphere(found, at, 0.8f, kCameraQuery) > 0) mode = kCTP_None;
        }
      }
    }
    framer.m_panningMode = mode;
    Spring& side = framer.m_sideSpring;
    // A forced direction must not inherit motion the other way, so the side spring is stopped if
    // it still runs against it.
    if ((mode == kCTP_Right && side.velocity < 0.0f) || (mode == kCTP_Left && side.velocity > 0.0f))
      side.velocity = 0.0f;
  }
  framer.Update(step, inputRecent, holdSmoothing, m_targetSpringEnabled, snap, view);
}

void CoGameCameraController::UpdateFocus(float step) {
  const CameraSettings& s = Current();
  if (!s.m_hasSecondary || m_secondaryMode != 1) {
    m_lookAtSpring.target = ActiveFramer().GetFramedPoint();
  } else {
    m_lookAtSpring.target = m_framers[1].GetFramedPoint();
    float weight = m_secondaryBlendWeight;
    // The secondary's pull fades with the target's distance from a centre: with near 5 and far 15,
    // a distance of 10 gives t = 0.5 and half the weight. If far is not beyond near, there is no
    // fading.
    if (m_secondaryBlendFar > m_secondaryBlendNear) {
      const float d = vec3::Length(ActiveFramer().GetPosition() - m_secondaryBlendCentre);
      const float t = std::clamp(
          (d - m_secondaryBlendNear) / (m_secondaryBlendFar - m_secondaryBlendNear), 0.0f, 1.0f);
      weight *= 1.0f - t;
    }
    m_secondaryBlendSpring.target = weight;
  }
  // Stepped in both cases, so the look-at point eases over when the focus changes instead of
  // jumping.
  m_lookAtSpring.Step(step);
  SpringStep(m_secondaryBlendSpring, step);
}

// ---- conversions -------------------------------------------------------------------

vec3 CoGameCameraController::SphericalToOffset(vec3 s) const {
  // The slope pitch is added here on the way out and kept out of m_spherical: altitude -10 with a
  // slope pitch of 5 places the camera at -15, and OffsetToSpherical reads it back as -10.
  const CameraSettings& S = GetCurrentSettings();
  if (std::fabs(m_slopePitch.value) >= 0.001f && !FromPositionHint())
    s.z = std::clamp(s.z - m_slopePitch.value, S.m_minAltitude, S.m_maxAltitude);
  return ToCartesian(s);
}

// The inverse of SphericalToOffset while neither clamp bites. The two must change together, or the
// slope pitch would creep into the stored altitude with each placement.
vec3 CoGameCameraController::OffsetToSpherical(vec3 v) const {
  vec3 s = ToSpherical(v);
  const CameraSettings& S = GetCurrentSettings();
  if (std::fabs(m_slopePitch.value) >= 0.001f && !FromPositionHint())
    s.z = std::clamp(s.z + m_slopePitch.value, S.m_minAltitude, S.m_maxAltitude);
  return s;
}

// ---- placement ----------------------------------------------------------------------

bool CoGameCameraController::IsSoundPoint(vec3 point) const {
  if (!IsFinite(point)) return false;
  const SimWorld* sim = GetOwner() ? GetOwner()->GetWorld() : nullptr;
  const physics::PhysicsWorld* world = sim ? sim->GetPhysicsWorld() : nullptr;
  // With a Bullet world its own bounds decide; otherwise a fixed limit on the largest coordinate
  // does.
  if (world && world->HasBulletWorld()) return world->ContainsPoint(point);
  return MaxAbs(point) <= kLooseBound;
}

// True when the camera must stay where it is. The target is asked first, and a failure there skips
// the framed point.
bool CoGameCameraController::Holds(vec3 framed) {
  CoTransform* target = TransformOf(m_framers[0].GetTarget());
  return (target && HoldsFor(target->GetWorldPosition(), "target")) ||
         HoldsFor(framed, "framed point");
}

bool CoGameCameraController::HoldsFor(vec3 point, const char* what) {
  if (IsSoundPoint(point)) return false;
  // Warns once per hold; PlaceCamera clears the flag when it next accepts a placement.
  if (!m_holding) {
    LOG_WARN(kLogCh_Camera,
             "camera '%s': %s (%g, %g, %g) outside the physics world, placement held",
             GetOwner() ? GetOwner()->GetName().CStr() : "(no entity)", what, double(point.x),
             double(point.y), double(point.z));
    m_holding = true;
  }
  return true;
}

void CoGameCameraController::PlaceCamera(vec3 P, vec3 T, bool heldAsked) {
  CoCamera* camera = GetCamera();
  if (!camera || !IsFinite(P) || (!heldAsked && Holds(T))) return;
  m_holding = false;
  // Read back from the real position, after collision and water. A camera pulled in to radius 2
  // therefore eases outward from 2 instead of jumping back.
  vec3 s = OffsetToSpherical(P - T);
  if (MaxAbs(s - m_placedSpherical) < kDeadZone) s = m_placedSpherical;
  m_placedSpherical = m_spherical = s;
  const float b = m_secondaryBlendSpring.value;
  // At b = 0 the camera looks at T, at b = 1 at the look-at spring's point, and between them at a
  // mix.
  const vec3 L = m_lookAtSpring.value * b + T * (1.0f - b);
  // With the look-at point practically on the camera there is no view direction, so its transform
  // is left alone.
  if (vec3::LengthSq(L - P) > 0.0000199999f) {
    vec3 D = L - P;
    vec3::Normalize(D);
    const float tilt = ComputeTilt(D, P);
    // Straight up or down the world up says nothing about the yaw: keep the
    // camera's own heading as the up of the view.
    vec3 up{0.0f, 1.0f, 0.0f};
    if (std::fabs(D.y) > 0.999f) {
      vec3 heading = camera->GetWorldForward();
      heading.y = 0.0f;
      if (vec3::Normalize(heading) < kMathEpsilon) {
        // The camera stands at this azimuth from its target and so faces the opposite way, hence
        // the minus signs.
        const float a = m_spherical.y * kDegToRad;
        heading = {-std::sin(a), 0.0f, -std::cos(a)};
      }
      // Looking down, the top of the picture points along the heading; looking up, it points
      // against it.
      up = D.y < 0.0f ? heading : heading * -1.0f;
    }
    mat4 view;
    mat4::MakeLookAt(P, P + D, up, view);
    if (tilt != 0.0f) {
      mat4 pitch;
      // Multiplied on after the view matrix, this pitches the view about the camera's own x axis
      // without moving the camera.
      mat4::MakeRotationX(pitch, -tilt);
      matrix::Multiply(view, view, pitch);
    }
    mat4 world;
    mat4::InverseRigid(world, view);
    if (m_angleSprings[0].value != 0.0f || m_angleSprings[1].value != 0.0f ||
        m_angleSprings[2].value != 0.0f) {
      mat4 e;
      mat4::FromEuler(
          e, Euler{-m_angleSprings[0].value, -m_angleSprings[1].value, -m_angleSprings[2].value});
      // Standing before the world matrix, the extra angles turn the camera about its own axes and
      // leave its position unchanged.
      matrix::Multiply(world, e, world);
    }
    // Shakes go into separate view offsets, so they do not reach the angles stored for the next
    // step.
    ComputeShakeOffset(camera->m_viewOffsetPosition, camera->m_viewOffsetRotation);
    // The angles are only worked out for a camera that has not moved: a moving
    // one is placed whatever its turn.
    auto turnedEnough = [&] {
      Euler was, now;
      mat4 current;
      mat4::FromQuat(camera->GetWorldRotation(), current);
      Euler::FromMatrix(current, was);
      Euler::FromMatrix(world, now);
      const vec3 turned{WrapDegrees(now.x - was.x), WrapDegrees(now.y - was.y),
                        WrapDegrees(now.z - was.z)};
      return MaxAbs(turned) >= kDeadZone;
    };
    const vec3 moved = world.Row3(3) - camera->GetWorldPosition();
    if (MaxAbs(moved) >= kDeadZone || turnedEnough()) camera->SetWorldMatrix(world);
  }
  // A ring of recent positions, written even when the camera did not move.
  m_positionHistory[m_positionHistoryIndex] = camera->GetWorldPosition();
  m_positionHistoryIndex = (m_positionHistoryIndex + 1) % kPositionHistory;
}

float CoGameCameraController::ComputeTilt(vec3 D, vec3 P) {
  const CameraSettings& s = Current();
  if (!s.m_pitchToward.m_enabled) return 0.0f;
  const vec3 Q = ActiveFramer().GetPosition() + s.m_pitchToward.m_offset;
  // Looking straight up or down, the cross product below has almost no length and gives no right
  // axis.
  if (std::fabs(D.y) > 0.999f) return 0.0f;
  vec3 r = vec3::Cross(D, {0.0f, 1.0f, 0.0f});
  vec3::Normalize(r);
  vec3 u = vec3::Cross(r, D);
  vec3::Normalize(u);
  vec3 v = ProjectPointOnPlane(Q - P, {r.x, r.y, r.z, 0.0f});
  if (vec3::Normalize(v) < kMathEpsilon) return 0.0f;
  // Zero when the point lies on the view axis, positive when it lies below. A point 20 degrees
  // below is 110 degrees from the view's up, so a = 20; with a limit of 15 the tilt is the
  // remaining 5.
  const float a = WrapDegrees(AcosDegrees(vec3::Dot(u, v)) - 90.0f);
  const float limit = s.m_pitchToward.m_limit;
  if (std::fabs(a) < limit) return 0.0f;
  return a >= 0.0f ? a - limit : a + limit;
}

vec3 CoGameCameraController::CollideCamera(vec3 F, vec3 C, bool* hit) {
  *hit = false;
  CoCamera* camera = GetCamera();
  physics::PhysicsWorld* world =
      GetOwner() && GetOwner()->GetWorld() ? GetOwner()->GetWorld()->GetPhysicsWorld() : nullptr;
  if (!camera || !world || !m_collisionProbe || !IsFinite(F) || !IsFinite(C)) return C;
  const float n = camera->GetNearPlane();
  const vec3 D = camera->GetWorldForward();
  // The sweep ends at the near plane's centre, not at the camera, so that geometry in between
  // counts; the same stretch is taken off again on return.
  vec3 c = C + D * n;
  const vec3 span = c - F;
  const float length = vec3::Length(span);
  // A sweep of no length finds nothing to pull in front of.
  if (!(length > 0.00001f)) return C;
  physics::PhysicsHit h;
  const btCollisionObject* struck = nullptr;
  if (!world->LinearCast(kCameraQuery, m_collisionProbe, F, quat::kIdentity, c, quat::kIdentity, &h,
                         &struck))
    return C;
  // Something lies across the line: without obscuring objects only what the
  // camera itself would enter pulls it in. (The sweep goes first as it is the
  // cheaper question when nothing is in the way.)
  if (!Current().m_collideWithObscuringObjects &&
      !world->Touches(m_collisionProbe, c, quat::kIdentity, kCameraQuery, struck))
    return C;
  // The pulled-in point stays at least 0.3 from the framed point: a hit at 0.02 of a length of 5
  // would be 0.1 and becomes 0.3.
  c = F + span * (std::max(h.fraction * length, 0.3f) / length);
  *hit = true;
  return c - D * n;
}

// ---- the three axes -------------------------------------------------------------------

bool CoGameCameraController::InputRecent(int axis) const {
  const float stick = axis == kCAMAXIS_Azimuth ? m_stickYaw : m_stickPitch;
  const float pointer = axis == kCAMAXIS_Azimuth ? m_pointerYaw : m_pointerPitch;
  // The stick counts for the whole hold time after its last use, the pointer only while it still
  // carries motion.
  return std::fabs(stick) > 0.01f || WorldTime() - m_lastStickTime <= m_inputHoldTime ||
         std::fabs(pointer) > 0.01f;
}

bool CoGameCameraController::IdealsApply(int axis) const {
  const CameraSettings& s = GetCurrentSettings();
  const bool blocked = s.m_immediateIdealSettings[axis].m_interruptible && InputRecent(axis);
  // A secondary target or a hint enforces the ideals even against recent input.
  return (m_idealsAllowed && !blocked) || s.m_hasSecondary || m_hint.m_active;
}

namespace {

// The delta of an immediate ideal; holds it (and lets it go) once within reach.
float ImmediateDelta(TransientIdealSpherical& ideal, float current, float threshold, float step,
                     bool hasSecondary, bool wrap) {
  float d = current - ideal.m_ideal;
  if (wrap) {
    // Takes the short way round: 170 against an ideal of -170 is 340 and becomes -20.
    if (d > 180.0f) d -= 360.0f;
    else if (d < -180.0f) d += 360.0f;
  }
  if (std::fabs(d) >= threshold) return d;
  // The hold time runs only while the axis is within the threshold. With a secondary target the
  // ideal is not released here.
  ideal.m_timer += step;
  if (ideal.m_timer >= ideal.m_holdTime && !hasSecondary) {
    ideal.m_enabled = false;
    ideal.m_interruptible = true;
  }
  return 0.0f;
}

}  // namespace

float CoGameCameraController::NaturalIdeal(int axis) const {
  const CameraSettings& s = GetCurrentSettings();
  const float current = m_spherical[axis];
  // Without a reason to pull, the ideal is the current value and the delta becomes zero. Radius
  // has a reason in each step; altitude also has one during a profile's first two seconds.
  const bool pull =
      axis == kCAMAXIS_Radius || s.m_hasSecondary || m_targetMoved ||
      (axis == kCAMAXIS_Altitude && (m_altitudeOverride.enabled || m_timeInProfile < 2.0f));
  float ideal = pull ? s.m_naturalIdealSettings[axis].m_ideal : current;
  if (axis == kCAMAXIS_Radius && s.m_heavyDiscAffectsRadius) {
    const float p = m_slopePitch.value;
    const Range<float>& inner = s.m_hmdInnerRadiusPitchRange;
    // A range whose ends meet the inner one takes the limit (the full offset).
    auto part = [](float over, float span) {
      return span == 0.0f ? 1.0f : std::clamp(over / span, 0.0f, 1.0f);
    };
    // The radius offset grows between the inner and the outer slope limit: with an inner maximum
    // of 10 and an outer one of 30, a pitch of 20 adds half of the maximum offset.
    if (p > inner.max)
      ideal += part(p - inner.max, s.m_hmdPitchRange.max - inner.max) * s.m_hmdRadiusOffsets.max;
    else if (p <= inner.min)
      ideal += part(p - inner.min, s.m_hmdPitchRange.min - inner.min) * s.m_hmdRadiusOffsets.min;
  }
  if (axis == kCAMAXIS_Altitude && m_altitudeOverride.enabled)
    ideal = std::min(ideal, m_altitudeOverride.value);
  return ideal;
}

bool CoGameCameraController::AxisVelocity(int axis, float& delta, float factor, float step,
                                          bool stickDriven, float stickRate, bool hintSameSign) {
  const CameraSettings& s = Current();
  // Factors below 1 shrink the delta, larger ones stiffen the spring: 0.5 halves the delta, 2
  // doubles the strength.
  float f = factor * m_speedScales[axis];
  if (f < 1.0f) {
    delta *= f;
    f = 1.0f;
  }
  delta = DeadZone(delta);
  // Without a spring the caller moves the axis by the delta itself, which has already been scaled
  // and freed of tiny values here.
  if (!s.m_sphericalSprings[axis].m_enabled) return false;
  float& v = m_sphericalVelocity[axis];
  const float maxAccel = s.m_maxSphericalAccel[axis];
  float a = std::clamp(m_axisCoefficients[axis]
                           .Get(step, f * s.m_sphericalSprings[axis].m_strength, 1.0f)
                           .Delta(delta, v),
                       -maxAccel, maxAccel);
  v += a;
  // delta is current minus ideal, so a velocity of the same sign leads away from the ideal; under
  // a hint it is stopped dead.
  if (hintSameSign && m_hint.m_active && SignOf(v) == SignOf(delta)) v = a = 0.0f;
  // A positive stick rate calls for a negative velocity. Equal signs therefore mean the axis still
  // runs against the stick, and it is braked just as when the stick is let go.
  if (stickDriven && (std::fabs(stickRate) < 0.001f || SignOf(stickRate) == SignOf(v)))
    v *= 1.0f - m_stoppingFactorActive;
  if (m_softLock) v *= m_softLockFactor;
  const float maxVelocity = s.m_maxSphericalVelocity[axis];
  v = DeadZone(std::clamp(v, -maxVelocity, maxVelocity));
  m_sphericalAcceleration[axis] = a;
  return true;
}

void CoGameCameraController::SettleSpeedScale(int axis, float delta) {
  // A changed speed scale lasts until its axis has arrived, then returns to 1. A hint from a
  // position keeps it.
  if (!FromPositionHint() && std::fabs(delta) < 0.00001f) m_speedScales[axis] = 1.0f;
}

void CoGameCameraController::UpdateRadius(float step) {
  CameraSettings& s = Current();
  TransientIdealSpherical& imm = s.m_immediateIdealSettings[kCAMAXIS_Radius];
  const IdealSpherical& nat = s.m_naturalIdealSettings[kCAMAXIS_Radius];
  const float r = m_spherical.x, altitude = m_spherical.z;
  if (!imm.m_enabled && !nat.m_enabled) return;
  float delta = 0.0f, factor = 1.0f;
  // Seen from below, the radius shrinks to 2 at the maximum altitude: with an ideal of 5 and a
  // maximum of 60, altitude 35 asks for 2 + 3 * 25 / 60 = 3.25. The test for zero protects the
  // division.
  if (s.m_enableAltitudeRadiusAdjustment && !FromPositionHint() && altitude > 10.0f &&
      s.m_maxAltitude != 0.0f) {
    delta = r - (2.0f + (nat.m_ideal - 2.0f) * (s.m_maxAltitude - altitude) / s.m_maxAltitude);
    factor = 2.0f;
  } else if (imm.m_enabled && m_idealsAllowed) {
    delta = ImmediateDelta(imm, r, 0.1f, step, s.m_hasSecondary, false);
    factor = imm.m_speed;
  } else if (nat.m_enabled) {
    delta = r - NaturalIdeal(kCAMAXIS_Radius);
    factor = nat.m_speed;
  }
  if (AxisVelocity(kCAMAXIS_Radius, delta, factor, step, false, 0.0f, true))
    m_spherical.x += m_sphericalVelocity.x * step;
  else m_spherical.x -= delta;
  SettleSpeedScale(kCAMAXIS_Radius, delta);
}

void CoGameCameraController::UpdateAzimuth(float step, const TargetFramer::ViewPose& view, vec3 F) {
  const vec3 P0 = view.position;
  CameraSettings& s = Current();
  TransientIdealSpherical& imm = s.m_immediateIdealSettings[kCAMAXIS_Azimuth];
  const IdealSpherical& nat = s.m_naturalIdealSettings[kCAMAXIS_Azimuth];
  const bool spring = s.m_sphericalSprings[kCAMAXIS_Azimuth].m_enabled;
  const float current = m_spherical.y;
  const bool apply = IdealsApply(kCAMAXIS_Azimuth);
  float delta = 0.0f, factor = 1.0f, a0 = current;
  bool stickPath = false;
  if (imm.m_enabled && apply) {
    // A spring gets a wider reach of 3 degrees, a direct move 0.1.
    delta = ImmediateDelta(imm, current, spring ? 3.0f : 0.1f, step, s.m_hasSecondary, true);
    factor = m_hint.m_active ? m_cameraHintAzimuthSpeed : imm.m_speed;
  } else if (nat.m_enabled && apply) {
    delta = WrapDegrees(current - NaturalIdeal(kCAMAXIS_Azimuth));
    factor = nat.m_speed;
  } else {
    stickPath = true;
  }
  const float strafing = m_strafingOverride.enabled ? m_strafingOverride.value : s.m_strafingFactor;
  // A strafing factor of 1 or more turns the chase off, as the azimuth would not follow at all.
  const bool chase = s.m_enableTargetChase && !m_chaseSuppressed && strafing < 1.0f;
  if (stickPath) {
    if (chase && !InputRecent(kCAMAXIS_Azimuth)) {
      // The azimuth from the moved framed point back to where the camera stood. Following it lets
      // the camera trail behind the target as if pulled.
      float b = std::atan2(P0.x - F.x, P0.z - F.z) * kRadToDeg;
      if (!(std::fabs(b - current) > kDeadZone)) b = current;
      // Brings both angles to the same side of the 180 degree seam before they are mixed: b = 170
      // with current = -170 becomes -190, a gap of 20 instead of 340.
      if (SignOf(b) != SignOf(current) && std::fabs(b) > 90.0f && std::fabs(current) > 90.0f)
        b += b >= 0.0f ? -360.0f : 360.0f;
      float sf = strafing;
      const Range<float>& range = s.m_strafingLerpFacingRange;
      CoTransform* target = TransformOf(ActiveFramer().GetTarget());
      CoCamera* camera = GetCamera();
      if (range.max > range.min && target && camera) {
        vec3 facing = Turned(view.transform == camera ? view.rotation : camera->GetWorldRotation(),
                             {0.0f, 0.0f, 1.0f});
        facing.y = 0.0f;
        vec3::Normalize(facing);
        const float c = vec3::Dot(facing, Turned(target->GetWorldRotation(), {0.0f, 0.0f, 1.0f}));
        // c nears 1 as the target turns to face the camera, and the factor then moves towards
        // m_minStrafingFactor.
        if (c > range.min) {
          const float t = std::min((c - range.min) / (range.max - range.min), 1.0f);
          sf = (1.0f - t) * sf + t * s.m_minStrafingFactor;
        }
      }
      // A factor of 0 follows the trailing azimuth fully; 1 keeps the current one.
      a0 = (1.0f - sf) * b + sf * current;
    }
    float k = spring ? 3.75f : 0.5f;
    if (chase && std::fabs(m_stickYaw) < 0.01f) k *= 20.0f;
    delta = m_stickYaw * k;
  }
  float azimuth;
  if (AxisVelocity(kCAMAXIS_Azimuth, delta, factor, step, stickPath, m_stickYaw, false)) {
    float& v = m_sphericalVelocity.y;
    if (m_hint.m_active && step > 0.0f) {
      // Never past the ideal: the move stops where the delta runs out.
      if (delta == 0.0f) {
        v = m_sphericalAcceleration.y = 0.0f;
      } else if ((delta > 0.0f && -v * step > delta) || (delta < 0.0f && -v * step < delta)) {
        // With delta 2, velocity -30 and a step of 0.1 the move would be 3; the velocity becomes
        // -20, so the axis lands exactly on its ideal.
        v = -delta / step;
        m_sphericalAcceleration.y = 0.0f;
      }
    }
    azimuth = a0 + v * step;
  } else {
    azimuth = a0 - delta;
  }
  azimuth = WrapDegrees(azimuth);
  // Pointer motion bypasses the spring and is scaled by the step, so the sub steps together apply
  // it once over the frame.
  if (std::fabs(m_pointerYaw) > 0.01f)
    azimuth = WrapDegrees(azimuth - WrapDegrees(m_pointerYaw * step));
  // A clamp of -1 means no limit; otherwise the yaw stays within that many degrees of the mount's
  // yaw.
  if (s.m_yawClamp != -1.0f)
    azimuth = ClampAngleToRange(azimuth, m_mountYaw - s.m_yawClamp, m_mountYaw + s.m_yawClamp);
  m_spherical.y = azimuth;
  SettleSpeedScale(kCAMAXIS_Azimuth, delta);
}

void CoGameCameraController::UpdateAltitude(float step) {
  CameraSettings& s = Current();
  TransientIdealSpherical& imm = s.m_immediateIdealSettings[kCAMAXIS_Altitude];
  const IdealSpherical& nat = s.m_naturalIdealSettings[kCAMAXIS_Altitude];
  const bool spring = s.m_sphericalSprings[kCAMAXIS_Altitude].m_enabled;
  const bool apply = IdealsApply(kCAMAXIS_Altitude);
  const float current = m_spherical.z;
  float delta, factor = 1.0f;
  bool stickPath = false;
  if (imm.m_enabled && apply) {
    delta = ImmediateDelta(imm, current, spring ? 3.0f : 0.1f, step, s.m_hasSecondary, false);
    factor = m_hint.m_active ? m_cameraHintAltitudeSpeed : imm.m_speed;
  } else if (nat.m_enabled && apply) {
    delta = current - NaturalIdeal(kCAMAXIS_Altitude);
    factor = m_altitudeOverride.enabled ? m_altitudeOverride.speed : nat.m_speed;
  } else {
    stickPath = true;
    delta = m_stickPitch * (spring ? 1.125f : 0.15f);
  }
  const bool fromPosition = FromPositionHint();
  auto clampAltitude = [&](float a) {
    // With a spring the altitude also stays within 80 degrees of level. A hint from a position
    // ignores the profile's own limits, since its point may lie outside them.
    if (spring)
      return fromPosition ? std::clamp(a, -80.0f, 80.0f)
                          : std::clamp(a, std::max(-80.0f, s.m_minAltitude),
                                       std::min(80.0f, s.m_maxAltitude));
    return fromPosition ? a : std::clamp(a, s.m_minAltitude, s.m_maxAltitude);
  };
  float altitude;
  if (AxisVelocity(kCAMAXIS_Altitude, delta, factor, step, stickPath, m_stickPitch, true))
    altitude = current + m_sphericalVelocity.z * step;
  else altitude = current - delta;
  altitude = clampAltitude(altitude);
  // The pointer is applied after the clamp, so the result is clamped again.
  if (std::fabs(m_pointerPitch) > 0.01f)
    altitude = clampAltitude(altitude - WrapDegrees(m_pointerPitch * step));
  m_spherical.z = altitude;
  SettleSpeedScale(kCAMAXIS_Altitude, delta);
}

float CoGameCameraController::SlopePitchTarget() {
  const CameraSettings& s = Current();
  if (!s.m_enableHeavyDisc || FromPositionHint()) return 0.0f;
  const vec2 g = EstimateGroundSlope(m_framers[0].GetPosition());
  const vec3 d = ToCartesian({1.0f, m_spherical.y, 0.0f});
  // The slope along the direction from the target to the camera: positive when the ground rises
  // towards the camera.
  const float along = g.x * d.x + g.y * d.z;
  // Two thirds of the slope angle, roughly: a rise of 1 gives 45 * 0.66 = 29.7 degrees before the
  // scale and the limits.
  float pitch = std::atan2(along, 1.0f) * kRadToDeg * 0.66f;
  pitch *= pitch > 0.0f ? s.m_downHillHMDPitchScale : s.m_upHillHMDPitchScale;
  return std::clamp(pitch, s.m_hmdPitchRange.min, s.m_hmdPitchRange.max);
}

void CoGameCameraController::UpdateSlopePitch(float step) {
  m_slopePitch.target = SlopePitchTarget();
  SpringStep(m_slopePitch, step);
  // Snaps to the target once close, which ends the spring's long tail.
  if (std::fabs(m_slopePitch.value - m_slopePitch.target) < 0.001f) {
    m_slopePitch.value = m_slopePitch.target;
    m_slopePitch.velocity = 0.0f;
  }
}

float CoGameCameraController::GroundSlopeRatio(float numerator, float ny) {
  float ratio;
  if (std::fabs(ny) < 1.1920929e-7f)
    ratio = numerator == 0.0f ? 0.0f : numerator > 0.0f ? 1e9f : -1e9f;
  else ratio = numerator / ny;
  return std::clamp(ratio, -2.0f, 2.0f);
}

vec2 CoGameCameraController::EstimateGroundSlope(vec3 point) {
  // Also keeps the division into cells below within the range of an int.
  if (!IsSoundPoint(point)) return {0.0f, 0.0f};
  physics::PhysicsWorld* world =
      GetOwner() && GetOwner()->GetWorld() ? GetOwner()->GetWorld()->GetPhysicsWorld() : nullptr;
  const int ci = RoundHalfAway(point.x / 3.0f), ck = RoundHalfAway(point.z / 3.0f);
  float sumX = 0.0f, sumZ = 0.0f, sumW = 0.0f;
  for (int i = ci - 5; i <= ci + 5; ++i) {
    for (int k = ck - 5; k <= ck + 5; ++k) {
      // Probes start 12 above the point, so ground somewhat higher than the target is found too.
      const vec3 sample{3.0f * float(i), point.y + 12.0f, 3.0f * float(k)};
      const float dx = sample.x - point.x, dz = sample.z - point.z;
      const float dist = std::sqrt(dx * dx + dz * dz);
      // Nearer cells weigh more: 1 at the point, 0.5 at a distance of 3.75 and 0 from 15 on.
      const float w1 = 1.0f - std::clamp(std::sqrt(dist / 15.0f), 0.0f, 1.0f);
      if (w1 == 0.0f) continue;
      // The cache is 16 by 16 and the window 11 by 11, so no two cells of one pass share an entry.
      // Cells 16 apart do share one, which is why the cell numbers are compared before use.
      SlopeSample& slot = m_slopeCache[PositiveMod16(k) + 16 * PositiveMod16(i)];
      // The height of 1e9 makes the height weight 0, so a cell where no ground is found
      // contributes nothing.
      SlopeSample here{i, k, 0.0f, 0.0f, 1e9f};
      if (slot.cellX == i && slot.cellZ == k) {
        here = slot;
      } else {
        vec3 n{0.0f, 1.0f, 0.0f};
        float height = 0.0f;
        ++m_groundProbes;
        if (world && world->GetGroundHeightAndNormal(sample, &n, &height)) {
          here.slopeX = GroundSlopeRatio(-n.x, n.y);
          here.slopeZ = GroundSlopeRatio(-n.z, n.y);
          here.groundHeight = height;
          // Misses stay out of the cache: ground that streams in later is seen.
          slot = here;
        }
      }
      // Full weight up to a height difference of 6, half at 9 and none from 12 on.
      const float w2 =
          std::clamp((12.0f - std::fabs(here.groundHeight - point.y)) / 6.0f, 0.0f, 1.0f);
      const float w = w1 * w2;
      sumX += w * here.slopeX;
      sumZ += w * here.slopeZ;
      sumW += w;
    }
  }
  // Little evidence counts as flatter ground: a total weight of 6 is still divided by 12, which
  // halves the slope.
  const float divisor = std::max(sumW, 12.0f);
  return {sumX / divisor, sumZ / divisor};
}

void CoGameCameraController::UpdateAltitudeAvoidance() {
  const CameraSettings& s = Current();
  if (!s.m_useAltitudeObstacleAvoidance || m_altitudeInputLatch || s.m_hasSecondary) {
    m_altitudeOverride.enabled = false;
    return;
  }
  const IdealSpherical& radius = s.m_naturalIdealSettings[kCAMAXIS_Radius];
  const float limit = radius.m_enabled ? std::min(4.0f, radius.m_ideal) : 4.0f;
  const float r = m_spherical.x;
  // The radius here is the one of the last placement, so a camera pulled in by an obstacle lands
  // in this branch. A limit of 1 or less would make the division below fail.
  if (r < limit && limit > 1.0f) {
    const float a = s.m_naturalIdealSettings[kCAMAXIS_Altitude].m_ideal;
    const float t = (std::clamp(r, 1.0f, limit) - 1.0f) / (limit - 1.0f);
    m_altitudeOverride.enabled = true;
    // The closer the camera, the higher it rises, towards -60: with an ideal of -10, a limit of 4
    // and a radius of 2.5, t is 0.5 and the value -10 - 50 * 0.75 = -47.5.
    m_altitudeOverride.value = a + (-60.0f - a) * (1.0f - t * t);
  } else {
    m_altitudeOverride.enabled = false;
  }
}

// ---- input --------------------------------------------------------------------------------

void CoGameCameraController::ApplyPlayerInput(const CameraPlayerInput& input) {
  CameraSettings& s = Current();
  // A non-finite input counts as no input, so it cannot spread into the stored angles.
  auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  float x = clean(input.rightX), y = clean(input.rightY);
  const float lx = clean(input.leftX), ly = clean(input.leftY);
  if (s.m_enableLeftStickInput) {
    x = std::clamp(x + lx, -1.0f, 1.0f);
    y = std::clamp(y + ly, -1.0f, 1.0f);
  }
  const float now = WorldTime();
  // A sensitivity of 0 switches the stick off; -1 means the controller's own value is used further
  // down.
  if (s.m_rotationSensitivity != 0.0f) {
    // Stretches the stick's round range towards a square: two axes past half count as full, and
    // near the rim the larger axis becomes 1 while the ratio is kept, so (0.9, 0.3) gives (1,
    // 0.33).
    if (std::fabs(x) > 0.5f && std::fabs(y) > 0.5f) {
      x = SignOf(x), y = SignOf(y);
    } else if (std::sqrt(x * x + y * y) >= 0.9f) {
      if (std::fabs(x) >= std::fabs(y)) {
        y = SignOf(y) * std::fabs(y / x);
        x = SignOf(x);
      } else {
        x = SignOf(x) * std::fabs(x / y);
        y = SignOf(y);
      }
    }
    bool useStick = true;
    if (m_hint.m_active) {
      // An unbreakable hint shuts the stick out until it is on target. In the other cases either
      // stick or a button ends the hint.
      if (!m_hint.m_breakable && !m_hint.m_onTarget) useStick = false;
      else if (std::fabs(x) > 0.01f || std::fabs(y) > 0.01f || std::fabs(lx) > 0.01f ||
               std::fabs(ly) > 0.01f || input.buttons != 0)
        ClearHint();
    }
    if (useStick) {
      const int power = s.m_accuracyAdjustment;
      auto curve = [power](float c) {
        // Zero leaves early because a negative power would divide by it.
        if (c == 0.0f) return 0.0f;
        float r = 1.0f;
        for (int i = 0; i < std::abs(power) && i < 32; ++i) r *= c;
        if (power < 0) r = 1.0f / r;
        // An even power loses the sign, so it is put back: with power 2, -0.5 gives -0.25.
        if (power % 2 == 0) r = SignOf(c) * std::fabs(r);
        return r;
      };
      x = curve(x), y = curve(y);
      const float yaw = m_invertX ? -x : x;
      const float pitch = m_invertY ? y : -y;
      m_stickYaw += yaw;
      m_stickPitch += pitch;
      const float k =
          s.m_rotationSensitivity == -1.0f ? m_rotationSensitivity : s.m_rotationSensitivity;
      m_stickYaw = m_rotationScaler * k * m_stickYaw;
      m_stickPitch = (m_movementSensitivity + 1.0f) * m_moveScaler * m_stickPitch;
      if (std::fabs(x) > 0.01f || std::fabs(y) > 0.01f) {
        m_lastStickTime = now;
        // Stick input drops the ideals that may be interrupted, unless the input is meant to
        // release the secondary target, which needs them for its on-target test.
        if (!s.m_releaseSecondaryOnInput)
          for (TransientIdealSpherical& i : s.m_immediateIdealSettings)
            if (i.m_interruptible) i.m_enabled = false;
      }
    }
  }
  // Pointer: a running mean of five samples.
  const float px = clean(input.pointerX), py = clean(input.pointerY);
  for (int i = 4; i > 0; --i) m_pointerHistory[i] = m_pointerHistory[i - 1];
  vec2 newest{m_pointerHistory[1].x + (m_invertX ? -px : px),
              m_pointerHistory[1].y + (m_invertY ? -py : py)};
  float k = m_rotationSensitivity;
  if (s.m_rotationSensitivity != -1.0f) k *= s.m_rotationSensitivity;
  newest.x *= k * m_rotationScaler;
  newest.y *= m_moveScaler * k;
  m_pointerHistory[0] = newest;
  if (std::fabs(px) > 0.01f || std::fabs(py) > 0.01f) m_lastPointerTime = now;
  float sx = 0.0f, sy = 0.0f;
  for (const vec2& p : m_pointerHistory) sx += p.x, sy += p.y;
  // The chase empties the history, so with factors of 1 a single move of 10 pixels after it gives
  // a mean of 2.
  m_pointerYaw = sx * 0.2f;
  m_pointerPitch = sy * 0.2f;
  // The secondary target is released by input only once the camera has reached it.
  if (s.m_hasSecondary && s.m_releaseSecondaryOnInput &&
      (std::fabs(x) >= 0.00001f || std::fabs(y) >= 0.00001f) && IsHintOnTarget())
    ClearSecondaryTarget();
}

// ---- hints and the secondary target ----------------------------------------------------

void CoGameCameraController::StartHint(Entity* target, vec3 lookAt, vec3 from, bool framesHint,
                                       bool fromPosition, float fieldOfView, bool breakable) {
  // Checked before anything changes, so a refused hint leaves a running one as it was.
  if (!IsFinite(lookAt) || !IsFinite(from) || !std::isfinite(fieldOfView) || fieldOfView < 0.0f ||
      fieldOfView > 179.0f) {
    LOG_WARN(kLogCh_Lua,
             "camera hint refused: a point is not finite or the field of view %g is "
             "outside 0-179",
             double(fieldOfView));
    return;
  }
  CameraSettings& s = Current();
  if (!s.m_allowCameraHint) return;
  // Must come before the hint's fields are set, because SetFieldOfViewTarget returns early while
  // FromPositionHint() holds.
  if (fieldOfView != 0.0f) SetFieldOfViewTarget(fieldOfView);
  m_hint.m_active = true;
  m_hint.m_target.Set(target);
  m_hint.m_hasTarget = target != nullptr;
  m_hint.m_lookAtPoint = lookAt;
  m_hint.m_fromPoint = from;
  m_hint.m_framesHint = framesHint;
  m_hint.m_fromPosition = fromPosition;
  // PlaceIdeal sets this when it jumps to the hint; until then SubStep approaches the position
  // through the axes.
  m_hint.m_placed = false;
  m_hint.m_breakable = breakable;
  m_hint.m_onTarget = false;
  TargetFramer& f = m_hint.m_framer;
  if (!framesHint) {
    // The primary stays framed in this branch, so the hint's framer may jump to its point without
    // a visible cut.
    f.CopyFrom(s.m_hasSecondary ? m_framers[1] : m_framers[0]);
    if (target) {
      f.SetTarget(target, lookAt, true);
    } else {
      f.m_offset = {0.0f, 0.0f, 0.0f};
      f.m_targetOffset = f.m_smoothedOffset = {0.0f, 0.0f, 0.0f};
      f.m_screenSpaceOffset = false;
      f.SetTargetPoint(lookAt, true);
    }
  } else {
    // This framer becomes the active one, so it starts from the primary's state and blends to the
    // new target.
    f.CopyFrom(m_framers[0]);
    if (!target) f.SetTargetPoint(lookAt, false);
    else f.SetTarget(target, lookAt, false);
    f.m_screenSpaceOffset = false;
    f.m_panningMode = kCTP_Default;
  }
  if (fromPosition) m_slopePitch.Reset(0.0f);
}

void CoGameCameraController::StartHintFromCamera(Entity* source, bool breakable, float blend) {
  CoTransform* t = TransformOf(source);
  if (!t) return;
  CoCamera* sourceCamera = source->GetComponent<CoCamera>();
  const vec3 P = t->GetWorldPosition(), F = t->GetWorldForward();
  const float radius = Current().m_naturalIdealSettings[kCAMAXIS_Radius].m_ideal;
  // The point to look at lies straight ahead of the source camera, at the profile's natural
  // radius. A source without a CoCamera passes 0, which leaves the field of view alone.
  StartHint(nullptr, P + F * radius, P, true, true,
            sourceCamera ? sourceCamera->GetFieldOfView() : 0.0f, breakable);
  if (std::isfinite(blend)) m_speedScales[0] = blend;
  SnapToIdeal();
}

void CoGameCameraController::ClearHint() {
  if (!m_hint.m_active) return;
  if (m_hint.m_framesHint) {
    TargetFramer& primary = m_framers[0];
    Entity* own = primary.GetTarget();
    const vec3 former = primary.GetPosition();
    // The primary first takes the hint's framed point and then gets its own target back without a
    // snap, so the view blends home from where the hint left it.
    primary.SetTargetPoint(m_hint.m_framer.GetFramedPoint(), true);
    primary.SetTarget(own, former, false);
  }
  // Cleared before the field of view is reset, which a hint from a position would otherwise block.
  m_hint.m_active = false;
  m_hint.m_target.Release();
  SetFieldOfViewTarget(Current().m_fieldOfView);
  CancelImmediateIdeals();
}

bool CoGameCameraController::IsHintOnTarget() const {
  const CameraSettings& s = GetCurrentSettings();
  const TransientIdealSpherical* imm = s.m_immediateIdealSettings;
  // Without an angle to reach, nothing is on target; a radius ideal alone does not count.
  if (!imm[kCAMAXIS_Azimuth].m_enabled && !imm[kCAMAXIS_Altitude].m_enabled) return false;
  float azimuthTolerance = 5.0f, altitudeTolerance = 5.0f;
  if (s.m_hasSecondary) {
    azimuthTolerance = std::max(5.0f, s.m_secondaryTargetAzimuthTolerance);
    altitudeTolerance = std::max(5.0f, s.m_secondaryTargetAltitudeTolerance);
  } else if (m_hint.m_active) {
    azimuthTolerance = m_cameraHintAzimuthTolerance;
    altitudeTolerance = m_cameraHintAltitudeTolerance;
  }
  if (imm[kCAMAXIS_Radius].m_enabled &&
      std::fabs(m_spherical.x - imm[kCAMAXIS_Radius].m_ideal) > 2.0f)
    return false;
  if (imm[kCAMAXIS_Azimuth].m_enabled &&
      std::fabs(WrapDegrees(m_spherical.y - imm[kCAMAXIS_Azimuth].m_ideal)) > azimuthTolerance)
    return false;
  if (imm[kCAMAXIS_Altitude].m_enabled &&
      std::fabs(WrapDegrees(m_spherical.z - imm[kCAMAXIS_Altitude].m_ideal)) > altitudeTolerance)
    return false;
  return true;
}

void CoGameCameraController::UpdateHint() {
  CameraSettings& s = Current();
  TransientIdealSpherical* imm = s.m_immediateIdealSettings;
  const vec3 F = ActiveFramer().GetFramedPoint();
  const bool framing = m_hint.m_active && m_hint.m_framesHint;
  const vec3 G = m_hint.m_active && !framing ? m_hint.m_framer.GetFramedPoint()
                                             : m_framers[1].GetFramedPoint();
  // Without a fixed position, the camera goes to the far side of F from G, so that both line up:
  // with F at the origin and G at (0, 0, -10), the offset (0, 0, 10) gives azimuth 0 and a view
  // along -z.
  const vec3 v = FromPositionHint() ? m_hint.m_fromPoint - F : F - G;
  const vec3 sph = OffsetToSpherical(v);
  if (m_hint.m_active) {
    imm[kCAMAXIS_Azimuth].m_enabled = true;
    imm[kCAMAXIS_Azimuth].m_ideal = sph.y;
    imm[kCAMAXIS_Altitude].m_enabled = true;
    imm[kCAMAXIS_Altitude].m_ideal = sph.z;
    if (m_hint.m_fromPosition) {
      imm[kCAMAXIS_Radius].m_enabled = true;
      imm[kCAMAXIS_Radius].m_ideal = sph.x;
    }
  } else {
    // Points this close give no usable direction, so the angles are left free.
    const float threshold = m_secondaryMode == 1 ? 0.0f : 2.0f;
    if (vec3::Length(G - F) <= threshold) {
      imm[kCAMAXIS_Azimuth].m_enabled = imm[kCAMAXIS_Altitude].m_enabled = false;
    } else {
      auto aim = [](TransientIdealSpherical& ideal, float error, float target, float tolerance,
                    float sign) {
        if (error > tolerance)
          ideal.m_enabled = true, ideal.m_ideal = WrapDegrees(target + sign * tolerance);
        else if (error < -tolerance)
          ideal.m_enabled = true, ideal.m_ideal = WrapDegrees(target - sign * tolerance);
        else ideal.m_enabled = false;
      };
      // Inside the tolerance the player keeps control. Outside it the azimuth is led to the
      // nearest edge: 30 degrees off with a tolerance of 10 aims for the target plus 10.
      aim(imm[kCAMAXIS_Azimuth], WrapDegrees(m_spherical.y - sph.y), sph.y,
          s.m_secondaryTargetAzimuthTolerance, 1.0f);
      aim(imm[kCAMAXIS_Altitude], WrapDegrees(m_spherical.z - sph.z), sph.z,
          s.m_secondaryTargetAltitudeTolerance, -1.0f);
    }
  }
  if (m_hint.m_active) {
    if (!m_hint.m_onTarget && IsHintOnTarget()) {
      m_hint.m_onTarget = true;
      // A hint that frames its own target stays until something clears it; the others end on
      // arrival.
      if (!m_hint.m_framesHint) ClearHint();
    }
  } else if (s.m_hasSecondary && s.m_releaseSecondaryOnTarget && IsHintOnTarget()) {
    ClearSecondaryTarget();
  }
}

void CoGameCameraController::SetSecondaryTarget(bool on, bool snap) {
  if (!on) {
    ClearSecondaryTarget();
    return;
  }
  CameraSettings& s = Current();
  m_lookAtSpring.target = m_hint.m_active && !m_hint.m_framesHint ? m_hint.m_framer.GetFramedPoint()
                                                                  : m_framers[1].GetFramedPoint();
  m_secondaryBlendSpring.target = m_secondaryBlendWeight;
  if (snap) {
    m_lookAtSpring.Reset(m_lookAtSpring.target);
    m_secondaryBlendSpring.Reset(m_secondaryBlendWeight);
  } else if (!s.m_hasSecondary) {
    // A new secondary has no earlier state to blend from, so its framer is settled at once.
    m_framers[1].Update(0.0f, false, false, false, true);
  }
  s.m_hasSecondary = true;
  // Both release rules start switched off, so a caller that wants one has to set it after this
  // call.
  s.m_releaseSecondaryOnInput = s.m_releaseSecondaryOnTarget = false;
}

void CoGameCameraController::ClearSecondaryTarget() {
  CameraSettings& s = Current();
  if (s.m_hasSecondary) {
    if (m_secondaryMode == 1) m_lookAtSpring.target = ActiveFramer().GetFramedPoint();
    // UpdateHint wrote these ideals for the secondary; left enabled they would go on pulling the
    // camera.
    for (TransientIdealSpherical& i : s.m_immediateIdealSettings) i.m_enabled = false;
    m_secondaryBlendSpring.target = 0.0f;
  }
  s.m_hasSecondary = false;
}

// ---- snap ----------------------------------------------------------------------------------

void CoGameCameraController::SnapToIdeal() {
  CoCamera* camera = GetCamera();
  if (!camera) return;
  for (float& scale : m_speedScales) scale = 1.0f;
  camera->SetFieldOfView(GetFieldOfView());
  m_zoomActive = false;
  StopAllShakes();
  for (Spring& a : m_angleSprings) a.Reset(0.0f);
  // The framers take the camera's pose into account and PlaceIdeal changes that pose, so the
  // second pass repeats the work from the new placement.
  for (int pass = 0; pass < 2; ++pass) {
    UpdateFramers(0.0f, true);
    PlaceIdeal();
  }
}

void CoGameCameraController::PlaceIdeal() {
  m_slopePitch.target = SlopePitchTarget();
  m_slopePitch.value = m_slopePitch.target;
  m_slopePitch.velocity = 0.0f;
  CameraSettings& s = Current();
  if (s.m_hasSecondary || m_hint.m_active) {
    if (m_hint.m_active) {
      // Set before UpdateHint, which would otherwise see the hint arrive and could clear it in the
      // middle of the snap.
      m_hint.m_onTarget = true;
      if (m_hint.m_fromPosition) m_hint.m_placed = true;
    }
    UpdateHint();
  }
  const TransientIdealSpherical* imm = s.m_immediateIdealSettings;
  const IdealSpherical* nat = s.m_naturalIdealSettings;
  // An immediate ideal goes before the natural one, and the fallback serves an axis that has
  // neither.
  auto pick = [&](int axis, float fallback) {
    return imm[axis].m_enabled   ? imm[axis].m_ideal
           : nat[axis].m_enabled ? nat[axis].m_ideal
                                 : fallback;
  };
  float behind = 0.0f;
  if (CoTransform* target = TransformOf(ActiveFramer().GetTarget()))
    behind = OffsetToSpherical(Turned(target->GetWorldRotation(), {0.0f, 0.0f, -1.0f})).y;
  const vec3 ideal{pick(kCAMAXIS_Radius, 5.0f), pick(kCAMAXIS_Azimuth, behind),
                   pick(kCAMAXIS_Altitude, -10.0f)};
  const vec3 F = ActiveFramer().GetFramedPoint();
  PlaceCamera(FromPositionHint() ? m_hint.m_fromPoint : F + SphericalToOffset(ideal), F);
}
