#pragma once
// TEMPORARY: a minimal interned name used until core/Name.h is on main, with the
// same interface and hash. Entries live until exit. Deleted when Name lands.
#include <cstddef>
#include <cstdint>

#include "core/HashTable.h"

class Name {
 public:
  struct Entry {
    const char* text;
    uint32_t hash;
  };
  Name();
  explicit Name(const char* text);      // adds a copy when absent
  static Name Static(const char* text);  // adds the caller's text when absent
  static Name Find(const char* text);    // never adds; the empty name when absent
  const char* CStr() const { return m_entry->text; }
  uint32_t Hash() const { return m_entry->hash; }
  bool IsEmpty() const { return m_entry->text[0] == 0; }
  bool operator==(const Name& o) const { return m_entry == o.m_entry; }
  bool operator!=(const Name& o) const { return m_entry != o.m_entry; }

 private:
  explicit Name(const Entry* e) : m_entry(e) {}
  const Entry* m_entry;
};

template <>
struct Hash<Name> {
  static uint32_t Get(const Name& key) { return key.Hash(); }
};
