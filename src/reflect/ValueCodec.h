#pragma once
// ValueCodec<T>: the text form and the compiled form of one value type. The
// attribute families call it for their values, so a later header can specialise
// it for a new value type (declare the specialisation before any attribute over
// that type is instantiated). Each codec has:
//   Write(OutputDataStream&, const T&)
//   Read(InputDataStream&, T&)                      reads in place, outputs defined
//   Compile(CompiledWords&, Array<uint8_t>&, InputDataStream&) -> bool
//   Apply(T&, const CompiledWord*, const uint8_t*) -> CompiledUse
// Stateless: one stream and one value per call.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/DataStream.h"
#include "reflect/EnumRegistry.h"
#include "reflect/MathText.h"
#include "reflect/ObjectIO.h"
#include "reflect/RTTIType.h"

template <class T, class = void>
struct ValueCodec;

namespace codec_detail {

template <class T>
void AppendBytes(Array<uint8_t>& bytes, const T& value) {
  bytes.Append(reinterpret_cast<const uint8_t*>(&value), uint32_t(sizeof(T)));
}
template <class T>
T LoadBytes(const uint8_t* bytes) {
  T value;
  memcpy(static_cast<void*>(&value), bytes, sizeof(T));
  return value;
}
// Appends a 32-bit count to fill in later; gives its position.
inline uint32_t AppendCountPlaceholder(Array<uint8_t>& bytes) {
  const uint32_t at = bytes.Count();
  AppendBytes(bytes, uint32_t(0));
  return at;
}
inline void PatchCount(Array<uint8_t>& bytes, uint32_t at, uint32_t count) {
  memcpy(bytes.Data() + at, &count, sizeof count);
}

// Reports a value type that has no text form (a programmer's omission met by data).
void ReportNoForm(InputDataStream& stream, std::type_index type);
// Reports that a list did not start with "[".
void ReportMissingBracket(InputDataStream& stream);
// True (reported) when the text ends inside a list, which must then stop.
bool ListEnded(InputDataStream& stream);
// True (reported) when reading a list element consumed nothing, as a stray ">"
// does: the list must stop, or it would read the same place forever.
bool ElementStalled(InputDataStream& stream, uint32_t positionBefore);
// The same for one entry of an object body: the body stops there.
bool EntryStalled(InputDataStream& stream, uint32_t positionBefore);
// "invalid enum value (key = value, limit count)".
void ReportInvalidEnumValue(InputDataStream& stream, const char* key, int value, uint32_t limit);

template <class T>
Object* AsObject(T& value) {
  if constexpr (std::is_base_of_v<Object, T>) return static_cast<Object*>(&value);
  else return reinterpret_cast<Object*>(&value);
}

template <class T, class = void>
struct HasMathText : std::false_type {};
template <class T>
struct HasMathText<
    T,
    std::void_t<decltype(ReadText(std::declval<InputDataStream&>(), std::declval<T&>())),
                decltype(WriteText(std::declval<const T&>(), std::declval<OutputDataStream&>()))>>
    : std::true_type {};

template <class T, class = void>
struct HasList : std::false_type {};
template <class T>
struct HasList<T, std::void_t<decltype(&T::GetAttributes)>> : std::true_type {};

enum CodecKind { kCodec_None, kCodec_Enum, kCodec_Math, kCodec_Composite, kCodec_ObjectPointer };

template <class T>
constexpr CodecKind KindOf() {
  if constexpr (std::is_enum_v<T>) return kCodec_Enum;
  else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_base_of_v<RTTIObject, std::remove_cv_t<std::remove_pointer_t<T>>>)
      return kCodec_ObjectPointer;
    else return kCodec_None;
  } else if constexpr (HasMathText<T>::value) return kCodec_Math;
  else if constexpr (HasList<T>::value) return kCodec_Composite;
  else return kCodec_None;
}
template <class T>
constexpr CodecKind kKindOf = KindOf<T>();

// The loops of an object block of "key = value" entries, for tables. `entry()`
// reads one entry; reading stops at an entry that consumed nothing.
template <class Entry>
void ReadEntryBlock(InputDataStream& stream, Entry&& entry) {
  if (stream.ReadNull()) return;
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return;
  Name typeName;
  stream.BeginObject(typeName);
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) break;  // EndObject reports the early end
    const uint32_t before = stream.GetPosition();
    entry();
    if (EntryStalled(stream, before)) break;
  }
  stream.EndObject();
}

