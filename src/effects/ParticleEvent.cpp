/*
 * Plays a particle system as one event of an effect's timeline. The event holds the authored data
 * and makes an instance, which fills a setup from that data and its owner and then forwards start,
 * pause, stop, update and parameter calls to its playback. After the calls that can move or
 * advance the system, the instance copies the playback's transform and state back into the base
 * class fields. Whether the particles have died out and whether the timeline has ended are
 * answered separately, the latter from resource data and elapsed time.
 */
#include "effects/ParticleEvent.h"

#include "effects/EffectManager.h"
#include "reflect/ReflectRegistration.h"

RTTI_DEFINE_CLASS(ParticleEvent, Event, kMem_Effect)
void ParticleEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ParticleEvent, m_particleSystem, "ParticleSystem");
  REFLECT_MEMBER(list, ParticleEvent, m_attachJoint, "AttachJoint");
  REFLECT_MEMBER(list, ParticleEvent, m_sortOrder, "SortOrder");
}

// Returns null when the mask excludes particles, so whoever collects event instances has to accept
// null entries, as the chaining function at the end does.
EventInstance* ParticleEvent::CreateInstance(EffectInstance& owner, int32_t eventIndex,
                                             uint32_t kindMask, const Transform& transform,
                                             float scale, int32_t worldIndex, Entity* parent) {
  if (!(kindMask & kEK_Particle)) return nullptr;
  return new (PooledIn{kMem_Effect})
      ParticleEventInstance(*this, transform, parent, owner, eventIndex, scale, worldIndex);
}

RTTI_DEFINE_ABSTRACT_CLASS(ParticleEventInstance, RTTIObject, kMem_Effect)
RTTI_NO_ATTRIBUTES(ParticleEventInstance)

ParticleEventInstance::ParticleEventInstance(const ParticleEvent& event, const Transform& transform,
                                             Entity* parent, EffectInstance& owner,
                                             int32_t eventIndex, float scale, int32_t worldIndex)
    : EventInstance(transform, parent, owner, eventIndex, worldIndex) {
  // The owner must already have its effect reference and duration scale when it builds its events,
  // because both are read here. The effect can come back null, hence the fallbacks for sort bias
  // and sim ticking below.
  const Effect* effect = GetEffect(owner.GetEffectRef().GetHandle());
  ParticleEventSetup setup;
  setup.system = event.m_particleSystem;
  setup.attachJoint = event.m_attachJoint;
  setup.sortOrder = event.m_sortOrder;
  setup.eventPosition = event.m_position;
  setup.eventOrientation = event.m_orientation;
  // The effects' own filter knows where the profile keeps its Gore option.
  setup.goreOnly = event.IsGoreFiltered();
  setup.noGoreOnly = false;
  setup.goreOption = false;
  setup.transform = transform;
  setup.scale = vec3{scale, scale, scale};
  setup.worldIndex = worldIndex;
  setup.parent = parent;
  setup.sortBias = effect ? effect->m_sortBias : 0.f;
  setup.durationScale = owner.GetDurationScale();
  setup.simTicking = effect && effect->m_simTicking;
  m_playback.Create(setup);
  // m_transform mirrors where the playback put the system, which need not equal the transform
  // passed in. It is refreshed again after starting, moving and updating.
  m_transform = m_playback.InstanceTransform();
}

void ParticleEventInstance::Start() {
  m_playback.Start();
  m_transform = m_playback.InstanceTransform();
  // System() is dereferenced only while the playback is active. Without an active system the event
  // counts as finished at once, so the effect does not wait for it.
  m_state = m_playback.IsActive() ? m_playback.System()->state : kES_Finished;
}

void ParticleEventInstance::Pause() { m_playback.Pause(); }

void ParticleEventInstance::Stop() { m_playback.Stop(); }

void ParticleEventInstance::ReleaseResources() {
  // Unloads the resource named by the event's data, not the playback itself. If the event can no
  // longer be reached, there is no handle to unload and nothing happens.
  if (auto* event = static_cast<ParticleEvent*>(GetEvent()))
    RsRef<ParticleSystemData>::Unload(event->m_particleSystem.GetHandle(),
                                      RsRef<ParticleSystemData>::Descriptor());
}

void ParticleEventInstance::SetTransform(const Transform& transform) {
  m_playback.SetTransform(transform);
  m_transform = m_playback.InstanceTransform();
}

int32_t ParticleEventInstance::Update(float dt) {
  m_state = m_playback.Update(dt);
  m_transform = m_playback.InstanceTransform();
  return m_state;
}

int32_t ParticleEventInstance::UpdateWithTransform(float dt, const Transform& transform) {
  m_state = m_playback.UpdateWithTransform(dt, transform);
  m_transform = m_playback.InstanceTransform();
  return m_state;
}

// With start time 2, duration 3 and an owner duration scale of 2, a limited system ends at 2 + 3 *
// 2 = 8, while a burst ends at 2. The scale stretches the duration but not the start time.
bool ParticleEventInstance::HasTimelineEnded(float elapsed, bool stopping) const {
  if (m_state == kES_Finished) return true;
  const auto* event = static_cast<const ParticleEvent*>(GetEvent());
  if (!event) return true;
  // The system's own emission time, from its data (alike on every peer), not
  // its particles dying out: a burst ends as it starts, a limited system when
  // its emission ends, an endless one only once the effect is stopping.
  const ParticleSystemData* data = GetParticleSystemData(event->m_particleSystem);
  // Missing data is treated like a burst, so an absent resource cannot hold the timeline open past
  // its start time.
  if (!data || data->DurationType == kDURATION_Burst) return elapsed >= event->m_startTime;
  if (data->DurationType == kDURATION_Infinite) return stopping;
  return elapsed >= event->m_startTime + data->Duration * m_owner.GetDurationScale();
}

void ParticleEventInstance::SetTarget(const EntityRef& target, vec3 offset) {
  m_playback.SetTarget(target, offset);
}

void ParticleEventInstance::SetEventVector(vec3 vector) { m_playback.SetEventVector(vector); }

void ParticleEventInstance::SetSpline(const SplinePath* spline) { m_playback.SetSpline(spline); }

void ParticleEventInstance::SetColor(const Color& color) {
  m_playback.SetColor(vec4{color.r, color.g, color.b, color.a});
}

void ParticleEventInstance::SetAlpha(float alpha) { m_playback.SetAlpha(alpha); }

void ParticleEventInstance::SetDistanceCull(float nearDistance, float farDistance) {
  m_playback.SetDistanceCull(nearDistance, farDistance);
}

void ParticleEventInstance::SetSortBias(float bias) { m_playback.SetSortBias(bias); }

Array<EventInstance*>& ChainParticleSystemsForSorting(Array<EventInstance*>& instances) {
  // Holds borrowed pointers in the order of the input. The array lasts for this call, while the
  // playbacks remain members of their instances.
  Array<ParticleEventPlayback*> playbacks{kMem_Effect};
  for (EventInstance* instance : instances) {
    // Null entries and other event kinds are dropped here. Activity is not tested, so inactive
    // playbacks are passed on to the chaining call as well.
    if (!instance || !instance->GetType()->IsA(ParticleEventInstance::StaticType())) continue;
    auto* particle = static_cast<ParticleEventInstance*>(instance);
    // Playback() gives const access only, while chaining takes pointers it may write through.
    playbacks.Add(const_cast<ParticleEventPlayback*>(&particle->Playback()));
  }
  ChainParticlePlaybacksForSorting(playbacks.Data(), playbacks.Count());
  return instances;
}
