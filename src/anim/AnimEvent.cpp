/*
 * Gives the animation events their behaviour in the world: sounds, effects, spawned or removed
 * entities, hide and show messages, and footsteps. Authored data goes in through the attribute
 * lists; Clone then makes a marked instance, and Fire, UpdateFired and Stop act on that instance.
 * Handles to what Fire started live in the instance, so UpdateFired can follow them and Stop can
 * end them. Events that need a place share GetWorldTransform, which carries the authored offset
 * through the joint and the skeleton's owner. Events that act on attachments look at the children
 * of the joint's follower transform instead.
 */
#include "anim/AnimEvent.h"

#include <cstring>

#include "anim/Skeleton.h"
#include "core/math/Mat4.h"
#include "reflect/Message.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/CoLocomotion.h"

RTTI_DEFINE_ABSTRACT_CLASS(AnimEvent, RTTIObject, kMem_Object)
void AnimEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent, m_jointName, "JointName");
  REFLECT_MEMBER(list, AnimEvent, m_useTransform, "UseTransform")
      ->SetDescription("Use the transform from the authoring tool");
  REFLECT_MEMBER(list, AnimEvent, m_position, "Position")->SetDescription("Position of AnimEvent");
  // Goes through the accessors because no Euler member exists: the angles are computed from
  // m_orient and written back to it.
  Attribute* rotation =
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Euler, AnimEvent>(
                             "Rotation", &AnimEvent::GetRotation, &AnimEvent::SetRotation));
  rotation->SetDescription("Euler rotation angles to orient AnimEvent");
  // Read from text for editors; the stored form is "_Orient".
  rotation->SetFlags(rotation->GetFlags() & ~uint32_t(kAF_Persistent));
  REFLECT_MEMBER(list, AnimEvent, m_orient, "_Orient");
}

// Converts by way of a matrix. Only the quaternion is kept, so the angles read back may differ
// from those last set while describing the same orientation.
Euler AnimEvent::GetRotation() const {
  mat4 m;
  mat4::FromQuat(m_orient, m);
  Euler e;
  Euler::FromMatrix(m, e);
  return e;
}

void AnimEvent::SetRotation(const Euler& rotation) { quat::FromEuler(rotation, m_orient); }

// m_instance is left out on purpose: it takes its default of false, and CloneOf sets it
// afterwards. Copying m_jointIndex is harmless for authored events, since ResolveJoint writes it
// on instances only. A new authored field must be added to this list or clones will run with its
// default.
AnimEvent::AnimEvent(const AnimEvent& other)
    : RTTIObject(),
      m_jointName(other.m_jointName),
      m_jointIndex(other.m_jointIndex),
      m_useTransform(other.m_useTransform),
      m_position(other.m_position),
      m_orient(other.m_orient),
      m_firingAnim(other.m_firingAnim) {}

// Classes whose whole effect happens in Fire inherit this answer; those that follow a sound,
// effect or entity override it.
bool AnimEvent::UpdateFired(Skeleton& skeleton, Entity* entity, float stepSeconds) {
  (void)skeleton;
  (void)entity;
  (void)stepSeconds;
  return false;
}

bool AnimEvent::ResolveJoint(const Skeleton& skeleton, uint8_t& joint) {
  if (m_jointName.IsEmpty()) return false;
  // The cached index is trusted without another look at the rig, so an instance must stay with the
  // skeleton it first resolved against.
  if (m_instance && m_jointIndex != kNoJoint) {
    joint = m_jointIndex;
    return true;
  }
  const Rig* rig = skeleton.GetRig();
  const uint8_t found = rig->FindJoint(m_jointName, 0);
  // The joint count of the last level bounds the accepted indices, so the joint exists at
  // whichever level is in use. With 40 joints there, index 39 passes and 40 fails. A rig without
  // levels gives 0, which refuses every joint. Failures are not cached, so the name is searched
  // again on the next call.
  const uint32_t coarsest = rig->m_levelCount ? rig->LevelCount(rig->m_levelCount - 1) : 0;
  if (found == kNoJoint || found >= coarsest) return false;
  // An authored event is shared by rigs of other joint orders and by workers
  // evaluating at once: only an instance, which lives in one skeleton, keeps it.
  if (m_instance) m_jointIndex = found;
  joint = found;
  return true;
}

