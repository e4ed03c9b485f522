#pragma once
// Attributes: the reflected fields of a class, with typed get and set, defaults
// and flags, and the per-class attribute lists sorted by name hash. Lists are
// built once, on first use, under one recursive lock and then read without it.
#include "core/Atomic.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <typeindex>

#include "core/Log.h"
#include "core/String.h"
#include "reflect/Any.h"
#include "reflect/RTTIType.h"
#include "reflect/ValueCodec.h"

enum AttributeFlag : uint32_t {
  kAF_ReadOnly = 0x1,
  // Set on every attribute and read by nothing here; kAF_Reserved02 is cleared
  // with kAF_Persistent on attributes kept out of the text form.
  kAF_Reserved02 = 0x2,
  kAF_Persistent = 0x4,
  kAF_Reserved08 = 0x8,
  kAF_Reserved10 = 0x10,
  kAF_SkipDefault = 0x20,
  kAF_Member = 0x10000,
  kAF_Accessor = 0x20000,
  kAF_Array = 0x40000,
  kAF_Composite = 0x200000,
  kAF_Pointer = 0x400000,
  kAF_Plain = 0x800000,
  kAF_Handle = 0x1000000,
  // Every attribute starts with these.
  kAF_Defaults = kAF_Reserved02 | kAF_Persistent | kAF_Reserved08 | kAF_Reserved10,
};

// What kind of value an attribute holds; selects the value-kind flag bits.
enum AttributeValueKind : int {
  kAVK_Plain = 0,      // numbers, bool, enums, vectors and other plain copyable values
  kAVK_Array = 2,      // Array<T>
  kAVK_Table = 3,      // HashTable, SortedArray
  kAVK_Composite = 4,  // values with an attribute list of their own, and object pointers
  kAVK_Handle = 5,     // reference-counted handles (Name and the like)
  kAVK_Text = 6,       // texts and prototype references
};

template <class T, class = void>
struct HasAttributeList : std::false_type {};
template <class T>
struct HasAttributeList<T, std::void_t<decltype(&T::GetAttributes)>> : std::true_type {};

// AttributeValueKindOf<T>::kKind; plain unless specialised. Types with an
// attribute list of their own and pointers to reflected objects are composite.
template <class T, class = void>
struct AttributeValueKindOf {
  static constexpr AttributeValueKind kKind =
      (HasAttributeList<T>::value ||
       (std::is_pointer_v<T> && std::is_base_of_v<RTTIObject, std::remove_pointer_t<T>>))
          ? kAVK_Composite
          : kAVK_Plain;
};
template <class E>
struct AttributeValueKindOf<Array<E>> {
  static constexpr AttributeValueKind kKind = kAVK_Array;
};
template <>
struct AttributeValueKindOf<Name> {
  static constexpr AttributeValueKind kKind = kAVK_Handle;
};
template <class K, class V, class H, class E>
struct AttributeValueKindOf<HashTable<K, V, H, E>> {
  static constexpr AttributeValueKind kKind = kAVK_Table;
};
template <>
struct AttributeValueKindOf<const char*> {
  static constexpr AttributeValueKind kKind = kAVK_Text;
};
template <>
struct AttributeValueKindOf<char*> {
  static constexpr AttributeValueKind kKind = kAVK_Text;
};
template <>
struct AttributeValueKindOf<String> {
  static constexpr AttributeValueKind kKind = kAVK_Text;
};
template <>
struct AttributeValueKindOf<WString> {
  static constexpr AttributeValueKind kKind = kAVK_Text;
};

