/*
 * Stores events as entries sorted by animation and then time, with a lookup table from an
 * animation's handle to the index of its first entry. CollectEvents jumps to that index and walks
 * forward through one time window. Lists are read as resources, cleaned by DropBadEntries, and
 * then merged on the main thread into one global list that playback can query. Each resource list
 * owns its events while the global list only borrows the pointers, so a merged list has to stay
 * loaded as long as the global one refers to it. The rest reads, writes and compiles the lookup
 * table.
 */
#include "anim/AnimEventList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <strings.h>

#include "anim/AnimResource.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "resources/RsRef.h"
#include "resources/Rs_Descriptor.h"

// --- entries ---

const AttributeList& AnimEventList::EventData::GetAttributes() {
  static AttributeListSlot slot;
  // The comma expression registers both type names and yields true; being a static's initializer,
  // it runs once.
  static const bool spelled =
      (type_spelling::Register(TypeIdOf<EventData>(), "struct AnimEventList::EventData"),
       type_spelling::Register(TypeIdOf<EventData*>(), "struct AnimEventList::EventData *"), true);
  (void)spelled;
  // Starts from AnimEventKey's attributes and adds the ones declared below, so an entry has
  // "Event", "Time" and "Anim".
  return slot.Get(&AnimEventKey::GetAttributes, &EventData::DeclareAttributes,
                  TypeIdOf<EventData>(), TypeIdOf<EventData*>(), TypeIdOf<AnimEventKey>());
}

void AnimEventList::EventData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, EventData, m_anim, "Anim");
}

namespace anim_events {

// The class name at text[from, to), blanks skipped, for the message that drops
// the entry.
Name ClassNameAt(const char* text, uint32_t from, uint32_t to) {
  auto ident = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  uint32_t p = from;
  while (p < to && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
  uint32_t e = p;
  while (e < to && e - p < 63 && ident(text[e])) ++e;
  char name[64];
  memcpy(name, text + p, e - p);
  name[e - p] = 0;
  return Name(name);
}

}  // namespace anim_events

// Reads the fields by key, in whatever order they come. A null, or an object the nesting check
// refuses, leaves the entry as it was.
void ValueCodec<AnimEventList::EventData>::Read(InputDataStream& stream, T& value) {
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  Name typeName;
  stream.BeginObject(typeName);
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    // Kept so that EntryStalled can tell whether this pass moved the stream forward; malformed
    // text that consumes nothing would otherwise loop forever.
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (key == "Event") {
      // A second "Event" replaces the first, which the entry owns.
      delete value.m_event;
      value.m_event = nullptr;
      // Marks where the event's text begins, because the class name can only be recovered from
      // there after the read has come back empty.
      const uint32_t from = stream.GetPosition();
      ValueCodec<AnimEvent*>::Read(stream, value.m_event);
      // Filled only when no event was made and the stream offers its raw text; DropBadEntries
      // prints it. An event that was read clears a name left by an earlier "Event" in the same
      // entry.
      value.m_unknownClass =
          value.m_event || !stream.GetData()
              ? Name()
              : anim_events::ClassNameAt(stream.GetData(), from, stream.GetPosition());
    } else if (key == "Time") {
      ValueCodec<float>::Read(stream, value.m_time);
    } else if (key == "Anim") {
      ValueCodec<RsWeakRef<AnimResource>>::Read(stream, value.m_anim);
    } else {
      // The value of an unknown key is skipped too, which leaves the stream at the next key.
      stream.SkipValue();
    }
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  stream.EndObject();
}

// --- the list ---

RTTI_DEFINE_CLASS(AnimEventList, RTTIObject, kMem_Object)

void AnimEventList::DeclareAttributes(AttributeList& list) {
  // The same entries are exposed twice. "Events" is for editing: it is not persistent, and setting
  // it sorts the entries and updates the table. "_SortedEvents" and "_EventLUT" are the stored
  // pair and are taken as they come, which avoids sorting on load.
  Attribute* events = AddAttribute(
      list,
      new (kMem_Attribute) AccessorAttribute<Array<EventData>, AnimEventList>(
          "Events", &AnimEventList::GetEventsForAttribute, &AnimEventList::SetEventsForAttribute));
  events->SetFlags(events->GetFlags() & ~uint32_t(kAF_Persistent));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<EventData>, AnimEventList>(
                         "_SortedEvents", &AnimEventList::GetSortedEventsForAttribute,
                         &AnimEventList::SetSortedEventsForAttribute));
  REFLECT_MEMBER(list, AnimEventList, m_lookup, "_EventLUT");
}

