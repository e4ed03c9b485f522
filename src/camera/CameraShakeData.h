#pragma once
// The data of one camera shake and of the gamepad rumble that goes with it, as
// effects, explosions, weapons and scripts give it. Plain reflected values: any
// thread.
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"

class Entity;

struct RumbleData {
  REFLECT_DECLARE_STRUCT(RumbleData)

 public:
  float m_duration = 0.0f;  // seconds; no rumble unless positive
  float m_lowFrequencyStrength = 1.0f;
  float m_highFrequencyStrength = 1.0f;
  // A playing rumble gives way only to one of at least its priority.
  float m_priority = 0.5f;

  // On the gamepad bound to the player; nothing for no player, no duration or
  // two strengths not above 0.
  static void Play(const Entity* player, const RumbleData& rumble);
  // Every value finite.
  bool IsFinite() const;
  // A positive duration, a strength above 0 and every value finite.
  bool IsPlayable() const;
};
DECLARE_CLASS_SPELLING(RumbleData, "struct RumbleData");

struct CameraShakeData {
  REFLECT_DECLARE_STRUCT(CameraShakeData)

 public:
  float m_strength = -1.0f;  // no shake unless positive: the default is inert
  float m_frequency = 15.0f;
  float m_duration = 0.25f;  // seconds, fades included
  float m_fadeInTime = 0.0f;
  float m_fadeOutTime = 1.0f;
  // Full strength within min, none from max; not positional when max <= 0.
  Range<float> m_innerOuterRange{0.0f, 0.0f};
  vec3 m_movement{0.5f, 1.0f, 0.5f};  // decimetres
  vec3 m_rotation{5.0f, 3.0f, 2.0f};  // degrees about x, y, z
  RumbleData m_controllerRumble;

  // 1 up to the inner distance, falling linearly towards 0 at the outer one.
  float GetFalloff(float distance) const;
  bool IsFinite() const;
};
DECLARE_CLASS_SPELLING(CameraShakeData, "struct CameraShakeData");

// A running shake's strength after `elapsed` seconds: fading in over
// FadeInTime, out over the last FadeOutTime (the fade-out wins where they
// overlap), 0 from Duration on.
float CameraShakeStrength(const CameraShakeData& data, float elapsed);
