#pragma once
// Event lists: events for any number of animations, each tied to a time of its
// animation, kept sorted by animation then time with a table from an animation
// to its first entry. Lists merged into the one global list are what playback
// asks, window by window, besides the clip's own keys. A list owns its event
// objects; the global list shares those of the lists merged into it and never
// deletes them. Merges run on the main thread between simulation steps; queries
// only read, from any thread.
#include <atomic>
#include <cstdint>

#include "anim/AnimEvent.h"
#include "core/Array.h"
#include "core/HashTable.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/RTTIType.h"
#include "reflect/ValueCodec.h"
#include "anim/AnimResource.h"
#include "resources/RsHandle.h"
#include "resources/RsRef.h"

class AnimResource;
class Rs_Descriptor;

namespace anim_events {
// Two animation handles are one animation when their valid bit and instance
// index agree.
inline bool SameAnim(RsHandle a, RsHandle b) { return ((a ^ b) & 0xFFFFFFF1u) == 0; }
struct AnimHash {
  static uint32_t Get(RsHandle h) { return h >> 4; }
};
struct AnimEqual {
  static bool Eq(RsHandle a, RsHandle b) { return SameAnim(a, b); }
};
}  // namespace anim_events

// Animation handle -> index of its first entry.
class AnimEventLUT
    : public HashTable<RsHandle, int32_t, anim_events::AnimHash, anim_events::AnimEqual> {
 public:
  AnimEventLUT()
      : HashTable<RsHandle, int32_t, anim_events::AnimHash, anim_events::AnimEqual>(kMem_AnimData,
                                                                                    1) {}
};
// Spelled as the table it stands for; stored schema hashes name it.
DECLARE_TYPE_SPELLING(AnimEventLUT, "class HashTable<class RsWeakRef<class AnimResource>,int>");

template <>
struct AttributeValueKindOf<AnimEventLUT> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};

// Text: an object block of animation "=" first index pairs, in case-blind order
// of the animation names; compiled: a count and (handle, index) pairs.
template <>
struct ValueCodec<AnimEventLUT> {
  static void Write(OutputDataStream& stream, const AnimEventLUT& table);
  static void Read(InputDataStream& stream, AnimEventLUT& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(AnimEventLUT& table, const CompiledWord* words, const uint8_t* bytes);
};

class AnimEventList : public RTTIObject {
  RTTI_DECLARE_CLASS(AnimEventList)

 public:
  // One event at one time of one animation.
  struct EventData : AnimEventKey {
    static const AttributeList& GetAttributes();
    static void DeclareAttributes(AttributeList& list);
    RsWeakRef<AnimResource> m_anim;
    Name m_unknownClass;  // set by the reader when "Event" names no known class
  };

  AnimEventList();
  ~AnimEventList() override;
  AnimEventList(const AnimEventList&) = delete;
  AnimEventList& operator=(const AnimEventList&) = delete;

  // Replaces the entries: those without a valid animation dropped, the rest
  // sorted by animation then time, the table pointed at each animation's first.
  void SetEvents(const Array<EventData>& entries);
  Array<EventData> GetEvents() const { return m_sortedEvents; }
  // Appends the events of `anim` with t0 <= time < t1, in time order.
  void CollectEvents(RsHandle anim, float t0, float t1, Array<AnimEvent*>& out) const;
  bool HasEvents(RsHandle anim) const;

  // Drops entries and table pairs that cannot be used, each logged on "Anim"
  // with `file` and the entry: an event of no known class, a time or an offset
  // that is not a number. Answers how many were dropped.
  uint32_t DropBadEntries(const char* file);

  const Array<EventData>& SortedEvents() const { return m_sortedEvents; }
  const AnimEventLUT& Lookup() const { return m_lookup; }
  // The global list shares its events and must not delete them.
  void SetOwnsEvents(bool owns) { m_ownsEvents = owns; }

  // --- the global list ---
  // Merges the list resource of `handle` once (loading it if needed); false when
  // it is not valid, not loadable, already merged, or not on the main thread.
  static bool MergeIntoGlobal(RsHandle handle);
  static bool HasGlobalEvents(RsHandle anim);
  static void CollectGlobalEvents(RsHandle anim, float t0, float t1, Array<AnimEvent*>& out);
  // Counts successful merges; playback re-checks its animation when it changes.
  static int32_t GlobalGeneration();
  static const AnimEventList& Global();
  // Forgets every merge (the lists keep their events): program exit and tests.
  static void ResetGlobal();

  Array<EventData> m_sortedEvents{kMem_AnimData};
  AnimEventLUT m_lookup;

 private:
  Array<EventData> GetEventsForAttribute() const { return m_sortedEvents; }
  void SetEventsForAttribute(const Array<EventData>& entries);
  Array<EventData> GetSortedEventsForAttribute() const { return m_sortedEvents; }
  void SetSortedEventsForAttribute(const Array<EventData>& entries);
  void DeleteEvents();
  // Deletes the owned events of the current entries that `entries` does not hold.
  void ReleaseEventsNotIn(const Array<EventData>& entries);
  bool m_ownsEvents = true;
};

template <>
struct ValueCodec<AnimEventList::EventData> {
  using T = AnimEventList::EventData;
  static void Write(OutputDataStream& stream, const T& value) {
    WriteValueObject(stream, codec_detail::AsObject(const_cast<T&>(value)), TypeIdOf<T>(),
                     T::GetAttributes());
  }
  // As any plain structure, noting the class an unknown "Event" named.
  static void Read(InputDataStream& stream, T& value);
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    return (void)T::GetAttributes(),
           codec_detail::CompileNested(words, stream, TypeIdOf<T>(), nullptr);
  }
  static CompiledUse Apply(T& value, const CompiledWord* words, const uint8_t*) {
    codec_detail::NestedOf(words[0]).Apply(codec_detail::AsObject(value), nullptr);
    return {1, 0};
  }
};

// The list class, then the "AnimEventList" type ("AnEL"), registered once.
bool RegisterAnimEventListClasses();
Rs_Descriptor* RegisterAnimEventListType();
Rs_Descriptor* AnimEventListDescriptor();

// Start-up: merges the named list resource into the global list before the first
// simulation step and logs how many events it brought.
bool MergeStartupEventList(const char* name);
