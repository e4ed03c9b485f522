#pragma once
// Animation maps: for each animation of one character, the animation another
// character plays in its place (a rider following its mount, a skeleton copying
// its master's layers). An animation the map does not name is not carried over.
// Built by reading, then only read.
#include <cstdint>

#include "anim/AnimEventList.h"
#include "core/HashTable.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"

// Source animation -> target animation; both handles hold a reference while
// they are in the table. A target may be none.
class AnimMapTable
    : public HashTable<RsHandle, RsHandle, anim_events::AnimHash, anim_events::AnimEqual> {
 public:
  using Base = HashTable<RsHandle, RsHandle, anim_events::AnimHash, anim_events::AnimEqual>;
  AnimMapTable() : Base(kMem_Container, 1) {}
  ~AnimMapTable();
  AnimMapTable(const AnimMapTable& other);
  AnimMapTable& operator=(const AnimMapTable& other);
  // Adds or replaces the entry of `source`.
  void Set(RsHandle source, RsHandle target);
  void RemoveAll();
};
// Spelled as the table it stands for; stored schema hashes name it.
DECLARE_TYPE_SPELLING(
    AnimMapTable,
    "class HashTable<class RsRef<class AnimResource>,class RsRef<class AnimResource> >");

template <>
struct AttributeValueKindOf<AnimMapTable> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};

// Text: an object block of source "=" target pairs sorted by the source's name (a
// target that is none written as the empty reference); compiled: a count and
// (source, target) handle pairs.
template <>
struct ValueCodec<AnimMapTable> {
  static void Write(OutputDataStream& stream, const AnimMapTable& table);
  static void Read(InputDataStream& stream, AnimMapTable& table);
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream);
  static CompiledUse Apply(AnimMapTable& table, const CompiledWord* words, const uint8_t* bytes);
};

class AnimMap : public RTTIObject {
  RTTI_DECLARE_CLASS(AnimMap)

 public:
  // The entry of `anim`, or null when the map does not carry it over.
  const RsHandle* Find(RsHandle anim) const {
    const auto* e = m_map.Find(anim);
    return e ? &e->value : nullptr;
  }
  // The animation to play for `anim`: unchanged without a map, the entry's target
  // with one, none when the map has no entry.
  static RsHandle Remap(const AnimMap* map, RsHandle anim);

  AnimMapTable m_map;
};

bool RegisterAnimMapClasses();
// The "AnimMap" type ("AnMap"), registered once.
Rs_Descriptor* RegisterAnimMapType();
RS_DESCRIPTOR_OF(AnimMap, RegisterAnimMapType());
