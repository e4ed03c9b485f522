#include "anim/AnimEvent.h"

#include "core/math/Mat4.h"
#include "reflect/ReflectRegistration.h"

RTTI_DEFINE_ABSTRACT_CLASS(AnimEvent, RTTIObject, kMem_Object)
void AnimEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent, m_jointName, "JointName");
  REFLECT_MEMBER(list, AnimEvent, m_useTransform, "UseTransform")
      ->SetDescription("Use the transform from Maya");
  REFLECT_MEMBER(list, AnimEvent, m_position, "Position")->SetDescription("Position of AnimEvent");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Euler, AnimEvent>(
                         "Rotation", &AnimEvent::GetRotation, &AnimEvent::SetRotation))
      ->SetDescription("Euler rotation angles to orient AnimEvent");
  REFLECT_MEMBER(list, AnimEvent, m_orient, "_Orient");
}

Euler AnimEvent::GetRotation() const {
  mat4 m;
  mat4::FromQuat(m_orient, m);
  Euler e;
  Euler::FromMatrix(m, e);
  return e;
}

void AnimEvent::SetRotation(const Euler& rotation) { quat::FromEuler(rotation, m_orient); }

RTTI_DEFINE_CLASS(AnimEvent_LoopWindow, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_LoopWindow)

REFLECT_DEFINE_STRUCT(AnimEventKey, "struct AnimEventKey")
void AnimEventKey::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEventKey, m_event, "Event");
  REFLECT_MEMBER(list, AnimEventKey, m_time, "Time");
}

bool RegisterAnimEventClasses() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY(AnimEvent),
      RTTI_CLASS_ENTRY(AnimEvent_LoopWindow),
  };
  (void)AnimEventKey::GetAttributes();
  return RegisterClasses("animation events", kClasses);
}
