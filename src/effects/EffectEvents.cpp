/*
 * Gives three event kinds their running behaviour: a camera shake handed over in one go, a sound
 * played through the sound manager, and a group of child effects. CreateInstance answers null when
 * the kind's bit is missing from the mask, and otherwise builds an instance that the owning
 * EffectInstance starts, moves and updates. The instance keeps its progress in m_state, which the
 * owner reads to learn when the whole effect is over. Child effects live in the effect manager and
 * are ticked there; the event here holds handles to them, creates them in its constructor and
 * passes later calls on.
 */
#include "effects/EffectEvents.h"

#include <cmath>

#include "camera/CameraManager.h"
#include "core/Log.h"
#include "core/math/SplinePath.h"
#include "effects/EffectManager.h"
#include "effects/ParticleEvent.h"
#include "reflect/ReflectRegistration.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

// ---- camera shake

namespace {
// One observer for the whole process: setting another replaces it, and null turns the reports off.
CameraShakeEvent::Observer g_shakeObserver = nullptr;
}  // namespace

RTTI_DEFINE_CLASS(CameraShakeEvent, Event, kMem_Effect)
void CameraShakeEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CameraShakeEvent, m_cameraShake, "CameraShake")
      ->SetDescription("Struct desribing the camera shake");
}

void CameraShakeEvent::SetObserver(Observer observer) { g_shakeObserver = observer; }
CameraShakeEvent::Observer CameraShakeEvent::GetObserver() { return g_shakeObserver; }

EventInstance* CameraShakeEvent::CreateInstance(EffectInstance& owner, int32_t eventIndex,
                                                uint32_t kindMask, const Transform& transform,
                                                float, int32_t worldIndex, Entity* parent) {
  // The owner keeps the null in the event's slot and counts that slot as finished, so a masked-out
  // kind never holds the effect open.
  if (!(kindMask & kEK_CameraShake)) return nullptr;
  return new (PooledIn{kMem_Effect})
      CameraShakeEventInstance(*this, transform, parent, owner, eventIndex, worldIndex);
}

RTTI_DEFINE_ABSTRACT_CLASS(CameraShakeEventInstance, RTTIObject, kMem_Effect)
RTTI_NO_ATTRIBUTES(CameraShakeEventInstance)

CameraShakeEventInstance::CameraShakeEventInstance(const CameraShakeEvent& event,
                                                   const Transform& transform, Entity* parent,
                                                   EffectInstance& owner, int32_t eventIndex,
                                                   int32_t worldIndex)
    : EventInstance(transform, parent, owner, eventIndex, worldIndex) {
  // The shake is copied so that scaling the durations leaves the shared event as authored. The
  // owner must know its duration scale before it creates its events, as EffectInstance::Init does.
  // With a scale of 0.5, a 2 s shake runs 1 s, and its controller rumble shortens by the same
  // factor.
  m_shake = event.m_cameraShake;
  m_shake.m_duration *= owner.GetDurationScale();
  m_shake.m_controllerRumble.m_duration *= owner.GetDurationScale();
}

// The shake is fire and forget: it goes to the cameras once and the instance is finished in the
// same call. The check at the top keeps a second Start from shaking the cameras again.
void CameraShakeEventInstance::Start() {
  if (m_state == kES_Finished) return;
  CameraManager::Instance().ShakeCamerasAt(m_transform.position, m_shake);
  // The cameras are handed a shake of any strength, but the observer hears only of those above
  // zero.
  if (g_shakeObserver && m_shake.m_strength > 0.f) g_shakeObserver(m_transform.position, m_shake);
  m_state = kES_Finished;
}

// ---- sound

RTTI_DEFINE_CLASS(SoundEvent, Event, kMem_Effect)
void SoundEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, SoundEvent, m_soundCue, "SoundCue");
}

EventInstance* SoundEvent::CreateInstance(EffectInstance& owner, int32_t eventIndex,
                                          uint32_t kindMask, const Transform& transform, float,
                                          int32_t worldIndex, Entity* parent) {
  if (!(kindMask & kEK_Sound)) return nullptr;
  return new (PooledIn{kMem_Effect})
      SoundEventInstance(transform, parent, owner, eventIndex, worldIndex);
}

RTTI_DEFINE_ABSTRACT_CLASS(SoundEventInstance, RTTIObject, kMem_Effect)
RTTI_NO_ATTRIBUTES(SoundEventInstance)

SoundEventInstance::SoundEventInstance(const Transform& transform, Entity* parent,
                                       EffectInstance& owner, int32_t eventIndex,
                                       int32_t worldIndex)
    : EventInstance(transform, parent, owner, eventIndex, worldIndex) {}

