#pragma once
// Effect: a named resource holding a timeline of authored events (a shake at
// 0.0 s, a sound at 0.5 s, a child effect...). Each event class has a running
// counterpart, an EventInstance, that an EffectInstance creates when the effect
// plays and drives through the fixed interface below. The effect owns its events.
// Events are read from text once and never change while effects play; main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Color.h"
#include "core/math/Euler.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "reflect/ValueCodec.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"
#include "reflect/DataStream.h"

class Entity;
class EffectInstance;
class EventInstance;
class SplinePath;

// The bit of each event kind in an event-kind mask.
enum EventKindBits : uint32_t {
  kEK_CameraShake = 0x1,
  kEK_Decal = 0x2,
  kEK_Effect = 0x4,
  kEK_Light = 0x8,
  kEK_Mesh = 0x10,
  kEK_Metaparticle = 0x20,
  kEK_Particle = 0x40,
  kEK_Post = 0x80,
  kEK_ProjectedLight = 0x100,
  kEK_RigidBody = 0x200,
  kEK_Sound = 0x400,
  kEK_Material = 0x800,
  kEK_Time = 0x1000,
  kEK_All = 0xFFFFFFFFu,
};

// What EventInstance::Update answers. 4 is not used; 5 is final.
enum EventState : int32_t {
  kES_Running = 0,
  kES_Paused = 1,
  kES_Stopping = 2,
  kES_NotStarted = 3,
  kES_Finished = 5,
};

// One authored event of a timeline.
class Event : public RTTIObject {
  RTTI_DECLARE_CLASS(Event)

 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // A new running instance, or null when the kind's bit is clear in the mask.
  virtual EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex,
                                        uint32_t kindMask, const Transform& transform, float scale,
                                        int32_t worldIndex, Entity* parent) = 0;

  Euler GetOrientationEuler() const;
  void SetOrientationEuler(const Euler& angles);
  // Position and orientation as one transform: the event's offset from the effect.
  Transform LocalTransform() const { return Transform{m_position, m_orientation}; }
  // True when the profile's gore option rules the event out (GoreOnly with gore
  // off, NoGoreOnly with gore on); false without a profile.
  bool IsGoreFiltered() const;

  bool m_enabled = true;
  float m_startTime = 0.f;
  bool m_looping = false;  // stored only
  bool m_goreOnly = false;
  bool m_noGoreOnly = false;
  vec3 m_position{0.f, 0.f, 0.f};
  quat m_orientation{0.f, 0.f, 0.f, 1.f};
};

// Where the gore filter reads the profile's Gore option: the function answers
// false when there is no profile (or no options record), else true with the option.
using GoreOptionSource = bool (*)(bool* goreOn);
void SetGoreOptionSource(GoreOptionSource source);

// The running counterpart of an event inside one effect instance. Every kind
// supplies Start to Update; the pushes do nothing unless a kind uses them.
class EventInstance : public RTTIObject {
  RTTI_DECLARE_CLASS(EventInstance)

 public:
  EventInstance(const Transform& transform, Entity* parent, EffectInstance& owner,
                int32_t eventIndex, int32_t worldIndex);
  ~EventInstance() override = default;
  EventInstance(const EventInstance&) = delete;
  EventInstance& operator=(const EventInstance&) = delete;

  virtual void Start() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void ReleaseResources() = 0;
  virtual void SetTransform(const Transform& transform) = 0;
  virtual bool IsActive() = 0;
  virtual int32_t Update(float dt) = 0;
  virtual int32_t UpdateWithTransform(float dt, const Transform& transform) {
    SetTransform(transform);
    return Update(dt);
  }
  virtual void SetTarget(const EntityRef& target, vec3 offset) {
    (void)target;
    (void)offset;
  }
  virtual void SetEventVector(vec3 vector) { (void)vector; }
  virtual void SetSpline(const SplinePath* spline) { (void)spline; }
  virtual void SetColor(const Color& color) { (void)color; }
  virtual void SetAlpha(float alpha) { (void)alpha; }
  virtual void SetDistanceCull(float nearDistance, float farDistance) {
    (void)nearDistance;
    (void)farDistance;
  }
  virtual void SetSortBias(float bias) { (void)bias; }

  // Whether the event has run its course on the timeline, by what every peer
  // knows alike (see EffectInstance::HasTimelineEnded): the base asks the state.
  virtual bool HasTimelineEnded(float elapsed, bool stopping) const {
    (void)elapsed;
    (void)stopping;
    return m_state == kES_Finished;
  }

  // The instance's event in its effect's timeline; null when the effect is not loaded.
  Event* GetEvent() const;

  // The state each kind keeps and answers from Update.
  int32_t m_state = kES_NotStarted;
  Transform m_transform;
  RsWeakRef<Effect> m_effect;  // the owner's effect, no count of its own
  int32_t m_eventIndex;
  EntityRef m_parent;
  EffectInstance& m_owner;
  // Last, so a kind's first four bytes of state fill the room behind it.
  int32_t m_worldIndex;
};

// The list an effect's timeline attributes read and write: a bracketed list of
// event objects. Reading names and drops what is not an event and refuses
// events with non-finite times or placement; more than kMaxEvents fails the read.
template <>
struct ValueCodec<Array<Event*>> {
  static void Write(OutputDataStream& stream, const Array<Event*>& value);
  static void Read(InputDataStream& stream, Array<Event*>& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(Array<Event*>& value, const CompiledWord* words, const uint8_t* bytes);
};

class Effect : public RTTIObject {
  RTTI_DECLARE_CLASS(Effect)

 public:
  static constexpr uint32_t kMaxEvents = 4096;

  Effect() = default;
  ~Effect() override;
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // The "Timeline" view: a copy of the list, sharing the events.
  Array<Event*> GetTimeline() const;
  // Takes the enabled events of the list in order (deleting disabled ones and
  // the current events the list does not hold), then sorts them by start time.
  void SetTimeline(const Array<Event*>& events);
  // The "SortedTimeline" form: taken as it stands.
  Array<Event*> GetSortedTimeline() const { return m_timeline; }
  void SetSortedTimeline(const Array<Event*>& events);
  const Array<Event*>& Events() const { return m_timeline; }
  // Takes the other effect's events and settings; it is left empty.
  void TakeFrom(Effect& other);

  // The exchange sort of the timeline: a later event moves ahead of an earlier
  // position when it starts strictly before it.
  static void SortByStartTime(Array<Event*>& events);

  bool m_atomicSorting = false;
  bool m_simTicking = false;
  float m_sortBias = 0.f;
  float m_durationScale = 1.f;

 private:
  // Deletes the current events not in `keep`.
  void ReplaceEvents(Array<Event*>& taken);

  Array<Event*> m_timeline{kMem_Effect};
};

// The resource type "Effect" with its text form, taken over from the placeholder
// in its place. Registers the event classes too. Once; start-up or first use.
void RegisterEffectTypes();
// An effect read from text (null when refused), for tools and tests; `source`
// names it in messages.
Effect* ReadEffectText(const char* text, uint32_t length, const char* source);
String WriteEffectText(const Effect& effect);
// The name messages give the text being read ("Effect" when none).
const char* EffectReadSource();
// The effect a reference names, loading it now when it is not resident.
Effect* GetEffect(const RsRef<Effect>& effect);
Effect* GetEffect(RsHandle handle);
