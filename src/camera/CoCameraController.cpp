/*
 * Aims a camera at a point or backs it off to frame a box, and runs the shakes of one controller.
 * StartShake allocates a shake that the controller owns; UpdateShakes ages the shakes, deletes the
 * expired ones and picks the strongest, and ComputeShakeOffset turns that one alone into an
 * offset. Tick drives the update but does not apply the offset to the camera. A raw shake pointer
 * dangles once its shake is deleted, so code that keeps one longer takes a handle, a slot index
 * with a serial, which then stops resolving.
 */
#include "camera/CoCameraController.h"

#include <algorithm>
#include <cmath>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "camera/ScreenCoverage.h"
#include "core/Log.h"
#include "core/math/Euler.h"
#include "core/math/Random.h"
#include "reflect/Attribute.h"
#include "camera/CameraMath.h"

RTTI_DEFINE_CLASS(CoCameraController, Component, kMem_Entity)

void CoCameraController::DeclareAttributes(AttributeList& list) {
  using C = CoCameraController;
  REFLECT_MEMBER(list, C, m_rotationSensitivity, "RotationSensitivity")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, C, m_movementSensitivity, "MovementSensitivity")->SetDefault(Any(2.0f));
  REFLECT_MEMBER(list, C, m_moveScaler, "MoveScaler")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, C, m_rotationScaler, "RotationScaler")->SetDefault(Any(1.0f));
}

namespace {

// FrameBox accepts a coverage from 0.70 to 0.80 and gives up after 30 rounds.
constexpr float kFrameTarget = 0.75f;
constexpr float kFrameTolerance = 0.05f;
constexpr int kFrameRounds = 30;

}  // namespace

float CameraShakeWeight(const CameraShakeData& data, float t, float scale, bool looping) {
  if (!looping) return scale * CameraShakeStrength(data, t);
  const float S = data.m_strength, I = data.m_fadeInTime;
  // A looping shake has no end to fade towards, so it ramps up and then holds. Strength 2 with a
  // fade-in of 0.5 gives 1 at t = 0.25. A fade-in of 0 skips the division for any t from 0 up.
  if (t < I) return scale * std::min(S, S * t / I);
  return scale * S;
}

float CameraShakeAttenuation(float d, float inner, float outer) {
  // An outer distance of 0 or less means no range limit, so the shake has full weight everywhere.
  if (d <= inner || outer <= 0.0f) return 1.0f;
  // Also covers an outer distance at or inside the inner one: nothing beyond it
  // rather than a weight above 1 or a division by zero.
  if (!(d < outer)) return 0.0f;
  // Linear between the two distances: inner 10, outer 30 and d = 15 give 0.75.
  return 1.0f - (d - inner) / (outer - inner);
}

CoCameraController::CoCameraController() = default;

CoCameraController::~CoCameraController() { StopAllShakes(); }

void CoCameraController::OnAttach() { m_noise.Seed(Random::Presentation().NextUInt32()); }

CoCamera* CoCameraController::FindOwnCamera() const {
  return CameraManager::FindCamera(GetOwner());
}

void CoCameraController::Tick(float dt) {
  CoCamera* camera = GetCamera();
  // Without a camera the shakes do not age either; they go on from the same elapsed time when one
  // is there again.
  if (!camera) return;
  UpdateShakes(dt);
  camera->m_effectScale = 1.0f;
}

void CoCameraController::LookAt(vec3 eye, vec3 target, bool flag, vec3 up) {
  (void)flag, (void)up;
  // Written so that NaN does nothing too.
  if (!(vec3::Distance(eye, target) > kMathEpsilon)) return;
  CoCamera* camera = GetCamera();
  if (!camera) {
    LOG_WARN(kLogCh_Camera, "CoCameraController::LookAt: the entity has no camera");
    return;
  }
  camera->SetWorldPosition(eye);
  CoCamera::SetViewDirection(camera, target - eye);
}

