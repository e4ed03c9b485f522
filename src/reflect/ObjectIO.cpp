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

void ReadAttributes(Object* object, const AttributeList& list, InputDataStream& stream) {
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  Name typeName;
  stream.BeginObject(typeName);
  const uint32_t count = list.Count();
  uint32_t expected = 0;
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    Attribute* attribute = nullptr;
    const uint32_t hash = NameHash(key.CStr(), size_t(key.Length()));
    if (count && list[expected]->GetName().Hash() == hash &&
        !strcmp(list[expected]->GetName().CStr(), key.CStr())) {
      attribute = list[expected];
      expected = expected + 1 < count ? expected + 1 : count - 1;
    } else {
      // Unknown keys find nothing; looking them up adds nothing to the name table.
      attribute = FindAttribute(key.CStr(), hash, list, &expected);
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
