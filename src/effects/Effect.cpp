/*
 * Defines an effect as an owned list of timeline events, together with its text form and its
 * resource type. Reading runs from ReadEffectResource through ReadObject to the event list codec,
 * which builds the events one by one and hands them to the Effect through its attribute setter.
 * From then on the Effect owns them, and an EventInstance finds its event by index. A reload moves
 * the new contents into the existing Effect, so its address stays the same. The source name kept
 * in t_source for log messages is set around a read and put back afterwards. RegisterEffectTypes
 * must run before effect text can be read.
 */
#include "effects/Effect.h"

#include <cmath>

#include "core/Log.h"
#include "core/math/Mat4.h"
#include "effects/EffectManager.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"
#include "world/level/LevelData.h"

// ---- Event

RTTI_DEFINE_ABSTRACT_CLASS(Event, RTTIObject, kMem_Effect)
void Event::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Event, m_enabled, "Enabled");
  REFLECT_MEMBER(list, Event, m_startTime, "StartTime");
  REFLECT_MEMBER(list, Event, m_looping, "Looping");
  REFLECT_MEMBER(list, Event, m_goreOnly, "GoreOnly");
  REFLECT_MEMBER(list, Event, m_noGoreOnly, "NoGoreOnly");
  REFLECT_MEMBER(list, Event, m_position, "Position");
  // Stored as a quaternion but exposed as Euler angles, converted on each access.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Euler, Event>(
                         "Orientation", &Event::GetOrientationEuler, &Event::SetOrientationEuler));
}

// Goes by way of a matrix. Different angle triples can describe one rotation, so the result may
// differ from the angles that were set while meaning the same orientation.
Euler Event::GetOrientationEuler() const {
  mat4 m;
  mat4::FromQuat(m_orientation, m);
  Euler e;
  Euler::FromMatrix(m, e);
  return e;
}

void Event::SetOrientationEuler(const Euler& angles) { quat::FromEuler(angles, m_orientation); }

namespace {
GoreOptionSource g_goreSource = nullptr;
}  // namespace

void SetGoreOptionSource(GoreOptionSource source) { g_goreSource = source; }

// True means the event is to be left out. m_goreOnly filters it when gore is off and m_noGoreOnly
// when gore is on, so an event with both flags is filtered either way. If no source is installed
// or the source cannot answer, nothing is filtered.
bool Event::IsGoreFiltered() const {
  if (!m_goreOnly && !m_noGoreOnly) return false;
  bool goreOn = false;
  if (!g_goreSource || !g_goreSource(&goreOn)) return false;
  return (m_goreOnly && !goreOn) || (m_noGoreOnly && goreOn);
}

// ---- EventInstance

RTTI_DEFINE_ABSTRACT_CLASS(EventInstance, RTTIObject, kMem_Effect)
RTTI_NO_ATTRIBUTES(EventInstance)

EventInstance::EventInstance(const Transform& transform, Entity* parent, EffectInstance& owner,
                             int32_t eventIndex, int32_t worldIndex)
    : m_transform(transform),
      m_effect(owner.GetEffectRef()),
      m_eventIndex(eventIndex),
      m_parent(parent),
      m_owner(owner),
      m_worldIndex(worldIndex) {}

// Looked up afresh by index because a reload deletes the old events while the Effect stays, which
// would leave a stored pointer dangling. Callers must handle null: the effect may be gone, or its
// new timeline may be shorter than the index.
Event* EventInstance::GetEvent() const {
  const Effect* effect = GetEffect(m_effect.GetHandle());
  if (!effect || m_eventIndex < 0 || uint32_t(m_eventIndex) >= effect->Events().Count())
    return nullptr;
  return effect->Events()[uint32_t(m_eventIndex)];
}

// ---- the timeline's text

namespace {

// One per thread, so that loads on different threads do not mix up their names. The pointer is
// borrowed and must outlive the read it is set for.
thread_local const char* t_source = nullptr;

bool Finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const quat& q) { return Finite(vec3{q.x, q.y, q.z}) && std::isfinite(q.w); }

