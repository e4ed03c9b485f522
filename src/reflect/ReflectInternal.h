#pragma once
// Shared by the reflection library's own files.
#include <cstdint>
#include <typeindex>

#include "core/HashTable.h"
#include "platform/Thread.h"
#include "reflect/TypeSpelling.h"

// The one recursive lock under which attribute lists are built.
platform::thread::Mutex& AttributeListLock();

// A type identity as a hash-table key. Identities hash by the address of their
// decorated name, which is unique per type in one linked program.
struct TypeKey {
  std::type_index id = NoTypeId();
  bool operator==(const TypeKey& other) const { return id == other.id; }
};

template <>
struct Hash<TypeKey> {
  static uint32_t Get(const TypeKey& key) {
    return hash_detail::MixInt(uint32_t(uintptr_t(key.id.name()) >> 2));
  }
};
