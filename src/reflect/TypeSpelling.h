#pragma once
// Type identities and their readable spellings. An identity is a std::type_index;
// the spelling ("class AnimEventList", "struct ExplosionData", "float") is given
// explicitly per type, because stored hashes depend on it and the compiler's own
// typeid names differ between compilers.
#include <typeindex>
#include <typeinfo>

// Stands for "no identity" wherever a record or holder may lack one.
struct NoTypeIdentity {};
inline std::type_index NoTypeId() { return std::type_index(typeid(NoTypeIdentity)); }

template <class T>
std::type_index TypeIdOf() {
  return std::type_index(typeid(T));
}

// TypeSpelling<T>::kText is the readable spelling of T, null when none was declared.
template <class T>
struct TypeSpelling {
  static constexpr const char* kText = nullptr;
};

// Declares the spelling of a type; use at global scope.
#define DECLARE_TYPE_SPELLING(Type, text)      \
  template <>                                  \
  struct TypeSpelling<Type> {                  \
    static constexpr const char* kText = text; \
  }

// Declares a class type and a pointer to it: DECLARE_CLASS_SPELLING(Foo, "class Foo").
#define DECLARE_CLASS_SPELLING(Type, text) \
  DECLARE_TYPE_SPELLING(Type, text);       \
  DECLARE_TYPE_SPELLING(Type*, text " *")

DECLARE_TYPE_SPELLING(bool, "bool");
DECLARE_TYPE_SPELLING(char, "char");
DECLARE_TYPE_SPELLING(signed char, "signed char");
DECLARE_TYPE_SPELLING(unsigned char, "unsigned char");
DECLARE_TYPE_SPELLING(short, "short");
DECLARE_TYPE_SPELLING(unsigned short, "unsigned short");
DECLARE_TYPE_SPELLING(int, "int");
DECLARE_TYPE_SPELLING(unsigned int, "unsigned int");
DECLARE_TYPE_SPELLING(long long, "__int64");
DECLARE_TYPE_SPELLING(unsigned long long, "unsigned __int64");
DECLARE_TYPE_SPELLING(float, "float");
DECLARE_TYPE_SPELLING(double, "double");
DECLARE_TYPE_SPELLING(char*, "char *");
DECLARE_TYPE_SPELLING(const char*, "char const *");

// The engine's value types that have no record of their own.
struct vec2;
struct vec3;
struct vec4;
struct quat;
struct mat4;
struct Box3;
struct OrientedBox3;
struct Sphere;
struct Color;
struct Euler;
class String;
class WString;
class Name;
DECLARE_TYPE_SPELLING(vec2, "struct vec2");
DECLARE_TYPE_SPELLING(vec3, "struct vec3");
DECLARE_TYPE_SPELLING(vec4, "struct vec4");
DECLARE_TYPE_SPELLING(quat, "struct quat");
DECLARE_TYPE_SPELLING(mat4, "struct mat4");
DECLARE_TYPE_SPELLING(Box3, "struct Box3");
DECLARE_TYPE_SPELLING(OrientedBox3, "struct OrientedBox3");
DECLARE_TYPE_SPELLING(Sphere, "struct Sphere");
DECLARE_TYPE_SPELLING(Color, "struct Color");
DECLARE_TYPE_SPELLING(Euler, "struct Euler");
DECLARE_TYPE_SPELLING(String, "class String");
DECLARE_TYPE_SPELLING(WString, "class WString");
DECLARE_TYPE_SPELLING(Name, "class Name");

// Run-time table from identity to spelling, for code that holds only an identity.
// Entries are added by class registration and attribute construction; both the
// add and the find lock, so any thread may use them.
namespace type_spelling {
// Records `text` (static storage) for `type`; a null text is ignored. A second,
// different spelling for the same type logs an error and keeps the first.
void Register(std::type_index type, const char* text);
// The registered spelling, or null.
const char* Find(std::type_index type);

template <class T>
void RegisterOf() {
  Register(TypeIdOf<T>(), TypeSpelling<T>::kText);
}
}  // namespace type_spelling

// Templates spell themselves from their arguments, some of which (registered
// classes) are spelled only at run time: ComposedSpelling<T>::Get() builds and
// registers the text once every argument has a spelling, and answers null before.
template <class T>
struct ComposedSpelling {
  static const char* Get() { return nullptr; }
};

// T's spelling: declared, registered, or built from its template's arguments.
template <class T>
const char* SpellingOf() {
  if constexpr (TypeSpelling<T>::kText != nullptr) {
    return TypeSpelling<T>::kText;
  } else {
    if (const char* known = type_spelling::Find(TypeIdOf<T>())) return known;
    return ComposedSpelling<T>::Get();
  }
}

namespace type_spelling {
// `head`, the arguments joined by ",", then ">" (after a blank when the last
// argument ends in '>' itself), kept for the process and registered for `type`.
// Null, registering nothing, while an argument is null.
const char* Compose(std::type_index type, const char* head, const char* const* args, int count);

template <class T, class... Args>
const char* ComposeOf(const char* head) {
  const char* const args[] = {SpellingOf<Args>()...};
  return Compose(TypeIdOf<T>(), head, args, int(sizeof...(Args)));
}
}  // namespace type_spelling

// Declares how a template with type arguments spells itself, e.g.
// DECLARE_TEMPLATE_SPELLING(Array, "class Array<"): "class Array<struct vec3>".
#define DECLARE_TEMPLATE_SPELLING(Template, head)                        \
  template <class... Args>                                               \
  struct ComposedSpelling<Template<Args...>> {                           \
    static const char* Get() {                                           \
      return type_spelling::ComposeOf<Template<Args...>, Args...>(head); \
    }                                                                    \
  }

template <class T>
class Array;
template <typename T>
struct Range;
template <class T>
struct Pair;
DECLARE_TEMPLATE_SPELLING(Array, "class Array<");
DECLARE_TEMPLATE_SPELLING(Range, "struct Range<");
DECLARE_TEMPLATE_SPELLING(Pair, "struct Pair<");
