#include "anim/AnimEvent.h"

#include <cstring>

#include "core/math/Mat4.h"
#include "reflect/ReflectRegistration.h"

RTTI_DEFINE_ABSTRACT_CLASS(AnimEvent, RTTIObject, kMem_Object)
void AnimEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent, m_jointName, "JointName");
  REFLECT_MEMBER(list, AnimEvent, m_useTransform, "UseTransform")
      ->SetDescription("Use the transform from the authoring tool");
  REFLECT_MEMBER(list, AnimEvent, m_position, "Position")->SetDescription("Position of AnimEvent");
  Attribute* rotation =
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Euler, AnimEvent>(
                             "Rotation", &AnimEvent::GetRotation, &AnimEvent::SetRotation));
  rotation->SetDescription("Euler rotation angles to orient AnimEvent");
  // Read from text for editors; the stored form is "_Orient".
  rotation->SetFlags(rotation->GetFlags() & ~uint32_t(kAF_Persistent));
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

namespace {

// The authored fields, and the joint index the instance was given, into a new
// instance.
template <class E>
E* CloneOf(const E& e) {
  return new (kMem_AnimRuntime) E(e);
}

}  // namespace

RTTI_DEFINE_CLASS(AnimEvent_LoopWindow, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_LoopWindow)
AnimEvent* AnimEvent_LoopWindow::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_PlaySound, AnimEvent, kMem_Object)
void AnimEvent_PlaySound::DeclareAttributes(AttributeList& list) {
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Name, AnimEvent_PlaySound>(
                         "Sound", &AnimEvent_PlaySound::GetSound, &AnimEvent_PlaySound::SetSound));
  REFLECT_MEMBER(list, AnimEvent_PlaySound, m_stopAtEnd, "StopAtEnd");
}
AnimEvent* AnimEvent_PlaySound::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_SpawnParticles, AnimEvent, kMem_Object)
void AnimEvent_SpawnParticles::DeclareAttributes(AttributeList& list) {
  // Particles follow the authored transform unless told otherwise.
  for (Attribute*& a : list)
    if (!strcmp(a->GetName().CStr(), "UseTransform"))
      if (Attribute* copy = static_cast<TypedAttribute<bool>*>(a)->CloneWithDefault(true)) a = copy;
  REFLECT_MEMBER(list, AnimEvent_SpawnParticles, m_particleSystem, "ParticleSystem");
  REFLECT_MEMBER(list, AnimEvent_SpawnParticles, m_attachToJoint, "AttachToJoint")
      ->SetDescription(
          "If true the fx is parented under the joint. If false the fx stays at the spawn "
          "position.");
  list.Last()->SetDefault(Any(true));
  REFLECT_MEMBER(list, AnimEvent_SpawnParticles, m_stopOnAnimEnd, "StopOnAnimEnd")
      ->SetDescription(
          "True to stop the particles when the animation ends, false to leave them playing");
  list.Last()->SetDefault(Any(false));
}
AnimEvent* AnimEvent_SpawnParticles::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_SpawnEntity, AnimEvent, kMem_Object)
void AnimEvent_SpawnEntity::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent_SpawnEntity, m_prototype, "Prototype");
  REFLECT_MEMBER(list, AnimEvent_SpawnEntity, m_attachToJoint, "AttachToJoint")
      ->SetDescription(
          "If true the prototype is parented under the joint. If false the prototype stays at "
          "the spawn position.");
  list.Last()->SetDefault(Any(true));
  REFLECT_MEMBER(list, AnimEvent_SpawnEntity, m_rotOffsetEuler, "RotOffsetEuler");
}
AnimEvent* AnimEvent_SpawnEntity::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_RemoveEntity, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_RemoveEntity)
AnimEvent* AnimEvent_RemoveEntity::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_HideAttachment, AnimEvent, kMem_Object)
void AnimEvent_HideAttachment::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent_HideAttachment, m_unhideAtEnd, "UnhideAtEnd");
}
AnimEvent* AnimEvent_HideAttachment::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_UnhideAttachment, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_UnhideAttachment)
AnimEvent* AnimEvent_UnhideAttachment::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_Footstep, AnimEvent, kMem_Object)
void AnimEvent_Footstep::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent_Footstep, m_playFX, "PlayFX");
  REFLECT_MEMBER(list, AnimEvent_Footstep, m_playSound, "PlaySound");
}
AnimEvent* AnimEvent_Footstep::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_GoRagdoll, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_GoRagdoll)
AnimEvent* AnimEvent_GoRagdoll::Clone() const { return CloneOf(*this); }

REFLECT_DEFINE_STRUCT(AnimEventKey, "struct AnimEventKey")
void AnimEventKey::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEventKey, m_event, "Event");
  REFLECT_MEMBER(list, AnimEventKey, m_time, "Time");
}

bool RegisterAnimEventClasses() {
  static const RTTIClassEntry kClasses[] = {
      RTTI_CLASS_ENTRY(AnimEvent),
      RTTI_CLASS_ENTRY(AnimEvent_LoopWindow),
      RTTI_CLASS_ENTRY(AnimEvent_PlaySound),
      RTTI_CLASS_ENTRY(AnimEvent_SpawnParticles),
      RTTI_CLASS_ENTRY(AnimEvent_SpawnEntity),
      RTTI_CLASS_ENTRY(AnimEvent_RemoveEntity),
      RTTI_CLASS_ENTRY(AnimEvent_HideAttachment),
      RTTI_CLASS_ENTRY(AnimEvent_UnhideAttachment),
      RTTI_CLASS_ENTRY(AnimEvent_Footstep),
      RTTI_CLASS_ENTRY(AnimEvent_GoRagdoll),
  };
  (void)AnimEventKey::GetAttributes();
  return RegisterClasses("animation events", kClasses);
}
