/*
 * Starts the cue when nothing is playing and otherwise steers the running instance from Tick. The
 * methods reach the sound through m_handle and resolve it anew on each call, since it may have no
 * instance behind it. OnComponentAdded sets the flags by which GetEmitterPosition chooses between
 * the volume, the spline and the plain transform. Script methods sit in a table shared by the
 * whole class, so they must be bound before AddScriptMethods copies them out.
 */
#include "world/components/CoSoundEmitter.h"

#include <cmath>

#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/components/CoSpline.h"
#include "world/components/CoTriggerVolume.h"

namespace {
constexpr int kMethodCount = 4;
ScriptMethod g_methods[kMethodCount] = {};
int g_methodCount = 0;

CoTransform* OwnerTransform(const Entity* owner) {
  return owner ? static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)) : nullptr;
}
}  // namespace

class CoSoundEmitterAttributes {
 public:
  static void Declare(AttributeList& list) {
    REFLECT_MEMBER(list, CoSoundEmitter, m_sound, "Sound")
        ->SetDescription("The SoundCue that this emitter should play");
    AddAttribute(list,
                 new (kMem_Attribute) AccessorAttribute<bool, CoSoundEmitter>(
                     "Enable", &CoSoundEmitter::GetEnabled, &CoSoundEmitter::SetEnabledAttribute))
        ->SetDefault(Any(true));
  }
};

RTTI_DEFINE_CLASS_WITH_METHODS(CoSoundEmitter, Component, kMem_Entity,
                               &CoSoundEmitter::AddScriptMethods)
void CoSoundEmitter::DeclareAttributes(AttributeList& list) {
  CoSoundEmitterAttributes::Declare(list);
}

// Binding again replaces the earlier table, and methods beyond the first kMethodCount are dropped.
void CoSoundEmitter::BindScriptMethods(const ScriptMethod* methods, int count) {
  g_methodCount = 0;
  for (int i = 0; i < count && i < kMethodCount; ++i) g_methods[g_methodCount++] = methods[i];
}

void CoSoundEmitter::AddScriptMethods(Array<ScriptMethod>& methods) {
  for (int i = 0; i < g_methodCount; ++i) methods.Add(g_methods[i]);
}

// Enabling starts nothing here; the next Tick does. SetEnabled changes the flag alone, so a sound
// already playing then runs on without being moved by Tick.
void CoSoundEmitter::SetEnabledAttribute(bool enabled) {
  m_enabled = enabled;
  if (!enabled) StopSound(true);
}

void CoSoundEmitter::StopSound(bool immediate) {
  SoundInstance* instance = m_handle.Resolve();
  if (instance && instance->IsPlaying()) instance->Stop(immediate);
}

void CoSoundEmitter::SetMute(bool mute) {
  m_muted = mute;
  if (SoundInstance* instance = m_handle.Resolve()) instance->SetMuted(mute);
}

void CoSoundEmitter::SetParameter(const Name& parameter, float value) {
  SoundInstance* instance = m_handle.Resolve();
  if (!instance || !instance->IsPlaying()) return;
  if (!m_sound.Resolve() || m_sound.flag != 0) return;
  const SoundManager::CueInfo* info = SoundManager::Instance().FindCueInfo(m_sound);
  if (!info) return;
  // The index is the one stored with the parameter, not its place in the list. A name the cue does
  // not have leaves -1, and nothing is set.
  int32_t index = -1;
  for (const SoundManager::Parameter& p : info->parameters)
    if (p.name == parameter) {
      index = p.index;
      break;
    }
  if (index != -1) instance->SetParameterValue(index, value);
}

void CoSoundEmitter::SetSoundCue(const Name& cue) {
  SoundInstance* instance = m_handle.Resolve();
  if (instance && instance->IsPlaying() && instance->cue.name != cue) instance->Stop(false);
  m_sound.name = cue;
  // These two fields went with the old name and are reset with it. The new cue starts from Tick,
  // once the old instance no longer plays.
  m_sound.eventIndex = -1;
  m_sound.flag = 0;
}