// Slides the camera along its view line until the box covers about three quarters of the screen.
// Returns the rounds used, or 0 when there is no camera or the box is refused; 30 can mean success
// in the last round or giving up.
int CoCameraController::FrameBox(const Box3& box) {
  CoCamera* camera = GetCamera();
  if (!camera) return 0;
  if (!IsFinite(box.min) || !IsFinite(box.max)) {
    LOG_ERROR(kLogCh_Camera, "CoCameraController::FrameBox: non-finite box refused");
    return 0;
  }
  const vec3 centre = (box.min + box.max) * 0.5f;
  vec3 eye = camera->GetWorldPosition();
  // Raises a camera that is below the box's centre to its height, so the box is not framed from
  // below.
  if (eye.y < centre.y) camera->SetWorldPosition({eye.x, centre.y, eye.z});
  eye = camera->GetWorldPosition();
  // Aimed once: the moves in the loop follow the forward axis, so the centre stays on the view
  // line.
  CoCamera::SetViewDirection(camera, centre - eye);
  // A quarter of the distance, but at least 8: from 100 away the first step is 25, from 10 away it
  // is 8.
  float step = std::max(0.25f * vec3::Distance(eye, centre), 8.0f);
  int rounds = 0;
  while (rounds < kFrameRounds) {
    ++rounds;
    // The camera moved in the previous round, and GetViewProjection returns the cached matrix, so
    // it must be rebuilt before coverage is measured.
    camera->UpdateMatrices();
    const vec3 at = camera->GetWorldPosition();
    const vec3 forward = camera->GetWorldForward();
    float coverage = ScreenCoverage(box, camera->GetViewProjection());
    // Once the camera has passed the box's centre it is too close, whatever
    // little of the box is still in view.
    if (vec3::Dot(centre - at, forward) <= 0.0f) coverage = 1.0f;
    if (std::fabs(coverage - kFrameTarget) <= kFrameTolerance) break;
    // Turn back, at half the pace, only when the last move went the wrong way.
    if ((coverage < kFrameTarget && step < 0.0f) || (coverage > kFrameTarget && step > 0.0f))
      step = -0.5f * step;
    // A positive step goes forward and raises coverage. After overshooting with 8 the step becomes
    // -4, and after backing off too far, 2, so the search closes in on the target.
    camera->SetWorldPosition(at + forward * step);
  }
  return rounds;
}

CameraShake* CoCameraController::StartShake(const CameraShakeData& data) {
  // The negated comparison also turns away a NaN strength, without the log line.
  if (!(data.m_strength > 0.0f) || !AllowsShake()) return nullptr;
  if (!data.IsFinite()) {
    LOG_ERROR(kLogCh_Camera, "CoCameraController: camera shake with non-finite values refused");
    return nullptr;
  }
  // Reseeded just when no shake is running: a new seed under a running shake would make its offset
  // jump.
  if (m_shakes.IsEmpty()) m_noise.Seed(Random::Presentation().NextUInt32());
  auto* shake = new (kMem_TitleMisc) CameraShake();
  shake->data = data;
  shake->owner = this;
  m_shakes.Add(shake);
  // Chosen now rather than at the next update, so an offset asked for before then can already
  // include this shake.
  SelectDominantShake();
  if (data.m_controllerRumble.m_duration > 0.0f)
    RumbleData::Play(CameraManager::Instance().FindPlayerOfCamera(GetOwner()),
                     data.m_controllerRumble);
  return shake;
}

