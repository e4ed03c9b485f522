/*
 * Keeps a reference-counted table from source animation handles to target handles and converts it
 * to and from text and compiled bytes. Entries go in through Set and out through RemoveAll, which
 * keep the reference counts in step with the table; copying, reading text and applying compiled
 * bytes use them too. Remap is the lookup that turns one animation into another. The end of the
 * code registers the class and its resource type.
 */
#include "anim/AnimMap.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

// --- the table ---

AnimMapTable::~AnimMapTable() { RemoveAll(); }

AnimMapTable::AnimMapTable(const AnimMapTable& other) : Base(kMem_Container, 1) { *this = other; }

AnimMapTable& AnimMapTable::operator=(const AnimMapTable& other) {
  // Without this test, assigning a table to itself would empty it before the copy.
  if (this == &other) return *this;
  RemoveAll();
  for (int32_t s = other.NextIndex(-1); s >= 0; s = other.NextIndex(s))
    Set(other.EntryAt(uint32_t(s)).key, other.EntryAt(uint32_t(s)).value);
  return *this;
}

// The new target gains its reference before the old one loses its own, so setting the same target
// again cannot drop the count to zero in between. Replacing an entry keeps the stored key, which
// already holds its reference.
void AnimMapTable::Set(RsHandle source, RsHandle target) {
  rs_ref::AddRef(target);
  if (auto* e = Find(source)) {
    rs_ref::RemoveRef(e->value);
    e->value = target;
    return;
  }
  rs_ref::AddRef(source);
  Insert(source, target);
}

void AnimMapTable::RemoveAll() {
  // References are released first, because after Clear the handles can no longer be walked.
  for (int32_t s = NextIndex(-1); s >= 0; s = NextIndex(s)) {
    rs_ref::RemoveRef(EntryAt(uint32_t(s)).key);
    rs_ref::RemoveRef(EntryAt(uint32_t(s)).value);
  }
  Clear();
}

// --- the table's forms ---

namespace {

// Gives an empty text, not null, for a missing manager, an invalid handle or an unnamed instance,
// so callers can compare and test it directly.
const char* NameOf(RsHandle handle) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  const char* name =
      mgr && RsHandleIsValid(handle) ? mgr->GetInstanceName(RsHandleIndex(handle)) : nullptr;
  return name ? name : "";
}

void WriteTarget(OutputDataStream& stream, RsHandle handle) {
  const char* name = NameOf(handle);
  if (*name) stream.WriteReference(name);
  else stream.WriteString(String());
}

// A reference, or an empty text for none.
RsHandle ReadTarget(InputDataStream& stream) {
  RsHandle h = kRsNullHandle;
  ReadRsRef(stream, &h, RegisterAnimResourceType());
  return h;
}

}  // namespace

void ValueCodec<AnimMapTable>::Write(OutputDataStream& stream, const AnimMapTable& table) {
  struct Pair {
    const char* name;
    RsHandle source, target;
  };
  Array<Pair> pairs(kMem_Temp1);
  for (int32_t s = table.NextIndex(-1); s >= 0; s = table.NextIndex(s)) {
    const auto& e = table.EntryAt(uint32_t(s));
    pairs.Add({NameOf(e.key), e.key, e.value});
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    const int c = strcmp(a.name, b.name);
    // Sources with equal names, such as several without one, fall back to handle order, so the
    // result does not depend on the table's slot order.
    return c ? c < 0 : a.source < b.source;
  });
  stream.BeginObject(nullptr);
  for (const Pair& p : pairs) {
    WriteTarget(stream, p.source);
    stream.WriteToken(kToken_Equals);
    WriteTarget(stream, p.target);
  }
  stream.EndObject();
}

void ValueCodec<AnimMapTable>::Read(InputDataStream& stream, AnimMapTable& table) {
  codec_detail::ReadEntryBlock(stream, [&] {
    const RsHandle source = ReadTarget(stream);
    stream.ExpectToken(kToken_Equals);
    const RsHandle target = ReadTarget(stream);
    // A pair without a valid source is read to its end and dropped. A target of none is kept, and
    // a source named twice ends with its last target.
    if (RsHandleIsValid(source)) table.Set(source, target);
  });
}

bool ValueCodec<AnimMapTable>::Compile(CompiledWords&, Array<uint8_t>& bytes,
                                       InputDataStream& stream) {
  return codec_detail::CompileEntryBlock(bytes, stream, [&] {
    const RsHandle source = ReadTarget(stream);
    // The callback answers -1 when the equals sign is missing, 0 for a skipped pair that added no
    // bytes, and 1 for a stored pair.
    if (!stream.ExpectToken(kToken_Equals)) return -1;
    const RsHandle target = ReadTarget(stream);
    if (!RsHandleIsValid(source)) return 0;
    codec_detail::AppendBytes(bytes, source);
    codec_detail::AppendBytes(bytes, target);
    return 1;
  });
}

CompiledUse ValueCodec<AnimMapTable>::Apply(AnimMapTable& table, const CompiledWord*,
                                            const uint8_t* bytes) {
  // The count fills bytes 0 to 3 and each pair takes 8 more. With two pairs the sources lie at 4
  // and 12, the targets at 8 and 16, and 20 bytes are used.
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  table.RemoveAll();
  for (uint32_t i = 0; i < count; ++i)
    table.Set(codec_detail::LoadBytes<RsHandle>(bytes + 4 + 8 * i),
              codec_detail::LoadBytes<RsHandle>(bytes + 8 + 8 * i));
  return {0, 4 + 8 * count};
}

// --- the map ---

RTTI_DEFINE_CLASS(AnimMap, RTTIObject, kMem_GameRsrc)

void AnimMap::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, AnimMap, m_map, "Map");
}

RsHandle AnimMap::Remap(const AnimMap* map, RsHandle anim) {
  if (!map) return anim;
  const RsHandle* target = map->Find(anim);
  // A missing entry and an entry whose target is none both come out as no animation; Find tells
  // them apart.
  return target ? *target : kRsNullHandle;
}

bool RegisterAnimMapClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(AnimMap)};
  return RegisterClasses("animation maps", kClasses);
}

namespace {
RsObjectManager<AnimMap> g_mapManager;
Rs_Descriptor g_mapType("AnimMap", "AnMap", "Animation Map", uint32_t(sizeof(AnimMap)),
                        kRsCat_Animation, 0x0, 1, 0, &g_mapManager);
}  // namespace

Rs_Descriptor* RegisterAnimMapType() {
  static Rs_Descriptor* const type =
      Rs_Descriptor::Register(&g_mapType, &AnimMap::GetAttributes, &RsTextFunctions<AnimMap>::Write,
                              &RsTextFunctions<AnimMap>::Read);
  return type;
}