vec3 CoSoundEmitter::GetEmitterPosition() const {
  Entity* owner = GetOwner();
  CoTransform* transform = OwnerTransform(owner);
  const vec3 position = transform ? transform->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
  const vec3 listener = SoundManager::Instance().ListenerPosition();
  // The volume takes precedence over a spline. The type is tested again because the cast is valid
  // only for a trigger volume.
  if (m_followsVolume && transform && transform->GetType()->IsA(CoTriggerVolume::StaticType())) {
    // The nearest point of the volume's bounds, its rotation left aside.
    const Box3 bounds = static_cast<const CoTriggerVolume*>(transform)->GetLocalBounds();
    const vec3 d = listener - position;
    // With bounds from -2 to 2 on x, the emitter at 10 and the listener at 15, d.x is 5, is
    // clamped to 2 and gives 12. A listener within the bounds on all axes gets its own position
    // back.
    const vec3 clamped{std::fmin(std::fmax(d.x, bounds.min.x), bounds.max.x),
                       std::fmin(std::fmax(d.y, bounds.min.y), bounds.max.y),
                       std::fmin(std::fmax(d.z, bounds.min.z), bounds.max.z)};
    return position + clamped;
  }
  if (m_followsSpline && owner) {
    // The path's points are in the world already; a path without segments
    // leaves the sound at the transform.
    vec3 nearest = position;
    if (const CoSpline* spline = owner->GetComponent<CoSpline>())
      spline->GetPath().FindClosestSegment(listener, nearest);
    return nearest;
  }
  return position;
}

uint64_t CoSoundEmitter::ComputeTransformStamp() const {
  Entity* owner = GetOwner();
  uint64_t stamp = 0;
  // Parents are included because moving one also moves the emitter, though its own transform did
  // not change.
  for (const CoTransform* t = OwnerTransform(owner); t; t = t->GetParent())
    stamp += t->GetChangeCounter();
  return stamp;
}

void CoSoundEmitter::OnComponentAdded(Component* other) {
  const RTTIType* type = other->GetType();
  if (type->IsA(CoTransform::StaticType())) {
    // Without the reset, a new transform whose sum equals the old one would look unmoved.
    m_transformStamp = 0;
    // A trigger volume is itself a transform, so it is told apart inside this branch; a plain
    // transform joining later clears the flag.
    m_followsVolume = type->IsA(CoTriggerVolume::StaticType());
  } else if (type->IsA(CoSpline::StaticType())) {
    m_followsSpline = true;
    if (SoundInstance* instance = m_handle.Resolve()) instance->SetPosition(GetEmitterPosition());
  }
}

void CoSoundEmitter::Tick(float dt) {
  (void)dt;
  if (!m_enabled) return;
  SoundInstance* instance = m_handle.Resolve();
  if (instance && instance->IsPlaying()) {
    // The nearest point depends on the listener as well, so it can move while the emitter's stamp
    // stays the same.
    if (m_followsVolume || m_followsSpline) {
      instance->SetPosition(GetEmitterPosition());
      instance->SetMuted(m_muted);
      return;
    }
    // A still emitter passes its position (and mute state) on only after a move.
    const uint64_t stamp = ComputeTransformStamp();
    if (stamp == m_transformStamp) return;
    m_transformStamp = stamp;
    Entity* owner = GetOwner();
    CoTransform* transform = OwnerTransform(owner);
    if (transform) instance->SetPosition(transform->GetWorldPosition());
    instance->SetMuted(m_muted);
    return;
  }
  // A cue that does not resolve is not an error here: nothing plays and the next tick tries again.
  if (!m_sound.Resolve()) return;
  m_handle = SoundManager::Instance().PlayCueAt(m_sound, GetEmitterPosition(), true);
}

void CoSoundEmitter::OnDetach() { StopSound(true); }