// Works outwards from the joint's space to model space to world space. With no rotations, an
// offset of (1, 0, 0) on a joint at (0, 2, 0) under an owner at (10, 0, 0) ends at (11, 2, 0).
void AnimEvent::GetWorldTransform(Skeleton& skeleton, vec3& position, quat& rotation) {
  position = m_position;
  rotation = m_orient;
  uint8_t joint;
  // When no joint resolves, this step is skipped and the authored offset counts as relative to the
  // skeleton's owner.
  if (ResolveJoint(skeleton, joint)) {
    Transform model;
    skeleton.GetJointModelTransform(joint, model);
    vec3 turned;
    // The offset is turned before the joint's position is added; the other order would swing the
    // joint's own position around the model origin.
    quat::Rotate(turned, position, model.rotation);
    position = turned + model.position;
    quat::Multiply(rotation, rotation, model.rotation);
  }
  Transform world;
  skeleton.GetOwnerTransform(world);
  vec3 turned;
  quat::Rotate(turned, position, world.rotation);
  position = turned + world.position;
  // As in the joint step, the event's rotation is the first operand and the parent's the second.
  // Quaternion products do not commute, so both steps must keep this order.
  quat::Multiply(rotation, rotation, world.rotation);
}

namespace {

// A new instance with the authored fields; the copy constructors leave the
// run-time fields empty.
template <class E>
E* CloneOf(const E& e) {
  // E must be the concrete class, since the copy is made by E's own copy constructor. That is why
  // each class overrides Clone and passes *this instead of sharing one override in the base. The
  // flag is what lets ResolveJoint cache its result in the copy.
  E* copy = new (kMem_AnimRuntime) E(e);
  copy->m_instance = true;
  return copy;
}

// The entities hung on the event's joint, in child order; false when the joint
// or its follower is missing.
bool CollectAttached(Skeleton& skeleton, const Name& jointName, Array<Entity*>& out) {
  // Asks the rig directly, so the coarsest-level limit of ResolveJoint does not apply here. A true
  // result may still come with an empty array, when nothing with an owner hangs on the follower;
  // callers test the count as well.
  const uint8_t joint = skeleton.GetRig()->FindJoint(jointName, 0);
  if (joint == kNoJoint) return false;
  JointFollower* follower = skeleton.FindFollower(joint);
  if (!follower || !follower->transform) return false;
  for (CoTransform* child = follower->transform->GetFirstChild(); child;
       child = child->GetNextSibling())
    if (Entity* entity = child->GetOwner()) out.Add(entity);
  return true;
}

void DeliverTo(Message* message, const Array<Entity*>& receivers) {
  // One reference for the loop, so the first delivery does not delete it.
  message->AddRef();
  for (Entity* receiver : receivers) {
    // Deliver gets its own copy of the pointer, so message still names the object for the next
    // receiver and for the final Release.
    Message* held = message;
    Message::Deliver(held, *receiver);
  }
  Message::Release(message);
}

}  // namespace

RTTI_DEFINE_CLASS(AnimEvent_LoopWindow, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_LoopWindow)
AnimEvent* AnimEvent_LoopWindow::Clone() const { return CloneOf(*this); }

RTTI_DEFINE_CLASS(AnimEvent_PlaySound, AnimEvent, kMem_Object)
void AnimEvent_PlaySound::DeclareAttributes(AttributeList& list) {
  // Exposed through SetSound rather than as a plain member, because a new cue name must also reset
  // the cue's eventIndex to -1; an index left from the old name would no longer belong to it.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Name, AnimEvent_PlaySound>(
                         "Sound", &AnimEvent_PlaySound::GetSound, &AnimEvent_PlaySound::SetSound));
  REFLECT_MEMBER(list, AnimEvent_PlaySound, m_stopAtEnd, "StopAtEnd");
}
AnimEvent* AnimEvent_PlaySound::Clone() const { return CloneOf(*this); }

// The sound handle and the parameter index are not copied, so a clone starts silent even when its
// source is playing.
AnimEvent_PlaySound::AnimEvent_PlaySound(const AnimEvent_PlaySound& other)
    : AnimEvent(other), m_sound(other.m_sound), m_stopAtEnd(other.m_stopAtEnd) {}