namespace attribute_detail {
template <class T>
constexpr bool kIsObjectPointer =
    std::is_pointer_v<T>&& std::is_base_of_v<RTTIObject, std::remove_pointer_t<T>>;
template <class T>
constexpr AttributeValueKind kKind = AttributeValueKindOf<T>::kKind;

// Flag words the families OR into the constructor's kAF_Defaults.
template <class T>
constexpr uint32_t kValueKindFlags = kKind<T> == kAVK_Plain    ? kAF_Plain
                                     : kKind<T> == kAVK_Handle ? kAF_Handle
                                     : kKind<T> == kAVK_Composite
                                         ? (kIsObjectPointer<T> ? kAF_Composite | kAF_Pointer
                                                                : kAF_Composite)
                                         : 0u;
template <class T>
constexpr uint32_t kReferenceFlags = kAF_Member | kValueKindFlags<T>;
// An accessor hands out a copy, never the pointer: kAF_Pointer stays off.
template <class T>
constexpr uint32_t kAccessorFlags = kAF_Accessor | (kValueKindFlags<T> & ~uint32_t(kAF_Pointer));

template <class T, class = void>
struct IsEqualityComparable : std::false_type {};
template <class T>
struct IsEqualityComparable<
    T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>>
    : std::true_type {};

template <class T>
struct ElementOf {
  using Type = void;
};
template <class E>
struct ElementOf<Array<E>> {
  using Type = E;
};

// The object's part of class C from its Object part.
template <class C>
C* ObjectAs(Object* object) {
  if constexpr (std::is_base_of_v<Object, C>) return static_cast<C*>(object);
  else return reinterpret_cast<C*>(object);
}
template <class C>
const C* ObjectAs(const Object* object) {
  return ObjectAs<C>(const_cast<Object*>(object));
}
}  // namespace attribute_detail

class Attribute {
 public:
  static constexpr int32_t kMaxMemberOffset = (1 << 17) - 1;
  static constexpr int32_t kMinMemberOffset = -(1 << 17);
  static constexpr uint32_t kMaxMemberSize = (1u << 14) - 1;

  // `name` must stay valid for the program's life (it is interned as static text).
  Attribute(const char* name, bool readOnly);
  // Shares the name and values, copies the texts; registered like a new attribute.
  Attribute(const Attribute& other);
  Attribute& operator=(const Attribute&) = delete;
  virtual ~Attribute();

  virtual std::type_index GetValueType() const = 0;
  // A new holder with a copy of the object's value.
  virtual void GetValue(Any& out, const Object* object) const = 0;
  // False (nothing stored) when `value` is empty or not exactly the value type.
  virtual bool SetValue(Object* object, const Any& value) const = 0;
  // True when the default holds the value type and equals the object's value.
  virtual bool IsDefault(const Object* object) const = 0;
  // Address of the value inside the object, only for member attributes; for
  // object pointers the pointed object, created first when `create` and null.
  virtual void* GetMemberAddress(Object* object, bool create) const;
  // Identity of the class of a composite or object-pointer value, else NoTypeId().
  virtual std::type_index GetValueClassInfo() const;
  // Record of that class, or null.
  virtual const RTTIType* GetValueClass() const;
  // For an array of pointers to reflected objects: appends the object's elements
  // to `out`, each as its RTTIObject part (null stays null); false for any other
  // value, which leaves `out` alone.
  virtual bool GetObjectElements(const Object* object, Array<RTTIObject*>& out) const;
  // Readable spelling of the value type ("float", "class Foo *"), or null.
  virtual const char* GetValueTypeSpelling() const = 0;
  // Writes the value held by `value` (a null value when it holds another type).
  virtual void WriteAny(const Any& value, OutputDataStream& stream) const = 0;
  // Writes the object's value.
  virtual void Write(const Object* object, OutputDataStream& stream) const = 0;
  // Reads a value into a new holder stored in `out`.
  virtual void ReadAny(Any& out, InputDataStream& stream) const = 0;
  // Reads a value into the object.
  virtual void Read(Object* object, InputDataStream& stream) const = 0;
  // Reads a value and appends its compiled form; false (reported) on bad text.
  virtual bool Compile(CompiledWords& words, Array<uint8_t>& bytes,
                       InputDataStream& stream) const = 0;
  // Stores one compiled value into the object; says what it consumed.
  virtual CompiledUse ApplyCompiled(Object* object, const CompiledWord* words,
                                    const uint8_t* bytes) const = 0;