AnimEventList::AnimEventList() = default;

AnimEventList::~AnimEventList() { DeleteEvents(); }

void AnimEventList::DeleteEvents() {
  // Deletes once per entry, so in an owning list an event may appear in one entry only. A list
  // that borrows its events just forgets them.
  if (m_ownsEvents)
    for (EventData& e : m_sortedEvents) {
      delete e.m_event;
      e.m_event = nullptr;
    }
  m_sortedEvents.Free();
  m_lookup.Clear();
}

namespace {

// Entry order: animation instance index (the valid bit aside), then time.
bool EventBefore(const AnimEventList::EventData& a, const AnimEventList::EventData& b) {
  // Entries of different animations are ordered by handle with the low four bits masked off, and
  // by the full handle if that ties. Time counts only within one animation: an entry of 0x20 at 5
  // s comes before one of 0x30 at 1 s. Times must be numbers, since a NaN compares false both ways
  // and breaks the strict ordering that the sort needs.
  if (!anim_events::SameAnim(a.m_anim.GetHandle(), b.m_anim.GetHandle()))
    return (a.m_anim.GetHandle() & ~0xFu) < (b.m_anim.GetHandle() & ~0xFu) ||
           ((a.m_anim.GetHandle() & ~0xFu) == (b.m_anim.GetHandle() & ~0xFu) &&
            a.m_anim.GetHandle() < b.m_anim.GetHandle());
  return a.m_time < b.m_time;
}

}  // namespace

// Sorts a copy of the usable entries and then records where each animation's run begins. The
// argument is not read again once the old entries are cleared. Events of entries skipped for
// having no animation are left to the caller.
void AnimEventList::SetEvents(const Array<EventData>& entries) {
  Array<EventData> kept(kMem_AnimData);
  kept.SetCapacityExact(entries.Count());
  for (const EventData& e : entries)
    if (RsHandleIsValid(e.m_anim.GetHandle())) kept.Add(e);
  // Stable: entries of equal animation and time keep their given order, so the
  // result never depends on the sort's own choices.
  std::stable_sort(kept.begin(), kept.end(), EventBefore);
  m_sortedEvents.Clear();
  m_sortedEvents.SetCapacityExact(kept.Count());
  for (const EventData& e : kept) m_sortedEvents.Add(e);
  for (uint32_t i = 0; i < m_sortedEvents.Count(); ++i)
    if (i == 0 || !anim_events::SameAnim(m_sortedEvents[i].m_anim.GetHandle(),
                                         m_sortedEvents[i - 1].m_anim.GetHandle())) {
      // An animation already in the table has its index overwritten, because new entries shift the
      // runs behind them. With A at 0 to 2 and B at 3, adding two more A entries moves B's index
      // from 3 to 5.
      if (int32_t* at = m_lookup.FindOrInsert(m_sortedEvents[i].m_anim.GetHandle(), int32_t(i)))
        *at = int32_t(i);
    }
}

