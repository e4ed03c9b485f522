/*
 * Declares the reflected attributes of shake and rumble values and computes how strong a shake is
 * at a given distance and time. GetFalloff handles distance and CameraShakeStrength handles time;
 * neither calls the other, so a caller that wants both must combine them. The shake's finiteness
 * test takes in its rumble, and Play runs the rumble's own checks before anything reaches a
 * gamepad. No state is kept here: the elapsed time of a running shake is passed in.
 */
#include "camera/CameraShakeData.h"

#include <algorithm>
#include <cmath>

#include "reflect/MathText.h"
#include "world/PlayerGamepads.h"

namespace {}  // namespace

REFLECT_DEFINE_STRUCT(RumbleData, "struct RumbleData")

void RumbleData::DeclareAttributes(AttributeList& list) {
  using R = RumbleData;
  // The defaults given in this list repeat the member initialisers in the header, so a change to
  // one needs the same change in the other.
  Describe(REFLECT_MEMBER(list, R, m_duration, "Duration"), "How long does the rumble last?")
      ->SetDefault(Any(0.0f));
  Describe(REFLECT_MEMBER(list, R, m_lowFrequencyStrength, "LowFrequencyStrength"),
           "Strength of the burly shake. (0-1)")
      ->SetDefault(Any(1.0f));
  Describe(REFLECT_MEMBER(list, R, m_highFrequencyStrength, "HighFrequencyStrength"),
           "Strength of the buzzy shake. (0-1)")
      ->SetDefault(Any(1.0f));
  Describe(REFLECT_MEMBER(list, R, m_priority, "Priority"),
           "Determines if the rumble is more important than an active rumble and thus replaces it")
      ->SetDefault(Any(0.5f));
}

bool RumbleData::IsFinite() const {
  return std::isfinite(m_duration) && std::isfinite(m_lowFrequencyStrength) &&
         std::isfinite(m_highFrequencyStrength) && std::isfinite(m_priority);
}

bool RumbleData::IsPlayable() const {
  // A NaN duration fails the comparison itself; an infinite one passes it and is stopped by
  // IsFinite.
  return m_duration > 0.0f && IsFinite() &&
         (m_lowFrequencyStrength > 0.0f || m_highFrequencyStrength > 0.0f);
}

void RumbleData::Play(const Entity* player, const RumbleData& rumble) {
  // A default RumbleData has a duration of 0, so a shake whose rumble was never set ends here.
  if (!player || !rumble.IsPlayable()) return;
  PlayerGamepads::RumbleEntity(player, rumble.m_lowFrequencyStrength,
                               rumble.m_highFrequencyStrength, rumble.m_duration,
                               rumble.m_priority);
}

REFLECT_DEFINE_STRUCT(CameraShakeData, "struct CameraShakeData")

void CameraShakeData::DeclareAttributes(AttributeList& list) {
  using D = CameraShakeData;
  Describe(REFLECT_MEMBER(list, D, m_strength, "Strength"), "Scales both movement and rotation")
      ->SetDefault(Any(-1.0f));
  Describe(REFLECT_MEMBER(list, D, m_duration, "Duration"),
           "The time the camera shake lasts includeing fade in and fade out")
      ->SetDefault(Any(0.25f));
  Describe(REFLECT_MEMBER(list, D, m_frequency, "Frequency"), "Number of shakes per second")
      ->SetDefault(Any(15.0f));
  Describe(REFLECT_MEMBER(list, D, m_fadeInTime, "FadeInTime"),
           "How long it takes for the camera shake to fade into full strength. Included in "
           "Duration")
      ->SetDefault(Any(0.0f));
  Describe(REFLECT_MEMBER(list, D, m_fadeOutTime, "FadeOutTime"),
           "How long it takes for the camera shake to go from full strength to no strength. "
           "Included in Duration")
      ->SetDefault(Any(1.0f));
  // No default is declared here; the member starts at 0 and 0, for which GetFalloff gives 1 at
  // every distance.
  Describe(REFLECT_MEMBER(list, D, m_innerOuterRange, "InnerOuterRange"),
           "Full strength and no strength distances. Strength, duration and rumble are lerped at "
           "distances between these values.");
  Describe(REFLECT_MEMBER(list, D, m_movement, "Movement"),
           "Maximum movement of the camera in decimeters.")
      ->SetDefault(Any(vec3{0.5f, 1.0f, 0.5f}));
  Describe(REFLECT_MEMBER(list, D, m_rotation, "Rotation"),
           "Maximum rotation of the camera (eulers).")
      ->SetDefault(Any(vec3{5.0f, 3.0f, 2.0f}));
  Describe(REFLECT_MEMBER(list, D, m_controllerRumble, "ControllerRumble"),
           "RumbleData describing any gamepad rumble associated with the camera shake..");
}

float CameraShakeData::GetFalloff(float d) const {
  const float inner = m_innerOuterRange.min, outer = m_innerOuterRange.max;
  // The negated comparisons send a NaN distance or limit into this branch, which leaves full
  // strength.
  if (!(d > inner) || !(outer > 0.0f)) return 1.0f;
  // An outer distance at or inside the inner one would divide by zero or climb
  // above 1: nothing is felt beyond the inner distance then.
  if (!(outer > inner)) return 0.0f;
  // With 10 and 30 as the limits, a distance of 15 gives 1 - 5/20 = 0.75, and 40 gives -0.5, which
  // the clamp raises to 0.
  return std::clamp(1.0f - (d - inner) / (outer - inner), 0.0f, 1.0f);
}

bool CameraShakeData::IsFinite() const {
  auto finite = [](vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  };
  return std::isfinite(m_strength) && std::isfinite(m_frequency) && std::isfinite(m_duration) &&
         std::isfinite(m_fadeInTime) && std::isfinite(m_fadeOutTime) &&
         std::isfinite(m_innerOuterRange.min) && std::isfinite(m_innerOuterRange.max) &&
         finite(m_movement) && finite(m_rotation) && m_controllerRumble.IsFinite();
}

float CameraShakeStrength(const CameraShakeData& data, float t) {
  const float S = data.m_strength, D = data.m_duration;
  const float I = data.m_fadeInTime, O = data.m_fadeOutTime;
  // Testing the end first also protects the division below: with a FadeOutTime of 0, no time
  // before D reaches that branch.
  if (t >= D) return 0.0f;
  // The fade-out may start before time 0. With the default Duration 0.25 and FadeOutTime 1, f is
  // already 0.75 at t = 0, so a strength of 1 begins at 0.25.
  if (t >= D - O) {
    const float f = (t - (D - O)) / O;
    const float s = S * (1.0f - f);
    return s > 0.0f ? s : 0.0f;
  }
  // A FadeInTime of 0 is never divided by for t from 0 up. Strength 2 with FadeInTime 0.5 gives
  // 0.8 at t = 0.2.
  if (t < I) return std::min(S, S * t / I);
  return S;
}