  const Name& GetName() const { return m_name; }
  uint32_t GetFlags() const { return m_flags; }
  // Registrations set or clear their own bits here before the list is published.
  void SetFlags(uint32_t flags) { m_flags = flags; }
  const char* GetDescription() const { return m_description; }
  const char* GetHint() const { return m_hint; }
  const Any& GetDefault() const { return m_defaultValue; }
  const Any& GetMin() const { return m_minValue; }
  const Any& GetMax() const { return m_maxValue; }
  // Byte offset from the object's Object part (sign-extended from 18 bits).
  int32_t GetMemberOffset() const { return int32_t(m_memberWord << 14) >> 14; }
  uint32_t GetMemberSize() const { return m_memberWord >> 18; }

  // Replaces the description by a copy of `text` (null clears it).
  void SetDescription(const char* text);
  // Appends `text` to the editor hint; null changes nothing.
  void AppendMetadata(const char* text);
  void SetDefault(const Any& value) { m_defaultValue = value; }
  void SetRange(const Any& minValue, const Any& maxValue) {
    m_minValue = minValue;
    m_maxValue = maxValue;
  }

  // Adds to the list of all attributes, which frees them at exit. Any thread.
  static void RegisterInstance(Attribute* attribute);

 protected:
  void AddFlags(uint32_t flags) { m_flags |= flags; }
  // Logs that SetValue refused `value` (empty or of another type).
  void ReportRefusedValue(const Any& value) const;
  // Stores the member's place; a value that does not fit the packed word is a
  // programmer error and ends the program with a message naming the attribute.
  void SetMember(ptrdiff_t offset, size_t size);

 private:
  Name m_name;
  uint32_t m_flags;
  char* m_description = nullptr;
  char* m_hint = nullptr;
  Any m_defaultValue;
  Any m_minValue;
  Any m_maxValue;
  uint32_t m_memberWord = 0;  // offset in the low 18 bits, size in the high 14
};

// Sets the attribute's description and hands it back, for declaration lists.
inline Attribute* Describe(Attribute* attribute, const char* help) {
  attribute->SetDescription(help);
  return attribute;
}

// Typed operations over a value type T.
template <class T>
class TypedAttribute : public Attribute {
 public:
  TypedAttribute(const char* name, bool readOnly) : Attribute(name, readOnly) {
    type_spelling::RegisterOf<T>();
    (void)SpellingOf<T>();  // a template's, as soon as its arguments are spelled
  }

  virtual T Get(const Object* object) const = 0;
  // A copy of this attribute with `value` as its default, or null when the family
  // cannot clone. The copy lives until exit.
  virtual Attribute* CloneWithDefault(const T& value) const = 0;
  virtual void Set(Object* object, const T& value) const = 0;