void AnimEventList::ReleaseEventsNotIn(const Array<EventData>& entries) {
  // Events only the old entries held would be lost: the list owns them.
  if (m_ownsEvents)
    for (EventData& old : m_sortedEvents) {
      // Entries are compared by event pointer, since an edited array usually carries the same
      // events in other places. Whatever is still listed passes to the new entries and is not
      // deleted; the old pointer is cleared either way.
      bool kept = false;
      for (const EventData& e : entries) kept = kept || e.m_event == old.m_event;
      if (!kept) delete old.m_event;
      old.m_event = nullptr;
    }
}

void AnimEventList::SetSortedEventsForAttribute(const Array<EventData>& entries) {
  // Taken as stored; the load checks the entries and the table afterwards.
  ReleaseEventsNotIn(entries);
  // The old events must be settled before this, because clearing the array loses the only pointers
  // to them.
  m_sortedEvents.Clear();
  m_sortedEvents.SetCapacityExact(entries.Count());
  for (const EventData& e : entries) m_sortedEvents.Add(e);
}

void AnimEventList::SetEventsForAttribute(const Array<EventData>& entries) {
  ReleaseEventsNotIn(entries);
  // Runs between the two clean-ups. An old event whose entry has now lost its animation survives
  // ReleaseEventsNotIn, as it is still listed, is left out by SetEvents, and is deleted by the
  // loop below.
  SetEvents(entries);
  // Entries without an animation are dropped, and with them their events.
  if (m_ownsEvents)
    for (const EventData& e : entries)
      if (!RsHandleIsValid(e.m_anim.GetHandle())) delete e.m_event;
}

bool AnimEventList::HasEvents(RsHandle anim) const { return m_lookup.Find(anim) != nullptr; }

// Appends the events with t0 <= time < t1, without clearing out; the pointers still belong to the
// list that owns them. With events at 0, 0.5 and 1, the window from 0.5 to 1 gives only the one at
// 0.5. The event at 1 falls to the window that starts there, so adjoining windows report it once.
void AnimEventList::CollectEvents(RsHandle anim, float t0, float t1, Array<AnimEvent*>& out) const {
  const auto* entry = m_lookup.Find(anim);
  if (!entry) return;
  const int32_t first = entry->value;
  // The index may come straight from a file, so it is checked before use.
  if (first < 0 || uint32_t(first) >= m_sortedEvents.Count()) return;
  for (uint32_t i = uint32_t(first); i < m_sortedEvents.Count(); ++i) {
    const EventData& e = m_sortedEvents[i];
    // Leaving early is correct only because the entries are sorted: past the end of this
    // animation's run, or at t1, nothing later can match.
    if (!anim_events::SameAnim(e.m_anim.GetHandle(), anim) || t1 <= e.m_time) break;
    if (t0 <= e.m_time) out.Add(e.m_event);
  }
}

