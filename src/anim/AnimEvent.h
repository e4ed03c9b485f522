#pragma once
// Animation events as authored data: the reflected base every event derives from,
// and the key that places one event at one time of a clip. What an event does when
// playback crosses it belongs to the event classes and the skeleton that runs
// them; here they are read, kept and written. Authored events never change once
// loaded; any thread may read them.
#include "audio/SoundManager.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/SlotArray.h"
#include "core/math/Euler.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"
#include "world/EffectServices.h"

class Entity;
class Skeleton;

// An event placed on a joint, with an offset in the joint's space. Authored
// events are never run: playback clones them, and the clone (category "Anim
// Runtime") is the instance a skeleton runs.
class AnimEvent : public RTTIObject {
  RTTI_DECLARE_CLASS(AnimEvent)

 public:
  AnimEvent() = default;
  // The authored fields and the joint found; no type override, no script object.
  AnimEvent(const AnimEvent& other);
  AnimEvent& operator=(const AnimEvent&) = delete;
  // A new instance of the same class with the authored fields copied and the
  // run-time ones empty.
  virtual AnimEvent* Clone() const = 0;
  // True keeps a fired instance running. The base is done at once.
  virtual bool UpdateFired(Skeleton& skeleton, Entity* entity, float stepSeconds);
  // The event's action, once, when its instance first runs.
  virtual void Fire(Skeleton& skeleton, Entity* entity) = 0;
  // Once, before the instance is deleted.
  virtual void Stop(Skeleton& skeleton) { (void)skeleton; }

  // The event's joint in the skeleton's rig: false for no name, a name the rig
  // lacks or a joint beyond its coarsest level. An instance keeps what it finds;
  // an authored event is shared by every rig and is never written.
  bool ResolveJoint(const Skeleton& skeleton, uint8_t& joint);
  // The event in the world: its offset on its joint (when it has one) under the
  // skeleton's world transform.
  void GetWorldTransform(Skeleton& skeleton, vec3& position, quat& rotation);

  Name m_jointName;
  uint8_t m_jointIndex = 255;  // an instance's joint once looked up; not stored
  bool m_instance = false;     // a clone being run rather than authored data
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
  void Fire(Skeleton&, Entity*) override {}
};

// Plays a sound cue at the event.
class AnimEvent_PlaySound : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_PlaySound)

 public:
  AnimEvent_PlaySound() = default;
  AnimEvent_PlaySound(const AnimEvent_PlaySound& other);
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;
  bool UpdateFired(Skeleton& skeleton, Entity* entity, float stepSeconds) override;
  void Stop(Skeleton& skeleton) override;
  Name GetSound() const { return m_sound.name; }
  void SetSound(Name cue) {
    m_sound.name = cue;
    m_sound.eventIndex = -1;
  }

  SoundCue m_sound;
  SoundHandle m_playing;           // run-time
  int32_t m_playerParameter = -1;  // run-time: the cue's "player" parameter
  bool m_stopAtEnd = false;

 private:
  // 1 for the local player's entity, else 0. Presentation only.
  void ApplyPlayerParameter(Entity* entity);
};

// Starts an effect at the event.
class AnimEvent_SpawnParticles : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_SpawnParticles)

 public:
  AnimEvent_SpawnParticles() { m_useTransform = true; }
  AnimEvent_SpawnParticles(const AnimEvent_SpawnParticles& other);
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;
  bool UpdateFired(Skeleton& skeleton, Entity* entity, float stepSeconds) override;
  void Stop(Skeleton& skeleton) override;

  RsRef<Effect> m_particleSystem;
  bool m_attachToJoint = true;
  bool m_stopOnAnimEnd = false;
  EffectHandle m_effect;  // run-time
};

// Spawns an entity from a prototype at the event.
class AnimEvent_SpawnEntity : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_SpawnEntity)

 public:
  AnimEvent_SpawnEntity() = default;
  AnimEvent_SpawnEntity(const AnimEvent_SpawnEntity& other);
  // A spawned entity still alive is destroyed with the event.
  ~AnimEvent_SpawnEntity() override;
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;
  bool UpdateFired(Skeleton& skeleton, Entity* entity, float stepSeconds) override;
  void Stop(Skeleton& skeleton) override;

  Name m_prototype;
  bool m_attachToJoint = true;
  vec3 m_rotOffsetEuler = {0, 0, 0};  // degrees
  EntityRef m_spawned;                // run-time
};

// Destroys the first entity attached at the event's joint.
class AnimEvent_RemoveEntity : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_RemoveEntity)

 public:
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;
};

// Hides what is attached at the event's joint, optionally showing it again when
// playback lets go of the event.
class AnimEvent_HideAttachment : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_HideAttachment)

 public:
  AnimEvent_HideAttachment() = default;
  AnimEvent_HideAttachment(const AnimEvent_HideAttachment& other);
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;
  bool UpdateFired(Skeleton&, Entity*, float) override { return m_unhideAtEnd; }
  void Stop(Skeleton& skeleton) override;

  bool m_unhideAtEnd = false;
  InlineArray<EntityRef, 4> m_hidden{kMem_Container};  // run-time
};

// Shows what is attached at the event's joint.
class AnimEvent_UnhideAttachment : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_UnhideAttachment)

 public:
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;
};

// Reports a footstep at the event to the entity's locomotion.
class AnimEvent_Footstep : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_Footstep)

 public:
  AnimEvent* Clone() const override;
  void Fire(Skeleton& skeleton, Entity* entity) override;

  bool m_playFX = true;
  bool m_playSound = true;
};

// Marks where a body may go limp; no action of its own.
class AnimEvent_GoRagdoll : public AnimEvent {
  RTTI_DECLARE_CLASS(AnimEvent_GoRagdoll)

 public:
  AnimEvent* Clone() const override;
  void Fire(Skeleton&, Entity*) override {}
};

// One event at one time, seconds from the clip's start. The holder owns the event.
struct AnimEventKey {
  REFLECT_DECLARE_STRUCT(AnimEventKey)
  AnimEvent* m_event = nullptr;
  float m_time = 0.0f;
};

// The event classes of this library, registered at start-up.
bool RegisterAnimEventClasses();