  std::type_index GetValueType() const override { return TypeIdOf<T>(); }
  // Classes spell themselves when registered; templates once their arguments are spelled.
  const char* GetValueTypeSpelling() const override { return SpellingOf<T>(); }
  void GetValue(Any& out, const Object* object) const override { out = Any(Get(object)); }
  bool SetValue(Object* object, const Any& value) const override {
    if (value.IsEmpty() || value.GetValueType() != TypeIdOf<T>()) {
      ReportRefusedValue(value);
      return false;
    }
    if constexpr (attribute_detail::kIsObjectPointer<T>) Set(object, value.GetAs<T>());
    else Set(object, *static_cast<const T*>(value.GetValuePointer()));
    return true;
  }
  bool IsDefault(const Object* object) const override {
    if constexpr (attribute_detail::IsEqualityComparable<T>::value) {
      const Any& def = GetDefault();
      if (def.IsEmpty() || def.GetValueType() != TypeIdOf<T>()) return false;
      return def.GetAs<T>() == Get(object);
    } else {
      return false;
    }
  }
  void WriteAny(const Any& value, OutputDataStream& stream) const override {
    if (value.IsEmpty() || value.GetValueType() != TypeIdOf<T>()) {
      stream.WriteNull();
      return;
    }
    if constexpr (attribute_detail::kIsObjectPointer<T>)
      ValueCodec<T>::Write(stream, value.GetAs<T>());
    else ValueCodec<T>::Write(stream, *static_cast<const T*>(value.GetValuePointer()));
  }
  void Write(const Object* object, OutputDataStream& stream) const override {
    ValueCodec<T>::Write(stream, Get(object));
  }
  void ReadAny(Any& out, InputDataStream& stream) const override {
    if constexpr (attribute_detail::kIsObjectPointer<T>) {
      T value = nullptr;
      ValueCodec<T>::Read(stream, value);
      out = Any(value);
    } else if (T* value = Any::Create<T>(out)) {
      ValueCodec<T>::Read(stream, *value);
    } else {
      stream.SkipValue();
    }
  }
  // Through Get and Set, so setters see the whole value.
  void Read(Object* object, InputDataStream& stream) const override {
    if constexpr (attribute_detail::kKind<T> == kAVK_Array) {
      // Up to 24 elements read without the heap.
      InlineArray<typename attribute_detail::ElementOf<T>::Type, 24> value(kMem_Container);
      ValueCodec<T>::Read(stream, value);
      Set(object, value);
    } else if constexpr (requires(InputDataStream & in, T & v) {
                           ValueCodec<T>::ReadLeavingHeld(in, v);
                         }) {
      // The setter decides what becomes of the object it replaces; freeing it
      // here as well would free it twice.
      T value = Get(object);
      ValueCodec<T>::ReadLeavingHeld(stream, value);
      Set(object, value);
    } else {
      T value = Get(object);
      ValueCodec<T>::Read(stream, value);
      Set(object, value);
    }
  }
  bool Compile(CompiledWords& words, Array<uint8_t>& bytes,
               InputDataStream& stream) const override {
    return ValueCodec<T>::Compile(words, bytes, stream);
  }
  CompiledUse ApplyCompiled(Object* object, const CompiledWord* words,
                            const uint8_t* bytes) const override {
    if constexpr (attribute_detail::kKind<T> == kAVK_Array) {
      InlineArray<typename attribute_detail::ElementOf<T>::Type, 24> value(kMem_Container);
      const CompiledUse use = ValueCodec<T>::Apply(value, words, bytes);
      Set(object, value);
      return use;
    } else if constexpr (requires(T & v) { ValueCodec<T>::ApplyLeavingHeld(v, words, bytes); }) {
      T value = Get(object);
      const CompiledUse use = ValueCodec<T>::ApplyLeavingHeld(value, words, bytes);
      Set(object, value);
      return use;
    } else {
      T value = Get(object);
      const CompiledUse use = ValueCodec<T>::Apply(value, words, bytes);
      Set(object, value);
      return use;
    }
  }
  std::type_index GetValueClassInfo() const override {
    if constexpr (attribute_detail::kIsObjectPointer<T>)
      return TypeIdOf<std::remove_pointer_t<T>>();
    else if constexpr (attribute_detail::kKind<T> == kAVK_Composite) return TypeIdOf<T>();
    else return NoTypeId();
  }
  bool GetObjectElements(const Object* object, Array<RTTIObject*>& out) const override {
    if constexpr (attribute_detail::kIsObjectPointer<
                      typename attribute_detail::ElementOf<T>::Type>) {
      const T elements = Get(object);
      out.Reserve(out.Count() + elements.Count());
      for (const auto* element : elements)
        out.Add(const_cast<RTTIObject*>(static_cast<const RTTIObject*>(element)));
      return true;
    } else {
      (void)object, (void)out;
      return false;
    }
  }
  const RTTIType* GetValueClass() const override {
    using C = std::remove_pointer_t<T>;
    if constexpr (std::is_base_of_v<RTTIObject, C>)
      return C::CachedType ? C::CachedType : C::StaticType();
    else return nullptr;
  }
};

