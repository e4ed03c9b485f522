/*
 * Non-template half of the value codecs: error reports, the checks that stop a list or object loop
 * from spinning, and the two routes by which an object pointer is filled. ReadObjectPointer takes
 * text straight into an object, while CompileNested turns the text into a record that
 * ApplyObjectPointer later replays onto a member. On failure both routes leave the caller's
 * pointer as it was, so the codec can compare old and new to decide what to free.
 */
#include "reflect/ValueCodec.h"

#include "core/Log.h"

namespace codec_detail {

void ReportNoForm(InputDataStream& stream, std::type_index type) {
  const char* spelling = type_spelling::Find(type);
  stream.ReportError(String::Formatted("values of type '%s' have no text form",
                                       spelling ? spelling : type.name()));
}

void ReportMissingBracket(InputDataStream& stream) {
  stream.ReportError(String::Literal("expected token '[', got something else"));
}

bool ListEnded(InputDataStream& stream) {
  if (!stream.AtEnd()) return false;
  stream.ExpectToken(kToken_CloseBracket);  // counts the early end
  return true;
}

bool ElementStalled(InputDataStream& stream, uint32_t positionBefore) {
  if (stream.GetPosition() != positionBefore) return false;
  stream.ReportError(String::Literal("list element could not be read; the list stops here"));
  return true;
}

bool EntryStalled(InputDataStream& stream, uint32_t positionBefore) {
  if (stream.GetPosition() != positionBefore) return false;
  stream.ReportError(String::Literal("object entry could not be read; the object stops here"));
  return true;
}

void ReportInvalidEnumValue(InputDataStream& stream, const char* key, int value, uint32_t limit) {
  stream.ReportError(
      String::Formatted("invalid enum value (%s = %d, limit %u)", key, value, limit));
}

bool CompileNested(CompiledWords& words, InputDataStream& stream, std::type_index expected,
                   const RTTIType* expectedClass) {
  CompiledWord word;
  CompiledAttributes* record = Any::Create<CompiledAttributes>(word);
  if (!record) return false;
  // The result is taken before the move, because `record` points into `word`. The word is added
  // even when the read fails; the false return tells the caller to give up.
  const bool ok = record->Read(stream, expected, expectedClass);
  words.Add(static_cast<CompiledWord&&>(word));
  return ok;
}

void ReadObjectPointer(InputDataStream& stream, RTTIObject*& inOut, const RTTIType* base) {
  if (stream.ReadNull()) {
    inOut = nullptr;
    return;
  }
  // Works on a copy, so a failed read cannot disturb the caller's pointer.
  RTTIObject* object = inOut;
  const bool supplied = object != nullptr;
  if (!ReadObject(stream, object)) {
    // The rest of the value stays unread there; skipping it keeps the enclosing
    // object in step. The pointer keeps what it held: its holder owns that object,
    // and clearing the pointer here would lose it.
    stream.SkipValue();
    if (!object && supplied)
      stream.ReportError(String::Formatted("unknown class for a pointer already holding '%s'",
                                           inOut->GetType()->GetName().CStr()));
    return;
  }
  if (base && !object->GetType()->IsA(base)) {
    stream.ReportError(String::Formatted("'%s' does not match expected RTTI type '%s'",
                                         object->GetType()->GetName().CStr(),
                                         base->GetName().CStr()));
    // With no object passed in, this one came from ReadObject and has no other holder yet.
    if (!supplied) delete object;
    return;
  }
  inOut = object;
}

void ApplyObjectPointer(RTTIObject*& inOut, const CompiledAttributes& record,
                        const RTTIType* base) {
  // An empty record stands for null. The old object is not freed here; ValueCodec's Apply does
  // that once it sees the pointer change.
  if (record.IsEmpty()) {
    inOut = nullptr;
    return;
  }
  if (record.Failed()) return;
  if (!inOut) {
    // The class named by the record wins over `base`, and is checked before Create so that a
    // mismatch leaves nothing to free.
    const RTTIType* type = record.Class() ? record.Class() : base;
    if (!type || (base && !type->IsA(base))) return;
    inOut = type->Create();
    if (!inOut) return;
  }
  record.Apply(inOut, inOut->GetType());
}

}  // namespace codec_detail

CompiledUse ValueCodec<WString>::Apply(WString& value, const CompiledWord*, const uint8_t* bytes) {
  // Layout is a 32-bit unit count, then two bytes per unit: 3 units use 4 + 6 = 10 bytes and no
  // words.
  const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
  // The units may sit at any alignment: copy them out first.
  InlineArray<char16_t, 128> units(kMem_String);
  units.Resize(count);
  memcpy(units.Data(), bytes + 4, size_t(count) * 2);
  value.Assign(units.Data(), int(count));
  return {0, 4 + count * 2};
}