void AnimEvent_PlaySound::Fire(Skeleton& skeleton, Entity* entity) {
  vec3 position;
  quat rotation;
  GetWorldTransform(skeleton, position, rotation);
  // The handle is kept so that UpdateFired can move the sound and Stop can end it. Only the
  // position is used; the rotation is a by-product of GetWorldTransform.
  m_playing = SoundManager::Instance().PlayCueAt(m_sound, position, true);
  static const Name kPlayer("player");
  // Looked up once here and kept, because ApplyPlayerParameter runs on each update. It must be set
  // before the call below, which does nothing while the index is -1.
  m_playerParameter = m_sound.FindParameter(kPlayer);
  ApplyPlayerParameter(entity);
}

bool AnimEvent_PlaySound::UpdateFired(Skeleton& skeleton, Entity* entity, float) {
  SoundInstance* instance = m_playing.Resolve();
  // The handle stops resolving once the sound is gone, and that ends the event.
  if (!instance) return false;
  vec3 position;
  quat rotation;
  GetWorldTransform(skeleton, position, rotation);
  instance->SetPosition(position);
  // Applied again on each update, so the value follows a change of local player while the sound
  // plays.
  ApplyPlayerParameter(entity);
  return true;
}

void AnimEvent_PlaySound::Stop(Skeleton&) {
  // Without StopAtEnd the sound plays on at the last place it was given.
  if (m_stopAtEnd && m_playing.Resolve()) m_playing.Stop(false);
}

void AnimEvent_PlaySound::ApplyPlayerParameter(Entity* entity) {
  SoundInstance* instance = m_playing.Resolve();
  // -1 means that the cue has no "player" parameter to set.
  if (!instance || m_playerParameter == -1) return;
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  const Entity* local = rules ? rules->GetLocalPlayerEntity() : nullptr;
  // The entity is tested first: without that, a null entity would equal a null local player and
  // the sound would get 1 instead of 0.
  const float value = entity && entity == local ? 1.0f : 0.0f;
  instance->SetParameterValue(m_playerParameter, value);
}

// The list already holds the base class's attributes when it gets here. The "UseTransform" entry
// is swapped for a clone with another default, which leaves the base's own attribute as it was for
// the other event classes. The new default agrees with the constructor, which sets m_useTransform
// to true.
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
  // Last() is the attribute added just above, so this line must directly follow its
  // REFLECT_MEMBER. The default repeats the member's initializer in the class; change the two
  // together.
  list.Last()->SetDefault(Any(true));
  REFLECT_MEMBER(list, AnimEvent_SpawnParticles, m_stopOnAnimEnd, "StopOnAnimEnd")
      ->SetDescription(
          "True to stop the particles when the animation ends, false to leave them playing");
  list.Last()->SetDefault(Any(false));
}
AnimEvent* AnimEvent_SpawnParticles::Clone() const { return CloneOf(*this); }

// m_effect stays empty in the copy, so a clone cannot move or release an effect that its source
// started.
AnimEvent_SpawnParticles::AnimEvent_SpawnParticles(const AnimEvent_SpawnParticles& other)
    : AnimEvent(other),
      m_particleSystem(other.m_particleSystem),
      m_attachToJoint(other.m_attachToJoint),
      m_stopOnAnimEnd(other.m_stopOnAnimEnd) {}

void AnimEvent_SpawnParticles::Fire(Skeleton& skeleton, Entity* entity) {
  // Without a valid particle resource nothing starts, and m_effect keeps its empty handle.
  if (!RsHandleIsValid(m_particleSystem.GetHandle())) return;
  vec3 position;
  quat rotation;
  GetWorldTransform(skeleton, position, rotation);
  // An event fired without an entity starts its effect in world number 0.
  const SimWorld* world = entity ? entity->GetWorld() : nullptr;
  m_effect = EffectServices::Create(m_particleSystem, position, 1.0f, rotation,
                                    world ? int32_t(world->GetNumber()) : 0, entity, 0xFFFFFFFFu,
                                    1.0f, true);
  EffectServices::SetTarget(m_effect, EntityRef(entity), vec3{0, 0, 0});
}

bool AnimEvent_SpawnParticles::UpdateFired(Skeleton& skeleton, Entity*, float) {
  if (!m_effect.Resolve()) return false;
  // Unattached effects stay where Fire put them, but the event still runs for as long as the
  // effect lives.
  if (m_attachToJoint) {
    vec3 position;
    quat rotation;
    GetWorldTransform(skeleton, position, rotation);
    // SetTransform takes the rotation before the position, the reverse of the order in Create.
    EffectServices::SetTransform(m_effect, rotation, position);
  }
  return true;
}