// T lives in a member of the object at the member offset.
template <class T>
class ReferenceAttribute : public TypedAttribute<T> {
 public:
  ReferenceAttribute(const char* name, ptrdiff_t offset, bool readOnly = false)
      : TypedAttribute<T>(name, readOnly) {
    this->AddFlags(attribute_detail::kReferenceFlags<T>);
    this->SetMember(offset, sizeof(T));
  }

  T Get(const Object* object) const override { return *Address(const_cast<Object*>(object)); }
  void Set(Object* object, const T& value) const override { *Address(object) = value; }
  // Members are written, read and compiled in place.
  void Write(const Object* object, OutputDataStream& stream) const override {
    ValueCodec<T>::Write(stream, *Address(const_cast<Object*>(object)));
  }
  void Read(Object* object, InputDataStream& stream) const override {
    ValueCodec<T>::Read(stream, *Address(object));
  }
  CompiledUse ApplyCompiled(Object* object, const CompiledWord* words,
                            const uint8_t* bytes) const override {
    return ValueCodec<T>::Apply(*Address(object), words, bytes);
  }
  void* GetMemberAddress(Object* object, bool create) const override {
    T* member = Address(object);
    if constexpr (attribute_detail::kIsObjectPointer<T>) {
      if (!*member && create) *member = static_cast<T>(this->GetValueClass()->Create());
      return static_cast<RTTIObject*>(*member);
    } else {
      (void)create;
      return member;
    }
  }
  Attribute* CloneWithDefault(const T& value) const override {
    auto* copy = new (kMem_TitleMisc) ReferenceAttribute(*this);
    copy->SetDefault(Any(value));
    return copy;
  }

 private:
  T* Address(Object* object) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + this->GetMemberOffset());
  }
};

// T is read through a getter of class C and written through a setter of C.
template <class T, class C>
class AccessorAttribute : public TypedAttribute<T> {
 public:
  using GetByValue = T (C::*)() const;
  using GetByRef = const T& (C::*)() const;
  using SetByValue = void (C::*)(T);
  using SetByRef = void (C::*)(const T&);

  template <class Getter, class Setter>
  AccessorAttribute(const char* name, Getter getter, Setter setter, bool readOnly = false)
      : TypedAttribute<T>(name, readOnly) {
    this->AddFlags(attribute_detail::kAccessorFlags<T>);
    if constexpr (std::is_same_v<Getter, GetByValue>) m_getByValue = getter;
    else m_getByRef = getter;
    if constexpr (std::is_same_v<Setter, SetByValue>) m_setByValue = setter;
    else m_setByRef = setter;
  }

  T Get(const Object* object) const override {
    const C* c = attribute_detail::ObjectAs<C>(object);
    return m_getByValue ? (c->*m_getByValue)() : (c->*m_getByRef)();
  }
  void Set(Object* object, const T& value) const override {
    C* c = attribute_detail::ObjectAs<C>(object);
    if (m_setByValue) (c->*m_setByValue)(value);
    else (c->*m_setByRef)(value);
  }
  Attribute* CloneWithDefault(const T& value) const override {
    auto* copy = new (kMem_TitleMisc) AccessorAttribute(*this);
    copy->SetDefault(Any(value));
    return copy;
  }

 private:
  GetByValue m_getByValue = nullptr;
  GetByRef m_getByRef = nullptr;
  SetByValue m_setByValue = nullptr;
  SetByRef m_setByRef = nullptr;
};

// A fixed run of `count` elements of T inside the object, starting at the member
// offset; exchanged as an Array<T>. With an enum index, data may also name the
// slots it sets: "{" enumerator "=" element ... "}". Element i of a longer list
// lands in slot min(i, count - 1).
template <class T>
class ArrayAttribute : public TypedAttribute<Array<T>> {
 public:
  ArrayAttribute(const char* name, ptrdiff_t offset, uint32_t count, EnumKey enumIndex = nullptr,
                 bool readOnly = false)
      : TypedAttribute<Array<T>>(name, readOnly), m_enumIndex(enumIndex), m_count(count) {
    this->AddFlags(kAF_Array);
    this->SetMember(offset, size_t(count) * sizeof(T));
  }