// StopSound rather than Stop: only the mixer's sound has to go, as nobody reads the state of an
// instance being deleted.
SoundEventInstance::~SoundEventInstance() { StopSound(); }

// Both tests are needed: the handle may no longer resolve, or it may still name a sound that has
// stopped playing. Callers can take a null as "nothing to move or stop".
SoundInstance* SoundEventInstance::Sound() const {
  SoundInstance* sound = m_sound.Resolve();
  return sound && sound->IsPlaying() ? sound : nullptr;
}

bool SoundEventInstance::CueResolves() {
  auto* event = static_cast<SoundEvent*>(GetEvent());
  return event && event->m_soundCue.Resolve();
}

void SoundEventInstance::StopSound() {
  if (SoundInstance* sound = Sound()) sound->Stop(false);
}

// An event that is gone or ruled out by the gore option finishes here without a sound, so the
// effect does not wait for it. Otherwise the cue plays from the instance's current position, and
// Update notices when it ends.
void SoundEventInstance::Start() {
  auto* event = static_cast<SoundEvent*>(GetEvent());
  if (!event || event->IsGoreFiltered()) {
    m_state = kES_Finished;
    return;
  }
  m_sound = SoundManager::Instance().PlayCueAt(event->m_soundCue, m_transform.position, true);
  m_state = kES_Running;
}

void SoundEventInstance::Pause() {
  StopSound();
  m_state = kES_Paused;
}

void SoundEventInstance::Stop() {
  if (m_state == kES_Stopping || m_state == kES_Finished) return;
  // The path is a borrowed pointer that Update reads on each call, so whoever set it must keep it
  // alive until this point or until SetSpline replaces it.
  m_spline = nullptr;
  // Pause silences the sound but leaves kES_Paused behind, so the final state has to be written
  // after it.
  Pause();
  m_state = kES_Finished;
}

void SoundEventInstance::SetTransform(const Transform& transform) {
  const Event* event = GetEvent();
  if (!event) {
    m_transform = transform;
    return;
  }
  // The arguments run parent, result, local: the event's authored offset is applied on top of the
  // effect's transform. Without the event there is no offset to read, and the effect's transform
  // is taken as it is.
  Transform::Multiply(transform, m_transform, event->LocalTransform());
}

// Active means that the cue can be found, not that a sound is playing. EffectInstance uses this
// answer to choose who receives targets, colours, alpha and sort bias.
bool SoundEventInstance::IsActive() { return CueResolves(); }

int32_t SoundEventInstance::Update(float) {
  // A sound on a path sits at the path's point nearest the listener, so a river or a road is heard
  // from its closest part. This runs after SetTransform within UpdateWithTransform and so
  // overrides the placement just made. A negative answer means no segment was found, and the
  // position stays.
  if (m_spline) {
    vec3 nearest;
    if (m_spline->FindClosestSegment(SoundManager::Instance().ListenerPosition(), nearest) >= 0)
      m_transform.position = nearest;
  }
  SoundInstance* sound = Sound();
  if (sound) sound->SetPosition(m_transform.position);
  switch (m_state) {
    case kES_Running:
      // A sound that could not be played has no live handle either, so it ends here at the next
      // Update like one that has run out.
      if (!sound) m_state = kES_Finished;
      break;
    case kES_Paused:
    case kES_NotStarted:
      // An instance that waits on a cue which no longer resolves would keep the effect alive for
      // nothing, so it gives up.
      if (!CueResolves()) m_state = kES_Finished;
      break;
    default:
      break;
  }
  return m_state;
}

bool SoundEventInstance::HasTimelineEnded(float elapsed, bool stopping) const {
  // A sound's end is the mixer's to tell, and peers' mixers differ: on the
  // timeline it ends as it starts.
  (void)stopping;
  if (m_state == kES_Finished) return true;
  const Event* event = GetEvent();
  // With a start time of 0.5 s the answer is false at 0.4 s elapsed and true from 0.5 s on, even
  // if the sound is still heard.
  return !event || elapsed >= event->m_startTime;
}

// ---- child effects

RTTI_DEFINE_CLASS(EffectEvent, Event, kMem_Effect)
void EffectEvent::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, EffectEvent, m_effects, "Effects");
  REFLECT_MEMBER(list, EffectEvent, m_durationScale, "DurationScale");
  REFLECT_MEMBER(list, EffectEvent, m_chooseOne, "ChooseOne");
}