// One element of a timeline list: an event, or null for a null value, a class
// that is not an event (named and skipped) or an event with bad numbers.
Event* ReadEvent(InputDataStream& stream, uint32_t index) {
  if (stream.ReadNull()) return nullptr;
  Name className;
  stream.ReadTokenName(className);
  const RTTIType* type = className.IsEmpty() ? nullptr : RTTITypeRegistry::FindByName(className);
  if (!type || !type->IsA(Event::StaticType())) {
    LOG_WARN(kLogCh_Rsrc, "%s: event %u: '%s' is not an event class; the event is dropped",
             EffectReadSource(), index, className.CStr());
    // The body is skipped as a whole so that the stream stands at the next element. A class name
    // may also come without a body, hence the check for the brace.
    if (!stream.AtEnd() && stream.PeekOpenBrace()) stream.SkipValue();
    return nullptr;
  }
  RTTIObject* object = type->Create();
  if (!object) {
    if (!stream.AtEnd() && stream.PeekOpenBrace()) stream.SkipValue();
    return nullptr;
  }
  // Without a body the event keeps its default values.
  if (!stream.AtEnd() && stream.PeekOpenBrace()) {
    ReadAttributes(object, type->Attributes(), stream);
    object->OnRead(stream);
  }
  Event* event = static_cast<Event*>(object);
  // Only the first bad field is named. A NaN start time would also upset the sorting, since each
  // comparison with it is false.
  const char* bad = !std::isfinite(event->m_startTime) ? "StartTime"
                    : !Finite(event->m_position)       ? "Position"
                    : !Finite(event->m_orientation)    ? "Orientation"
                                                       : nullptr;
  if (bad) {
    LOG_WARN(kLogCh_Rsrc, "%s: event %u (%s): %s is not finite; the event is refused",
             EffectReadSource(), index, className.CStr(), bad);
    delete event;
    return nullptr;
  }
  return event;
}

}  // namespace

const char* EffectReadSource() { return t_source ? t_source : "Effect"; }

// A null entry is written as null, but Read drops it, so positions can shift after a round trip.
void ValueCodec<Array<Event*>>::Write(OutputDataStream& stream, const Array<Event*>& value) {
  stream.WriteToken(kToken_OpenBracket);
  for (const Event* event : value) {
    if (event) WriteObject(stream, event);
    else stream.WriteNull();
  }
  stream.WriteToken(kToken_CloseBracket);
}

void ValueCodec<Array<Event*>>::Read(InputDataStream& stream, Array<Event*>& value) {
  // Clears pointers only; events already in the list are not deleted here.
  value.Clear();
  if (!stream.ExpectToken(kToken_OpenBracket)) {
    stream.SkipValue();
    return;
  }
  uint32_t index = 0;
  bool tooMany = false;
  while (!stream.ExpectToken(kToken_CloseBracket, true)) {
    if (stream.AtEnd() || stream.HasError()) break;
    const uint32_t before = stream.GetPosition();
    Event* event = ReadEvent(stream, index++);
    // The count covers each element read, including nulls and dropped events. Reading goes on past
    // the limit, deleting what comes, so that the stream still reaches the closing bracket; the
    // error is held back until after the loop because HasError would end it early.
    if (index > Effect::kMaxEvents) {
      delete event;
      tooMany = true;
    } else if (event) {
      value.Add(event);
    }
    // An element that consumed nothing would be read again forever.
    if (stream.GetPosition() == before) {
      stream.ReportError(String("an event list element could not be read"));
      break;
    }
  }
  if (tooMany)
    stream.ReportError(String::Formatted("more than %u events in one effect", Effect::kMaxEvents));
  // All or nothing: after an error the events read so far have no other owner, so they are deleted
  // and the list is left empty.
  if (stream.HasError()) {
    for (Event* event : value) delete event;
    value.Clear();
  }
}

// Timelines exist as text only, so compiling is refused, and the value is skipped to keep the
// stream in step.
bool ValueCodec<Array<Event*>>::Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream) {
  stream.ReportError(String("an effect timeline has no compiled form"));
  stream.SkipValue();
  return false;
}

CompiledUse ValueCodec<Array<Event*>>::Apply(Array<Event*>& value, const CompiledWord*,
                                             const uint8_t*) {
  value.Clear();
  return {0, 0};
}

// ---- Effect

