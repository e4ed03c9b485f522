#pragma once
// Start-up registration of reflected classes: each library keeps one explicit
// list of its classes and runs it through RegisterClasses from its start-up list
// (core/Startup.h), before the entry function and before any other thread exists.
// The order never depends on initialiser order across files.
#include <cstddef>

#include "reflect/RTTIType.h"

// One class of a registration list.
struct RTTIClassEntry {
  const char* name;                 // the class name the record must carry
  const RTTIType* (*staticType)();  // builds the record (parent first) and its list
  const RTTIType** cachedType;      // <Class>::CachedType, filled here
  AttributeListGetter attributes;   // pushed on AttributeBuilderList when not null
};

#define RTTI_CLASS_ENTRY(Class) \
  RTTIClassEntry { #Class, &Class::StaticType, &Class::CachedType, &Class::GetAttributes }
// For classes whose registered name differs from the C++ name (nested classes).
#define RTTI_CLASS_ENTRY_NAMED(Class, name) \
  RTTIClassEntry { name, &Class::StaticType, &Class::CachedType, &Class::GetAttributes }

// A node of the global list of attribute-list builders, newest first.
struct AttributeBuilderNode {
  const AttributeBuilderNode* next;
  AttributeListGetter builder;
};

// Head of the builder list; null before the first registration.
const AttributeBuilderNode* AttributeBuilderListHead();

// Runs one list in order: caches each record, pushes its builder node, and checks
// that the record carries the entry's name and answers that name in the registry.
// A list already run, or an entry that fails a check, is logged; the answer is
// whether every entry of this call checked out. Main thread, start-up only.
bool RegisterClasses(const char* library, const RTTIClassEntry* entries, size_t count);

template <size_t N>
bool RegisterClasses(const char* library, const RTTIClassEntry (&entries)[N]) {
  return RegisterClasses(library, entries, N);
}

// The reflection library's own classes; run once by InitReflectGlobals.
bool RegisterReflectClasses();

// Builds the reflection library's globals (the core's first) once; a static
// initialiser calls it before the entry function, and anything needing the
// records earlier may call it too. Thread-safe.
void InitReflectGlobals();
// True once InitReflectGlobals has finished.
bool ReflectGlobalsReady();
