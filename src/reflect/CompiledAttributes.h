#pragma once
// Attribute values compiled once from text into a compact record that can be
// applied to many new objects without parsing again. A record is immutable once
// read, so several threads may apply one record to different objects.
#include <cstdint>
#include <typeindex>

#include "core/Array.h"
#include "reflect/Any.h"
#include "reflect/RTTIType.h"

class InputDataStream;

// A side value of a compiled record: a shared reference to an Any holder (one
// pointer); the record's word array owns them, so nothing leaks.
using CompiledWord = Any;
using CompiledWords = Array<CompiledWord>;
static_assert(sizeof(CompiledWord) == sizeof(void*), "a compiled word is one pointer");

// What one compiled value consumed when applied.
struct CompiledUse {
  uint32_t words = 0;
  uint32_t bytes = 0;
  CompiledUse& operator+=(CompiledUse other) {
    words += other.words;
    bytes += other.bytes;
    return *this;
  }
};

class CompiledAttributes {
 public:
  CompiledAttributes();
  CompiledAttributes(const CompiledAttributes&) = delete;
  CompiledAttributes& operator=(const CompiledAttributes&) = delete;

  // Compiles one value's text: a null value, a bare class name or a class name
  // and a body. `expectedClass` (or, when null, the plain name of `expected`)
  // must match the text. Failures are reported through the stream; a record that
  // failed is refused by Apply.
  bool Read(InputDataStream& stream, std::type_index expected, const RTTIType* expectedClass);
  // Stores the compiled values into `object` (its Object part, or the plain
  // structure itself). With a `target` class other than the compiled one the
  // attributes are found again by name; a missing one, or one of another value
  // type, applies nothing and answers false.
  bool Apply(Object* object, const RTTIType* target) const;

  // True for a record that holds nothing (read from a null value).
  // The class is tested first: comparing type indices may compare their names.
  bool IsEmpty() const { return !m_class && m_expected == NoTypeId(); }
  bool Failed() const { return m_failed; }
  std::type_index ExpectedType() const { return m_expected; }
  // The class named in the text, or null.
  const RTTIType* Class() const { return m_class; }
  const Array<Attribute*>& Attributes() const { return m_attributes; }
  const CompiledWords& Words() const { return m_words; }
  const Array<uint8_t>& Bytes() const { return m_bytes; }

 private:
  bool Compile(InputDataStream& stream, const AttributeList& list, const char* typeName);
  bool ApplyAs(Object* object, const RTTIType* target) const;
  void ApplyWith(Object* object, Attribute* const* attributes) const;

  std::type_index m_expected;
  const RTTIType* m_class = nullptr;
  Array<Attribute*> m_attributes;
  CompiledWords m_words;
  Array<uint8_t> m_bytes;
  bool m_failed = false;
};

// Compiled forms of texts: an unsigned 32-bit count, then the characters (one
// byte each for String, two for WString), no terminator. Read from the stream.
bool CompileStringValue(Array<uint8_t>& bytes, InputDataStream& stream);
bool CompileWStringValue(Array<uint8_t>& bytes, InputDataStream& stream);
// Stores a new terminated copy (category Object) of a compiled String in
// `member`; the previous text is left to its owner.
CompiledUse ApplyCompiledCString(char*& member, const uint8_t* bytes);