RTTI_DEFINE_CLASS(Effect, RTTIObject, kMem_Effect)
void Effect::DeclareAttributes(AttributeList& list) {
  // Both list attributes end up in m_timeline. This one sorts and discards disabled events when
  // set, whereas "SortedTimeline" keeps the order and the disabled events it is given.
  Attribute* timeline =
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<Event*>, Effect>(
                             "Timeline", &Effect::GetTimeline, &Effect::SetTimeline));
  // The editing view: the saved form is "SortedTimeline".
  timeline->SetFlags(timeline->GetFlags() & ~uint32_t(kAF_Persistent));
  REFLECT_MEMBER(list, Effect, m_atomicSorting, "AtomicSorting");
  REFLECT_MEMBER(list, Effect, m_simTicking, "SimTicking");
  REFLECT_MEMBER(list, Effect, m_sortBias, "SortBias");
  REFLECT_MEMBER(list, Effect, m_durationScale, "DurationScale");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<Event*>, Effect>(
                         "SortedTimeline", &Effect::GetSortedTimeline, &Effect::SetSortedTimeline));
}

Effect::~Effect() {
  for (Event* event : m_timeline) delete event;
}

// Copies the pointers, not the events. The Effect still owns them, so the caller must not delete
// them, and they may be deleted when the timeline is replaced.
Array<Event*> Effect::GetTimeline() const {
  Array<Event*> copy(kMem_Effect);
  copy.Append(m_timeline.Data(), m_timeline.Count());
  return copy;
}

// Takes ownership of the events in the given list and deletes the current ones that are not in it.
// The list must hold no duplicates, or the destructor would delete an event twice, and it must not
// be m_timeline itself, which is cleared before the copy. The given array is left as it was.
void Effect::ReplaceEvents(Array<Event*>& taken) {
  for (Event* event : m_timeline)
    if (taken.Find(event) < 0) delete event;
  m_timeline.Clear();
  m_timeline.Append(taken.Data(), taken.Count());
}

void Effect::SetTimeline(const Array<Event*>& events) {
  // The given list may hold events of the current timeline: it is taken first,
  // and only the current events it does not hold are deleted.
  Array<Event*> taken(kMem_Effect);
  taken.Reserve(events.Count());
  for (Event* event : events) {
    if (!event || taken.Find(event) >= 0) continue;
    if (event->m_enabled) {
      taken.Add(event);
    } else {
      // A disabled event must leave m_timeline before it is deleted, or ReplaceEvents would delete
      // it again. With A and B current and B disabled in the given list, B is removed and deleted
      // here, A alone is taken, and ReplaceEvents finds nothing more to delete.
      const int held = m_timeline.Find(event);
      if (held >= 0) m_timeline.RemoveAtSwap(uint32_t(held));
      delete event;
    }
  }
  ReplaceEvents(taken);
  SortByStartTime(m_timeline);
}

void Effect::SetSortedTimeline(const Array<Event*>& events) {
  Array<Event*> taken(kMem_Effect);
  taken.Reserve(events.Count());
  for (Event* event : events)
    if (event && taken.Find(event) < 0) taken.Add(event);
  ReplaceEvents(taken);
}

// Moves the contents and leaves this object in place, so pointers to the Effect stay valid across
// a reload, though pointers to its old events do not.
void Effect::TakeFrom(Effect& other) {
  if (&other == this) return;
  ReplaceEvents(other.m_timeline);
  // Ownership has passed on; without this the other's destructor would delete the events just
  // taken.
  other.m_timeline.Clear();
  m_atomicSorting = other.m_atomicSorting;
  m_simTicking = other.m_simTicking;
  m_sortBias = other.m_sortBias;
  m_durationScale = other.m_durationScale;
}

// Compares each pair, so the cost grows with the square of the count. Events with equal start
// times may change order: A at 2, B at 2 and C at 1 become C, B, A, because C trades places with
// A.
void Effect::SortByStartTime(Array<Event*>& events) {
  const uint32_t count = events.Count();
  for (uint32_t p = 0; p < count; ++p)
    for (uint32_t q = p + 1; q < count; ++q)
      if (events[q]->m_startTime < events[p]->m_startTime) {
        Event* swap = events[p];
        events[p] = events[q];
        events[q] = swap;
      }
}

// ---- the resource type

