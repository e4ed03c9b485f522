/*
 * Blends the script camera's depth-of-field values between those of a source camera and those the
 * command gives, over a duration counted in frames. Start captures both ends of the blend and must
 * run before Update, which advances the time and writes the mix to the script camera. Fading out
 * is the same blend with its ends swapped. AdjustClimateDOF uses the same progress to weaken the
 * climate's contribution, so both move together.
 */
#include "camera/CcCameraDOF.h"

#include <algorithm>
#include <cmath>

#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "core/Log.h"

namespace {

constexpr float kFrameTime = 0.033333335f;
// These tables and the targets array in Start are read by the same index, so they must share the
// order of kNear to kBlurScale.
constexpr float kDefaults[CcCameraDOF::kValueCount] = {2.5f, 800.0f, 8.5f, 0.75f, 0.4f};
constexpr const char* kValueNames[CcCameraDOF::kValueCount] = {
    "DOFNearPlane", "DOFFarPlane", "DOFFocusPlane", "DOFFocusRange", "DOFBlurScale"};

}  // namespace

REFLECT_DEFINE_STRUCT(CcCameraDOF, "struct CcCameraDOF")

void CcCameraDOF::DeclareAttributes(AttributeList& list) {
  using C = CcCameraDOF;
  // The default of -1 on each lens value means not given: a negative target leaves that value out
  // of the blend.
  Describe(REFLECT_MEMBER(list, C, m_dofNearPlane, "DOFNearPlane"), "The the near plane for DOF.")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, C, m_dofFarPlane, "DOFFarPlane"), "The the far plane for DOF.")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, C, m_dofFocusPlane, "DOFFocusPlane"),
           "The the distance at which the DOF is focused.")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, C, m_dofFocusRange, "DOFFocusRange"),
           "The range from the focal plane that's kept in perfect focus.")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, C, m_dofBlurScale, "DOFBlurScale"),
           "How much to blur the scene from DOF.")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, C, m_duration, "Duration"),
           "How long (in frames) to interpolate DOF settings")
      ->SetDefault(Any(int32_t(30)));
  Describe(REFLECT_MEMBER(list, C, m_fadeIn, "FadeIn"),
           "Fade in (true) or out (false) from these properites")
      ->SetDefault(Any(true));
  Describe(REFLECT_MEMBER(list, C, m_usePlayerCamera, "UsePlayerCamera"),
           "Interpolate starting with the player camera.")
      ->SetDefault(Any(true));
  Describe(REFLECT_MEMBER(list, C, m_discardClimateDOF, "DiscardClimateDOF"),
           "Ignore (fade out) the current climate's DOF settings")
      ->SetDefault(Any(true));
}

void ReadCameraDOF(const CoCamera& camera, float out[CcCameraDOF::kValueCount]) {
  out[CcCameraDOF::kNear] = camera.GetDOFNearPlane();
  out[CcCameraDOF::kFar] = camera.GetDOFFarPlane();
  out[CcCameraDOF::kFocus] = camera.GetDOFFocusPlane();
  out[CcCameraDOF::kFocusedRange] = camera.GetDOFFocusedRange();
  out[CcCameraDOF::kBlurScale] = camera.GetDOFBlurScale();
}

