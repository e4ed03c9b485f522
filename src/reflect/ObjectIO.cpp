#include "reflect/ObjectIO.h"

#include "core/StringHash.h"

#include <cstring>

#include "core/Log.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/DataStream.h"
#include "reflect/ValueCodec.h"

namespace {

// Nesting of the objects being read or written on this thread.
thread_local int t_depth = 0;

// Writing follows pointers, which may form a cycle: the depth bounds it.
constexpr int kMaxWriteDepth = 64;

const char* StripKeyword(const char* spelling) {
  if (!strncmp(spelling, "struct ", 7)) return spelling + 7;
  if (!strncmp(spelling, "union ", 6) || !strncmp(spelling, "class ", 6)) return spelling + 6;
  return spelling;
}

}  // namespace

ObjectNesting::ObjectNesting() { ++t_depth; }
ObjectNesting::~ObjectNesting() { --t_depth; }
bool ObjectNesting::TooDeep() const { return t_depth > kMaxDepth; }
bool ObjectNesting::Check(InputDataStream& stream) const {
  if (!TooDeep()) return true;
  stream.ReportError(String::Formatted("objects nested deeper than %d levels", kMaxDepth));
  stream.SkipValue();
  return false;
}

const char* PlainTypeName(std::type_index type) {
  const char* spelling = type_spelling::Find(type);
  return spelling ? StripKeyword(spelling) : "";
}

bool MatchesTypeName(std::type_index type, const char* text, String* plainName) {
  const char* plain = PlainTypeName(type);
  if (plainName) plainName->Assign(plain);
  return text && !strcmp(plain, text);
}

void WriteAttributes(OutputDataStream& stream, const Object* object, const AttributeList& list,
                     uint32_t mask) {
  for (const Attribute* attribute : list) {
    const uint32_t flags = attribute->GetFlags();
    if ((flags & mask) != mask) continue;
    if (!stream.m_writeDefaults && (flags & kAF_SkipDefault) && attribute->IsDefault(object))
      continue;
    stream.WriteName(attribute->GetName());
    stream.WriteToken(kToken_Equals);
    attribute->Write(object, stream);
  }
}

void WriteObject(OutputDataStream& stream, const RTTIObject* object) {
  if (!object) {
    stream.WriteNull();
    return;
  }
  if (t_depth >= kMaxWriteDepth) {
    LOG_ERROR(kLogCh_Rsrc, "objects nested deeper than %d levels: a pointer cycle? Written as null",
              kMaxWriteDepth);
    stream.WriteNull();
    return;
  }
  ++t_depth;
  const RTTIType* type = object->GetType();
  stream.BeginObject(type->GetName().CStr());
  WriteAttributes(stream, object, type->Attributes(), kAF_Persistent);
  const_cast<RTTIObject*>(object)->OnWrite(stream);
  stream.EndObject();
  --t_depth;
}

void WriteValueObject(OutputDataStream& stream, const Object* object, std::type_index type,
                      const AttributeList& list) {
  stream.BeginObject(PlainTypeName(type));
  WriteAttributes(stream, object, list, kAF_Persistent);
  stream.EndObject();
}

namespace {

// Where the key read after an attribute's last stood in its object's list, filed
// by the attribute's address. Files keep their keys in their own order, which the
// hash-ordered list does not follow. Only a guess, checked against the key before
// use, so a shared slot or a race costs a search and nothing else.
core::Atomic<uint32_t> g_keyFollowers[1024];

core::Atomic<uint32_t>& KeyFollowerOf(const Attribute* attribute) {
  return g_keyFollowers[(reinterpret_cast<uintptr_t>(attribute) >> 4) % 1024];
}

// Keys are short: compared a word at a time in line, where a library call would
// cost more than the bytes.
bool HasKeyName(const Attribute& attribute, const char* text, uint32_t length) {
  const NameEntry* entry = attribute.GetName().Entry();
  if (!length || entry->length.load(core::MemoryOrder::kRelaxed) != length) return false;
  const char* name = entry->text.load(core::MemoryOrder::kRelaxed);
  auto differ = [&](uint32_t at, auto word) {
    decltype(word) a, b;
    memcpy(&a, name + at, sizeof(a));
    memcpy(&b, text + at, sizeof(b));
    return a != b;
  };
  if (length < 4) {
    for (uint32_t i = 0; i < length; ++i)
      if (name[i] != text[i]) return false;
    return true;
  }
  if (length < 8) return !differ(0, uint32_t()) && !differ(length - 4, uint32_t());
  for (uint32_t at = 0; at + 8 < length; at += 8)
    if (differ(at, uint64_t())) return false;
  return !differ(length - 8, uint64_t());
}

}  // namespace

void ReadAttributes(Object* object, const AttributeList& list, InputDataStream& stream) {
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  Name typeName;
  stream.BeginObject(typeName);
  const uint32_t count = list.Count();
  uint32_t expected = 0;
  const Attribute* previous = nullptr;
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    const char* text = key.CStr();
    const uint32_t length = uint32_t(key.Length());
    Attribute* attribute = nullptr;
    uint32_t position = count;
    // Objects of one kind in one file list their keys alike: the key that came
    // after the previous one last time is tried first, then the next in the list.
    core::Atomic<uint32_t>* follower = previous ? &KeyFollowerOf(previous) : nullptr;
    const uint32_t guess = follower ? follower->load(core::MemoryOrder::kRelaxed) : expected;
    if (guess < count && HasKeyName(*list[guess], text, length)) {
      position = guess;
    } else if (guess != expected && count && HasKeyName(*list[expected], text, length)) {
      position = expected;
    } else if (count && length) {
      // Unknown keys find nothing; looking them up adds nothing to the name table.
      uint32_t after = expected;
      attribute = FindAttribute(text, NameHash(text, size_t(length)), list, &after);
      if (attribute) position = after > 0 && list[after - 1] == attribute ? after - 1 : after;
    }
    if (position < count) {
      attribute = list[position];
      if (follower && guess != position) follower->store(position, core::MemoryOrder::kRelaxed);
      previous = attribute;
      expected = position + 1 < count ? position + 1 : count - 1;
    }
    if (attribute) attribute->Read(object, stream);
    else stream.SkipValue();
    if (codec_detail::EntryStalled(stream, before)) break;
  }
  stream.EndObject();
}

bool ReadObject(InputDataStream& stream, RTTIObject*& inOut) {
  // A null value is consumed whole, so a null pointer written out reads back.
  if (stream.AtEnd() || stream.ReadNull()) {
    inOut = nullptr;
    return false;
  }
  Name className;
  stream.ReadTokenName(className);
  const RTTIType* type = className.IsEmpty() ? nullptr : RTTITypeRegistry::FindByName(className);
  if (!type) {
    inOut = nullptr;
    return false;
  }
  if (inOut && !inOut->GetType()->IsA(type)) {
    // Reading another class's fields into this object would corrupt it.
    stream.ReportError(String::Formatted("'%s' does not match expected RTTI type '%s'",
                                         className.CStr(), inOut->GetType()->GetName().CStr()));
    return false;
  }
  RTTIObject* object = inOut ? inOut : type->Create();
  if (!object) {
    inOut = nullptr;
    return false;
  }
  if (!stream.AtEnd() && stream.PeekOpenBrace()) {
    ReadAttributes(object, type->Attributes(), stream);
    object->OnRead(stream);
  }
  if (!stream.AtEnd()) stream.ReadNull();
  inOut = object;
  return true;
}
