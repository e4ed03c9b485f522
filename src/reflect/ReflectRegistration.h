#pragma once
// Start-up registration of reflected classes: each library keeps one explicit
// list of its classes and runs it through RegisterClasses during start-up, on the
// main thread before any other thread exists. Nothing depends on static
// initialisers or on the linker keeping object files.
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

// The reflection library's own classes.
bool RegisterReflectClasses();