// The compiled form: a count, then what `entry()` appends per entry. It answers
// 1 for an entry it appended, 0 for one it skipped, -1 when compiling fails.
template <class Entry>
bool CompileEntryBlock(Array<uint8_t>& bytes, InputDataStream& stream, Entry&& entry) {
  const uint32_t at = AppendCountPlaceholder(bytes);
  ObjectNesting nesting;
  if (!nesting.Check(stream)) return false;
  Name typeName;
  if (!stream.BeginObject(typeName)) return false;
  uint32_t count = 0;
  while (!stream.AtObjectEnd()) {
    if (stream.AtEnd()) {
      stream.EndObject();  // reports the early end
      return false;
    }
    const uint32_t before = stream.GetPosition();
    const int used = entry();
    if (used < 0 || stream.HasError() || EntryStalled(stream, before)) return false;
    count += uint32_t(used);
  }
  stream.EndObject();
  PatchCount(bytes, at, count);
  return !stream.HasError();
}

}  // namespace codec_detail

// Values compiled as their bytes in memory; Self gives Read.
template <class T, class Self>
struct PlainBytesCodec {
  // The compiled form is the value's memory image, so runs of them copy as one.
  static constexpr bool kByteImage = true;
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream) {
    T value{};
    Self::Read(stream, value);
    codec_detail::AppendBytes(bytes, value);
    return true;
  }
  static CompiledUse Apply(T& value, const CompiledWord*, const uint8_t* bytes) {
    value = codec_detail::LoadBytes<T>(bytes);
    return {0, uint32_t(sizeof(T))};
  }
};

// Numbers, bool and char through the stream's typed operations; W is the width
// the stream trades in.
template <class T, class W, void (OutputDataStream::*WriteFn)(W),
          bool (InputDataStream::*ReadFn)(W&)>
struct NumberCodec : PlainBytesCodec<T, NumberCodec<T, W, WriteFn, ReadFn>> {
  static void Write(OutputDataStream& stream, const T& value) { (stream.*WriteFn)(W(value)); }
  static void Read(InputDataStream& stream, T& value) {
    W wire{};
    (stream.*ReadFn)(wire);
    value = T(wire);
  }
};

#define REFLECT_NUMBER_CODEC(Type, Wire, Op) \
  template <>                                \
  struct ValueCodec<Type>                    \
      : NumberCodec<Type, Wire, &OutputDataStream::Write##Op, &InputDataStream::Read##Op> {}

REFLECT_NUMBER_CODEC(bool, bool, Bool);
REFLECT_NUMBER_CODEC(char, char, Char);
REFLECT_NUMBER_CODEC(signed char, int8_t, Int8);
REFLECT_NUMBER_CODEC(unsigned char, uint8_t, UInt8);
REFLECT_NUMBER_CODEC(short, int16_t, Int16);
REFLECT_NUMBER_CODEC(unsigned short, uint16_t, UInt16);
REFLECT_NUMBER_CODEC(int, int32_t, Int32);
REFLECT_NUMBER_CODEC(unsigned int, uint32_t, UInt32);
REFLECT_NUMBER_CODEC(long, int64_t, Int64);
REFLECT_NUMBER_CODEC(unsigned long, uint64_t, UInt64);
REFLECT_NUMBER_CODEC(long long, int64_t, Int64);
REFLECT_NUMBER_CODEC(unsigned long long, uint64_t, UInt64);
REFLECT_NUMBER_CODEC(float, float, Float);
REFLECT_NUMBER_CODEC(double, double, Double);
#undef REFLECT_NUMBER_CODEC

// Types without a text form: reading reports and skips, compiling fails.
template <class T, class>
struct ValueCodec {
  static constexpr bool kHasForm = false;
  static void Write(OutputDataStream& stream, const T&) { stream.WriteNull(); }
  static void Read(InputDataStream& stream, T&) {
    codec_detail::ReportNoForm(stream, TypeIdOf<T>());
    stream.SkipValue();
  }
  static bool Compile(CompiledWords&, Array<uint8_t>&, InputDataStream& stream) {
    codec_detail::ReportNoForm(stream, TypeIdOf<T>());
    return false;
  }
  static CompiledUse Apply(T&, const CompiledWord*, const uint8_t*) { return {}; }
};

