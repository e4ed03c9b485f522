#include "camera/CameraShakeData.h"

#include "reflect/MathText.h"

REFLECT_DEFINE_STRUCT(RumbleData, "struct RumbleData")

void RumbleData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RumbleData, m_duration, "Duration")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, RumbleData, m_lowFrequency, "LowFrequency")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, RumbleData, m_highFrequency, "HighFrequency")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, RumbleData, m_priority, "Priority")->SetDefault(Any(0.0f));
}

REFLECT_DEFINE_STRUCT(CameraShakeData, "struct CameraShakeData")

void CameraShakeData::DeclareAttributes(AttributeList& list) {
  using D = CameraShakeData;
  REFLECT_MEMBER(list, D, m_strength, "Strength")->SetDefault(Any(-1.0f));
  REFLECT_MEMBER(list, D, m_frequency, "Frequency")->SetDefault(Any(15.0f));
  REFLECT_MEMBER(list, D, m_duration, "Duration")->SetDefault(Any(0.25f));
  REFLECT_MEMBER(list, D, m_fadeInTime, "FadeInTime")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, D, m_fadeOutTime, "FadeOutTime")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, D, m_innerOuterRange, "InnerOuterRange");
  REFLECT_MEMBER(list, D, m_movement, "Movement");
  REFLECT_MEMBER(list, D, m_rotation, "Rotation");
  REFLECT_MEMBER(list, D, m_controllerRumble, "ControllerRumble");
}