void CcCameraDOF::Start(CameraManager& manager) {
  // The pointer is kept for later Updates, so the manager must outlive the running command.
  m_manager = &manager;
  CoCamera* script = CameraManager::FindCamera(manager.GetScriptCamera());
  // The script camera is the fallback source when the player's camera is not wanted or not found;
  // kDefaults serves when neither exists.
  CoCamera* source = script;
  if (m_usePlayerCamera)
    if (CoCamera* player = CameraManager::FindCamera(manager.GetViewChaseCamera())) source = player;
  if (source) ReadCameraDOF(*source, m_start);
  else std::copy(kDefaults, kDefaults + kValueCount, m_start);

  const float targets[kValueCount] = {m_dofNearPlane, m_dofFarPlane, m_dofFocusPlane,
                                      m_dofFocusRange, m_dofBlurScale};
  for (int i = 0; i < kValueCount; ++i) {
    m_target[i] = targets[i];
    // A value that is not a number would reach the lens every frame; it is
    // left alone as a negative one is.
    if (!std::isfinite(m_target[i])) {
      LOG_WARN(kLogCh_Camera, "CcCameraDOF: %s %g refused; the camera's value is kept",
               kValueNames[i], double(m_target[i]));
      m_target[i] = -1.0f;
    }
  }
  // If the command gives focus 20 and the source has 8.5, the swap makes 20 the start and 8.5 the
  // target, so halfway the focus is 14.25.
  if (!m_fadeIn) {
    // Back from the command's values (the script camera's own where it gives
    // none) to the source camera's.
    float current[kValueCount];
    // This must be read before the Update at the end of Start overwrites the script camera's
    // values.
    if (script) ReadCameraDOF(*script, current);
    else std::copy(m_start, m_start + kValueCount, current);
    for (int i = 0; i < kValueCount; ++i) {
      if (m_target[i] < 0.0f) m_target[i] = current[i];
      std::swap(m_target[i], m_start[i]);
    }
  }

  int32_t frames = m_duration;
  if (frames < 0) {
    // A negative rate would never finish.
    LOG_WARN(kLogCh_Camera, "CcCameraDOF: Duration %d refused; the values apply at once", frames);
    frames = 0;
  }
  if (frames != 0) {
    // Frames count as thirtieths of a second whatever the real frame rate: 15 frames give a rate
    // of 2, so the blend takes half a second.
    m_rate = 30.0f / float(frames);
    m_elapsed = 0.0f;
  } else {
    // One frame's time at this rate makes the progress 1, so the Update below applies the targets
    // at once. It also avoids dividing by 0 frames.
    m_rate = 30.0f;
    m_elapsed = kFrameTime;
  }
  // Writes the starting values within this call, so the script camera does not show its old lens
  // until the next Update.
  Update(0.0f);
}

// Stays at 1 once the duration has passed, so later Updates keep writing the targets.
float CcCameraDOF::GetProgress() const { return std::clamp(m_elapsed * m_rate, 0.0f, 1.0f); }

void CcCameraDOF::Update(float dt) {
  if (std::isfinite(dt) && dt > 0.0f) m_elapsed += dt;
  // The camera is looked up on each call instead of being kept. Time has already advanced above,
  // so the blend runs on while no script camera is found.
  CoCamera* camera = m_manager ? CameraManager::FindCamera(m_manager->GetScriptCamera()) : nullptr;
  if (!camera) return;
  const float t = GetProgress();
  float v[kValueCount];
  for (int i = 0; i < kValueCount; ++i)
    v[i] = m_target[i] < 0.0f ? m_start[i] : t * m_target[i] + (1.0f - t) * m_start[i];
  // The setters keep the planes beyond the near clip plane and the focus
  // between them, so the near and far planes go first.
  camera->SetDOFNearPlane(v[kNear]);
  camera->SetDOFFarPlane(v[kFar]);
  camera->SetDOFFocusPlane(v[kFocus]);
  camera->SetDOFFocusedRange(v[kFocusedRange]);
  camera->SetDOFBlurScale(v[kBlurScale]);
}

void CcCameraDOF::AdjustClimateDOF(float* blurMultiplier, vec2* planeOffsets,
                                   float* focusRangeOffset) const {
  if (!m_discardClimateDOF) return;
  // The weight b is how much of the climate is discarded: it rises from 0 to 1 on a fade-in and
  // falls back on a fade-out. The multiplier moves towards 1 and the offsets towards 0, their
  // neutral values. At b = 0.25 a multiplier of 3 becomes 2.5 and an offset of 4 becomes 3.
  const float t = GetProgress();
  const float b = m_fadeIn ? t : 1.0f - t;
  *blurMultiplier = (1.0f - b) * *blurMultiplier + b;
  planeOffsets->x *= 1.0f - b;
  planeOffsets->y *= 1.0f - b;
  *focusRangeOffset *= 1.0f - b;
}