// Enumerations registered by name: written and read as the enumerator's name,
// compiled as the 32-bit value.
template <class E>
struct ValueCodec<E, std::enable_if_t<codec_detail::kKindOf<E> == codec_detail::kCodec_Enum>> {
  static void Write(OutputDataStream& stream, const E& value) {
    stream.WriteCString(EnumRegistry::NameOf(EnumRegistry::KeyOf<E>(), int(value)));
  }
  // A name the enumeration lacks is the text's error, reported where it stands.
  static void Read(InputDataStream& stream, E& value) {
    String text;
    stream.ReadString(text);
    int read = 0;
    if (!EnumRegistry::TryValueOf(EnumRegistry::KeyOf<E>(), text.CStr(), &read)) {
      codec_detail::ReportInvalidEnumValue(stream, text.CStr(), -1,
                                           EnumRegistry::CountOf(EnumRegistry::KeyOf<E>()));
      read = 0;
    }
    value = E(read);
  }
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream) {
    E value{};
    Read(stream, value);
    codec_detail::AppendBytes(bytes, int32_t(value));
    return true;
  }
  static CompiledUse Apply(E& value, const CompiledWord*, const uint8_t* bytes) {
    value = E(codec_detail::LoadBytes<int32_t>(bytes));
    return {0, 4};
  }
};

// Math tuples (vectors, quaternions, Euler angles, matrices, ranges, volumes):
// their text forms, compiled as their bytes in memory.
template <class T>
struct ValueCodec<T, std::enable_if_t<codec_detail::kKindOf<T> == codec_detail::kCodec_Math>>
    : PlainBytesCodec<T, ValueCodec<T>> {
  static_assert(std::is_trivially_copyable_v<T>, "math values are compiled as their bytes");
  static void Write(OutputDataStream& stream, const T& value) { WriteText(value, stream); }
  static void Read(InputDataStream& stream, T& value) { ReadText(stream, value); }
};

template <>
struct ValueCodec<String> {
  static void Write(OutputDataStream& stream, const String& value) { stream.WriteString(value); }
  static void Read(InputDataStream& stream, String& value) { stream.ReadString(value); }
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream) {
    return CompileStringValue(bytes, stream);
  }
  static CompiledUse Apply(String& value, const CompiledWord*, const uint8_t* bytes) {
    const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
    value.Assign(reinterpret_cast<const char*>(bytes + 4), int(count));
    return {0, 4 + count};
  }
};

template <>
struct ValueCodec<WString> {
  static void Write(OutputDataStream& stream, const WString& value) { stream.WriteWString(value); }
  static void Read(InputDataStream& stream, WString& value) { stream.ReadWString(value); }
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream) {
    return CompileWStringValue(bytes, stream);
  }
  static CompiledUse Apply(WString& value, const CompiledWord*, const uint8_t* bytes);
};

// Text members: reading stores a new block in the member; the previous text is
// left to its owner (it may be a literal).
template <>
struct ValueCodec<char*> {
  static void Write(OutputDataStream& stream, char* const& value) { stream.WriteCString(value); }
  static void Read(InputDataStream& stream, char*& value) { stream.ReadCStringAlloc(value); }
  static bool Compile(CompiledWords&, Array<uint8_t>& bytes, InputDataStream& stream) {
    return CompileStringValue(bytes, stream);
  }
  static CompiledUse Apply(char*& value, const CompiledWord*, const uint8_t* bytes) {
    return ApplyCompiledCString(value, bytes);
  }
};

// Names compile to one word holding the interned name.
template <>
struct ValueCodec<Name> {
  static void Write(OutputDataStream& stream, const Name& value) { stream.WriteName(value); }
  static void Read(InputDataStream& stream, Name& value) { stream.ReadName(value); }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    Name value;
    stream.ReadName(value);
    words.Add(Any(value));
    return true;
  }
  static CompiledUse Apply(Name& value, const CompiledWord* words, const uint8_t*) {
    // Compiled as a Name: its holder is known, no lookup through the Any.
    value = static_cast<const Any::_TypedHolder<Name>*>(words[0].GetHolder())->m_value;
    return {1, 0};
  }
};