  uint32_t Count() const { return m_count; }
  EnumKey EnumIndex() const { return m_enumIndex; }
  // Text giving more elements than the array holds is reported (as an index at
  // or past the count) and the extra ones are skipped, rather than landing in
  // the last slot.
  ArrayAttribute* ReportElementsPastCount() {
    m_reportPastCount = true;
    return this;
  }
  // A copy of the elements, in category Container.
  Array<T> Get(const Object* object) const override {
    Array<T> out(kMem_Container);
    out.Append(Elements(const_cast<Object*>(object)), m_count);
    return out;
  }
  // Element i goes to slot min(i, count - 1): extra elements overwrite the last
  // slot, missing ones leave their slots alone.
  void Set(Object* object, const Array<T>& value) const override {
    if (!m_count) return;
    T* elements = Elements(object);
    for (uint32_t i = 0; i < value.Count(); ++i) elements[Slot(i)] = value[i];
  }
  // Arrays are always written.
  bool IsDefault(const Object*) const override { return false; }
  Attribute* CloneWithDefault(const Array<T>& value) const override {
    auto* copy = new (kMem_TitleMisc) ArrayAttribute(*this);
    copy->SetDefault(Any(value));
    return copy;
  }

  void Write(const Object* object, OutputDataStream& stream) const override {
    const T* elements = Elements(const_cast<Object*>(object));
    stream.WriteToken(kToken_OpenBracket);
    for (uint32_t i = 0; i < m_count; ++i) ValueCodec<T>::Write(stream, elements[i]);
    stream.WriteToken(kToken_CloseBracket);
  }
  void Read(Object* object, InputDataStream& stream) const override {
    if (m_enumIndex && stream.PeekOpenBrace()) ReadByEnumerator(Elements(object), stream);
    else ReadDense(Elements(object), stream);
  }
  // Dense text gives as many elements as it holds; text by enumerator gives
  // count elements, default-constructed where not named.
  void ReadAny(Any& out, InputDataStream& stream) const override {
    Array<T>* value = Any::template Create<Array<T>>(out);
    if (!value) {
      stream.SkipValue();
      return;
    }
    if (m_enumIndex && stream.PeekOpenBrace()) {
      value->Resize(m_count);
      ReadByEnumerator(value->Data(), stream);
    } else {
      ValueCodec<Array<T>>::Read(stream, *value);
    }
  }
  bool Compile(CompiledWords& words, Array<uint8_t>& bytes,
               InputDataStream& stream) const override {
    if (m_enumIndex && stream.PeekOpenBrace()) return CompileByEnumerator(words, bytes, stream);
    bytes.Add(kForm_Dense);
    if (!stream.PeekOpenBracket()) {
      codec_detail::ReportMissingBracket(stream);
      return false;
    }
    return ValueCodec<Array<T>>::CompileElements(words, bytes, stream);
  }
  CompiledUse ApplyCompiled(Object* object, const CompiledWord* words,
                            const uint8_t* bytes) const override {
    const uint8_t form = bytes[0];
    const uint32_t n = codec_detail::LoadBytes<uint32_t>(bytes + 1);
    CompiledUse use{0, 5};
    if (form == kForm_ByEnumerator) {
      T* elements = Elements(object);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t slot = codec_detail::LoadBytes<uint32_t>(bytes + use.bytes);
        use.bytes += 4;
        use += ValueCodec<T>::Apply(elements[slot], words + use.words, bytes + use.bytes);
      }
      return use;
    }
    Array<T> value(kMem_Container);
    value.SetCapacityExact(n);
    for (uint32_t i = 0; i < n; ++i) {
      value.Add(T());
      use += ValueCodec<T>::Apply(value.Last(), words + use.words, bytes + use.bytes);
    }
    Set(object, value);
    return use;
  }

 private:
  enum : uint8_t { kForm_Dense = 0, kForm_ByEnumerator = 1 };

  uint32_t Slot(uint32_t i) const { return i < m_count ? i : m_count - 1; }
  T* Elements(Object* object) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + this->GetMemberOffset());
  }
  void ReadDense(T* elements, InputDataStream& stream) const {
    if (!stream.ExpectToken(kToken_OpenBracket)) {
      stream.SkipValue();
      return;
    }
    T scratch{};  // where the elements of an empty run go
    for (uint32_t i = 0; !stream.ExpectToken(kToken_CloseBracket, true); ++i) {
      if (codec_detail::ListEnded(stream)) break;
      const uint32_t before = stream.GetPosition();
      if (m_reportPastCount && i >= m_count) {
        if (i == m_count) {
          char index[16];
          snprintf(index, sizeof index, "%u", i);
          codec_detail::ReportInvalidEnumValue(stream, index, int(i), m_count);
        }
        stream.SkipValue();
      } else {
        ValueCodec<T>::Read(stream, m_count ? elements[Slot(i)] : scratch);
      }
      if (codec_detail::ElementStalled(stream, before)) break;
    }
  }
  // The slot an enumerator names, or -1 after reporting a bad one.
  int NamedSlot(InputDataStream& stream) const {
    String key;
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    int value = -1;
    if (!EnumRegistry::TryValueOf(m_enumIndex, key.CStr(), &value)) value = -1;
    if (value < 0 || uint32_t(value) >= m_count) {
      codec_detail::ReportInvalidEnumValue(stream, key.CStr(), value, m_count);
      return -1;
    }
    return value;
  }
  // A bad enumerator stops the reading of this attribute: the rest of its body
  // is skipped.
  void ReadByEnumerator(T* elements, InputDataStream& stream) const {
    Name typeName;
    stream.BeginObject(typeName);
    bool stopped = false;
    while (!stream.AtObjectEnd() && !stream.AtEnd()) {
      const uint32_t before = stream.GetPosition();
      if (stopped) {
        String key;
        stream.ReadKeyString(key);
        stream.SkipValue();
        if (codec_detail::EntryStalled(stream, before)) break;
        continue;
      }
      const int slot = NamedSlot(stream);
      if (slot < 0) {
        stopped = true;
        stream.SkipValue();
        continue;
      }
      ValueCodec<T>::Read(stream, elements[slot]);
      if (codec_detail::EntryStalled(stream, before)) break;
    }
    stream.EndObject();
  }
  bool CompileByEnumerator(CompiledWords& words, Array<uint8_t>& bytes,
                           InputDataStream& stream) const {
    bytes.Add(kForm_ByEnumerator);
    const uint32_t at = codec_detail::AppendCountPlaceholder(bytes);
    Name typeName;
    stream.BeginObject(typeName);
    uint32_t pairs = 0;
    while (!stream.AtObjectEnd()) {
      if (stream.AtEnd()) {
        stream.EndObject();  // reports the early end
        return false;
      }
      const uint32_t before = stream.GetPosition();
      const int slot = NamedSlot(stream);
      if (slot < 0) return false;
      codec_detail::AppendBytes(bytes, uint32_t(slot));
      if (!ValueCodec<T>::Compile(words, bytes, stream) || stream.HasError()) return false;
      if (codec_detail::EntryStalled(stream, before)) return false;
      ++pairs;
    }
    stream.EndObject();
    codec_detail::PatchCount(bytes, at, pairs);
    return !stream.HasError();
  }

  EnumKey m_enumIndex;
  uint32_t m_count;
  bool m_reportPastCount = false;
};

