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