namespace codec_detail {
// Compiles one object value into a new word holding its nested record.
bool CompileNested(CompiledWords& words, InputDataStream& stream, std::type_index expected,
                   const RTTIType* expectedClass);
// The nested record held by a word.
inline const CompiledAttributes& NestedOf(const CompiledWord& word) {
  return *static_cast<const CompiledAttributes*>(word.GetValuePointer());
}
// Reads into a reflected object member's pointer; refuses a class that is not a
// `base`, leaving the pointer as it was.
void ReadObjectPointer(InputDataStream& stream, RTTIObject*& inOut, const RTTIType* base);
// Applies a nested record to a pointer member, creating the object when null.
void ApplyObjectPointer(RTTIObject*& inOut, const CompiledAttributes& record, const RTTIType* base);
template <class T, class = void>
struct ByteImage : std::false_type {};
template <class T>
struct ByteImage<T, std::enable_if_t<ValueCodec<T>::kByteImage>> : std::true_type {};
template <class T>
constexpr bool kIsByteImage = ByteImage<T>::value;

template <class C>
const RTTIType* RecordOf() {
  return C::CachedType ? C::CachedType : C::StaticType();
}
}  // namespace codec_detail

// Values with an attribute list of their own, written as objects: reflected
// classes by their record, plain structures by their plain type name. Compiled
// as one word holding a nested record.
template <class T>
struct ValueCodec<T, std::enable_if_t<codec_detail::kKindOf<T> == codec_detail::kCodec_Composite>> {
  static constexpr bool kReflected = std::is_base_of_v<RTTIObject, T>;
  static void Write(OutputDataStream& stream, const T& value) {
    if constexpr (kReflected) WriteObject(stream, &value);
    else
      WriteValueObject(stream, codec_detail::AsObject(const_cast<T&>(value)), TypeIdOf<T>(),
                       T::GetAttributes());
  }
  static void Read(InputDataStream& stream, T& value) {
    if constexpr (kReflected) {
      RTTIObject* object = &value;
      codec_detail::ReadObjectPointer(stream, object, value.GetType());
    } else {
      ReadAttributes(codec_detail::AsObject(value), T::GetAttributes(), stream);
    }
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    if constexpr (kReflected)
      return codec_detail::CompileNested(words, stream, TypeIdOf<T>(), codec_detail::RecordOf<T>());
    else
      return (void)T::GetAttributes(),  // spells the type's name on first use
             codec_detail::CompileNested(words, stream, TypeIdOf<T>(), nullptr);
  }
  static CompiledUse Apply(T& value, const CompiledWord* words, const uint8_t*) {
    if constexpr (kReflected) codec_detail::NestedOf(words[0]).Apply(&value, value.GetType());
    else codec_detail::NestedOf(words[0]).Apply(codec_detail::AsObject(value), nullptr);
    return {1, 0};
  }
};

// For plain structures whose read starts from a default value rather than from what
// the member held: specialise ValueCodec<T> as this (before any attribute over T).
template <class T>
struct DefaultsFirstCodec {
  static void Write(OutputDataStream& stream, const T& value) {
    WriteValueObject(stream, codec_detail::AsObject(const_cast<T&>(value)), TypeIdOf<T>(),
                     T::GetAttributes());
  }
  static void Read(InputDataStream& stream, T& value) {
    value = T();
    ReadAttributes(codec_detail::AsObject(value), T::GetAttributes(), stream);
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    return (void)T::GetAttributes(),
           codec_detail::CompileNested(words, stream, TypeIdOf<T>(), nullptr);
  }
  static CompiledUse Apply(T& value, const CompiledWord* words, const uint8_t*) {
    value = T();
    codec_detail::NestedOf(words[0]).Apply(codec_detail::AsObject(value), nullptr);
    return {1, 0};
  }
};