// A class's attribute list, built on the first call of Get and published with
// release ordering; readers that see it built never lock. Any thread.
class AttributeListSlot {
 public:
  AttributeListSlot() : m_list(kMem_Attribute) {}
  const AttributeList& Get(AttributeListGetter parent, void (*declare)(AttributeList& list),
                           std::type_index type, std::type_index pointerType,
                           std::type_index parentType) {
    if (m_built.load(core::MemoryOrder::kAcquire)) return m_list;
    return Build(parent, declare, type, pointerType, parentType);
  }

 private:
  const AttributeList& Build(AttributeListGetter parent, void (*declare)(AttributeList& list),
                             std::type_index type, std::type_index pointerType,
                             std::type_index parentType);
  AttributeList m_list;
  core::Atomic<bool> m_built{false};
};

// Finds the list of a class (or plain structure) by its identity or the identity
// of a pointer to it.
class AttributeListRegistry {
 public:
  struct Entry {
    std::type_index parentType = NoTypeId();
    const AttributeList* list = nullptr;
  };
  // The entry, or null when no list of that identity was built. Any thread.
  static const Entry* Find(std::type_index type);

 private:
  friend class AttributeListSlot;
  static void Add(std::type_index type, const Entry& entry);
};

// The attribute order: name hash ascending, then the texts' bytes.
bool AttributeLess(const Attribute* a, const Attribute* b);