void EffectEvent::OnRead(InputDataStream&) {
  // The scale is multiplied into the durations of all effects nested below this event, so one NaN
  // or infinity would spread through them. Zero and negative values are finite and pass unchanged.
  if (std::isfinite(m_durationScale)) return;
  LOG_WARN(kLogCh_Rsrc, "%s: an EffectEvent's DurationScale is not finite; 1 is used",
           EffectReadSource());
  m_durationScale = 1.f;
}

EventInstance* EffectEvent::CreateInstance(EffectInstance& owner, int32_t eventIndex,
                                           uint32_t kindMask, const Transform& transform,
                                           float scale, int32_t worldIndex, Entity* parent) {
  if (!(kindMask & kEK_Effect)) return nullptr;
  return new (PooledIn{kMem_Effect})
      EffectEventInstance(*this, transform, parent, owner, eventIndex, kindMask, scale, worldIndex);
}

RTTI_DEFINE_ABSTRACT_CLASS(EffectEventInstance, RTTIObject, kMem_Effect)
RTTI_NO_ATTRIBUTES(EffectEventInstance)

namespace {

const char* EffectName(RsHandle handle) {
  const char* name = RsRef<Effect>::GetShortName(handle);
  return name ? name : "(unnamed)";
}

// One line naming the chain of effects being built and the one that would close it.
void RefuseNesting(const Array<RsHandle>& chain, RsHandle child, bool cycle) {
  String text;
  // With A and B being built and A asked for again, the line reads "A -> B -> A".
  for (RsHandle handle : chain) {
    text.Append(EffectName(handle));
    text.Append(" -> ");
  }
  text.Append(EffectName(child));
  LOG_WARN(kLogCh_Game, "child effect refused (%s): %s",
           cycle ? "it contains itself" : "nested too deep", text.CStr());
}

// The parent's own world when there is a parent: a lockstep peer sharing the
// process with others has a world 0 of its own.
Random* WorldRandom(int32_t worldIndex, const Entity* parent) {
  SimWorld* world = parent && parent->GetWorld()
                        ? parent->GetWorld()
                        : SimulationManager::Instance().GetWorld(worldIndex);
  // Null when neither the parent nor the simulation manager has a world; the caller then takes the
  // first effect of its list.
  return world ? &world->GetRandom() : nullptr;
}

}  // namespace

EffectEventInstance::EffectEventInstance(const EffectEvent& event, const Transform& transform,
                                         Entity* parent, EffectInstance& owner, int32_t eventIndex,
                                         uint32_t kindMask, float scale, int32_t worldIndex)
    : EventInstance(transform, parent, owner, eventIndex, worldIndex),
      m_local(event.LocalTransform()) {
  // The base constructor stored the effect's bare transform; the event's offset goes in before the
  // children are created from it. m_local keeps the offset so that later moves need not look the
  // event up.
  Transform::Multiply(transform, m_transform, m_local);
  // The child's Init multiplies its own scale in as well. An event scale of 2 under an owner scale
  // of 0.5 passes on 1, and a child effect authored with 3 then runs at 3.
  const float factor = event.m_durationScale * owner.GetDurationScale();
  const uint32_t count = event.m_effects.Count();
  uint32_t first = 0, end = count;
  if (event.m_chooseOne) {
    // Leaving here avoids a remainder by zero, and an empty list draws no number from the world's
    // random sequence.
    if (count == 0) return;
    Random* random = WorldRandom(worldIndex, parent);
    // Only the chosen index is visited by the loop below: a draw of 7 with 3 effects gives 7 % 3 =
    // 1, so first is 1 and end is 2.
    first = random ? random->NextUInt32() % count : 0;
    end = first + 1;
  }
  EffectManager& manager = EffectManager::Instance();
  const Array<RsHandle>& chain = manager.CreationChain();
  for (uint32_t i = first; i < end; ++i) {
    const RsHandle child = event.m_effects[i].GetHandle();
    // CreateEffect keeps an effect's handle in the chain while its Init runs, so the chain holds
    // the owner and all effects it is being built for. If A holds B and B holds A, the chain is A,
    // B when B asks for A, and A is found. Without this test the constructors would call each
    // other without end.
    const bool cycle = RsHandleIsValid(child) && chain.Find(child) >= 0;
    if (cycle || chain.Count() >= EffectManager::kMaxNesting) {
      RefuseNesting(chain, child, cycle);
      // One refused child empties the whole event: those already made are released at once instead
      // of playing as a partial group.
      for (const EffectHandle& made : m_children) manager.ReleaseEffect(made, false);
      m_children.Clear();
      return;
    }
    // The children are created unstarted, as the event's own start time may still lie ahead; Start
    // sets them going. The same kind mask goes down, so a kind left out of the parent is left out
    // of the children too.
    m_children.Add(manager.CreateEffect(event.m_effects[i], m_transform.position, scale,
                                        m_transform.rotation, worldIndex, parent, kindMask, factor,
                                        false));
  }
}

