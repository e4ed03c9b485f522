#include "reflect/CompiledAttributes.h"

#include <cstring>

#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/DataStream.h"
#include "reflect/ObjectIO.h"
#include "reflect/ValueCodec.h"

namespace {
constexpr uint32_t kReserveAttributes = 100;
constexpr uint32_t kReserveWords = 1024;
constexpr uint32_t kReserveBytes = 4096;
}  // namespace

CompiledAttributes::CompiledAttributes()
    : m_expected(NoTypeId()),
      m_attributes(kMem_Object),
      m_words(kMem_Object),
      m_bytes(kMem_Object) {}

bool CompiledAttributes::Read(InputDataStream& stream, std::type_index expected,
                              const RTTIType* expectedClass) {
  if (stream.ReadNull()) return true;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return !(m_failed = true);
  m_failed = true;  // until the whole text has compiled

  StackString<64> className;
  stream.ReadTokenString(className);
  const RTTIType* found = RTTITypeRegistry::FindByName(className.CStr());

  m_expected = expected;
  m_class = found;
  m_attributes.SetCapacityExact(kReserveAttributes);
  m_words.SetCapacityExact(kReserveWords);
  m_bytes.SetCapacityExact(kReserveBytes);

  const AttributeList* list = nullptr;
  if (expectedClass) {
    if (!found || !found->IsA(expectedClass)) {
      stream.ReportError(String::Formatted("'%s' does not match expected RTTI type '%s'",
                                           className.CStr(), expectedClass->GetName().CStr()));
      return false;
    }
    list = &found->Attributes();
  } else {
    String plain;
    if (!MatchesTypeName(expected, className.CStr(), &plain)) {
      stream.ReportError(String::Formatted("'%s' does not match expected object type '%s'",
                                           className.CStr(), plain.CStr()));
      return false;
    }
    const AttributeListRegistry::Entry* entry = AttributeListRegistry::Find(expected);
    if (entry) list = entry->list;
  }
  const char* spelling = type_spelling::Find(expected);
  const char* typeName = found ? found->GetName().CStr() : spelling ? spelling : expected.name();
  if (!list) {
    stream.ReportError(String::Formatted("unable to find attribute list for type '%s'", typeName));
    return false;
  }
  if (!stream.ReadNull() && !Compile(stream, *list, typeName)) return false;

  m_attributes.SetCapacityExact(m_attributes.Count());
  m_words.SetCapacityExact(m_words.Count());
  m_bytes.SetCapacityExact(m_bytes.Count());
  m_failed = false;
  return true;
}

bool CompiledAttributes::Compile(InputDataStream& stream, const AttributeList& list,
                                 const char* typeName) {
  Name ignored;
  stream.BeginObject(ignored);
  String key;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) {
      stream.EndObject();  // reports the early end
      return false;
    }
    const uint32_t before = stream.GetPosition();
    stream.ReadKeyString(key);
    Attribute* attribute = FindAttribute(key.CStr(), list);
    if (!attribute) {
      stream.ReportError(
          String::Formatted("unknown attribute '%s' for type '%s'", key.CStr(), typeName));
      return false;
    }
    m_attributes.Add(attribute);
    if (!attribute->Compile(m_words, m_bytes, stream) || stream.HasError()) return false;
    if (codec_detail::EntryStalled(stream, before)) return false;
  }
  stream.EndObject();
  return !stream.HasError();
}

bool CompiledAttributes::Apply(Object* object, const RTTIType* target) const {
  if (IsEmpty()) return true;
  if (m_failed) return false;  // its values stop part-way: never applied
  if (target && m_class && target != m_class) return ApplyAs(object, target);
  ApplyWith(object, m_attributes.Data());
  return true;
}

bool CompiledAttributes::ApplyAs(Object* object, const RTTIType* target) const {
  const uint32_t count = m_attributes.Count();
  const AttributeList& list = target->Attributes();
  InlineArray<Attribute*, 32> remapped(kMem_Temp1);
  remapped.Resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const Attribute* mine = m_attributes[i];
    Attribute* theirs = FindAttribute(mine->GetName(), list);
    if (!theirs || theirs->GetValueType() != mine->GetValueType()) return false;
    remapped[i] = theirs;
  }
  ApplyWith(object, remapped.Data());
  return true;
}

void CompiledAttributes::ApplyWith(Object* object, Attribute* const* attributes) const {
  const uint32_t count = m_attributes.Count();
  const CompiledWord* words = m_words.Data();
  const uint8_t* bytes = m_bytes.Data();
  for (uint32_t i = 0; i < count; ++i) {
    const CompiledUse use = attributes[i]->ApplyCompiled(object, words, bytes);
    words += use.words;
    bytes += use.bytes;
  }
}

bool CompileStringValue(Array<uint8_t>& bytes, InputDataStream& stream) {
  StackString<256> text;
  stream.ReadString(text);
  const uint32_t count = text.Length();
  bytes.Append(reinterpret_cast<const uint8_t*>(&count), 4);
  bytes.Append(reinterpret_cast<const uint8_t*>(text.CStr()), count);
  return true;
}

bool CompileWStringValue(Array<uint8_t>& bytes, InputDataStream& stream) {
  WString text;
  stream.ReadWString(text);
  const uint32_t count = text.Length();
  bytes.Append(reinterpret_cast<const uint8_t*>(&count), 4);
  bytes.Append(reinterpret_cast<const uint8_t*>(text.CStr()), count * 2);
  return true;
}

CompiledUse ApplyCompiledCString(char*& member, const uint8_t* bytes) {
  uint32_t count;
  memcpy(&count, bytes, 4);
  char* text = static_cast<char*>(MemoryManager::Instance().Alloc(count + 1, 1, kMem_Object));
  if (text) {
    memcpy(text, bytes + 4, count);
    text[count] = 0;
  }
  member = text;
  return {0, count + 4};
}