namespace {

// Reads n floats in a row from v, so callers pass the address of a vector's first component.
bool FiniteVec(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

// Closes the gaps in place and returns the number of entries and table pairs dropped together. If
// entry 1 of 4 is bad, entries 2 and 3 move to 1 and 2, and the array is cut to 3.
uint32_t AnimEventList::DropBadEntries(const char* file) {
  uint32_t dropped = 0, out = 0;
  const uint32_t count = m_sortedEvents.Count();
  for (uint32_t i = 0; i < count; ++i) {
    EventData& e = m_sortedEvents[i];
    const char* why = nullptr;
    char unknown[96];
    // Tested first, because the position and orientation checks below go through the event
    // pointer.
    if (!e.m_event) {
      snprintf(unknown, sizeof unknown, "unknown event class '%s'",
               e.m_unknownClass.IsEmpty() ? "" : e.m_unknownClass.CStr());
      why = unknown;
    } else if (!RsHandleIsValid(e.m_anim.GetHandle())) why = "no animation";
    else if (!std::isfinite(e.m_time)) why = "time is not a number";
    else if (!FiniteVec(&e.m_event->m_position.x, 3)) why = "\"Position\" is not finite";
    else if (!FiniteVec(&e.m_event->m_orient.x, 4)) why = "\"_Orient\" is not finite";
    if (why) {
      LOG_ERROR(kLogCh_Anim, "%s: _SortedEvents[%u]: %s", file, i, why);
      if (m_ownsEvents) delete e.m_event;
      e.m_event = nullptr;
      ++dropped;
      continue;
    }
    // Copies the event pointer along with the entry. The slot left behind is later overwritten or
    // cut off by Resize, so one entry remains for the event.
    if (out != i) m_sortedEvents[out] = e;
    ++out;
  }
  m_sortedEvents.Resize(out);
  // Table pairs outside the entries are dropped; after dropped entries the table
  // is rebuilt from what is left.
  Array<RsHandle> bad(kMem_Temp1);
  // Indices are checked against the count before any drop, since that is what the file's table
  // refers to. Bad keys are gathered first and removed after the walk, so the table does not
  // change while it is being stepped through.
  for (int32_t s = m_lookup.NextIndex(-1); s >= 0; s = m_lookup.NextIndex(s)) {
    const auto& pair = m_lookup.EntryAt(uint32_t(s));
    if (pair.value >= 0 && uint32_t(pair.value) < count) continue;
    LOG_ERROR(kLogCh_Anim, "%s: _EventLUT: index %d outside the %u entries, dropped", file,
              pair.value, count);
    bad.Add(pair.key);
    ++dropped;
  }
  for (RsHandle h : bad) m_lookup.Remove(h);
  // Any dropped entry shifts those behind it, so the stored indices no longer fit. The rebuild
  // records the first entry of each run and relies on the entries having been stored in sorted
  // order.
  if (out != count) {
    m_lookup.Clear();
    for (uint32_t i = 0; i < out; ++i)
      if (i == 0 || !anim_events::SameAnim(m_sortedEvents[i].m_anim.GetHandle(),
                                           m_sortedEvents[i - 1].m_anim.GetHandle()))
        m_lookup.Insert(m_sortedEvents[i].m_anim.GetHandle(), int32_t(i));
  }
  return dropped;
}

// --- the global list ---

namespace {

struct GlobalState {
  AnimEventList list;
  Array<RsHandle> merged{kMem_AnimData};
  std::atomic<int32_t> generation{0};
  // The events belong to the resource lists that were merged; an owning global list would delete
  // them a second time.
  GlobalState() { list.SetOwnsEvents(false); }
};

GlobalState& State() {
  // Allocated once and not freed, so it outlives the destructors of other statics that might still
  // query it at exit.
  static GlobalState* state = new (kMem_AnimData) GlobalState;
  return *state;
}

}  // namespace

bool AnimEventList::MergeIntoGlobal(RsHandle handle) {
  if (!RsHandleIsValid(handle)) return false;
  // SetEvents rewrites arrays that queries walk without a lock, so a merge must not overlap with
  // them.
  if (!IsMainThread()) {
    LOG_ERROR(kLogCh_Anim, "event lists merge on the main thread between steps only");
    return false;
  }
  auto* list = static_cast<AnimEventList*>(rs_ref::Get(handle, AnimEventListDescriptor()));
  if (!list) return false;
  GlobalState& g = State();
  // A list merges once only; a second pass would enter all its events again and make them fire
  // twice.
  for (RsHandle h : g.merged)
    if (h == handle) return false;
  g.merged.Add(handle);
  Array<EventData> all(kMem_Temp1);
  all.SetCapacityExact(g.list.m_sortedEvents.Count() + list->m_sortedEvents.Count());
  // Global entries go first. Together with the stable sort, events of equal animation and time
  // then stay in the order their lists were merged.
  for (const EventData& e : g.list.m_sortedEvents) all.Add(e);
  for (const EventData& e : list->m_sortedEvents) all.Add(e);
  g.list.SetEvents(all);
  // Raised last, with release order: a thread that reads the new number through GlobalGeneration
  // also sees the entries written before it.
  g.generation.fetch_add(1, std::memory_order_release);
  return true;
}

bool AnimEventList::HasGlobalEvents(RsHandle anim) { return State().list.HasEvents(anim); }

void AnimEventList::CollectGlobalEvents(RsHandle anim, float t0, float t1, Array<AnimEvent*>& out) {
  State().list.CollectEvents(anim, t0, t1, out);
}

int32_t AnimEventList::GlobalGeneration() {
  return State().generation.load(std::memory_order_acquire);
}

const AnimEventList& AnimEventList::Global() { return State().list; }

// Only the borrowed pointers are dropped, not the events. Forgetting the merged handles as well
// lets the same lists be merged again.
void AnimEventList::ResetGlobal() {
  GlobalState& g = State();
  g.list.m_sortedEvents.Free();
  g.list.m_lookup.Clear();
  g.merged.Free();
}

// --- the resource type ---

namespace {

void WriteList(const void* object, TextOutputDataStream& stream) {
  WriteObject(stream, static_cast<const AnimEventList*>(object));
}

void ReadList(void** slot, InputDataStream& stream) {
  RTTIObject* object = static_cast<AnimEventList*>(*slot);
  // The text names the class to create, so the object may come back as another type. It has to
  // pass the IsA test before it is used as a list.
  ReadObject(stream, object);
  if (object && !object->GetType()->IsA(AnimEventList::StaticType())) {
    stream.ReportError(
        String::Formatted("'%s' is not an AnimEventList", object->GetType()->GetName().CStr()));
    delete object;
    object = nullptr;
  }
  auto* list = static_cast<AnimEventList*>(object);
  // Must wait until the whole object is read, because it checks the table against the entries.
  if (list) list->DropBadEntries("AnimEventList");
  *slot = list;
}

class AnimEventListRsMgr : public RsObjectManager<AnimEventList> {};
AnimEventListRsMgr g_listManager;
Rs_Descriptor g_listType("AnimEventList", "AnEL", "Table of anim events",
                         uint32_t(sizeof(AnimEventList)), kRsCat_Animation, 0x0, 1, 0,
                         &g_listManager);

}  // namespace

Rs_Descriptor* RegisterAnimEventListType() {
  // The global list exists from start-up on, before any program counts its blocks.
  (void)AnimEventList::GlobalGeneration();
  // Registered on the first call; later calls return the same descriptor, which lets
  // AnimEventListDescriptor call this freely.
  static Rs_Descriptor* const type =
      Rs_Descriptor::Register(&g_listType, &AnimEventList::GetAttributes, &WriteList, &ReadList);
  return type;
}

Rs_Descriptor* AnimEventListDescriptor() { return RegisterAnimEventListType(); }

// --- the lookup table's forms ---

namespace {

const char* AnimName(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  const char* name =
      mgr && RsHandleIsValid(handle) ? mgr->GetInstanceName(RsHandleIndex(handle)) : nullptr;
  // Null is turned into an empty string because the sort in Write passes the result to strcasecmp
  // and strcmp.
  return name ? name : "";
}

}  // namespace

void ValueCodec<AnimEventLUT>::Write(OutputDataStream& stream, const AnimEventLUT& table) {
  struct Pair {
    const char* name;
    RsHandle handle;
    int32_t index;
  };
  Array<Pair> pairs(kMem_Temp1);
  for (int32_t s = table.NextIndex(-1); s >= 0; s = table.NextIndex(s)) {
    const auto& e = table.EntryAt(uint32_t(s));
    pairs.Add({AnimName(e.key), e.key, e.value});
  }
  // Case-blind by name, then exactly, then by handle: never the table's slot order.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    // "run" and "Run" tie here and are split by strcmp, which puts "Run" first; both come before
    // "walk". Handles decide between equal names, so the output is the same however the table was
    // filled.
    const int c = strcasecmp(a.name, b.name);
    if (c) return c < 0;
    const int d = strcmp(a.name, b.name);
    return d ? d < 0 : a.handle < b.handle;
  });
  stream.BeginObject(nullptr);
  for (const Pair& p : pairs) {
    WriteRsRef(stream, p.handle);
    stream.WriteToken(kToken_Equals);
    stream.WriteInt32(p.index);
  }
  stream.EndObject();
}