CameraShake* CoCameraController::StartShakeAt(const CameraShakeData& data, vec3 source) {
  if (!(data.m_strength > 0.0f) || !AllowsShake()) return nullptr;
  const float outer = data.m_innerOuterRange.max;
  if (!(outer > 0.0f)) return StartShake(data);
  CoCamera* camera = GetCamera();
  if (!camera) return nullptr;
  const float d = vec3::Distance(camera->GetWorldPosition(), source);
  if (!(d < outer)) return nullptr;
  // Duration is not scaled: a far shake is weaker, not shorter.
  const float a = data.GetFalloff(d);
  // The falloff goes into a copy once, at the start, and the caller's data stays as it was. Later
  // camera movement does not change it, whereas CurrentWeight measures the distance of a
  // followSource shake afresh.
  CameraShakeData scaled = data;
  scaled.m_strength *= a;
  scaled.m_controllerRumble.m_lowFrequencyStrength *= a;
  scaled.m_controllerRumble.m_highFrequencyStrength *= a;
  return StartShake(scaled);
}

void CoCameraController::UpdateShakes(float dt) {
  // A single NaN step would stay in the elapsed times and the clock for good.
  if (!std::isfinite(dt)) {
    LOG_ERROR(kLogCh_Camera, "CoCameraController: non-finite step %g ignored", double(dt));
    return;
  }
  // Runs backwards so that a removal shifts down just the shakes already visited.
  for (uint32_t i = m_shakes.Count(); i-- > 0;) {
    CameraShake* shake = m_shakes[i];
    shake->elapsed += dt;
    if (!shake->looping && shake->elapsed >= shake->data.m_duration) RemoveShakeAt(i);
  }
  // Must follow the removals, which shift indices and can leave m_dominantShake pointing at
  // another shake or past the end.
  SelectDominantShake();
  // One clock serves all the shakes, so the noise runs on without a break when another shake
  // becomes dominant.
  m_shakeClock = m_shakes.IsEmpty() ? 0.0f : m_shakeClock + dt;
}

void CoCameraController::RemoveShakeAt(uint32_t index) {
  CameraShake* shake = m_shakes[index];
  // Before the delete, because the handle is read from the shake itself.
  ReleaseShakeHandle(shake);
  delete shake;
  m_shakes.RemoveAt(index);
  // The later shakes moved down by one: their slots must follow them.
  for (uint32_t j = index; j < m_shakes.Count(); ++j)
    if (Slot* slot = HeldSlot(m_shakes[j]->handle)) slot->value = int32_t(j);
}

void CoCameraController::StopAllShakes() {
  for (CameraShake* shake : m_shakes) {
    ReleaseShakeHandle(shake);
    delete shake;
  }
  m_shakes.Free();
  m_dominantShake = -1;
  m_shakeClock = 0.0f;
}

float CoCameraController::CurrentWeight(const CameraShake& shake) const {
  float w = CameraShakeWeight(shake.data, shake.elapsed, shake.scale, shake.looping);
  if (shake.followSource) {
    const CoCamera* camera = GetCamera();
    if (camera)
      w *= CameraShakeAttenuation(vec3::Distance(camera->GetWorldPosition(), shake.sourcePosition),
                                  shake.data.m_innerOuterRange.min,
                                  shake.data.m_innerOuterRange.max);
  }
  return w;
}

void CoCameraController::SelectDominantShake() {
  m_dominantShake = -1;
  float best = 0.0f;
  for (uint32_t i = 0; i < m_shakes.Count(); ++i) {
    const float w = CurrentWeight(*m_shakes[i]);
    // Strictly greater: a shake of weight 0 is not picked, and of two equal ones the earlier in
    // the list wins.
    if (w > best) {
      best = w;
      m_dominantShake = int32_t(i);
    }
  }
}