// Pointers to reflected objects: polymorphic by class name; null is a null value.
template <class P>
struct ValueCodec<
    P, std::enable_if_t<codec_detail::kKindOf<P> == codec_detail::kCodec_ObjectPointer>> {
  using C = std::remove_cv_t<std::remove_pointer_t<P>>;
  static void Write(OutputDataStream& stream, const P& value) { WriteObject(stream, value); }
  // In place, for a pointer member: the member owns what it held, so a key read
  // again as null must not lose it.
  static void Read(InputDataStream& stream, P& value) {
    C* held = value;
    ReadLeavingHeld(stream, value);
    if (held && value != held) delete held;
  }
  // For a setter, which takes the new pointer and frees the one it replaces.
  static void ReadLeavingHeld(InputDataStream& stream, P& value) {
    RTTIObject* object = const_cast<C*>(value);
    codec_detail::ReadObjectPointer(stream, object, codec_detail::RecordOf<C>());
    value = static_cast<C*>(object);
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    return codec_detail::CompileNested(words, stream, TypeIdOf<C>(), codec_detail::RecordOf<C>());
  }
  static CompiledUse Apply(P& value, const CompiledWord* words, const uint8_t* bytes) {
    C* held = value;
    const CompiledUse use = ApplyLeavingHeld(value, words, bytes);
    if (held && value != held) delete held;
    return use;
  }
  static CompiledUse ApplyLeavingHeld(P& value, const CompiledWord* words, const uint8_t*) {
    RTTIObject* object = const_cast<C*>(value);
    codec_detail::ApplyObjectPointer(object, codec_detail::NestedOf(words[0]),
                                     codec_detail::RecordOf<C>());
    value = static_cast<C*>(object);
    return {1, 0};
  }
};

// Elements holding a counted reference give it back before their array is
// refilled, or a second value for the same attribute would keep the first's.
template <class E>
struct ArrayElementRelease {
  static void Release(Array<E>&) {}
};

// Growable arrays: "[" elements "]"; compiled as a 32-bit count and the elements.
template <class E>
struct ValueCodec<Array<E>> {
  static void Write(OutputDataStream& stream, const Array<E>& value) {
    stream.WriteToken(kToken_OpenBracket);
    for (const E& element : value) ValueCodec<E>::Write(stream, element);
    stream.WriteToken(kToken_CloseBracket);
  }
  static void Read(InputDataStream& stream, Array<E>& value) {
    ArrayElementRelease<E>::Release(value);
    value.Clear();
    if (!stream.ExpectToken(kToken_OpenBracket)) {
      stream.SkipValue();
      value.SetCapacityExact(0);
      return;
    }
    while (!stream.ExpectToken(kToken_CloseBracket, true)) {
      if (codec_detail::ListEnded(stream)) break;
      const uint32_t before = stream.GetPosition();
      value.Add(E());
      ValueCodec<E>::Read(stream, value.Last());
      if (codec_detail::ElementStalled(stream, before)) break;
    }
    value.SetCapacityExact(value.Count());
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>& bytes, InputDataStream& stream) {
    if (!stream.PeekOpenBracket()) {
      codec_detail::ReportMissingBracket(stream);
      return false;
    }
    return CompileElements(words, bytes, stream);
  }
  // The bracketed elements after the form byte, if any: count and elements.
  static bool CompileElements(CompiledWords& words, Array<uint8_t>& bytes,
                              InputDataStream& stream) {
    const uint32_t at = codec_detail::AppendCountPlaceholder(bytes);
    stream.ExpectOpenBracket();
    uint32_t count = 0;
    while (!stream.PeekCloseBracket()) {
      if (stream.AtEnd()) {
        stream.ExpectCloseBracket();  // reports the early end
        return false;
      }
      const uint32_t before = stream.GetPosition();
      if (!ValueCodec<E>::Compile(words, bytes, stream) || stream.HasError()) return false;
      if (codec_detail::ElementStalled(stream, before)) return false;
      ++count;
    }
    stream.ExpectCloseBracket();
    codec_detail::PatchCount(bytes, at, count);
    return !stream.HasError();
  }
  static CompiledUse Apply(Array<E>& value, const CompiledWord* words, const uint8_t* bytes) {
    const uint32_t count = codec_detail::LoadBytes<uint32_t>(bytes);
    CompiledUse use{0, 4};
    ArrayElementRelease<E>::Release(value);
    value.Clear();
    value.SetCapacityExact(count);
    if constexpr (codec_detail::kIsByteImage<E>) {
      value.Resize(count);
      // An empty list has no storage to copy into.
      if (count) memcpy(static_cast<void*>(value.Data()), bytes + 4, size_t(count) * sizeof(E));
      return {0, 4 + uint32_t(count * sizeof(E))};
    }
    for (uint32_t i = 0; i < count; ++i) {
      value.Add(E());
      use += ValueCodec<E>::Apply(value.Last(), words + use.words, bytes + use.bytes);
    }
    return use;
  }
};