// Binary search by the attribute order. `hint`, when given, is tried first and
// afterwards points where the next field in list order is expected.
Attribute* FindAttribute(const Name& name, const AttributeList& list, uint32_t* hint = nullptr);
// Looks the text up without adding it to the name table.
Attribute* FindAttribute(const char* name, const AttributeList& list, uint32_t* hint = nullptr);
// The same with the text's NameHash already known.
Attribute* FindAttribute(const char* name, uint32_t hash, const AttributeList& list,
                         uint32_t* hint = nullptr);

// Plain structures (no record) reflect their fields with these in their body and
// REFLECT_DEFINE_STRUCT in their .cpp.
#define REFLECT_DECLARE_STRUCT(Struct)         \
 public:                                       \
  static const AttributeList& GetAttributes(); \
  static void DeclareAttributes(AttributeList& list);

#define REFLECT_SPELLED_NAME_(n) g_structSpelledAtStart##n
#define REFLECT_SPELLED_NAME(n) REFLECT_SPELLED_NAME_(n)
#define REFLECT_DEFINE_STRUCT(Struct, spelling)                                             \
  /* Spelled from the start too: arrays of the structure spell themselves with it. */       \
  [[maybe_unused]] static const bool REFLECT_SPELLED_NAME(__COUNTER__) =                    \
      (type_spelling::Register(TypeIdOf<Struct>(), spelling),                               \
       type_spelling::Register(TypeIdOf<Struct*>(), spelling " *"), true);                  \
  const AttributeList& Struct::GetAttributes() {                                            \
    static AttributeListSlot slot;                                                          \
    static const bool spelled =                                                             \
        (type_spelling::Register(TypeIdOf<Struct>(), spelling),                             \
         type_spelling::Register(TypeIdOf<Struct*>(), spelling " *"), true);                \
    (void)spelled;                                                                          \
    return slot.Get(&Object::GetAttributes, &Struct::DeclareAttributes, TypeIdOf<Struct>(), \
                    TypeIdOf<Struct*>(), TypeIdOf<Object>());                               \
  }

// Offset of a member from the start of Class, checked at compile time against the
// packed member word.
#define REFLECT_OFFSET(Class, member)                                                         \
  ([] {                                                                                       \
    _Pragma("GCC diagnostic push")                                                            \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") constexpr ptrdiff_t offset = \
            ptrdiff_t(offsetof(Class, member));                                               \
    _Pragma("GCC diagnostic pop") static_assert(                                              \
        offset <= Attribute::kMaxMemberOffset,                                                \
        "member offset does not fit the attribute's 18-bit field");                           \
    static_assert(sizeof(Class::member) <= Attribute::kMaxMemberSize,                         \
                  "member size does not fit the attribute's 14-bit field");                   \
    return offset;                                                                            \
  }())

// Declares a member attribute in a DeclareAttributes body; gives the attribute.
#define REFLECT_MEMBER(list, Class, member, name)                                      \
  AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<decltype(Class::member)>( \
                         name, REFLECT_OFFSET(Class, member)))

// Appends `attribute` to the list and gives it back, for chained settings.
template <class A>
A* AddAttribute(AttributeList& list, A* attribute) {
  if (!attribute) FatalError("out of memory declaring attributes");
  list.Add(attribute);
  return attribute;
}