void ValueCodec<AnimEventLUT>::Read(InputDataStream& stream, AnimEventLUT& table) {
  codec_detail::ReadEntryBlock(stream, [&] {
    RsHandle key;
    ReadRsRef(stream, &key, RegisterAnimResourceType());
    stream.ExpectToken(kToken_Equals);
    // Starts at -1, an index that DropBadEntries rejects, in case no number follows.
    int32_t index = -1;
    stream.ReadInt32(index);
    table.Insert(key, index);
  });
}

bool ValueCodec<AnimEventLUT>::Compile(CompiledWords&, Array<uint8_t>& bytes,
                                       InputDataStream& stream) {
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    RsHandle key;
    ReadRsRef(stream, &key, RegisterAnimResourceType());
    // Leaves before anything is appended, so a broken pair adds no bytes.
    if (!stream.ExpectToken(kToken_Equals)) return -1;
    int32_t index = -1;
    stream.ReadInt32(index);
    // Key first, then index: Apply reads them back at fixed offsets, so the order and sizes must
    // match there.
    codec_detail::AppendBytes(bytes, key);
    codec_detail::AppendBytes(bytes, index);
    return 1;
  });
}

CompiledUse ValueCodec<AnimEventLUT>::Apply(AnimEventLUT& table, const CompiledWord*,
                                            const uint8_t* bytes) {
  // The block is a 32-bit count followed by pairs of 8 bytes. For two pairs the keys lie at 4 and
  // 12, the indices at 8 and 16, and 20 bytes are used in all.
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  table.Clear();
  // Finds the smallest power of two that leaves some slack, so the table is sized once before the
  // inserts. For 14 pairs the need is 14 + 2 + 1 = 17, which gives 32 buckets.
  uint32_t buckets = 1;
  while (buckets < count + count / 7 + 1) buckets <<= 1;
  if (table.BucketCount() < buckets) table.Rehash(buckets);
  for (uint32_t i = 0; i < count; ++i)
    table.Insert(codec_detail::LoadBytes<RsHandle>(bytes + 4 + 8 * i),
                 codec_detail::LoadBytes<int32_t>(bytes + 8 + 8 * i));
  // No compiled words are used, only the bytes of the count and the pairs.
  return {0, 4 + 8 * count};
}

bool RegisterAnimEventListClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(AnimEventList)};
  (void)AnimEventList::EventData::GetAttributes();
  return RegisterClasses("animation event lists", kClasses);
}

bool MergeStartupEventList(const char* name) {
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, name, AnimEventListDescriptor());
  if (!RsHandleIsValid(handle)) {
    LOG_WARN(kLogCh_Anim, "event list %s not found: no events merged", name);
    return false;
  }
  const int32_t before = AnimEventList::GlobalGeneration();
  // A false result still counts as success if the generation moved, which means that a merge took
  // place during the call.
  if (!AnimEventList::MergeIntoGlobal(handle) && AnimEventList::GlobalGeneration() == before) {
    // A list merged earlier also ends up here, without a warning; only one that is not loaded is
    // reported.
    if (!rs_ref::Loaded(handle)) LOG_WARN(kLogCh_Anim, "event list %s did not load", name);
    return false;
  }
  const auto* list = static_cast<const AnimEventList*>(rs_ref::Loaded(handle));
  // A start-up milestone, shown whatever the channels' thresholds.
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "merged event list %s: %u events", name,
                    list ? list->SortedEvents().Count() : 0u);
  return true;
}