void AnimEvent_SpawnParticles::Stop(Skeleton&) {
  // With the flag off the effect is left alone and plays on after the event has gone.
  if (m_stopOnAnimEnd) EffectServices::Release(m_effect, true);
}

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

// m_spawned must not be copied: the destructor destroys whatever it refers to, so a copy would
// take down the entity of its source.
AnimEvent_SpawnEntity::AnimEvent_SpawnEntity(const AnimEvent_SpawnEntity& other)
    : AnimEvent(other),
      m_prototype(other.m_prototype),
      m_attachToJoint(other.m_attachToJoint),
      m_rotOffsetEuler(other.m_rotOffsetEuler) {}

AnimEvent_SpawnEntity::~AnimEvent_SpawnEntity() {
  // Covers an instance deleted without Stop. After Stop the reference is released and there is
  // nothing left to destroy here.
  if (Entity* spawned = m_spawned.Get()) spawned->Destroy();
}

void AnimEvent_SpawnEntity::Fire(Skeleton& skeleton, Entity* entity) {
  if (m_prototype.IsEmpty()) return;
  RTTIPrototype* prototype = RTTIPrototype::Find(m_prototype.CStr());
  if (!prototype) {
    // An unknown prototype clears the name in this instance, so firing it again returns at the
    // first test without another search. The authored event keeps its name.
    m_prototype = Name();
    return;
  }
  // Spawned at the origin with no rotation; the real placement follows below, once the transform
  // component is known.
  Entity* spawned = Prototype::SpawnEntity(prototype, entity ? entity->GetDomain() : nullptr, true,
                                           vec3{0, 0, 0}, quat{0, 0, 0, 1}, 1.0f);
  // Stored before the null test, so a failed spawn leaves an empty reference and UpdateFired
  // reports the event as done.
  m_spawned.Set(spawned);
  if (!spawned) return;
  CoTransform* transform = spawned->GetComponent<CoTransform>();
  if (!transform) return;
  if (m_attachToJoint) {
    // Attached, the offset is Position and RotOffsetEuler; "_Orient" is not used.
    Transform local;
    local.position = m_position;
    // The offset is stored as a vec3 of degrees and repacked as an Euler, component by component.
    quat::FromEuler(Euler{m_rotOffsetEuler.x, m_rotOffsetEuler.y, m_rotOffsetEuler.z},
                    local.rotation);
    const uint8_t joint = skeleton.GetRig()->FindJoint(m_jointName, 0);
    if (joint != kNoJoint) skeleton.AttachTransformToJoint(transform, joint, local);
    return;
  }
  vec3 position;
  quat rotation;
  GetWorldTransform(skeleton, position, rotation);
  // Placed once: UpdateFired only checks that the entity lives and does not move it.
  transform->SetWorldRotationAndPosition(rotation, position);
}

bool AnimEvent_SpawnEntity::UpdateFired(Skeleton&, Entity*, float) {
  return m_spawned.Get() != nullptr;
}

void AnimEvent_SpawnEntity::Stop(Skeleton&) {
  // Both attached and unattached entities end with the event. Get returns null for one that is
  // already gone.
  if (Entity* spawned = m_spawned.Get()) spawned->Destroy();
  m_spawned.Release();
}

RTTI_DEFINE_CLASS(AnimEvent_RemoveEntity, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_RemoveEntity)
AnimEvent* AnimEvent_RemoveEntity::Clone() const { return CloneOf(*this); }

void AnimEvent_RemoveEntity::Fire(Skeleton& skeleton, Entity*) {
  const uint8_t joint = skeleton.GetRig()->FindJoint(m_jointName, 0);
  if (joint == kNoJoint) return;
  const JointFollower* follower = skeleton.FindFollower(joint);
  if (!follower || !follower->transform) return;
  // Only the first thing hung on the joint.
  const CoTransform* first = follower->transform->GetFirstChild();
  // When the first child has no owning entity nothing is destroyed; later children are not tried.
  if (Entity* attached = first ? first->GetOwner() : nullptr) attached->Destroy();
}

RTTI_DEFINE_CLASS(AnimEvent_HideAttachment, AnimEvent, kMem_Object)
void AnimEvent_HideAttachment::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent_HideAttachment, m_unhideAtEnd, "UnhideAtEnd");
}
AnimEvent* AnimEvent_HideAttachment::Clone() const { return CloneOf(*this); }

