#pragma once
// The data of one camera shake and of the gamepad rumble that goes with it, as
// effects and scripts give it. Plain reflected values: any thread.
#include "core/math/Vec.h"
#include "reflect/Attribute.h"

struct RumbleData {
  REFLECT_DECLARE_STRUCT(RumbleData)

 public:
  float m_duration = 0.0f;       // seconds; no rumble unless positive
  float m_lowFrequency = 0.0f;   // motor level, 0 to 1
  float m_highFrequency = 0.0f;  // motor level, 0 to 1
  float m_priority = 0.0f;
};
DECLARE_CLASS_SPELLING(RumbleData, "struct RumbleData");

struct CameraShakeData {
  REFLECT_DECLARE_STRUCT(CameraShakeData)

 public:
  float m_strength = -1.0f;  // none unless positive
  float m_frequency = 15.0f;
  float m_duration = 0.25f;  // seconds
  float m_fadeInTime = 0.0f;
  float m_fadeOutTime = 1.0f;
  vec2 m_innerOuterRange{0.0f, 0.0f};  // full strength within x, none from y (y <= 0: everywhere)
  vec3 m_movement{1.0f, 1.0f, 1.0f};   // decimetres
  vec3 m_rotation{1.0f, 1.0f, 1.0f};   // degrees
  RumbleData m_controllerRumble;
};
DECLARE_CLASS_SPELLING(CameraShakeData, "struct CameraShakeData");