namespace {

void ReadEffectResource(void** slot, InputDataStream& stream) {
  RTTIObject* object = nullptr;
  if (!stream.AtEnd() && stream.ReadNull()) {
    *slot = nullptr;
    return;
  }
  ReadObject(stream, object);
  // Reported as a stream error so that the refusal below also disposes of an object of the wrong
  // type.
  if (object && !object->GetType()->IsA(Effect::StaticType())) {
    stream.ReportError(
        String::Formatted("'%s' is not an Effect", object->GetType()->GetName().CStr()));
  }
  // The slot is not touched on refusal, so an effect already loaded stays in use.
  if (!object || stream.HasError()) {
    LOG_ERROR(kLogCh_Rsrc, "%s: the effect text was refused", EffectReadSource());
    delete object;
    return;
  }
  Effect* fresh = static_cast<Effect*>(object);
  if (!std::isfinite(fresh->m_durationScale)) {
    LOG_WARN(kLogCh_Rsrc, "%s: DurationScale is not finite; 1 is used", EffectReadSource());
    fresh->m_durationScale = 1.f;
  }
  if (!std::isfinite(fresh->m_sortBias)) fresh->m_sortBias = 0.f;
  if (auto* held = static_cast<Effect*>(*slot)) {
    held->TakeFrom(*fresh);
    delete fresh;
    return;
  }
  *slot = fresh;
}

void WriteEffectResource(const void* object, TextOutputDataStream& stream) {
  if (!object) {
    stream.WriteNull();
    return;
  }
  WriteObject(stream, static_cast<const Effect*>(object));
}

void* LoadEffectFile(const char* path, const Rs_Descriptor* descriptor) {
  // The previous name is kept and restored so that a read begun inside another does not take away
  // the outer one's name.
  const char* outer = t_source;
  t_source = path;
  void* object = Rs_LoadTextResourceFile(path, descriptor);
  t_source = outer;
  return object;
}

RsObjectManager<Effect> g_effectManager(kMem_Effect);
Rs_Descriptor g_realEffect("Effect", "Effect", "Effect", uint32_t(sizeof(Effect)), kRsCat_World,
                           kRsFlag_KeepExtension, 0, 1, &g_effectManager);

const RTTIClassEntry kEffectClasses[] = {
    RTTI_CLASS_ENTRY(Event),
    RTTI_CLASS_ENTRY(EventInstance),
    RTTI_CLASS_ENTRY(Effect),
};

}  // namespace

void RegisterEventKinds();

// The static initialiser runs the registration once, which lets ReadEffectText call this each
// time. Nothing called inside may come back here, since re-entering the initialisation of a static
// is undefined. The base classes are registered before the event kinds.
void RegisterEffectTypes() {
  static const bool done = [] {
    RegisterLevelTypes();  // the placeholder's place in the type order
    RegisterClasses("effects", kEffectClasses);
    RegisterEventKinds();
    Rs_Descriptor* type = EffectDescriptor();
    if (type->GetManager() != &g_effectManager &&
        type->TakeSettingsFrom(g_realEffect, &Effect::GetAttributes, &WriteEffectResource,
                               &ReadEffectResource)) {
      // Only entries using the general text loader are redirected, so that messages name the file;
      // other loaders stay as they are.
      for (const RsExtensionEntry* e = type->GetExtensionLoaders(); e; e = e->next)
        if (e->loader == &Rs_LoadTextResourceFile)
          const_cast<RsExtensionEntry*>(e)->loader = &LoadEffectFile;
    }
    return true;
  }();
  (void)done;
}

// The caller owns the result. It is null when the text is refused or is itself a null value.
Effect* ReadEffectText(const char* text, uint32_t length, const char* source) {
  RegisterEffectTypes();
  const char* outer = t_source;
  t_source = source;
  static const char kEmpty[1] = {0};
  // For a length of 0 the text pointer is not used, so it may be null.
  TextInputDataStream stream(length ? text : kEmpty, length);
  void* slot = nullptr;
  ReadEffectResource(&slot, stream);
  t_source = outer;
  return static_cast<Effect*>(slot);
}

String WriteEffectText(const Effect& effect) {
  TextOutputDataStream out;
  WriteObject(out, &effect);
  return out.GetText();
}

// Null for an invalid handle, which CoEffect and EventInstance take as having no effect to work
// with.
Effect* GetEffect(RsHandle handle) {
  if (!RsHandleIsValid(handle)) return nullptr;
  return RsWeakRef<Effect>::Get(handle);
}

Effect* GetEffect(const RsRef<Effect>& effect) { return GetEffect(effect.GetHandle()); }