// m_hidden stays empty in the copy, so a clone shows again only what it hid itself.
AnimEvent_HideAttachment::AnimEvent_HideAttachment(const AnimEvent_HideAttachment& other)
    : AnimEvent(other), m_unhideAtEnd(other.m_unhideAtEnd) {}

void AnimEvent_HideAttachment::Fire(Skeleton& skeleton, Entity* entity) {
  InlineArray<Entity*, 8> receivers{kMem_Container};
  if (!CollectAttached(skeleton, m_jointName, receivers) || receivers.Count() == 0) return;
  // Remembered as references rather than pointers, because an entity may be destroyed between Fire
  // and Stop.
  if (m_unhideAtEnd)
    for (Entity* receiver : receivers) m_hidden.Add(EntityRef(receiver));
  Message* message = new (kMem_Entity) HideMessage;
  message->SetSource(entity);
  DeliverTo(message, receivers);
}

void AnimEvent_HideAttachment::Stop(Skeleton& skeleton) {
  if (!m_unhideAtEnd) return;
  CoTransform* owner = skeleton.GetOwnerTransform();
  // Stop is not handed the entity, so the source of the message is found through the skeleton's
  // owner transform and may be null.
  Entity* source = owner ? owner->GetOwner() : nullptr;
  for (EntityRef& ref : m_hidden) {
    Entity* hidden = ref.Get();
    if (!hidden) continue;
    // Works from the remembered entities, not the joint's present children, so one moved elsewhere
    // since Fire is still shown. Each gets a message of its own, delivered once, so the extra
    // reference taken in DeliverTo is not needed.
    Message* message = new (kMem_Entity) UnhideMessage;
    message->SetSource(source);
    Message::Deliver(message, *hidden);
  }
  m_hidden.Clear();
}

RTTI_DEFINE_CLASS(AnimEvent_UnhideAttachment, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_UnhideAttachment)
AnimEvent* AnimEvent_UnhideAttachment::Clone() const { return CloneOf(*this); }

void AnimEvent_UnhideAttachment::Fire(Skeleton& skeleton, Entity* entity) {
  InlineArray<Entity*, 8> receivers{kMem_Container};
  if (!CollectAttached(skeleton, m_jointName, receivers) || receivers.Count() == 0) return;
  // One message serves all the receivers, whether or not an earlier event hid them.
  Message* message = new (kMem_Entity) UnhideMessage;
  message->SetSource(entity);
  DeliverTo(message, receivers);
}

RTTI_DEFINE_CLASS(AnimEvent_Footstep, AnimEvent, kMem_Object)
void AnimEvent_Footstep::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEvent_Footstep, m_playFX, "PlayFX");
  REFLECT_MEMBER(list, AnimEvent_Footstep, m_playSound, "PlaySound");
}
AnimEvent* AnimEvent_Footstep::Clone() const { return CloneOf(*this); }

void AnimEvent_Footstep::Fire(Skeleton& skeleton, Entity* entity) {
  Component* known = entity ? entity->GetKnownComponent(kKC_Locomotion) : nullptr;
  if (!known) return;
  vec3 position;
  quat rotation;
  GetWorldTransform(skeleton, position, rotation);
  // The cast is unchecked and relies on the kKC_Locomotion slot holding a CoLocomotion.
  static_cast<CoLocomotion*>(known)->OnFootstep(position, m_playFX, m_playSound);
}

RTTI_DEFINE_CLASS(AnimEvent_GoRagdoll, AnimEvent, kMem_Object)
RTTI_NO_ATTRIBUTES(AnimEvent_GoRagdoll)
AnimEvent* AnimEvent_GoRagdoll::Clone() const { return CloneOf(*this); }

// AnimEventList::EventData builds on this attribute list, so a field added here appears in its
// entries too.
REFLECT_DEFINE_STRUCT(AnimEventKey, "struct AnimEventKey")
void AnimEventKey::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimEventKey, m_event, "Event");
  REFLECT_MEMBER(list, AnimEventKey, m_time, "Time");
}

bool RegisterAnimEventClasses() {
  // A new event class needs a line here besides its RTTI_DEFINE_CLASS. AnimEventKey is a plain
  // struct with no class entry, so its attribute list is built by the direct call below.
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