void CoCameraController::ComputeShakeOffset(vec3& translation, quat& rotation) const {
  translation = {0.0f, 0.0f, 0.0f};
  rotation = quat::kIdentity;
  if (m_dominantShake < 0 || uint32_t(m_dominantShake) >= m_shakes.Count()) return;
  const CameraShake& shake = *m_shakes[uint32_t(m_dominantShake)];
  const float w = CurrentWeight(shake);
  const float e = 2.0f * shake.data.m_frequency * m_shakeClock;
  // All three axes read the same noise, so different speeds and offsets keep them from moving in
  // step.
  const float x1 = 1.0f * e + 0.0f, x2 = 0.9f * e + 0.2f, x3 = 0.8f * e + 0.7f;
  const float amplitude = 3.0f * w;
  const vec3& move = shake.data.m_movement;
  const vec3& turn = shake.data.m_rotation;
  // Movement is given in decimetres.
  translation = vec3{m_noise.Sample1D(x1) * move.x, m_noise.Sample1D(x2) * move.y,
                     m_noise.Sample1D(x3) * move.z} *
                (0.1f * amplitude);
  // The shift of 0.5 reads the noise elsewhere than the movement does, so turning does not simply
  // mirror it.
  const Euler angles{amplitude * m_noise.Sample1D(x1 + 0.5f) * turn.x,
                     amplitude * m_noise.Sample1D(x2 + 0.5f) * turn.y,
                     amplitude * m_noise.Sample1D(x3 + 0.5f) * turn.z};
  quat::FromEuler(angles, rotation);
  // Data strong enough to overflow must not throw the camera to infinity.
  if (!IsFinite(translation) || !std::isfinite(rotation.x) || !std::isfinite(rotation.y) ||
      !std::isfinite(rotation.z) || !std::isfinite(rotation.w)) {
    translation = {0.0f, 0.0f, 0.0f};
    rotation = quat::kIdentity;
  }
}

CameraShakeHandle CoCameraController::AcquireShakeHandle(CameraShake* shake) {
  if (!shake || shake->owner != this) return {};
  // A shake that already holds a slot gets the same handle again, so it takes up one slot at most.
  if (ResolveShakeHandle(shake->handle) == shake) return shake->handle;
  const int position = m_shakes.Find(shake);
  if (position < 0) return {};
  int32_t index;
  uint32_t serial;
  if (m_freeSlot >= 0) {
    index = m_freeSlot;
    // Free slots form a list: while a slot is free, its value is the index of the next free one.
    m_freeSlot = m_slots[uint32_t(index)].value;
    serial = m_slots[uint32_t(index)].serial & ~kSlotFree;
  } else {
    index = int32_t(m_slots.Count());
    m_slots.Add(Slot{0, 0});
    serial = 0;
  }
  m_slots[uint32_t(index)] = Slot{position, serial};
  ++m_slotsInUse;
  shake->handle = {this, index, int32_t(serial)};
  return shake->handle;
}

// Rejects a handle of another controller, an index out of range, a free slot and a serial from an
// earlier use of the slot.
CoCameraController::Slot* CoCameraController::HeldSlot(const CameraShakeHandle& handle) const {
  if (handle.owner != this || handle.index < 0 || uint32_t(handle.index) >= m_slots.Count())
    return nullptr;
  Slot& slot = const_cast<Slot&>(m_slots[uint32_t(handle.index)]);
  if ((slot.serial & kSlotFree) || slot.serial != uint32_t(handle.serial)) return nullptr;
  return &slot;
}

CameraShake* CoCameraController::ResolveShakeHandle(const CameraShakeHandle& handle) const {
  const Slot* slot = HeldSlot(handle);
  if (!slot || slot->value < 0 || uint32_t(slot->value) >= m_shakes.Count()) return nullptr;
  // The slot stores a position in m_shakes, not a pointer, which is why RemoveShakeAt has to
  // renumber the slots of later shakes.
  return m_shakes[uint32_t(slot->value)];
}

void CoCameraController::ReleaseShakeHandle(CameraShake* shake) {
  if (!shake) return;
  const CameraShakeHandle handle = shake->handle;
  shake->handle = {};
  Slot* slot = HeldSlot(handle);
  if (!slot) return;
  // The serial moves on at release, so old handles stop matching even after reuse: a slot released
  // at serial 0 is handed out next with serial 1.
  slot->serial = ((slot->serial + 1) & ~kSlotFree) | kSlotFree;
  // From here the value is a link in the free list, no longer a shake's position.
  slot->value = m_freeSlot;
  m_freeSlot = handle.index;
  --m_slotsInUse;
}
