#pragma once
// Animation events as authored data: the reflected base every event derives from,
// and the key that places one event at one time of a clip. What an event does when
// playback crosses it belongs to the event classes and the skeleton that runs
// them; here they are read, kept and written. Authored events never change once
// loaded; any thread may read them.
#include "core/Name.h"
#include "core/math/Euler.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

// An event placed on a joint, with an offset in the joint's space. Authored
// events are never run: playback clones them, and the clone (category "Anim
// Runtime") is the instance a skeleton runs.
class AnimEvent : public RTTIObject {
  RTTI_DECLARE_CLASS(AnimEvent)

 public:
  // A new instance of the same class with the authored fields copied.
  virtual AnimEvent* Clone() const = 0;

  Name m_jointName;
  uint8_t m_jointIndex = 255;  // the joint once looked up; not stored
  bool m_useTransform = false;
  vec3 m_position = {0, 0, 0};
  quat m_orient = {0, 0, 0, 1};
  uint32_t m_firingAnim = 0xFFFFFFF0u;  // the animation a playing copy came from

  // Orientation in Euler degrees, for editors.
  Euler GetRotation() const;
  void SetRotation(const Euler& rotation);
};

// Marks where playback may loop; adds nothing to the base.
class AnimEvent_LoopWindow : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_LoopWindow)

 public:
  AnimEvent* Clone() const override;
};

// Plays a sound cue at the event.
class AnimEvent_PlaySound : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_PlaySound)

 public:
  AnimEvent* Clone() const override;
  Name GetSound() const { return m_sound; }
  void SetSound(Name cue) { m_sound = cue; }

  Name m_sound;  // the cue
  bool m_stopAtEnd = false;
};

// Starts an effect at the event.
class AnimEvent_SpawnParticles : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_SpawnParticles)

 public:
  AnimEvent_SpawnParticles() { m_useTransform = true; }
  AnimEvent* Clone() const override;

  RsRef<Effect> m_particleSystem;
  bool m_attachToJoint = true;
  bool m_stopOnAnimEnd = false;
};

// Spawns an entity from a prototype at the event.
class AnimEvent_SpawnEntity : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_SpawnEntity)

 public:
  AnimEvent* Clone() const override;

  Name m_prototype;
  bool m_attachToJoint = true;
  vec3 m_rotOffsetEuler = {0, 0, 0};  // degrees
};

// Destroys the first entity attached at the event's joint.
class AnimEvent_RemoveEntity : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_RemoveEntity)

 public:
  AnimEvent* Clone() const override;
};

// Hides what is attached at the event's joint, optionally showing it again when
// playback lets go of the event.
class AnimEvent_HideAttachment : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_HideAttachment)

 public:
  AnimEvent* Clone() const override;

  bool m_unhideAtEnd = false;
};

// Shows what is attached at the event's joint.
class AnimEvent_UnhideAttachment : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_UnhideAttachment)

 public:
  AnimEvent* Clone() const override;
};

// Reports a footstep at the event to the entity's locomotion.
class AnimEvent_Footstep : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_Footstep)

 public:
  AnimEvent* Clone() const override;

  bool m_playFX = true;
  bool m_playSound = true;
};

// Marks where a body may go limp; no action of its own.
class AnimEvent_GoRagdoll : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_GoRagdoll)

 public:
  AnimEvent* Clone() const override;
};

// One event at one time, seconds from the clip's start. The holder owns the event.
struct AnimEventKey {
  REFLECT_DECLARE_STRUCT(AnimEventKey)
  AnimEvent* m_event = nullptr;
  float m_time = 0.0f;
};

// The event classes of this library, registered at start-up.
bool RegisterAnimEventClasses();
