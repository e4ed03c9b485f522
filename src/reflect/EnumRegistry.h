#pragma once
// The names of enumerated values, both ways, for every registered enumeration:
// fields of enumeration types are written and read by name, the script host turns
// every name into a constant, and attribute metadata lists an enumeration's names.
// Registration runs on the main thread during start-up; afterwards the registry
// is only read, from any thread. Names are kept as given: pass literals.
#include <typeindex>
#include <typeinfo>

#include "core/Array.h"
#include "core/String.h"
#include "reflect/Any.h"

// An enumeration's identity: its type's run-time type record, one per type.
using EnumKey = const std::type_info*;

// An enumeration's values inside an Any, for code that knows the value only by its
// identity (the script bridge).
struct EnumValueAccess {
  int (*read)(const void* value);     // a value of the enumeration's type at `value`
  void (*make)(Any& out, int value);  // a new holder of the enumeration's own type
};

class EnumRegistry {
 public:
  template <class E>
  static EnumKey KeyOf() {
    return &typeid(E);
  }

  // Maps value to name and name to value, each replacing what an equal value or
  // name had; true when the name was new for this enumeration.
  static bool Register(EnumKey key, const char* name, int value);
  template <class E>
  static bool Register(const char* name, E value) {
    static constexpr EnumValueAccess kAccess{
        [](const void* held) { return int(*static_cast<const E*>(held)); },
        [](Any& out, int v) { out = Any(E(v)); }};
    const bool added = Register(KeyOf<E>(), name, int(value));
    SetAccess(KeyOf<E>(), &kAccess);
    return added;
  }
  // Records how to reach the enumeration's values in an Any; Register<E> does it.
  static void SetAccess(EnumKey key, const EnumValueAccess* access);
  // The registered enumeration of that identity and its access (null when it was
  // registered without one), or false.
  static bool FindByType(std::type_index type, EnumKey* key, const EnumValueAccess** access);

  // Null when the value or the enumeration is not registered.
  static const char* NameOf(EnumKey key, int value);
  // True and the value when the name is registered; otherwise false, out untouched.
  static bool TryValueOf(EnumKey key, const char* name, int* out);
  // For names known to be registered; logs and gives 0 for any other.
  static int ValueOf(EnumKey key, const char* name);
  static bool IsRegistered(EnumKey key);
  // How many names the enumeration has (0 for an unregistered one).
  static uint32_t CountOf(EnumKey key);
  // Appends a copy of each of the enumeration's names (nothing for an unregistered one).
  static void GetNames(EnumKey key, Array<String>& names);
  // Appends every name of every enumeration with its current value at the same
  // index of values: enumerations, and names within each, in registration order.
  static void GetAll(Array<const char*>& names, Array<int>& values);
  // Forgets everything (at exit, and between tests).
  static void Clear();
};