EffectEventInstance::~EffectEventInstance() { Stop(); }

void EffectEventInstance::Start() {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->Start();
  m_state = kES_Running;
}

void EffectEventInstance::Pause() {
  m_state = kES_Paused;
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->Pause();
}

// Stopping is not the end: the children may still have events to wind down, and Update reports
// kES_Finished only once no child is left.
void EffectEventInstance::Stop() {
  if (m_state == kES_Stopping || m_state == kES_Finished) return;
  m_state = kES_Stopping;
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->Stop();
}

void EffectEventInstance::PlaceChildren(const Transform* effectTransform) {
  if (effectTransform) Transform::Multiply(*effectTransform, m_transform, m_local);
  // Walking backwards makes the swap removal sound: the last child, which moves into the gap, has
  // already been visited. With three children and index 1 gone, child 2 moves to index 1 and the
  // walk goes on at 0.
  for (uint32_t i = m_children.Count(); i-- > 0;) {
    EffectInstance* instance = m_children[i].Resolve();
    if (!instance) {
      m_children.RemoveAtSwap(i);
      continue;
    }
    if (effectTransform) instance->SetTransform(m_transform.rotation, m_transform.position);
  }
}

// A null transform makes PlaceChildren drop the dead handles and move nothing.
void EffectEventInstance::DropEnded() { PlaceChildren(nullptr); }

void EffectEventInstance::SetTransform(const Transform& transform) { PlaceChildren(&transform); }

int32_t EffectEventInstance::Update(float) {
  if (m_state == kES_Paused || m_state == kES_NotStarted || m_state == kES_Finished) return m_state;
  DropEnded();
  if (m_children.IsEmpty()) m_state = kES_Finished;
  return m_state;
}

// Moving and dropping ended children happen in one walk, so the base version's SetTransform
// followed by Update is not needed. A paused event still follows the effect here, while plain
// Update returns early for it.
int32_t EffectEventInstance::UpdateWithTransform(float, const Transform& transform) {
  if (m_state == kES_NotStarted || m_state == kES_Finished) return m_state;
  PlaceChildren(&transform);
  if (m_children.IsEmpty()) m_state = kES_Finished;
  return m_state;
}

// The children are asked rather than the elapsed time, since each child has a clock of its own
// that began when it was started. A handle that no longer resolves counts as ended.
bool EffectEventInstance::HasTimelineEnded(float, bool) const {
  if (m_state == kES_NotStarted) return false;
  for (const EffectHandle& child : m_children)
    if (const EffectInstance* instance = child.Resolve(); instance && !instance->HasTimelineEnded())
      return false;
  return true;
}

// This and the pushes below reach the live children at the time of the call; a child's
// EffectInstance hands them to its own events, so they travel down through nested effects.
void EffectEventInstance::SetTarget(const EntityRef& target, vec3 offset) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->SetTarget(target, offset);
}

void EffectEventInstance::SetEventVector(vec3 vector) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->SetEventVector(vector);
}

void EffectEventInstance::SetSpline(const SplinePath* spline) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->SetSpline(spline);
}

void EffectEventInstance::SetColor(const Color& color) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->SetColor(color);
}

void EffectEventInstance::SetAlpha(float alpha) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->SetAlpha(alpha);
}

void EffectEventInstance::SetDistanceCull(float nearDistance, float farDistance) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve())
      instance->SetDistanceCull(nearDistance, farDistance);
}

void EffectEventInstance::SetSortBias(float bias) {
  for (const EffectHandle& child : m_children)
    if (EffectInstance* instance = child.Resolve()) instance->SetSortBias(bias);
}

// ---- registration

namespace {
// An event class and its instance class go in side by side; a kind added to this table needs both
// entries.
const RTTIClassEntry kEventKindClasses[] = {
    RTTI_CLASS_ENTRY(CameraShakeEvent), RTTI_CLASS_ENTRY(CameraShakeEventInstance),
    RTTI_CLASS_ENTRY(SoundEvent),       RTTI_CLASS_ENTRY(SoundEventInstance),
    RTTI_CLASS_ENTRY(EffectEvent),      RTTI_CLASS_ENTRY(EffectEventInstance),
    RTTI_CLASS_ENTRY(ParticleEvent),    RTTI_CLASS_ENTRY(ParticleEventInstance),
};
}  // namespace

void RegisterEventKinds() {
  (void)CameraShakeData::GetAttributes();
  // A particle event's text names a particle system resource.
  RegisterParticleSystemResource();
  RegisterClasses("effect events", kEventKindClasses);
}
